/*
 * Renders one finished RunReport twice: as a JSON tree that write_report saves indented, and as
 * column-aligned text for the terminal. Both copy the step and check verdicts already stored in
 * the struct, so neither decides what passed. Small helpers format one check, step or camera each,
 * and the two public builders loop over them in run order.
 */
#include "report.h"

#include <cmath>
#include <cstdio>
#include <fstream>
#include <cctype>
#include <sstream>

#include "tool_error.h"

#ifndef ORVO_TOOL_VERSION
#define ORVO_TOOL_VERSION "unknown"
#endif

using nlohmann::json;

namespace orvo_tool {

namespace {

// NaN and infinity have no JSON form, so they become null; in an array the null holds the slot,
// keeping values lined up with their limits.
json number_or_null(double v) { return std::isfinite(v) ? json(v) : json(); }

json numbers(const std::vector<double>& values) {
  json out = json::array();
  for (double v : values) out.push_back(number_or_null(v));
  return out;
}

json check_json(const Check& c) {
  json out = {{"name", c.name}, {"unit", c.unit}, {"values", numbers(c.values)},
              {"judged", c.judged}, {"pass", c.pass}};
  // limits has two meanings: upper ceilings when there are no standards, otherwise tolerances
  // around the standards. The key written tells a reader which one applies.
  if (c.standards.empty()) {
    out["ceilings"] = numbers(c.limits);
  } else {
    out["standards"] = numbers(c.standards);
    out["tolerances"] = numbers(c.limits);
  }
  return out;
}

// The first "v<digits>.<digits>..." in a banner, or "".
std::string version_in(const std::string& banner) {
  // A dot is required, so a bare "v2" is passed over. In "build v2, v1.4.2." the scan skips v2,
  // then takes v1.4.2 and leaves the final dot, because a dot counts only when a digit follows.
  for (size_t i = 0; i + 1 < banner.size(); ++i) {
    if (banner[i] != 'v' || !std::isdigit(static_cast<unsigned char>(banner[i + 1]))) continue;
    size_t end = i + 1;
    bool dot = false;
    while (end < banner.size() && (std::isdigit(static_cast<unsigned char>(banner[end])) ||
                                   (banner[end] == '.' && end + 1 < banner.size() &&
                                    std::isdigit(static_cast<unsigned char>(banner[end + 1]))))) {
      dot = dot || banner[end] == '.';
      ++end;
    }
    if (dot) return banner.substr(i, end - i);
  }
  return "";
}

json step_json(const StepResult& s) {
  json checks = json::array();
  for (const Check& c : s.checks) checks.push_back(check_json(c));
  // process_code is null for a step that did not run, and generate_code is null unless generated
  // is set, so a real code of 0 stays distinct from no code.
  return {{"name", s.name},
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
          {"checks", checks},
          {"library_errors", s.errors},
          {"pictures", s.pictures}};
}

std::string fixed(double v, int decimals) {
  if (!std::isfinite(v)) return "nan";
  char text[48];
  std::snprintf(text, sizeof text, "%.*f", decimals, v);
  return text;
}

std::string joined(const std::vector<double>& values, int decimals) {
  std::string out;
  for (size_t i = 0; i < values.size(); ++i) out += (i ? ", " : "") + fixed(values[i], decimals);
  return out;
}

// Text that fills its column still gets one space after it, so the next column moves right instead
// of running into it.
std::string padded(const std::string& text, size_t width) {
  return text.size() >= width ? text + " " : text + std::string(width - text.size(), ' ');
}

std::string check_line(const Check& c) {
  const int decimals = c.decimals;
  const std::string unit = c.unit.empty() ? "" : " " + c.unit;
  // All-zero tolerances print as an equality. With one decimal and standards 1 and 2, limits 0 and
  // 0 give "= 1.0, 2.0", limits 0.5 and 0.5 give "1.0, 2.0 +- 0.5", and limits 0.5 and 0.2 give
  // "1.0, 2.0 +- 0.5, 0.2".
  bool exact = !c.standards.empty();
  for (double l : c.limits) exact = exact && l == 0.0;
  std::string limit;
  if (c.standards.empty()) {
    limit = "<= " + joined(c.limits, decimals);
  } else if (exact) {
    limit = "= " + joined(c.standards, decimals);
  } else {
    // limits[0] exists here: with standards but no limits, exact stays true and the branch above
    // is taken.
    bool same = true;
    for (double l : c.limits) same = same && l == c.limits[0];
    limit = joined(c.standards, decimals) + " +- " +
            (same ? fixed(c.limits[0], decimals) : joined(c.limits, decimals));
  }
  // judged is tested first, so an unjudged check never shows FAIL, whatever its pass flag holds.
  const std::string verdict = !c.judged ? "not judged" : c.pass ? "pass" : "FAIL";
  return "    " + padded(c.name, 24) + padded(joined(c.values, decimals) + unit, 30) + padded(limit, 38) + verdict;
}

std::string camera_line(const char* name, const json& cam, const json& rms) {
  // The line brings its own newline, so a null camera adds nothing to the summary, not even a
  // blank line. An object must hold numeric fx, fy, cx and cy.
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
  for (const OutputImage& img : r.images) {
    // Keyed by file name, so of two images with the same name only the later one would remain.
    images[img.file] = {{"kind", img.report.kind},
                        {"ok", img.report.ok()},
                        {"problems", img.report.problems},
                        {"notes", img.report.notes},
                        {"details", img.report.details}};
  }
  const std::string library_version = version_in(r.library_banner);
  return {{"tool", {{"name", "orvo-calib"}, {"version", tool_version()}}},
          {"library", {{"version", library_version.empty() ? json() : json(library_version)},
                       {"banner", r.library_banner}}},
          {"command", r.command},
          {"capture", r.capture},
          {"settings", r.settings},
          {"output_dir", r.out_dir},
          {"started", r.started},
          {"seconds", r.seconds},
          {"steps", steps},
          {"otp_images", images},
          {"result_records", r.records},
          {"truth", r.truth},
          {"outputs", r.outputs},
          {"pass", r.pass},
          {"exit_code", r.exit_code}};
}

void write_report(const RunReport& report, const std::string& path) {
  std::ofstream out(path, std::ios::trunc);
  out << report_json(report).dump(2) << "\n";
  if (!out) throw InputError(path + ": cannot be written");
}

std::string summary_text(const RunReport& r) {
  std::ostringstream out;
  out << "\norvo-calib " << r.command << ": " << r.capture << "\n";
  out << "  settings " << r.settings << "\n\n";
  for (const StepResult& s : r.steps) {
    const std::string result = !s.ran ? "SKIPPED" : s.pass ? "PASS" : "FAIL";
    const std::string code = s.ran ? "code " + std::to_string(s.process_code) : "";
    out << "  " << padded(s.name, 22) << padded(result, 9) << padded(code, 9)
        << (s.ran ? s.verdict : s.skipped);
    if (s.ran) out << " (" << fixed(s.seconds, 2) << " s)";
    out << "\n";
    if (s.stage == Stage::kStereo && s.figures.contains("rgb")) {
      out << camera_line("RGB", s.figures["rgb"], s.figures.value("rms_rgb", json()));
      out << camera_line("IR", s.figures["ir"], s.figures.value("rms_ir", json()));
    }
    for (const Check& c : s.checks) out << check_line(c) << "\n";
    // Only a step whose pass flag is false shows library errors, and at most two, to keep the
    // summary short; the JSON holds them all.
    for (size_t i = 0; i < s.errors.size() && i < 2 && !s.pass; ++i) {
      out << "    library: " << s.errors[i] << "\n";
    }
  }
  for (const OutputImage& img : r.images) {
    out << "  " << padded(img.file, 22) << padded(img.report.ok() ? "PASS" : "FAIL", 18)
        << (img.report.ok() ? std::string("verifies (size, checksums, counts, pass flag)")
                            : img.report.summary())
        << "\n";
    for (const std::string& n : img.report.notes) out << "    note: " << n << "\n";
  }
  // Without truth data this is null and the row is dropped. A missing pass entry counts as FAIL.
  if (r.truth.is_object() && r.truth.contains("summary")) {
    out << "  " << padded("simulated truth", 22) << padded(r.truth.value("pass", false) ? "PASS" : "FAIL", 18)
        << r.truth["summary"].get<std::string>() << "\n";
  }
  out << "\nRESULT: " << (r.pass ? "PASS" : "FAIL") << " (exit " << r.exit_code << ")   outputs in "
      << r.out_dir << ":";
  for (const std::string& f : r.outputs) {
    if (f.find('/') == std::string::npos) out << " " << f;
  }
  size_t pictures = 0;
  // rfind from position 0 matches only a leading "pictures/", and the bool adds 0 or 1. Outputs
  // report.json, pictures/a.png and pictures/b.png print as "report.json pictures/ (2)".
  for (const std::string& f : r.outputs) pictures += f.rfind("pictures/", 0) == 0;
  if (pictures > 0) out << " pictures/ (" << pictures << ")";
  out << "\n";
  return out.str();
}

}  // namespace orvo_tool
