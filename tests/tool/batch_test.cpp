// The batch command over a handful of simulated modules: one passes, one
// fails its far depth check (its far frames are the near ones), one has a
// missing frame (bad input), one's worker crashes and one's hangs. Each gets
// its line, the batch goes on and the yield counts only what was judged.

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <opencv2/imgcodecs.hpp>

#include "tool_runner.h"

namespace fs = std::filesystem;
using nlohmann::json;
using orvo_tool_test::quoted;
using orvo_tool_test::read_text;
using orvo_tool_test::run_tool;
using orvo_tool_test::TestDir;
using orvo_tool_test::ToolRun;

namespace {

// Returns one map per data line, keyed by the column names of the first line, so the tests look
// cells up by name and don't depend on column order. An empty file returns no rows and leaves
// header untouched. Lines are split with getline before quotes are looked at, so a cell must not
// contain a line break.
std::vector<std::map<std::string, std::string>> read_csv(const fs::path& path, std::vector<std::string>* header) {
  std::ifstream in(path);
  std::string line;
  std::vector<std::map<std::string, std::string>> rows;
  auto split = [](const std::string& l) {
    std::vector<std::string> cells;
    std::string cell;
    bool quote = false;
    for (size_t i = 0; i < l.size(); ++i) {
      const char c = l[i];
      // Inside quotes a doubled quote stands for one literal quote, and the extra step of i keeps
      // its second half from toggling the state. For example "a ""b"", c" comes out as the single
      // cell a "b", c because the comma is still inside the quotes.
      if (quote && c == '"' && i + 1 < l.size() && l[i + 1] == '"') {
        cell += '"';
        ++i;
      } else if (c == '"') {
        quote = !quote;
      } else if (c == ',' && !quote) {
        cells.push_back(cell);
        cell.clear();
      } else {
        cell += c;
      }
    }
    // The last cell has no comma after it, so it is pushed here; a line ending in a comma
    // therefore yields a final empty cell.
    cells.push_back(cell);
    return cells;
  };
  if (!std::getline(in, line)) return rows;
  *header = split(line);
  while (std::getline(in, line)) {
    const std::vector<std::string> cells = split(line);
    std::map<std::string, std::string> row;
    // Bounded by both sizes, so a line that is too short or too long is still stored as far as it
    // goes and then reported by the check below.
    for (size_t i = 0; i < cells.size() && i < header->size(); ++i) row[(*header)[i]] = cells[i];
    EXPECT_EQ(cells.size(), header->size()) << line;
    rows.push_back(row);
  }
  return rows;
}

}  // namespace

