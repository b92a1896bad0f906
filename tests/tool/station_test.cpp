// End to end, the way a station engineer uses the tool: simulate one module,
// run the station sequence on it, and check what it leaves behind — every
// output, OTP images that verify, a report whose figures are the records'
// own, and the simulated cameras recovered.

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <opencv2/calib3d.hpp>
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

std::vector<uint8_t> read_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void write_bytes(const fs::path& path, const std::vector<uint8_t>& bytes) {
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                              static_cast<std::streamsize>(bytes.size()));
}

float float_at(const std::vector<uint8_t>& bytes, size_t offset) {
  float v;
  std::memcpy(&v, bytes.data() + offset, 4);
  return v;
}

// One simulated module and its station run, made once per test process.
struct StationRun {
  fs::path root;
  fs::path capture;
  fs::path out;
  ToolRun simulate;
  ToolRun station;
  json report;
};

const StationRun& station_run() {
  static StationRun run = [] {
    StationRun r;
    r.root = fs::path(::testing::TempDir()) / ("orvo_tool_station_" + std::to_string(getpid()));
    fs::remove_all(r.root);
    r.capture = r.root / "capture";
    r.out = r.root / "out";
    r.simulate = run_tool({"simulate", "--out", r.capture.string(), "--seed", "7"}, r.root);
    r.station = run_tool({"station", r.capture.string(), "--out", r.out.string()}, r.root);
    std::ifstream in(r.out / "report.json");
    if (in) r.report = json::parse(in, nullptr, false);
    return r;
  }();
  return run;
}

class Station : public ::testing::Test {
 protected:
  void SetUp() override {
    ORVO_REQUIRE_TOOL();
    const StationRun& r = station_run();
    // A tool built before every stage's simulator exists says so and writes no set.
    if (r.simulate.err.find("simulator is not built into this tool") != std::string::npos) {
      GTEST_SKIP() << r.simulate.err;
    }
    ASSERT_EQ(r.simulate.status, 0) << r.simulate.out << r.simulate.err;
    ASSERT_TRUE(r.report.is_object()) << r.station.out << r.station.err;
  }
  static void TearDownTestSuite() {
    std::error_code ec;
    if (!::testing::UnitTest::GetInstance()->failed_test_count()) fs::remove_all(station_run().root, ec);
  }
  const StationRun& run() const { return station_run(); }
  const json& step(const std::string& name) const {
    for (const json& s : run().report["steps"]) {
      if (s["name"] == name) return s;
    }
    static const json none;
    ADD_FAILURE() << "no step " << name;
    return none;
  }
};

