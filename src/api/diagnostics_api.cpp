// The diagnostics entry points: what the stereo and depth stages kept in the
// handle, turned into the caller's records on demand. Nothing here writes a
// result record, a work buffer or a stage's log text.

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "api/handle_registry.h"
#include "depth/depth_diagnostics.h"
#include "log/exception_guard.h"
#include "library_rules.h"
#include "log/orvo_log.h"
#include "orvo/settings.h"
#include "orvo_calib.h"
#include "stage_observations.h"
#include "stereo/stereo_uncertainty.h"

namespace {

// Turns kept stereo and depth observations into flat C records of floats and counts. Both entry
// points go through with_handle, which claims the handle so that no second call can hold it while
// the kept data is read, and then runs stereo_diagnostics or depth_diagnostics. The stereo path
// copies the per-view data, derives the joint covariance and carries it on into a registration
// sigma map. The depth path evaluates the plane again from the kept frame. Each needs its stage to
// have left observations on the handle and otherwise logs an error and returns ORVO_STATUS_FAILED.
constexpr const char* kStereoFunc = "Orvo_Calib_GetStereoDiagnostics";
constexpr const char* kDepthFunc = "Orvo_Calib_GetDepthDiagnostics";

// The registration map's ToF pixel (column, row) of the 40 x 30 depth image
// is the ToF working-image point (6 column, 6 row): the depth check's own
// scale between the two (its intrinsics are the working ones over 6).
constexpr double kDepthToWorking = orvo::depth::kIntrinsicDivisor;
// Half of an even size picks the cell just past the middle: in the 40 x 30 map, column 20 and row
// 15, which is the working-image point (120, 90).
constexpr int kCentreColumn = ORVO_REGISTRATION_WIDTH / 2;
constexpr int kCentreRow = ORVO_REGISTRATION_HEIGHT / 2;

float to_float(double v) { return static_cast<float>(v); }

// Camera 0 is RGB and camera 1 is ToF, the order the RMS fields of the caller's record follow too.
// Slots past the kept views or points are not written, so they stay zero only because the caller
// cleared the record first.
void fill_views(const orvo::StereoObservations& kept, Orvo_Calib_StereoDiagnostics& out) {
  for (int camera = 0; camera < 2; ++camera) {
    const orvo::CameraObservations& c = kept.cameras[camera];
    const auto errors = orvo::stereo::view_errors(kept.object, c);
    // The record's arrays have fixed sizes, so views here and points below are cut to their
    // capacities; without the cuts a larger kept set would write past the arrays.
    const size_t views = std::min<size_t>(c.points.size(), ORVO_STEREO_VIEW_NUM);
    for (size_t v = 0; v < views; ++v) {
      Orvo_Calib_ViewDiagnostics& view = out.stView[camera][v];
      const size_t points = std::min<size_t>(c.points[v].size(), ORVO_BOARD_POINT_MAX);
      view.uiPointNum = static_cast<uint32_t>(points);
      view.fRms = to_float(errors[v].rms);
      view.fMax = to_float(errors[v].max);
      for (int i = 0; i < 3; ++i) {
        view.fRotationVector[i] = to_float(c.rvecs[v][i]);
        view.fTranslation[i] = to_float(c.tvecs[v][i]);
      }
      for (size_t i = 0; i < points; ++i) {
        view.fPoints[i][0] = c.points[v][i].x;
        view.fPoints[i][1] = c.points[v][i].y;
      }
    }
  }
}

// Expects the covariance of a successful joint solution. One propagator, built from the calibrated
// values, serves every cell at both distances.
void fill_registration(const orvo::StereoObservations& kept, const cv::Mat& covariance,
                       Orvo_Calib_StereoDiagnostics& out) {
  const orvo::stereo::RegistrationPropagator propagator(orvo::stereo::calibrated_values(kept),
                                                       covariance);
  out.uiRegistrationWidth = ORVO_REGISTRATION_WIDTH;
  out.uiRegistrationHeight = ORVO_REGISTRATION_HEIGHT;
  for (size_t d = 0; d < 2; ++d) {
    // Written as a negated comparison so that NaN is skipped along with zero and negative
    // distances. A skipped distance keeps its zeros, so an inside count of 0 has a meaning only
    // where fRegistrationDistance is above zero.
    if (d >= kept.work_distances_cm.size() || !(kept.work_distances_cm[d] > 0.0f)) continue;
    // Centimetres to millimetres: a working distance of 50 cm becomes z = 500.
    const double z = static_cast<double>(kept.work_distances_cm[d]) * 10.0;
    out.fRegistrationDistance[d] = to_float(z);
    // The maximum is that of the cells that map inside the RGB image: a
    // cell that maps off it has no RGB pixel whose sigma it could give. With
    // none inside, the registration is not known at all: infinity, which any
    // limit refuses.
    float largest = 0.0f;
    uint32_t inside = 0;
    for (int row = 0; row < ORVO_REGISTRATION_HEIGHT; ++row) {
      for (int column = 0; column < ORVO_REGISTRATION_WIDTH; ++column) {
        const cv::Point2d tof(column * kDepthToWorking, row * kDepthToWorking);
        const orvo::stereo::RegistrationPropagator::Cell cell = propagator.cell(tof, z);
        // A cell outside the RGB image keeps this marker in the map and never enters the maximum
        // or the count.
        float sigma = ORVO_REGISTRATION_OUTSIDE;
        if (cell.inside) {
          const cv::Matx22d& s = cell.covariance;
          // Largest eigenvalue of the symmetric 2 x 2 covariance.
          const double mean = 0.5 * (s(0, 0) + s(1, 1));
          // For the covariance [8 2; 2 5], mean is 6.5 and half is 1.5, the root is sqrt(2.25 + 4)
          // = 2.5, lambda is 9 and sigma is 3: the spread along the worst direction, not along an
          // image axis.
          const double half = 0.5 * (s(0, 0) - s(1, 1));
          const double lambda = mean + std::sqrt(half * half + s(0, 1) * s(1, 0));
          // Rounding can leave lambda slightly below zero when it should be zero; the clamp keeps
          // the square root from giving NaN.
          sigma = to_float(std::sqrt(std::max(0.0, lambda)));
          largest = std::max(largest, sigma);
          ++inside;
        }
        out.fRegistrationSigma[d][row][column] = sigma;
      }
    }
    out.uiRegistrationInsideNum[d] = inside;
    out.fRegistrationSigmaMax[d] = inside > 0 ? largest : std::numeric_limits<float>::infinity();
    // Copied from the finished map, so it holds ORVO_REGISTRATION_OUTSIDE when the centre cell
    // maps off the RGB image.
    out.fRegistrationSigmaCentre[d] = out.fRegistrationSigma[d][kCentreRow][kCentreColumn];
  }
}

// The two early failures leave the caller's record untouched. Failing for lack of degrees of
// freedom comes later and leaves the view data and RMS values filled in, with the remaining fields
// zero.
int stereo_diagnostics(Orvo_Calib_Handle* handle, Orvo_Calib_StereoDiagnostics* out) {
  if (handle == nullptr || out == nullptr || handle->pSetting == nullptr) {
    ORVO_LOGE(kStereoFunc, "Orvo_Calib_GetStereoDiagnostics: input params null!\n");
    return ORVO_STATUS_FAILED;
  }
  const auto kept = handle->pSetting->m_stereoObservations;
  if (kept == nullptr) {
    ORVO_LOGE(kStereoFunc,
              "Orvo_Calib_GetStereoDiagnostics: no successful stereo calibration on this "
              "handle!\n");
    return ORVO_STATUS_FAILED;
  }
  // Has to come before any field is set: the fill functions skip unused views, points and
  // distances and rely on finding zeros there.
  std::memset(out, 0, sizeof *out);
  out->uiViewNum = static_cast<uint32_t>(kept->cameras[0].points.size());
  out->uiPointNum = static_cast<uint32_t>(kept->object.size());
  out->fRgbRms = to_float(kept->cameras[0].rms);
  out->fTofRms = to_float(kept->cameras[1].rms);
  out->fStereoRms = to_float(kept->stereo_rms);
  fill_views(*kept, *out);

  const orvo::stereo::JointSolution joint = orvo::stereo::joint_covariance(*kept);
  const orvo::stereo::Covariance& cov = joint.covariance;
  if (!cov.ok) {
    ORVO_LOGE(kStereoFunc,
              "Orvo_Calib_GetStereoDiagnostics: no degrees of freedom left (%d residuals, %d "
              "parameters)!\n",
              cov.residuals, cov.free_parameters);
    return ORVO_STATUS_FAILED;
  }
  for (int c = 0; c < 2; ++c) out->fResidualSigma[c] = to_float(joint.camera_sigma[c]);
  out->uiDegreesOfFreedom = static_cast<uint32_t>(cov.dof);
  out->uiParameterNum = static_cast<uint32_t>(cov.free_parameters);
  // Parameters lie in one vector: a block of kIntrinsicCount per camera, with four intrinsics and
  // then five distortion terms, and from kExtrinsicOffset three rotation and three translation
  // values. The first ToF distortion sigma is therefore sd(kIntrinsicCount + 4).
  for (int camera = 0; camera < 2; ++camera) {
    const int base = camera * orvo::stereo::kIntrinsicCount;
    for (int i = 0; i < 4; ++i) out->stSigma[camera].fIntrinsic[i] = to_float(cov.sd(base + i));
    for (int i = 0; i < 5; ++i) out->stSigma[camera].fDistortion[i] = to_float(cov.sd(base + 4 + i));
  }
  for (int i = 0; i < 3; ++i) {
    out->fRotationVectorSigma[i] = to_float(cov.sd(orvo::stereo::kExtrinsicOffset + i));
    out->fTranslationSigma[i] = to_float(cov.sd(orvo::stereo::kExtrinsicOffset + 3 + i));
  }
  // The bias vector is indexed in the same parameter order as the deviations above, so a change of
  // layout must be made in both places.
  for (int camera = 0; camera < 2; ++camera) {
    const int base = camera * orvo::stereo::kIntrinsicCount;
    for (int i = 0; i < 4; ++i) out->stBias[camera].fIntrinsic[i] = to_float(joint.bias[base + i]);
    for (int i = 0; i < 5; ++i) out->stBias[camera].fDistortion[i] = to_float(joint.bias[base + 4 + i]);
  }
  for (int i = 0; i < 3; ++i) {
    out->fRotationVectorBias[i] = to_float(joint.bias[orvo::stereo::kExtrinsicOffset + i]);
    out->fTranslationBias[i] = to_float(joint.bias[orvo::stereo::kExtrinsicOffset + 3 + i]);
  }
  fill_registration(*kept, cov.matrix, *out);
  return ORVO_STATUS_OK;
}

// The record is cleared only after the plane has been evaluated, so each failure return leaves it
// as the caller passed it.
int depth_diagnostics(Orvo_Calib_Handle* handle, uint32_t index, Orvo_Calib_DepthDiagnostics* out) {
  if (handle == nullptr || out == nullptr || handle->pSetting == nullptr) {
    ORVO_LOGE(kDepthFunc, "Orvo_Calib_GetDepthDiagnostics: input params null!\n");
    return ORVO_STATUS_FAILED;
  }
  // Must precede the lookup below, which indexes the kept observations directly; the index is
  // unsigned, so one upper bound is enough.
  if (index > 1) {
    ORVO_LOGE(kDepthFunc, "Orvo_Calib_GetDepthDiagnostics: distance index %u is neither 0 nor 1!\n",
              index);
    return ORVO_STATUS_FAILED;
  }
  const auto kept = handle->pSetting->m_depthObservations[index];
  if (kept == nullptr) {
    ORVO_LOGE(kDepthFunc,
              "Orvo_Calib_GetDepthDiagnostics: no plane precision measured at distance index %u "
              "on this handle!\n",
              index);
    return ORVO_STATUS_FAILED;
  }
  const orvo::depth::PlaneDetails details =
      orvo::depth::plane_details(kept->frame.data(), kept->width, kept->height, kept->params);
  std::memset(out, 0, sizeof *out);
  out->fPlane[0] = to_float(details.a);
  out->fPlane[1] = to_float(details.b);
  out->fPlane[2] = to_float(details.c);
  out->uiInlierNum = static_cast<uint32_t>(details.inliers);
  out->uiOutlierNum = static_cast<uint32_t>(details.outliers);
  out->uiWindowPixelNum = static_cast<uint32_t>(details.window_pixels);
  out->uiValidPixelNum = static_cast<uint32_t>(details.valid_pixels);
  // The casts keep the fraction: 900 valid of 1200 window pixels give 0.75. An empty window
  // reports 0 instead of dividing by zero.
  out->fFillRate = details.window_pixels > 0
                       ? to_float(static_cast<double>(details.valid_pixels) /
                                  static_cast<double>(details.window_pixels))
                       : 0.0f;
  return ORVO_STATUS_OK;
}

// Runs body with the handle claimed for the call (not live, or in use by
// another call: -1, logged by the claim); a null handle goes to body, which
// reports it with the call's own message.
template <typename Body>
int32_t with_handle(Orvo_Calib_Handle* handle, const char* func, Body&& body) {
  return orvo::run_guarded(func, ORVO_STATUS_FAILED, [&]() -> int {
    // Null must not reach HandleEntry: its address 0 equals the word of a free table slot, which
    // the constructor could then claim.
    if (handle == nullptr) return body();
    // Claiming clears the error text of the handle's previous call and collects this call's errors
    // in its place, so a caller who wants the earlier text must fetch it before asking for
    // diagnostics. The destructor releases the handle on every way out of the lambda, including an
    // exception caught by the guard.
    const orvo::HandleEntry entry(handle, func);
    if (!entry) return ORVO_STATUS_FAILED;
    return body();
  });
}

}  // namespace

// Capturing the arguments by reference is sound because the body runs before with_handle returns.
extern "C" int32_t Orvo_Calib_GetStereoDiagnostics(Orvo_Calib_Handle* pHandle,
                                                   Orvo_Calib_StereoDiagnostics* pstDiagnostics) {
  return with_handle(pHandle, kStereoFunc,
                     [&] { return stereo_diagnostics(pHandle, pstDiagnostics); });
}

// The distance index is checked after the claim, so a handle that is not live or is busy is
// reported ahead of a bad index.
extern "C" int32_t Orvo_Calib_GetDepthDiagnostics(Orvo_Calib_Handle* pHandle, uint32_t uIndex,
                                                  Orvo_Calib_DepthDiagnostics* pstDiagnostics) {
  return with_handle(pHandle, kDepthFunc,
                     [&] { return depth_diagnostics(pHandle, uIndex, pstDiagnostics); });
}
