// The figures that explain a verdict, checked against captures whose answer is
// known: per-view reprojection errors on clean captures and on a view whose
// circles were moved, the fill rate and tilt of a depth target rendered with
// holes and a known tilt, and the exports (cameras.yaml read back with
// cv::FileStorage against the dual image's bytes, the offsets tables against
// the offset image).

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "depth_sim.h"
#include "orvo/otp_layout.h"
#include "tool_runner.h"

namespace fs = std::filesystem;
using nlohmann::json;
using orvo_tool_test::read_text;
using orvo_tool_test::run_tool;
using orvo_tool_test::TestDir;
using orvo_tool_test::ToolRun;
namespace layout = orvo::otp;

namespace {

constexpr double kPi = 3.14159265358979323846;

std::vector<uint8_t> read_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

float float_at(const std::vector<uint8_t>& bytes, size_t offset) {
  float v;
  std::memcpy(&v, bytes.data() + offset, 4);
  return v;
}

json read_json(const fs::path& path) { return json::parse(read_text(path)); }

// A simulated capture set in dir/set (seed 7); skips when the simulator is missing.
bool simulate(const fs::path& dir, ToolRun* run) {
  *run = run_tool({"simulate", "--out", (dir / "set").string(), "--seed", "7"}, dir);
  return run->status == 0;
}

ToolRun station(const fs::path& dir) {
  return run_tool({"station", (dir / "set").string(), "--out", (dir / "out").string()}, dir);
}

const json& step(const json& report, const std::string& name) {
  for (const json& s : report["steps"]) {
    if (s["name"] == name) return s;
  }
  static const json none;
  ADD_FAILURE() << "no step " << name;
  return none;
}

std::vector<double> doubles(const json& list) {
  std::vector<double> out;
  for (const json& v : list) out.push_back(v.is_number() ? v.get<double>() : NAN);
  return out;
}

}  // namespace

TEST(Diagnostics, CleanModuleHasSmallViewErrorsThatAddUpToTheLibrarysRms) {
  ORVO_REQUIRE_TOOL();
  TestDir dir("clean");
  ToolRun sim;
  if (!simulate(dir.path(), &sim)) GTEST_SKIP() << sim.err;
  const ToolRun run = station(dir.path());
  ASSERT_EQ(run.status, 0) << run.out << run.err;
  const json report = read_json(dir.path() / "out" / "report.json");
  const json& f = step(report, "stereo")["figures"];
  for (const char* cam : {"rgb", "ir"}) {
    const json& r = f["reprojection"][cam];
    const std::vector<double> views = doubles(r["view_rms_px"]);
    ASSERT_EQ(views.size(), 5u) << cam;
    double sum_sq = 0;
    for (double v : views) {
      EXPECT_LT(v, 0.15) << cam;
      EXPECT_GT(v, 0.0) << cam;
      sum_sq += v * v;
    }
    for (double m : doubles(r["view_max_px"])) EXPECT_LT(m, 0.4) << cam;
    // Every view has the same number of centres: the mean of the squares is
    // the square of the RMS over all views, which the library also logs.
    const double logged = f[std::string("rms_") + cam].get<double>();
    EXPECT_NEAR(std::sqrt(sum_sq / 5.0), r["rms_px"].get<double>(), 1e-9);
    EXPECT_NEAR(r["rms_px"].get<double>(), logged, 0.02 * logged) << cam;
  }
  // The simulator's poses: about 300 mm away, one nearly frontal, four tilted by 16-18 degrees.
  const json& poses = f["board_poses_rgb"];
  ASSERT_EQ(poses["tilt_deg"].size(), 5u);
  int tilted = 0;
  for (size_t d = 0; d < 5; ++d) {
    EXPECT_GT(poses["distance_mm"][d].get<double>(), 250.0);
    EXPECT_LT(poses["distance_mm"][d].get<double>(), 400.0);
    EXPECT_NEAR(poses["distance_mm"][d].get<double>(), std::hypot(poses["position_mm"][d][0].get<double>(),
                                                                  poses["position_mm"][d][1].get<double>(),
                                                                  poses["position_mm"][d][2].get<double>()),
                1e-9);
    tilted += poses["tilt_deg"][d].get<double>() > 12.0;
  }
  EXPECT_EQ(tilted, 4);
  // The picture list names the two stereo summaries.
  const json& pictures = step(report, "stereo")["pictures"];
  for (const char* p : {"stereo_view_errors.png", "stereo_board_poses.png"}) {
    EXPECT_NE(std::find(pictures.begin(), pictures.end(), p), pictures.end()) << p;
    EXPECT_FALSE(cv::imread((dir.path() / "out" / "pictures" / p).string()).empty()) << p;
  }

  // Depth: the simulated targets have no hole in the window and a tilt of
  // 1.5 deg about one axis and -1 deg about the other.
  const double expected = std::atan(std::hypot(std::tan(1.5 * kPi / 180), std::tan(1.0 * kPi / 180))) * 180 / kPi;
  for (const char* name : {"depth 5 cm", "depth 60 cm"}) {
    const json& d = step(report, name)["figures"];
    EXPECT_DOUBLE_EQ(d["fill_rate_percent"].get<double>(), 100.0) << name;
    EXPECT_NEAR(d["tilt_deg"].get<double>(), expected, 0.5) << name;
  }
}

