// Runs the orvo-calib executable the way an engineer does, from a shell, and
// keeps its exit status, standard output and standard error. The executable
// is found beside this test's build folder (build/bin/orvo-calib); tests skip
// when the tool was not built.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/emulator.h"

namespace orvo_tool_test {

struct ToolRun {
  int status = -1;
  std::string out;
  std::string err;
};

inline std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

inline std::filesystem::path tool_path() {
  const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe");
  return exe.parent_path().parent_path() / "bin" / "orvo-calib";
}

// Quotes a word for the shell.
inline std::string quoted(const std::string& word) {
  std::string out = "'";
  for (char c : word) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// The shell words that start orvo-calib (through the emulator in a cross build).
inline std::string tool_command() {
  std::string command;
  for (const std::string& w : orvo_test::emulator_words()) command += quoted(w) + " ";
  return command + quoted(tool_path().string());
}

// In a cross build a batch cannot start the tool again by itself (it is not a
// program of this machine): unless the test names a worker of its own, the
// workers are the tool behind the emulator, through a wrapper kept beside the
// test folders (never inside a folder a test inspects).
inline std::string cross_build_worker(const std::vector<std::string>& args, const std::string& env) {
  if (orvo_test::emulator_words().empty() || env.find("ORVO_CALIB_WORKER=") != std::string::npos) return "";
  bool batch = false;
  for (const std::string& a : args) batch = batch || a == "batch";
  if (!batch) return "";
  const std::filesystem::path script = std::filesystem::path(::testing::TempDir()) /
                                       ("orvo_emulated_worker_" + std::to_string(getpid()) + ".sh");
  if (!std::filesystem::exists(script)) {
    std::ofstream(script) << "#!/bin/sh\nexec " << tool_command() << " \"$@\"\n";
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);
  }
  return "ORVO_CALIB_WORKER=" + quoted(script.string()) + " ";
}

// Runs orvo-calib with args in folder work (created), capturing both streams;
// env holds shell assignments put in front of the command ("" none).
inline ToolRun run_tool(const std::vector<std::string>& args, const std::filesystem::path& work,
                        const std::string& env) {
  std::filesystem::create_directories(work);
  std::string command = "cd " + quoted(work.string()) + " && " + cross_build_worker(args, env) + env +
                        (env.empty() ? "" : " ") + tool_command();
  for (const std::string& a : args) command += " " + quoted(a);
  const auto out = work / "tool_stdout.txt";
  const auto err = work / "tool_stderr.txt";
  command += " >" + quoted(out.string()) + " 2>" + quoted(err.string());
  ToolRun run;
  const int raw = std::system(command.c_str());
  run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  run.out = read_text(out);
  run.err = read_text(err);
  return run;
}

inline ToolRun run_tool(const std::vector<std::string>& args, const std::filesystem::path& work) {
  return run_tool(args, work, "");
}

// A fresh, empty folder for one test, removed at the end unless the test
// failed (then it is kept for a look).
class TestDir {
 public:
  explicit TestDir(const std::string& name) {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string test = std::string(info->test_suite_name()) + "_" + info->name();
    for (char& c : test) {
      if (c == '/') c = '_';
    }
    path_ = std::filesystem::path(::testing::TempDir()) /
            ("orvo_tool_" + std::to_string(getpid()) + "_" + test + "_" + name);
    std::filesystem::remove_all(path_);
    std::filesystem::create_directories(path_);
  }
  ~TestDir() {
    std::error_code ec;
    if (!::testing::Test::HasFailure()) std::filesystem::remove_all(path_, ec);
  }
  TestDir(const TestDir&) = delete;
  TestDir& operator=(const TestDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  operator const std::filesystem::path&() const { return path_; }

 private:
  std::filesystem::path path_;
};

#define ORVO_REQUIRE_TOOL()                                                               \
  do {                                                                                    \
    if (!std::filesystem::exists(::orvo_tool_test::tool_path()))                          \
      GTEST_SKIP() << "orvo-calib is not built: " << ::orvo_tool_test::tool_path();       \
  } while (0)

}  // namespace orvo_tool_test
