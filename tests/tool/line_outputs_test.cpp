// What a production line meets in the tool's outputs: a result is never
// clobbered or half-written, an image is burnable only when the module
// passed, a read-back image is checked before use, the settings file is
// checked, and the report and the CSV line trace every run.

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include "tool_runner.h"

namespace fs = std::filesystem;
using nlohmann::json;
using orvo_tool_test::read_text;
using orvo_tool_test::run_tool;
using orvo_tool_test::TestDir;
using orvo_tool_test::ToolRun;

namespace {

void write_text(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

json read_json(const fs::path& path) {
  std::ifstream in(path);
  return json::parse(in, nullptr, false);
}

// Folders in dir whose name starts with "." and holds ".partial-": what a run
// writes before its outputs move into place.
std::vector<std::string> partial_folders(const fs::path& dir) {
  std::vector<std::string> out;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir, ec)) {
    const std::string name = e.path().filename().string();
    if (name.find(".partial-") != std::string::npos) out.push_back(name);
  }
  return out;
}

// The default settings with one text replaced.
std::string settings_with(const std::string& from, const std::string& to) {
  std::string text = read_text(fs::path(ORVO_SOURCE_DIR) / "config/settings.yaml");
  const size_t at = text.find(from);
  EXPECT_NE(at, std::string::npos) << "the default settings lack: " << from;
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

// SHA-256 as coreutils computes it, independent of the tool's own.
std::string sha256sum(const fs::path& path) {
  const std::string command = "sha256sum " + orvo_tool_test::quoted(path.string());
  std::FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return "";
  char text[65] = {0};
  const size_t n = std::fread(text, 1, 64, pipe);
  pclose(pipe);
  return std::string(text, n);
}

// "2026-12-25T00:40:23.123Z": a UTC time as the tool writes it, at the start of text.
bool starts_with_utc_time(const std::string& text) {
  const std::string shape = "dddd-dd-ddTdd:dd:dd.dddZ";
  if (text.size() < shape.size()) return false;
  for (size_t i = 0; i < shape.size(); ++i) {
    if (shape[i] == 'd' ? !std::isdigit(static_cast<unsigned char>(text[i])) : text[i] != shape[i]) return false;
  }
  return true;
}

// One simulated module for the whole file (made again when a finished suite
// removed it, as under --gtest_repeat).
const fs::path& capture_set() {
  static const fs::path root = fs::path(::testing::TempDir()) / ("orvo_line_" + std::to_string(getpid()));
  static const fs::path set = root / "set";
  if (!fs::exists(set / "truth.yaml")) {
    fs::remove_all(root);
    const ToolRun r = run_tool({"simulate", "--out", set.string(), "--seed", "3"}, root);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
  }
  return set;
}

class LineOutputs : public ::testing::Test {
 protected:
  void SetUp() override {
    ORVO_REQUIRE_TOOL();
    ASSERT_TRUE(fs::exists(capture_set() / "stereo.yaml"));
  }
  static void TearDownTestSuite() {
    std::error_code ec;
    if (!::testing::UnitTest::GetInstance()->failed_test_count()) fs::remove_all(capture_set().parent_path(), ec);
  }
  static std::string set() { return capture_set().string(); }
};

TEST_F(LineOutputs, AnEarlierResultIsRefusedAndReplacedOnlyWithForce) {
  const TestDir temp("refuse");
  const fs::path& dir = temp.path();
  ToolRun r = run_tool({"station", set(), "--out", "out", "--module-id", "M-17"}, dir);
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  const std::string first = read_text(dir / "out" / "report.json");

  // The same folder again, by station and by run: refused, and nothing of it changes.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"station", set(), "--out", "out"},
        std::vector<std::string>{"run", set() + "/crosstalk_500.yaml", "--out", "out"}}) {
    r = run_tool(args, dir);
    EXPECT_EQ(r.status, 2) << args[0] << "\n" << r.out << r.err;
    EXPECT_NE(r.err.find("out: holds the outputs of an earlier run: orvo-calib station " + set() + ", module M-17, started "),
              std::string::npos) << r.err;
    EXPECT_NE(r.err.find("RESULT PASS; they are kept"), std::string::npos) << r.err;
    EXPECT_EQ(read_text(dir / "out" / "report.json"), first);
    EXPECT_TRUE(fs::exists(dir / "out" / "dual_otp.bin"));
    EXPECT_TRUE(partial_folders(dir).empty());
  }

  // --force replaces the earlier outputs as a whole: no file of the first run stays.
  r = run_tool({"run", set() + "/crosstalk_500.yaml", "--out", "out", "--force"}, dir);
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_FALSE(fs::exists(dir / "out" / "dual_otp.bin"));
  EXPECT_FALSE(fs::exists(dir / "out" / "pictures" / "stereo_pair0_rgb.png"));
  EXPECT_EQ(read_json(dir / "out" / "report.json")["command"], "run");
  EXPECT_TRUE(partial_folders(dir).empty());

  // A folder with the engineer's own files is never taken, not even with --force;
  // an empty one is.
  fs::create_directories(dir / "mine");
  write_text(dir / "mine" / "notes.txt", "keep me\n");
  r = run_tool({"station", set(), "--out", "mine", "--force"}, dir);
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("mine: the folder holds files that are not outputs of orvo-calib (notes.txt)"),
            std::string::npos) << r.err;
  EXPECT_EQ(read_text(dir / "mine" / "notes.txt"), "keep me\n");
  fs::create_directories(dir / "empty");
  EXPECT_EQ(run_tool({"run", set() + "/stereo.yaml", "--out", "empty"}, dir).status, 0);
  EXPECT_TRUE(fs::exists(dir / "empty" / "dual_otp.bin"));
}

