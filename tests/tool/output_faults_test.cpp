// What the disk and the line do to a run's outputs: a write that fails (a
// full disk, an I/O error), a kill in the middle of a --force replace, a
// second run into the same folder, a torn CSV line, a settings file that is
// there only once, hostile names. Faults come from a real full tmpfs where the
// test may mount one, otherwise from the LD_PRELOAD shim tests/common/fault_shim.c.

#include <fcntl.h>
#include <sys/types.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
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

void write_text(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

// Entries of dir other than the tool's captured streams.
std::vector<std::string> entries(const fs::path& dir) {
  std::vector<std::string> out;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir, ec)) {
    const std::string name = e.path().filename().string();
    if (name != "tool_stdout.txt" && name != "tool_stderr.txt") out.push_back(name);
  }
  std::sort(out.begin(), out.end());
  return out;
}

std::string joined(const std::vector<std::string>& names) {
  std::string out;
  for (const std::string& n : names) out += n + " ";
  return out;
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  size_t start = 0;
  for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
    out.push_back(text.substr(start, end - start));
  }
  if (start < text.size()) out.push_back(text.substr(start) + "<no line end>");
  return out;
}

// The environment words that load the fault shim, with the given faults.
std::string with_faults(const std::string& faults) {
#ifdef ORVO_FAULT_SHIM
  // A sanitized tool then finds its runtime behind the shim: that is meant.
  return std::string("ASAN_OPTIONS=\"${ASAN_OPTIONS:+$ASAN_OPTIONS:}verify_asan_link_order=0\" LD_PRELOAD=") +
         quoted(ORVO_FAULT_SHIM) + " " + faults;
#else
  return faults;
#endif
}

#ifdef ORVO_FAULT_SHIM
#define ORVO_REQUIRE_SHIM() (void)0
#else
#define ORVO_REQUIRE_SHIM() GTEST_SKIP() << "the fault shim is not built (cross build)"
#endif

const fs::path& capture_set() {
  static const fs::path root = fs::path(::testing::TempDir()) / ("orvo_faults_" + std::to_string(getpid()));
  static const fs::path set = root / "set";
  if (!fs::exists(set / "truth.yaml")) {
    fs::remove_all(root);
    const ToolRun r = run_tool({"simulate", "--out", set.string(), "--seed", "5"}, root);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
  }
  return set;
}

