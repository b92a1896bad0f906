/*
 * Flattens a station report into one ReportFigure per value and gathers these over many modules.
 * report_figures walks the steps, taking each step's checks first and then a few explanatory
 * figures without limits. YieldTally::add calls it once per module and updates the tally's names,
 * limits, values and counts. Names are the keys that tie the tally's maps together, so changing
 * how they are built regroups the figures.
 */
#include "yield.h"

#include <algorithm>
#include <cmath>
#include <set>

using nlohmann::json;

namespace orvo_tool {

std::vector<ReportFigure> report_figures(const json& report) {
  std::vector<ReportFigure> out;
  if (!report.is_object() || !report.contains("steps")) return out;
  static const char* const kAxes[] = {"x", "y", "z"};
  for (const json& s : report["steps"]) {
    // A step without checks is left out whole, its explanatory figures included.
    if (!s.contains("checks")) continue;
    for (const json& c : s["checks"]) {
      const json& values = c["values"];
      const bool tolerance = c.contains("tolerances");
      for (size_t i = 0; i < values.size(); ++i) {
        ReportFigure f;
        f.check = s.value("name", "") + ": " + c.value("name", "");
        // A lone value keeps the check's name; two values become "... x" and "... y".
        f.name = f.check + (values.size() > 1 && i < 3 ? std::string(" ") + kAxes[i] : std::string());
        f.unit = c.value("unit", "");
        // NAN keeps the figure in the list, while add leaves it out of the values.
        f.value = values[i].is_number() ? values[i].get<double>() : NAN;
        f.judged = c.value("judged", true);
        f.pass = c.value("pass", false);
        if (tolerance && i < c["standards"].size() && i < c["tolerances"].size() && c["standards"][i].is_number() &&
            c["tolerances"][i].is_number()) {
          const double st = c["standards"][i].get<double>(), tol = c["tolerances"][i].get<double>();
          f.has_lo = f.has_hi = true;
          // Standard 10 with tolerance 2 accepts 8 to 12; a ceiling below sets the upper side
          // only.
          f.lo = st - tol;
          f.hi = st + tol;
        } else if (!tolerance && c.contains("ceilings") && i < c["ceilings"].size() && c["ceilings"][i].is_number()) {
          f.has_hi = true;
          f.hi = c["ceilings"][i].get<double>();
        }
        out.push_back(f);
      }
    }
    // Figures that explain the verdict and have no limit.
    const json& fig = s.value("figures", json::object());
    const std::string step = s.value("name", "");
    const std::pair<const char*, const char*> extra[][2] = {{{"rms_rgb", "RGB reprojection rms"}, {"px", ""}},
                                                            {{"rms_ir", "IR reprojection rms"}, {"px", ""}},
                                                            {{"rms_stereo", "stereo rms"}, {"px", ""}},
                                                            {{"fill_rate_percent", "window fill rate"}, {"%", ""}},
                                                            {{"tilt_deg", "target tilt"}, {"deg", ""}}};
    for (const auto& e : extra) {
      if (!fig.contains(e[0].first) || !fig[e[0].first].is_number()) continue;
      ReportFigure f;
      f.name = step + ": " + e[0].second;
      f.unit = e[1].first;
      f.value = fig[e[0].first].get<double>();
      // With check left empty as well, add collects the value but never counts it as passed or
      // judged.
      f.judged = false;
      out.push_back(f);
    }
  }
  return out;
}

void YieldTally::add(const json& report) {
  std::map<std::string, ReportFigure> by_name;
  for (const ReportFigure& f : report_figures(report)) {
    // The first module's limits stay, even if a later report carries others.
    if (!limits.count(f.name)) {
      figures.push_back(f.name);
      limits[f.name] = f;
    }
    if (!f.check.empty() && std::find(checks.begin(), checks.end(), f.check) == checks.end()) checks.push_back(f.check);
    by_name[f.name] = f;
  }
  for (const auto& [name, f] : by_name) {
    if (std::isfinite(f.value)) values[name].push_back(f.value);
  }
  std::set<std::string> counted;
  for (const auto& [name, f] : by_name) {
    // A check with x, y and z comes up three times here but counts once per module; f.pass already
    // speaks for the whole check.
    if (!f.judged || f.check.empty() || counted.count(f.check)) continue;
    counted.insert(f.check);
    check_counts[f.check].second++;
    check_counts[f.check].first += f.pass;
  }
}

}  // namespace orvo_tool
