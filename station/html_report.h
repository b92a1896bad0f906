// The pages an engineer opens instead of reading JSON: report.html of a run
// (verdict first, each check beside its limit, the step's pictures beside its
// checks), yield.html of a batch and population.html of a virtual
// production line. Each
// is rendered from the same JSON document its machine-readable file is
// written from, through ctemplate with context-aware automatic escaping: every
// text from outside (ids, paths, settings values, library log lines) is
// escaped for the place it lands in, and text that is not valid UTF-8 shows
// its bad bytes as U+FFFD. The pages hold no script and load nothing from
// outside (a Content-Security-Policy forbids both); styles are inline and the
// pictures are relative links, so a folder can be moved or attached whole.
#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace orvo_tool {

class OutputFolder;

constexpr const char* kReportPage = "report.html";
constexpr const char* kYieldPage = "yield.html";
constexpr const char* kPopulationPage = "population.html";

// report.html from a run's report (report_json()). up is the path from the
// page's folder to the output folder: "" for the page in the output folder,
// "../" for the one kept in rejected/.
std::string report_page(const nlohmann::json& report, const std::string& up = "");

// The pages a run's outputs hold: report.html, and rejected/report.html when
// the run kept anything under rejected/ (judged from the report's outputs).
std::vector<std::string> report_page_names(const std::vector<std::string>& outputs);

// Writes every page of report_page_names() through the run's output folder
// (checked, synced, listed). Throws OutputError when one cannot be written.
void write_report_pages(const nlohmann::json& report, OutputFolder& folder);

// One module of a batch, as the yield page shows it.
struct YieldModule {
  std::string name;      // its folder under modules/
  std::string outcome;   // "pass", "fail", "bad input", ...
  double seconds = 0.0;  // the worker's time
  bool has_page = false; // modules/<name>/report.html exists
  std::vector<std::string> failed_checks;  // "step: check" it failed
};

// yield.html from the batch's yield (yield.json's document), its modules and
// its histograms (file names under yield/, one per figure, in figure order,
// with the figure's name).
std::string yield_page(const nlohmann::json& yield, const std::vector<YieldModule>& modules,
                       const std::vector<std::pair<std::string, std::string>>& histograms);

// population.html of a virtual production line from its population.json
// document: escapes and overkill per check and overall with their 95 %
// intervals, the guard-band sweep and the pictures it lists (relative to the
// page). Its checks appear in the order of "check_order" (a list of names,
// added by the caller: the document's object keeps no order).
std::string population_page(const nlohmann::json& population);

// Text as valid UTF-8: every byte that does not start a valid sequence (an
// overlong form, a surrogate, a code point past U+10FFFF, a lone continuation
// byte) becomes U+FFFD.
std::string valid_utf8(const std::string& text);

// A relative path with each segment percent-encoded (RFC 3986 unreserved
// characters kept), for an href or src.
std::string href_of(const std::string& relative_path);

}  // namespace orvo_tool