class OutputFaults : public ::testing::Test {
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

// Any output that cannot be written or synced ends the run with status 3 and
// a message naming the target and the cause; nothing is committed, nothing is
// left beside the target, and no CSV line claims a result.
TEST_F(OutputFaults, AnOutputThatCannotBeWrittenCommitsNothing) {
  ORVO_REQUIRE_SHIM();
  struct Case {
    const char* faults;
    const char* named;  // the file the message names
    const char* cause;
  };
  const Case cases[] = {
      {"ORVO_FAULT_WRITE=/dual_otp.bin", "dual_otp.bin", "No space left on device"},
      {"ORVO_FAULT_WRITE=/offset_otp.bin ORVO_FAULT_WRITE_MODE=half", "offset_otp.bin", "No space left on device"},
      {"ORVO_FAULT_WRITE=/dual_otp.txt", "dual_otp.txt", "No space left on device"},
      {"ORVO_FAULT_WRITE=/cameras.yaml", "cameras.yaml", "No space left on device"},
      {"ORVO_FAULT_WRITE=/calib.log", "calib.log", "No space left on device"},
      {"ORVO_FAULT_WRITE=/settings.yaml", "settings.yaml", "No space left on device"},
      {"ORVO_FAULT_WRITE=_residuals.png", "pictures/depth_5cm_plane_residuals.png", "No space left on device"},
      {"ORVO_FAULT_WRITE=/report.json", "report.json", "No space left on device"},
      {"ORVO_FAULT_FSYNC=/offsets_500.csv", "offsets_500.csv", "Input/output error"},
  };
  for (const Case& c : cases) {
    const TestDir temp(std::string(c.named).substr(std::string(c.named).rfind('/') + 1));
    const ToolRun r = run_tool({"station", set(), "--out", "out", "--csv", "line.csv"}, temp, with_faults(c.faults));
    EXPECT_EQ(r.status, 3) << c.faults << "\n" << r.out << r.err;
    EXPECT_NE(r.err.find(std::string("out: cannot write ") + c.named + " (" + c.cause + "); nothing was committed"),
              std::string::npos)
        << c.faults << "\n" << r.err;
    EXPECT_EQ(r.out.find("RESULT: PASS"), std::string::npos) << c.faults;
    EXPECT_EQ(entries(temp), std::vector<std::string>{}) << c.faults << ": left " << joined(entries(temp));
  }
}

// A real full disk: a tmpfs of a few sizes below what a station run needs.
// Every run either commits all of its outputs and says PASS, or commits none
// and exits 3; the station CSV on the same disk never holds a torn line.
TEST_F(OutputFaults, AFullDiskCommitsNothingAtAnyFillLevel) {
  if (geteuid() != 0 || std::system("command -v unshare >/dev/null 2>&1") != 0) {
    GTEST_SKIP() << "mounting a tmpfs needs root and unshare";
  }
  const TestDir temp("tmpfs");
  const fs::path disk = temp.path() / "disk";
  fs::create_directories(disk);
  // About 5 MB of outputs, most of it pictures: sizes that end the run at
  // its first steps' pictures, at later steps, near the end, and one that
  // holds it all.
  for (const int kb : {100, 1500, 3000, 4700, 6400}) {
    const std::string script = "mount -t tmpfs -o size=" + std::to_string(kb) + "k orvo_full " + quoted(disk.string()) +
                               " && " + orvo_tool_test::tool_command() + " station " + quoted(set()) + " --out " +
                               quoted((disk / "out").string()) + " --csv " + quoted((disk / "line.csv").string()) +
                               " >" + quoted((temp.path() / "o.txt").string()) + " 2>" +
                               quoted((temp.path() / "e.txt").string()) + "; echo $? >" +
                               quoted((temp.path() / "status").string()) + "; ls -A " + quoted(disk.string()) + " >" +
                               quoted((temp.path() / "left").string()) + "; cat " +
                               quoted((disk / "line.csv").string()) + " >" + quoted((temp.path() / "csv").string()) +
                               " 2>/dev/null; test -f " + quoted((disk / "out/report.json").string()) +
                               " && wc -c < " + quoted((disk / "out/dual_otp.bin").string()) + " >" +
                               quoted((temp.path() / "dual_size").string()) + "; true";
    fs::remove(temp.path() / "dual_size");
    ASSERT_EQ(std::system(("unshare -m sh -c " + quoted(script)).c_str()), 0) << kb;
    const int status = std::stoi(read_text(temp.path() / "status"));
    const std::string left = read_text(temp.path() / "left");
    const std::string err = read_text(temp.path() / "e.txt");
    if (status == 0) {
      EXPECT_NE(read_text(temp.path() / "o.txt").find("RESULT: PASS"), std::string::npos) << kb;
      EXPECT_EQ(left, "line.csv\nout\n") << kb << " kB";
      EXPECT_EQ(read_text(temp.path() / "dual_size"), "228\n") << kb << " kB";
      EXPECT_EQ(lines_of(read_text(temp.path() / "csv")).size(), 2u) << kb << " kB";
    } else {
      EXPECT_EQ(status, 3) << kb << " kB\n" << err;
      EXPECT_NE(err.find("No space left on device"), std::string::npos) << kb << " kB\n" << err;
      EXPECT_EQ(left, "") << kb << " kB: left " << left;
    }
    EXPECT_EQ(kb == 6400, status == 0) << kb << " kB\n" << err;
  }
}

// --force on a file system without the exchange rename: a kill between the
// two renames leaves the earlier result beside the target, and the next run
// into it puts it back before anything else.
TEST_F(OutputFaults, AKilledForceReplaceLosesNoResult) {
  ORVO_REQUIRE_SHIM();
  const TestDir temp("force");
  const fs::path& dir = temp.path();
  ASSERT_EQ(run_tool({"run", set() + "/stereo.yaml", "--out", "out", "--module-id", "FIRST"}, dir).status, 0);
  const std::string earlier = read_text(dir / "out" / "report.json");

  const ToolRun killed = run_tool({"run", set() + "/stereo.yaml", "--out", "out", "--force", "--module-id", "SECOND"},
                                  dir, with_faults("ORVO_FAULT_NO_EXCHANGE=1 ORVO_FAULT_KILL_AT_RENAME=2"));
  EXPECT_EQ(killed.status, 128 + SIGKILL) << killed.out << killed.err;  // as the shell gives a kill
  EXPECT_FALSE(fs::exists(dir / "out"));

  const ToolRun next = run_tool({"run", set() + "/stereo.yaml", "--out", "out", "--module-id", "THIRD"}, dir);
  EXPECT_EQ(next.status, 2) << next.err;  // the earlier outputs are back, and kept
  EXPECT_NE(next.err.find("put back the earlier outputs that a killed run had moved aside"), std::string::npos)
      << next.err;
  EXPECT_NE(next.err.find("module FIRST"), std::string::npos) << next.err;
  EXPECT_EQ(read_text(dir / "out" / "report.json"), earlier);
  EXPECT_EQ(entries(dir), std::vector<std::string>{"out"}) << joined(entries(dir));

  // Without the exchange and without a kill, the replace goes through.
  const ToolRun forced = run_tool({"run", set() + "/stereo.yaml", "--out", "out", "--force", "--module-id", "FOURTH"},
                                  dir, with_faults("ORVO_FAULT_NO_EXCHANGE=1"));
  EXPECT_EQ(forced.status, 0) << forced.err;
  EXPECT_NE(read_text(dir / "out" / "report.json").find("\"FOURTH\""), std::string::npos);
  EXPECT_EQ(entries(dir), std::vector<std::string>{"out"}) << joined(entries(dir));
}

// A station run whose standard output is a full pipe: it takes the lock of
// its output folder, prints its first progress line and blocks there until
// the pipe is read. Returns its process and the pipe's reading end.
pid_t start_blocked_run(const fs::path& dir, const std::vector<std::string>& args, int* read_end) {
  int fds[2];
  if (pipe(fds) != 0) return -1;
  fcntl(fds[1], F_SETFL, O_NONBLOCK);
  const std::vector<char> block(4096, 'x');
  while (write(fds[1], block.data(), block.size()) > 0) {
  }
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(fds[1], STDOUT_FILENO);
    fcntl(STDOUT_FILENO, F_SETFL, 0);
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, STDERR_FILENO);
    close(fds[0]);
    if (chdir(dir.c_str()) != 0) _exit(97);
    std::vector<std::string> words = orvo_test::emulator_words();
    words.push_back(orvo_tool_test::tool_path().string());
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    execvp(argv[0], argv.data());
    _exit(98);
  }
  close(fds[1]);
  *read_end = fds[0];
  return pid;
}

