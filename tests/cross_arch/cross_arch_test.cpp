// The station on another architecture: the tool of this build (run through the
// emulator in a cross build) and the reference tool (a native build) run the
// station on the same simulated modules, and every output is compared.
//
// What must hold, and what this test enforces:
// - the offset OTP image, the offsets CSVs, the depth and crosstalk figures,
//   their pictures, the settings copy and every text that is not a stereo
//   figure are identical, byte for byte;
// - the dual OTP image, the camera file (cameras.yaml) and the stereo figures
//   agree to a relative 1e-4, and the stereo pictures, drawn from those
//   figures, differ in at most a quarter of a percent of their pixels (a
//   tick label whose value lies at a rounding boundary): the
//   stereo solver is OpenCV's, whose arithmetic (compiled with fused
//   multiply-adds on arm64) differs in the last bits between architectures.
//   Stored as floats most figures then agree or differ by an ulp or two; the
//   least determined one, the RGB camera's k3, moves most (1.0e-5 relative on
//   the module of seed 13, the worst of sixteen).
// The largest relative differences are printed.

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include "common/emulator.h"
#include "orvo/otp_layout.h"

namespace {

namespace fs = std::filesystem;
namespace otp = orvo::otp;
using nlohmann::json;

constexpr double kStereoTolerance = 1e-4;  // relative, dual image and stereo figures
constexpr double kStereoPictureShare = 2.5e-3;  // of a stereo picture's pixels
// Simulated modules: 13 moves most between arm64 and x86-64 of sixteen tried,
// 3 changes ten bytes of the dual image, 7 is the demo's, 2 changes a tick
// label of the board poses picture.
constexpr int kSeeds[] = {3, 7, 13, 2};

std::string quoted(const std::string& word) {
  std::string out = "'";
  for (char c : word) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// Runs program (prefixed by the emulator words given) with args in folder work;
// returns the exit status, standard output and error going to files there.
int run(const std::vector<std::string>& prefix, const std::string& program,
        const std::vector<std::string>& args, const fs::path& work) {
  fs::create_directories(work);
  std::string command = "cd " + quoted(work.string()) + " &&";
  for (const std::string& w : prefix) command += " " + quoted(w);
  command += " " + quoted(program);
  for (const std::string& a : args) command += " " + quoted(a);
  command += " >stdout.txt 2>stderr.txt";
  const int raw = std::system(command.c_str());
  return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

double relative_difference(double a, double b) {
  if (a == b) return 0.0;
  return std::fabs(a - b) / std::max(std::fabs(a), std::fabs(b));
}

// The largest relative difference seen in one kind of output, and where.
struct Largest {
  double value = 0.0;
  std::string where = "-";
  int differing = 0;
  int compared = 0;
  void see(double a, double b, const std::string& at) {
    ++compared;
    const double d = relative_difference(a, b);
    if (d > 0.0) ++differing;
    if (d > value) {
      value = d;
      where = at;
    }
  }
  std::string text() const {
    char buf[256];
    std::snprintf(buf, sizeof buf, "%d of %d values differ, largest relative difference %.3g (%s)",
                  differing, compared, value, where.c_str());
    return buf;
  }
};

uint8_t checksum(const std::string& bytes, size_t begin, size_t end) {
  unsigned sum = 0;
  for (size_t i = begin; i < end; ++i) sum += static_cast<uint8_t>(bytes[i]);
  return static_cast<uint8_t>(sum % 255 + 1);
}

float float_at(const std::string& bytes, size_t offset) {
  float v;
  std::memcpy(&v, bytes.data() + offset, sizeof v);
  return v;
}

// The dual image: header and reserved bytes identical, each image's checksum
// right, the floats within the stereo tolerance.
void compare_dual_image(const std::string& ref, const std::string& here, Largest* largest) {
  ASSERT_EQ(ref.size(), otp::kDualImageSize);
  ASSERT_EQ(here.size(), otp::kDualImageSize);
  EXPECT_EQ(ref.substr(0, otp::kDualBlock), here.substr(0, otp::kDualBlock)) << "header differs";
  for (const std::string* image : {&ref, &here}) {
    EXPECT_EQ(static_cast<uint8_t>((*image)[otp::kDualChecksum]),
              checksum(*image, 0, otp::kDualChecksum));
  }
  struct Field {
    const char* name;
    size_t offset;
    size_t count;
  };
  const Field floats[] = {{"rgb intrinsics", otp::kBlockCam0Intrinsic, otp::kIntrinsicCount},
                          {"rgb distortion", otp::kBlockCam0Distortion, otp::kDistortionCount},
                          {"ir intrinsics", otp::kBlockCam1Intrinsic, otp::kIntrinsicCount},
                          {"ir distortion", otp::kBlockCam1Distortion, otp::kDistortionCount},
                          {"rotation", otp::kBlockRotation, otp::kRotationCount},
                          {"translation", otp::kBlockTranslation, otp::kTranslationCount}};
  for (const Field& f : floats) {
    for (size_t i = 0; i < f.count; ++i) {
      const size_t at = otp::kDualBlock + f.offset + 4 * i;
      const float a = float_at(ref, at), b = float_at(here, at);
      largest->see(a, b, std::string(f.name) + " " + std::to_string(i));
      EXPECT_LE(relative_difference(a, b), kStereoTolerance)
          << f.name << " " << i << ": " << a << " vs " << b;
    }
  }
  for (size_t reserved : {otp::kBlockCam0Reserved, otp::kBlockCam1Reserved}) {
    const size_t at = otp::kDualBlock + reserved;
    EXPECT_EQ(ref.substr(at, otp::kBlockReservedSize), here.substr(at, otp::kBlockReservedSize));
  }
}

// The share of pixels that differ between two pictures (1 when they cannot be
// compared: unreadable, or of another size or kind).
double differing_share(const fs::path& a, const fs::path& b) {
  const cv::Mat x = cv::imread(a.string(), cv::IMREAD_UNCHANGED);
  const cv::Mat y = cv::imread(b.string(), cv::IMREAD_UNCHANGED);
  if (x.empty() || x.size() != y.size() || x.type() != y.type()) return 1.0;
  const size_t pixel = x.elemSize();
  size_t differing = 0;
  for (int r = 0; r < x.rows; ++r) {
    for (int c = 0; c < x.cols; ++c) differing += std::memcmp(x.ptr(r, c), y.ptr(r, c), pixel) != 0;
  }
  return static_cast<double>(differing) / x.total();
}

// A stereo picture: identical, or differing in few enough pixels.
struct PictureShares {
  int identical = 0, compared = 0;
  double largest = 0.0;
  std::string where = "-";
  void compare(const fs::path& ref, const fs::path& here, const std::string& name) {
    ++compared;
    const double share = differing_share(ref, here);
    identical += share == 0.0;
    if (share > largest) {
      largest = share;
      where = name;
    }
    EXPECT_LE(share, kStereoPictureShare) << name << ": " << share * 100 << " % of the pixels differ";
  }
  std::string text() const {
    char buf[256];
    std::snprintf(buf, sizeof buf, "%d of %d identical, at most %.3g %% of a picture's pixels differ (%s)",
                  identical, compared, largest * 100, where.c_str());
    return buf;
  }
};

// Entries of the report whose values differ from run to run on any machine
// (times), or from one build folder to another: the default settings file is
// the one beside each tool (its digest and copy are compared all the same).
bool volatile_key(const std::string& path, const std::string& key) {
  return key == "seconds" || key == "started" || key == "started_utc" || key == "ended_utc" ||
         (path == "/settings" && key == "path");
}

// Walks both reports together. Numbers within stereo (the stereo step, the
// dual image, the errors against the simulated truth) agree to the tolerance, and the dual image's checksum is
// left to compare_dual_image; everything else is identical.
void compare_json(const json& ref, const json& here, const std::string& path, bool stereo,
                  Largest* exact, Largest* tolerant) {
  if (ref.is_number() && here.is_number()) {
    const double a = ref.get<double>(), b = here.get<double>();
    if (stereo) {
      tolerant->see(a, b, path);
      EXPECT_LE(relative_difference(a, b), kStereoTolerance) << path << ": " << a << " vs " << b;
    } else {
      exact->see(a, b, path);
      EXPECT_EQ(ref, here) << path;
    }
    return;
  }
  ASSERT_EQ(ref.type(), here.type()) << path;
  if (ref.is_object()) {
    ASSERT_EQ(ref.size(), here.size()) << path;
    const bool stereo_step = ref.contains("name") && ref["name"] == "stereo";
    for (auto it = ref.begin(); it != ref.end(); ++it) {
      ASSERT_TRUE(here.contains(it.key())) << path << "/" << it.key();
      if (volatile_key(path, it.key())) continue;
      const bool in_stereo =
          stereo || stereo_step || it.key() == "dual_otp.bin" || it.key() == "truth";
      if (in_stereo && it.key() == "checksum") continue;
      compare_json(it.value(), here[it.key()], path + "/" + it.key(), in_stereo, exact, tolerant);
    }
  } else if (ref.is_array()) {
    ASSERT_EQ(ref.size(), here.size()) << path;
    for (size_t i = 0; i < ref.size(); ++i) {
      compare_json(ref[i], here[i], path + "/" + std::to_string(i), stereo, exact, tolerant);
    }
  } else {
    EXPECT_EQ(ref, here) << path;
  }
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Texts (the dump, the log, the camera file): the same lines with the same
// words, numbers within the stereo tolerance, allocation addresses and UTC
// times (the log's line stamps) masked.
void compare_text(const std::string& ref, const std::string& here, const std::string& name,
                  Largest* largest) {
  static const std::regex address("0x[0-9a-fA-F]+");
  static const std::regex utc(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z)");
  static const std::regex token(R"([-+]?(\d+\.?\d*|\.\d+)([eE][-+]?\d+)?|[^-+.\d\s]+|\S)");
  const auto masked = [](const std::string& text) {
    return std::regex_replace(std::regex_replace(text, address, "0x?"), utc, "<utc>");
  };
  const std::vector<std::string> a = lines_of(masked(ref));
  const std::vector<std::string> b = lines_of(masked(here));
  ASSERT_EQ(a.size(), b.size()) << name << ": line count";
  for (size_t n = 0; n < a.size(); ++n) {
    const std::string at = name + " line " + std::to_string(n + 1);
    std::sregex_iterator ia(a[n].begin(), a[n].end(), token), ib(b[n].begin(), b[n].end(), token);
    const std::sregex_iterator end;
    for (; ia != end && ib != end; ++ia, ++ib) {
      const std::string ta = ia->str(), tb = ib->str();
      const bool number = std::isdigit(static_cast<unsigned char>(ta.back())) &&
                          std::isdigit(static_cast<unsigned char>(tb.back()));
      if (!number) {
        ASSERT_EQ(ta, tb) << at << ":\n" << a[n] << "\n" << b[n];
        continue;
      }
      const double da = std::strtod(ta.c_str(), nullptr), db = std::strtod(tb.c_str(), nullptr);
      largest->see(da, db, at);
      EXPECT_LE(relative_difference(da, db), kStereoTolerance) << at << ": " << ta << " vs " << tb;
    }
    EXPECT_TRUE(ia == end && ib == end) << at << ":\n" << a[n] << "\n" << b[n];
  }
}

// The comparisons themselves: a change beyond what each output allows is
// caught, a difference within it is not.
TEST(CrossArchitecture, ComparisonsCatchChangesBeyondTheirTolerance) {
  std::string image(otp::kDualImageSize, '\0');
  image[otp::kDualVersion] = 1;
  const auto set_float = [](std::string* bytes, size_t at, float v) {
    std::memcpy(&(*bytes)[at], &v, sizeof v);
    (*bytes)[otp::kDualChecksum] = static_cast<char>(checksum(*bytes, 0, otp::kDualChecksum));
  };
  const size_t fx = otp::kDualBlock + otp::kBlockCam0Intrinsic;
  set_float(&image, fx, 162.9f);
  std::string ulp = image, far = image, reserved = image;
  set_float(&ulp, fx, std::nextafter(162.9f, 200.0f));
  set_float(&far, fx, 162.9f * (1 + 1e-3f));
  reserved[otp::kDualBlock + otp::kBlockCam1Reserved] = 1;
  reserved[otp::kDualChecksum] = static_cast<char>(checksum(reserved, 0, otp::kDualChecksum));
  Largest largest;
  compare_dual_image(image, ulp, &largest);
  EXPECT_GT(largest.value, 0.0);
  EXPECT_NONFATAL_FAILURE(compare_dual_image(image, far, &largest), "rgb intrinsics 0");
  EXPECT_NONFATAL_FAILURE(compare_dual_image(image, reserved, &largest), "");

  const json ref = json::parse(R"({"seconds": 0.2, "started_utc": "2026-12-25T01:55:00.642Z",
      "ended_utc": "2026-12-25T01:55:01.059Z", "identifiers": {"module_id": "M-3"},
      "settings": {"path": "/a/share/orvocalib/settings.yaml", "sha256": "c9f33b9f", "copy": "settings.yaml"},
      "steps": [{"name": "stereo", "figures": {"rms": 0.054802}},
                {"name": "depth 5 cm", "figures": {"plane precision": 1.14}}]})");
  json stereo_ulp = ref, depth_ulp = ref, later = ref, other_settings = ref, other_module = ref;
  stereo_ulp["steps"][0]["figures"]["rms"] = std::nextafter(0.054802, 1.0);
  depth_ulp["steps"][1]["figures"]["plane precision"] = std::nextafter(1.14, 2.0);
  later["seconds"] = 9.0;
  later["started_utc"] = "2026-12-25T02:10:00.000Z";
  later["ended_utc"] = "2026-12-25T02:10:09.000Z";
  later["settings"]["path"] = "/b/share/orvocalib/settings.yaml";
  other_settings["settings"]["sha256"] = "00f33b9f";
  other_module["identifiers"]["module_id"] = "M-4";
  Largest exact, tolerant;
  compare_json(ref, stereo_ulp, "", false, &exact, &tolerant);
  compare_json(ref, later, "", false, &exact, &tolerant);
  EXPECT_EQ(exact.differing, 0);
  EXPECT_EQ(tolerant.differing, 1);
  EXPECT_NONFATAL_FAILURE(compare_json(ref, depth_ulp, "", false, &exact, &tolerant),
                          "/steps/1/figures/plane precision");
  EXPECT_NONFATAL_FAILURE(compare_json(ref, other_settings, "", false, &exact, &tolerant), "/settings/sha256");
  EXPECT_NONFATAL_FAILURE(compare_json(ref, other_module, "", false, &exact, &tolerant),
                          "/identifiers/module_id");

  Largest texts;
  const std::string log =
      "2026-12-25T01:55:00.644Z malloc pHandle address:0x55b921c50740!\n"
      "2026-12-25T01:55:00.700Z rms:0.054802 [1.5, -2e-3]\n";
  compare_text(log,
               "2026-12-25T02:10:03.001Z malloc pHandle address:0x5500691d80!\n"
               "2026-12-25T02:10:04.518Z rms:0.054802 [1.5, -2.00000001e-3]\n",
               "log", &texts);
  EXPECT_EQ(texts.differing, 1);
  EXPECT_NONFATAL_FAILURE(compare_text(log,
                                       "2026-12-25T01:55:00.644Z malloc pHandle address:0x1!\n"
                                       "2026-12-25T01:55:00.700Z rms:0.054902 [1.5, -2e-3]\n",
                                       "log", &texts),
                          "log line 2");
  static Largest words;  // a fatal-failure check may use no local variable
  EXPECT_FATAL_FAILURE(compare_text("rms camera:0.05\n", "rms kamera:0.05\n", "log", &words),
                       "log line 1");

  // Pictures: a digit's worth of pixels passes, a band of another colour or
  // another size does not.
  const fs::path dir = fs::path(::testing::TempDir()) / ("orvo_cross_pictures_" + std::to_string(getpid()));
  fs::create_directories(dir);
  cv::Mat picture(200, 400, CV_8UC3, cv::Scalar(255, 255, 255));
  cv::Mat digit = picture.clone(), band = picture.clone();
  digit(cv::Rect(10, 10, 8, 12)).setTo(cv::Scalar(0, 0, 0));
  band(cv::Rect(0, 0, 400, 20)).setTo(cv::Scalar(0, 0, 255));
  const cv::Mat smaller = picture(cv::Rect(0, 0, 399, 200)).clone();
  for (const auto& [name, image] : {std::pair<const char*, cv::Mat>{"picture", picture}, {"digit", digit},
                                    {"band", band}, {"smaller", smaller}}) {
    ASSERT_TRUE(cv::imwrite((dir / (std::string(name) + ".png")).string(), image));
  }
  PictureShares shares;
  shares.compare(dir / "picture.png", dir / "picture.png", "same");
  shares.compare(dir / "picture.png", dir / "digit.png", "digit");
  EXPECT_EQ(shares.identical, 1);
  EXPECT_DOUBLE_EQ(shares.largest, 96.0 / 80000);
  EXPECT_NONFATAL_FAILURE(shares.compare(dir / "picture.png", dir / "band.png", "band"), "band: 10 %");
  EXPECT_NONFATAL_FAILURE(shares.compare(dir / "picture.png", dir / "smaller.png", "smaller"), "smaller: 100 %");
  fs::remove_all(dir);
}

TEST(CrossArchitecture, StationOutputsAgreeWithTheReferenceTool) {
  if (!fs::exists(ORVO_REFERENCE_TOOL)) GTEST_SKIP() << "no reference tool " << ORVO_REFERENCE_TOOL;
  const fs::path root = fs::path(::testing::TempDir()) / ("orvo_cross_arch_" + std::to_string(getpid()));
  fs::remove_all(root);
  const std::vector<std::string> none;
  Largest dual, stereo_figures, exact_figures, texts, cameras;
  int offset_identical = 0;
  // Byte-for-byte comparisons of the other outputs, by kind.
  struct Kind {
    int identical = 0, compared = 0;
    std::string text() const {
      return std::to_string(identical) + " of " + std::to_string(compared) + " identical";
    }
  };
  Kind pictures, offsets_csv, others;
  PictureShares stereo_pictures;
  fs::remove("cross_arch_figures.txt");
  std::string seeds;
  for (int seed : kSeeds) {
    seeds += (seeds.empty() ? "" : ", ") + std::to_string(seed);
    SCOPED_TRACE("module of seed " + std::to_string(seed));
    const fs::path module = root / ("seed" + std::to_string(seed));
    ASSERT_EQ(run(none, ORVO_REFERENCE_TOOL, {"simulate", "--out", "set", "--seed", std::to_string(seed)},
                  module),
              0);
    // The same arguments from folders at the same depth, so that every path
    // the tools write down reads the same.
    const std::vector<std::string> station = {"station", "../set", "--out", "out",
                                              "--module-id", "M-" + std::to_string(seed),
                                              "--station-id", "ST-2", "--operator", "cross-arch"};
    ASSERT_EQ(run(none, ORVO_REFERENCE_TOOL, station, module / "ref"), 0)
        << read_file(module / "ref" / "stdout.txt");
    ASSERT_EQ(run(orvo_test::emulator_words(), ORVO_TOOL, station, module / "here"), 0)
        << read_file(module / "here" / "stdout.txt") << read_file(module / "here" / "stderr.txt");
    const fs::path ref = module / "ref" / "out", here = module / "here" / "out";

    const bool offset_same = read_file(ref / "offset_otp.bin") == read_file(here / "offset_otp.bin");
    EXPECT_TRUE(offset_same) << "the offset OTP image differs";
    offset_identical += offset_same;
    compare_dual_image(read_file(ref / "dual_otp.bin"), read_file(here / "dual_otp.bin"), &dual);
    compare_json(json::parse(read_file(ref / "report.json")),
                 json::parse(read_file(here / "report.json")), "", false, &exact_figures,
                 &stereo_figures);
    compare_text(read_file(ref / "dual_otp.txt"), read_file(here / "dual_otp.txt"), "dual_otp.txt",
                 &texts);
    compare_text(read_file(ref / "calib.log"), read_file(here / "calib.log"), "calib.log", &texts);
    // The stereo pair from the dual image and its rectification.
    compare_text(read_file(ref / "cameras.yaml"), read_file(here / "cameras.yaml"), "cameras.yaml",
                 &cameras);

    // Every other output (the other pictures, the offsets CSVs, the settings
    // copy) is identical.
    std::vector<std::string> ref_files, here_files;
    for (const auto& e : fs::recursive_directory_iterator(ref))
      if (e.is_regular_file()) ref_files.push_back(fs::relative(e.path(), ref).string());
    for (const auto& e : fs::recursive_directory_iterator(here))
      if (e.is_regular_file()) here_files.push_back(fs::relative(e.path(), here).string());
    std::sort(ref_files.begin(), ref_files.end());
    std::sort(here_files.begin(), here_files.end());
    EXPECT_EQ(ref_files, here_files);
    for (const std::string& f : ref_files) {
      // report.html is rendered from report.json, compared above (its times and
      // last-bit stereo figures differ as that file's do).
      if (f == "dual_otp.bin" || f == "offset_otp.bin" || f == "report.json" || f == "dual_otp.txt" ||
          f == "calib.log" || f == "cameras.yaml" || f == "report.html")
        continue;
      if (f.rfind("pictures/stereo_", 0) == 0) {
        stereo_pictures.compare(ref / f, here / f, f);
        continue;
      }
      const bool same = read_file(ref / f) == read_file(here / f);
      EXPECT_TRUE(same) << f << " differs";
      Kind& kind = fs::path(f).extension() == ".png" ? pictures
                   : f.rfind("offsets_", 0) == 0 && fs::path(f).extension() == ".csv" ? offsets_csv
                                                                                       : others;
      ++kind.compared;
      kind.identical += same;
    }
  }
  // Printed, and kept in the test's folder for the build to show after a pass.
  const std::string figures =
      "this build's station tool against the reference tool, modules of seeds " + seeds + ":\n" +
      "  offset OTP image:          identical in " + std::to_string(offset_identical) + " of " +
      std::to_string(std::size(kSeeds)) + " modules\n" +
      "  stereo pictures:           " + stereo_pictures.text() + "\n" +
      "  other pictures:            " + pictures.text() + "\n" +
      "  offsets CSVs:              " + offsets_csv.text() + "\n" +
      "  other files:               " + others.text() + "\n" +
      "  dual OTP image floats:     " + dual.text() + "\n" +
      "  cameras.yaml numbers:      " + cameras.text() + "\n" +
      "  stereo figures (report):   " + stereo_figures.text() + "\n" +
      "  other figures (report):    " + exact_figures.text() + "\n" +
      "  numbers in dump and log:   " + texts.text() + "\n";
  std::fputs(figures.c_str(), stdout);
  std::ofstream("cross_arch_figures.txt") << figures;
  EXPECT_EQ(exact_figures.differing, 0);
  if (!::testing::Test::HasFailure()) fs::remove_all(root);
}

}  // namespace