TEST_F(Station, SimulatedModulePassesWithEveryOutputWritten) {
  const StationRun& r = run();
  EXPECT_EQ(r.station.status, 0) << r.station.out << r.station.err;
  for (const char* f : {"dual_otp.bin", "offset_otp.bin", "dual_otp.txt", "report.json", "calib.log"}) {
    EXPECT_TRUE(fs::is_regular_file(r.out / f)) << f;
  }
  // One progress line per step, then the summary.
  for (const char* line : {"[1/5] stereo ", "[2/5] crosstalk 250 ps", "[3/5] crosstalk 500 ps",
                           "[4/5] depth 5 cm", "[5/5] depth 60 cm", "RESULT: PASS (exit 0)"}) {
    EXPECT_NE(r.station.out.find(line), std::string::npos) << line << "\n" << r.station.out;
  }
  EXPECT_TRUE(r.report["pass"].get<bool>());
  EXPECT_EQ(r.report["exit_code"], 0);
  ASSERT_EQ(r.report["steps"].size(), 5u);
  for (const json& s : r.report["steps"]) {
    EXPECT_TRUE(s["pass"].get<bool>()) << s.dump(2);
    EXPECT_EQ(s["process_code"], 0) << s["name"];
    EXPECT_GT(s["seconds"].get<double>(), 0.0);
    for (const json& c : s["checks"]) EXPECT_TRUE(c["pass"].get<bool>()) << c.dump();
  }

  // The pictures: every one the report lists exists and opens as an image.
  std::vector<std::string> pictures;
  for (const json& s : r.report["steps"]) {
    for (const json& p : s["pictures"]) pictures.push_back(p.get<std::string>());
  }
  // Ten board images, the per-view errors, the board poses and the
  // registration uncertainty; per bin size and per distance two each.
  EXPECT_EQ(pictures.size(), 10u + 3u + 2u + 2u + 2u + 2u);
  for (const std::string& p : pictures) {
    const cv::Mat image = cv::imread((r.out / "pictures" / p).string(), cv::IMREAD_COLOR);
    EXPECT_FALSE(image.empty()) << p;
    EXPECT_GE(image.cols, 320) << p;
  }

  // The library's whole log is in calib.log, what it prints on standard
  // output included, and none of it on the tool's standard output.
  const std::string log = read_text(r.out / "calib.log");
  EXPECT_NE(log.find("I/DTOF_For_Android: [ Orvo_Calib_Create"), std::string::npos);
  EXPECT_NE(log.find("Orvo_Calib_Destory: Release memory OK!"), std::string::npos);
  EXPECT_NE(log.find("uiPassFlag=0x1"), std::string::npos);
  EXPECT_EQ(r.station.out.find("DTOF_For_Android"), std::string::npos);
  EXPECT_EQ(r.station.out.find("uiPassFlag"), std::string::npos);
}

TEST_F(Station, BothOtpImagesVerify) {
  const StationRun& r = run();
  for (const char* f : {"dual_otp.bin", "offset_otp.bin"}) {
    const ToolRun v = run_tool({"verify", (r.out / f).string()}, r.root / "verify");
    EXPECT_EQ(v.status, 0) << f << "\n" << v.out << v.err;
    EXPECT_NE(v.out.find("OK: the image verifies"), std::string::npos) << v.out;
    EXPECT_TRUE(r.report["otp_images"][f]["ok"].get<bool>()) << f;
  }
  EXPECT_EQ(read_bytes(r.out / "dual_otp.bin").size(), 228u);
  const auto offset = read_bytes(r.out / "offset_otp.bin");
  ASSERT_EQ(offset.size(), 29069u);
  EXPECT_EQ(offset[0], 1) << "both bin sizes packed in one station run";
}