// A run refused before any stage leaves nothing: no output folder, no empty
// calib.log or pictures/, no temporary folder.
TEST_F(LineOutputs, ARunRefusedBeforeAnyStageLeavesNothing) {
  const TestDir temp("nothing");
  const fs::path& dir = temp.path();
  write_text(dir / "bad.bin", std::string(228, '\x01'));
  write_text(dir / "lines.csv", "some,other,header\n");
  const std::vector<std::vector<std::string>> refused = {
      {"station", set(), "--out", "out", "--settings", set() + "/truth.yaml"},
      {"run", set() + "/depth_far.yaml", "--out", "out", "--dual-otp", "bad.bin"},
      {"station", set(), "--out", "out", "--csv", "lines.csv"},
      {"run", set() + "/stereo.yaml", "--out", "out", "--module-id", "M\n1"},
  };
  for (const auto& args : refused) {
    const ToolRun r = run_tool(args, dir);
    EXPECT_EQ(r.status, 2) << args.back() << "\n" << r.out << r.err;
    EXPECT_FALSE(fs::exists(dir / "out")) << args.back();
    EXPECT_TRUE(partial_folders(dir).empty()) << args.back();
  }
  EXPECT_EQ(read_text(dir / "lines.csv"), "some,other,header\n");
}

// The first progress line of a station run, as the tool prints it before the
// stereo stage starts.
const std::string kFirstProgress = "[1/5] stereo             ";

