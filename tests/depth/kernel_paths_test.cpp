// The depth kernels give the same bits on every kernel path: the temporal
// precision on series with holes, samples at and beyond the depth limit and
// saturated words, over frame widths that do and do not fill whole vectors and
// windows of every shape; and the plane fit with its window walk on frames
// whose invalid pixels shift the point rows, on point matrices shorter than
// the frame, and for degenerate windows.

#include <gtest/gtest.h>

#include <Eigen/Dense>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "central_window.h"
#include "depth/temporal_precision.h"
#include "depth_test_support.h"
#include "kernels/kernel_path.h"
#include "orvo_host_log.h"

namespace {

using orvo::kernels::Path;

uint32_t bits(float v) {
  uint32_t b;
  std::memcpy(&b, &v, sizeof b);
  return b;
}
uint64_t bits(double v) {
  uint64_t b;
  std::memcpy(&b, &v, sizeof b);
  return b;
}

const float kRatios[] = {0.5f, 1.0f, 0.0f, 0.37f, -0.5f, 2.0f,
                         std::numeric_limits<float>::quiet_NaN()};

// N frames of hostile depths: mostly a noisy plane, with holes (0), values at
// and just past the 5000 mm limit, saturated words, and a second stride.
struct Series {
  int rows, cols, stride;
  std::vector<std::vector<uint16_t>> frames;
  std::vector<const uint16_t*> data;
  std::vector<size_t> strides;