TEST_F(Station, ReportFiguresAreTheRecordsOwn) {
  const StationRun& r = run();
  const json& report = r.report;
  EXPECT_EQ(report["tool"]["name"], "orvo-calib");
  EXPECT_EQ(report["library"]["version"], "v2.4");
  // The default settings sit beside the tool: <tree>/share/orvocalib/settings.yaml.
  EXPECT_TRUE(fs::equivalent(report["settings"]["path"].get<std::string>(),
                             orvo_tool_test::tool_path().parent_path().parent_path() / "share/orvocalib/settings.yaml"));

  // Stereo figures against the dual image's distance block, bit for bit.
  const auto dual = read_bytes(r.out / "dual_otp.bin");
  ASSERT_EQ(dual.size(), 228u);
  const json& f = step("stereo")["figures"];
  const char* keys[] = {"fx", "fy", "cx", "cy"};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(f["rgb"][keys[i]].get<float>(), float_at(dual, 11 + 4 * i)) << keys[i];
    EXPECT_EQ(f["ir"][keys[i]].get<float>(), float_at(dual, 95 + 4 * i)) << keys[i];
  }
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(f["rgb"]["distortion"][i].get<float>(), float_at(dual, 27 + 4 * i));
    EXPECT_EQ(f["ir"]["distortion"][i].get<float>(), float_at(dual, 111 + 4 * i));
  }
  for (int i = 0; i < 9; ++i) EXPECT_EQ(f["rotation"][i].get<float>(), float_at(dual, 179 + 4 * i));
  for (int i = 0; i < 3; ++i) EXPECT_EQ(f["translation"][i].get<float>(), float_at(dual, 215 + 4 * i));
  // The camera check's figures are those values.
  const json& checks = step("stereo")["checks"];
  EXPECT_EQ(checks[0]["values"][0].get<float>(), float_at(dual, 19));  // RGB cx
  EXPECT_EQ(checks[2]["values"][2].get<float>(), float_at(dual, 223)); // translation z

  // The text dump shows the same values.
  const std::string text = read_text(r.out / "dual_otp.txt");
  char fx[64];
  std::snprintf(fx, sizeof fx, "IntrinicParams=%.5f\t", float_at(dual, 11));
  EXPECT_NE(text.find(fx), std::string::npos) << text;

  // Crosstalk figures against the offset image's blocks.
  const auto offset = read_bytes(r.out / "offset_otp.bin");
  ASSERT_EQ(offset.size(), 29069u);
  const char* names[] = {"crosstalk 250 ps", "crosstalk 500 ps"};
  for (int b = 0; b < 2; ++b) {
    const json& x = step(names[b])["figures"];
    const size_t at = 1 + 14534 * static_cast<size_t>(b);
    EXPECT_EQ(x["uBinIndex"], b);
    EXPECT_EQ(x["cg_drift_avg"].get<float>(), float_at(offset, at));
    for (int i = 0; i < 32; ++i) EXPECT_EQ(x["cg_calib_wave"][i].get<float>(), float_at(offset, at + 4 + 4 * i));
    double lo = 1e30, hi = -1e30;
    for (int j = 0; j < 1200; ++j) {
      lo = std::min(lo, static_cast<double>(float_at(offset, at + 9733 + 4 * j)));
      hi = std::max(hi, static_cast<double>(float_at(offset, at + 9733 + 4 * j)));
    }
    // Written as the shortest text of the float: it reads back as the same float.
    EXPECT_EQ(x["cg_raw_tof_avg"]["min"].get<float>(), static_cast<float>(lo));
    EXPECT_EQ(x["cg_raw_tof_avg"]["max"].get<float>(), static_cast<float>(hi));
  }

  // Depth figures: each check shows its figure and the configured threshold.
  for (const char* name : {"depth 5 cm", "depth 60 cm"}) {
    const json& d = step(name);
    ASSERT_EQ(d["checks"].size(), 4u) << name;
    EXPECT_EQ(d["checks"][0]["values"][0], d["figures"]["MultiFrame_Precision"]);
    EXPECT_EQ(d["checks"][1]["values"][0], d["figures"]["Plan_Precision"]);
    EXPECT_EQ(d["checks"][2]["values"][0], d["figures"]["Plan_Max_Erration"]);
    EXPECT_EQ(d["checks"][3]["values"][0], d["figures"]["Absolute_depth_erratio"]);
    EXPECT_GT(d["figures"]["Absolute_depth"].get<double>(), 0.0);
  }
  EXPECT_EQ(step("depth 5 cm")["checks"][3]["ceilings"][0], 8.0);   // the default thresholds
  EXPECT_EQ(step("depth 60 cm")["checks"][3]["ceilings"][0], 15.0);
}

