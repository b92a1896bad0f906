// Board capture simulator: inverse rendering of the circle board through a
// distorted pinhole camera. Every native pixel is the mean of n x n sample
// rays; each ray is undistorted, intersected with the board plane and shaded
// by what it hits (paper, ink or the wall behind the board). Illumination,
// optical blur and noise are then applied as a camera would.

#include "board_sim.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include <opencv2/calib3d.hpp>
#include <opencv2/imgproc.hpp>

namespace orvo_sim {

namespace {

constexpr double kPi = 3.14159265358979323846;

double deg(double degrees) { return degrees * kPi / 180.0; }

// Distorted normalised coordinates of an undistorted point.
cv::Point2d distort(const cv::Vec<double, 5>& k, double x, double y) {
  const double r2 = x * x + y * y;
  const double radial = 1.0 + r2 * (k[0] + r2 * (k[1] + r2 * k[4]));
  return {x * radial + 2.0 * k[2] * x * y + k[3] * (r2 + 2.0 * x * x),
          y * radial + k[2] * (r2 + 2.0 * y * y) + 2.0 * k[3] * x * y};
}

double to_working(double native, int native_extent, int working_extent) {
  return (native + 0.5) * working_extent / native_extent - 0.5;
}

double to_native(double working, int native_extent, int working_extent) {
  return (working + 0.5) * native_extent / working_extent - 0.5;
}

// BoardGeometry::material at many points: the same answer for every point,
// with the board's constants worked out once and the two roundings to the
// nearest row and column taken from a multiplication by the reciprocal of the
// spacing or pitch where that cannot change them (the quotient lies clear of a
// half-integer), from the division and std::lround otherwise. Candidate rows
// whose distance alone already exceeds the radius are passed over: the sum of
// the squares can only be larger.
class BoardMaterials {
 public:
  explicit BoardMaterials(const BoardGeometry& board)
      : symmetric_(board.pattern == BoardPattern::kSymmetric),
        spacing_(board.spacing),
        pitch_(symmetric_ ? board.spacing : 2.0 * board.spacing),
        inv_spacing_(1.0 / spacing_),
        inv_pitch_(1.0 / pitch_) {
    const cv::Size size = BoardPatternSize(board.pattern);
    rows_ = size.height;
    cols_ = size.width;
    const int columns = symmetric_ ? size.width - 1 : 2 * size.width - 1;
    low_ = -board.margin;
    high_x_ = columns * board.spacing + board.margin;
    high_y_ = (size.height - 1) * board.spacing + board.margin;
    const double radius = 0.5 * board.diameter;
    radius2_ = radius * radius;
  }

  // The same with a look-up grid over the paper for at_many().
  BoardMaterials(const BoardGeometry& board, bool with_grid) : BoardMaterials(board) {
    if (with_grid) build_grid(board);
  }

  // 0 outside the paper, 1 paper, 2 ink.
  int at(double x, double y) const {
    if (x < low_ || y < low_ || x > high_x_ || y > high_y_) return 0;
    const int row0 = nearest(y, spacing_, inv_spacing_);
    const int last = std::min(rows_ - 1, row0 + 1);
    for (int r = std::max(0, row0 - 1); r <= last; ++r) {
      const double dy = y - r * spacing_;
      const double dy2 = dy * dy;
      if (dy2 > radius2_) continue;
      const double offset = symmetric_ ? 0.0 : (r % 2) * spacing_;
      const int c = std::clamp(nearest(x - offset, pitch_, inv_pitch_), 0, cols_ - 1);
      const double dx = x - (offset + c * pitch_);
      if (dx * dx + dy2 <= radius2_) return 2;
    }
    return 1;
  }

  // What board_hits() needs to answer at(x, y) from the grid: the paper's
  // bounds and the grid's cells (none: every point inside is unsettled).
  struct GridView {
    double low, high_x, high_y, inv_cell;
    int cols, rows;
    const unsigned char* cells;
  };
  GridView grid() const {
    return {low_, high_x_, high_y_, inv_cell_, grid_cols_, grid_rows_, grid_.empty() ? nullptr : grid_.data()};
  }
  static constexpr unsigned char kUnsettled = 3;

 private:

