// The simulator's captures are the same, byte for byte, as its previous
// renderers' (sim/reference_sim.h) for the same inputs and seed: board images
// of both cameras and both board patterns, raw histogram frames of both bin
// sizes with and without shot noise, over several seeds and modules; and its
// random sources give the standard components' draws one by one. The golden
// outputs and every stored capture rely on it.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "board_sim.h"
#include "orvo/stereo.h"
#include "histogram_sim.h"
#include "random_draws.h"
#include "reference_sim.h"

namespace {

using orvo_sim::BoardGeometry;

// The index and value of the first differing byte, or -1.
long first_difference(const cv::Mat& a, const cv::Mat& b) {
  if (a.size() != b.size() || a.type() != b.type()) return 0;
  const cv::Mat ca = a.isContinuous() ? a : a.clone();
  const cv::Mat cb = b.isContinuous() ? b : b.clone();
  const size_t bytes = ca.total() * ca.elemSize();
  for (size_t i = 0; i < bytes; ++i) {
    if (ca.data[i] != cb.data[i]) return static_cast<long>(i);
  }
  return -1;
}

void expect_same(const orvo_sim::StereoCapture& current, const orvo_sim::StereoCapture& previous,
                 const std::string& what) {
  ASSERT_EQ(current.rgb.size(), previous.rgb.size()) << what;
  ASSERT_EQ(current.ir.size(), previous.ir.size()) << what;
  for (size_t d = 0; d < current.rgb.size(); ++d) {
    EXPECT_EQ(first_difference(current.rgb[d], previous.rgb[d]), -1) << what << ", RGB image " << d;
    EXPECT_EQ(first_difference(current.ir[d], previous.ir[d]), -1) << what << ", IR image " << d;
  }
}

// A module unlike the default one: stronger distortion with k3, other sizes,
// supersampling and looks (no blur on one camera), another pose between the
// cameras.
orvo_sim::StereoModule odd_module() {
  orvo_sim::StereoModule module = orvo_sim::default_module();
  module.rgb = orvo_sim::CameraModel::from_working({320, 240}, {158.0, 159.5, 118.2, 91.7},
                                                    {-0.14, 0.21, -0.0011, 0.0009, -0.05});
  module.tof = orvo_sim::CameraModel::from_working({96, 72}, {209.0, 209.0, 121.9, 88.6},
                                                    {0.05, -0.03, 0.0012, -0.0004, 0.0});
  module.rotation_vector = cv::Vec3d(-0.006, 0.004, -0.003);
  module.translation = cv::Vec3d(15.9, -24.1, -0.4);
  module.rgb_look.supersampling = 4;
  module.rgb_look.blur_sigma = 0.0;
  module.ir_look.supersampling = 5;
  module.ir_look.paper = 101.3;
  module.ir_look.wall = 47.9;
  return module;
}

TEST(SimulatorIdentity, BoardImagesEqualThePreviousRenderersOverSeedsPatternsAndModules) {
  struct Case {
    BoardPattern pattern;
    bool odd;
    uint64_t seed;
  };
  const Case cases[] = {{BoardPattern::kSymmetric, false, 1},
                        {BoardPattern::kSymmetric, false, 987654321},
                        {BoardPattern::kAsymmetric, false, 2},
                        {BoardPattern::kAsymmetric, true, 77},
                        {BoardPattern::kSymmetric, true, 3}};
  for (const Case& c : cases) {
    const BoardGeometry board = orvo_sim::default_board(c.pattern);
    const orvo_sim::StereoModule module = c.odd ? odd_module() : orvo_sim::default_module();
    const std::vector<orvo_sim::BoardPose> poses = orvo_sim::default_poses(board);
    const std::string what = std::string(c.pattern == BoardPattern::kSymmetric ? "symmetric" : "asymmetric") +
                             (c.odd ? " board, odd module" : " board, default module") +
                             ", seed " + std::to_string(c.seed);
    expect_same(orvo_sim::simulate_stereo(module, board, poses, c.seed),
                orvo_sim::reference::simulate_stereo(module, board, poses, c.seed), what);
  }
}

// Boards the look-up grid cannot settle (circles wider than half the pitch,
// or a board seen edge-on past its rim) take the exact material for every
// sample and still give the same image.
TEST(SimulatorIdentity, OddBoardsEqualThePreviousRenderer) {
  const orvo_sim::StereoModule module = orvo_sim::default_module();
  BoardGeometry wide = orvo_sim::default_board(BoardPattern::kSymmetric, 40.0);
  wide.diameter = 1.3 * wide.spacing;  // overlapping circles
  BoardGeometry tiny = orvo_sim::default_board(BoardPattern::kAsymmetric, 7.5);
  const orvo_sim::BoardPose steep = orvo_sim::make_board_pose(wide, 0.0, 84.0, 5.0, {0.0, 0.0, 260.0});
  const orvo_sim::BoardPose far = orvo_sim::make_board_pose(tiny, 3.0, -2.0, 1.0, {-8.0, 20.0, 300.0});
  for (const auto& [board, pose] : {std::pair{wide, steep}, std::pair{wide, far}, std::pair{tiny, far}}) {
    for (const bool ir : {false, true}) {
      const orvo_sim::CameraModel& camera = ir ? module.tof : module.rgb;
      const orvo_sim::ImageLook& look = ir ? module.ir_look : module.rgb_look;
      EXPECT_EQ(first_difference(orvo_sim::render_board(camera, look, board, pose, 5),
                                 orvo_sim::reference::render_board(camera, look, board, pose, 5)),
                -1)
          << "diameter " << board.diameter << ", " << (ir ? "IR" : "RGB");
    }
  }
}

// The material at points where its roundings are closest to a tie (half a
// spacing or pitch), on the circles' rims, at the paper's edge and anywhere.
TEST(SimulatorIdentity, MaterialEqualsThePreviousOneAtTiesRimsAndEdges) {
  std::mt19937_64 random(11);
  std::uniform_real_distribution<double> any(-120.0, 420.0);
  for (const BoardPattern pattern : {BoardPattern::kSymmetric, BoardPattern::kAsymmetric}) {
    for (const double spacing : {50.0, 0.3, 13.7}) {
      const BoardGeometry board = orvo_sim::default_board(pattern, spacing);
      const double scale = spacing / 50.0;
      std::vector<cv::Point2d> points;
      for (int i = 0; i < 200000; ++i) points.emplace_back(any(random) * scale, any(random) * scale);
      const cv::Size grid = BoardPatternSize(pattern);  // circles per row, rows
      for (int r = -2; r < grid.height + 2; ++r) {
        for (int c = -2; c < 2 * grid.width + 2; ++c) {
          for (const double eps : {0.0, 1e-13, -1e-13, 1e-9, -1e-9}) {
            const double x = (c + 0.5) * spacing + eps, y = (r + 0.5) * spacing - eps;
            points.emplace_back(x, y);
            points.emplace_back(c * spacing + eps, y);
            points.emplace_back(x, r * spacing);
          }
        }
      }
      for (const cv::Point3d& centre : board.centres()) {
        for (int k = 0; k < 720; ++k) {
          const double a = k * 3.14159265358979323846 / 360.0;
          for (const double f : {1.0, 1.0 + 1e-15, 1.0 - 1e-15, 1.0 + 1e-7, 1.0 - 1e-7}) {
            points.emplace_back(centre.x + f * 0.5 * board.diameter * std::cos(a),
                                centre.y + f * 0.5 * board.diameter * std::sin(a));
          }
        }
      }
      for (const double edge : {-board.margin, std::nextafter(-board.margin, 0.0)}) {
        points.emplace_back(edge, edge);
        points.emplace_back(edge, 0.0);
        points.emplace_back(0.0, edge);
      }
      int differing = 0;
      for (const cv::Point2d& p : points) {
        if (board.material(p.x, p.y) != orvo_sim::reference::board_material(board, p.x, p.y)) ++differing;
      }
      EXPECT_EQ(differing, 0) << "of " << points.size() << " points, spacing " << spacing;
    }
  }
}

orvo_sim::HistogramSimConfig healthy_module(unsigned bin_size, uint32_t seed) {
  // The healthy module of orvo-calib simulate: little crosstalk and ambient
  // light, a warming sensor and a wobbling check value.
  orvo_sim::HistogramSimConfig config;
  config.bin_size_ps = bin_size;
  config.seed = seed;
  config.crosstalk_events = 0.5f;
  config.ambient_per_bin = 0.01f;
  std::mt19937 random(seed * 7919u + bin_size);
  std::normal_distribution<float> wobble(0.0f, 0.01f);
  for (int i = 0; i < orvo_sim::kHistFrames; ++i) {
    config.drift_delta.push_back(0.04f * static_cast<float>(i) - 1.0f);
    config.check_deviation.push_back(wobble(random));
  }
  return config;
}

TEST(SimulatorIdentity, HistogramFramesEqualThePreviousRenderer) {
  std::vector<std::pair<std::string, orvo_sim::HistogramSimConfig>> cases;
  for (const unsigned bin : {250u, 500u}) {
    orvo_sim::HistogramSimConfig defaults;
    defaults.bin_size_ps = bin;
    defaults.seed = 1000u + bin;
    cases.emplace_back("simulator defaults, " + std::to_string(bin) + " ps", defaults);
    cases.emplace_back("healthy module, " + std::to_string(bin) + " ps", healthy_module(bin, 3000u + bin));
  }
  orvo_sim::HistogramSimConfig odd = healthy_module(250, 42);
  odd.corr_mode = 0;
  odd.return_events = 900000.0f;  // large means up to a few hundred thousand events
  odd.ambient_per_bin = 13.0f;    // the background itself above 12
  odd.frame_count = 53;
  cases.emplace_back("bright return, set B drift, 53 frames", odd);
  orvo_sim::HistogramSimConfig mapped;
  mapped.bin_size_ps = 500;
  mapped.seed = 9;
  mapped.return_events = 40.0f;
  for (int j = 0; j < orvo_sim::kHistPixels; ++j) mapped.distance_map_mm.push_back(300.0f + 0.37f * j);
  cases.emplace_back("distance map, faint return", mapped);
  orvo_sim::HistogramSimConfig rounded = healthy_module(500, 5);
  rounded.shot_noise = false;
  cases.emplace_back("no shot noise", rounded);

  for (const auto& [what, config] : cases) {
    const orvo_sim::HistogramCapture current = orvo_sim::simulate_histograms(config);
    const orvo_sim::HistogramCapture previous = orvo_sim::reference::simulate_histograms(config);
    EXPECT_EQ(current.distance_mm, previous.distance_mm) << what;
    ASSERT_EQ(current.frames.size(), previous.frames.size()) << what;
    for (size_t f = 0; f < current.frames.size(); ++f) {
      ASSERT_EQ(current.frames[f], previous.frames[f]) << what << ", frame " << f;
    }
  }
}

TEST(SimulatorRandomDraws, Mt19937GivesTheStandardSequenceAndUniforms) {
  for (const uint32_t seed : {5489u, 0u, 1u, 4294967295u, 1250u}) {
    orvo_sim::Mt19937 fast(seed);
    std::mt19937 standard(seed);
    for (int i = 0; i < 100000; ++i) ASSERT_EQ(fast(), standard()) << "seed " << seed << ", output " << i;
  }
  orvo_sim::Mt19937 uniform(31);
  std::mt19937 standard(31);
  for (int i = 0; i < 100000; ++i) {
    ASSERT_EQ(uniform.canonical(), (std::generate_canonical<double, 53>(standard))) << "draw " << i;
  }
  orvo_sim::Mt19937 fast;
  for (int i = 1; i < 10000; ++i) fast();
  EXPECT_EQ(fast(), 4123659995u);  // the standard's check value
}

// Each draw equals a freshly built std::poisson_distribution<long>'s draw from
// an engine in the same state, and leaves the engine in the same state.
TEST(SimulatorRandomDraws, PoissonDrawsEqualFreshStandardDistributions) {
  std::vector<double> means = {1e-6, 0.01, 0.5, 1.0, 7.25, 11.999999999999998, 12.0, 12.5,
                               13.0, 40.0, 99.9, 1000.0, 6001.5, 65535.0, 262143.0, 262144.5, 3e6};
  std::mt19937_64 random(3);
  std::uniform_real_distribution<double> exponent(-4.0, 5.5);
  for (int i = 0; i < 3000; ++i) means.push_back(std::pow(10.0, exponent(random)));
  orvo_sim::Mt19937 fast(77);
  std::mt19937 standard(77);
  orvo_sim::PoissonDraw draw;
  for (int round = 0; round < 20; ++round) {
    for (const double mean : means) {
      const long expected = std::poisson_distribution<long>(mean)(standard);
      const long got = mean < 12.0 && round % 2 == 0
                           ? orvo_sim::PoissonDraw::small_mean(mean, std::exp(-mean), fast)
                           : draw(mean, fast);
      ASSERT_EQ(got, expected) << "mean " << mean << ", round " << round;
    }
    ASSERT_EQ(fast(), standard()) << "round " << round;
  }
}

// The integer test of a draw's first uniform: the largest pair of outputs
// whose uniform is at most e, and small-mean draws that use it.
TEST(SimulatorRandomDraws, FirstUniformTestGivesTheStandardSmallMeanDraws) {
  for (const double e : {0.0, 1e-300, 0.25, 0.5, 0.9900498337491681, 0x1.fffffffffffffp-1, 1.0}) {
    uint64_t last = 0;
    if (!orvo_sim::Mt19937::last_pair_at_most(e, &last)) {
      ADD_FAILURE() << "pair 0 gives uniform 0, at most " << e;
      continue;
    }
    EXPECT_LE(orvo_sim::Mt19937::canonical_of(last), e) << e;
    if (last != ~uint64_t{0}) {
      EXPECT_GT(orvo_sim::Mt19937::canonical_of(last + 1), e) << e;
    }
  }
  EXPECT_FALSE(orvo_sim::Mt19937::last_pair_at_most(-1.0, nullptr));

  std::mt19937_64 random(5);
  std::uniform_real_distribution<double> exponent(-6.0, std::log10(11.99));
  orvo_sim::Mt19937 fast(123);
  std::mt19937 standard(123);
  for (int i = 0; i < 200000; ++i) {
    const double mean = i % 7 == 0 ? 0.01 : std::pow(10.0, exponent(random));
    const double e = std::exp(-mean);
    uint64_t last = 0;
    const bool any = orvo_sim::Mt19937::last_pair_at_most(e, &last);
    const long expected = std::poisson_distribution<long>(mean)(standard);
    ASSERT_EQ(orvo_sim::PoissonDraw::small_mean(mean, e, any, last, fast), expected) << "mean " << mean;
  }
  EXPECT_EQ(fast(), standard());
}

#ifdef ORVO_SIM_OWN_POISSON
// Large-mean draws from bounds of the mean (the exact mean asked for only
// when they leave the draw open) equal the draws of the exact mean, over
// wide and narrow bounds and means up to a few hundred thousand.
TEST(SimulatorRandomDraws, LargeMeanDrawsFromBoundsEqualTheExactMeansDraws) {
  std::mt19937_64 random(9);
  std::uniform_real_distribution<double> exponent(std::log10(12.0), 5.4);
  orvo_sim::Mt19937 fast(2024);
  std::mt19937 standard(2024);
  orvo_sim::PoissonDraw draw;
  long asked = 0;
  for (int i = 0; i < 200000; ++i) {
    double mean = std::pow(10.0, exponent(random));
    const double width = i % 3 == 0 ? 1e-3 : i % 3 == 1 ? 1e-9 : 0.0;
    const double m = std::floor(mean);
    const double low = std::max(m, mean - width), high = std::min(std::nextafter(m + 1.0, 0.0), mean + width);
    struct Asked {
      double mean;
      long* count;
    } context{mean, &asked};
    const auto exact = [](void* c) {
      Asked& a = *static_cast<Asked*>(c);
      ++*a.count;
      return a.mean;
    };
    const long expected = std::poisson_distribution<long>(mean)(standard);
    ASSERT_EQ(draw.large_mean(m, low, high, exact, &context, fast), expected) << "mean " << mean << ", draw " << i;
  }
  EXPECT_EQ(fast(), standard());
  EXPECT_GT(asked, 0);  // the exact path ran too
}
#endif

}  // namespace