TEST(Diagnostics, AViewWithMovedCirclesStandsOutInItsError) {
  ORVO_REQUIRE_TOOL();
  TestDir dir("moved");
  ToolRun sim;
  if (!simulate(dir.path(), &sim)) GTEST_SKIP() << sim.err;
  // Pull the left part of the RGB image of pair 2 sideways by up to 1.5 %
  // of the width: its circles move against the rest of the grid, which no
  // camera pose can follow.
  const fs::path image = dir.path() / "set" / "stereo" / "pair2_rgb.png";
  const cv::Mat in = cv::imread(image.string(), cv::IMREAD_UNCHANGED);
  ASSERT_FALSE(in.empty());
  cv::Mat map_x(in.size(), CV_32F), map_y(in.size(), CV_32F);
  const double shift = 0.015 * in.cols, sigma = 0.18 * in.cols;
  for (int y = 0; y < in.rows; ++y) {
    for (int x = 0; x < in.cols; ++x) {
      const double dx = x - 0.3 * in.cols, dy = y - 0.5 * in.rows;
      map_x.at<float>(y, x) = static_cast<float>(x + shift * std::exp(-(dx * dx + dy * dy) / (2 * sigma * sigma)));
      map_y.at<float>(y, x) = static_cast<float>(y);
    }
  }
  cv::Mat out;
  cv::remap(in, out, map_x, map_y, cv::INTER_LINEAR, cv::BORDER_REPLICATE);
  ASSERT_TRUE(cv::imwrite(image.string(), out));

  station(dir.path());
  const json report = read_json(dir.path() / "out" / "report.json");
  const json& f = step(report, "stereo")["figures"];
  ASSERT_EQ(step(report, "stereo")["process_code"], 0) << "the moved view must still be detected";
  const std::vector<double> rgb = doubles(f["reprojection"]["rgb"]["view_rms_px"]);
  ASSERT_EQ(rgb.size(), 5u);
  for (size_t d = 0; d < rgb.size(); ++d) {
    if (d != 2) {
      EXPECT_GT(rgb[2], 2.0 * rgb[d]) << "pair " << d;
    }
  }
  EXPECT_GT(rgb[2], 0.15);
  // The IR images were not touched: none of their views stands out so.
  const std::vector<double> ir = doubles(f["reprojection"]["ir"]["view_rms_px"]);
  for (double v : ir) EXPECT_LT(v, 0.15);
}