  // Cells of 1/64 spacing over the paper. A cell is settled as paper when
  // every point of it, widened by a 16th of a cell on each side, lies inside
  // the paper's bounds and farther than radius + 1e-6 mm from every circle
  // centre: whichever circles at() tests, its sum of squares (exact to about
  // 1e-15 relative) exceeds the squared radius. It is settled as ink when
  // every such point lies nearer than radius - 1e-6 mm to one centre, which
  // at() is sure to test when the radius is under half the pitch (the nearest
  // column is that circle's) and under 1.5 spacings (the row is within one of
  // the nearest row). Other cells, and every cell of a board outside those
  // bounds, are left to at(). The index of a point's cell is off by at most
  // rounding (1e-13 of a cell), far inside the widening.
  void build_grid(const BoardGeometry& board) {
    const double radius = 0.5 * board.diameter;
    const bool ink_ok = radius < 0.5 * pitch_ * (1.0 - 1e-9) && radius < 1.5 * spacing_;
    const double cell = spacing_ / 64.0;
    if (!(cell > 0.0) || !(high_x_ > low_) || !(high_y_ > low_)) return;
    const double cols = std::ceil((high_x_ - low_) / cell), rows = std::ceil((high_y_ - low_) / cell);
    if (!(cols * rows <= 4e6)) return;  // an odd board: no grid, at() alone
    grid_cols_ = static_cast<int>(cols);
    grid_rows_ = static_cast<int>(rows);
    inv_cell_ = 1.0 / cell;
    const double widen = cell / 16.0, tol = 1e-6;
    const double paper2 = (radius + tol) * (radius + tol);
    const double ink2 = radius > tol ? (radius - tol) * (radius - tol) : -1.0;
    // Every cell inside the bounds is paper until a circle comes near it;
    // only the cells around each circle are tested against it.
    const size_t cells = static_cast<size_t>(grid_cols_) * grid_rows_;
    std::vector<unsigned char> in_bounds(cells, 0), paper(cells, 0), ink(cells, 0);
    const auto x0_of = [&](int ix) { return low_ + ix * cell - widen; };
    const auto x1_of = [&](int ix) { return low_ + (ix + 1) * cell + widen; };
    for (int iy = 0; iy < grid_rows_; ++iy) {
      for (int ix = 0; ix < grid_cols_; ++ix) {
        const bool inside = !(x0_of(ix) < low_ + tol || x0_of(iy) < low_ + tol || x1_of(ix) > high_x_ - tol ||
                              x1_of(iy) > high_y_ - tol);
        in_bounds[static_cast<size_t>(iy) * grid_cols_ + ix] = inside;
        paper[static_cast<size_t>(iy) * grid_cols_ + ix] = inside;
      }
    }
    const double reach = radius + tol + 2.0 * cell;  // beyond it a cell is clear of the circle
    for (const cv::Point3d& c : board.centres()) {
      const auto first = [&](double v) { return std::max(0, static_cast<int>(std::floor((v - reach - low_) / cell)) - 1); };
      const int ix_end = std::min(grid_cols_ - 1, static_cast<int>(std::ceil((c.x + reach - low_) / cell)) + 1);
      const int iy_end = std::min(grid_rows_ - 1, static_cast<int>(std::ceil((c.y + reach - low_) / cell)) + 1);
      for (int iy = first(c.y); iy <= iy_end; ++iy) {
        const double y0 = x0_of(iy), y1 = x1_of(iy);
        for (int ix = first(c.x); ix <= ix_end; ++ix) {
          const double x0 = x0_of(ix), x1 = x1_of(ix);
          const double nx = std::clamp(c.x, x0, x1) - c.x, ny = std::clamp(c.y, y0, y1) - c.y;
          const double fx = std::max(std::abs(x0 - c.x), std::abs(x1 - c.x));
          const double fy = std::max(std::abs(y0 - c.y), std::abs(y1 - c.y));
          const size_t at = static_cast<size_t>(iy) * grid_cols_ + ix;
          if (nx * nx + ny * ny <= paper2) paper[at] = 0;
          if (fx * fx + fy * fy < ink2) ink[at] = 1;
        }
      }
    }
    grid_.assign(cells, kUnsettled);
    for (size_t at = 0; at < cells; ++at) {
      if (!in_bounds[at]) continue;
      if (paper[at]) grid_[at] = 1;
      else if (ink[at] && ink_ok) grid_[at] = 2;
    }
  }

  // static_cast<int>(std::lround(value / step)).
  static int nearest(double value, double step, double inv_step) {
    const double q = value * inv_step;  // within 2^-52 |q| of value / step
    if (std::abs(q) < 1e9) {
      const int n = static_cast<int>(q < 0.0 ? q - 0.5 : q + 0.5);
      const double rest = q - n;  // exact: n is within a half of q
      const double clear = 0.5 - 1e-9 * std::max(1.0, std::abs(q));
      if (rest < clear && rest > -clear) return n;
    }
    return static_cast<int>(std::lround(value / step));
  }

