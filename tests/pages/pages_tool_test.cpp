// The pages as the tool writes them: one more output of every run, listed
// in report.json, replaced with the others under --force, and a page of its
// own in rejected/ whose links lead back into the output folder.
#include <filesystem>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tool/tool_runner.h"

namespace fs = std::filesystem;
using nlohmann::json;
using orvo_tool_test::read_text;
using orvo_tool_test::run_tool;
using orvo_tool_test::TestDir;
using orvo_tool_test::ToolRun;
using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::Not;

namespace {

json read_json(const fs::path& path) { return json::parse(read_text(path)); }

TEST(ToolPages, EveryRunWritesAndListsItsPageAndOutsideTextStaysText) {
  ORVO_REQUIRE_TOOL();
  const TestDir dir("pages");
  ToolRun r = run_tool({"simulate", "--out", "set", "--seed", "4"}, dir);
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  // The station takes markup, quotes and ampersands in an id and a folder
  // name; the page shows them as text.
  const std::string id = "<script>alert(\"M\")</script>&'";
  const std::string out = "out <b>\"&";
  r = run_tool({"station", "set", "--out", out, "--module-id", id, "--operator", "<i>"}, dir);
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  const json report = read_json(dir.path() / out / "report.json");
  EXPECT_THAT(report["outputs"], Contains("report.html"));
  const std::string page = read_text(dir.path() / out / "report.html");
  EXPECT_THAT(page, HasSubstr("&lt;script&gt;alert(&quot;M&quot;)&lt;/script&gt;&amp;&#39;"));
  EXPECT_THAT(page, HasSubstr("out &lt;b&gt;&quot;&amp;"));
  EXPECT_THAT(page, HasSubstr("&lt;i&gt;"));
  EXPECT_THAT(page, Not(HasSubstr("<script")));
  EXPECT_THAT(page, Not(HasSubstr("<b>")));
  EXPECT_THAT(page, Not(HasSubstr("<i>")));
  // Every picture of every step is on the page, linked relative to it.
  for (const json& step : report["steps"]) {
    for (const json& pic : step["pictures"]) {
      EXPECT_THAT(page, HasSubstr("src=\"pictures/" + pic.get<std::string>() + "\"")) << pic;
      EXPECT_TRUE(fs::is_regular_file(dir.path() / out / "pictures" / pic.get<std::string>())) << pic;
    }
  }
  // The summary lists it; --force replaces it with the other outputs.
  EXPECT_THAT(r.out, HasSubstr(" report.json report.html "));
  r = run_tool({"station", "set", "--out", out, "--force"}, dir);
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_THAT(read_text(dir.path() / out / "report.html"), Not(HasSubstr("alert")));

  // One bin size alone leaves an incomplete offset image under rejected/,
  // with a page of its own that links back up.
  r = run_tool({"run", "set/crosstalk_250.yaml", "--out", "one"}, dir);
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_THAT(read_json(dir.path() / "one" / "report.json")["outputs"], Contains("rejected/report.html"));
  const std::string rejected = read_text(dir.path() / "one" / "rejected" / "report.html");
  EXPECT_THAT(rejected, HasSubstr("src=\"../pictures/crosstalk_250_waveform.png\""));
  EXPECT_THAT(rejected, HasSubstr("href=\"../rejected/offset_otp.bin\""));
  EXPECT_THAT(rejected, HasSubstr("NOT BURNABLE"));
  EXPECT_TRUE(fs::is_regular_file(dir.path() / "one" / "pictures" / "crosstalk_250_waveform.png"));
}

// The archive's PDF: printed where Chromium is installed, a clear refusal
// (and no file) where it is not or the folder holds no page.
TEST(ToolPages, ReportPrintsThePageToPdfWithChromium) {
  ORVO_REQUIRE_TOOL();
  const TestDir dir("pdf");
  ToolRun r = run_tool({"simulate", "--out", "set", "--seed", "5"}, dir);
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  r = run_tool({"station", "set", "--out", "out"}, dir);
  ASSERT_EQ(r.status, 0) << r.out << r.err;

  r = run_tool({"report", "out", "--pdf", "a.pdf", "--chromium", "/nonexistent/chromium"}, dir);
  EXPECT_EQ(r.status, 2);
  EXPECT_THAT(r.err, HasSubstr("cannot print to PDF: /nonexistent/chromium is not an executable"));
  r = run_tool({"report", "set", "--pdf", "a.pdf"}, dir);
  EXPECT_EQ(r.status, 2);
  EXPECT_THAT(r.err, HasSubstr("set: holds no report.html (a run's outputs), yield.html (a batch's) or population.html (a population's)"));
  EXPECT_FALSE(fs::exists(dir.path() / "a.pdf"));

  if (std::system("command -v chromium >/dev/null 2>&1") != 0) {
    GTEST_SKIP() << "no chromium on PATH: the PDF itself is not printed here";
  }
  r = run_tool({"report", "out", "--pdf", "archive/M-5.pdf"}, dir);
  EXPECT_EQ(r.status, 2) << "a missing folder for the PDF is refused";
  fs::create_directories(dir.path() / "archive");
  r = run_tool({"report", "out", "--pdf", "archive/M-5.pdf"}, dir);
  if (r.status == 2 && r.err.find("exited with status") != std::string::npos) {
    GTEST_SKIP() << "Chromium does not start here: " << r.err;
  }
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_THAT(r.out, HasSubstr("report.html printed to archive/M-5.pdf ("));
  const std::string pdf = read_text(dir.path() / "archive" / "M-5.pdf");
  EXPECT_EQ(pdf.substr(0, 5), "%PDF-");
  EXPECT_GT(pdf.size(), 10000u);  // the page with its pictures, not an empty sheet
  EXPECT_FALSE(fs::exists(dir.path() / "archive" / ".M-5.pdf.partial"));
}

}  // namespace