// Waits (up to 20 s) until a temporary folder shows in dir.
void wait_for_partial(const fs::path& dir) {
  for (int i = 0; i < 2000; ++i) {
    for (const std::string& e : entries(dir)) {
      if (e.find(".partial-") != std::string::npos) return;
    }
    usleep(10000);
  }
  ADD_FAILURE() << "no temporary folder appeared in " << dir;
}

int finish(pid_t pid, int read_end) {
  char buffer[4096];
  while (read(read_end, buffer, sizeof buffer) > 0) {
  }
  close(read_end);
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// One run per target: while a run writes into a folder, a second one into
// the same folder is refused, with --force or without; the first one ends as
// if alone. A temporary folder left by a killed run is removed by the next.
TEST_F(OutputFaults, OneRunPerTarget) {
  const TestDir temp("lock");
  const fs::path& dir = temp.path();
  int pipe_end = -1;
  const pid_t first = start_blocked_run(dir, {"station", set(), "--out", "out"}, &pipe_end);
  ASSERT_GT(first, 0);
  wait_for_partial(dir);  // the first run holds the lock once its temporary folder is there
  for (const bool force : {false, true}) {
    std::vector<std::string> args = {"station", set(), "--out", "out"};
    if (force) args.push_back("--force");
    const ToolRun second = run_tool(args, dir);
    EXPECT_EQ(second.status, 2) << second.out << second.err;
    EXPECT_NE(second.err.find("out: another run is writing into this output folder (process " +
                              std::to_string(first) + "); wait for it to end"),
              std::string::npos)
        << second.err;
  }
  EXPECT_EQ(finish(first, pipe_end), 0);
  EXPECT_TRUE(fs::exists(dir / "out" / "dual_otp.bin"));

  // What a killed run leaves: its temporary folder, and no lock held.
  fs::create_directories(dir / ".again.partial-Ab12Cd" / "pictures");
  write_text(dir / ".again.partial-Ab12Cd" / "calib.log", "half a log\n");
  const ToolRun next = run_tool({"run", set() + "/stereo.yaml", "--out", "again"}, dir);
  EXPECT_EQ(next.status, 0) << next.err;
  EXPECT_NE(next.err.find("again: removed .again.partial-Ab12Cd, left by a run that was killed"), std::string::npos)
      << next.err;
  EXPECT_EQ(entries(dir), (std::vector<std::string>{"again", "out"})) << joined(entries(dir));
}

// The station CSV: an append that fails halfway is rolled back; a last line
// torn by an earlier fault is removed before the next line; the line of a
// committed run can be added from its report, once.
TEST_F(OutputFaults, TheStationCsvNeverTears) {
  ORVO_REQUIRE_SHIM();
  const TestDir temp("csv");
  const fs::path& dir = temp.path();
  ASSERT_EQ(run_tool({"run", set() + "/stereo.yaml", "--out", "a", "--csv", "line.csv", "--module-id", "A"}, dir).status,
            0);
  const std::string before = read_text(dir / "line.csv");

  const ToolRun torn = run_tool({"run", set() + "/stereo.yaml", "--out", "b", "--csv", "line.csv", "--module-id", "B"},
                                dir, with_faults("ORVO_FAULT_WRITE=/line.csv ORVO_FAULT_WRITE_MODE=half"));
  EXPECT_EQ(torn.status, 3) << torn.err;
  EXPECT_NE(torn.err.find("line.csv: cannot append to the CSV file (No space left on device); it is as it was"),
            std::string::npos)
      << torn.err;
  EXPECT_NE(torn.err.find("add it with: orvo-calib csv-add b/report.json --csv line.csv"), std::string::npos)
      << torn.err;
  EXPECT_EQ(read_text(dir / "line.csv"), before);
  EXPECT_TRUE(fs::exists(dir / "b" / "report.json"));  // the result itself is committed

  ToolRun add = run_tool({"csv-add", "b/report.json", "--csv", "line.csv"}, dir);
  EXPECT_EQ(add.status, 0) << add.err;
  std::vector<std::string> rows = lines_of(read_text(dir / "line.csv"));
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[2].find("2,B,"), 0u) << rows[2];
  add = run_tool({"csv-add", "b", "--csv", "line.csv"}, dir);
  EXPECT_EQ(add.status, 2);
  EXPECT_NE(add.err.find("line.csv: already holds the line of this run; nothing was appended"), std::string::npos)
      << add.err;
  EXPECT_EQ(lines_of(read_text(dir / "line.csv")).size(), 3u);

  // A line torn by a power cut: removed, said so, and the next line whole.
  std::ofstream(dir / "line.csv", std::ios::app) << "1,C,ST-1,ana,run,/captures/C/stereo.ya";
  const ToolRun next = run_tool({"run", set() + "/stereo.yaml", "--out", "d", "--csv", "line.csv", "--module-id", "D"}, dir);
  EXPECT_EQ(next.status, 0) << next.err;
  EXPECT_NE(next.err.find("line.csv: removed an incomplete last line (38 bytes: \"1,C,ST-1,ana,run,/captures/C/stereo.ya\")"),
            std::string::npos)
      << next.err;
  rows = lines_of(read_text(dir / "line.csv"));
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(rows[3].find("2,D,"), 0u) << rows[3];
  const std::string header_cells = rows[0];
  for (const std::string& row : rows) {
    EXPECT_EQ(std::count(row.begin(), row.end(), ','), std::count(header_cells.begin(), header_cells.end(), ','))
        << row;
  }

  // A report that is not a committed result (its folder lacks an output) is refused.
  fs::remove(dir / "d" / "calib.log");
  add = run_tool({"csv-add", "d", "--csv", "line.csv"}, dir);
  EXPECT_EQ(add.status, 2);
  EXPECT_NE(add.err.find("the folder lacks outputs its report lists (calib.log)"), std::string::npos) << add.err;
}