  bool symmetric_;
  double spacing_, pitch_, inv_spacing_, inv_pitch_;
  int rows_ = 0, cols_ = 0;
  double low_ = 0.0, high_x_ = 0.0, high_y_ = 0.0, radius2_ = 0.0;
  std::vector<unsigned char> grid_;
  int grid_cols_ = 0, grid_rows_ = 0;
  double inv_cell_ = 0.0;
};

// Every sample ray and every board hit below is computed with the operations
// of the one-ray-at-a-time loops, in their order, on IEEE doubles (the build
// never fuses a multiply and an add), so each lane of a vector gives the bits
// that the scalar loop gives: the images are the same, byte for byte, as the
// previous renderers' (sim/reference_sim.h), only made faster.

#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
// Built for AVX2 beside the baseline; the loader picks the form the processor runs.
#define ORVO_SIM_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define ORVO_SIM_CLONES
#endif

// Four doubles: one AVX2 register, two SSE2 or NEON registers.
// (Only file-local functions pass them, so the note on their calling
// convention without AVX does not concern us.)
#pragma GCC diagnostic ignored "-Wpsabi"
typedef double Lanes __attribute__((vector_size(32)));
typedef long long LaneMask __attribute__((vector_size(32)));
constexpr int kGroup = 4;   // lanes of one vector
constexpr int kGroups = 4;  // vectors in step, so that their divisions overlap
constexpr int kLanes = kGroup * kGroups;  // points undistorted together

__attribute__((always_inline)) inline Lanes splat(double v) { return Lanes{v, v, v, v}; }

// Whether every lane of a mask is set: two in-register folds, then one lane.
__attribute__((always_inline)) inline bool all_lanes(const LaneMask& m) {
#if defined(__clang__)
  LaneMask t = m & __builtin_shufflevector(m, m, 2, 3, 0, 1);
  t &= __builtin_shufflevector(t, t, 1, 0, 3, 2);
#else
  LaneMask t = m & __builtin_shuffle(m, LaneMask{2, 3, 0, 1});
  t &= __builtin_shuffle(t, LaneMask{1, 0, 3, 2});
#endif
  return t[0] != 0;
}

// One fixed-point step of the undistortion for the four points of a vector
// that have not settled yet; true when all four have.
struct UndistortGroup {
  Lanes xd, yd, x, y;
  LaneMask done;

  __attribute__((always_inline)) inline bool step(const Lanes* k) {
    // k: k0, k1, k2, k3, k4, 2 k2, 2 k3, 1, 2, 1e-15, -1e-15
    const Lanes r2 = x * x + y * y;
    const Lanes radial = k[7] + r2 * (k[0] + r2 * (k[1] + r2 * k[4]));
    const Lanes dx = k[5] * x * y + k[3] * (r2 + k[8] * x * x);
    const Lanes dy = k[2] * (r2 + k[8] * y * y) + k[6] * x * y;
    const Lanes nx = (xd - dx) / radial;
    const Lanes ny = (yd - dy) / radial;
    const Lanes ex = nx - x, ey = ny - y;
    const LaneMask settled = (ex < k[9]) & (ex > k[10]) & (ey < k[9]) & (ey > k[10]);
    x = done ? x : nx;
    y = done ? y : ny;
    done |= settled;
    return all_lanes(done);
  }
};

// Undistorted normalised coordinates of kLanes distorted points (xd[l], yd), by
// fixed-point iteration (converges for the moderate distortion of the modules
// simulated): each point steps until its step moves it by less than 1e-15 in
// both coordinates (it keeps that last value) or for a hundred steps.
ORVO_SIM_CLONES
void undistort_lanes(const cv::Vec<double, 5>& dist, const double* xd_in, double yd_in,
                     double* x_out, double* y_out) {
  const Lanes k[11] = {splat(dist[0]), splat(dist[1]),      splat(dist[2]),      splat(dist[3]),
                       splat(dist[4]), splat(2.0 * dist[2]), splat(2.0 * dist[3]), splat(1.0),
                       splat(2.0),     splat(1e-15),         splat(-1e-15)};
  UndistortGroup g[kGroups];
  bool settled[kGroups];
  for (int h = 0; h < kGroups; ++h) {
    for (int l = 0; l < kGroup; ++l) g[h].xd[l] = xd_in[h * kGroup + l];
    g[h].yd = splat(yd_in);
    g[h].x = g[h].xd;
    g[h].y = g[h].yd;
    g[h].done = LaneMask{0, 0, 0, 0};
    settled[h] = false;
  }
  for (int i = 0; i < 100; ++i) {
    bool all = true;
    for (int h = 0; h < kGroups; ++h) {
      if (!settled[h]) settled[h] = g[h].step(k);
      all = all && settled[h];
    }
    if (all) break;
  }
  for (int h = 0; h < kGroups; ++h) {
    for (int l = 0; l < kGroup; ++l) {
      x_out[h * kGroup + l] = g[h].x[l];
      y_out[h * kGroup + l] = g[h].y[l];
    }
  }
}

// The undistorted sample rays of a camera, one row of the sample grid at a
// time: (x, y) of ray (x, y, 1) for the n x n samples of every native pixel,
// on a grid n times finer than the image. A row is made when it is needed and
// serves every board pose, so the rays never leave the cache.
class SampleRays {
 public:
  SampleRays(const CameraModel& camera, int n)
      : camera_(camera), n_(n), cols_(camera.native_size.width * n),
        lanes_cols_((cols_ + kLanes - 1) / kLanes * kLanes),
        xd_(static_cast<size_t>(lanes_cols_)), x_(static_cast<size_t>(lanes_cols_)),
        y_(static_cast<size_t>(lanes_cols_)), row_(static_cast<size_t>(cols_)) {
    // The distorted coordinates of each column, padded to whole lanes.
    for (int col = 0; col < lanes_cols_; ++col) {
      const double u = (std::min(col, cols_ - 1) + 0.5) / n - 0.5;
      xd_[static_cast<size_t>(col)] = (u - camera.cx) / camera.fx;
    }
  }
  int cols() const { return cols_; }