TEST(Diagnostics, TiltedTargetWithHolesGivesItsTiltAndFillRate) {
  ORVO_REQUIRE_TOOL();
  TestDir dir("tilt");
  ToolRun sim;
  if (!simulate(dir.path(), &sim)) GTEST_SKIP() << sim.err;
  const ToolRun first = station(dir.path());
  ASSERT_EQ(first.status, 0) << first.out << first.err;
  const json ir = read_json(dir.path() / "out" / "report.json")["steps"][0]["figures"]["ir"];

  // The far target again, tilted 8 deg about one axis and -5 deg about the
  // other, seen with the module's calibrated IR camera, with 30 holes in the
  // 21 x 16 window (closed bounds: columns 10..30, rows 7..22) and one outside.
  orvo_sim::DepthSceneSpec scene;
  scene.camera.fx = ir["fx"].get<float>();
  scene.camera.fy = ir["fy"].get<float>();
  scene.camera.cx = ir["cx"].get<float>();
  scene.camera.cy = ir["cy"].get<float>();
  scene.distance_mm = 600.0;
  scene.tilt_x_deg = 8.0;
  scene.tilt_y_deg = -5.0;
  scene.noise_sigma_mm = 0.8;
  for (int i = 0; i < 30; ++i) scene.overrides.push_back({8 + i / 6 * 3, 12 + i % 6 * 3, 0, {}});
  scene.overrides.push_back({0, 0, 0, {}});
  const fs::path set = dir.path() / "set";
  int frames = 0;
  while (fs::exists(set / "depth_far" / cv::format("frame_%02d.png", frames))) ++frames;
  ASSERT_GT(frames, 0);
  const orvo_sim::DepthSeries series = orvo_sim::render_depth_series(scene, frames);
  for (int i = 0; i < frames; ++i) {
    const cv::Mat frame(series.height, series.width, CV_16UC1, const_cast<uint16_t*>(series.frames[i].data()));
    ASSERT_TRUE(cv::imwrite((set / "depth_far" / cv::format("frame_%02d.png", i)).string(), frame));
  }
  const ToolRun run = run_tool({"run", (set / "depth_far.yaml").string(), "--dual-otp",
                                (dir.path() / "out" / "dual_otp.bin").string(), "--out",
                                (dir.path() / "far").string()},
                               dir.path());
  const json report = read_json(dir.path() / "far" / "report.json");
  const json& f = report["steps"][0]["figures"];
  const double expected =
      std::atan(std::hypot(std::tan(8.0 * kPi / 180), std::tan(5.0 * kPi / 180))) * 180 / kPi;
  EXPECT_NEAR(f["tilt_deg"].get<double>(), expected, 0.5) << run.out;
  EXPECT_NEAR(f["fill_rate_percent"].get<double>(), 100.0 * (336 - 30) / 336.0, 1e-9);
  // The residual picture is drawn against the library's plane.
  EXPECT_FALSE(cv::imread((dir.path() / "far" / "pictures" / "depth_60cm_plane_residuals.png").string()).empty());
}