// CSV cells that a spreadsheet would run as a formula are neutralised;
// numbers, negative ones too, stay as they are.
TEST_F(OutputFaults, CsvCellsCannotBeFormulas) {
  const TestDir temp("formula");
  const ToolRun r = run_tool({"run", set() + "/stereo.yaml", "--out", "out", "--csv", "line.csv", "--module-id",
                              "=HYPERLINK(\"http://x\",\"M\")", "--station-id", "+1-555", "--operator", "@ana"},
                             temp);
  ASSERT_EQ(r.status, 0) << r.err;
  const std::vector<std::string> rows = lines_of(read_text(temp.path() / "line.csv"));
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[1].find("2,\"'=HYPERLINK(\"\"http://x\"\",\"\"M\"\")\",'+1-555,'@ana,run,"), 0u) << rows[1];
  // The report keeps the identifiers as given.
  EXPECT_NE(read_text(temp.path() / "out" / "report.json").find("\"station_id\": \"+1-555\""), std::string::npos);
  // A negative figure of the run is a number, not neutralised.
  EXPECT_EQ(rows[1].find(",'-"), std::string::npos) << rows[1];
}

// The settings file is read once: what is hashed, handed to the library and
// copied into the outputs are the same bytes, also when the file is replaced
// while the run is on.
TEST_F(OutputFaults, OneSettingsFilePerRun) {
  const TestDir temp("settings");
  const fs::path& dir = temp.path();
  const std::string original = read_text(fs::path(ORVO_SOURCE_DIR) / "config" / "settings.yaml");
  write_text(dir / "s.yaml", original);
  int pipe_end = -1;
  const pid_t run = start_blocked_run(dir, {"station", set(), "--out", "out", "--settings", "s.yaml"}, &pipe_end);
  ASSERT_GT(run, 0);
  wait_for_partial(dir);
  // The run is past its start (it holds the lock and has begun its first step).
  write_text(dir / "new.yaml", original + "# replaced\n");
  fs::rename(dir / "new.yaml", dir / "s.yaml");
  EXPECT_EQ(finish(run, pipe_end), 0);
  EXPECT_EQ(read_text(dir / "out" / "settings.yaml"), original);
  const json report = json::parse(read_text(dir / "out" / "report.json"), nullptr, false);
  ASSERT_TRUE(report.is_object());
  write_text(dir / "original.yaml", original);
  std::FILE* pipe = popen(("sha256sum " + quoted((dir / "original.yaml").string())).c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  char sum[65] = {0};
  ASSERT_EQ(std::fread(sum, 1, 64, pipe), 64u);
  pclose(pipe);
  EXPECT_EQ(report["settings"]["sha256"], std::string(sum));
}

// Names that are not valid UTF-8 or carry bidirectional controls are refused
// before the first stage, and so is a target that cannot become the output
// folder: a dangling link, a name with no room for the temporary folder.
TEST_F(OutputFaults, HostileNamesAndTargetsAreRefusedBeforeTheFirstStage) {
  const TestDir temp("names");
  const fs::path& dir = temp.path();
  fs::create_symlink(dir / "nowhere", dir / "dangling");
  struct Case {
    std::vector<std::string> args;
    const char* message;
  };
  const std::string stereo = set() + "/stereo.yaml";
  const Case cases[] = {
      {{"--module-id", "M\xe9-1"}, "--module-id: is not valid UTF-8 (byte 1 is 0xE9)"},
      {{"--operator", "ana\xe2\x80\xae" "exe.txt"}, "--operator: holds the bidirectional control U+202E (at byte 3)"},
      {{"--out", "out\xff"}, "--out: is not valid UTF-8 (byte 3 is 0xFF)"},
      {{"--csv", "lines\xe2\x81\xa6.csv"}, "--csv: holds the bidirectional control U+2066"},
      {{"--out", "dangling"}, "dangling: is a symbolic link to nothing"},
      {{"--out", std::string(250, 'o')}, "the folder name is 250 bytes long; at most 235"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"run", stereo};
    if (c.args[0] != "--out") args.insert(args.end(), {"--out", "out"});
    args.insert(args.end(), c.args.begin(), c.args.end());
    const ToolRun r = run_tool(args, dir);
    EXPECT_EQ(r.status, 2) << c.message << "\n" << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_EQ(r.out.find("[1/1]"), std::string::npos) << c.message << ": a stage ran";
    EXPECT_EQ(entries(dir), std::vector<std::string>{"dangling"}) << c.message << ": left " << joined(entries(dir));
  }
  // A mount point cannot be replaced by a rename beside it.
  struct stat shm {}, dev {};
  if (stat("/dev/shm", &shm) == 0 && stat("/dev", &dev) == 0 && shm.st_dev != dev.st_dev) {
    const ToolRun r = run_tool({"run", stereo, "--out", "/dev/shm"}, dir);
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_NE(r.err.find("/dev/shm: is a mount point"), std::string::npos) << r.err;
  }
}

}  // namespace

