// The station's readers of the library's log, held to the texts the library
// really logs: a simulated module runs through the library in this process
// and each reader must find its figure in what the stages logged. A reworded
// message fails here rather than leaving a figure of report.json null. Also
// the depth window the station draws, which is the depth analysis's own.

#include <climits>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <unistd.h>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include "capture_format.h"
#include "library_messages.h"
#include "library_rules.h"
#include "pictures.h"
#include "session.h"
#include "simulated_module.h"
#include "step_pictures.h"
#include "tool_log.h"

namespace fs = std::filesystem;

namespace orvo_tool {
namespace {

const std::string kSettings = std::string(ORVO_SOURCE_DIR) + "/config/settings.yaml";

// A folder of this test process, removed when the process ends.
fs::path scratch(const std::string& name) {
  static const struct Root {
    fs::path path;
    Root() {
      const char* tmp = std::getenv("TMPDIR");
      path = fs::path(tmp != nullptr && *tmp ? tmp : "/tmp") / ("orvo-station-test-" + std::to_string(::getpid()));
    }
    ~Root() {
      std::error_code ec;
      fs::remove_all(path, ec);
    }
  } root;
  const fs::path dir = root.path / name;
  fs::remove_all(dir);
  fs::create_directories(dir);
  return dir;
}

// One simulated module's capture set, written once per test process.
const fs::path& capture_set() {
  static const fs::path dir = [] {
    const fs::path d = scratch("module");
    write_simulated_capture_set(d.string(), 1, kSettings);
    return d;
  }();
  return dir;
}

LoadedCapture load(const fs::path& manifest) { return load_capture(read_manifest(manifest.string())); }

// Runs steps on one handle, as a station does; the library's records stay in
// the log.
std::vector<StepResult> run(const std::vector<fs::path>& manifests, const std::string& settings = kSettings,
                            const std::string& pictures = "") {
  LibraryLog log("", false);
  Session session(settings, log);
  std::vector<StepResult> steps;
  for (const fs::path& m : manifests) {
    const LoadedCapture c = load(m);
    StepDiagnostics diagnostics;
    steps.push_back(session.run(c, m.stem().string(), &diagnostics));
    draw_step_pictures(diagnostics, steps.back(), pictures, m.stem().string());
  }
  return steps;
}

TEST(LibraryMessages, StereoStageLogsTheErrorsTheStationReports) {
  const StepResult s = run({capture_set() / kStereoManifest})[0];
  ASSERT_EQ(s.process_code, 0) << s.verdict;
  for (const char* figure : {"rms_rgb", "rms_ir", "rms_stereo"}) {
    ASSERT_TRUE(s.figures[figure].is_number()) << figure << " was not read from the stage's log";
    EXPECT_GT(s.figures[figure].get<double>(), 0.0) << figure;
    EXPECT_LT(s.figures[figure].get<double>(), 0.5) << figure;  // a good module's sub-pixel fit
  }
  EXPECT_TRUE(s.undetected.empty());
}

TEST(LibraryMessages, CreateLogsTheVersionBanner) {
  LibraryLog log("", false);
  Session session(kSettings, log);
  EXPECT_NE(log.banner().find("version v"), std::string::npos) << log.banner();
}

TEST(LibraryMessages, AMissingBoardIsNamedWithItsImage) {
  // The module's capture with the IR image of pair 2 blank.
  const fs::path dir = scratch("blank-ir-2");
  fs::copy(capture_set(), dir, fs::copy_options::recursive);
  const fs::path blank = dir / "stereo" / "pair2_ir.png";
  const cv::Mat ir = cv::imread(blank.string(), cv::IMREAD_UNCHANGED);
  cv::imwrite(blank.string(), cv::Mat(ir.size(), ir.type(), cv::Scalar(128)));

  const StepResult s = run({dir / kStereoManifest})[0];
  EXPECT_NE(s.process_code, 0);
  ASSERT_EQ(s.undetected.size(), 1u);
  EXPECT_EQ(s.undetected[0], "pair 2 IR (" + (dir / "stereo" / "pair2_ir.png").string() + ")");
  // The station explains the message the stage logged for it.
  bool explained = false;
  for (const std::vector<std::string>* list : {&s.errors, &s.warnings}) {
    for (const std::string& m : *list) explained = explained || m.rfind("find no circle!!!", 0) == 0;
  }
  EXPECT_TRUE(explained) << "the stage no longer logs \"find no circle!!!\"";
  EXPECT_FALSE(message_meaning("find no circle!!!").empty());
}

TEST(LibraryMessages, DepthAnalysisLogsThePlaneItFitted) {
  const std::vector<StepResult> steps = run({capture_set() / kStereoManifest, capture_set() / kDepthNearManifest});
  const StepResult& depth = steps[1];
  ASSERT_EQ(depth.process_code, 0) << depth.verdict;
  ASSERT_TRUE(depth.figures.contains("plane")) << "the plane was not read from the analysis's log";
  // The simulated target stands square to the camera at the work distance.
  EXPECT_NEAR(depth.figures["plane"]["c"].get<double>(), 10.0 * depth.figures["work_distance"].get<double>(), 5.0);
  EXPECT_TRUE(depth.figures["tilt_deg"].is_number());
  EXPECT_LT(depth.figures["tilt_deg"].get<double>(), 5.0);
}

TEST(LibraryMessages, ReadersTakeTheLoggedFormsOnly) {
  const std::vector<LibraryLog::Record> records = {
      {4, "Process 3 image!!!\n"},
      {4, "Process  rgb image!!!\n"},
      {6, "find no circle!!!\n"},
      {4, "Process  ir image!!!\n"},
      {4, "rgb camera rms:0.25\n"},
      {4, "Orvo_Depth_Check:  depth Plane parms: xMatrix[0] = 0.5, xMatrix[1] = -0.25,  xMatrix[2] = 600.5.\n"},
  };
  const std::vector<MissedBoard> missed = missed_boards(records);
  ASSERT_EQ(missed.size(), 1u);
  EXPECT_EQ(missed[0].pair, 3);
  EXPECT_TRUE(missed[0].rgb);
  const LoggedStereoRms rms = logged_stereo_rms(records);
  EXPECT_EQ(rms.rgb, 0.25);
  EXPECT_TRUE(rms.ir.is_null());
  EXPECT_TRUE(rms.stereo.is_null());
  const std::optional<LoggedPlane> plane = logged_plane(records);
  ASSERT_TRUE(plane.has_value());
  EXPECT_EQ(plane->a, 0.5);
  EXPECT_EQ(plane->b, -0.25);
  EXPECT_EQ(plane->c, 600.5);
  EXPECT_FALSE(logged_plane({{4, "depth Plane parms: none"}}).has_value());
}

// The window the station measures and draws is the depth analysis's, for
// ratios it takes and for ratios it refuses alike.
TEST(DepthWindow, IsTheDepthAnalysisWindow) {
  for (const float ratio : {0.5f, 0.3f, 1.0f, 0.0f, -0.5f, 1e20f, -1e20f, NAN}) {
    const DepthWindow w = depth_window(40, 30, ratio);
    const orvo::depth::CentralWindow c = orvo::depth::central_window(40, 30, ratio);
    EXPECT_EQ(w.col_lo, c.col_lo) << ratio;
    EXPECT_EQ(w.col_hi, c.col_hi) << ratio;
    EXPECT_EQ(w.row_lo, c.row_lo) << ratio;
    EXPECT_EQ(w.row_hi, c.row_hi) << ratio;
  }
  const DepthWindow half = depth_window(40, 30, 0.5f);
  EXPECT_EQ(half.col_lo, 10);
  EXPECT_EQ(half.col_hi, 30);
  EXPECT_EQ(half.row_lo, 7);
  EXPECT_EQ(half.row_hi, 22);
}

// A ratio the library refuses (1e20) puts the window's bounds at INT_MIN;
// the pictures draw the part of the window inside the frame, which is none,
// instead of scaling those bounds (an overflow the sanitizer build aborts on).
TEST(DepthWindow, ARefusedRatioDrawsNoWindow) {
  const DepthWindow refused = depth_window(40, 30, 1e20f);
  EXPECT_EQ(refused.col_lo, INT_MIN);
  const fs::path dir = scratch("refused-ratio");
  cv::Mat frame(30, 40, CV_16UC1, cv::Scalar(600));
  Band band;
  band.lines = {"a ratio the depth analysis refuses"};
  draw_depth_frame(frame, refused, "refused ratio", band, (dir / "frame.png").string());
  EXPECT_TRUE(fs::is_regular_file(dir / "frame.png"));
  const DepthIntrinsics k{35.4f, 35.4f, 19.9f, 15.1f};
  EXPECT_TRUE(draw_plane_residuals(frame, refused, k, DepthPlane{0, 0, 600}, "refused ratio", band,
                                   (dir / "residuals.png").string()));

  // The whole depth step with such settings: the library refuses them, the
  // station reports it and still writes its pictures.
  const fs::path settings = dir / "settings.yaml";
  std::ifstream in(kSettings);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const std::string from = "Depth_Check_parameter: \"{10,10,0.5,10.0}\"";
  ASSERT_NE(text.find(from), std::string::npos);
  text.replace(text.find(from), from.size(), "Depth_Check_parameter: \"{10,10,1e20,10.0}\"");
  std::ofstream(settings) << text;
  const std::vector<StepResult> steps =
      run({capture_set() / kStereoManifest, capture_set() / kDepthNearManifest}, settings.string(), dir.string());
  EXPECT_FALSE(steps[1].pass);
  EXPECT_EQ(steps[1].figures["fill_rate_percent"], 0.0);
  ASSERT_FALSE(steps[1].pictures.empty());
  for (const std::string& p : steps[1].pictures) EXPECT_TRUE(fs::is_regular_file(dir / p)) << p;
}

}  // namespace
}  // namespace orvo_tool
