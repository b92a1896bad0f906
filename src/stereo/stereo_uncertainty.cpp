// Covariance of the stereo solution and the registration it implies. The
// Jacobian blocks come from the vision library's projection with its
// derivatives (rotation, translation, focal lengths, principal point,
// distortion) and, for the ToF camera, the chain rule through the
// composition of the board pose with the pair's pose.

#include "stereo/stereo_uncertainty.h"

#include <algorithm>
#include <cmath>

#include <opencv2/calib3d.hpp>

namespace orvo::stereo {
namespace {

// Columns of the projection Jacobian (5 distortion coefficients).
constexpr int kJacRvec = 0;
constexpr int kJacTvec = 3;
constexpr int kJacIntrinsics = 6;  // fx, fy, cx, cy, k1, k2, p1, p2, k3 follow in that order

cv::Mat distortion_mat(const cv::Vec<double, 5>& d) {
  return (cv::Mat_<double>(1, 5) << d[0], d[1], d[2], d[3], d[4]);
}

// Maps free parameters onto the full vector: full = M free. A camera with a
// fixed aspect ratio moves fx with fy; one with a fixed k3 holds it.
// Columns are appended for every other full parameter.
struct FreeMap {
  std::vector<std::vector<std::pair<int, double>>> columns;  // per free parameter: (full index, weight)

  void add_camera(int offset, const CameraObservations& camera) {
    const bool fix_aspect = (camera.flags & cv::CALIB_FIX_ASPECT_RATIO) != 0;
    const bool fix_k3 = (camera.flags & cv::CALIB_FIX_K3) != 0;
    for (int i = 0; i < kIntrinsicCount; ++i) {
      if (i == 0 && fix_aspect) continue;  // fx follows fy
      if (i == 8 && fix_k3) continue;
      if (i == 1 && fix_aspect) {
        columns.push_back({{offset + 1, 1.0}, {offset + 0, camera.aspect_ratio}});
      } else {
        columns.push_back({{offset + i, 1.0}});
      }
    }
  }
  void add_range(int offset, int count) {
    for (int i = 0; i < count; ++i) columns.push_back({{offset + i, 1.0}});
  }
  int size() const { return static_cast<int>(columns.size()); }

