// Golden outputs: the whole station sequence of a fixed set of simulated
// modules (stereo, crosstalk at 250 and 500 ps, depth check at 5 and 60 cm,
// each followed by OTP generation) must leave exactly the bytes stored under
// tests/golden/<module>/: the dual OTP image, the offset OTP image, and the
// figures of the crosstalk and depth stages (every float as its bit pattern).
// The captures are simulated at run time (the simulator is deterministic per
// seed); only the outputs are stored.
//
// Every kernel path of the build runs the whole set: the reference loops, the
// baseline vector loops and, where the processor has them, the AVX2 loops.
//
// ORVO_GOLDEN_UPDATE=1 rewrites the stored files from the current code; do
// that only for a change that is meant to change the figures.

#include <gtest/gtest.h>

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <ostream>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "golden_modules.h"
#include "kernels/kernel_path.h"
#include "orvo_host_log.h"

namespace orvo::kernels {
// Test names and parameters print the path's name.
inline void PrintTo(Path path, std::ostream* out) { *out << name(path); }
}  // namespace orvo::kernels

namespace {

using golden::SimulatedModule;
using golden::StationOutputs;

std::string golden_dir(const std::string& module) {
  return std::string(ORVO_TEST_DATA_DIR) + "/" + module;
}

std::vector<uint8_t> read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string read_text(const std::string& path) {
  const std::vector<uint8_t> bytes = read_file(path);
  return std::string(bytes.begin(), bytes.end());
}

void write_file(const std::string& path, const void* data, size_t size) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
  ASSERT_TRUE(out.good()) << "cannot write " << path;
}

bool update_requested() {
  const char* value = std::getenv("ORVO_GOLDEN_UPDATE");
  return value != nullptr && std::strcmp(value, "1") == 0;
}

// The first differing byte of two images, for the failure message.
std::string first_difference(const std::vector<uint8_t>& actual,
                             const std::vector<uint8_t>& expected) {
  if (actual.size() != expected.size()) {
    return "size " + std::to_string(actual.size()) + " != " + std::to_string(expected.size());
  }
  for (size_t k = 0; k < actual.size(); ++k) {
    if (actual[k] != expected[k]) {
      char text[96];
      std::snprintf(text, sizeof text, "first difference at byte %zu: 0x%02x != 0x%02x", k,
                    actual[k], expected[k]);
      return text;
    }
  }
  return "identical";
}

// The first differing line of two figure listings.
std::string first_line_difference(const std::string& actual, const std::string& expected) {
  std::istringstream a(actual);
  std::istringstream e(expected);
  std::string la;
  std::string le;
  int line = 1;
  while (true) {
    const bool more_a = static_cast<bool>(std::getline(a, la));
    const bool more_e = static_cast<bool>(std::getline(e, le));
    if (!more_a && !more_e) return "identical";
    if (la != le || more_a != more_e) {
      return "line " + std::to_string(line) + ": got \"" + (more_a ? la : "<end>") +
             "\", stored \"" + (more_e ? le : "<end>") + "\"";
    }
    ++line;
  }
}

using orvo::kernels::Path;

// Forces a kernel path for the life of the scope.
class ForcedPath {
 public:
  explicit ForcedPath(Path path) : forced_(orvo::kernels::force(path)) {}
  ~ForcedPath() { orvo::kernels::clear_forced(); }
  bool forced() const { return forced_; }

 private:
  bool forced_;
};

class GoldenOutputs : public ::testing::TestWithParam<std::tuple<SimulatedModule, Path>> {};

TEST_P(GoldenOutputs, StationSequenceGivesTheStoredBytes) {
  const SimulatedModule& module = std::get<0>(GetParam());
  const Path path = std::get<1>(GetParam());
  const ForcedPath forced(path);
  if (!forced.forced()) GTEST_SKIP() << "this processor has no separate fast kernel path";
  // The files are written from the reference loops only.
  if (update_requested() && path != Path::kReference) GTEST_SKIP();
  const StationOutputs out = golden::run_module(module);
  ASSERT_FALSE(out.dual.empty()) << "the handle could not be created";
  const std::string dir = golden_dir(module.name);

  if (update_requested()) {
    write_file(dir + "/dual_otp.bin", out.dual.data(), out.dual.size());
    write_file(dir + "/offset_otp.bin", out.offset.data(), out.offset.size());
    write_file(dir + "/figures.txt", out.figures.data(), out.figures.size());
    GTEST_SKIP() << "golden files of " << module.name << " rewritten";
  }

  const std::vector<uint8_t> dual = read_file(dir + "/dual_otp.bin");
  const std::vector<uint8_t> offset = read_file(dir + "/offset_otp.bin");
  const std::string figures = read_text(dir + "/figures.txt");
  ASSERT_FALSE(dual.empty()) << "missing " << dir << "/dual_otp.bin";
  ASSERT_FALSE(offset.empty()) << "missing " << dir << "/offset_otp.bin";
  ASSERT_FALSE(figures.empty()) << "missing " << dir << "/figures.txt";

  EXPECT_TRUE(out.dual == dual) << module.name << " dual image: " << first_difference(out.dual, dual);
  EXPECT_TRUE(out.offset == offset)
      << module.name << " offset image: " << first_difference(out.offset, offset);
  EXPECT_EQ(out.figures, figures) << module.name << " figures: "
                                  << first_line_difference(out.figures, figures);
}

INSTANTIATE_TEST_SUITE_P(
    ModulesAndPaths, GoldenOutputs,
    ::testing::Combine(::testing::ValuesIn(golden::modules()),
                       ::testing::Values(Path::kReference, Path::kPortable, Path::kFast)),
    [](const ::testing::TestParamInfo<std::tuple<SimulatedModule, Path>>& info) {
      std::string name = std::get<0>(info.param).name + "_" +
                         orvo::kernels::name(std::get<1>(info.param));
      for (char& c : name) {
        if (c == '-') c = '_';
      }
      return name;
    });

}  // namespace