namespace {

// --force replaces what the earlier run wrote and nothing else: a file its
// report does not list, in pictures/, rejected/ or anywhere, stops the
// replace and is named.
TEST_F(OutputFaults, ForceReplacesOnlyWhatTheEarlierRunWrote) {
  const TestDir temp("own");
  const fs::path& dir = temp.path();
  ASSERT_EQ(run_tool({"run", set() + "/stereo.yaml", "--out", "out"}, dir).status, 0);
  write_text(dir / "out" / "pictures" / "readback.bin", "read back from the module\n");
  fs::create_directories(dir / "out" / "rejected" / "set");
  write_text(dir / "out" / "rejected" / "set" / "notes.txt", "the engineer's notes\n");
  ToolRun r = run_tool({"run", set() + "/stereo.yaml", "--out", "out", "--force"}, dir);
  EXPECT_EQ(r.status, 2) << r.err;
  EXPECT_NE(r.err.find("out: holds files that the earlier run's report.json does not list "
                       "(pictures/readback.bin, rejected/set/notes.txt); they are not replaced"),
            std::string::npos)
      << r.err;
  EXPECT_EQ(read_text(dir / "out" / "rejected" / "set" / "notes.txt"), "the engineer's notes\n");
  EXPECT_EQ(read_text(dir / "out" / "pictures" / "readback.bin"), "read back from the module\n");
  fs::remove(dir / "out" / "pictures" / "readback.bin");
  fs::remove_all(dir / "out" / "rejected");
  r = run_tool({"run", set() + "/stereo.yaml", "--out", "out", "--force"}, dir);
  EXPECT_EQ(r.status, 0) << r.err;
}

}  // namespace