// The stereo stage's tolerances on simulated captures: focal lengths 1 %,
// principal points 1 px, rotation 0.3 degrees, translation 1.5 mm (5 % of its
// 28.6 mm length). Seen on this set (seed 7): 0.41 %, 0.44 px, 0.06 degrees,
// 0.52 mm.
TEST_F(Station, RecoversTheSimulatedCamerasWithinTheStereoTolerances) {
  const StationRun& r = run();
  cv::FileStorage truth((r.capture / "truth.yaml").string(), cv::FileStorage::READ);
  ASSERT_TRUE(truth.isOpened());
  const json& f = step("stereo")["figures"];
  for (const char* cam : {"rgb", "ir"}) {
    const cv::FileNode t = truth[cam];
    EXPECT_NEAR(f[cam]["fx"].get<double>(), static_cast<double>(t["fx"]), 0.01 * static_cast<double>(t["fx"])) << cam;
    EXPECT_NEAR(f[cam]["fy"].get<double>(), static_cast<double>(t["fy"]), 0.01 * static_cast<double>(t["fy"])) << cam;
    EXPECT_NEAR(f[cam]["cx"].get<double>(), static_cast<double>(t["cx"]), 1.0) << cam;
    EXPECT_NEAR(f[cam]["cy"].get<double>(), static_cast<double>(t["cy"]), 1.0) << cam;
  }
  cv::Matx33d est, tru;
  for (int i = 0; i < 9; ++i) {
    est.val[i] = f["rotation"][i].get<double>();
    tru.val[i] = static_cast<double>(truth["rotation"][i]);
  }
  cv::Vec3d delta;
  cv::Rodrigues(cv::Mat(est * tru.t()), delta);
  EXPECT_LT(cv::norm(delta) * 180.0 / CV_PI, 0.3);
  cv::Vec3d t_est, t_true;
  for (int i = 0; i < 3; ++i) {
    t_est[i] = f["translation"][i].get<double>();
    t_true[i] = static_cast<double>(truth["translation"][i]);
  }
  EXPECT_LT(cv::norm(t_est - t_true), 1.5);  // mm
  EXPECT_TRUE(r.report["truth"]["pass"].get<bool>()) << r.report["truth"].dump(2);
}

// One step at a time from its manifest gives what the station run gave: the
// same dual image byte for byte, and the same depth figures once the module's
// dual image is handed over at creation.
TEST_F(Station, RunReproducesEachStepFromItsManifest) {
  const StationRun& r = run();
  const TestDir temp("run");
  const fs::path& dir = temp.path();
  ToolRun s = run_tool({"run", (r.capture / "stereo.yaml").string(), "--out", "stereo"}, dir);
  EXPECT_EQ(s.status, 0) << s.out << s.err;
  EXPECT_EQ(read_bytes(dir / "stereo" / "dual_otp.bin"), read_bytes(r.out / "dual_otp.bin"));
  EXPECT_EQ(read_text(dir / "stereo" / "dual_otp.txt"), read_text(r.out / "dual_otp.txt"));

  // One bin size alone makes an incomplete offset image: the stage passes, the
  // image is kept under rejected/, never under the name a burn step reads.
  s = run_tool({"run", (r.capture / "crosstalk_500.yaml").string(), "--out", "x500"}, dir);
  EXPECT_EQ(s.status, 0) << s.out << s.err;
  EXPECT_FALSE(fs::exists(dir / "x500" / "offset_otp.bin"));
  const auto offset = read_bytes(dir / "x500" / "rejected" / "offset_otp.bin");
  ASSERT_EQ(offset.size(), 29069u);
  EXPECT_EQ(offset[0], 0) << "one bin size packed in this process";
  const auto station_offset = read_bytes(r.out / "offset_otp.bin");
  EXPECT_TRUE(std::equal(offset.begin() + 14535, offset.end(), station_offset.begin() + 14535))
      << "block 1 as the station packed it";
  const std::string incomplete = "incomplete: the 250 ps block is missing (pass flag 0)";
  EXPECT_NE(s.out.find("rejected/offset_otp.bin INCOMPLETE        " + incomplete), std::string::npos) << s.out;
  // verify gives the same verdict on the same file.
  const ToolRun v = run_tool({"verify", (dir / "x500" / "rejected" / "offset_otp.bin").string()}, dir);
  EXPECT_EQ(v.status, 1) << v.out;
  EXPECT_NE(v.out.find(incomplete + "; the blocks it holds verify"), std::string::npos) << v.out;
  EXPECT_EQ(v.out.find("does not verify"), std::string::npos) << v.out;

  s = run_tool({"run", (r.capture / "depth_far.yaml").string(), "--dual-otp",
                (r.out / "dual_otp.bin").string(), "--out", "far", "--verbose"},
               dir);
  EXPECT_EQ(s.status, 0) << s.out << s.err;
  const json report = json::parse(std::ifstream(dir / "far" / "report.json"));
  EXPECT_EQ(report["steps"][0]["figures"], step("depth 60 cm")["figures"]);
  // --verbose echoes the library log on standard error as well.
  EXPECT_NE(s.err.find("I/DTOF_For_Android: [ Orvo_Depth_Check"), std::string::npos);
  EXPECT_EQ(s.out.find("DTOF_For_Android"), std::string::npos);
}

