// The yield of a batch of modules, from their report.json objects: every
// figure of every check with its accepted range, and per check how many of
// the modules that reached it passed. The batch writes its yield summary and
// histograms from this tally; nothing here touches a file.
#pragma once

#include <map>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace orvo_tool {

// The figures of a station report, one per component of every check, in
// report order: "stereo: translation x" and so on, with the limits.
struct ReportFigure {
  std::string name;  // "<step>: <check>[ component]"
  std::string unit;
  double value = 0.0;
  bool has_lo = false, has_hi = false;
  double lo = 0.0, hi = 0.0;  // the accepted range
  bool judged = true;
  bool pass = true;   // of the whole check
  std::string check;  // "<step>: <check>", "" for a figure without a limit
};
std::vector<ReportFigure> report_figures(const nlohmann::json& report);

// The figures and checks of many modules.
struct YieldTally {
  std::vector<std::string> figures;                         // figure names, in order of first appearance
  std::map<std::string, ReportFigure> limits;               // each figure as the first module that had it gave it
  std::vector<std::string> checks;                          // check names, in order of first appearance
  std::map<std::string, std::vector<double>> values;        // the finite values of each figure
  std::map<std::string, std::pair<int, int>> check_counts;  // per check: modules passed, judged

  // Adds one module's report (a null report adds nothing).
  void add(const nlohmann::json& report);
};

}  // namespace orvo_tool
