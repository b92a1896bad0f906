/*
 * Turns one finished run, a RunReport, into a machine-readable JSON report and a plain-text
 * summary for the operator. Both read the same struct and take its step, check and run verdicts as
 * given, so the run must be complete before either is called. report_json nests the small
 * converters above it (steps hold checks, images hold units and details), and write_report puts
 * its result on disk. summary_text goes through the same steps and images but shortens them:
 * repeated messages are merged, long lists are cut and pictures are only counted.
 */
#include "report.h"

#include <cmath>
#include <cstdio>
#include <fstream>
#include <cctype>
#include <sstream>

#include "figures.h"
#include "diagnostics.h"
#include "library_messages.h"
#include "tool_error.h"
#include "trace.h"

#ifndef ORVO_TOOL_VERSION
// A build that defines this macro must give it a quoted string, because tool_version returns it as
// a const char*.
#define ORVO_TOOL_VERSION "unknown"
#endif

using nlohmann::json;

namespace orvo_tool {

namespace {

// Check values, standards and limits are the library's floats.
json numbers(const std::vector<double>& values) {
  // Starting from an explicit array makes an empty list come out as [] and not as null. The values
  // are held as doubles and narrowed back to float before float_json sees them.
  json out = json::array();
  for (double v : values) out.push_back(float_json(static_cast<float>(v)));
  return out;
}

// The doubled braces make a JSON object, because each inner list is a pair that starts with a
// string. The same rule shapes the other literals here.
json file_json(const InputFile& f) { return {{"path", f.path}, {"sha256", f.sha256}}; }

// The units of an image's details (for the offset image: of each block).
json image_units(const std::string& kind) {
  // Shared by the rgb and ir entries of the dual image. Any kind other than "dual" falls through
  // to the units of the offset image, so a new kind needs its own branch.
  const json camera = {{"fx", "px"}, {"fy", "px"}, {"cx", "px"}, {"cy", "px"}, {"distortion", "1"}};
  if (kind == "dual") {
    return {{"Version", "1"}, {"DistanceNum", "1"}, {"PassFlag", "1"}, {"ResvHeader", "1"}, {"checksum", "1"},
            {"rgb", camera}, {"ir", camera}, {"rotation", "1"}, {"translation", "mm"}};
  }
  return {{"uiPassFlag", "1"},
          {"blocks", {{"index", "1"}, {"checksum1", "1"}, {"checksum2", "1"}, {"cg_drift_avg", "1"},
                      {"cg_calib_wave", "1"}, {"cg_peak_offset", "bins"}, {"cg_amp_ratio", "1"},
                      {"cg_raw_tof_avg", "mm"}}}};
}

// The keys are the same for each image. An empty "incomplete" becomes null, while problems and
// notes are passed on as they are.
json image_json(const ImageReport& r) {
  return {{"kind", r.kind},
          {"units", image_units(r.kind)},
          {"state", r.state},
          {"ok", r.ok()},
          {"problems", r.problems},
          {"incomplete", r.incomplete.empty() ? json() : json(r.incomplete)},
          {"notes", r.notes},
          {"details", r.details}};
}

// Maps an empty string to JSON null, so a reader finds the key in each report and can tell "not
// given" from a text.
json optional_text(const std::string& text) { return text.empty() ? json() : json(text); }

// The presence of standards decides how the limits are to be read: without them each limit is a
// ceiling on the value, with them it is the tolerance around a standard. The key names change
// accordingly, so a reader must look for either "ceilings" or the pair "standards" and
// "tolerances".
json check_json(const Check& c) {
  json out = {{"name", c.name}, {"unit", c.unit}, {"values", numbers(c.values)},
              {"judged", c.judged}, {"pass", c.pass}};
  if (c.standards.empty()) {
    out["ceilings"] = numbers(c.limits);
  } else {
    out["standards"] = numbers(c.standards);
    out["tolerances"] = numbers(c.limits);
  }
  // Unlike the standards and limits, sigmas are not narrowed to float, and the key is left out
  // when there are none.
  if (!c.sigmas.empty()) {
    json sigmas = json::array();
    for (double v : c.sigmas) sigmas.push_back(sigma_json(v));
    out["sigmas"] = sigmas;
  }
  return out;
}

// The first "v<digits>.<digits>..." in a banner, or "".
std::string version_in(const std::string& banner) {
  // Writing i + 1 < size() avoids size() - 1, which would wrap round for an empty banner. A "v"
  // directly before a digit is a candidate even inside a word.
  for (size_t i = 0; i + 1 < banner.size(); ++i) {
    if (banner[i] != 'v' || !std::isdigit(static_cast<unsigned char>(banner[i + 1]))) continue;
    size_t end = i + 1;
    bool dot = false;
    // A dot is taken only when a digit follows, so a full stop after the version stays out:
    // "v1.4.2." gives "v1.4.2". The casts to unsigned char are needed because isdigit is undefined
    // for negative char values.
    while (end < banner.size() && (std::isdigit(static_cast<unsigned char>(banner[end])) ||
                                   (banner[end] == '.' && end + 1 < banner.size() &&
                                    std::isdigit(static_cast<unsigned char>(banner[end + 1]))))) {
      dot = dot || banner[end] == '.';
      ++end;
    }
    // A candidate without a dot is passed over and the search goes on: "v2 core v1.4" gives
    // "v1.4".
    if (dot) return banner.substr(i, end - i);
  }
  return "";
}

// Codes that were never produced are written as null, not as a number that could pass for a real
// result: process_code depends on ran, generate_code on generated.
json step_json(const StepResult& s) {
  json checks = json::array();
  for (const Check& c : s.checks) checks.push_back(check_json(c));
  json warnings = json::array();
  for (const std::string& m : s.warnings) warnings.push_back(m);
  return {{"name", s.name},
          {"role", optional_text(s.role)},
          {"stage", stage_name(s.stage)},
          {"manifest", s.manifest},
          {"ran", s.ran},
          {"skipped", s.skipped.empty() ? json() : json(s.skipped)},
          {"process_code", s.ran ? json(s.process_code) : json()},
          {"generate_code", s.generated ? json(s.generate_code) : json()},
          {"pass", s.pass},
          {"verdict", s.verdict},
          {"seconds", s.seconds},
          {"figures", s.figures},
          {"units", figure_units(s.stage, s.figures)},
          {"checks", checks},
          {"library_errors", s.errors},
          {"library_warnings", warnings},
          {"boards_not_found", s.undetected},
          {"pictures", s.pictures}};
}

std::string joined(const std::vector<double>& values, int decimals) {
  std::string out;
  for (size_t i = 0; i < values.size(); ++i) out += (i ? ", " : "") + fixed(values[i], decimals);
  return out;
}

// Text that fills or exceeds the column still gets one space, so neighbouring columns never run
// together. With width 9, "PASS" gets five spaces and a nine-letter word gets one.
std::string padded(const std::string& text, size_t width) {
  return text.size() >= width ? text + " " : text + std::string(width - text.size(), ' ');
}

// Writes the limit in one of three forms. Without standards it is "<= limits"; with standards and
// only zero tolerances it is "= standards"; otherwise it is "standards +- tolerances". The unit
// "1" marks a plain number and is not printed.
std::string check_line(const Check& c) {
  const int decimals = c.decimals;
  const std::string unit = c.unit.empty() || c.unit == "1" ? "" : " " + c.unit;
  bool exact = !c.standards.empty();
  for (double l : c.limits) exact = exact && l == 0.0;
  std::string limit;
  if (c.standards.empty()) {
    limit = "<= " + joined(c.limits, decimals);
  } else if (exact) {
    limit = "= " + joined(c.standards, decimals);
  } else {
    // Equal tolerances are written once: standards 1.0 and 2.0 with limits 0.5 and 0.5 give "1.0,
    // 2.0 +- 0.5", while limits 0.5 and 0.2 give "1.0, 2.0 +- 0.5, 0.2". Reading limits[0] is
    // possible here because exact is false only after a non-zero limit was found.
    bool same = true;
    for (double l : c.limits) same = same && l == c.limits[0];
    limit = joined(c.standards, decimals) + " +- " +
            (same ? fixed(c.limits[0], decimals) : joined(c.limits, decimals));
  }
  const std::string verdict = !c.judged ? "not judged" : c.pass ? "pass" : "FAIL";
  return "    " + padded(c.name, 24) + padded(joined(c.values, decimals) + unit, 30) + padded(limit, 38) + verdict;
}

// Returns a whole line with its newline, or "" when cam is not an object, so the caller adds no
// line end of its own. An object must hold fx, fy, cx and cy as numbers; rms may be null and is
// then left out.
std::string camera_line(const char* name, const json& cam, const json& rms) {
  if (!cam.is_object()) return "";
  std::string line = std::string("    ") + padded(name, 5) + "fx " + fixed(cam["fx"].get<double>(), 2) +
                     "  fy " + fixed(cam["fy"].get<double>(), 2) + "  cx " + fixed(cam["cx"].get<double>(), 2) +
                     "  cy " + fixed(cam["cy"].get<double>(), 2) + " px";
  if (rms.is_number()) line += "   rms " + fixed(rms.get<double>(), 3) + " px";
  return line + "\n";
}

}  // namespace

const char* tool_version() { return ORVO_TOOL_VERSION; }

json report_json(const RunReport& r) {
  json steps = json::array();
  for (const StepResult& s : r.steps) steps.push_back(step_json(s));
  json images = json::object();
  // Images are keyed by file name, so names must be unique within a run or the later entry
  // replaces the earlier. Burnable is a property of the run and is repeated in each image.
  for (const OutputImage& img : r.images) {
    json entry = image_json(img.report);
    entry["path"] = img.path;
    entry["burnable"] = r.burnable;
    images[img.file] = entry;
  }
  json manifests = json::array();
  for (const InputFile& m : r.manifests) manifests.push_back(file_json(m));
  json read_back = json::array();
  for (const ReadBackImage& b : r.read_back) {
    json entry = file_json(b.file);
    entry["verification"] = image_json(b.report);
    entry["accepted_unverified"] = b.accepted_unverified;
    read_back.push_back(entry);
  }
  json settings = file_json(r.settings);
  settings["copy"] = optional_text(r.settings_copy);
  const std::string library_version = version_in(r.library_banner);
  json out = {{"schema_version", kReportSchemaVersion},
          {"tool", {{"name", "orvo-calib"}, {"version", tool_version()}}},
          {"library", {{"version", library_version.empty() ? json() : json(library_version)},
                       {"banner", r.library_banner}}},
          {"command", r.command},
          {"capture", r.capture},
          {"identifiers", {{"module_id", optional_text(r.ids.module_id)},
                           {"station_id", optional_text(r.ids.station_id)},
                           {"operator", optional_text(r.ids.operator_name)}}},
          {"settings", settings},
          {"manifests", manifests},
          {"read_back_images", read_back},
          {"output_dir", r.out_dir},
          {"started_utc", r.started_utc},
          {"ended_utc", r.ended_utc},
          {"seconds", r.seconds},
          {"creation_messages", r.creation_messages},
          {"steps", steps},
          {"otp_images", images},
          {"burnable", r.burnable},
          {"not_burnable", optional_text(r.not_burnable)},
          {"station_limits", {{"max_registration_sigma_px",
                               r.max_registration_sigma ? json(*r.max_registration_sigma) : json()}}},
          {"result_records", r.records},
          {"truth", r.truth},
          {"outputs", r.outputs},
          {"result", r.pass ? "PASS" : "FAIL"},
          {"pass", r.pass},
          {"exit_code", r.exit_code}};
  // Times taken from the system clock: one set back during the run gives an
  // end before the start, which the report says rather than leaves to puzzle.
  if (!r.ended_utc.empty() && r.ended_utc < r.started_utc) {
    // The stamps are compared as strings, which gives time order only while both share one
    // fixed-width layout with the largest unit first. This key exists only in the odd case, unlike
    // the fields that turn null.
    out["clock_stepped_back"] = "ended_utc is before started_utc: the system clock was set back during the run; "
                                "seconds is measured on the steady clock";
  }
  return out;
}

void write_report(const RunReport& report, const std::string& path) {
  std::ofstream out(path, std::ios::trunc);
  out << report_json(report).dump(2) << "\n";
  // Closing before the test flushes the buffer, so a failure that shows only at that point, such
  // as a full disk, also ends in InputError. A failed open is caught by the same test, since the
  // stream stays in its failed state.
  out.close();
  if (!out) throw InputError(path + ": cannot be written");
}

namespace {

// The library's messages of a step, each once with its count, and what it
// means when the tool knows.
void library_lines(std::ostringstream& out, const std::vector<std::string>& messages, const char* label,
                   size_t most) {
  // A vector with a linear search keeps the messages in the order of their first appearance, which
  // a map would lose.
  std::vector<std::pair<std::string, int>> seen;
  for (const std::string& m : messages) {
    bool found = false;
    for (auto& e : seen) {
      if (e.first == m) {
        ++e.second;
        found = true;
      }
    }
    if (!found) seen.push_back({m, 1});
  }
  // The cap counts distinct messages, not occurrences: A, B, A with most = 1 prints "A (2 times)"
  // and then "1 more".
  for (size_t i = 0; i < seen.size() && i < most; ++i) {
    out << "    library " << label << ": " << seen[i].first;
    if (seen[i].second > 1) out << " (" << seen[i].second << " times)";
    out << "\n";
    const std::string meaning = message_meaning(seen[i].first);
    if (!meaning.empty()) out << "      what it means: " << meaning << "\n";
  }
  if (seen.size() > most) out << "    ... " << seen.size() - most << " more in calib.log\n";
}

// Any state other than "ok" and "incomplete" reads as FAIL, so an unknown state is never shown as
// a pass.
std::string image_verdict(const ImageReport& r) {
  if (r.state == "ok") return "PASS";
  if (r.state == "incomplete") return "INCOMPLETE";
  return "FAIL";
}

}  // namespace

std::string summary_text(const RunReport& r) {
  std::ostringstream out;
  out << "\norvo-calib " << r.command << ": " << r.capture << "\n";
  std::string ids;
  if (!r.ids.module_id.empty()) ids += "  module " + r.ids.module_id;
  if (!r.ids.station_id.empty()) ids += "  station " + r.ids.station_id;
  if (!r.ids.operator_name.empty()) ids += "  operator " + r.ids.operator_name;
  if (!ids.empty()) out << ids << "\n";
  out << "  settings " << r.settings.path << "  (sha256 " << r.settings.sha256.substr(0, 16) << "...)\n";
  out << "  started " << r.started_utc << "  ended " << r.ended_utc;
  if (r.ended_utc < r.started_utc) out << "  (the clock was set back during the run; " << fixed(r.seconds, 2) << " s by the steady clock)";
  out << "\n";
  for (const ReadBackImage& b : r.read_back) {
    out << "  read-back image " << b.file.path << ": "
        << (b.report.ok() ? std::string("verifies")
                          : b.report.summary() + (b.accepted_unverified
                                                      ? "; taken over anyway for analysis (--accept-unverified)"
                                                      : ""))
        << "\n";
  }
  if (!r.creation_messages.empty()) {
    out << "  handle creation:\n";
    library_lines(out, r.creation_messages, "says", 4);
  }
  out << "\n";
  for (const StepResult& s : r.steps) {
    // A skipped step keeps its row: the code column is padded with blanks, and the reason for
    // skipping takes the place of the verdict.
    const std::string result = !s.ran ? "SKIPPED" : s.pass ? "PASS" : "FAIL";
    const std::string code = s.ran ? "code " + std::to_string(s.process_code) : "";
    out << "  " << padded(s.name, 22) << padded(result, 9) << padded(code, 9)
        << (s.ran ? s.verdict : s.skipped);
    if (s.ran) out << " (" << fixed(s.seconds, 2) << " s)";
    out << "\n";
    // The contains test also guards the value() calls, which throw on anything but an object. It
    // looks for rgb only, so figures with rgb must carry ir too. A missing rms arrives as null and
    // camera_line drops it.
    if (s.stage == Stage::kStereo && s.figures.contains("rgb")) {
      out << camera_line("RGB", s.figures["rgb"], s.figures.value("rms_rgb", json()));
      out << camera_line("IR", s.figures["ir"], s.figures.value("rms_ir", json()));
    }
    for (const Check& c : s.checks) out << check_line(c) << "\n";
    for (const std::string& line : diagnostic_lines(s)) out << "    " << line << "\n";
    // Messages in the errors list of a step that still passed are labelled as warnings and may
    // fill eight lines; for a failed step they are errors, cut to three.
    library_lines(out, s.errors, s.pass ? "warning" : "error", s.pass ? 8 : 3);
    library_lines(out, s.warnings, "warning", 8);
  }
  for (const OutputImage& img : r.images) {
    out << "  " << padded(img.path, 22) << padded(image_verdict(img.report), 18)
        << (img.report.ok() ? std::string("verifies (size, checksums, counts, pass flag)")
                            : img.report.summary())
        << "\n";
    for (const std::string& n : img.report.notes) out << "    note: " << n << "\n";
  }
  if (!r.images.empty() && !r.burnable) {
    out << "  NOT BURNABLE: the OTP images are kept for analysis under " << r.out_dir
        << "/rejected/, not under the names a burn step reads: " << r.not_burnable << "\n";
  }
  // A truth object without a "pass" entry counts as FAIL.
  if (r.truth.is_object() && r.truth.contains("summary")) {
    out << "  " << padded("simulated truth", 22) << padded(r.truth.value("pass", false) ? "PASS" : "FAIL", 18)
        << r.truth["summary"].get<std::string>() << "\n";
  }
  out << "\nRESULT: " << (r.pass ? "PASS" : "FAIL") << " (exit " << r.exit_code << ")   outputs in "
      << r.out_dir << ":";
  for (const std::string& f : r.outputs) {
    // Only names without a slash are listed; files under rejected/ and pictures/ are counted
    // below.
    if (f.find('/') == std::string::npos) out << " " << f;
  }
  size_t rejected = 0;
  // rfind with start position 0 can match only at the beginning, so this is a prefix test whose
  // true adds 1 to the count.
  for (const std::string& f : r.outputs) rejected += f.rfind("rejected/", 0) == 0;
  if (rejected > 0) out << " rejected/ (" << rejected << ")";
  size_t pictures = 0;
  for (const std::string& f : r.outputs) pictures += f.rfind("pictures/", 0) == 0;
  if (pictures > 0) out << " pictures/ (" << pictures << ")";
  out << "\n";
  return out.str();
}

}  // namespace orvo_tool
