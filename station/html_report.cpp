/*
 * Renders three HTML pages from JSON with ctemplate: one module's report, a batch yield page and a
 * population page. Each page function fills a tree of dictionaries, where every added section
 * dictionary makes its template section appear once more, and hands the finished tree to expand(),
 * which returns the page as a string. Text enters through put(), which repairs its UTF-8; the
 * variable parts of links are percent-encoded by href_of() as well. Only write_report_pages()
 * writes, through the OutputFolder it is given. Absent keys fall back to defaults, but a key of
 * the wrong type can make json::value() throw.
 */
#include "html_report.h"

#include <ctemplate/template.h>
#include <ctemplate/template_cache.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>

#include "output_folder.h"
#include "page_templates.h"
#include "report.h"
#include "tool_error.h"

using nlohmann::json;

namespace orvo_tool {

namespace {

using Dict = ctemplate::TemplateDictionary;

// Every text goes into a dictionary through here: valid UTF-8, and escaped
// by the template for the context it lands in.
void put(Dict* d, const char* key, const std::string& text) { d->SetValue(key, valid_utf8(text)); }

// A value of the report as text: strings as they are, null or missing as "",
// anything else as JSON (bad bytes replaced, never thrown on).
std::string text_of(const json& j) {
  if (j.is_null()) return "";
  if (j.is_string()) return j.get<std::string>();
  return j.dump(-1, ' ', false, json::error_handler_t::replace);
}

// An absent key and a JSON null both give an empty text, and so does a j that is not an object, so
// nested lookups need no checks of their own.
std::string text_at(const json& j, const char* key) {
  if (!j.is_object()) return "";
  const auto it = j.find(key);
  return it == j.end() ? "" : text_of(*it);
}

// A figure for reading: three decimals from 1 up, two significant digits
// more than its first one below 1 (0.0064, 0.0236), trailing zeros dropped.
std::string number(double v) {
  if (!std::isfinite(v)) return std::isnan(v) ? "nan" : (v > 0 ? "inf" : "-inf");
  const double a = std::fabs(v);
  int decimals = a >= 1000 ? 1 : 3;
  // The position of the first non-zero digit is ceil(-log10(a)): 0.0064 gives 3, plus 2 is 5
  // decimals, printed 0.00640 and trimmed to 0.0064. At least 3 decimals are kept and at most 8,
  // so 1e-10 reads as 0. Zero must stay out, its logarithm being infinite.
  if (a > 0 && a < 1) decimals = std::min(8, std::max(3, static_cast<int>(std::ceil(-std::log10(a))) + 2));
  char text[64];
  std::snprintf(text, sizeof text, "%.*f", decimals, v);
  std::string out = text;
  if (out.find('.') != std::string::npos) {
    while (out.back() == '0') out.pop_back();
    if (out.back() == '.') out.pop_back();
  }
  // A small negative value can round to -0 after trimming; the sign is dropped.
  return out == "-0" ? "0" : out;
}

std::string seconds_text(double s) {
  char text[32];
  std::snprintf(text, sizeof text, "%.2f s", s);
  return text;
}

// NaN stands for a missing element, a short array or a non-number. Callers rely on it being equal
// to nothing and spreading through arithmetic.
double number_at(const json& array, size_t i) {
  return array.is_array() && i < array.size() && array[i].is_number() ? array[i].get<double>() : NAN;
}

std::string numbers(const json& array) {
  if (!array.is_array()) return text_of(array);
  std::string out;
  for (size_t i = 0; i < array.size(); ++i) {
    out += (i ? ", " : "") + (array[i].is_number() ? number(array[i].get<double>()) : text_of(array[i]));
  }
  return out;
}

// The limit of a check as the line reads it: "<= 6", "120 +- 6", "= 1".
std::string limit_text(const json& check) {
  // A ceiling decides the form before standards and tolerances are looked at; margin_of() uses the
  // same order, so limit and margin agree.
  if (check.contains("ceilings")) return "\u2264 " + numbers(check["ceilings"]);
  const json& st = check.value("standards", json::array());
  const json& tol = check.value("tolerances", json::array());
  // Tolerances that are all zero, or absent, make an exact limit. Standards [120, 90] with
  // tolerances [6, 6] read "120, 90 ± 6"; with [6, 8] the tolerances are listed, "120, 90 ± 6, 8".
  // An unreadable tolerance is NaN, which equals nothing, itself included, and so forces the list.
  bool exact = true, same = true;
  for (size_t i = 0; i < tol.size(); ++i) {
    exact = exact && number_at(tol, i) == 0.0;
    same = same && number_at(tol, i) == number_at(tol, 0);
  }
  if (exact) return "= " + numbers(st);
  return numbers(st) + " \u00b1 " + (same && !tol.empty() ? number(number_at(tol, 0)) : numbers(tol));
}

// How far the value lies inside its limit, for the component nearest to it
// (negative: outside); NaN when it cannot be told (an exact flag, no value).
double margin_of(const json& check) {
  const json& values = check.value("values", json::array());
  // Starts at infinity so that the first finite component replaces it; with no values it stays
  // infinite and ends as NaN.
  double margin = INFINITY;
  for (size_t i = 0; i < values.size(); ++i) {
    const double v = number_at(values, i);
    double m;
    if (check.contains("ceilings")) {
      // Ceiling 6 and value 4.5 give 1.5; a value on the ceiling gives 0.
      m = number_at(check["ceilings"], i) - v;
    } else {
      const double tol = number_at(check.value("tolerances", json::array()), i);
      if (tol == 0.0) return NAN;
      // Standard 120, tolerance 6 and value 123 give 6 - 3 = 3; value 128 gives -2.
      m = tol - std::fabs(v - number_at(check.value("standards", json::array()), i));
    }
    // One component that cannot be told voids the whole margin, since it might be the nearest one.
    if (std::isnan(m)) return NAN;
    margin = std::min(margin, m);
  }
  return std::isfinite(margin) ? margin : NAN;
}

// The 1-sigma of a check's values, when the report carries them.
std::string sigma_text(const json& check) {
  // The first key that is present and not null wins. An empty return tells add_step() that the
  // check has no sigma.
  for (const char* key : {"sigmas", "sigma"}) {
    if (check.contains(key) && !check[key].is_null()) return numbers(check[key]);
  }
  return "";
}

std::string signed_number(double v) {
  if (std::isnan(v)) return "\u2014";
  return (v > 0 ? "+" : "") + number(v);
}

// The scalar figures of a step (and one level into objects), with units.
void add_figures(Dict* step, const json& figures, const json& units) {
  // Without figures the section is left out, not shown as an empty table.
  if (!figures.is_object() || figures.empty()) return;
  Dict* table = step->AddSectionDictionary("FIGURES");
  long count = 0;
  auto row = [&](const std::string& name, const json& value, const json& unit) {
    ++count;
    std::string text = value.is_number() ? number(value.get<double>())
                       : value.is_array() ? numbers(value)
                                          : text_of(value);
    // A unit that is missing or not a string is treated as none, and "1" marks a plain number, so
    // neither adds text to the value.
    const std::string u = unit.is_string() ? unit.get<std::string>() : "";
    if (!u.empty() && u != "1") text += " " + u;
    Dict* f = table->AddSectionDictionary("FIGURE");
    put(f, "NAME", name);
    put(f, "VALUE", text);
  };
  auto small = [](const json& v) {
    // Six numbers at most fit a row: a rotation vector or the five distortion values pass, a
    // nine-element rotation matrix does not. An empty array passes too and gives an empty value.
    if (!v.is_array() || v.size() > 6) return false;
    return std::all_of(v.begin(), v.end(), [](const json& e) { return e.is_number(); });
  };
  for (const auto& [key, value] : figures.items()) {
    const json unit = units.is_object() ? units.value(key, json()) : json();
    if (value.is_primitive() || small(value)) {
      row(key, value, unit);
    } else if (value.is_object()) {
      for (const auto& [sub, v] : value.items()) {
        if (!v.is_primitive() && !small(v)) continue;
        // figure_units() produces both forms: an object holds one unit per sub-key, while a string
        // covers the whole subtree and is used for each of its rows. So cg_raw_tof_avg.min takes
        // its own "mm", and cg_amp_avg.mean inherits the "1" of cg_amp_avg.
        row(key + "." + sub, v, unit.is_object() ? unit.value(sub, json()) : unit);
      }
    }
  }
  table->SetIntValue("COUNT", count);
}

void add_messages(Dict* step, const char* label, const json& lines) {
  if (!lines.is_array() || lines.empty()) return;
  Dict* m = step->AddSectionDictionary("MESSAGES");
  put(m, "LABEL", label);
  for (const json& line : lines) put(m->AddSectionDictionary("LINE"), "TEXT", text_of(line));
}

void add_step(Dict* page, const json& s, size_t index, const std::string& up) {
  Dict* step = page->AddSectionDictionary("STEP");
  // A step without these keys counts as not run and failed. ran is tested first below, so a
  // skipped step never reads as FAIL.
  const bool ran = s.value("ran", false);
  const bool pass = s.value("pass", false);
  step->SetIntValue("INDEX", static_cast<long>(index));
  put(step, "CLASS", !ran ? "none" : pass ? "pass" : "fail");
  put(step, "RESULT", !ran ? "SKIPPED" : pass ? "PASS" : "FAIL");
  put(step, "NAME", text_at(s, "name"));
  put(step, "VERDICT", ran ? text_at(s, "verdict") : text_at(s, "skipped"));
  std::string details;
  if (ran) details += "process code " + text_at(s, "process_code");
  if (s.contains("generate_code") && !s["generate_code"].is_null()) {
    details += ", generation code " + text_at(s, "generate_code");
  }
  // Fetched as json and then tested: with a number as the default, a stored null would make
  // value() throw.
  if (ran && s.value("seconds", json()).is_number()) details += ", " + seconds_text(s["seconds"].get<double>());
  details += (details.empty() ? "" : ", ") + std::string("capture ") + text_at(s, "manifest");
  put(step, "DETAILS", details);

  // value() returns a copy, and binding it to a const reference keeps it alive to the end of the
  // function. The page functions below use the same pattern.
  const json& checks = s.value("checks", json::array());
  if (checks.empty()) step->ShowSection("NO_CHECKS");
  if (!checks.empty()) {
    Dict* table = step->AddSectionDictionary("CHECKS");
    bool sigma = false;
    // One check with a sigma switches the column on for the whole table. The table and its rows
    // must follow the same flag, or cells would shift against their headings; a check without a
    // sigma then gets an empty cell.
    for (const json& c : checks) sigma = sigma || !sigma_text(c).empty();
    if (sigma) table->ShowSection("HAS_SIGMA");
    for (const json& c : checks) {
      Dict* row = table->AddSectionDictionary("CHECK");
      // A check counts as judged unless it says otherwise, and as failed unless it says it passed;
      // the list of failed checks in report_page() uses the same defaults.
      const bool judged = c.value("judged", true);
      const bool ok = c.value("pass", false);
      put(row, "CLASS", !judged ? "none" : ok ? "pass" : "fail");
      put(row, "VERDICT", !judged ? "NOT JUDGED" : ok ? "PASS" : "FAIL");
      put(row, "NAME", text_at(c, "name"));
      put(row, "VALUE", numbers(c.value("values", json::array())));
      if (sigma) {
        row->ShowSection("HAS_SIGMA");
        put(row, "SIGMA", sigma_text(c));
      }
      put(row, "LIMIT", limit_text(c));
      put(row, "MARGIN", signed_number(margin_of(c)));
      const std::string unit = text_at(c, "unit");
      put(row, "UNIT", unit == "1" ? "" : unit);
    }
  }
  add_figures(step, s.value("figures", json::object()), s.value("units", json::object()));
  add_messages(step, "The library reported errors", s.value("library_errors", json::array()));
  add_messages(step, "The library warned", s.value("library_warnings", json::array()));
  add_messages(step, "No board found in", s.value("boards_not_found", json::array()));

  const json& pictures = s.value("pictures", json::array());
  if (!pictures.empty()) {
    Dict* gallery = step->AddSectionDictionary("PICTURES");
    for (const json& p : pictures) {
      Dict* pic = gallery->AddSectionDictionary("PICTURE");
      put(pic, "NAME", text_of(p));
      put(pic, "HREF", up + "pictures/" + href_of(text_of(p)));
    }
  }
}

void add_row(Dict* page, const std::string& key, const std::string& value) {
  Dict* row = page->AddSectionDictionary("ROW");
  put(row, "KEY", key);
  put(row, "VALUE", value);
}

// The reasons a module is not burnable, one per item (the report joins them
// with "; ").
std::vector<std::string> reasons_of(const json& report) {
  std::vector<std::string> out;
  if (report.contains("not_burnable_reasons") && report["not_burnable_reasons"].is_array()) {
    for (const json& r : report["not_burnable_reasons"]) out.push_back(text_of(r));
    return out;
  }
  const std::string all = text_at(report, "not_burnable");
  size_t start = 0;
  while (start < all.size()) {
    // "a; b" gives a from 0 to 1, then start moves to 3 and b runs to the end. An empty text gives
    // no items.
    size_t end = all.find("; ", start);
    if (end == std::string::npos) end = all.size();
    out.push_back(all.substr(start, end - start));
    start = end + 2;
  }
  return out;
}

void add_head(Dict* page, const std::string& title) {
  Dict* head = page->AddIncludeDictionary("HEAD");
  head->SetFilename("page_head.tpl");
  put(head, "TITLE", title);
  put(head, "TOOL_VERSION", tool_version());
  // An included template does not inherit values from the page that includes it, so the version is
  // set in both dictionaries.
  put(page, "TOOL_VERSION", tool_version());
}

// Parses every page template into the cache and then expands the named one. All are loaded,
// because a page includes page_head.tpl by name and that lookup goes to this cache.
std::string expand(const char* name, const Dict& dict) {
  // A cache of this call's own: no state shared between renderings.
  ctemplate::TemplateCache cache;
  for (const PageTemplate& t : page_templates()) {
    // The strip mode is part of the cache key in ctemplate, so the same DO_NOT_STRIP must be
    // passed when expanding.
    if (!cache.StringToTemplateCache(t.name, t.text, ctemplate::DO_NOT_STRIP)) {
      throw OutputError(std::string("the page cannot be written: its template ") + t.name + " does not parse");
    }
  }
  std::string out;
  if (!cache.ExpandWithData(name, ctemplate::DO_NOT_STRIP, &dict, nullptr, &out)) {
    throw OutputError(std::string("the page cannot be written: its template ") + name + " cannot be expanded");
  }
  return out;
}


}  // namespace

// Copies well-formed sequences unchanged and replaces each byte that starts none with U+FFFD,
// moving on by one byte only, so that good text after a bad byte survives. The bytes C0 80 give
// two replacement characters: C0 starts an overlong form and 80 cannot start anything.
std::string valid_utf8(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  const size_t n = text.size();
  for (size_t i = 0; i < n;) {
    const unsigned char c = s[i];
    size_t len = 0;
    uint32_t cp = 0, min = 0;
    if (c < 0x80) {
      out += static_cast<char>(c);
      ++i;
      continue;
    } else if ((c & 0xe0) == 0xc0) {
      // min is the smallest code point that needs this length; a lower one is an overlong encoding
      // and is refused below.
      len = 2, cp = c & 0x1f, min = 0x80;
    } else if ((c & 0xf0) == 0xe0) {
      len = 3, cp = c & 0x0f, min = 0x800;
    } else if ((c & 0xf8) == 0xf0) {
      len = 4, cp = c & 0x07, min = 0x10000;
    }
    // len is still 0 for a stray continuation byte or a lead byte above F7. The bound is tested
    // before the loop, so a sequence cut off at the end of the text is never read past it.
    bool ok = len > 0 && i + len <= n;
    for (size_t k = 1; ok && k < len; ++k) {
      ok = (s[i + k] & 0xc0) == 0x80;
      cp = (cp << 6) | (s[i + k] & 0x3f);
    }
    // Also refused are code points above 10FFFF and the UTF-16 surrogates D800 to DFFF, which
    // UTF-8 must not carry.
    ok = ok && cp >= min && cp <= 0x10ffff && !(cp >= 0xd800 && cp <= 0xdfff);
    if (ok) {
      out.append(text, i, len);
      i += len;
    } else {
      out += "\xef\xbf\xbd";
      ++i;
    }
  }
  return out;
}

// Works on bytes, so a UTF-8 letter outside ASCII becomes several escapes; a space becomes %20 and
// a percent sign %25. The slash is kept because the argument is a whole path.
std::string href_of(const std::string& relative_path) {
  static const char* kHex = "0123456789ABCDEF";
  std::string out;
  // unsigned char is needed: a negative char is not a valid argument for isalnum(), and its shift
  // would give a negative index.
  for (unsigned char c : relative_path) {
    if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~' || c == '/') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

// Always the page at the top, plus a second one in rejected/ as soon as one output lies there.
// write_report_pages() writes exactly the names returned.
std::vector<std::string> report_page_names(const std::vector<std::string>& outputs) {
  std::vector<std::string> names = {kReportPage};
  const bool rejected = std::any_of(outputs.begin(), outputs.end(),
                                    [](const std::string& f) { return f.rfind("rejected/", 0) == 0; });
  if (rejected) names.push_back(std::string("rejected/") + kReportPage);
  return names;
}

// up is empty for the page in the output folder and "../" for the copy in rejected/. It goes
// before the links to pictures, images and outputs, and a non-empty value also switches on the
// rejected note.
std::string report_page(const json& r, const std::string& up) {
  Dict page("report");
  const bool pass = r.value("pass", false);
  const bool burnable = r.value("burnable", false);
  const json& ids = r.value("identifiers", json::object());
  const std::string module = text_at(ids, "module_id");
  add_head(&page, (module.empty() ? std::string("module") : "module " + module) + ": " + (pass ? "PASS" : "FAIL"));
  if (!up.empty()) page.ShowSection("REJECTED_NOTE");
  // The class needs both flags, while RESULT follows pass alone: a module that passes but cannot
  // be burned reads PASS with the class fail.
  put(&page, "VERDICT_CLASS", pass && burnable ? "pass" : "fail");
  put(&page, "RESULT", pass ? "PASS" : "FAIL");
  std::string who = module.empty() ? "module without an identifier" : "module " + module;
  if (!text_at(ids, "station_id").empty()) who += ", station " + text_at(ids, "station_id");
  if (!text_at(ids, "operator").empty()) who += ", operator " + text_at(ids, "operator");
  put(&page, "MODULE_LINE", who);
  // Tells a run with images that are not burnable from one that made none; reasons are listed just
  // for the former. A null entry counts as none.
  const bool images = r.contains("otp_images") && !r["otp_images"].empty();
  put(&page, "BURNABLE", burnable ? "Burnable" : images ? "NOT BURNABLE" : "Nothing to burn: the run wrote no OTP image");
  if (!burnable && images) {
    page.ShowSection("NOT_BURNABLE");
    Dict* list = page.AddSectionDictionary("REASONS");
    for (const std::string& why : reasons_of(r)) put(list->AddSectionDictionary("REASON"), "TEXT", why);
  }
  put(&page, "COMMAND", text_at(r, "command"));
  put(&page, "CAPTURE", text_at(r, "capture"));
  put(&page, "EXIT_CODE", text_at(r, "exit_code"));

  const json& steps = r.value("steps", json::array());
  for (size_t i = 0; i < steps.size(); ++i) add_step(&page, steps[i], i + 1, up);
  // The checks that failed, at the top, each linked to its step.
  Dict* failed = nullptr;
  for (size_t i = 0; i < steps.size(); ++i) {
    for (const json& c : steps[i].value("checks", json::array())) {
      if (!c.value("judged", true) || c.value("pass", false)) continue;
      // Created on the first failing check, so a module without one gets no FAILED section.
      if (failed == nullptr) failed = page.AddSectionDictionary("FAILED");
      Dict* row = failed->AddSectionDictionary("ROW");
      row->SetIntValue("STEP", static_cast<long>(i + 1));
      put(row, "NAME", text_at(steps[i], "name") + ": " + text_at(c, "name"));
      put(row, "VALUE", numbers(c.value("values", json::array())));
      const std::string unit = text_at(c, "unit");
      put(row, "UNIT", unit == "1" ? "" : unit);
      put(row, "LIMIT", limit_text(c));
      put(row, "MARGIN", signed_number(margin_of(c)));
    }
  }

  const json& otp = r.value("otp_images", json::object());
  if (otp.is_object() && !otp.empty()) {
    Dict* table = page.AddSectionDictionary("IMAGES");
    for (const auto& [file, img] : otp.items()) {
      Dict* row = table->AddSectionDictionary("IMAGE");
      const bool ok = img.value("ok", false);
      const std::string path = text_at(img, "path");
      put(row, "CLASS", ok ? "pass" : "fail");
      put(row, "STATE", text_at(img, "state"));
      put(row, "PATH", path.empty() ? file : path);
      put(row, "HREF", up + href_of(path.empty() ? file : path));
      std::string what = ok ? "verifies (size, checksums, counts, pass flag)" : text_at(img, "incomplete");
      // Problems and notes are appended to what already stands there, with a separator only after
      // existing text: an image that verifies and has one note n reads "verifies (size, checksums,
      // counts, pass flag); note: n".
      for (const json& p : img.value("problems", json::array())) what += (what.empty() ? "" : "; ") + text_of(p);
      for (const json& n : img.value("notes", json::array())) what += (what.empty() ? "note: " : "; note: ") + text_of(n);
      put(row, "TEXT", what);
    }
  }
  const json& truth = r.value("truth", json());
  if (truth.is_object() && truth.contains("summary")) {
    Dict* t = page.AddSectionDictionary("TRUTH");
    const bool tp = truth.value("pass", false);
    put(t, "CLASS", tp ? "pass" : "fail");
    put(t, "RESULT", tp ? "PASS" : "FAIL");
    put(t, "SUMMARY", text_at(truth, "summary"));
  }

  add_row(&page, "module", module);
  add_row(&page, "station", text_at(ids, "station_id"));
  add_row(&page, "operator", text_at(ids, "operator"));
  add_row(&page, "command", text_at(r, "command"));
  add_row(&page, "capture", text_at(r, "capture"));
  add_row(&page, "output folder", text_at(r, "output_dir"));
  const json& settings = r.value("settings", json::object());
  add_row(&page, "settings file", text_at(settings, "path"));
  add_row(&page, "settings SHA-256", text_at(settings, "sha256"));
  add_row(&page, "settings copy", text_at(settings, "copy"));
  for (const json& m : r.value("manifests", json::array())) {
    add_row(&page, "capture manifest", text_at(m, "path") + "  sha256 " + text_at(m, "sha256"));
  }
  for (const json& b : r.value("read_back_images", json::array())) {
    add_row(&page, "read-back dual image",
            text_at(b, "path") + "  sha256 " + text_at(b, "sha256") +
                (b.value("accepted_unverified", false) ? "  (does not verify; taken over with --accept-unverified)"
                                                       : ""));
  }
  add_row(&page, "tool version", text_at(r.value("tool", json::object()), "version"));
  add_row(&page, "library version", text_at(r.value("library", json::object()), "version"));
  add_row(&page, "library banner", text_at(r.value("library", json::object()), "banner"));
  add_row(&page, "started (UTC)", text_at(r, "started_utc"));
  add_row(&page, "ended (UTC)", text_at(r, "ended_utc"));
  if (r.value("seconds", json()).is_number()) add_row(&page, "duration", seconds_text(r["seconds"].get<double>()));
  for (const json& s : steps) {
    if (s.value("ran", false) && s.value("seconds", json()).is_number()) {
      add_row(&page, "step " + text_at(s, "name"), seconds_text(s["seconds"].get<double>()));
    }
  }
  add_row(&page, "report schema", text_at(r, "schema_version"));
  const json& creation = r.value("creation_messages", json::array());
  if (!creation.empty()) {
    Dict* c = page.AddSectionDictionary("CREATION");
    for (const json& line : creation) put(c->AddSectionDictionary("LINE"), "TEXT", text_of(line));
  }
  for (const json& f : r.value("outputs", json::array())) {
    Dict* o = page.AddSectionDictionary("OUTPUT");
    put(o, "PATH", text_of(f));
    put(o, "HREF", up + href_of(text_of(f)));
  }
  return expand("report.tpl", page);
}

void write_report_pages(const json& report, OutputFolder& folder) {
  std::vector<std::string> outputs;
  for (const json& f : report.value("outputs", json::array())) outputs.push_back(text_of(f));
  for (const std::string& name : report_page_names(outputs)) {
    const bool rejected = name.find('/') != std::string::npos;
    folder.write(name, report_page(report, rejected ? "../" : ""));
  }
}

std::string yield_page(const json& y, const std::vector<YieldModule>& modules,
                       const std::vector<std::pair<std::string, std::string>>& histograms) {
  Dict page("yield");
  // Counts are read as double so that percent() divides without truncation and number() can print
  // them; 12 modules still read "12".
  const double total = y.value("modules", 0.0);
  const double passed = y.value("passed", 0.0);
  auto percent = [](double part, double whole) { return whole > 0 ? number(100.0 * part / whole) + " %" : "\u2014"; };
  add_head(&page, "batch yield " + percent(passed, total));
  // An empty batch is not a pass: with total 0 the class is fail and the yield is a dash.
  put(&page, "VERDICT_CLASS", total > 0 && passed == total ? "pass" : "fail");
  put(&page, "YIELD", percent(passed, total));
  put(&page, "SUMMARY", number(passed) + " of " + number(total) + " modules passed; " +
                            number(y.value("seconds", 0.0)) + " s with " + number(y.value("workers", 0.0)) +
                            " workers");
  const json& settings = y.value("settings", json());
  if (!settings.is_null()) {
    Dict* line = page.AddSectionDictionary("SETTINGS_LINE");
    put(line, "SETTINGS", settings.is_object() ? text_at(settings, "path") + "  sha256 " + text_at(settings, "sha256")
                                               : text_of(settings));
  }
  for (const json& c : y.value("checks", json::array())) {
    Dict* row = page.AddSectionDictionary("CHECK");
    const std::string name = text_at(c, "check");
    const double p = c.value("passed", 0.0), j = c.value("judged", 0.0);
    // A check judged on no module has p and j both 0: class pass, with a dash as its yield.
    put(row, "CLASS", p == j ? "pass" : "fail");
    put(row, "NAME", name);
    put(row, "PASSED", number(p));
    put(row, "JUDGED", number(j));
    put(row, "YIELD", percent(p, j));
    for (const YieldModule& m : modules) {
      // Modules are matched to the check by its exact name. Each failing module is listed; one
      // with a page of its own goes into FAILING, the others into FAILING_TEXT.
      if (std::find(m.failed_checks.begin(), m.failed_checks.end(), name) == m.failed_checks.end()) continue;
      Dict* f = row->AddSectionDictionary(m.has_page ? "FAILING" : "FAILING_TEXT");
      put(f, "MODULE", m.name);
      put(f, "HREF", "modules/" + href_of(m.name) + "/" + kReportPage);
    }
  }
  for (const YieldModule& m : modules) {
    Dict* row = page.AddSectionDictionary("MODULE");
    put(row, "CLASS", m.outcome == "pass" ? "pass" : m.outcome == "fail" ? "fail" : "none");
    put(row, "NAME", m.name);
    put(row, "OUTCOME", m.outcome);
    put(row, "SECONDS", number(m.seconds));
    std::string failed;
    for (const std::string& c : m.failed_checks) failed += (failed.empty() ? "" : "; ") + c;
    put(row, "FAILED", failed);
    Dict* link = row->AddSectionDictionary(m.has_page ? "LINK" : "NO_LINK");
    put(link, "NAME", m.name);
    put(link, "HREF", "modules/" + href_of(m.name) + "/" + kReportPage);
  }
  for (const auto& [file, figure] : histograms) {
    Dict* pic = page.AddSectionDictionary("PICTURE");
    put(pic, "NAME", figure);
    put(pic, "HREF", "yield/" + href_of(file));
  }
  return expand("yield.tpl", page);
}

namespace {

// "1.25 % [0.80, 1.90]" from {"rate": r, "ci95": [lo, hi]}.
std::string rate_text(const json& r) {
  if (!r.is_object()) return "\u2014";
  const json& rate = r.value("rate", json());
  const json& ci = r.value("ci95", json::array());
  char text[96];
  // Rate 0.0125 with the interval [0.008, 0.019] prints 1.25 % [0.80, 1.90]. A missing bound is
  // NaN and shows as such.
  std::snprintf(text, sizeof text, "%.2f %% [%.2f, %.2f]", rate.is_number() ? 100 * rate.get<double>() : 0.0,
                100 * number_at(ci, 0), 100 * number_at(ci, 1));
  // The 0.0 above is never shown: without a rate the text is discarded for a dash.
  return rate.is_number() ? text : "\u2014";
}

std::string count_text(const json& j, const char* key) {
  const json& v = j.value(key, json());
  return v.is_number() ? number(v.get<double>()) : text_of(v);
}

}  // namespace

std::string population_page(const json& p) {
  Dict page("population");
  const json& overall = p.value("overall", json::object());
  const json& run = p.value("run", json::object());
  add_head(&page, "population of " + count_text(p, "modules") + " modules");
  // Overkill does not count against the verdict; a single escape or a module that could not be
  // judged does.
  const bool clean = overall.value("escapes", 0) == 0 && p.value("not_judged", json::array()).empty();
  put(&page, "VERDICT_CLASS", clean ? "pass" : "fail");
  put(&page, "ESCAPE_RATE", rate_text(overall.value("escape_rate", json())));
  put(&page, "OVERKILL_RATE", rate_text(overall.value("overkill_rate", json())));
  std::string summary = count_text(p, "modules") + " modules, " + count_text(p, "judged") + " judged: " +
                        count_text(overall, "truth_bad") + " truly bad, " + count_text(overall, "station_pass") +
                        " passed by the station, " + count_text(overall, "escapes") + " escapes, " +
                        count_text(overall, "overkill") + " overkill";
  if (run.is_object() && !run.empty()) {
    summary += "; " + text_at(run, "engine") + ", " + count_text(run, "modules_this_run") + " modules in " +
               count_text(run, "seconds_this_run") + " s";
  }
  put(&page, "SUMMARY", summary);

  auto add_check = [&](const std::string& name, const json& c) {
    Dict* row = page.AddSectionDictionary("CHECK");
    put(row, "NAME", name);
    put(row, "MODULES", count_text(c, "modules"));
    // Without an escapes entry there are no rates to show, so the row carries the text under
    // "truth" and the station's pass count in their place.
    if (!c.contains("escapes")) {
      put(row, "CLASS", "none");
      put(row->AddSectionDictionary("UNJUDGED"), "TEXT",
          text_at(c, "truth") + "; the station passed " + count_text(c, "station_pass"));
      return;
    }
    put(row, "CLASS", c.value("escapes", 0) > 0 ? "fail" : "pass");
    Dict* j = row->AddSectionDictionary("JUDGED");
    put(j, "BAD", count_text(c, "truth_bad"));
    put(j, "ESCAPES", count_text(c, "escapes"));
    put(j, "ESCAPE_RATE", rate_text(c.value("escape_rate", json())));
    put(j, "OVERKILL", count_text(c, "overkill"));
    put(j, "OVERKILL_RATE", rate_text(c.value("overkill_rate", json())));
  };
  add_check("overall", overall);
  // In the order "check_order" gives (a JSON object keeps its keys sorted),
  // then any other check.
  const json& checks = p.value("checks", json::object());
  if (checks.is_object()) {
    std::vector<std::string> order;
    for (const json& name : p.value("check_order", json::array())) {
      // Names in the list that have no check are passed over, which keeps the lookup by name below
      // within existing keys. With the order [b, x] and checks a, b, c the rows come out b, a, c.
      if (name.is_string() && checks.contains(name.get<std::string>())) order.push_back(name.get<std::string>());
    }
    for (const auto& [name, c] : checks.items()) {
      if (std::find(order.begin(), order.end(), name) == order.end()) order.push_back(name);
    }
    for (const std::string& name : order) add_check(name, checks[name]);
  }
  for (const json& g : p.value("guard_band", json::array())) {
    Dict* row = page.AddSectionDictionary("BAND");
    const json& scale = g.value("scale", json());
    put(row, "CLASS", scale.is_number() && scale.get<double>() == 1.0 ? "nominal" : "");
    put(row, "SCALE", count_text(g, "scale"));
    put(row, "PASSED", count_text(g, "station_pass"));
    put(row, "ESCAPES", count_text(g, "escapes"));
    put(row, "ESCAPE_RATE", rate_text(g.value("escape_rate", json())));
    put(row, "OVERKILL", count_text(g, "overkill"));
    put(row, "OVERKILL_RATE", rate_text(g.value("overkill_rate", json())));
  }
  const json& pictures = p.value("pictures", json::array());
  if (pictures.is_array() && !pictures.empty()) {
    Dict* gallery = page.AddSectionDictionary("PICTURES");
    for (const json& pic : pictures) {
      Dict* d = gallery->AddSectionDictionary("PICTURE");
      put(d, "NAME", text_of(pic));
      // No prefix here: the pictures and outputs of this page are linked relative to the page
      // itself.
      put(d, "HREF", href_of(text_of(pic)));
    }
  }
  const json& failed = p.value("not_judged", json::array());
  if (failed.is_array() && !failed.empty()) {
    Dict* section = page.AddSectionDictionary("NOT_JUDGED");
    for (const json& m : failed) {
      Dict* row = section->AddSectionDictionary("MODULE");
      put(row, "INDEX", count_text(m, "index"));
      put(row, "STATUS", text_at(m, "status"));
      put(row, "ERROR", text_at(m, "error"));
    }
  }
  // Keys the run does not have are skipped, so the rows can differ between runs; the list also
  // fixes their order.
  for (const char* key : {"spread", "spread_sha256", "seed", "settings", "settings_sha256", "engine"}) {
    if (run.contains(key)) add_row(&page, key, text_at(run, key));
  }
  for (const char* f : {"population.csv", "population.json", "guardband.csv", "table.txt"}) {
    Dict* o = page.AddSectionDictionary("OUTPUT");
    put(o, "PATH", f);
    put(o, "HREF", href_of(f));
  }
  return expand("population.tpl", page);
}

}  // namespace orvo_tool
