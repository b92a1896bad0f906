// Board capture simulator: renders the circle calibration board as the
// module's RGB camera and ToF IR camera see it, from chosen intrinsics,
// distortion, pose between the cameras and board poses, so that the stereo
// stage is tested on realistic images whose true parameters are known.
//
// Each camera renders at its native size (RGB larger, IR smaller than the
// 240 x 180 working image the library scales every board image to), with
// supersampled edges, optical blur, an illumination gradient with vignetting
// and sensor noise; the IR image is darker and of lower contrast. The truth is
// reported in the library's units: intrinsics in working-image pixels (the
// resize maps native pixel centre u to (u + 0.5) * 240 / native width - 0.5),
// translation in millimetres, the board spacing's unit.
//
// Board geometry matters to the library's fixed pipeline: its centre
// refinement uses a window of 11 x 9 (symmetric grid) or 7 x 11 (asymmetric)
// working-image pixels that must lie inside a circle's uniform dark disc, so
// the boards carry large circles and the default poses keep every disc over
// 15 (RGB) and 20 (IR) working-image pixels across. In the IR image the
// circles read as sensor black (the ink lies below the black level): a noisy
// or shaded disc interior would give the refinement gradients to wander on.
#pragma once

#include <cstdint>
#include <vector>

#include <opencv2/core.hpp>

#include "orvo_calib.h"
#include "orvo/stereo.h"

namespace orvo_sim {

constexpr int kWorkWidth = 240;
constexpr int kWorkHeight = 180;

// Intrinsics as the library reports them: pixels of the 240 x 180 working image.
struct WorkingIntrinsics {
  double fx, fy, cx, cy;
};

// A pinhole camera with radial-tangential distortion (k1, k2, p1, p2, k3 on
// normalised coordinates) at its native resolution. Native pixel centres are
// at integer coordinates.
struct CameraModel {
  cv::Size native_size;
  double fx, fy, cx, cy;  // native pixels
  cv::Vec<double, 5> distortion;

  // The same camera in working-image pixels (distortion is unchanged: native
  // and working images have the same aspect ratio).
  WorkingIntrinsics working() const;
  // The camera of the given native size whose working-image intrinsics are w.
  static CameraModel from_working(cv::Size native_size, const WorkingIntrinsics& w,
                                  const cv::Vec<double, 5>& distortion);
  // Pixel of a point in camera coordinates (z > 0), native pixels.
  cv::Point2d project_native(const cv::Vec3d& point) const;
  // Pixel of a point in camera coordinates, working-image pixels.
  cv::Point2d project_working(const cv::Vec3d& point) const;
};

// How one camera's images look. Grey levels are those under full illumination.
struct ImageLook {
  double paper;        // board paper
  double ink;          // circles
  double wall;         // what lies around the board
  double gradient_x;   // illumination change from the left to the right edge (fraction)
  double gradient_y;   // from the top to the bottom edge
  double vignetting;   // illumination loss at the image corners (fraction)
  double blur_sigma;   // optical blur, native pixels
  double noise_sigma;  // sensor noise, grey levels
  double black_level;  // subtracted before quantisation; darker levels clip to 0
  int supersampling;   // samples per native pixel along each axis
};

ImageLook default_rgb_look();
ImageLook default_ir_look();

// A printed circle board. Board frame: X along a grid row (the points of one
// row), Y across the rows, Z = 0 on the paper; the printed side faces -Z.
struct BoardGeometry {
  BoardPattern pattern;
  double spacing;   // s, millimetres: the library's board spacing
  double diameter;  // circle diameter, millimetres
  double margin;    // paper beyond the outermost circle centres, millimetres

