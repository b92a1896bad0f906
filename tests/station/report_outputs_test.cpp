// What a run's report gives the line: the station CSV line (one cell per
// column, empty where the run did not cover a role) and the figures with
// their accepted ranges that the batch's yield counts, both from report.json
// as report_json() lays it out.

#include <cmath>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "report.h"
#include "station_csv.h"
#include "yield.h"

using nlohmann::json;

namespace orvo_tool {
namespace {

Check tolerance(const std::string& name, std::vector<double> values, std::vector<double> standards,
                std::vector<double> tolerances, bool pass) {
  Check c;
  c.name = name;
  c.unit = "mm";
  c.values = values;
  c.standards = standards;
  c.limits = tolerances;
  c.pass = pass;
  return c;
}

Check ceiling(const std::string& name, double value, double limit, bool judged) {
  Check c;
  c.name = name;
  c.unit = "px";
  c.values = {value};
  c.limits = {limit};
  c.judged = judged;
  c.pass = value <= limit;
  return c;
}

// A station run whose stereo step passed, whose 250 ps crosstalk step failed
// and whose depth step was skipped; the offset image does not verify.
RunReport station_report(double translation_x = -20.0) {
  RunReport r;
  r.command = "station";
  r.capture = "/captures/m1";
  r.ids = {"M,1", "st-2", "ann"};
  StepResult stereo;
  stereo.name = "stereo";
  stereo.role = "stereo";
  stereo.ran = stereo.generated = stereo.pass = true;
  stereo.figures = {{"rms_rgb", 0.25}, {"rms_ir", 0.5}};
  stereo.checks = {tolerance("translation", {translation_x, 0.5, 0.0}, {-20.0, 0.0, 0.0}, {1.0, 1.0, 1.0},
                             std::fabs(translation_x + 20.0) <= 1.0),
                   ceiling("rms", 0.25, 1.0, true)};
  StepResult xtalk;
  xtalk.name = "crosstalk 250 ps";
  xtalk.role = "crosstalk_250";
  xtalk.stage = Stage::kCrosstalk;
  xtalk.ran = true;
  xtalk.process_code = 3;
  xtalk.checks = {ceiling("pixel distance spread", 120.0, 80.0, false)};
  StepResult depth;
  depth.name = "depth 60 cm";
  depth.role = "depth_near";
  depth.stage = Stage::kDepth;
  depth.skipped = "the depth check needs the camera parameters of the stereo step, which failed";
  r.steps = {stereo, xtalk, depth};
  OutputImage dual{"dual_otp.bin", "rejected/dual_otp.bin", {}};
  OutputImage offset{"offset_otp.bin", "rejected/offset_otp.bin", {}};
  offset.report.state = "corrupt";
  r.images = {dual, offset};
  r.not_burnable = "step crosstalk 250 ps failed";
  r.exit_code = 1;
  return r;
}

// The cells of one CSV line (quoted fields unquoted).
std::vector<std::string> cells(const std::string& line) {
  std::vector<std::string> out(1);
  bool quoted = false;
  for (size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    if (quoted && c == '"' && i + 1 < line.size() && line[i + 1] == '"') {
      out.back() += '"';
      ++i;
    } else if (c == '"') {
      quoted = !quoted;
    } else if (c == ',' && !quoted) {
      out.emplace_back();
    } else {
      out.back() += c;
    }
  }
  return out;
}

TEST(StationCsv, RowHasOneCellPerColumnFromTheReport) {
  const std::vector<std::string> header = cells(csv_header());
  const std::vector<std::string> row = cells(csv_row(report_json(station_report())));
  ASSERT_EQ(row.size(), header.size());
  std::map<std::string, std::string> cell;
  for (size_t i = 0; i < header.size(); ++i) cell[header[i]] = row[i];
  const std::map<std::string, std::string> expected = {
      {"schema", std::to_string(kCsvSchemaVersion)},
      {"module_id", "M,1"},  // quoted in the line, whole in the cell
      {"operator", "ann"},
      {"command", "station"},
      {"result", "FAIL"},
      {"exit_code", "1"},
      {"burnable", "0"},
      {"dual_otp", "ok"},
      {"offset_otp", "corrupt"},
      {"stereo_result", "PASS"},
      {"stereo_process_code", "0"},
      {"stereo_generate_code", "0"},
      {"stereo_rms_rgb_px", "0.25"},
      {"stereo_rms_ir_px", "0.5"},
      {"stereo_rgb_fx_px", ""},  // a figure the step does not hold
      {"crosstalk_250_result", "FAIL"},
      {"crosstalk_250_process_code", "3"},
      {"crosstalk_250_generate_code", ""},  // generation was not called
      {"crosstalk_500_result", ""},         // a role the run did not cover
      {"depth_near_result", "SKIPPED"},
      {"depth_near_process_code", ""},
  };
  for (const auto& [column, value] : expected) {
    ASSERT_TRUE(cell.count(column)) << column;
    EXPECT_EQ(cell[column], value) << column;
  }
  EXPECT_NE(csv_row(report_json(station_report())).find("\"M,1\""), std::string::npos);
}

TEST(StationCsv, FieldsAreQuotedOnlyWhenTheyMustBe) {
  EXPECT_EQ(csv_field("plain text"), "plain text");
  EXPECT_EQ(csv_field("a,b"), "\"a,b\"");
  EXPECT_EQ(csv_field("say \"x\""), "\"say \"\"x\"\"\"");
  EXPECT_EQ(csv_field("two\nlines"), "\"two\nlines\"");
}

TEST(ReportFigures, EveryComponentOfEveryCheckWithItsRange) {
  const std::vector<ReportFigure> figures = report_figures(report_json(station_report(-20.5)));
  std::map<std::string, ReportFigure> by_name;
  for (const ReportFigure& f : figures) by_name[f.name] = f;

  const ReportFigure& x = by_name.at("stereo: translation x");
  EXPECT_EQ(x.check, "stereo: translation");
  EXPECT_EQ(x.unit, "mm");
  EXPECT_DOUBLE_EQ(x.value, -20.5);
  EXPECT_TRUE(x.has_lo && x.has_hi);
  EXPECT_DOUBLE_EQ(x.lo, -21.0);
  EXPECT_DOUBLE_EQ(x.hi, -19.0);
  EXPECT_TRUE(x.pass);
  EXPECT_DOUBLE_EQ(by_name.at("stereo: translation y").value, 0.5);
  EXPECT_TRUE(by_name.count("stereo: translation z"));

  const ReportFigure& rms = by_name.at("stereo: rms");  // one component: no axis
  EXPECT_FALSE(rms.has_lo);
  EXPECT_TRUE(rms.has_hi);
  EXPECT_DOUBLE_EQ(rms.hi, 1.0);

  const ReportFigure& spread = by_name.at("crosstalk 250 ps: pixel distance spread");
  EXPECT_FALSE(spread.judged);
  EXPECT_FALSE(spread.pass);

  // Figures that explain the verdict carry no limit and no check.
  const ReportFigure& rgb = by_name.at("stereo: RGB reprojection rms");
  EXPECT_EQ(rgb.unit, "px");
  EXPECT_DOUBLE_EQ(rgb.value, 0.25);
  EXPECT_FALSE(rgb.judged);
  EXPECT_TRUE(rgb.check.empty());
  EXPECT_FALSE(rgb.has_lo || rgb.has_hi);

  EXPECT_EQ(figures.size(), 7u);  // translation x, y, z, rms, spread, two rms without limit
  EXPECT_TRUE(report_figures(json()).empty());
  EXPECT_TRUE(report_figures(json{{"command", "station"}}).empty());
}

TEST(ReportFigures, AValueThatIsNotANumberIsNaN) {
  RunReport r = station_report(NAN);  // report.json holds null for it
  const json report = report_json(r);
  ASSERT_TRUE(report["steps"][0]["checks"][0]["values"][0].is_null());
  for (const ReportFigure& f : report_figures(report)) {
    if (f.name == "stereo: translation x") {
      EXPECT_TRUE(std::isnan(f.value));
    }
  }
}

TEST(YieldTally, CountsEachJudgedCheckOncePerModule) {
  YieldTally tally;
  tally.add(report_json(station_report(-20.0)));  // translation passes
  tally.add(report_json(station_report(-25.0)));  // translation fails
  tally.add(json());                              // a worker that left no report
  EXPECT_EQ(tally.check_counts.at("stereo: translation"), std::make_pair(1, 2));
  EXPECT_EQ(tally.check_counts.at("stereo: rms"), std::make_pair(2, 2));
  EXPECT_FALSE(tally.check_counts.count("crosstalk 250 ps: pixel distance spread"));  // not judged
  EXPECT_EQ(tally.values.at("stereo: translation x"), (std::vector<double>{-20.0, -25.0}));
  EXPECT_EQ(tally.figures.front(), "stereo: translation x");
  EXPECT_EQ(tally.checks, (std::vector<std::string>{"stereo: translation", "stereo: rms",
                                                    "crosstalk 250 ps: pixel distance spread"}));
}

}  // namespace
}  // namespace orvo_tool