// A station run whose standard output is a pipe with room for its first
// progress line only: the tool writes it, logs the start of the stereo step
// in calib.log (the marker), runs the stage and then blocks on the rest of
// the line. The signal, sent when the marker shows, reaches it during the
// stage or while it waits behind it, never after the run: deterministic on a
// loaded machine too. Returns the exit status (-1 when the tool was killed by
// the signal itself).
int interrupted_station_run(const fs::path& dir, int signal_number, std::string* err, bool* was_running) {
  int fds[2];
  if (pipe(fds) != 0) return -2;
  // Fill every page of the pipe, free the first one, and fill the freed page
  // but for the room of the first progress line.
  fcntl(fds[1], F_SETFL, O_NONBLOCK);
  const size_t page = 4096;
  const std::vector<char> block(page, 'x');
  while (write(fds[1], block.data(), page) == static_cast<ssize_t>(page)) {
  }
  std::vector<char> sink(page);
  for (size_t got = 0; got < page;) {
    const ssize_t n = read(fds[0], sink.data(), page - got);
    if (n <= 0) return -2;
    got += static_cast<size_t>(n);
  }
  if (write(fds[1], block.data(), page - kFirstProgress.size()) != static_cast<ssize_t>(page - kFirstProgress.size())) {
    return -2;
  }
  fcntl(fds[1], F_SETFL, 0);  // the tool's writes block
  // The tool's words, through the emulator in a cross build (which passes the
  // signal on to the tool).
  std::vector<std::string> words = orvo_test::emulator_words();
  words.insert(words.end(), {orvo_tool_test::tool_path().string(), "station", capture_set().string(), "--out", "out"});
  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  const std::string err_file = (dir / "stderr.txt").string();
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(fds[1], STDOUT_FILENO);
    close(fds[0]);
    close(fds[1]);
    const int e = open(err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(e, STDERR_FILENO);
    if (chdir(dir.c_str()) != 0) _exit(99);
    execvp(argv[0], argv.data());
    _exit(98);
  }
  close(fds[1]);
  // The marker: a temporary folder whose calib.log shows the stereo step begun.
  *was_running = false;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while (!*was_running && std::chrono::steady_clock::now() < deadline) {
    for (const std::string& name : partial_folders(dir)) {
      if (read_text(dir / name / "calib.log").find("orvo-calib: ---- step: stereo") != std::string::npos) {
        *was_running = true;
      }
    }
    if (!*was_running) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  kill(pid, *was_running ? signal_number : SIGKILL);
  // Let the run go on: it finishes the step it is in and then stops.
  char buffer[4096];
  while (read(fds[0], buffer, sizeof buffer) > 0) {
  }
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  *err = read_text(err_file);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST_F(LineOutputs, AnInterruptedStationRunLeavesNoResultFolder) {
  struct Case {
    int signal_number;
    int exit_status;
    const char* name;
  };
  for (const Case& c : {Case{SIGINT, 130, "SIGINT"}, Case{SIGTERM, 143, "SIGTERM"}}) {
    const TestDir temp(c.name);
    const fs::path& dir = temp.path();
    std::string err;
    bool was_running = false;
    const int status = interrupted_station_run(dir, c.signal_number, &err, &was_running);
    ASSERT_TRUE(was_running) << c.name << ": the stereo step never began (is the first progress line still \""
                             << kFirstProgress << "\"?)\n" << err;
    EXPECT_EQ(status, c.exit_status) << c.name << "\n" << err;
    EXPECT_NE(err.find(std::string("orvo-calib: interrupted by ") + c.name +
                       ": the run is abandoned; no outputs were written (out is as it was)"),
              std::string::npos) << err;
    EXPECT_FALSE(fs::exists(dir / "out")) << c.name;
    EXPECT_TRUE(partial_folders(dir).empty()) << c.name;
  }
}

TEST_F(LineOutputs, AFailedModuleLeavesItsImagesOnlyUnderRejected) {
  const TestDir temp("rejected");
  const fs::path& dir = temp.path();
  // The camera check fails (a principal-point tolerance nobody meets): no dual
  // image at all, the offset image only under rejected/.
  write_text(dir / "tight_camera.yaml", settings_with("Camera_Params_Threshold: \"{30, 10.0,6.0,6.0,",
                                                      "Camera_Params_Threshold: \"{30, 10.0,0.0001,0.0001,"));
  // The far depth check fails (a multi-frame precision ceiling of 0.01 mm):
  // both images are made and verify, and still go under rejected/.
  write_text(dir / "tight_depth.yaml", settings_with("{6.0,6.0,20.0,15.0,0,0}", "{0.01,6.0,20.0,15.0,0,0}"));
  struct Case {
    const char* settings;
    std::vector<std::string> rejected;
    const char* reason;
  };
  const Case cases[] = {
      {"tight_camera.yaml", {"offset_otp.bin"}, "step stereo failed; no dual_otp.bin was produced"},
      {"tight_depth.yaml", {"dual_otp.bin", "dual_otp.txt", "offset_otp.bin"}, "step depth 60 cm failed"},
  };
  for (const Case& c : cases) {
    const std::string out = std::string("out_") + c.settings;
    const ToolRun r = run_tool({"station", set(), "--settings", c.settings, "--out", out}, dir);
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    for (const char* name : {"dual_otp.bin", "dual_otp.txt", "offset_otp.bin"}) {
      EXPECT_FALSE(fs::exists(dir / out / name)) << c.settings << ": " << name << " under a burnable name";
    }
    for (const std::string& name : c.rejected) {
      EXPECT_TRUE(fs::is_regular_file(dir / out / "rejected" / name)) << c.settings << ": " << name;
    }
    EXPECT_NE(r.out.find("NOT BURNABLE: the OTP images are kept for analysis under " + out + "/rejected/"),
              std::string::npos) << r.out;
    EXPECT_NE(r.out.find(c.reason), std::string::npos) << r.out;
    const json report = read_json(dir / out / "report.json");
    EXPECT_FALSE(report["burnable"].get<bool>());
    for (const auto& [file, image] : report["otp_images"].items()) {
      EXPECT_EQ(image["path"], "rejected/" + file);
      EXPECT_FALSE(image["burnable"].get<bool>());
    }
  }
  // The images of the failed depth check are intact: they verify where they lie.
  for (const char* name : {"dual_otp.bin", "offset_otp.bin"}) {
    const ToolRun v = run_tool({"verify", (dir / "out_tight_depth.yaml" / "rejected" / name).string()}, dir);
    EXPECT_EQ(v.status, 0) << name << "\n" << v.out;
  }
}

TEST_F(LineOutputs, AReadBackImageIsVerifiedBeforeUse) {
  const TestDir temp("readback");
  const fs::path& dir = temp.path();
  ToolRun r = run_tool({"run", set() + "/stereo.yaml", "--out", "stereo"}, dir);
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  std::string image = read_text(dir / "stereo" / "dual_otp.bin");
  ASSERT_EQ(image.size(), 228u);
  image[40] = static_cast<char>(image[40] ^ 0x04);  // one bit of the RGB camera's block
  write_text(dir / "flipped.bin", image);

  r = run_tool({"run", set() + "/depth_far.yaml", "--dual-otp", "flipped.bin", "--out", "far"}, dir);
  EXPECT_EQ(r.status, 2) << r.out << r.err;
  EXPECT_NE(r.err.find("flipped.bin: the dual OTP image does not verify (corrupt: checksum byte 227 is"),
            std::string::npos) << r.err;
  EXPECT_NE(r.err.find("--accept-unverified takes it over anyway, for analysis"), std::string::npos);
  EXPECT_EQ(r.err.find("DTOF_For_Android"), std::string::npos) << "the library's own lines stay in the log\n" << r.err;
  EXPECT_FALSE(fs::exists(dir / "far"));

  // For analysis: taken over, and the report says so.
  r = run_tool({"run", set() + "/depth_far.yaml", "--dual-otp", "flipped.bin", "--accept-unverified", "--out", "far"},
               dir);
  EXPECT_NE(r.status, 2) << r.out << r.err;
  EXPECT_NE(r.out.find("taken over anyway for analysis (--accept-unverified)"), std::string::npos) << r.out;
  const json report = read_json(dir / "far" / "report.json");
  const json& input = report["read_back_images"][0];
  EXPECT_EQ(input["path"], "flipped.bin");
  EXPECT_EQ(input["sha256"], sha256sum(dir / "flipped.bin"));
  EXPECT_TRUE(input["accepted_unverified"].get<bool>());
  EXPECT_EQ(input["verification"]["state"], "corrupt");

  // The good image is taken over without a word.
  r = run_tool({"run", set() + "/depth_far.yaml", "--dual-otp", "stereo/dual_otp.bin", "--out", "good"}, dir);
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_FALSE(read_json(dir / "good" / "report.json")["read_back_images"][0]["accepted_unverified"].get<bool>());
}

TEST_F(LineOutputs, ASettingsFileWithoutASettingsMapIsRefused) {
  const TestDir temp("settings");
  const fs::path& dir = temp.path();
  write_text(dir / "misspelt.yaml", settings_with("Settings:", "Setting:"));
  write_text(dir / "broken.yaml", "%YAML:1.0\n---\nSettings: {a: [1, 2}\n");
  struct Case {
    std::string file;
    std::string expected;
  };
  const Case cases[] = {
      {set() + "/stereo.yaml", "stereo.yaml: not a settings file: it has no \"Settings\" map (its top-level keys: orvo_capture,"},
      {set() + "/truth.yaml", "truth.yaml: not a settings file: it has no \"Settings\" map"},
      {"misspelt.yaml", "misspelt.yaml: not a settings file: it has no \"Settings\" map (its top-level keys: Setting)"},
      {"broken.yaml", "broken.yaml: not a readable settings file: syntax error on line 3: the wrong closing bracket"},
  };
  for (const Case& c : cases) {
    for (const char* command : {"run", "station", "simulate"}) {
      const std::string target = std::string(command) == "run" ? set() + "/stereo.yaml" : set();
      const std::vector<std::string> args =
          std::string(command) == "simulate" ? std::vector<std::string>{"simulate", "--out", "sim", "--settings", c.file}
                                             : std::vector<std::string>{command, target, "--settings", c.file, "--out", "out"};
      const ToolRun r = run_tool(args, dir);
      EXPECT_EQ(r.status, 2) << command << " " << c.file << "\n" << r.out << r.err;
      EXPECT_NE(r.err.find(c.expected), std::string::npos) << command << ": " << r.err;
      // In the tool's own words only: no line of OpenCV's or of the library's.
      EXPECT_EQ(r.err.find("OpenCV("), std::string::npos) << r.err;
      EXPECT_EQ(r.err.find("DTOF_For_Android"), std::string::npos) << r.err;
      EXPECT_FALSE(fs::exists(dir / "out"));
    }
  }
}

TEST_F(LineOutputs, TheReportTracesTheRunAndJsonPrintsIt) {
  const TestDir temp("trace");
  const fs::path& dir = temp.path();
  const fs::path settings = fs::path(ORVO_SOURCE_DIR) / "config/settings.yaml";
  const ToolRun r = run_tool({"station", set(), "--out", "out", "--json", "--module-id", "M-0042", "--station-id",
                              "ST-7", "--operator", "ana, \"night\""},
                             dir);
  ASSERT_EQ(r.status, 0) << r.err;
  // Standard output is the report and nothing else; progress goes to standard error.
  const json printed = json::parse(r.out, nullptr, false);
  ASSERT_FALSE(printed.is_discarded()) << r.out;
  const json report = read_json(dir / "out" / "report.json");
  EXPECT_EQ(printed, report);
  EXPECT_NE(r.err.find("[1/5] stereo"), std::string::npos) << r.err;

  EXPECT_EQ(report["schema_version"], 2);
  EXPECT_EQ(report["identifiers"], json({{"module_id", "M-0042"}, {"station_id", "ST-7"}, {"operator", "ana, \"night\""}}));
  for (const char* key : {"started_utc", "ended_utc"}) {
    const std::string t = report[key].get<std::string>();
    EXPECT_TRUE(starts_with_utc_time(t) && t.size() == 24) << key << " " << t;
  }
  EXPECT_LE(report["started_utc"].get<std::string>(), report["ended_utc"].get<std::string>());

  // Hashes of every file read, as sha256sum gives them, and a copy of the settings.
  EXPECT_EQ(report["settings"]["sha256"], sha256sum(settings));
  EXPECT_EQ(read_text(dir / "out" / report["settings"]["copy"].get<std::string>()), read_text(settings));
  ASSERT_EQ(report["manifests"].size(), 5u);
  for (const json& m : report["manifests"]) EXPECT_EQ(m["sha256"], sha256sum(m["path"].get<std::string>())) << m;

  // Every figure has a unit; floats are written as the shortest text of the float.
  for (const json& step : report["steps"]) {
    const json flat = step["figures"].flatten();
    for (const auto& [pointer, value] : flat.items()) {
      std::string p = pointer;
      bool found = false;
      while (!found && !p.empty()) {
        const json::json_pointer jp(p);
        found = step["units"].contains(jp) && step["units"][jp].is_string();
        p = p.substr(0, p.rfind('/'));
      }
      EXPECT_TRUE(found) << step["name"] << ": no unit for " << pointer;
    }
    for (const json& c : step["checks"]) EXPECT_FALSE(c["unit"].get<std::string>().empty()) << c["name"];
  }
  EXPECT_EQ(report["steps"][0]["units"]["translation"], "mm");
  const std::string text = read_text(dir / "out" / "report.json");
  EXPECT_NE(text.find("0.03,"), std::string::npos) << "the rotation tolerance";
  EXPECT_EQ(text.find("0.0299999"), std::string::npos);

  // The healthy simulated module gives the library nothing to warn about.
  for (const json& step : report["steps"]) {
    EXPECT_TRUE(step["library_warnings"].empty()) << step["name"] << step["library_warnings"];
    EXPECT_TRUE(step["library_errors"].empty()) << step["name"] << step["library_errors"];
  }

  // Every calib.log line begins with its UTC time.
  std::istringstream log(read_text(dir / "out" / "calib.log"));

  size_t lines = 0;
  for (std::string line; std::getline(log, line); ++lines) {
    ASSERT_TRUE(starts_with_utc_time(line) && line.size() > 25 && line[24] == ' ') << "line " << lines + 1 << ": " << line;
  }
  EXPECT_GT(lines, 100u);
  EXPECT_NE(read_text(dir / "out" / "calib.log").find("Z uiPassFlag=0x1"), std::string::npos)
      << "the library's printed lines carry the time too";
}

TEST_F(LineOutputs, TheCsvGrowsByOneLinePerRun) {
  const TestDir temp("csv");
  const fs::path& dir = temp.path();
  const std::vector<std::vector<std::string>> runs = {
      {"station", set(), "--out", "a", "--csv", "line.csv", "--module-id", "M-1"},
      {"run", set() + "/crosstalk_250.yaml", "--out", "b", "--csv", "line.csv", "--module-id", "M-2,x"},
      {"station", set(), "--out", "c", "--csv", "line.csv", "--module-id", "M-3", "--settings", "tight.yaml"},
  };
  write_text(dir / "tight.yaml", settings_with("{6.0,6.0,20.0,15.0,0,0}", "{0.01,6.0,20.0,15.0,0,0}"));
  std::vector<std::string> lines;
  for (size_t i = 0; i < runs.size(); ++i) {
    const ToolRun r = run_tool(runs[i], dir);
    EXPECT_LE(r.status, 1) << r.out << r.err;
    std::istringstream in(read_text(dir / "line.csv"));
    lines.clear();
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    ASSERT_EQ(lines.size(), i + 2) << "header and one line per run";
  }
  // Every line has the header's columns; the cells say who, what and how it went.
  const auto cells = [](const std::string& line) {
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
  };
  const std::vector<std::string> header = cells(lines[0]);
  const auto column = [&](const std::string& name) {
    return static_cast<size_t>(std::find(header.begin(), header.end(), name) - header.begin());
  };
  for (size_t i = 1; i < lines.size(); ++i) ASSERT_EQ(cells(lines[i]).size(), header.size()) << lines[i];
  const auto row = [&](size_t i, const std::string& name) { return cells(lines[i]).at(column(name)); };
  EXPECT_EQ(row(1, "module_id"), "M-1");
  EXPECT_EQ(row(1, "result"), "PASS");
  EXPECT_EQ(row(1, "burnable"), "1");
  EXPECT_EQ(row(1, "settings_sha256"), sha256sum(fs::path(ORVO_SOURCE_DIR) / "config/settings.yaml"));
  const json a = read_json(dir / "a" / "report.json");
  EXPECT_EQ(row(1, "started_utc"), a["started_utc"]);
  EXPECT_EQ(std::stof(row(1, "stereo_rgb_fx_px")), a["steps"][0]["figures"]["rgb"]["fx"].get<float>());
  EXPECT_EQ(std::stof(row(1, "depth_far_absolute_depth_error_mm")),
            a["steps"][4]["figures"]["Absolute_depth_erratio"].get<float>());
  EXPECT_EQ(row(2, "module_id"), "M-2,x");
  EXPECT_EQ(row(2, "stereo_result"), "") << "a role the run did not cover";
  EXPECT_EQ(row(2, "crosstalk_250_result"), "PASS");
  EXPECT_EQ(row(2, "offset_otp"), "incomplete");
  EXPECT_EQ(row(3, "result"), "FAIL");
  EXPECT_EQ(row(3, "exit_code"), "1");
  EXPECT_EQ(row(3, "depth_far_result"), "FAIL");
  EXPECT_EQ(row(3, "depth_far_process_code"), "24");
}

TEST_F(LineOutputs, LibraryWarningsAndUndetectedBoardsAreExplained) {
  const TestDir temp("warnings");
  const fs::path& dir = temp.path();
  fs::copy(capture_set(), dir / "set", fs::copy_options::recursive);
  // A depth capture with one more slot that is not a depth frame: the library
  // warns about the slot count and checks the depth frames anyway.
  std::string far = read_text(dir / "set" / "depth_far.yaml");
  const size_t first_slot = far.find("  - { uImageType: 6");
  ASSERT_NE(first_slot, std::string::npos);
  const size_t end = far.find('\n', first_slot);
  far += far.substr(first_slot, end - first_slot + 1);
  far.replace(far.rfind("uImageType: 6"), 13, "uImageType: 7");
  write_text(dir / "set" / "depth_far.yaml", far);
  ToolRun r = run_tool({"run", "set/stereo.yaml", "--out", "stereo"}, dir);
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  r = run_tool({"run", "set/depth_far.yaml", "--dual-otp", "stereo/dual_otp.bin", "--out", "far"}, dir);
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("    library warning: Orvo_depth_check:Orvo depth image input num"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("      what it means: the capture holds ToF slots that are not depth frames"), std::string::npos)
      << r.out;
  EXPECT_FALSE(read_json(dir / "far" / "report.json")["steps"][0]["library_warnings"].empty());

  // A board image without a board: the failure names the pair, the camera and the file.
  cv::imwrite((dir / "blank.png").string(), cv::Mat(240, 320, CV_8UC1, cv::Scalar(255)));
  std::string stereo = read_text(dir / "set" / "stereo.yaml");
  stereo.replace(stereo.find("stereo/pair2_ir.png"), 19, "../blank.png");
  write_text(dir / "set" / "stereo.yaml", stereo);
  r = run_tool({"run", "set/stereo.yaml", "--out", "blank"}, dir);
  EXPECT_EQ(r.status, 1) << r.out << r.err;
  EXPECT_NE(r.out.find("no circle board found in pair 2 IR (set/../blank.png)"), std::string::npos) << r.out;
}

TEST_F(LineOutputs, MessagesSayWhatIsWrong) {
  const TestDir temp("messages");
  const fs::path& dir = temp.path();
  const ToolRun stereo = run_tool({"station", set(), "--out", "out"}, dir);
  ASSERT_EQ(stereo.status, 0) << stereo.err;
  write_text(dir / "afile", "x");
  struct Case {
    std::vector<std::string> args;
    int status;
    const char* expected;  // in standard error, or in standard output for verify
  };
  const Case cases[] = {
      {{"bogus"}, 2, "orvo-calib: error: unknown command 'bogus'; the commands are simulate, run, station, demo, dump, verify"},
      {{"-V"}, 2, "orvo-calib: error: unknown option '-V'"},
      {{"dump", "out/dual_otp.bin", "--out", "/nonexistent/x"}, 2, "/nonexistent/x: cannot write the text file: no folder /nonexistent"},
      {{"station", "afile"}, 2, "afile: is a file, not a capture folder"},
      {{"station", "missing"}, 2, "missing: no such capture folder"},
      {{"run", set() + "/stereo.yaml", "--out", "afile/x"}, 2, "afile/x: cannot create the output folder: "},
      {{"verify", "--kind", "dual", "out/offset_otp.bin"}, 1,
       "29069 bytes is the size of an offset OTP image, not of a dual one (--kind dual)"},
      {{"verify", "out/dual_otp.bin"}, 0, "px  k1 "},
  };
  for (const Case& c : cases) {
    const ToolRun r = run_tool(c.args, dir);
    EXPECT_EQ(r.status, c.status) << c.args[0] << "\n" << r.out << r.err;
    EXPECT_NE((r.err + r.out).find(c.expected), std::string::npos) << c.args[0] << ":\n" << r.out << r.err;
    EXPECT_EQ((r.err + r.out).find("A subcommand is required"), std::string::npos);
  }
  // A folder that exists but may not be written: said so, not "cannot create". Root may
  // write anywhere, so as root the tool runs without the capability to override file
  // modes (when setpriv is there); it keeps its user, so the emulator of a cross build can
  // still read its arm64 root in root's home.
  fs::create_directories(dir / "ro");
  fs::permissions(dir / "ro", fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                                  fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec);
  std::string limited;
  if (geteuid() == 0) {
    if (std::system("command -v setpriv >/dev/null 2>&1") == 0) {
      limited = "setpriv --bounding-set=-dac_override,-dac_read_search --inh-caps=-all ";
    }
  }
  if (geteuid() != 0 || !limited.empty()) {
    const std::string command = "cd " + orvo_tool_test::quoted(dir.string()) + " && " + limited +
                                orvo_tool_test::tool_command() + " run " +
                                orvo_tool_test::quoted(set() + "/crosstalk_250.yaml") + " --out ro 2>ro_err.txt";
    const int raw = std::system(command.c_str());
    EXPECT_EQ(WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, 2);
    EXPECT_NE(read_text(dir / "ro_err.txt").find("ro: the folder exists but is not writable (Permission denied)"),
              std::string::npos) << read_text(dir / "ro_err.txt");
  }

  const ToolRun v = run_tool({"verify", "out/dual_otp.bin"}, dir);
  EXPECT_NE(v.out.find(" k2 "), std::string::npos);
  EXPECT_NE(v.out.find(" p1 "), std::string::npos);
  EXPECT_NE(v.out.find(" p2 "), std::string::npos);
  EXPECT_NE(v.out.find(" k3 "), std::string::npos);
  EXPECT_EQ(v.out.find("k1..k3"), std::string::npos);
}

}  // namespace