namespace {

// A batch says what it did not judge: a symbolic link to a module's folder
// and a folder whose name is not valid UTF-8 are reported (and make the exit
// status non-zero) instead of being skipped or ending the whole batch; a
// folder left by a batch that did not finish is not taken over.
TEST_F(OutputFaults, ABatchReportsWhatItDidNotJudge) {
  const TestDir temp("batch");
  const fs::path& dir = temp.path();
  fs::create_directories(dir / "archive");
  fs::copy(set(), dir / "archive" / "a", fs::copy_options::recursive);
  fs::copy(set(), dir / "archive" / "caf\xe9", fs::copy_options::recursive);
  fs::create_directory_symlink(dir / "archive" / "a", dir / "archive" / "link");
  ToolRun r = run_tool({"batch", "archive", "--jobs", "2", "--out", "b"}, dir);
  EXPECT_EQ(r.status, 1) << r.out << r.err;
  const json yield = json::parse(read_text(dir / "b" / "yield.json"), nullptr, false);
  ASSERT_TRUE(yield.is_object()) << read_text(dir / "b" / "yield.json");
  EXPECT_EQ(yield["modules"], 3);
  EXPECT_EQ(yield["passed"], 1);
  std::string not_judged;
  for (const json& m : yield["not_judged"]) not_judged += m["module"].get<std::string>() + ": " + m["outcome"].get<std::string>() + "\n";
  EXPECT_NE(not_judged.find("link: not judged: a symbolic link to a folder, not followed"), std::string::npos)
      << not_judged;
  EXPECT_NE(not_judged.find("not judged: its folder name is not valid UTF-8"), std::string::npos) << not_judged;

  // The settings every module was judged with, and each module's line with its id and reason.
  EXPECT_EQ(yield["settings"]["sha256"].get<std::string>().size(), 64u) << yield["settings"];
  const std::vector<std::string> rows = lines_of(read_text(dir / "b" / "batch.csv"));
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(rows[0].find("module,outcome,reason,worker_seconds,schema,module_id,"), 0u) << rows[0];
  EXPECT_EQ(rows[1].find("a,pass,,"), 0u) << rows[1];
  EXPECT_NE(rows[1].find(",2,a,"), std::string::npos) << rows[1];

  // A batch that did not finish leaves modules/ without batch.csv.
  fs::remove(dir / "b" / "batch.csv");
  r = run_tool({"batch", "archive", "--jobs", "2", "--out", "b"}, dir);
  EXPECT_EQ(r.status, 2) << r.err;
  EXPECT_NE(r.err.find("b: holds the modules of an earlier batch that did not finish"), std::string::npos) << r.err;
}

}  // namespace

