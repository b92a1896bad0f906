// Inputs the fuzzers found, kept as regression cases of the station tool: each
// manifest must be rejected with status 2 and a message naming the file, never
// crash the tool or hang it.

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "tool_runner.h"

namespace fs = std::filesystem;
using orvo_tool_test::TestDir;
using orvo_tool_test::run_tool;

namespace {

struct FoundManifest {
  const char* name;  // the input's name in fuzz/corpus/manifest
  const char* why;   // what the input did to the file-storage reader
};

void PrintTo(const FoundManifest& c, std::ostream* os) { *os << c.name; }

class FuzzRegression : public ::testing::TestWithParam<FoundManifest> {};

TEST_P(FuzzRegression, ManifestIsRejectedAsNotAYamlDocument) {
  ORVO_REQUIRE_TOOL();
  const FoundManifest& c = GetParam();
  const fs::path input = fs::path(ORVO_SOURCE_DIR) / "fuzz/corpus/manifest" / (std::string(c.name) + ".yaml");
  const TestDir temp(c.name);
  fs::copy_file(input, temp.path() / "manifest.yaml");
  const auto run = run_tool({"run", "manifest.yaml", "--out", "out"}, temp.path());
  EXPECT_EQ(run.status, 2) << c.why;
  EXPECT_NE(run.err.find("manifest.yaml: not a valid file-storage YAML document"), std::string::npos) << run.err;
}

INSTANTIATE_TEST_SUITE_P(
    FoundInputs, FuzzRegression,
    ::testing::Values(
        FoundManifest{"regression-reader-length-error", "the reader throws a standard error, not its own type"},
        FoundManifest{"regression-reader-hang-flow-root", "a flow-collection root closes early on its first line: "
                                                          "the reader never returns"},
        FoundManifest{"regression-reader-hang-nul", "NUL bytes in a comment and a line: the reader never returns"}),
    [](const auto& info) {
      std::string name = info.param.name;
      for (char& ch : name) {
        if (ch == '-') ch = '_';
      }
      return name;
    });

}  // namespace
