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

// (J^T J)^-1 over the free parameters of rows already divided by their
// residual standard deviation, expanded to the full vector.
// offsets (whitened like the rows), when given, receive their effect on the
// parameters: (J^T J)^-1 J^T offsets, expanded, into *shift.
Covariance whitened_covariance(const cv::Mat& jacobian, const FreeMap& map,
                               const cv::Mat* offsets = nullptr, cv::Mat* shift = nullptr) {
  Covariance out;
  out.residuals = jacobian.rows;
  out.free_parameters = map.size();
  out.dof = out.residuals - out.free_parameters;
  out.matrix = cv::Mat::zeros(jacobian.cols, jacobian.cols, CV_64F);
  if (out.dof <= 0) return out;
  const cv::Mat j = map.reduce(jacobian);
  const cv::Mat normal = j.t() * j;
  // Cholesky on the normal matrix; a rank-deficient one (a board layout
  // that leaves a parameter unobserved) falls back to the pseudo-inverse.
  cv::Mat inverse;
  if (cv::invert(normal, inverse, cv::DECOMP_CHOLESKY) == 0.0) {
    cv::invert(normal, inverse, cv::DECOMP_SVD);
  }
  out.matrix = map.expand(inverse, jacobian.cols);
  if (offsets != nullptr && shift != nullptr) {
    const cv::Mat free_shift = inverse * (j.t() * *offsets);
    *shift = cv::Mat::zeros(jacobian.cols, 1, CV_64F);
    for (int c = 0; c < map.size(); ++c) {
      for (const auto& [index, weight] : map.columns[c]) {
        shift->at<double>(index) += weight * free_shift.at<double>(c);
      }
    }
  }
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

// Offset, in working pixels, between the centre of the image of a circle of
// the given radius (the centre of the projected ellipse, which the blob
// detector measures) and the image of the circle's centre, for every board
// point of one pose. The ellipse is the conic H^-T Q H^-1 of the circle Q
// through the homography H = [r1 r2 t] of the board plane; its centre is
// the pole of the line at infinity.
std::vector<cv::Point2d> ellipse_centre_offsets(const std::vector<cv::Point3f>& object,
                                                const cv::Vec3d& rvec, const cv::Vec3d& tvec,
                                                const cv::Matx33d& k, const cv::Vec<double, 5>& d,
                                                double radius) {
  cv::Matx33d r;
  cv::Rodrigues(rvec, r);
  const cv::Matx33d h(r(0, 0), r(0, 1), tvec[0], r(1, 0), r(1, 1), tvec[1], r(2, 0), r(2, 1),
                      tvec[2]);
  const cv::Matx33d h_inv = h.inv();
  std::vector<cv::Point3d> centres, images;
  for (const cv::Point3f& p : object) {
    const double x = p.x, y = p.y;
    const cv::Matx33d q(1, 0, -x, 0, 1, -y, -x, -y, x * x + y * y - radius * radius);
    const cv::Matx33d c = h_inv.t() * q * h_inv;
    const cv::Vec3d e = c.inv() * cv::Vec3d(0, 0, 1);
    images.emplace_back(e[0] / e[2], e[1] / e[2], 1.0);
    const cv::Vec3d m = h * cv::Vec3d(x, y, 1);
    centres.emplace_back(m[0] / m[2], m[1] / m[2], 1.0);
  }
  std::vector<cv::Point2d> a, b;
  const cv::Vec3d zero(0, 0, 0);
  cv::projectPoints(images, zero, zero, k, distortion_mat(d), a);
  cv::projectPoints(centres, zero, zero, k, distortion_mat(d), b);
  std::vector<cv::Point2d> out;
  for (size_t i = 0; i < a.size(); ++i) out.push_back(a[i] - b[i]);
  return out;
}

}  // namespace

double Covariance::sd(int i) const {
  if (matrix.empty() || i < 0 || i >= matrix.rows) return 0.0;
  return std::sqrt(std::max(0.0, matrix.at<double>(i, i)));
}

Covariance single_camera_covariance(const std::vector<cv::Point3f>& object,
                                    const CameraObservations& camera) {
  const int views = static_cast<int>(camera.points.size());
  const int n = static_cast<int>(object.size());
  const int params = kIntrinsicCount + 6 * views;
  cv::Mat jacobian = cv::Mat::zeros(2 * n * views, params, CV_64F);
  cv::Mat residuals(2 * n * views, 1, CV_64F);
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
  FreeMap map;
  map.add_camera(0, camera);
  map.add_range(kIntrinsicCount, 6 * views);
  return covariance_of(jacobian, residuals, map);
}

JointSolution joint_covariance(const StereoObservations& kept) {
  JointSolution out;
  const auto& rgb = kept.cameras[0];
  const auto& tof = kept.cameras[1];
  const int views = static_cast<int>(rgb.points.size());
  const int n = static_cast<int>(kept.object.size());
  const int params = kCalibratedCount + 6 * views;
  const cv::Vec3d re = pair_rvec(kept);
  cv::Mat jacobian = cv::Mat::zeros(4 * n * views, params, CV_64F);
  cv::Mat residuals(4 * n * views, 1, CV_64F);
  cv::Mat offsets = cv::Mat::zeros(4 * n * views, 1, CV_64F);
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
      const auto o = ellipse_centre_offsets(kept.object, rb, tb, rgb.camera_matrix, rgb.distortion, radius);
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
      const auto o = ellipse_centre_offsets(kept.object, c.rvec, c.tvec, tof.camera_matrix, tof.distortion, radius);
      for (int i = 0; i < n; ++i) {
        offsets.at<double>(row_tof + 2 * i) = o[i].x;
        offsets.at<double>(row_tof + 2 * i + 1) = o[i].y;
      }
    }
  }
  // Each camera's residuals have their own spread (the IR images are
  // coarser): its rows are weighted by 1 / sigma_c, with sigma_c from that
  // camera's own calibration (its residuals over their degrees of freedom).
  FreeMap map;
  map.add_camera(0, rgb);
  map.add_camera(kIntrinsicCount, tof);
  map.add_range(kExtrinsicOffset, 6 + 6 * views);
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
  for (int v = 0; v < views; ++v) {
    for (int c = 0; c < 2; ++c) {
      const int row = 4 * n * v + 2 * n * c;
      jacobian.rowRange(row, row + 2 * n) *= 1.0 / out.camera_sigma[c];
      offsets.rowRange(row, row + 2 * n) *= 1.0 / out.camera_sigma[c];
    }
  }
  cv::Mat shift;
  out.covariance = whitened_covariance(jacobian, map, &offsets, &shift);
  out.bias.assign(kCalibratedCount, 0.0);
  if (!shift.empty()) {
    for (int i = 0; i < kCalibratedCount; ++i) out.bias[i] = shift.at<double>(i);
  }
  out.rms = residuals.rows > 0 ? std::sqrt(residuals.dot(residuals) / (residuals.rows / 2)) : 0.0;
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
  return j * c_ * j.t();
}

}  // namespace orvo::stereo