  Series(int r, int c, int n, uint32_t seed) : rows(r), cols(c), stride(c + 3) {
    std::mt19937 rng(seed);
    for (int f = 0; f < n; ++f) {
      std::vector<uint16_t> frame(static_cast<size_t>(rows) * stride, 12345);
      for (int i = 0; i < rows; ++i) {
        for (int j = 0; j < cols; ++j) {
          const uint32_t u = rng() % 100;
          uint16_t v = static_cast<uint16_t>(600 + i + j + rng() % 9);
          if (u < 5) v = 0;
          if (u == 5) v = 5000;
          if (u == 6) v = 5001;
          if (u == 7) v = 65535;
          if (u == 8) v = static_cast<uint16_t>(rng() % 65536);
          frame[static_cast<size_t>(i) * stride + j] = v;
        }
      }
      frames.push_back(std::move(frame));
    }
    for (const auto& frame : frames) {
      data.push_back(frame.data());
      strides.push_back(static_cast<size_t>(stride));
    }
  }
  orvo::depth::FrameSeries view() const {
    return {data.data(), strides.data(), static_cast<int>(frames.size()), rows, cols};
  }
};

TEST(DepthKernelPaths, TemporalPrecisionMatchesTheReferenceBitForBit) {
  struct Shape {
    int rows, cols, frames;
  };
  const Shape shapes[] = {{30, 40, 10}, {30, 43, 9}, {7, 5, 3}, {1, 1, 1}};
  uint32_t seed = 1;
  for (const Shape& shape : shapes) {
    const Series series(shape.rows, shape.cols, shape.frames, seed++);
    for (float ratio : kRatios) {
      const orvo::depth::CentralWindow window =
          orvo::depth::central_window(shape.cols, shape.rows, ratio);
      const orvo::depth::TemporalFigures expected =
          orvo::depth::temporal_precision_reference(series.view(), window);
      struct Kernel {
        const char* name;
        orvo::depth::TemporalFigures (*run)(const orvo::depth::FrameSeries&,
                                            const orvo::depth::CentralWindow&);
        bool available;
      };
      const Kernel kernels[] = {
          {"portable", &orvo::depth::temporal_precision_portable, true},
          {"fast", &orvo::depth::temporal_precision_fast, orvo::kernels::fast_supported()},
      };
      for (const Kernel& k : kernels) {
        if (!k.available) continue;
        SCOPED_TRACE(::testing::Message() << k.name << ", " << shape.rows << " x " << shape.cols
                                          << ", ratio " << ratio);
        const orvo::depth::TemporalFigures actual = k.run(series.view(), window);
        EXPECT_EQ(bits(actual.std_sum), bits(expected.std_sum));
        EXPECT_EQ(actual.window_pixels, expected.window_pixels);
        EXPECT_EQ(bits(actual.max_deviation), bits(expected.max_deviation));
      }
    }
  }
}

// The series reaches what it is made for: excluded samples, and a window
// maximum that comes from a hole or a saturated neighbour.
TEST(DepthKernelPaths, HostileSeriesHasLargeWindowDeviations) {
  const Series series(30, 40, 10, 1);
  const orvo::depth::TemporalFigures figures = orvo::depth::temporal_precision_reference(
      series.view(), orvo::depth::central_window(40, 30, 0.5f));
  EXPECT_GT(figures.max_deviation, 500.0f);
  EXPECT_EQ(figures.window_pixels, 21 * 16);
}

void silent(int, const char*, const char*, void*) {}

// The plane fit of a point matrix built like the analysis builds it, with
// the property fields as their bit patterns.
struct FitBits {
  uint64_t precision, max_error;
  uint32_t outlier_ratio;
  bool operator==(const FitBits& o) const {
    return precision == o.precision && max_error == o.max_error && outlier_ratio == o.outlier_ratio;
  }
};

FitBits fit(const OrvoPointMatrix& points, int n, float ratio, int width, int height) {
  Plane_DepthProperty property{};
  property.planePrecision = -1.0;
  property.planeMaxError = -1.0;
  property.outlierRatio = -1.0f;
  solveLinearEqCalPrecision_ransac(points, n, 3, 10.0, property, ratio, width, height);
  return {bits(property.planePrecision), bits(property.planeMaxError), bits(property.outlierRatio)};
}

TEST(DepthKernelPaths, PlaneFitMatchesTheReferenceBitForBit) {
  Orvo_Log_SetSink(&silent, nullptr);
  std::mt19937 rng(3);
  struct Frame {
    int width, height, matrix_rows;
  };
  const Frame frames[] = {{40, 30, 1200}, {40, 30, 1100}, {43, 29, 43 * 29}, {5, 3, 15}};
  for (const Frame& frame : frames) {
    OrvoPointMatrix points = OrvoPointMatrix::Zero(frame.matrix_rows, 3);
    // Valid pixels packed to the front, as the back-projection leaves them:
    // the rows shift against pixel positions; the tail stays at the origin.
    const int n = frame.matrix_rows - static_cast<int>(rng() % 50);
    for (int k = 0; k < n; ++k) {
      const float z = (k % 97 == 0) ? 5200.0f : 600.0f + static_cast<float>(rng() % 300) / 10.0f;
      points(k, 0) = static_cast<float>(k % frame.width) - 20.0f;
      points(k, 1) = 15.0f - static_cast<float>(k / frame.width);
      points(k, 2) = (k % 53 == 0) ? 5000.0f : z;
    }
    for (float ratio : kRatios) {
      SCOPED_TRACE(::testing::Message() << frame.width << " x " << frame.height << ", "
                                        << frame.matrix_rows << " rows, ratio " << ratio);
      ASSERT_TRUE(orvo::kernels::force(Path::kReference));
      const FitBits expected = fit(points, n, ratio, frame.width, frame.height);
      for (Path path : {Path::kPortable, Path::kFast}) {
        if (!orvo::kernels::force(path)) continue;
        EXPECT_TRUE(fit(points, n, ratio, frame.width, frame.height) == expected)
            << orvo::kernels::name(path);
      }
    }
  }
  orvo::kernels::clear_forced();
  Orvo_Log_SetSink(nullptr, nullptr);
}

// The whole analysis of one frame (back-projection, window mean, fit and the
// rescaled outlier share) on frames whose invalid pixels (0, negative, NaN)
// fall inside and outside groups of four, with depths at and past the limit.
TEST(DepthKernelPaths, FrameAnalysisMatchesTheReferenceBitForBit) {
  Orvo_Log_SetSink(&silent, nullptr);
  std::mt19937 rng(11);
  struct Size {
    int width, height;
  };
  for (const Size size : {Size{40, 30}, Size{43, 29}, Size{3, 2}}) {
    std::vector<float> frame(static_cast<size_t>(size.width) * size.height);
    for (float& d : frame) {
      const uint32_t u = rng() % 100;
      d = 590.0f + static_cast<float>(rng() % 200) / 8.0f;
      if (u < 4) d = 0.0f;
      if (u == 4) d = -3.0f;
      if (u == 5) d = std::numeric_limits<float>::quiet_NaN();
      if (u == 6) d = 5000.0f;
      if (u == 7) d = 5000.5f;
    }
    for (float ratio : {0.5f, 1.0f, 0.37f, 0.0f}) {
      for (int flags : {1, 16, 17}) {
        SCOPED_TRACE(::testing::Message() << size.width << " x " << size.height << ", ratio "
                                          << ratio << ", flags " << flags);
        qv_orvo_test analysis(nullptr, nullptr);
        analysis.depth_width = size.width;
        analysis.depth_height = size.height;
        DepthAnalysisParams params{};
        params.fx = 35.6f;
        params.fy = 35.7f;
        params.cx = 20.0f;
        params.cy = 15.0f;
        params.ROIRatio = ratio;
        params.threshold = 10.0f;
        params.analyFlags = flags;
        Plane_DepthProperty expected{};
        ASSERT_TRUE(orvo::kernels::force(Path::kReference));
        const int expected_status = analysis.analyDepthandPrecision(frame.data(), params, expected);
        for (Path path : {Path::kPortable, Path::kFast}) {
          if (!orvo::kernels::force(path)) continue;
          Plane_DepthProperty actual{};
          EXPECT_EQ(analysis.analyDepthandPrecision(frame.data(), params, actual), expected_status);
          EXPECT_EQ(bits(actual.meanDepth), bits(expected.meanDepth)) << orvo::kernels::name(path);
          EXPECT_EQ(bits(actual.planePrecision), bits(expected.planePrecision));
          EXPECT_EQ(bits(actual.planeMaxError), bits(expected.planeMaxError));
          EXPECT_EQ(bits(actual.outlierRatio), bits(expected.outlierRatio));
        }
      }
    }
  }
  orvo::kernels::clear_forced();
  Orvo_Log_SetSink(nullptr, nullptr);
}

}  // namespace
