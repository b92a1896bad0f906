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

#include <algorithm>
#include <cinttypes>
#include <cmath>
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
#include "orvo/otp_layout.h"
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

// The stored dual images were computed on x86-64. Their stereo figures come
// from OpenCV's calibration solver, whose own arithmetic differs between
// architectures in the last bits (the arm64 build of OpenCV fuses
// multiply-adds inside its solver, out of the library's reach). On any other
// architecture the dual image must therefore match byte for byte outside its
// float fields, carry a valid checksum, and agree in each float within 1e-4
// relative, the bound of the cross-architecture test; the offset image and
// every crosstalk and depth figure stay exact everywhere.
#if defined(__x86_64__)
constexpr bool kDualImageExact = true;
#else
constexpr bool kDualImageExact = false;
#endif
constexpr double kDualFloatTolerance = 1e-4;

float float_at(const std::vector<uint8_t>& bytes, size_t offset) {
  float value;
  std::memcpy(&value, bytes.data() + offset, sizeof value);
  return value;
}

// What is wrong with a dual image computed on another architecture than the
// stored one; empty when it agrees within the tolerance above.
std::string cross_architecture_dual_difference(const std::vector<uint8_t>& actual,
                                               const std::vector<uint8_t>& expected) {
  namespace otp = orvo::otp;
  if (actual.size() != otp::kDualImageSize || expected.size() != otp::kDualImageSize) {
    return "sizes " + std::to_string(actual.size()) + " and " + std::to_string(expected.size());
  }
  struct FloatRun {
    size_t offset;
    size_t count;
  };
  const FloatRun runs[] = {
      {otp::kBlockCam0Intrinsic, otp::kIntrinsicCount + otp::kDistortionCount},
      {otp::kBlockCam1Intrinsic, otp::kIntrinsicCount + otp::kDistortionCount},
      {otp::kBlockRotation, otp::kRotationCount + otp::kTranslationCount},
  };
  std::vector<bool> is_float(otp::kDualImageSize, false);
  std::ostringstream problems;
  for (const FloatRun& run : runs) {
    for (size_t i = 0; i < run.count; ++i) {
      const size_t at = otp::kDualBlock + run.offset + 4 * i;
      for (size_t b = 0; b < 4; ++b) is_float[at + b] = true;
      const double got = float_at(actual, at), want = float_at(expected, at);
      const double scale = std::max(std::fabs(want), 1e-6);
      if (!(std::fabs(got - want) <= kDualFloatTolerance * scale)) {
        problems << "float at byte " << at << ": " << got << " against " << want << "; ";
      }
    }
  }
  for (size_t i = 0; i < otp::kDualChecksum; ++i) {
    if (!is_float[i] && actual[i] != expected[i]) {
      problems << "byte " << i << " (not a float): " << int(actual[i]) << " against "
               << int(expected[i]) << "; ";
    }
  }
  unsigned sum = 0;
  for (size_t i = 0; i < otp::kDualChecksum; ++i) sum += actual[i];
  if (actual[otp::kDualChecksum] != sum % 255 + 1) problems << "checksum byte does not verify";
  return problems.str();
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

  if (kDualImageExact) {
    EXPECT_TRUE(out.dual == dual) << module.name << " dual image: " << first_difference(out.dual, dual);
  } else {
    EXPECT_EQ(cross_architecture_dual_difference(out.dual, dual), "") << module.name << " dual image";
  }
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