  // The rays of sample row `row` (0 .. native height * n - 1).
  const cv::Vec2d* row(int row) {
    const double v = (row + 0.5) / n_ - 0.5;
    const double yd = (v - camera_.cy) / camera_.fy;
    for (int col = 0; col < lanes_cols_; col += kLanes) {
      undistort_lanes(camera_.distortion, xd_.data() + col, yd, x_.data() + col, y_.data() + col);
    }
    for (int col = 0; col < cols_; ++col) {
      row_[static_cast<size_t>(col)] = cv::Vec2d(x_[static_cast<size_t>(col)], y_[static_cast<size_t>(col)]);
    }
    return row_.data();
  }

 private:
  const CameraModel& camera_;
  int n_, cols_, lanes_cols_;
  std::vector<double> xd_, x_, y_;
  std::vector<cv::Vec2d> row_;
};

// The board hit of every ray of one ray row, (X, Y) as inv * (x, y, 1) gives
// them (cv::Matx products: s = 0, then s += a(i, k) * b(k) for k = 0, 1, 2),
// and its material where the bounds or the grid settle it: 0 behind the
// camera or outside the paper's bounds (the tests of at(), on the same
// values), the grid cell's answer inside them, kUnsettled where neither
// tells (at() decides from X and Y then; NaN lands there too).
// The board hit of one ray, as board_hits() computes it lane by lane.
cv::Point2d board_hit(const cv::Matx33d& inv, const cv::Vec2d& ray) {
  const double x = ray[0], y = ray[1];
  const double h0 = 0.0 + inv(0, 0) * x + inv(0, 1) * y + inv(0, 2) * 1.0;
  const double h1 = 0.0 + inv(1, 0) * x + inv(1, 1) * y + inv(1, 2) * 1.0;
  const double h2 = 0.0 + inv(2, 0) * x + inv(2, 1) * y + inv(2, 2) * 1.0;
  return {h0 / h2, h1 / h2};
}

ORVO_SIM_CLONES
void board_hits(const cv::Matx33d& inv, const cv::Vec2d* rays, int count,
                const BoardMaterials::GridView& grid, unsigned char* label) {
  typedef int Ints __attribute__((vector_size(16)));
  const Lanes a00 = splat(inv(0, 0)), a01 = splat(inv(0, 1)), a02 = splat(inv(0, 2));
  const Lanes a10 = splat(inv(1, 0)), a11 = splat(inv(1, 1)), a12 = splat(inv(1, 2));
  const Lanes a20 = splat(inv(2, 0)), a21 = splat(inv(2, 1)), a22 = splat(inv(2, 2));
  const Lanes zero = splat(0.0), one = splat(1.0);
  // Without a grid every point inside the bounds reads the one unsettled cell.
  static const unsigned char kNoGrid[1] = {BoardMaterials::kUnsettled};
  const bool have_grid = grid.cells != nullptr;
  const unsigned char* cells = have_grid ? grid.cells : kNoGrid;
  const Lanes low = splat(grid.low), high_x = splat(grid.high_x), high_y = splat(grid.high_y);
  const Lanes inv_cell = splat(have_grid ? grid.inv_cell : 0.0);
  const Lanes cmax = splat(have_grid ? grid.cols - 1 : 0.0), rmax = splat(have_grid ? grid.rows - 1 : 0.0);
  const int c = have_grid ? grid.cols : 0;
  const Ints cols = {c, c, c, c};
  const double* xy = reinterpret_cast<const double*>(rays);
  for (int i = 0; i < count; i += kGroup) {
    Lanes x, y;
    if (i + kGroup <= count) {
      Lanes first, second;  // x0 y0 x1 y1, x2 y2 x3 y3
      std::memcpy(&first, xy + 2 * i, sizeof first);
      std::memcpy(&second, xy + 2 * i + kGroup, sizeof second);
#if defined(__clang__)  // the fuzz build (clang) has the other spelling of the same shuffle
      x = __builtin_shufflevector(first, second, 0, 2, 4, 6);
      y = __builtin_shufflevector(first, second, 1, 3, 5, 7);
#else
      const LaneMask even = {0, 2, 4, 6}, odd = {1, 3, 5, 7};
      x = __builtin_shuffle(first, second, even);
      y = __builtin_shuffle(first, second, odd);
#endif
    } else {
      for (int l = 0; l < kGroup; ++l) {
        const int k = std::min(i + l, count - 1);
        x[l] = xy[2 * k];
        y[l] = xy[2 * k + 1];
      }
    }
    const Lanes h0 = zero + a00 * x + a01 * y + a02 * one;
    const Lanes h1 = zero + a10 * x + a11 * y + a12 * one;
    const Lanes h2 = zero + a20 * x + a21 * y + a22 * one;
    const Lanes bx = h0 / h2, by = h1 / h2;
    const LaneMask outside = (bx < low) | (by < low) | (bx > high_x) | (by > high_y) | ~(h2 > zero);
    const LaneMask inside = (bx >= low) & (by >= low) & (bx <= high_x) & (by <= high_y);
    Lanes fx = (bx - low) * inv_cell, fy = (by - low) * inv_cell;
    fx = inside ? (fx <= cmax ? fx : cmax) : zero;
    fy = inside ? (fy <= rmax ? fy : rmax) : zero;
    const Ints index = __builtin_convertvector(fy, Ints) * cols + __builtin_convertvector(fx, Ints);
    for (int l = 0; l < kGroup && i + l < count; ++l) {
      label[i + l] = outside[l] ? 0 : inside[l] ? cells[index[l]] : BoardMaterials::kUnsettled;
    }
  }
}

// Board images of one camera, one per pose (seeds[p] its noise seed), each
// made as the one-image-at-a-time renderer made it: per pixel the mean of its
// n x n samples' levels times the illumination, then blur, noise, black level
// and rounding on the whole image.
std::vector<cv::Mat> render_poses(const CameraModel& camera, const ImageLook& look,
                                  const BoardMaterials& materials, const std::vector<BoardPose>& poses,
                                  const std::vector<uint64_t>& seeds) {
  const int n = std::max(1, look.supersampling);
  // Ray (x, y, 1) meets the board at (X, Y) with (X, Y, 1) ~ M^-1 (x, y, 1),
  // M = [r1 r2 t]; the hit is in front of the camera when the scale is positive.
  std::vector<cv::Matx33d> inverses;
  for (const BoardPose& pose : poses) {
    const cv::Matx33d m(pose.rotation(0, 0), pose.rotation(0, 1), pose.translation[0],
                        pose.rotation(1, 0), pose.rotation(1, 1), pose.translation[1],
                        pose.rotation(2, 0), pose.rotation(2, 1), pose.translation[2]);
    inverses.push_back(m.inv());
  }
  const double level[3] = {look.wall, look.paper, look.ink};
  // A pixel whose n x n samples all see one material sums that material's
  // level n * n times, one addition after the other, as the loop would.
  double uniform_sum[3];
  for (int k = 0; k < 3; ++k) {
    double sum = 0.0;
    for (int i = 0; i < n * n; ++i) sum += level[k];
    uniform_sum[k] = sum;
  }
  // Its mean level, sum / (n * n), the same three quotients for every such pixel.
  double uniform_mean[3];
  for (int k = 0; k < 3; ++k) uniform_mean[k] = uniform_sum[k] / (n * n);

  const cv::Size size = camera.native_size;
  SampleRays rays(camera, n);
  const int ray_cols = rays.cols();
  const size_t count = poses.size();
  const BoardMaterials::GridView grid = materials.grid();
  // The material of every sample of one pixel row, per pose, ray row by ray row.
  std::vector<unsigned char> seen(count * static_cast<size_t>(n) * ray_cols);
  std::vector<cv::Mat> radiance;
  for (size_t p = 0; p < count; ++p) radiance.emplace_back(size, CV_64FC1);
  const double half_diagonal2 = 0.25 * (double(size.width) * size.width + double(size.height) * size.height);
  // The illumination of one pixel row: the same for every pose.
  std::vector<double> light(static_cast<size_t>(size.width));
  for (int v = 0; v < size.height; ++v) {
    for (int u = 0; u < size.width; ++u) {
      const double du = u - 0.5 * (size.width - 1);
      const double dv = v - 0.5 * (size.height - 1);
      light[static_cast<size_t>(u)] = (1.0 + look.gradient_x * du / (size.width - 1) +
                                       look.gradient_y * dv / (size.height - 1)) *
                                      (1.0 - look.vignetting * (du * du + dv * dv) / half_diagonal2);
    }
    for (int a = 0; a < n; ++a) {
      const cv::Vec2d* ray_row = rays.row(v * n + a);
      for (size_t p = 0; p < count; ++p) {
        unsigned char* row = seen.data() + (p * n + static_cast<size_t>(a)) * ray_cols;
        board_hits(inverses[p], ray_row, ray_cols, grid, row);
        // The few samples the bounds and the grid left open, found with memchr.
        unsigned char* const end = row + ray_cols;
        for (unsigned char* at = row;
             (at = static_cast<unsigned char*>(std::memchr(at, BoardMaterials::kUnsettled, end - at))) != nullptr;
             ++at) {
          const cv::Point2d hit = board_hit(inverses[p], ray_row[at - row]);
          *at = static_cast<unsigned char>(materials.at(hit.x, hit.y));
        }
      }
    }
    for (size_t p = 0; p < count; ++p) {
      const unsigned char* pose_seen = seen.data() + p * n * static_cast<size_t>(ray_cols);
      double* out = radiance[p].ptr<double>(v);
      for (int u = 0; u < size.width; ++u) {
        const unsigned char first = pose_seen[static_cast<size_t>(u) * n];
        bool uniform = true;
        if (n == 8) {  // a sample row of a pixel is one 64-bit word
          const uint64_t all = first * 0x0101010101010101ull;
          for (int a = 0; a < n && uniform; ++a) {
            uint64_t word;
            std::memcpy(&word, pose_seen + static_cast<size_t>(a) * ray_cols + static_cast<size_t>(u) * n, 8);
            uniform = word == all;
          }
        } else {
          for (int a = 0; a < n && uniform; ++a) {
            const unsigned char* s = pose_seen + static_cast<size_t>(a) * ray_cols + static_cast<size_t>(u) * n;
            for (int b = 0; b < n; ++b) uniform = uniform && s[b] == first;
          }
        }
        double mean;
        if (uniform) {
          mean = uniform_mean[first];
        } else {
          double sum = 0.0;
          for (int a = 0; a < n; ++a) {
            const unsigned char* s = pose_seen + static_cast<size_t>(a) * ray_cols + static_cast<size_t>(u) * n;
            for (int b = 0; b < n; ++b) sum += level[s[b]];
          }
          mean = sum / (n * n);
        }
        out[u] = mean * light[static_cast<size_t>(u)];
      }
    }
  }
  std::vector<cv::Mat> images;
  cv::Mat noise(size, CV_64FC1);  // every pose's noise in turn: each fill writes all of it
  for (size_t p = 0; p < count; ++p) {
    if (look.blur_sigma > 0.0) {
      cv::GaussianBlur(radiance[p], radiance[p], cv::Size(0, 0), look.blur_sigma, look.blur_sigma,
                       cv::BORDER_REPLICATE);
    }
    cv::RNG rng(seeds[p]);
    rng.fill(noise, cv::RNG::NORMAL, 0.0, look.noise_sigma);
    radiance[p] += noise;
    radiance[p] -= look.black_level;
    cv::Mat image;
    radiance[p].convertTo(image, CV_8UC1);  // rounds and saturates
    images.push_back(image);
  }
  return images;
}

}  // namespace

// ---- CameraModel ---------------------------------------------------------------

WorkingIntrinsics CameraModel::working() const {
  const double sx = double(kWorkWidth) / native_size.width;
  const double sy = double(kWorkHeight) / native_size.height;
  return {fx * sx, fy * sy, to_working(cx, native_size.width, kWorkWidth),
          to_working(cy, native_size.height, kWorkHeight)};
}

CameraModel CameraModel::from_working(cv::Size native_size, const WorkingIntrinsics& w,
                                      const cv::Vec<double, 5>& distortion) {
  CameraModel camera;
  camera.native_size = native_size;
  camera.fx = w.fx * native_size.width / kWorkWidth;
  camera.fy = w.fy * native_size.height / kWorkHeight;
  camera.cx = to_native(w.cx, native_size.width, kWorkWidth);
  camera.cy = to_native(w.cy, native_size.height, kWorkHeight);
  camera.distortion = distortion;
  return camera;
}

cv::Point2d CameraModel::project_native(const cv::Vec3d& point) const {
  const cv::Point2d d = distort(distortion, point[0] / point[2], point[1] / point[2]);
  return {fx * d.x + cx, fy * d.y + cy};
}

cv::Point2d CameraModel::project_working(const cv::Vec3d& point) const {
  const cv::Point2d p = project_native(point);
  return {to_working(p.x, native_size.width, kWorkWidth),
          to_working(p.y, native_size.height, kWorkHeight)};
}

// ---- Looks --------------------------------------------------------------------

ImageLook default_rgb_look() {
  ImageLook look;
  look.paper = 212.0;
  look.ink = 38.0;
  look.wall = 150.0;
  look.gradient_x = 0.16;
  look.gradient_y = -0.10;
  look.vignetting = 0.15;
  look.blur_sigma = 0.8;
  look.noise_sigma = 2.0;
  look.black_level = 0.0;
  look.supersampling = 3;
  return look;
}

ImageLook default_ir_look() {
  ImageLook look;
  look.paper = 96.0;
  look.ink = 0.0;
  look.wall = 56.0;
  look.gradient_x = -0.08;
  look.gradient_y = 0.06;
  look.vignetting = 0.30;
  look.blur_sigma = 0.55;
  look.noise_sigma = 1.2;
  look.black_level = 6.0;
  look.supersampling = 8;
  return look;
}

// ---- BoardGeometry ---------------------------------------------------------------

std::vector<cv::Point3d> BoardGeometry::centres() const {
  const cv::Size size = BoardPatternSize(pattern);
  std::vector<cv::Point3d> out;
  for (int r = 0; r < size.height; ++r) {
    for (int c = 0; c < size.width; ++c) {
      const int column = pattern == BoardPattern::kSymmetric ? c : 2 * c + r % 2;
      out.emplace_back(column * spacing, r * spacing, 0.0);
    }
  }
  return out;
}

cv::Point3d BoardGeometry::middle() const {
  const cv::Size size = BoardPatternSize(pattern);
  const int columns = pattern == BoardPattern::kSymmetric ? size.width - 1 : 2 * size.width - 1;
  return {0.5 * columns * spacing, 0.5 * (size.height - 1) * spacing, 0.0};
}

int BoardGeometry::material(double x, double y) const { return BoardMaterials(*this).at(x, y); }

BoardGeometry default_board(BoardPattern pattern, double spacing) {
  BoardGeometry board;
  board.pattern = pattern;
  board.spacing = spacing;
  board.diameter = (pattern == BoardPattern::kSymmetric ? 0.8 : 1.1) * spacing;
  board.margin = 0.5 * board.diameter + 0.6 * spacing;
  return board;
}

BoardPose make_board_pose(const BoardGeometry& board, double tilt_x_deg, double tilt_y_deg,
                          double roll_deg, const cv::Vec3d& middle_in_rgb) {
  const double ax = deg(tilt_x_deg);
  const double ay = deg(tilt_y_deg);
  const double az = deg(roll_deg);
  const cv::Matx33d rx(1, 0, 0, 0, std::cos(ax), -std::sin(ax), 0, std::sin(ax), std::cos(ax));
  const cv::Matx33d ry(std::cos(ay), 0, std::sin(ay), 0, 1, 0, -std::sin(ay), 0, std::cos(ay));
  const cv::Matx33d rz(std::cos(az), -std::sin(az), 0, std::sin(az), std::cos(az), 0, 0, 0, 1);
  BoardPose pose;
  pose.rotation = rz * ry * rx;
  const cv::Point3d mid = board.middle();
  pose.translation = middle_in_rgb - pose.rotation * cv::Vec3d(mid.x, mid.y, mid.z);
  return pose;
}

// ---- StereoModule -------------------------------------------------------------------

cv::Matx33d StereoModule::rotation() const {
  cv::Matx33d r;
  cv::Rodrigues(rotation_vector, r);
  return r;
}

BoardPose StereoModule::tof_pose(const BoardPose& rgb_pose) const {
  const cv::Matx33d r = rotation();
  return {r * rgb_pose.rotation, r * rgb_pose.translation + translation};
}

StereoModule default_module() {
  StereoModule module;
  module.rgb = CameraModel::from_working({640, 480}, {163.6, 164.1, 120.7, 89.4},
                                         {-0.060, 0.085, 0.0006, -0.0004, 0.0});
  module.tof = CameraModel::from_working({120, 90}, {213.2, 213.2, 119.4, 90.8},
                                         {-0.095, 0.110, -0.0005, 0.0007, 0.0});
  module.rotation_vector = cv::Vec3d(0.0045, -0.0060, 0.0025);
  module.translation = cv::Vec3d(16.45, -23.35, 0.35);
  module.rgb_look = default_rgb_look();
  module.ir_look = default_ir_look();
  return module;
}

std::vector<BoardPose> default_poses(const BoardGeometry& board) {
  // Distances in spacings, tilts in degrees, the grid's middle in RGB camera
  // millimetres: aimed between the two cameras' axes (the ToF camera sits at
  // about (-16, 23, 0) mm in RGB coordinates), placed so that the narrower ToF
  // view keeps every circle and a ring of paper around it.
  struct Placement {
    double tilt_x, tilt_y, roll, z, x, y;
  };
  static const Placement kSymmetric[5] = {{4, -3, 2, 5.8, -8, 28},   {0, 18, -2, 6.0, -8, 26},
                                          {0, -18, 3, 6.0, -8, 28},  {16, 0, -3, 5.9, -8, 34},
                                          {-16, 2, 1, 5.9, -8, 11}};
  static const Placement kAsymmetric[5] = {{4, -3, 2, 7.6, -8, 29},  {0, 18, -2, 7.8, -8, 25},
                                           {0, -18, 3, 7.8, -8, 30}, {16, 0, -3, 7.7, -8, 36},
                                           {-16, 2, 1, 7.7, -8, 8}};
  const Placement* table = board.pattern == BoardPattern::kSymmetric ? kSymmetric : kAsymmetric;
  std::vector<BoardPose> poses;
  for (int i = 0; i < 5; ++i) {
    const Placement& p = table[i];
    poses.push_back(make_board_pose(board, p.tilt_x, p.tilt_y, p.roll,
                                    cv::Vec3d(p.x, p.y, p.z * board.spacing)));
  }
  return poses;
}

// ---- Rendering and truth --------------------------------------------------------------

cv::Mat render_board(const CameraModel& camera, const ImageLook& look, const BoardGeometry& board,
                     const BoardPose& board_in_camera, uint64_t seed) {
  return render_poses(camera, look, BoardMaterials(board, true), {board_in_camera}, {seed})[0];
}

std::vector<cv::Point2d> project_centres(const CameraModel& camera, const BoardGeometry& board,
                                         const BoardPose& pose) {
  std::vector<cv::Point2d> out;
  for (const cv::Point3d& c : board.centres()) {
    out.push_back(camera.project_working(pose.rotation * cv::Vec3d(c.x, c.y, c.z) + pose.translation));
  }
  return out;
}

namespace {

// Working-image pixels of a ring of radius around each circle centre.
std::vector<std::vector<cv::Point2d>> project_rings(const CameraModel& camera,
                                                    const BoardGeometry& board,
                                                    const BoardPose& pose, double radius,
                                                    bool* behind) {
  constexpr int kRingSamples = 64;
  std::vector<std::vector<cv::Point2d>> rings;
  for (const cv::Point3d& c : board.centres()) {
    std::vector<cv::Point2d> ring;
    for (int i = 0; i < kRingSamples; ++i) {
      const double a = 2.0 * kPi * i / kRingSamples;
      const cv::Vec3d p = pose.rotation * cv::Vec3d(c.x + radius * std::cos(a),
                                                    c.y + radius * std::sin(a), 0.0) +
                          pose.translation;
      if (p[2] <= 0.0) *behind = true;
      ring.push_back(camera.project_working(p));
    }
    rings.push_back(ring);
  }
  return rings;
}

}  // namespace

double view_margin(const CameraModel& camera, const BoardGeometry& board, const BoardPose& pose) {
  bool behind = false;
  const auto rings =
      project_rings(camera, board, pose, 0.5 * board.diameter + 0.25 * board.spacing, &behind);
  if (behind) return -1e9;
  double margin = 1e9;
  for (const auto& ring : rings) {
    for (const cv::Point2d& p : ring) {
      margin = std::min({margin, p.x + 0.5, p.y + 0.5, kWorkWidth - 0.5 - p.x,
                         kWorkHeight - 0.5 - p.y});
    }
  }
  return margin;
}

double smallest_disc(const CameraModel& camera, const BoardGeometry& board, const BoardPose& pose) {
  bool behind = false;
  const auto rings = project_rings(camera, board, pose, 0.5 * board.diameter, &behind);
  if (behind) return 0.0;
  double smallest = 1e9;
  for (const auto& ring : rings) {
    cv::Point2d mean(0, 0);
    for (const cv::Point2d& p : ring) mean += p;
    mean *= 1.0 / ring.size();
    for (const cv::Point2d& p : ring) smallest = std::min(smallest, 2.0 * cv::norm(p - mean));
  }
  return smallest;
}

StereoCapture simulate_stereo(const StereoModule& module, const BoardGeometry& board,
                              const std::vector<BoardPose>& poses, uint64_t seed) {
  const BoardMaterials materials(board, true);
  std::vector<BoardPose> tof_poses;
  std::vector<uint64_t> rgb_seeds, ir_seeds;
  for (size_t d = 0; d < poses.size(); ++d) {
    const uint64_t image_seed = seed * 1000003u + 2 * d;
    tof_poses.push_back(module.tof_pose(poses[d]));
    rgb_seeds.push_back(image_seed);
    ir_seeds.push_back(image_seed + 1);
  }
  StereoCapture capture;
  capture.rgb = render_poses(module.rgb, module.rgb_look, materials, poses, rgb_seeds);
  capture.ir = render_poses(module.tof, module.ir_look, materials, tof_poses, ir_seeds);
  return capture;
}

void fill_stereo_slots(const StereoCapture& capture, Orvo_Calib_InputParams& input) {
  const size_t pairs = std::min<size_t>(capture.rgb.size(), ORVO_STEREO_SLOT_NUM / 2);
  for (size_t d = 0; d < pairs; ++d) {
    const cv::Mat* images[2] = {&capture.rgb[d], &capture.ir[d]};
    for (int k = 0; k < 2; ++k) {
      Orvo_Calib_Image& slot = input.stStereoImage[2 * d + k];
      slot.iFrameNum = 1;
      slot.stFrame[0].pData = images[k]->data;
      slot.uiWidth = static_cast<uint32_t>(images[k]->cols);
      slot.uiHeight = static_cast<uint32_t>(images[k]->rows);
    }
  }
  if (!capture.rgb.empty()) {
    input.uiWidth = static_cast<uint32_t>(capture.rgb[0].cols);
    input.uiHeight = static_cast<uint32_t>(capture.rgb[0].rows);
  }
}

}  // namespace orvo_sim
