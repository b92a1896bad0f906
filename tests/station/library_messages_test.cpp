// The station's readers of the library's log, held to the texts the library
// really logs: a simulated module runs through the library in this process
// and each reader must find what the stages logged. Also the figures the
// station takes from the diagnostics calls instead of the log, and the depth
// window the station draws, which is the depth analysis's own.

#include <climits>
#include <cmath>
#include <cstdio>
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
#include "orvo/settings.h"
#include "orvo/stereo.h"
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

// The stage's RMS figures come from its diagnostics and agree with what it
// logs ("%f", six decimals); the per-view figures combine to them.
TEST(StationDiagnostics, StereoFiguresAreTheStagesOwn) {
  const LoadedCapture c = load(capture_set() / kStereoManifest);  // before the log takes the library's records
  LibraryLog log("", false);
  Session session(kSettings, log);
  log.mark();
  const StepResult s = session.run(c, "stereo");
  ASSERT_EQ(s.process_code, 0) << s.verdict;
  const std::vector<LibraryLog::Record> records = log.records_since_mark();
  for (const auto& [figure, text] : {std::pair<const char*, const char*>{"rms_rgb", "rgb camera rms:%lf"},
                                     {"rms_ir", "tof camera rms:%lf"},
                                     {"rms_stereo", "done with RMS error=%lf"}}) {
    ASSERT_TRUE(s.figures[figure].is_number()) << figure;
    double logged = NAN;
    for (const LibraryLog::Record& r : records) {
      if (std::sscanf(r.message.c_str(), text, &logged) == 1) break;
    }
    EXPECT_NEAR(s.figures[figure].get<double>(), logged, 5e-7) << figure;
    EXPECT_LT(s.figures[figure].get<double>(), 0.5) << figure;  // a good module's sub-pixel fit
  }
  for (const char* cam : {"rgb", "ir"}) {
    const nlohmann::json& r = s.figures["reprojection"][cam];
    double sum_sq = 0;
    for (size_t v = 0; v < 5; ++v) {
      ASSERT_TRUE(r["view_rms_px"][v].is_number()) << cam << v;
      EXPECT_GE(r["view_max_px"][v].get<double>(), r["view_rms_px"][v].get<double>()) << cam << v;
      sum_sq += std::pow(r["view_rms_px"][v].get<double>(), 2);
    }
    EXPECT_NEAR(std::sqrt(sum_sq / 5), s.figures[std::string("rms_") + cam].get<double>(), 1e-5) << cam;
  }
  EXPECT_TRUE(s.undetected.empty());
}

// The centres the station draws are the ones the stage detected: the
// library's detection of the same images gives them, in the same order.
TEST(StationDiagnostics, PicturedCentresAreTheStagesDetections) {
  const LoadedCapture c = load(capture_set() / kStereoManifest);
  LibraryLog log("", false);
  Session session(kSettings, log);
  StepDiagnostics d;
  session.run(c, "stereo", &d);
  ASSERT_TRUE(d.stereo.calibrated);
  const BoardPattern pattern = BoardPatternFromSetting(session.settings().m_calibChartPattern);
  for (size_t i = 0; i < c.stereo_images().size(); ++i) {
    const bool rgb = i % 2 == 0;
    const BoardView& view = (rgb ? d.stereo.rgb : d.stereo.ir).views[i / 2];
    cv::Mat work = c.stereo_images()[i].clone();
    std::vector<cv::Point2f> detected;
    ASSERT_TRUE(DetectBoardCircles(work, rgb ? CameraKind::kRgb : CameraKind::kTof, pattern, detected));
    ASSERT_EQ(view.centres.size(), detected.size()) << i;
    for (size_t k = 0; k < detected.size(); ++k) {
      EXPECT_EQ(view.centres[k], detected[k]) << "image " << i << " centre " << k;
    }
    EXPECT_EQ(view.prepared.size(), work.size()) << "image " << i;  // the working image the centres are in
    // The pose's predicted centres lie where the view's error says.
    const ViewFit& fit = (rgb ? d.stereo.rgb : d.stereo.ir).fits[i / 2];
    ASSERT_EQ(fit.predicted.size(), detected.size());
    double sum_sq = 0;
    for (size_t k = 0; k < detected.size(); ++k) sum_sq += std::pow(cv::norm(fit.predicted[k] - detected[k]), 2);
    EXPECT_NEAR(std::sqrt(sum_sq / detected.size()), fit.rms, 1e-3) << i;
  }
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

  const fs::path pictures = scratch("blank-ir-2-pictures");
  const StepResult s = run({dir / kStereoManifest}, kSettings, pictures.string())[0];
  EXPECT_NE(s.process_code, 0);
  // Without diagnostics (the run failed) the figures say which images the
  // stage searched and found, and hold no error figure; every board image
  // still gets its picture.
  ASSERT_EQ(s.figures["grid_found"].size(), 10u);
  for (size_t i = 0; i < 10; ++i) EXPECT_EQ(s.figures["grid_found"][i], i != 5) << i;
  EXPECT_TRUE(s.figures["rms_rgb"].is_null());
  EXPECT_FALSE(s.figures.contains("sigma"));
  EXPECT_EQ(s.pictures.size(), 10u);
  for (const std::string& p : s.pictures) EXPECT_TRUE(fs::exists(pictures / p)) << p;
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

TEST(StationDiagnostics, DepthPlaneIsTheAnalysissOwn) {
  const std::vector<StepResult> steps = run({capture_set() / kStereoManifest, capture_set() / kDepthNearManifest});
  const StepResult& depth = steps[1];
  ASSERT_EQ(depth.process_code, 0) << depth.verdict;
  ASSERT_TRUE(depth.figures.contains("plane")) << "no plane from the depth diagnostics";
  EXPECT_GT(depth.figures["plane_inliers"].get<int>(), 0);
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
  };
  const std::vector<MissedBoard> missed = missed_boards(records);
  ASSERT_EQ(missed.size(), 1u);
  EXPECT_EQ(missed[0].pair, 3);
  EXPECT_TRUE(missed[0].rgb);
  EXPECT_EQ(board_search(records, 3, true), BoardSearch::kMissed);
  EXPECT_EQ(board_search(records, 3, false), BoardSearch::kFound);
  EXPECT_EQ(board_search(records, 4, true), BoardSearch::kNotSearched);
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