TEST_F(Station, DumpWritesTheSameTextAsTheStation) {
  const StationRun& r = run();
  const ToolRun d = run_tool({"dump", (r.out / "dual_otp.bin").string()}, r.root / "dump");
  EXPECT_EQ(d.status, 0) << d.err;
  EXPECT_EQ(d.out, read_text(r.out / "dual_otp.txt") + "\n");
  const ToolRun to_file = run_tool({"dump", (r.out / "dual_otp.bin").string(), "--out", "text.txt"}, r.root / "dump");
  EXPECT_EQ(to_file.status, 0);
  EXPECT_EQ(read_text(r.root / "dump" / "text.txt"), read_text(r.out / "dual_otp.txt"));
}

TEST_F(Station, VerifyCatchesAFlippedByte) {
  const StationRun& r = run();
  const TestDir temp("flip");
  const fs::path& dir = temp.path();
  struct Flip {
    const char* file;
    size_t byte;
    const char* expected;
  };
  const Flip flips[] = {
      {"dual_otp.bin", 60, "checksum byte 227 is"},                 // a reserved byte of the block
      {"dual_otp.bin", 12, "checksum byte 227 is"},                 // RGB fx
      {"dual_otp.bin", 227, "checksum byte 227 is"},                // the checksum itself
      {"offset_otp.bin", 200, "block 0 (250 ps): checksum 1 at byte 9733"},
      {"offset_otp.bin", 14535 + 9733 + 17, "block 1 (500 ps): checksum 2 at byte 29068"},
  };
  for (const Flip& flip : flips) {
    auto bytes = read_bytes(r.out / flip.file);
    bytes[flip.byte] ^= 0x10;
    write_bytes(dir / flip.file, bytes);
    const ToolRun v = run_tool({"verify", flip.file}, dir);
    EXPECT_EQ(v.status, 1) << flip.file << " byte " << flip.byte << "\n" << v.out << v.err;
    EXPECT_NE(v.out.find(flip.expected), std::string::npos) << v.out;
    EXPECT_NE(v.out.find("FAIL: the image does not verify (corrupt)"), std::string::npos);
  }
  // An intact image of a module that failed its camera check is told from a corrupt one.
  auto failed = read_bytes(r.out / "dual_otp.bin");
  failed[2] = 0;
  unsigned sum = 0;
  for (size_t i = 0; i < 227; ++i) sum += failed[i];
  failed[227] = static_cast<uint8_t>(sum % 255 + 1);
  write_bytes(dir / "failed.bin", failed);
  const ToolRun f = run_tool({"verify", "failed.bin"}, dir);
  EXPECT_EQ(f.status, 1);
  EXPECT_NE(f.out.find("FAIL: the image is intact, but the module did not pass its camera check"), std::string::npos)
      << f.out;
  EXPECT_EQ(f.out.find("does not verify"), std::string::npos) << f.out;
  // A truncated image, and a file that is no image at all.
  auto dual = read_bytes(r.out / "dual_otp.bin");
  dual.pop_back();
  write_bytes(dir / "short.bin", dual);
  ToolRun v = run_tool({"verify", "short.bin", "--kind", "dual"}, dir);
  EXPECT_EQ(v.status, 1);
  EXPECT_NE(v.out.find("size 227 bytes, a dual OTP image has 228"), std::string::npos) << v.out;
  v = run_tool({"verify", "short.bin"}, dir);
  EXPECT_EQ(v.status, 1);
  EXPECT_NE(v.out.find("227 bytes is the size of neither"), std::string::npos) << v.out;
  v = run_tool({"verify", "missing.bin"}, dir);
  EXPECT_EQ(v.status, 2);
  EXPECT_NE(v.err.find("missing.bin: no such file"), std::string::npos) << v.err;
  // dump refuses the broken image the way the library does.
  auto broken = read_bytes(r.out / "dual_otp.bin");
  broken[12] ^= 0x10;
  write_bytes(dir / "broken.bin", broken);
  v = run_tool({"dump", "broken.bin"}, dir);
  EXPECT_EQ(v.status, 1);
  EXPECT_NE(v.err.find("checksum byte 227 is"), std::string::npos) << v.err;
}