namespace {

// A system clock set back during a run gives an end before the start: the
// report and the summary say so.
TEST_F(OutputFaults, AClockSetBackIsReported) {
  ORVO_REQUIRE_SHIM();
  const TestDir temp("clock");
  const ToolRun r = run_tool({"run", set() + "/stereo.yaml", "--out", "out"}, temp,
                             with_faults("ORVO_FAULT_CLOCK_BACK_AFTER=1"));
  ASSERT_EQ(r.status, 0) << r.err;
  const json report = json::parse(read_text(temp.path() / "out" / "report.json"), nullptr, false);
  ASSERT_TRUE(report.is_object());
  EXPECT_LT(report["ended_utc"].get<std::string>(), report["started_utc"].get<std::string>());
  EXPECT_NE(report.value("clock_stepped_back", "").find("the system clock was set back during the run"),
            std::string::npos);
  EXPECT_NE(r.out.find("(the clock was set back during the run; "), std::string::npos) << r.out;
}

}  // namespace

namespace {

// A depth step that failed for a reason of its own (a frame count), its
// figures within their limits: its pictures carry a red band, not a green one.
TEST_F(OutputFaults, APictureOfAFailedStepIsNeverGreen) {
  const TestDir temp("band");
  const fs::path& dir = temp.path();
  ASSERT_EQ(run_tool({"run", set() + "/stereo.yaml", "--out", "stereo"}, dir).status, 0);
  std::string settings = read_text(fs::path(ORVO_SOURCE_DIR) / "config" / "settings.yaml");
  const std::string from = "Depth_Check_parameter: \"{10,10,";
  ASSERT_NE(settings.find(from), std::string::npos);
  settings.replace(settings.find(from), from.size(), "Depth_Check_parameter: \"{10,11,");
  write_text(dir / "s.yaml", settings);
  const ToolRun r = run_tool({"run", set() + "/depth_far.yaml", "--dual-otp", "stereo/dual_otp.bin", "--settings",
                              "s.yaml", "--out", "out"},
                             dir);
  ASSERT_EQ(r.status, 1) << r.out << r.err;
  ASSERT_NE(r.out.find("frame count differs from the configured count (code 2)"), std::string::npos) << r.out;
  for (const char* picture : {"depth_60cm_frame.png", "depth_60cm_plane_residuals.png"}) {
    const fs::path path = dir / "out" / "pictures" / picture;
    if (!fs::exists(path)) continue;
    const cv::Mat image = cv::imread(path.string(), cv::IMREAD_COLOR);
    ASSERT_FALSE(image.empty()) << picture;
    const cv::Vec3b band = image.at<cv::Vec3b>(3, 3);  // BGR
    EXPECT_GT(band[2], 150) << picture << ": the band is not red";
    EXPECT_LT(band[1], 100) << picture << ": the band is not red";
  }
  EXPECT_TRUE(fs::exists(dir / "out" / "pictures" / "depth_60cm_frame.png"));
}

}  // namespace

namespace {

// Files whose name begins with prefix, in dir and below.
std::vector<std::string> files_named(const fs::path& dir, const std::string& prefix) {
  std::vector<std::string> out;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->path().filename().string().rfind(prefix, 0) == 0) out.push_back(it->path().string());
  }
  return out;
}