TEST(Diagnostics, ExportsReadBackAsTheImagesHoldThem) {
  ORVO_REQUIRE_TOOL();
  TestDir dir("exports");
  ToolRun sim;
  if (!simulate(dir.path(), &sim)) GTEST_SKIP() << sim.err;
  const ToolRun run = station(dir.path());
  ASSERT_EQ(run.status, 0) << run.out << run.err;
  const fs::path out = dir.path() / "out";

  const std::vector<uint8_t> dual = read_bytes(out / "dual_otp.bin");
  ASSERT_EQ(dual.size(), layout::kDualImageSize);
  cv::FileStorage fs((out / "cameras.yaml").string(), cv::FileStorage::READ);
  ASSERT_TRUE(fs.isOpened());
  EXPECT_EQ(static_cast<int>(fs["image_width"]), 240);
  EXPECT_EQ(static_cast<int>(fs["image_height"]), 180);
  cv::Mat m1, d1, m2, d2, r, t, q;
  fs["M1"] >> m1;
  fs["D1"] >> d1;
  fs["M2"] >> m2;
  fs["D2"] >> d2;
  fs["R"] >> r;
  fs["T"] >> t;
  fs["Q"] >> q;
  ASSERT_EQ(m1.size(), cv::Size(3, 3));
  ASSERT_EQ(m2.size(), cv::Size(3, 3));
  ASSERT_EQ(d1.total(), 5u);
  ASSERT_EQ(d2.total(), 5u);
  ASSERT_EQ(r.size(), cv::Size(3, 3));
  ASSERT_EQ(t.total(), 3u);
  EXPECT_EQ(q.size(), cv::Size(4, 4));
  const size_t block = layout::kDualBlock;
  struct Camera {
    const cv::Mat& m;
    const cv::Mat& d;
    size_t intrinsic, distortion;
  };
  for (const Camera& c : {Camera{m1, d1, layout::kBlockCam0Intrinsic, layout::kBlockCam0Distortion},
                          Camera{m2, d2, layout::kBlockCam1Intrinsic, layout::kBlockCam1Distortion}}) {
    EXPECT_EQ(static_cast<float>(c.m.at<double>(0, 0)), float_at(dual, block + c.intrinsic + 0));
    EXPECT_EQ(static_cast<float>(c.m.at<double>(1, 1)), float_at(dual, block + c.intrinsic + 4));
    EXPECT_EQ(static_cast<float>(c.m.at<double>(0, 2)), float_at(dual, block + c.intrinsic + 8));
    EXPECT_EQ(static_cast<float>(c.m.at<double>(1, 2)), float_at(dual, block + c.intrinsic + 12));
    EXPECT_EQ(c.m.at<double>(2, 2), 1.0);
    EXPECT_EQ(c.m.at<double>(0, 1), 0.0);
    for (int i = 0; i < 5; ++i) {
      EXPECT_EQ(static_cast<float>(c.d.at<double>(i)), float_at(dual, block + c.distortion + 4 * i)) << i;
    }
  }
  for (int i = 0; i < 9; ++i) {
    EXPECT_EQ(static_cast<float>(r.at<double>(i / 3, i % 3)), float_at(dual, block + layout::kBlockRotation + 4 * i));
  }
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(static_cast<float>(t.at<double>(i)), float_at(dual, block + layout::kBlockTranslation + 4 * i));
  }

  // The offsets tables hold, pixel by pixel, what the offset image holds.
  const std::vector<uint8_t> offset = read_bytes(out / "offset_otp.bin");
  ASSERT_EQ(offset.size(), layout::kOffsetImageSize);
  for (unsigned b = 0; b < 2; ++b) {
    std::ifstream csv(out / (b == 0 ? "offsets_250.csv" : "offsets_500.csv"));
    ASSERT_TRUE(csv.good());
    std::string line;
    std::getline(csv, line);
    EXPECT_EQ(line, "row,column,peak_offset_bins,peak_offset_mm,amplitude_ratio,amplitude,distance_mm");
    const size_t at = layout::xtalk_block_offset(b);
    int j = 0;
    while (std::getline(csv, line)) {
      std::stringstream fields(line);
      std::string cell;
      std::vector<std::string> cells;
      while (std::getline(fields, cell, ',')) cells.push_back(cell);
      ASSERT_EQ(cells.size(), 7u) << line;
      EXPECT_EQ(std::stoi(cells[0]), j / 40);
      EXPECT_EQ(std::stoi(cells[1]), j % 40);
      EXPECT_EQ(std::strtof(cells[2].c_str(), nullptr), float_at(offset, at + layout::kXtalkPeakOffset + 4 * j)) << j;
      EXPECT_EQ(std::strtof(cells[4].c_str(), nullptr), float_at(offset, at + layout::kXtalkAmpRatio + 4 * j)) << j;
      EXPECT_EQ(std::strtof(cells[6].c_str(), nullptr), float_at(offset, at + layout::kXtalkRawTofAvg + 4 * j)) << j;
      ++j;
    }
    EXPECT_EQ(j, 1200);
  }
}