  // Circle centres, row by row (symmetric: (c s, r s); asymmetric:
  // ((2c + r mod 2) s, r s)).
  std::vector<cv::Point3d> centres() const;
  // Middle of the circle grid.
  cv::Point3d middle() const;
  // Reflectance class of a board point: 0 outside the paper, 1 paper, 2 ink.
  int material(double x, double y) const;
};

// The boards of the two patterns with spacing s: symmetric circles 0.8 s
// across, asymmetric circles 1.1 s across (about three quarters of its
// nearest-neighbour distance s * sqrt(2)).
BoardGeometry default_board(BoardPattern pattern, double spacing = 50.0);

// A board pose in RGB camera coordinates: x_rgb = rotation * x_board + translation.
struct BoardPose {
  cv::Matx33d rotation;
  cv::Vec3d translation;
};

// The board tilted about its X axis, then its Y axis, then rolled about the
// viewing axis (degrees), with the middle of its grid at middle_in_rgb (mm).
BoardPose make_board_pose(const BoardGeometry& board, double tilt_x_deg, double tilt_y_deg,
                          double roll_deg, const cv::Vec3d& middle_in_rgb);

// The RGB camera, the ToF IR camera and the pose between them.
struct StereoModule {
  CameraModel rgb;
  CameraModel tof;
  cv::Vec3d rotation_vector;  // RGB -> ToF rotation, radians
  cv::Vec3d translation;      // x_tof = R x_rgb + T, millimetres
  ImageLook rgb_look;
  ImageLook ir_look;

  cv::Matx33d rotation() const;
  // The board pose in ToF camera coordinates.
  BoardPose tof_pose(const BoardPose& rgb_pose) const;
};

// A good module that passes the default settings' camera check with margin:
// RGB 640 x 480 and IR 120 x 90 native, principal points near (120, 90) and
// focal lengths near 163 (RGB) and 214 (IR) in working-image pixels, moderate
// distortion (IR: fx = fy and k3 = 0, as its calibration assumes),
// translation near (16.2, -23.6, 0) mm, rotation under half a degree.
StereoModule default_module();

// Five board poses 29 to 30 cm (symmetric board) or 38 to 39 cm (asymmetric
// board) away, one nearly frontal and four tilted by 16 to 18 degrees, every
// circle and a ring of paper around it inside both views (spacing 50 mm).
std::vector<BoardPose> default_poses(const BoardGeometry& board);

// Renders one 8-bit grey image of the board at the camera's native size.
// Deterministic for a given seed.
cv::Mat render_board(const CameraModel& camera, const ImageLook& look, const BoardGeometry& board,
                     const BoardPose& board_in_camera, uint64_t seed);

// True circle centres of a board pose in working-image pixels, in the order
// of BoardGeometry::centres().
std::vector<cv::Point2d> project_centres(const CameraModel& camera, const BoardGeometry& board,
                                         const BoardPose& board_in_camera);

// The smallest distance, in working-image pixels, between the image border
// and the paper ring around any circle (radius + a quarter spacing); negative
// when part of it falls outside the image.
double view_margin(const CameraModel& camera, const BoardGeometry& board,
                   const BoardPose& board_in_camera);

// The smallest circle diameter in working-image pixels over a pose (the
// shortest axis of the projected ellipse, estimated from its rim).
double smallest_disc(const CameraModel& camera, const BoardGeometry& board,
                     const BoardPose& board_in_camera);

// One simulated stereo capture: per board pose an RGB and an IR image at the
// cameras' native sizes.
struct StereoCapture {
  std::vector<cv::Mat> rgb;
  std::vector<cv::Mat> ir;
};

StereoCapture simulate_stereo(const StereoModule& module, const BoardGeometry& board,
                              const std::vector<BoardPose>& poses, uint64_t seed = 1);

// Points the stereo slots of input at the capture's images (slot 2d RGB,
// 2d + 1 IR; first frame, the slot's width and height). The capture must
// outlive every call that reads input. Also sets the header width and height
// to the RGB native size.
void fill_stereo_slots(const StereoCapture& capture, Orvo_Calib_InputParams& input);

}  // namespace orvo_sim
