// A population of simulated modules for checking what the stereo
// diagnostics claim against the truth: each seed gives a module of its own
// (intrinsics, distortion and pose between the cameras varied around the
// default module by amounts a production line sees) and its own sensor
// noise, seen on the default board poses. For each module the stereo stage
// runs, the diagnostics are asked for, and every calibrated value and the
// registration at a few ToF pixels are turned into normalised errors
// (estimate - truth) / sigma.
//
// Header only: it drives the library through its C interface and uses the
// library's registration model for the truth, so its users (the coverage
// benchmark and its lean test) link the library's static form.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <new>
#include <random>
#include <string>
#include <vector>

#include "board_sim.h"
#include "library_rules.h"
#include "orvo/settings.h"
#include "orvo_calib.hpp"
#include "stage_observations.h"
#include "stereo/stereo_uncertainty.h"

namespace orvo_sim {

// The module of one seed: the default module with each camera's focal
// lengths moved by up to 1.5 %, principal points by up to 2 px, k1 and k2 by
// up to 0.015, the tangential terms by up to 0.0005, the translation by up
// to 1 mm per axis and the rotation by up to 0.2 degrees per axis (uniform).
// The ToF camera keeps fx = fy and k3 = 0, as its calibration assumes.
inline StereoModule varied_module(uint64_t seed) {
  std::mt19937_64 random(seed * 0x9E3779B97F4A7C15ull + 17);
  auto uniform = [&](double half) { return std::uniform_real_distribution<double>(-half, half)(random); };
  StereoModule m = default_module();
  const auto vary = [&](const CameraModel& c, bool tof) {
    WorkingIntrinsics w = c.working();
    const double f = 1.0 + uniform(0.015);
    w.fx *= f;
    w.fy = tof ? w.fx : w.fy * (1.0 + uniform(0.015));
    w.cx += uniform(2.0);
    w.cy += uniform(2.0);
    cv::Vec<double, 5> d = c.distortion;
    d[0] += uniform(0.015);
    d[1] += uniform(0.015);
    d[2] += uniform(0.0005);
    d[3] += uniform(0.0005);
    if (tof) d[4] = 0.0;
    return CameraModel::from_working(c.native_size, w, d);
  };
  m.rgb = vary(m.rgb, false);
  m.tof = vary(m.tof, true);
  for (int i = 0; i < 3; ++i) {
    m.rotation_vector[i] += uniform(0.2 * CV_PI / 180.0);
    m.translation[i] += uniform(1.0);
  }
  return m;
}

// The module's true values in the diagnostics' order: RGB fx .. k3, ToF
// fx .. k3, rotation vector, translation.
inline std::vector<double> truth_values(const StereoModule& m) {
  std::vector<double> v;
  for (const CameraModel* c : {&m.rgb, &m.tof}) {
    const WorkingIntrinsics w = c->working();
    for (double x : {w.fx, w.fy, w.cx, w.cy}) v.push_back(x);
    for (int i = 0; i < 5; ++i) v.push_back(c->distortion[i]);
  }
  for (int i = 0; i < 3; ++i) v.push_back(m.rotation_vector[i]);
  for (int i = 0; i < 3; ++i) v.push_back(m.translation[i]);
  return v;
}

// The calibrated values (joint order) that a calibration estimates: all but
// the ToF camera's k3, which its calibration holds. The order of the values'
// names in coverage_quantities().
inline std::vector<int> estimated_values() {
  std::vector<int> out;
  for (int i = 0; i < orvo::stereo::kCalibratedCount; ++i) {
    if (i != orvo::stereo::kIntrinsicCount + 8) out.push_back(i);
  }
  return out;
}

// The board's circle centres as the stage's object points (board frame).
inline std::vector<cv::Point3f> board_object(const BoardGeometry& board) {
  std::vector<cv::Point3f> out;
  for (const cv::Point3d& c : board.centres()) {
    out.emplace_back(static_cast<float>(c.x), static_cast<float>(c.y), static_cast<float>(c.z));
  }
  return out;
}

// Names of the normalised errors, in the order of CoverageSample::z.
inline std::vector<std::string> coverage_quantities() {
  std::vector<std::string> names;
  const char* intrinsic[] = {"fx", "fy", "cx", "cy", "k1", "k2", "p1", "p2", "k3"};
  for (const char* camera : {"rgb", "tof"}) {
    for (int i = 0; i < 9; ++i) {
      if (std::strcmp(camera, "tof") == 0 && i == 8) continue;  // held at 0
      names.push_back(std::string(camera) + " " + intrinsic[i]);
    }
  }
  for (const char* a : {"rvec x", "rvec y", "rvec z", "T x", "T y", "T z"}) names.push_back(a);
  for (const char* d : {"5cm", "60cm"}) {
    // The ToF image's centre and the ToF pixel where the map has its
    // maximum (the cell a registration limit judges).
    for (const char* p : {"centre", "max"}) {
      for (const char* axis : {"u", "v"}) {
        names.push_back(std::string("reg ") + d + " " + p + " " + axis);
      }
    }
  }
  return names;
}

struct CoverageSample {
  bool ok = false;
  std::vector<double> z;      // normalised errors, coverage_quantities() order
  std::vector<double> error;  // estimate - truth, same order
  std::vector<double> sigma;  // the stated 1 sigma, same order
  std::vector<double> bias;   // the modelled systematic error, same order
  std::vector<double> z_corrected;  // (estimate - bias - truth) / sigma
};

// The module's images without the illumination's fall-off: no gradient
// and no vignetting, so that the paper is equally bright around every circle.
inline void flatten_illumination(StereoModule& m) {
  for (ImageLook* look : {&m.rgb_look, &m.ir_look}) {
    look->gradient_x = 0.0;
    look->gradient_y = 0.0;
    look->vignetting = 0.0;
  }
}

struct FreeDeleter {
  void operator()(void* p) const { std::free(p); }
};
using StereoInput = std::unique_ptr<Orvo_Calib_InputParams, FreeDeleter>;

// The input record of a stereo run on the capture with the settings file
// (one work distance); its slots point into the capture.
inline StereoInput stereo_input(const StereoCapture& capture, const std::string& settings) {
  StereoInput input(static_cast<Orvo_Calib_InputParams*>(std::calloc(1, sizeof(Orvo_Calib_InputParams))));
  if (input == nullptr) throw std::bad_alloc();
  input->uInputDistanceNum = 1;
  std::snprintf(input->szSettingFile, sizeof input->szSettingFile, "%s", settings.c_str());
  input->uiCalibMode = ORVO_CALIB_DUAL_STEREO;
  fill_stereo_slots(capture, *input);
  return input;
}

// A systematic error of the calibrated values (joint order, first
// kCalibratedCount) that the diagnostics do not model, measured by the
// caller from the capture and the stage's observations; added to their
// modelled bias.
using ExtraBias = std::function<std::vector<double>(const StereoCapture&, const orvo::StereoObservations&)>;

// Runs the stereo stage on the capture with the settings file and returns
// what it keeps for its diagnostics (null when it failed).
inline std::shared_ptr<const orvo::StereoObservations> run_stereo(const StereoCapture& capture,
                                                                  const std::string& settings) {
  const StereoInput input = stereo_input(capture, settings);
  Orvo_Calib_Handle* handle = nullptr;
  if (Orvo_Calib_Create(input.get(), nullptr, &handle) != 0) return nullptr;
  const bool ran = Orvo_Calib_Process(handle, input.get()) == 0;
  std::shared_ptr<const orvo::StereoObservations> kept = handle->pSetting->m_stereoObservations;
  Orvo_Calib_Destory(handle);
  return ran ? kept : nullptr;
}

// Runs the stereo stage on the module of seed with the settings file and
// returns its normalised errors (ok false when the stage or the diagnostics
// failed). The settings' board must be the symmetric one. flat: the images
// are rendered with flatten_illumination; extra: see ExtraBias.
inline CoverageSample coverage_sample(uint64_t seed, const std::string& settings, bool flat = false,
                                      const ExtraBias& extra = {}) {
  CoverageSample out;
  StereoModule module = varied_module(seed);
  if (flat) flatten_illumination(module);
  const BoardGeometry board = default_board(BoardPattern::kSymmetric);
  const StereoCapture capture = simulate_stereo(module, board, default_poses(board), seed);
  const StereoInput input = stereo_input(capture, settings);
  Orvo_Calib_Handle* handle = nullptr;
  if (Orvo_Calib_Create(input.get(), nullptr, &handle) != 0) return out;
  auto diag = std::make_unique<Orvo_Calib_StereoDiagnostics>();
  const bool ran = Orvo_Calib_Process(handle, input.get()) == 0 &&
                   Orvo_Calib_GetStereoDiagnostics(handle, diag.get()) == 0;
  const Orvo_Calib_OutputParams record = handle->pstOutputParams[0];
  const std::shared_ptr<const orvo::StereoObservations> kept =
      handle->pSetting->m_stereoObservations;
  Orvo_Calib_Destory(handle);
  if (!ran) return out;

  // The stage's figures as the result record holds them.
  std::vector<double> estimate;
  for (int c = 0; c < 2; ++c) {
    for (int i = 0; i < 4; ++i) estimate.push_back(record.stIntrinsic[c].fIntrinsic[i]);
    for (int i = 0; i < 5; ++i) estimate.push_back(record.stIntrinsic[c].fDistortion[i]);
  }
  for (int i = 0; i < 3; ++i) estimate.push_back(record.stExtrinsic[0].fRotationVector[i]);
  for (int i = 0; i < 3; ++i) estimate.push_back(record.stExtrinsic[0].fTranslation[i]);
  // Per-value figures of the record (sigma or bias) in the diagnostics' order.
  const auto per_value = [](const Orvo_Calib_CameraSigma* cameras, const float* rvec,
                            const float* t) {
    std::vector<double> v;
    for (int c = 0; c < 2; ++c) {
      for (int i = 0; i < 4; ++i) v.push_back(cameras[c].fIntrinsic[i]);
      for (int i = 0; i < 5; ++i) v.push_back(cameras[c].fDistortion[i]);
    }
    for (int i = 0; i < 3; ++i) v.push_back(rvec[i]);
    for (int i = 0; i < 3; ++i) v.push_back(t[i]);
    return v;
  };
  const std::vector<double> sigma =
      per_value(diag->stSigma, diag->fRotationVectorSigma, diag->fTranslationSigma);
  const std::vector<double> truth = truth_values(module);
  std::vector<double> bias = per_value(diag->stBias, diag->fRotationVectorBias, diag->fTranslationBias);
  if (extra) {
    const std::vector<double> more = extra(capture, *kept);
    for (size_t i = 0; i < bias.size() && i < more.size(); ++i) bias[i] += more[i];
  }
  for (const int i : estimated_values()) {
    out.error.push_back(estimate[i] - truth[i]);
    out.sigma.push_back(sigma[i]);
    out.bias.push_back(bias[i]);
  }

  // The registration: estimate and truth by the same model; sigma per axis
  // from the propagated covariance (the record keeps the largest axis only).
  const orvo::stereo::JointSolution joint = orvo::stereo::joint_covariance(*kept);
  const orvo::stereo::RegistrationPropagator propagator(orvo::stereo::calibrated_values(*kept),
                                                       joint.covariance.matrix);
  for (int d = 0; d < 2; ++d) {
    const double z = diag->fRegistrationDistance[d];
    // The map's maximum is over the ToF pixels that land on the RGB image;
    // the others hold a negative marker and have no RGB pixel to compare.
    int at = -1;
    for (int i = 0; i < ORVO_REGISTRATION_WIDTH * ORVO_REGISTRATION_HEIGHT; ++i) {
      const float v = (&diag->fRegistrationSigma[d][0][0])[i];
      if (v >= 0.0f && v == diag->fRegistrationSigmaMax[d]) {
        at = i;
        break;
      }
    }
    if (at < 0) return out;  // no ToF pixel on the RGB image: not a sample
    const cv::Point2d largest((at % ORVO_REGISTRATION_WIDTH) * orvo::depth::kIntrinsicDivisor,
                              (at / ORVO_REGISTRATION_WIDTH) * orvo::depth::kIntrinsicDivisor);
    for (const cv::Point2d px : {cv::Point2d(120, 90), largest}) {
      const cv::Point2d e = orvo::stereo::register_point(estimate.data(), px, z);
      const cv::Point2d t = orvo::stereo::register_point(truth.data(), px, z);
      const cv::Matx22d s = propagator.covariance(px, z);
      // The bias to first order, as the sigma is propagated.
      const auto j = propagator.jacobian(px, z);
      cv::Point2d b(0, 0);
      for (int i = 0; i < orvo::stereo::kCalibratedCount; ++i) {
        b.x += j(0, i) * bias[i];
        b.y += j(1, i) * bias[i];
      }
      out.error.push_back(e.x - t.x);
      out.sigma.push_back(std::sqrt(s(0, 0)));
      out.bias.push_back(b.x);
      out.error.push_back(e.y - t.y);
      out.sigma.push_back(std::sqrt(s(1, 1)));
      out.bias.push_back(b.y);
    }
  }
  for (size_t i = 0; i < out.error.size(); ++i) {
    out.z.push_back(out.sigma[i] > 0 ? out.error[i] / out.sigma[i] : 0.0);
    out.z_corrected.push_back(out.sigma[i] > 0 ? (out.error[i] - out.bias[i]) / out.sigma[i] : 0.0);
  }
  out.ok = true;
  return out;
}

}  // namespace orvo_sim