TEST_F(Station, FailedCameraCheckExitsWithStatus1AndWritesNoDualImage) {
  const StationRun& r = run();
  const TestDir temp("tight");
  const fs::path& dir = temp.path();
  // The default settings with a principal-point tolerance no calibration meets.
  std::string settings = read_text(fs::path(ORVO_SOURCE_DIR) / "config/settings.yaml");
  const std::string tolerances = "Camera_Params_Threshold: \"{30, 10.0,6.0,6.0,6.0,6.0,";
  const size_t at = settings.find(tolerances);
  ASSERT_NE(at, std::string::npos) << "the default tolerances changed";
  settings.replace(at, tolerances.size(), "Camera_Params_Threshold: \"{30, 10.0,0.0001,0.0001,0.0001,0.0001,");
  std::ofstream(dir / "tight.yaml") << settings;
  const ToolRun s = run_tool({"station", r.capture.string(), "--settings", "tight.yaml", "--out", "out"}, dir);
  EXPECT_EQ(s.status, 1) << s.out << s.err;
  EXPECT_NE(s.out.find("RESULT: FAIL (exit 1)"), std::string::npos) << s.out;
  EXPECT_FALSE(fs::exists(dir / "out" / "dual_otp.bin"));
  const json report = json::parse(std::ifstream(dir / "out" / "report.json"));
  const json& stereo = report["steps"][0];
  EXPECT_EQ(stereo["process_code"], 0);
  EXPECT_EQ(stereo["generate_code"], 17);
  EXPECT_FALSE(stereo["pass"].get<bool>());
  EXPECT_FALSE(stereo["checks"][0]["pass"].get<bool>());
  // The cameras were calibrated, so the depth check still ran.
  EXPECT_TRUE(report["steps"][3]["ran"].get<bool>());
  EXPECT_FALSE(report["pass"].get<bool>());
}

TEST_F(Station, BadCaptureSetsExitWithStatus2BeforeAnyStage) {
  const StationRun& r = run();
  const TestDir temp("bad");
  const fs::path& dir = temp.path();
  struct Damage {
    const char* name;
    std::function<void(const fs::path&)> apply;
    const char* expected;
  };
  const Damage damages[] = {
      {"missing image", [](const fs::path& c) { fs::remove(c / "stereo" / "pair3_ir.png"); },
       "pair3_ir.png: no such file (named in"},
      {"swapped manifests",
       [](const fs::path& c) { fs::copy_file(c / "crosstalk_500.yaml", c / "crosstalk_250.yaml", fs::copy_options::overwrite_existing); },
       "crosstalk_250.yaml: the station expects binSize 250 here, the manifest holds binSize 500"},
      {"missing manifest", [](const fs::path& c) { fs::remove(c / "depth_far.yaml"); }, "depth_far.yaml: no such file"},
  };
  for (const Damage& d : damages) {
    const fs::path copy = dir / "capture";
    fs::remove_all(copy);
    fs::copy(r.capture, copy, fs::copy_options::recursive);
    d.apply(copy);
    const ToolRun s = run_tool({"station", copy.string(), "--out", "out"}, dir);
    EXPECT_EQ(s.status, 2) << d.name << "\n" << s.out << s.err;
    EXPECT_NE(s.err.find(d.expected), std::string::npos) << d.name << ": " << s.err;
    EXPECT_FALSE(fs::exists(dir / "out" / "report.json")) << d.name;
  }
}

}  // namespace
