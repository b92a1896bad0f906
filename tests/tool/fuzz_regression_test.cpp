// Inputs the fuzzers found, kept as regression cases of the station tool.

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "tool_runner.h"

namespace fs = std::filesystem;
using orvo_tool_test::TestDir;
using orvo_tool_test::run_tool;

namespace {

// A manifest on which the file-storage reader throws a standard error (not
// its own exception type): the tool must still reject it with status 2.
TEST(FuzzRegression, ManifestThatMakesTheReaderThrowAStandardError) {
  ORVO_REQUIRE_TOOL();
  const fs::path input = fs::path(ORVO_SOURCE_DIR) / "fuzz/corpus/manifest/regression-reader-length-error.yaml";
  const TestDir temp("length_error");
  fs::copy_file(input, temp.path() / "manifest.yaml");
  const auto run = run_tool({"run", "manifest.yaml", "--out", "out"}, temp.path());
  EXPECT_EQ(run.status, 2);
  EXPECT_NE(run.err.find("manifest.yaml: not a valid file-storage YAML document"), std::string::npos) << run.err;
}

}  // namespace