// Every output of a batch is written whole or not at all: a full disk while
// batch.csv, a histogram or yield.html is written ends the batch with status
// 3 naming the file and the cause, and leaves neither a torn file nor a
// temporary one; the rerun is refused as that of a batch that did not finish.
TEST_F(OutputFaults, ABatchWritesEachOutputWholeOrNotAtAll) {
  ORVO_REQUIRE_SHIM();
  const TestDir temp("batch_whole");
  const fs::path& dir = temp.path();
  fs::create_directories(dir / "archive");
  fs::copy(set(), dir / "archive" / "a", fs::copy_options::recursive);
  struct Case {
    const char* faults;
    const char* file;  // relative to the batch's folder
  };
  const Case cases[] = {
      {"ORVO_FAULT_WRITE=batch.csv", "batch.csv"},
      {"ORVO_FAULT_WRITE=stereo_translation_x.png ORVO_FAULT_WRITE_MODE=half", "yield/stereo_translation_x.png"},
      {"ORVO_FAULT_WRITE=yield.html", "yield.html"},
      {"ORVO_FAULT_FSYNC=yield.json", "yield.json"},
  };
  for (const Case& c : cases) {
    const std::string out = "b" + std::to_string(&c - cases);
    const ToolRun r = run_tool({"batch", "archive", "--jobs", "1", "--out", out}, dir, with_faults(c.faults));
    EXPECT_EQ(r.status, 3) << c.faults << "\n" << r.out << r.err;
    const std::string cause = std::string(c.faults).find("FSYNC") != std::string::npos ? "Input/output error"
                                                                                        : "No space left on device";
    EXPECT_NE(r.err.find(out + "/" + c.file + ": cannot be written (" + cause + ")"), std::string::npos)
        << c.faults << "\n" << r.err;
    EXPECT_FALSE(fs::exists(dir / out / c.file)) << c.faults << ": a torn " << c.file << " was left";
    EXPECT_EQ(files_named(dir / out, ".partial-"), std::vector<std::string>{}) << c.faults;
    if (std::string(c.file) != "batch.csv") {
      EXPECT_FALSE(fs::exists(dir / out / "batch.csv")) << c.faults;
    }
  }
  const ToolRun again = run_tool({"batch", "archive", "--jobs", "1", "--out", "b0"}, dir);
  EXPECT_EQ(again.status, 2) << again.err;
  EXPECT_NE(again.err.find("b0: holds the modules of an earlier batch that did not finish"), std::string::npos)
      << again.err;
}

// A worker that logs without end: its log keeps the first --max-log-bytes and
// a note of what was left out, the worker is not held up (its module is
// judged), and a log that cannot be written makes the batch's status 3.
TEST_F(OutputFaults, AWorkersLogIsCapped) {
  const TestDir temp("batch_log");
  const fs::path& dir = temp.path();
  fs::create_directories(dir / "archive");
  for (const char* m : {"chatty", "quiet"}) fs::copy(set(), dir / "archive" / m, fs::copy_options::recursive);
  const fs::path wrapper = dir / "worker.sh";
  write_text(wrapper, "#!/bin/sh\n"
                      "case \"$2\" in\n"
                      "  */chatty) yes 'a worker that logs without end' | head -c 20000000 ;;\n"
                      "esac\n"
                      "exec " + orvo_tool_test::tool_command() + " \"$@\"\n");
  fs::permissions(wrapper, fs::perms::owner_all);
  const std::string worker = "ORVO_CALIB_WORKER=" + quoted(wrapper.string());
  ToolRun r = run_tool({"batch", "archive", "--jobs", "2", "--max-log-bytes", "65536", "--out", "b"}, dir, worker);
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  const std::string chatty = read_text(dir / "b" / "modules" / "chatty.log");
  EXPECT_LE(chatty.size(), 65536u + 200u);
  EXPECT_EQ(chatty.compare(0, 31, "a worker that logs without end\n"), 0);
  const std::string note = "\norvo-calib batch: the log is cut here, at 65536 bytes (--max-log-bytes); ";
  const size_t at = chatty.find(note);
  ASSERT_NE(at, std::string::npos) << chatty.substr(chatty.size() > 300 ? chatty.size() - 300 : 0);
  EXPECT_GE(std::stoull(chatty.substr(at + note.size())), 20000000ull - 65536ull);
  EXPECT_NE(chatty.find(" more bytes of the worker's output were not kept\n", at), std::string::npos);
  // The other worker's log is whole.
  EXPECT_NE(read_text(dir / "b" / "modules" / "quiet.log").find("RESULT: PASS (exit 0)"), std::string::npos);

  ORVO_REQUIRE_SHIM();
  r = run_tool({"batch", "archive", "--jobs", "2", "--out", "full"}, dir, with_faults("ORVO_FAULT_WRITE=/quiet.log"));
  EXPECT_EQ(r.status, 3) << r.out << r.err;
  EXPECT_NE(r.err.find("full/modules/quiet.log: cannot be written (No space left on device); the worker's log is "
                       "incomplete"),
            std::string::npos)
      << r.err;
  EXPECT_TRUE(fs::exists(dir / "full" / "batch.csv"));
}

}  // namespace