TEST(Batch, EveryModuleGetsItsLineWhateverBecomesOfItsWorker) {
  ORVO_REQUIRE_TOOL();
  TestDir dir("batch");
  const fs::path archive = dir.path() / "archive";
  // The five captures share one seed, so their different outcomes come from the file changes below
  // and from the worker script, which picks its victims by folder name.
  for (const char* m : {"good", "far_target_near", "missing_frame", "crash", "hang"}) {
    const ToolRun sim = run_tool({"simulate", "--out", (archive / "line1" / m).string(), "--seed", "3"}, dir.path());
    if (sim.err.find("simulator is not built into this tool") != std::string::npos) GTEST_SKIP() << sim.err;
    ASSERT_EQ(sim.status, 0) << sim.err;
  }
  fs::remove(archive / "line1" / "missing_frame" / "depth_far" / "frame_03.png");
  // The near frames take the far frames' file names. Without overwrite_existing, copy_file would
  // throw on the first name already present.
  for (const auto& e : fs::directory_iterator(archive / "line1" / "far_target_near" / "depth_near")) {
    fs::copy_file(e.path(), archive / "line1" / "far_target_near" / "depth_far" / e.path().filename(),
                  fs::copy_options::overwrite_existing);
  }
  const std::string tool = orvo_tool_test::tool_command();
  // A stand-in worker: the real tool, except for the modules that crash or hang.
  const fs::path wrapper = dir.path() / "worker.sh";
  // The second argument a worker gets is the capture path, which the case patterns match on its
  // last folder. The kill hits the shell itself, so the batch sees a death by signal, and the
  // sleep of 600 s far outlasts the 30 s timeout. For the other modules exec replaces the shell,
  // so the tool's own exit code reaches the batch. The temporary stream closes at the end of this
  // statement, before the script is run.
  std::ofstream(wrapper) << "#!/bin/sh\n"
                         << "case \"$2\" in\n"
                         << "  */crash) kill -SEGV $$ ;;\n"
                         << "  */hang) sleep 600 ;;\n"
                         << "esac\n"
                         << "exec " << tool << " \"$@\"\n";
  fs::permissions(wrapper, fs::perms::owner_all);

  const fs::path out = dir.path() / "out";
  // The variable is set for this one command only; later run_tool calls don't get the script from
  // it.
  const std::string command = "ORVO_CALIB_WORKER=" + quoted(wrapper.string()) + " " + tool + " batch " +
                              quoted(archive.string()) + " --jobs 2 --timeout 30 --out " + quoted(out.string()) +
                              " >" + quoted((dir.path() / "o.txt").string()) + " 2>" +
                              quoted((dir.path() / "e.txt").string());
  const int raw = std::system(command.c_str());
  // std::system returns a wait status, from which an exit code can be read only if the process
  // ended normally.
  ASSERT_TRUE(WIFEXITED(raw));
  const std::string printed = read_text(dir.path() / "o.txt") + read_text(dir.path() / "e.txt");
  EXPECT_EQ(WEXITSTATUS(raw), 1) << printed;

  std::vector<std::string> header;
  const auto rows = read_csv(out / "batch.csv", &header);
  ASSERT_EQ(rows.size(), 5u) << printed;
  std::map<std::string, std::map<std::string, std::string>> by_module;
  // Rows with the same module name would overwrite each other here, so the size check that follows
  // shows that the five names are distinct.
  for (const auto& r : rows) by_module[r.at("module")] = r;
  ASSERT_EQ(by_module.size(), 5u);
  EXPECT_EQ(by_module["good"]["outcome"], "pass");
  EXPECT_EQ(by_module["good"]["exit_code"], "0");
  EXPECT_EQ(by_module["far_target_near"]["outcome"], "fail");
  EXPECT_EQ(by_module["far_target_near"]["exit_code"], "1");
  // The far check is at 60 cm, so near frames in its place put the error in the hundreds of
  // millimetres, while the untouched module stays below 15.
  EXPECT_GT(std::stod(by_module["far_target_near"]["depth_far_absolute_depth_error_mm"]), 500.0);
  EXPECT_LT(std::stod(by_module["good"]["depth_far_absolute_depth_error_mm"]), 15.0);
  EXPECT_EQ(by_module["missing_frame"]["outcome"], "bad input");
  EXPECT_EQ(by_module["missing_frame"]["exit_code"], "2");
  EXPECT_EQ(by_module["crash"]["outcome"], "crashed (signal 11)");
  EXPECT_EQ(by_module["hang"]["outcome"], "timed out after 30 s (killed)");
  EXPECT_EQ(by_module["good"]["result"], "PASS");
  EXPECT_EQ(by_module["far_target_near"]["result"], "FAIL");
  // A killed worker leaves no exit code or result. Indexing a missing column would also give an
  // empty string, but the checks on the good module above show that both columns exist.
  for (const char* m : {"crash", "hang"}) {
    EXPECT_EQ(by_module[m]["result"], "") << m;
    EXPECT_EQ(by_module[m]["exit_code"], "") << m;
  }
  // Every line carries the capture it judged.
  for (const auto& [name, row] : by_module) {
    EXPECT_EQ(fs::path(row.at("capture")).filename(), name);
  }

  // The good module's line holds the figures of its own report.
  const json report = json::parse(read_text(out / "modules" / "good" / "report.json"));
  const json& f = report["steps"][0]["figures"];
  EXPECT_FLOAT_EQ(std::stof(by_module["good"]["stereo_translation_x_mm"]), f["translation"][0].get<float>());
  // The view number in the column name counts from zero, so view2 is element 2 of the report's
  // array.
  EXPECT_DOUBLE_EQ(std::stod(by_module["good"]["stereo_rgb_view2_rms_px"]),
                   f["reprojection"]["rgb"]["view_rms_px"][2].get<double>());
  EXPECT_EQ(by_module["crash"]["stereo_translation_x_mm"], "");

  // The yield counts the two modules that were judged.
  const json yield = json::parse(read_text(out / "yield.json"));
  EXPECT_EQ(yield["modules"], 5);
  EXPECT_EQ(yield["passed"], 1);
  ASSERT_EQ(yield["checks"].size(), 15u);
  // Each check was judged for good and far_target_near only. Both pass everywhere except the far
  // absolute depth error, where good alone passes. The other three modules make up not_judged: 2 +
  // 3 = 5.
  for (const json& c : yield["checks"]) {
    EXPECT_EQ(c["judged"], 2) << c.dump();
    EXPECT_EQ(c["passed"], c["check"] == "depth 60 cm: absolute depth error" ? 1 : 2) << c.dump();
  }
  EXPECT_EQ(yield["not_judged"].size(), 3u);
  // imread returns an empty image for a missing or unreadable file, so this shows that the plot
  // was written and can be decoded.
  EXPECT_FALSE(cv::imread((out / "yield" / "stereo_translation_x.png").string()).empty());
  EXPECT_NE(printed.find("5/5 modules"), std::string::npos) << printed;

  // A second batch into the same folder is refused, and --force replaces it.
  const ToolRun again = run_tool({"batch", archive.string(), "--out", out.string()}, dir.path());
  EXPECT_EQ(again.status, 2);
  EXPECT_NE(again.err.find("earlier batch"), std::string::npos) << again.err;
}