namespace {

// The header's cells and one row's cells of a station CSV (no quoted commas
// in the cells these tests read).
std::vector<std::string> csv_cells(const std::string& line) {
  std::vector<std::string> out(1);
  for (char c : line) {
    if (c == ',') {
      out.emplace_back();
    } else {
      out.back() += c;
    }
  }
  return out;
}

size_t column_of(const std::vector<std::string>& header, const std::string& name) {
  return static_cast<size_t>(std::find(header.begin(), header.end(), name) - header.begin());
}

}  // namespace

// The 1 sigma of every calibrated value and of the registration reaches
// report.json (with units), the CSV (appended after every earlier column),
// the summary, the HTML page and a picture.
TEST(Diagnostics, EveryOutputCarriesTheSigmas) {
  ORVO_REQUIRE_TOOL();
  TestDir dir("sigmas");
  ToolRun sim;
  if (!simulate(dir.path(), &sim)) GTEST_SKIP() << sim.err;
  const ToolRun run = run_tool({"station", (dir.path() / "set").string(), "--out", (dir.path() / "out").string(),
                                "--csv", (dir.path() / "station.csv").string()},
                               dir.path());
  ASSERT_EQ(run.status, 0) << run.out << run.err;
  const json report = read_json(dir.path() / "out" / "report.json");
  const json& s = step(report, "stereo");
  const json& sigma = s["figures"]["sigma"];
  const json& units = s["units"]["sigma"];
  for (const char* cam : {"rgb", "ir"}) {
    for (const char* k : {"fx", "fy", "cx", "cy"}) {
      ASSERT_TRUE(sigma[cam][k].is_number()) << cam << " " << k;
      EXPECT_GT(sigma[cam][k].get<double>(), 0.0) << cam << " " << k;
      EXPECT_LT(sigma[cam][k].get<double>(), 5.0) << cam << " " << k;  // a good module's sub-pixel scale
      EXPECT_EQ(units[cam][k], "px");
    }
    ASSERT_EQ(sigma[cam]["distortion"].size(), 5u);
    for (const json& v : sigma[cam]["distortion"]) EXPECT_TRUE(v.is_number() && v.get<double>() >= 0.0) << v;
    EXPECT_EQ(units[cam]["distortion"], "1");
  }
  for (const auto& [name, unit] : {std::pair<const char*, const char*>{"rotation_vector", "rad"}, {"translation", "mm"}}) {
    ASSERT_EQ(sigma[name].size(), 3u) << name;
    for (const json& v : sigma[name]) EXPECT_TRUE(v.is_number() && v.get<double>() > 0.0) << name << v;
    EXPECT_EQ(units[name], unit);
  }
  // A sigma keeps three significant digits.
  const double fx = sigma["rgb"]["fx"].get<double>();
  char text[32];
  std::snprintf(text, sizeof text, "%.3g", fx);
  EXPECT_EQ(fx, std::strtod(text, nullptr));
  const json& reg = s["figures"]["registration_sigma"];
  ASSERT_EQ(reg["distance_mm"], json({50.0, 600.0})) << reg;
  for (int k = 0; k < 2; ++k) {
    ASSERT_TRUE(reg["max_px"][k].is_number() && reg["centre_px"][k].is_number()) << reg;
    EXPECT_GT(reg["centre_px"][k].get<double>(), 0.0);
    EXPECT_GE(reg["max_px"][k].get<double>(), reg["centre_px"][k].get<double>());
  }
  EXPECT_EQ(s["units"]["registration_sigma"]["max_px"], "px");
  // The checks carry the sigma of each of their values, and the page shows it.
  for (const json& c : s["checks"]) {
    if (c["name"] == "dual OTP pass flag") continue;
    ASSERT_TRUE(c.contains("sigmas")) << c["name"];
    EXPECT_EQ(c["sigmas"].size(), c["values"].size()) << c["name"];
  }
  EXPECT_NE(read_text(dir.path() / "out" / "report.html").find("<th>&sigma;</th>"), std::string::npos);

  const std::string csv = read_text(dir.path() / "station.csv");
  const std::vector<std::string> header = csv_cells(csv.substr(0, csv.find('\n')));
  const std::string second = csv.substr(csv.find('\n') + 1);
  const std::vector<std::string> row = csv_cells(second.substr(0, second.find('\n')));
  ASSERT_EQ(row.size(), header.size());
  // The new columns come after the last column of the earlier schema.
  const size_t last_old = column_of(header, "depth_far_tilt_deg");
  ASSERT_LT(last_old, header.size());
  size_t added = 0;
  for (size_t i = 0; i < header.size(); ++i) {
    if (header[i].find("sigma") == std::string::npos && header[i].find("registration") == std::string::npos) continue;
    ++added;
    EXPECT_GT(i, last_old) << header[i];
    EXPECT_FALSE(row[i].empty()) << header[i];
  }
  EXPECT_EQ(added, 2u * 9 + 6 + 6);  // both cameras' nine values, the pair's six, registration at two distances
  const size_t fx_col = column_of(header, "stereo_rgb_fx_sigma_px");
  ASSERT_LT(fx_col, header.size());
  EXPECT_EQ(std::strtod(row[fx_col].c_str(), nullptr), fx);
  EXPECT_EQ(row[column_of(header, "stereo_registration_far_distance_mm")], "600.0");

  EXPECT_NE(run.out.find("1 sigma RGB  fx "), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("registration 1 sigma at 50 mm max "), std::string::npos) << run.out;
  const cv::Mat picture = cv::imread((dir.path() / "out" / "pictures" / "stereo_registration_sigma.png").string());
  EXPECT_FALSE(picture.empty());
  EXPECT_NE(std::find(s["pictures"].begin(), s["pictures"].end(), "stereo_registration_sigma.png"), s["pictures"].end());
}

