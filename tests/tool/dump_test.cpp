// The dump command writes through a temporary text file when no --out is
// given; that file is gone afterwards, whichever way the command ends.

#include <cstdlib>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "tool_runner.h"

namespace fs = std::filesystem;
using orvo_tool_test::TestDir;
using orvo_tool_test::run_tool;

namespace {

TEST(Dump, LeavesNoTemporaryFileBehind) {
  ORVO_REQUIRE_TOOL();
  const TestDir temp("dump_tmp");
  const fs::path scratch = temp.path() / "tmp";
  fs::create_directories(scratch);
  const fs::path image = fs::path(ORVO_SOURCE_DIR) / "fuzz/corpus/otp/dual-one-distance.bin";
  ::setenv("TMPDIR", scratch.c_str(), 1);
  const auto good = run_tool({"dump", image.string()}, temp.path());
  const auto bad_settings = run_tool({"dump", image.string(), "--settings", "/nonexistent.yaml"}, temp.path());
  ::unsetenv("TMPDIR");
  EXPECT_EQ(good.status, 0) << good.err;
  EXPECT_NE(good.out.find("163.2"), std::string::npos) << good.out;
  EXPECT_EQ(bad_settings.status, 2) << bad_settings.err;
  EXPECT_TRUE(fs::is_empty(scratch));
}

}  // namespace