  // J_full (rows x n) times M.
  cv::Mat reduce(const cv::Mat& jacobian) const {
    cv::Mat out = cv::Mat::zeros(jacobian.rows, size(), CV_64F);
    for (int c = 0; c < size(); ++c) {
      for (const auto& [index, weight] : columns[c]) out.col(c) += weight * jacobian.col(index);
    }
    return out;
  }
  // M C M^T into an n x n matrix.
  cv::Mat expand(const cv::Mat& free_covariance, int n) const {
    cv::Mat m = cv::Mat::zeros(n, size(), CV_64F);
    for (int c = 0; c < size(); ++c) {
      for (const auto& [index, weight] : columns[c]) m.at<double>(index, c) = weight;
    }
    return m * free_covariance * m.t();
  }
};

// (J^T J)^-1. Cholesky on the normal matrix; a rank-deficient one (a board
// layout that leaves a parameter unobserved) falls back to the pseudo-inverse.
cv::Mat normal_inverse(const cv::Mat& j) {
  cv::Mat normal;
  cv::mulTransposed(j, normal, true);
  cv::Mat inverse;
  if (cv::invert(normal, inverse, cv::DECOMP_CHOLESKY) == 0.0) {
    cv::invert(normal, inverse, cv::DECOMP_SVD);
  }
  return inverse;
}

// (J^T J)^-1 over the free parameters of rows already divided by their
// residual standard deviation, expanded to the full vector.
Covariance whitened_covariance(const cv::Mat& jacobian, const FreeMap& map) {
  Covariance out;
  out.residuals = jacobian.rows;
  out.free_parameters = map.size();
  out.dof = out.residuals - out.free_parameters;
  out.matrix = cv::Mat::zeros(jacobian.cols, jacobian.cols, CV_64F);
  if (out.dof <= 0) return out;
  out.matrix = map.expand(normal_inverse(map.reduce(jacobian)), jacobian.cols);
  out.ok = true;
  return out;
}

// sigma^2 (J^T J)^-1 over the free parameters, expanded to the full vector,
// sigma^2 being the residuals' sum of squares over their degrees of freedom.
Covariance covariance_of(const cv::Mat& jacobian, const cv::Mat& residuals, const FreeMap& map) {
  const int dof = residuals.rows - map.size();
  const double sigma = dof > 0 ? std::sqrt(residuals.dot(residuals) / dof) : 0.0;
  if (!(sigma > 0.0)) {
    Covariance out;
    out.residuals = residuals.rows;
    out.free_parameters = map.size();
    out.dof = dof;
    out.matrix = cv::Mat::zeros(jacobian.cols, jacobian.cols, CV_64F);
    return out;
  }
  Covariance out = whitened_covariance(jacobian * (1.0 / sigma), map);
  out.sigma = sigma;
  return out;
}

// The board points widened to double, so that the projection is in double.
std::vector<cv::Point3d> in_double(const std::vector<cv::Point3f>& object) {
  return std::vector<cv::Point3d>(object.begin(), object.end());
}

// Projection of the board points with the Jacobian (2N x 15).
void project(const std::vector<cv::Point3f>& object, const cv::Vec3d& rvec, const cv::Vec3d& tvec,
             const cv::Matx33d& k, const cv::Vec<double, 5>& d, std::vector<cv::Point2d>& points,
             cv::Mat& jacobian) {
  cv::projectPoints(in_double(object), rvec, tvec, k, distortion_mat(d), points, jacobian);
}

// Residuals observed - projected, x then y per point, into rows [row, row + 2N).
void put_residuals(const std::vector<cv::Point2f>& observed, const std::vector<cv::Point2d>& projected,
                   cv::Mat& residuals, int row) {
  for (size_t i = 0; i < observed.size(); ++i) {
    residuals.at<double>(row + 2 * static_cast<int>(i)) = observed[i].x - projected[i].x;
    residuals.at<double>(row + 2 * static_cast<int>(i) + 1) = observed[i].y - projected[i].y;
  }
}

// Copies the intrinsic columns of a projection Jacobian into the full one.
void put_intrinsics(const cv::Mat& jac, cv::Mat& full, int row, int column) {
  jac.colRange(kJacIntrinsics, kJacIntrinsics + kIntrinsicCount)
      .copyTo(full(cv::Rect(column, row, kIntrinsicCount, jac.rows)));
}

// The ToF pose of a board pose (board -> RGB composed with RGB -> ToF) and
// the Jacobian blocks of a ToF projection with respect to the board pose and
// the pair's pose.
struct ComposedPose {
  cv::Vec3d rvec, tvec;
  cv::Mat dr_drb, dr_dtb, dr_dre, dr_dte, dt_drb, dt_dtb, dt_dre, dt_dte;
};

ComposedPose compose(const cv::Vec3d& rb, const cv::Vec3d& tb, const cv::Vec3d& re,
                     const cv::Vec3d& te) {
  ComposedPose p;
  cv::Mat r3, t3;
  cv::composeRT(rb, tb, re, te, r3, t3, p.dr_drb, p.dr_dtb, p.dr_dre, p.dr_dte, p.dt_drb,
                p.dt_dtb, p.dt_dre, p.dt_dte);
  p.rvec = cv::Vec3d(r3.at<double>(0), r3.at<double>(1), r3.at<double>(2));
  p.tvec = cv::Vec3d(t3.at<double>(0), t3.at<double>(1), t3.at<double>(2));
  return p;
}

// Projection Jacobian of the ToF camera with respect to (board rvec, board
// tvec) and (pair rvec, pair tvec), each 2N x 6.
void chain(const cv::Mat& jac, const ComposedPose& p, cv::Mat& d_board, cv::Mat& d_pair) {
  const cv::Mat jr = jac.colRange(kJacRvec, kJacRvec + 3);
  const cv::Mat jt = jac.colRange(kJacTvec, kJacTvec + 3);
  d_board.create(jac.rows, 6, CV_64F);
  d_pair.create(jac.rows, 6, CV_64F);
  cv::Mat(jr * p.dr_drb + jt * p.dt_drb).copyTo(d_board.colRange(0, 3));
  cv::Mat(jr * p.dr_dtb + jt * p.dt_dtb).copyTo(d_board.colRange(3, 6));
  cv::Mat(jr * p.dr_dre + jt * p.dt_dre).copyTo(d_pair.colRange(0, 3));
  cv::Mat(jr * p.dr_dte + jt * p.dt_dte).copyTo(d_pair.colRange(3, 6));
}

cv::Vec3d pair_rvec(const StereoObservations& kept) {
  cv::Vec3d r;
  cv::Rodrigues(kept.rotation, r);
  return r;
}

// Gauss-Newton steps on one board pose with every calibrated value held,
// over both cameras' centres.
void refine_board_pose(const StereoObservations& kept, size_t view, const cv::Vec3d& re,
                       cv::Vec3d& rb, cv::Vec3d& tb) {
  const auto& rgb = kept.cameras[0];
  const auto& tof = kept.cameras[1];
  const int n = static_cast<int>(kept.object.size());
  for (int iteration = 0; iteration < 6; ++iteration) {
    std::vector<cv::Point2d> p_rgb, p_tof;
    cv::Mat j_rgb, j_tof, d_board, d_pair;
    project(kept.object, rb, tb, rgb.camera_matrix, rgb.distortion, p_rgb, j_rgb);
    const ComposedPose c = compose(rb, tb, re, kept.translation);
    project(kept.object, c.rvec, c.tvec, tof.camera_matrix, tof.distortion, p_tof, j_tof);
    chain(j_tof, c, d_board, d_pair);
    cv::Mat j(4 * n, 6, CV_64F);
    j_rgb.colRange(0, 6).copyTo(j.rowRange(0, 2 * n));
    d_board.copyTo(j.rowRange(2 * n, 4 * n));
    cv::Mat r(4 * n, 1, CV_64F);
    put_residuals(rgb.points[view], p_rgb, r, 0);
    put_residuals(tof.points[view], p_tof, r, 2 * n);
    cv::Mat step;
    if (!cv::solve(j, r, step, cv::DECOMP_NORMAL | cv::DECOMP_CHOLESKY)) break;
    for (int i = 0; i < 3; ++i) {
      rb[i] += step.at<double>(i);
      tb[i] += step.at<double>(3 + i);
    }
    if (cv::norm(step) < 1e-10) break;  // radians and board units
  }
}

// The distortion model on normalised coordinates, with its derivatives by
// the point (g) and by k1, k2, p1, p2, k3 (dk, columns in that order).
struct Distorted {
  cv::Point2d p;
  cv::Matx22d g;
  cv::Matx<double, 2, 5> dk;
};

Distorted distort(const double* k, double x, double y) {
  const double k1 = k[0], k2 = k[1], p1 = k[2], p2 = k[3], k3 = k[4];
  const double r2 = x * x + y * y;
  const double radial = 1 + r2 * (k1 + r2 * (k2 + r2 * k3));
  const double dradial = k1 + r2 * (2 * k2 + 3 * k3 * r2);  // d radial / d r2
  Distorted out;
  out.p = {x * radial + 2 * p1 * x * y + p2 * (r2 + 2 * x * x),
           y * radial + p1 * (r2 + 2 * y * y) + 2 * p2 * x * y};
  out.g = cv::Matx22d(radial + 2 * x * x * dradial + 2 * p1 * y + 6 * p2 * x,
                      2 * x * y * dradial + 2 * p1 * x + 2 * p2 * y,
                      2 * x * y * dradial + 2 * p1 * x + 2 * p2 * y,
                      radial + 2 * y * y * dradial + 6 * p1 * y + 2 * p2 * x);
  const double r4 = r2 * r2;
  out.dk = cv::Matx<double, 2, 5>(x * r2, x * r4, 2 * x * y, r2 + 2 * x * x, x * r4 * r2,
                                  y * r2, y * r4, r2 + 2 * y * y, 2 * x * y, y * r4 * r2);
  return out;
}

// Normalised coordinates of a working-image point of a camera with
// distortion (Newton's method on the distortion model), and their
// derivatives by the camera's fx .. k3 (implicit differentiation).
struct Undistorted {
  cv::Point2d p;
  cv::Matx<double, 2, 9> d_camera;
};

Undistorted undistort(const double* cam, cv::Point2d px) {
  const double fx = cam[0], fy = cam[1], cx = cam[2], cy = cam[3];
  const double xd = (px.x - cx) / fx;
  const double yd = (px.y - cy) / fy;
  double x = xd, y = yd;
  Distorted d = distort(cam + 4, x, y);
  for (int iteration = 0; iteration < 20; ++iteration) {
    const cv::Matx22d& g = d.g;
    const double det = g(0, 0) * g(1, 1) - g(0, 1) * g(1, 0);
    if (det == 0.0) break;
    const double ex = d.p.x - xd;
    const double ey = d.p.y - yd;
    const double dx = (g(1, 1) * ex - g(0, 1) * ey) / det;
    const double dy = (g(0, 0) * ey - g(1, 0) * ex) / det;
    x -= dx;
    y -= dy;
    d = distort(cam + 4, x, y);
    if (std::fabs(dx) + std::fabs(dy) < 1e-15) break;
  }
  Undistorted out;
  out.p = {x, y};
  // g(x, y; k) = (xd, yd): d(x, y) = g^-1 (d(xd, yd) - dk dk).
  cv::Matx<double, 2, 9> rhs = cv::Matx<double, 2, 9>::zeros();
  rhs(0, 0) = -xd / fx;
  rhs(0, 2) = -1.0 / fx;
  rhs(1, 1) = -yd / fy;
  rhs(1, 3) = -1.0 / fy;
  for (int i = 0; i < 5; ++i) {
    rhs(0, 4 + i) = -d.dk(0, i);
    rhs(1, 4 + i) = -d.dk(1, i);
  }
  out.d_camera = d.g.inv() * rhs;
  return out;
}

// Projection with distortion of a point in camera coordinates, working
// pixels, with its derivatives by the camera's fx .. k3 and by the point.
struct Projected {
  cv::Point2d uv;
  cv::Matx<double, 2, 9> d_camera;
  cv::Matx<double, 2, 3> d_point;
};

Projected distort_project(const double* cam, const cv::Vec3d& p) {
  const double fx = cam[0], fy = cam[1], cx = cam[2], cy = cam[3];
  const double x = p[0] / p[2];
  const double y = p[1] / p[2];
  const Distorted d = distort(cam + 4, x, y);
  Projected out;
  out.uv = {fx * d.p.x + cx, fy * d.p.y + cy};
  out.d_camera = cv::Matx<double, 2, 9>::zeros();
  out.d_camera(0, 0) = d.p.x;
  out.d_camera(0, 2) = 1.0;
  out.d_camera(1, 1) = d.p.y;
  out.d_camera(1, 3) = 1.0;
  for (int i = 0; i < 5; ++i) {
    out.d_camera(0, 4 + i) = fx * d.dk(0, i);
    out.d_camera(1, 4 + i) = fy * d.dk(1, i);
  }
  const cv::Matx22d scale(fx, 0, 0, fy);
  const cv::Matx<double, 2, 3> d_xy(1 / p[2], 0, -x / p[2], 0, 1 / p[2], -y / p[2]);
  out.d_point = scale * d.g * d_xy;
  return out;
}

// Offset, in working pixels, between the centre the blob detector measures
// for a circle of the given radius (the centroid of the region the circle's
// image covers) and the image of the circle's centre, for every board point
// of one pose. Perspective alone makes the image an ellipse whose centre is
// not the image of the circle's centre on a board that is not frontal; the
// lens's distortion then bends the ellipse, and the region's centroid moves
// again (towards the image centre under barrel distortion, in proportion to
// the distortion's curvature and the square of the disc's size). The rim is
// sampled in the board plane, projected with the camera's distortion, and
// the polygon's area centroid taken.
std::vector<cv::Point2d> blob_centre_offsets(const std::vector<cv::Point3f>& object,
                                             const cv::Vec3d& rvec, const cv::Vec3d& tvec,
                                             const cv::Matx33d& k, const cv::Vec<double, 5>& d,
                                             double radius) {
  constexpr int kRim = 32;
  std::vector<cv::Point3d> points;
  points.reserve(object.size() * (kRim + 1));
  for (const cv::Point3f& p : object) {
    points.emplace_back(p.x, p.y, p.z);
    for (int i = 0; i < kRim; ++i) {
      const double a = 2.0 * CV_PI * i / kRim;
      points.emplace_back(p.x + radius * std::cos(a), p.y + radius * std::sin(a), p.z);
    }
  }
  std::vector<cv::Point2d> image;
  cv::projectPoints(points, rvec, tvec, k, distortion_mat(d), image);
  std::vector<cv::Point2d> out;
  for (size_t c = 0; c < object.size(); ++c) {
    const cv::Point2d* rim = &image[c * (kRim + 1) + 1];
    const cv::Point2d centre = image[c * (kRim + 1)];
    // Green's theorem about the centre's image, for precision.
    double area = 0.0, mx = 0.0, my = 0.0;
    for (int i = 0; i < kRim; ++i) {
      const cv::Point2d p = rim[i] - centre;
      const cv::Point2d q = rim[(i + 1) % kRim] - centre;
      const double cross = p.x * q.y - q.x * p.y;
      area += cross;
      mx += (p.x + q.x) * cross;
      my += (p.y + q.y) * cross;
    }
    out.push_back(area != 0.0 ? cv::Point2d(mx / (3.0 * area), my / (3.0 * area))
                              : cv::Point2d(0.0, 0.0));
  }
  return out;
}

}  // namespace

double Covariance::sd(int i) const {
  if (matrix.empty() || i < 0 || i >= matrix.rows) return 0.0;
  return std::sqrt(std::max(0.0, matrix.at<double>(i, i)));
}

namespace {

// One camera's calibration problem at its solution: the Jacobian over fx ..
// k3 and six per view (its own board poses), and the residuals.
void single_camera_problem(const std::vector<cv::Point3f>& object,
                           const CameraObservations& camera, cv::Mat& jacobian,
                           cv::Mat& residuals) {
  const int views = static_cast<int>(camera.points.size());
  const int n = static_cast<int>(object.size());
  const int params = kIntrinsicCount + 6 * views;
  jacobian = cv::Mat::zeros(2 * n * views, params, CV_64F);
  residuals.create(2 * n * views, 1, CV_64F);
  for (int v = 0; v < views; ++v) {
    std::vector<cv::Point2d> projected;
    cv::Mat jac;
    project(object, camera.rvecs[v], camera.tvecs[v], camera.camera_matrix, camera.distortion,
            projected, jac);
    const int row = 2 * n * v;
    put_intrinsics(jac, jacobian, row, 0);
    jac.colRange(0, 6).copyTo(jacobian(cv::Rect(kIntrinsicCount + 6 * v, row, 6, 2 * n)));
    put_residuals(camera.points[v], projected, residuals, row);
  }
}

FreeMap single_camera_map(const CameraObservations& camera) {
  FreeMap map;
  map.add_camera(0, camera);
  map.add_range(kIntrinsicCount, 6 * static_cast<int>(camera.points.size()));
  return map;
}

// How one camera's calibrated fx .. k3 move with its detected centres: the
// 9 x 2N-per-view matrix d intrinsics / d centres of its least-squares fit
// ((J^T J)^-1 J^T over the free parameters, its own board poses among them,
// held ones following as the calibration ties them). Empty when the fit has
// no degrees of freedom.
cv::Mat intrinsic_response(const std::vector<cv::Point3f>& object,
                           const CameraObservations& camera) {
  cv::Mat jacobian, residuals;
  single_camera_problem(object, camera, jacobian, residuals);
  const FreeMap map = single_camera_map(camera);
  if (jacobian.rows <= map.size()) return {};
  const cv::Mat j = map.reduce(jacobian);
  // The camera's own free parameters come first; only their rows of
  // (J^T J)^-1 J^T are needed.
  const int own = map.size() - 6 * static_cast<int>(camera.points.size());
  const cv::Mat free = normal_inverse(j).rowRange(0, own) * j.t();
  cv::Mat out = cv::Mat::zeros(kIntrinsicCount, jacobian.rows, CV_64F);
  for (int c = 0; c < own; ++c) {
    for (const auto& [index, weight] : map.columns[c]) out.row(index) += weight * free.row(c);
  }
  return out;
}

// The linear response L of the calibrated values (first kCalibratedCount of
// the joint order) to the detected centres (rows of the joint Jacobian's
// order) for the estimator the stage runs: each camera's intrinsics from
// its own calibration, then the pair's pose and the board poses by an
// unweighted least-squares fit of both cameras' centres with the
// intrinsics held,
//   d fit = (J_f^T J_f)^-1 J_f^T (d centres - J_i d intrinsics).
// Empty when a calibration has no degrees of freedom.
cv::Mat stage_response(const StereoObservations& kept, const cv::Mat& jacobian) {
  const int views = static_cast<int>(kept.cameras[0].points.size());
  const int n = static_cast<int>(kept.object.size());
  cv::Mat l = cv::Mat::zeros(kCalibratedCount, jacobian.rows, CV_64F);
  for (int c = 0; c < 2; ++c) {
    const cv::Mat k = intrinsic_response(kept.object, kept.cameras[c]);
    if (k.empty()) return {};
    for (int v = 0; v < views; ++v) {
      k.colRange(2 * n * v, 2 * n * (v + 1))
          .copyTo(l(cv::Rect(4 * n * v + 2 * n * c, kIntrinsicCount * c, 2 * n, kIntrinsicCount)));
    }
  }
  // The pair's pose: its six rows of (J_f^T J_f)^-1 J_f^T.
  const cv::Mat j_fit = jacobian.colRange(kExtrinsicOffset, jacobian.cols);
  const cv::Mat j_held = jacobian.colRange(0, kExtrinsicOffset);
  const cv::Mat fit = normal_inverse(j_fit).rowRange(0, 6) * j_fit.t();
  const cv::Mat held = l.rowRange(0, kExtrinsicOffset);
  cv::Mat(fit - (fit * j_held) * held).copyTo(l.rowRange(kExtrinsicOffset, kCalibratedCount));
  return l;
}

// The joint problem at the stage's solution: the Jacobian of both cameras'
// projections (rows per view: RGB x, y per point, then ToF) over the joint
// parameters, the residuals, the predicted offsets of the detected centres
// (zero when the circle radius is not known) and the board poses.
struct JointProblem {
  cv::Mat jacobian, residuals, offsets;
  std::vector<cv::Vec3d> board_rvecs, board_tvecs;
};

JointProblem joint_problem(const StereoObservations& kept) {
  JointProblem out;
  const auto& rgb = kept.cameras[0];
  const auto& tof = kept.cameras[1];
  const int views = static_cast<int>(rgb.points.size());
  const int n = static_cast<int>(kept.object.size());
  const int params = kCalibratedCount + 6 * views;
  const cv::Vec3d re = pair_rvec(kept);
  out.jacobian = cv::Mat::zeros(4 * n * views, params, CV_64F);
  out.residuals.create(4 * n * views, 1, CV_64F);
  out.offsets = cv::Mat::zeros(4 * n * views, 1, CV_64F);
  cv::Mat& jacobian = out.jacobian;
  cv::Mat& residuals = out.residuals;
  cv::Mat& offsets = out.offsets;
  const double radius = kept.circle_radius;
  for (int v = 0; v < views; ++v) {
    cv::Vec3d rb = rgb.rvecs[v];
    cv::Vec3d tb = rgb.tvecs[v];
    refine_board_pose(kept, static_cast<size_t>(v), re, rb, tb);
    out.board_rvecs.push_back(rb);
    out.board_tvecs.push_back(tb);
    const int pose_column = kCalibratedCount + 6 * v;

    std::vector<cv::Point2d> p_rgb, p_tof;
    cv::Mat j_rgb, j_tof, d_board, d_pair;
    project(kept.object, rb, tb, rgb.camera_matrix, rgb.distortion, p_rgb, j_rgb);
    const int row_rgb = 4 * n * v;
    put_intrinsics(j_rgb, jacobian, row_rgb, 0);
    j_rgb.colRange(0, 6).copyTo(jacobian(cv::Rect(pose_column, row_rgb, 6, 2 * n)));
    put_residuals(rgb.points[v], p_rgb, residuals, row_rgb);
    if (radius > 0.0) {
      const auto o = blob_centre_offsets(kept.object, rb, tb, rgb.camera_matrix, rgb.distortion, radius);
      for (int i = 0; i < n; ++i) {
        offsets.at<double>(row_rgb + 2 * i) = o[i].x;
        offsets.at<double>(row_rgb + 2 * i + 1) = o[i].y;
      }
    }

    const ComposedPose c = compose(rb, tb, re, kept.translation);
    project(kept.object, c.rvec, c.tvec, tof.camera_matrix, tof.distortion, p_tof, j_tof);
    chain(j_tof, c, d_board, d_pair);
    const int row_tof = row_rgb + 2 * n;
    put_intrinsics(j_tof, jacobian, row_tof, kIntrinsicCount);
    d_pair.copyTo(jacobian(cv::Rect(kExtrinsicOffset, row_tof, 6, 2 * n)));
    d_board.copyTo(jacobian(cv::Rect(pose_column, row_tof, 6, 2 * n)));
    put_residuals(tof.points[v], p_tof, residuals, row_tof);
    if (radius > 0.0) {
      const auto o = blob_centre_offsets(kept.object, c.rvec, c.tvec, tof.camera_matrix, tof.distortion, radius);
      for (int i = 0; i < n; ++i) {
        offsets.at<double>(row_tof + 2 * i) = o[i].x;
        offsets.at<double>(row_tof + 2 * i + 1) = o[i].y;
      }
    }
  }
  return out;
}

}  // namespace

Covariance single_camera_covariance(const std::vector<cv::Point3f>& object,
                                    const CameraObservations& camera) {
  cv::Mat jacobian, residuals;
  single_camera_problem(object, camera, jacobian, residuals);
  return covariance_of(jacobian, residuals, single_camera_map(camera));
}

JointSolution joint_covariance(const StereoObservations& kept) {
  JointSolution out;
  const auto& rgb = kept.cameras[0];
  const auto& tof = kept.cameras[1];
  const int views = static_cast<int>(rgb.points.size());
  const int n = static_cast<int>(kept.object.size());
  JointProblem problem = joint_problem(kept);
  const cv::Mat& jacobian = problem.jacobian;
  const cv::Mat& residuals = problem.residuals;
  const int params = jacobian.cols;
  out.board_rvecs = std::move(problem.board_rvecs);
  out.board_tvecs = std::move(problem.board_tvecs);
  // Each camera's centres have their own spread (the IR images are
  // coarser): sigma_c from that camera's own calibration, its residuals over
  // their degrees of freedom.
  FreeMap map;
  map.add_camera(0, rgb);
  map.add_camera(kIntrinsicCount, tof);
  map.add_range(kExtrinsicOffset, 6 + 6 * views);
  out.covariance.residuals = jacobian.rows;
  out.covariance.free_parameters = map.size();
  out.covariance.dof = jacobian.rows - map.size();
  out.covariance.matrix = cv::Mat::zeros(params, params, CV_64F);
  for (int c = 0; c < 2; ++c) {
    const CameraObservations& camera = kept.cameras[c];
    FreeMap own;
    own.add_camera(0, camera);
    double ssr = 0.0;
    for (const ViewError& e : view_errors(kept.object, camera)) ssr += e.rms * e.rms * n;
    out.camera_dof[c] = 2 * n * views - (own.size() + 6 * views);
    if (out.camera_dof[c] <= 0 || !(ssr > 0.0)) return out;  // covariance.ok stays false
    out.camera_sigma[c] = std::sqrt(ssr / out.camera_dof[c]);
  }
  // d values = L d centres, as the stage estimates them; the covariance is
  // L S L^T with S the centres' covariance (sigma_c^2 on each coordinate of
  // camera c, independent), and the bias L times the centres' offsets.
  const cv::Mat response = stage_response(kept, jacobian);
  if (response.empty()) return out;
  cv::Mat scaled = response.clone();
  for (int v = 0; v < views; ++v) {
    for (int c = 0; c < 2; ++c) {
      const int row = 4 * n * v + 2 * n * c;
      scaled.colRange(row, row + 2 * n) *= out.camera_sigma[c];
    }
  }
  cv::Mat block;
  cv::mulTransposed(scaled, block, false);
  block.copyTo(out.covariance.matrix(cv::Rect(0, 0, kCalibratedCount, kCalibratedCount)));
  out.covariance.ok = true;
  const cv::Mat shift = response * problem.offsets;
  out.bias.assign(kCalibratedCount, 0.0);
  for (int i = 0; i < kCalibratedCount; ++i) out.bias[i] = shift.at<double>(i);
  out.rms = residuals.rows > 0 ? std::sqrt(residuals.dot(residuals) / (residuals.rows / 2)) : 0.0;
  return out;
}

std::vector<double> value_shift(const StereoObservations& kept, const CentreShifts& shifts) {
  const JointProblem problem = joint_problem(kept);
  const cv::Mat response = stage_response(kept, problem.jacobian);
  std::vector<double> out(kCalibratedCount, 0.0);
  if (response.empty()) return out;
  const int n = static_cast<int>(kept.object.size());
  cv::Mat moved = cv::Mat::zeros(problem.jacobian.rows, 1, CV_64F);
  for (int c = 0; c < 2; ++c) {
    for (size_t v = 0; v < shifts[c].size() && v < kept.cameras[c].points.size(); ++v) {
      for (int i = 0; i < n && i < static_cast<int>(shifts[c][v].size()); ++i) {
        const int row = 4 * n * static_cast<int>(v) + 2 * n * c + 2 * i;
        moved.at<double>(row) = shifts[c][v][i].x;
        moved.at<double>(row + 1) = shifts[c][v][i].y;
      }
    }
  }
  const cv::Mat shift = response * moved;
  for (int i = 0; i < kCalibratedCount; ++i) out[i] = shift.at<double>(i);
  return out;
}

std::vector<ViewError> view_errors(const std::vector<cv::Point3f>& object,
                                   const CameraObservations& camera) {
  std::vector<ViewError> out;
  for (size_t v = 0; v < camera.points.size(); ++v) {
    std::vector<cv::Point2d> projected;
    cv::projectPoints(in_double(object), camera.rvecs[v], camera.tvecs[v], camera.camera_matrix,
                      distortion_mat(camera.distortion), projected);
    ViewError e;
    double sum = 0.0;
    for (size_t i = 0; i < projected.size(); ++i) {
      const double dx = camera.points[v][i].x - projected[i].x;
      const double dy = camera.points[v][i].y - projected[i].y;
      const double d2 = dx * dx + dy * dy;
      sum += d2;
      e.max = std::max(e.max, std::sqrt(d2));
    }
    e.rms = projected.empty() ? 0.0 : std::sqrt(sum / static_cast<double>(projected.size()));
    out.push_back(e);
  }
  return out;
}

std::vector<double> calibrated_values(const StereoObservations& kept) {
  std::vector<double> v;
  for (const CameraObservations& c : kept.cameras) {
    v.push_back(c.camera_matrix(0, 0));
    v.push_back(c.camera_matrix(1, 1));
    v.push_back(c.camera_matrix(0, 2));
    v.push_back(c.camera_matrix(1, 2));
    for (int i = 0; i < 5; ++i) v.push_back(c.distortion[i]);
  }
  const cv::Vec3d r = pair_rvec(kept);
  for (int i = 0; i < 3; ++i) v.push_back(r[i]);
  for (int i = 0; i < 3; ++i) v.push_back(kept.translation[i]);
  return v;
}

cv::Point2d register_point(const double* values, cv::Point2d tof_px, double z) {
  const double* rgb = values;
  const double* tof = values + kIntrinsicCount;
  const cv::Vec3d rvec(values[kExtrinsicOffset], values[kExtrinsicOffset + 1],
                       values[kExtrinsicOffset + 2]);
  const cv::Vec3d t(values[kExtrinsicOffset + 3], values[kExtrinsicOffset + 4],
                    values[kExtrinsicOffset + 5]);
  cv::Matx33d r;
  cv::Rodrigues(rvec, r);
  const cv::Point2d xy = undistort(tof, tof_px).p;
  const cv::Vec3d in_tof(xy.x * z, xy.y * z, z);
  const cv::Vec3d in_rgb = r.t() * (in_tof - t);
  return distort_project(rgb, in_rgb).uv;
}

RegistrationPropagator::RegistrationPropagator(const std::vector<double>& values,
                                               const cv::Mat& covariance)
    : values_(values) {
  const cv::Vec3d rvec(values[kExtrinsicOffset], values[kExtrinsicOffset + 1],
                       values[kExtrinsicOffset + 2]);
  cv::Matx33d r;
  cv::Rodrigues(rvec, r);
  rt_ = r.t();
  for (int i = 0; i < 3; ++i) {
    const double h = 1e-7;
    cv::Vec3d plus = rvec, minus = rvec;
    plus[i] += h;
    minus[i] -= h;
    cv::Matx33d rp, rm;
    cv::Rodrigues(plus, rp);
    cv::Rodrigues(minus, rm);
    drt_[i] = (rp.t() - rm.t()) * (1.0 / (2 * h));
  }
  for (int i = 0; i < kCalibratedCount; ++i)
    for (int j = 0; j < kCalibratedCount; ++j) c_(i, j) = covariance.at<double>(i, j);
}

cv::Matx22d RegistrationPropagator::covariance(cv::Point2d tof_px, double z) const {
  const cv::Matx<double, 2, kCalibratedCount> j = jacobian(tof_px, z);
  return j * c_ * j.t();
}

cv::Matx<double, 2, kCalibratedCount> RegistrationPropagator::jacobian(cv::Point2d tof_px,
                                                                       double z) const {
  const double* rgb = values_.data();
  const double* tof = values_.data() + kIntrinsicCount;
  const cv::Vec3d t(values_[kExtrinsicOffset + 3], values_[kExtrinsicOffset + 4],
                    values_[kExtrinsicOffset + 5]);
  const Undistorted xy = undistort(tof, tof_px);
  const cv::Vec3d in_tof(xy.p.x * z, xy.p.y * z, z);
  const cv::Vec3d offset = in_tof - t;
  const cv::Vec3d in_rgb = rt_ * offset;
  cv::Matx<double, 3, 2> d_p_xy;  // R^T z [e1 e2]
  for (int r = 0; r < 3; ++r) {
    d_p_xy(r, 0) = rt_(r, 0) * z;
    d_p_xy(r, 1) = rt_(r, 1) * z;
  }
  cv::Matx33d d_p_rvec;
  for (int i = 0; i < 3; ++i) {
    const cv::Vec3d column = drt_[i] * offset;
    for (int r = 0; r < 3; ++r) d_p_rvec(r, i) = column[r];
  }
  const Projected uv = distort_project(rgb, in_rgb);

  const cv::Matx<double, 2, kIntrinsicCount> d_uv_tof = uv.d_point * d_p_xy * xy.d_camera;
  const cv::Matx<double, 2, 3> d_uv_rvec = uv.d_point * d_p_rvec;
  const cv::Matx<double, 2, 3> d_uv_t = uv.d_point * (-rt_);
  cv::Matx<double, 2, kCalibratedCount> j;
  for (int r = 0; r < 2; ++r) {
    for (int i = 0; i < kIntrinsicCount; ++i) {
      j(r, i) = uv.d_camera(r, i);
      j(r, kIntrinsicCount + i) = d_uv_tof(r, i);
    }
    for (int i = 0; i < 3; ++i) {
      j(r, kExtrinsicOffset + i) = d_uv_rvec(r, i);
      j(r, kExtrinsicOffset + 3 + i) = d_uv_t(r, i);
    }
  }
  return j;
}

}  // namespace orvo::stereo
