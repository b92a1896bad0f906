// The pages rendered from hand-made reports: what the engineer reads (the
// verdict, every reason, the checks in step order with limit and margin, the
// pictures beside their step) and that no outside text can become markup.
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "html_report.h"

using nlohmann::json;
using orvo_tool::href_of;
using orvo_tool::population_page;
using orvo_tool::report_page;
using orvo_tool::valid_utf8;
using orvo_tool::yield_page;
using orvo_tool::YieldModule;
using ::testing::HasSubstr;
using ::testing::Not;

namespace {

// A hostile text: markup, both quotes, an ampersand and two bytes that are
// not UTF-8.
const std::string kHostile = "<script>alert(\"x\")</script>'&\xff\xfe";
// Each of the two stray bytes at the end of kHostile becomes its own U+FFFD, written here as ef bf
// bd, so two bad bytes give six bytes of output. The apostrophe is escaped as a number, &#39;, and
// the double quote by name.
const std::string kHostileShown = "&lt;script&gt;alert(&quot;x&quot;)&lt;/script&gt;&#39;&amp;\xef\xbf\xbd\xef\xbf\xbd";

// Builds one check entry of a report. The standards argument picks the kind: empty makes the
// limits one-sided ceilings, otherwise they are tolerances around the standards, component by
// component. For example {4.83}, {}, {3.0} is a ceiling of 3, while {1}, {1}, {0} demands exactly
// 1.
json check(const std::string& name, std::vector<double> values, std::vector<double> standards,
           std::vector<double> limits, bool pass, bool judged = true) {
  // The unit is fixed to mm for all checks built here, the pass flag included. The list of failed
  // checks prints it after the value ("4.83 mm"); the check rows expect the bare number in its
  // cell.
  json c = {{"name", name}, {"unit", "mm"}, {"values", values}, {"judged", judged}, {"pass", pass}};
  if (standards.empty()) {
    c["ceilings"] = limits;
  } else {
    c["standards"] = standards;
    c["tolerances"] = limits;
  }
  return c;
}

// One failing station run that the tests share and modify: a step that passed, a step with a
// failed, a passed and an unjudged check, and a skipped step without checks. That makes 2 + 3 = 5
// check rows. kHostile is planted in the banner, capture path, module id, settings path, output
// folder and a library warning, so several parts of the page have to escape it. Tests index into
// steps and checks by position, so reordering them here breaks those tests.
json sample_report() {
  // nlohmann reads a brace list as an object when each element is a pair beginning with a string.
  // Lists that must remain arrays are therefore spelled json::array.
  return {
      {"schema_version", 2},
      {"tool", {{"name", "orvo-calib"}, {"version", "9.9"}}},
      {"library", {{"version", "v2.4"}, {"banner", "banner " + kHostile}}},
      {"command", "station"},
      {"capture", "/captures/" + kHostile},
      {"identifiers", {{"module_id", kHostile}, {"station_id", "ST-\"7\""}, {"operator", nullptr}}},
      {"settings", {{"path", "/cfg/" + kHostile + ".yaml"}, {"sha256", "ab12cd"}, {"copy", "settings.yaml"}}},
      {"manifests", json::array()},
      {"read_back_images", json::array()},
      {"output_dir", "out/" + kHostile},
      {"started_utc", "2026-12-26T01:00:00.000Z"},
      {"ended_utc", "2026-12-26T01:00:01.500Z"},
      {"seconds", 1.5},
      {"creation_messages", json::array({"<b>creation</b>"})},
      {"steps",
       json::array({
           {{"name", "stereo"}, {"ran", true}, {"pass", true}, {"verdict", "calibrated"}, {"seconds", 0.25},
            {"process_code", 0}, {"generate_code", 0}, {"manifest", "stereo.yaml"},
            {"checks", json::array({check("translation", {16.1, -23.7, 0.5}, {16.2, -23.6, 0.0}, {2, 2, 3}, true),
                                    check("dual OTP pass flag", {1}, {1}, {0}, true)})},
            {"figures", {{"rms_rgb", 0.05}}},
            {"units", {{"rms_rgb", "px"}}},
            {"library_errors", json::array()},
            {"library_warnings", json::array({"warn <i>" + kHostile})},
            {"pictures", json::array({"stereo_pair0_rgb.png", "odd \"name\" #1.png"})}},
           {{"name", "depth 60 cm"}, {"ran", true}, {"pass", false}, {"verdict", "depth figures out of range"},
            {"seconds", 0.5}, {"process_code", 24}, {"manifest", "depth_far.yaml"},
            {"checks", json::array({check("multi-frame precision", {4.83}, {}, {3.0}, false),
                                    check("plane precision", {1.25}, {}, {6.0}, true),
                                    check("absolute depth error", {2.0}, {}, {15.0}, true, false)})},
            {"pictures", json::array({"depth_60cm_frame.png"})}},
           {{"name", "depth 5 cm"}, {"ran", false}, {"pass", false}, {"skipped", "stereo failed"},
            {"manifest", "depth_near.yaml"}},
       })},
      {"otp_images",
       {{"dual_otp.bin", {{"path", "rejected/dual_otp.bin"}, {"state", "ok"}, {"ok", true}, {"problems", json::array()},
                          {"notes", json::array()}}}}},
      {"burnable", false},
      {"not_burnable", "step depth 60 cm failed; step depth 5 cm was skipped"},
      {"outputs", json::array({"calib.log", "rejected/dual_otp.bin", "report.json", "report.html",
                               "pictures/odd \"name\" #1.png"})},
      {"truth", nullptr},
      {"result", "FAIL"},
      {"pass", false},
      {"exit_code", 1},
  };
}

// The text between the first "<tr class=\"" of a check row and the next
// "</tr>", for each check row in page order.
std::vector<std::string> check_rows(const std::string& page) {
  // Rows are found by the class name alone, so any other mention of "check-row" in the page, even
  // in a style rule, would be counted as a row. Each piece starts at that name, which cuts off the
  // classes before it. If no "</tr>" follows, substr clamps the length and the piece runs to the
  // end of the page.
  std::vector<std::string> rows;
  for (size_t at = page.find("check-row"); at != std::string::npos; at = page.find("check-row", at + 1)) {
    rows.push_back(page.substr(at, page.find("</tr>", at) - at));
  }
  return rows;
}

TEST(ReportPage, ShowsTheVerdictEveryReasonAndTheChecksInStepOrder) {
  const std::string page = report_page(sample_report());
  EXPECT_THAT(page, HasSubstr("<h1 id=\"verdict\">FAIL</h1>"));
  EXPECT_THAT(page, HasSubstr("<strong>NOT BURNABLE</strong>"));
  // The single not_burnable string holds both reasons joined by "; ", and the page has to split it
  // into one list item per reason.
  EXPECT_THAT(page, HasSubstr("<li>step depth 60 cm failed</li>"));
  EXPECT_THAT(page, HasSubstr("<li>step depth 5 cm was skipped</li>"));
  // The failed check at the top, linked to its step.
  EXPECT_THAT(page, HasSubstr("<tr class=\"fail\"><td><a href=\"#step-2\">depth 60 cm: multi-frame precision</a></td>"
                              "<td class=\"num\">4.83 mm</td><td class=\"num\">\u2264 3</td><td class=\"num\">-1.83</td></tr>"));
  // Step anchors count from 1, so the second entry of steps, depth 60 cm, is step-2. The link in
  // the failed-check table above depends on the same numbering.
  EXPECT_THAT(page, HasSubstr("<h3 id=\"step-2\">"));
  const std::vector<std::string> rows = check_rows(page);
  // Must stop the test on a mismatch: the loop below uses the row index on expected, which has
  // exactly five entries. The failed-check table at the top adds none, because its row has the
  // class "fail" without "check-row".
  ASSERT_EQ(rows.size(), 5u);
  struct Row {
    const char* name;
    const char* value;
    const char* limit;
    const char* margin;
    const char* verdict;
  };
  // Margins: the component nearest its limit (translation: 2 - |16.1 - 16.2|
  // = 1.9, 2 - 0.1 = 1.9, 3 - 0.5 = 2.5); a ceiling's is ceiling - value.
  const Row expected[] = {
      {"translation", "16.1, -23.7, 0.5", "16.2, -23.6, 0 \u00b1 2, 2, 3", "+1.9", "PASS"},
      {"dual OTP pass flag", "1", "= 1", "\u2014", "PASS"},
      {"multi-frame precision", "4.83", "\u2264 3", "-1.83", "FAIL"},
      {"plane precision", "1.25", "\u2264 6", "+4.75", "PASS"},
      {"absolute depth error", "2", "\u2264 15", "+13", "NOT JUDGED"},
  };
  // Whole cells are compared, tags included, so an expected "2" cannot match inside "2.5". Two
  // rows are special cases: a tolerance of 0 shows as "= 1" with a dash for the margin, and an
  // unjudged check shows NOT JUDGED although its pass field is true.
  for (size_t i = 0; i < rows.size(); ++i) {
    EXPECT_THAT(rows[i], HasSubstr(std::string("<td>") + expected[i].name + "</td>"));
    EXPECT_THAT(rows[i], HasSubstr(std::string("<td class=\"num\">") + expected[i].value + "</td>"));
    EXPECT_THAT(rows[i], HasSubstr(std::string("<td class=\"num\">") + expected[i].limit + "</td>"));
    EXPECT_THAT(rows[i], HasSubstr(std::string("<td class=\"num\">") + expected[i].margin + "</td>"));
    EXPECT_THAT(rows[i], HasSubstr(std::string(">") + expected[i].verdict + "</span>"));
  }
  // Looked up in the whole page because check_rows drops the "fail" class that precedes
  // "check-row".
  EXPECT_NE(page.find("<tr class=\"fail check-row\"><td>multi-frame precision</td>"), std::string::npos);
  // Steps in the order they ran, the skipped one with its reason.
  const size_t stereo = page.find("</span> stereo</h3>"), far = page.find("</span> depth 60 cm</h3>"),
               near = page.find(">SKIPPED</span> depth 5 cm</h3>");
  // These have to be asserted before the order is compared: npos is the largest size_t, so a
  // missing last heading would otherwise satisfy far < near.
  ASSERT_NE(stereo, std::string::npos);
  ASSERT_NE(far, std::string::npos);
  ASSERT_NE(near, std::string::npos);
  EXPECT_LT(stereo, far);
  EXPECT_LT(far, near);
  EXPECT_THAT(page, HasSubstr("<p>stereo failed "));
  // Each step's pictures sit in its own block, before the next step begins.
  const size_t frame = page.find("src=\"pictures/depth_60cm_frame.png\"");
  // A missing picture gives npos, which passes this line but fails the next one, so the two checks
  // together also prove that the picture is there.
  EXPECT_GT(frame, far);
  EXPECT_LT(frame, near);
  EXPECT_LT(page.find("src=\"pictures/stereo_pair0_rgb.png\""), far);
  // Times, durations, settings hash, versions.
  for (const char* text : {"2026-12-26T01:00:00.000Z", "2026-12-26T01:00:01.500Z", "1.50 s", "0.25 s", "ab12cd",
                           "v2.4", "9.9", "settings.yaml"}) {
    EXPECT_THAT(page, HasSubstr(text));
  }
  // No sigma column unless the report carries sigmas.
  EXPECT_THAT(page, Not(HasSubstr("&sigma;")));
}

TEST(ReportPage, ShowsTheSigmaBesideEachValueWhenTheReportHasIt) {
  json r = sample_report();
  // Gives sigmas to the translation check alone; one check carrying them is enough to bring in the
  // column heading.
  r["steps"][0]["checks"][0]["sigmas"] = {0.12, 0.08, 0.3};
  const std::string page = report_page(r);
  EXPECT_THAT(page, HasSubstr("<th>&sigma;</th>"));
  EXPECT_THAT(check_rows(page)[0], HasSubstr("<td class=\"num\">0.12, 0.08, 0.3</td>"));
}

TEST(ReportPage, OutsideTextStaysText) {
  const std::string page = report_page(sample_report());
  // The only markup is the page's own: no script element, no attribute
  // broken open by a quote, bad bytes shown as U+FFFD.
  EXPECT_THAT(page, Not(HasSubstr("<script")));
  // The sample plants <b> in a creation message and <i> in a warning. The test also means the
  // page's own markup may not use these two bare tags.
  EXPECT_THAT(page, Not(HasSubstr("<b>")));
  EXPECT_THAT(page, Not(HasSubstr("<i>")));
  // valid_utf8 changes any text that holds a bad byte, so equality shows that the finished page is
  // valid UTF-8 throughout.
  EXPECT_EQ(valid_utf8(page), page);
  EXPECT_THAT(page, HasSubstr(kHostileShown));                      // module id, output folder, paths
  EXPECT_THAT(page, HasSubstr("ST-&quot;7&quot;"));                  // station id
  EXPECT_THAT(page, HasSubstr("warn &lt;i&gt;" + kHostileShown));   // a library log line
  EXPECT_THAT(page, HasSubstr("&lt;b&gt;creation&lt;/b&gt;"));
  EXPECT_THAT(page, HasSubstr("<title>module " + kHostileShown + ": FAIL</title>"));
  // A picture name with a quote and a hash is a link to that file.
  EXPECT_THAT(page, HasSubstr("src=\"pictures/odd%20%22name%22%20%231.png\""));
  // The same name is encoded in two ways: percent-encoded in src, where a raw # would start a
  // fragment, and HTML-escaped in alt, where # may stay as it is.
  EXPECT_THAT(page, HasSubstr("alt=\"odd &quot;name&quot; #1.png\""));
  // The policy that forbids scripts and outside loads.
  EXPECT_THAT(page, HasSubstr("content=\"default-src 'none'; img-src 'self'; style-src 'unsafe-inline';"));
}

TEST(ReportPage, TheRejectedFoldersPageLinksIntoTheFolderAboveIt) {
  // The second argument is put before each relative link. The page lies inside rejected/, yet a
  // file of that same folder is still linked as ../rejected/dual_otp.bin, since paths are kept
  // relative to the output folder.
  const std::string page = report_page(sample_report(), "../");
  EXPECT_THAT(page, HasSubstr("src=\"../pictures/stereo_pair0_rgb.png\""));
  EXPECT_THAT(page, HasSubstr("href=\"../rejected/dual_otp.bin\""));
  EXPECT_THAT(page, HasSubstr("href=\"../calib.log\""));
  // An output under rejected/ calls for a second page there; with the image directly in the output
  // folder, one page is enough.
  EXPECT_EQ(orvo_tool::report_page_names({"calib.log", "rejected/dual_otp.bin"}),
            (std::vector<std::string>{"report.html", "rejected/report.html"}));
  EXPECT_EQ(orvo_tool::report_page_names({"calib.log", "dual_otp.bin"}), (std::vector<std::string>{"report.html"}));
}

TEST(ReportPage, APassingBurnableModuleSaysSo) {
  // The sample's failed and skipped steps stay in place, so this also shows that the headline
  // follows the top-level pass and burnable fields and is not worked out again from the steps.
  json r = sample_report();
  r["pass"] = true;
  r["burnable"] = true;
  r["not_burnable"] = nullptr;
  const std::string page = report_page(r);
  EXPECT_THAT(page, HasSubstr("<header class=\"verdict pass\">"));
  EXPECT_THAT(page, HasSubstr("<h1 id=\"verdict\">PASS</h1>"));
  EXPECT_THAT(page, HasSubstr("<strong>Burnable</strong></p>"));
  EXPECT_THAT(page, Not(HasSubstr("<ul><li>")));  // no reason list
}

TEST(YieldPage, NamesTheFailingModulesPerCheckWithLinksToTheirPages) {
  const json yield = {{"modules", 3}, {"passed", 1}, {"seconds", 4.0}, {"workers", 2},
                      {"checks", json::array({{{"check", "depth 60 cm: plane precision"}, {"passed", 1}, {"judged", 2}},
                                              {{"check", "stereo: translation"}, {"passed", 2}, {"judged", 2}}})}};
  const std::vector<YieldModule> modules = {
      {"good", "pass", 1.0, true, {}},
      {"bad <&\"", "fail", 1.2, true, {"depth 60 cm: plane precision"}},
      {"broken", "bad input", 0.1, false, {}},
  };
  // One of three modules passed, hence 33.333 %, while the check's own yield is 1 of 2 judged, 50
  // %. A module is listed under a check when its failed-check text equals the check's name, so the
  // two strings must match exactly.
  const std::string page = yield_page(yield, modules, {{"depth_60_cm_plane_precision.png", "depth 60 cm: plane precision"}});
  EXPECT_THAT(page, HasSubstr("<h1 id=\"verdict\">Yield 33.333 %</h1>"));
  const std::vector<std::string> rows = check_rows(page);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_THAT(rows[0], HasSubstr("<td class=\"num\">50 %</td>"));
  // The module name is percent-encoded in the link and HTML-escaped in the visible text.
  EXPECT_THAT(rows[0], HasSubstr("<a class=\"mono\" href=\"modules/bad%20%3C%26%22/report.html\">bad &lt;&amp;&quot;</a>"));
  EXPECT_THAT(rows[1], Not(HasSubstr("<a ")));
  EXPECT_THAT(page, HasSubstr("src=\"yield/depth_60_cm_plane_precision.png\""));
  // A module without a page is named, not linked.
  EXPECT_THAT(page, Not(HasSubstr("modules/broken/report.html")));
  EXPECT_THAT(page, HasSubstr(">broken<"));
}

TEST(PopulationPage, ShowsEscapesOverkillAndTheGuardBandAndKeepsErrorsAsText) {
  // Rates and their interval ends are fractions here; the page multiplies them by 100, so 0.0277
  // reads 2.77.
  auto rate = [](double r, double lo, double hi) { return json{{"rate", r}, {"ci95", {lo, hi}}}; };
  // The counts fit together: of 200 modules 4 are bad, 7 good ones were rejected and 1 bad one got
  // through, so 200 - 4 - 7 + 1 = 190 passed. Both rates are taken over all 200 modules, 1/200 =
  // 0.005 and 7/200 = 0.035, not over the bad or the good ones alone.
  const json c = {{"modules", 200}, {"truth_bad", 4}, {"station_pass", 190}, {"escapes", 1}, {"overkill", 7},
                  {"escape_rate", rate(0.005, 0.0009, 0.0277)}, {"overkill_rate", rate(0.035, 0.017, 0.07)}};
  // A json object sorts its keys, which would put depth_far.plane_max_error before rgb_cx;
  // check_order carries the intended order separately. The second check has a text in place of its
  // truth figures, and one of the 201 modules was not judged.
  const json p = {
      {"modules", 201}, {"judged", 200}, {"overall", c},
      {"checks", {{"rgb_cx", c}, {"depth_far.plane_max_error",
                                 {{"truth", "not judged (no true value)"}, {"station_pass", 199}, {"modules", 200}}}}},
      {"check_order", {"rgb_cx", "depth_far.plane_max_error"}},
      {"guard_band", json::array({json{{"scale", 0.5}, {"station_pass", 120}, {"escapes", 0}, {"overkill", 80},
                                       {"escape_rate", rate(0, 0, 0.02)}, {"overkill_rate", rate(0.4, 0.33, 0.47)}},
                                  json{{"scale", 1.0}, {"station_pass", 190}, {"escapes", 1}, {"overkill", 7},
                                       {"escape_rate", rate(0.005, 0.0009, 0.0277)},
                                       {"overkill_rate", rate(0.035, 0.017, 0.07)}}})},
      {"not_judged", json::array({{{"index", 17}, {"status", "failed"}, {"error", kHostile}}})},
      {"pictures", json::array({"pictures/guardband.png"})},
      {"run", {{"engine", "dask tcp://127.0.0.1:8786"}, {"modules_this_run", 201}, {"seconds_this_run", 80.5},
               {"settings", "/cfg/" + kHostile}}},
  };
  const std::string page = population_page(p);
  EXPECT_THAT(page, HasSubstr("<h1 id=\"verdict\">Escapes 0.50 % [0.09, 2.77], overkill 3.50 % [1.70, 7.00]</h1>"));
  const std::vector<std::string> rows = check_rows(page);
  ASSERT_EQ(rows.size(), 3u);  // overall, then each check in the document's order
  EXPECT_THAT(rows[0], HasSubstr("<td>overall</td>"));
  EXPECT_THAT(rows[1], HasSubstr("<td class=\"num\">4</td><td class=\"num\">1</td>"));
  // Without a true value there are no escapes or overkill to count, so the row gives the text and
  // the number the station passed.
  EXPECT_THAT(rows[2], HasSubstr("not judged (no true value); the station passed 199"));
  // The guard-band row at scale 1, the limits as they stand, is marked nominal; its 190 passes
  // equal the overall figure.
  EXPECT_THAT(page, HasSubstr("<tr class=\"nominal band-row\"><td class=\"num\">1</td><td class=\"num\">190</td>"));
  EXPECT_THAT(page, HasSubstr("src=\"pictures/guardband.png\""));
  EXPECT_THAT(page, HasSubstr("<td class=\"mono\">" + kHostileShown + "</td>"));
  EXPECT_THAT(page, HasSubstr("/cfg/" + kHostileShown));
  EXPECT_THAT(page, Not(HasSubstr("<script")));
  EXPECT_EQ(valid_utf8(page), page);
}

// Replacement goes byte by byte, not once per broken sequence: a three-byte surrogate yields three
// U+FFFD. Valid sequences of two, three and four bytes come through unchanged.
TEST(ValidUtf8, KeepsValidTextAndReplacesEveryBadByte) {
  struct Case {
    std::string in, out;
  };
  const std::string r = "\xef\xbf\xbd";
  // The literal "a\xff" "b" is split because b is a hex digit and would otherwise be read as part
  // of the escape.
  const Case cases[] = {
      {"plain", "plain"},
      {"\xc3\xa9t\xc3\xa9 \xe2\x82\xac \xf0\x9f\x93\xb7", "\xc3\xa9t\xc3\xa9 \xe2\x82\xac \xf0\x9f\x93\xb7"},
      {"a\xff" "b", "a" + r + "b"},                 // a byte that starts nothing
      {"\xc3", r},                                   // cut short
      {"\xc0\xaf", r + r},                           // overlong '/'
      {"\xed\xa0\x80", r + r + r},                   // a surrogate
      {"\xf4\x90\x80\x80", r + r + r + r},           // past U+10FFFF
      {"\x80x", r + "x"},                            // a lone continuation byte
  };
  for (const Case& c : cases) EXPECT_EQ(valid_utf8(c.in), c.out) << c.in;
  // The slash is kept so that a path still works as a link, while space, #, ? and % are encoded.
  // As % itself becomes %25, encoding a text twice would change it again.
  EXPECT_EQ(href_of("a b/c#?%.png"), "a%20b/c%23%3F%25.png");
}

}  // namespace