// --max-registration-sigma: a module above it is not burnable, with the
// reason; within it, the module is burnable as without the limit; a limit
// that is not a positive number is refused.
TEST(Diagnostics, RegistrationLimitDecidesWhetherAModuleIsBurnable) {
  ORVO_REQUIRE_TOOL();
  TestDir dir("registration-limit");
  ToolRun sim;
  if (!simulate(dir.path(), &sim)) GTEST_SKIP() << sim.err;
  const std::string set = (dir.path() / "set").string();
  const ToolRun tight = run_tool({"station", set, "--out", (dir.path() / "tight").string(), "--max-registration-sigma",
                                  "0.001"},
                                 dir.path());
  EXPECT_EQ(tight.status, 1) << tight.out << tight.err;
  const json t = read_json(dir.path() / "tight" / "report.json");
  EXPECT_FALSE(t["burnable"].get<bool>());
  EXPECT_NE(t["not_burnable"].get<std::string>().find("step stereo: registration sigma "), std::string::npos)
      << t["not_burnable"];
  EXPECT_NE(t["not_burnable"].get<std::string>().find("(--max-registration-sigma 0.001 px)"), std::string::npos);
  EXPECT_EQ(t["station_limits"]["max_registration_sigma_px"], 0.001);
  EXPECT_FALSE(fs::exists(dir.path() / "tight" / "dual_otp.bin"));
  EXPECT_TRUE(fs::exists(dir.path() / "tight" / "rejected" / "dual_otp.bin"));

  const ToolRun loose = run_tool({"station", set, "--out", (dir.path() / "loose").string(), "--max-registration-sigma",
                                  "1e6"},
                                 dir.path());
  EXPECT_EQ(loose.status, 0) << loose.out << loose.err;
  const json l = read_json(dir.path() / "loose" / "report.json");
  EXPECT_TRUE(l["burnable"].get<bool>());
  EXPECT_TRUE(fs::exists(dir.path() / "loose" / "dual_otp.bin"));

  for (const char* bad : {"0", "-1", "nan", "inf", "1px"}) {
    const ToolRun refused = run_tool({"station", set, "--out", (dir.path() / "bad").string(),
                                      "--max-registration-sigma", bad},
                                     dir.path());
    EXPECT_EQ(refused.status, 2) << bad << refused.err;
    EXPECT_FALSE(fs::exists(dir.path() / "bad")) << bad;
  }
}