// --verbose reaches every command: simulate echoes the library's log of the
// settings it reads, and a batch's workers write theirs into their module logs.
TEST(Batch, VerboseReachesSimulateAndTheWorkers) {
  ORVO_REQUIRE_TOOL();
  TestDir dir("verbose");
  std::ifstream in(std::string(ORVO_SOURCE_DIR) + "/config/settings.yaml");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const std::string good = "Freq_data: \"{100.0}\"";
  // Guards the replacement below, which would throw if the text were not found.
  ASSERT_NE(text.find(good), std::string::npos);
  text.replace(text.find(good), good.size(), "Freq_data: \"{abc}\"");
  const fs::path rejected = dir.path() / "rejected.yaml";
  std::ofstream(rejected) << text;
  // Both runs must be refused with status 2; only the echoed error line may differ, so its
  // presence is compared with the flag itself.
  for (const bool verbose : {true, false}) {
    std::vector<std::string> args = {"simulate", "--out", (dir.path() / "x").string(), "--settings", rejected.string()};
    // The flag goes in front of the command name, as -v does in the batch call below.
    if (verbose) args.insert(args.begin(), "--verbose");
    const ToolRun sim = run_tool(args, dir.path());
    if (sim.err.find("simulator is not built into this tool") != std::string::npos) GTEST_SKIP() << sim.err;
    EXPECT_EQ(sim.status, 2) << sim.err;
    EXPECT_EQ(sim.err.find("E/DTOF_For_Android: ") != std::string::npos, verbose) << sim.err;
  }

  const fs::path archive = dir.path() / "archive";
  ASSERT_EQ(run_tool({"simulate", "--out", (archive / "m1").string()}, dir.path()).status, 0);
  const fs::path out = dir.path() / "out";
  const ToolRun batch = run_tool({"-v", "batch", archive.string(), "--jobs", "1", "--out", out.string()}, dir.path());
  ASSERT_EQ(batch.status, 0) << batch.err;
  std::ifstream log(out / "modules" / "m1.log");
  const std::string worker((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
  EXPECT_NE(worker.find("I/DTOF_For_Android: [ Orvo_Calib_Create"), std::string::npos) << worker.substr(0, 400);
}

// A registration limit given to the batch reaches every worker: a limit no
// module meets fails each with that reason, and the yield records the limit.
TEST(Batch, TheRegistrationLimitReachesEveryWorker) {
  ORVO_REQUIRE_TOOL();
  TestDir dir("registration_limit");
  const fs::path archive = dir.path() / "archive";
  const ToolRun sim = run_tool({"simulate", "--out", (archive / "m1").string()}, dir.path());
  if (sim.err.find("simulator is not built into this tool") != std::string::npos) GTEST_SKIP() << sim.err;
  ASSERT_EQ(sim.status, 0) << sim.err;
  const fs::path out = dir.path() / "out";
  const ToolRun batch = run_tool(
      {"batch", archive.string(), "--jobs", "1", "--max-registration-sigma", "0.001", "--out", out.string()},
      dir.path());
  EXPECT_EQ(batch.status, 1) << batch.err;
  std::ifstream csv(out / "batch.csv");
  const std::string rows((std::istreambuf_iterator<char>(csv)), std::istreambuf_iterator<char>());
  // Matches the start of a line, with the module name and outcome as neighbouring columns.
  EXPECT_NE(rows.find("m1,fail,"), std::string::npos) << rows;
  EXPECT_NE(rows.find("registration sigma"), std::string::npos) << rows;
  std::ifstream yield(out / "yield.json");
  const std::string text((std::istreambuf_iterator<char>(yield)), std::istreambuf_iterator<char>());
  EXPECT_NE(text.find("\"max_registration_sigma_px\": 0.001"), std::string::npos) << text.substr(0, 600);
  // A negative limit is refused with status 2, unlike the 1 of a batch with failed modules. The
  // fresh output folder rules out a refusal because of an earlier batch.
  EXPECT_EQ(run_tool({"batch", archive.string(), "--max-registration-sigma", "-1", "--out",
                      (dir.path() / "bad").string()},
                     dir.path())
                .status,
            2);
}
