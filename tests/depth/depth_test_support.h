// Shared fixtures of the depth-check tests: a scratch directory, settings
// files derived from the default settings, a live handle with the ToF camera
// stored, and a simulated capture laid into an input record.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>

#include "depth_sim.h"
#include "orvo_calib.hpp"

namespace depth_test {

namespace fs = std::filesystem;

// A fresh directory under the system temp directory, removed with everything
// in it on destruction. Optionally the working directory while it lives.
class ScratchDir {
 public:
  explicit ScratchDir(bool enter = false) {
    std::string pattern = (fs::temp_directory_path() / "orvo_depth_XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
    if (enter) {
      previous_ = fs::current_path();
      fs::current_path(path_);
    }
  }
  ~ScratchDir() {
    std::error_code ec;
    if (!previous_.empty()) fs::current_path(previous_, ec);
    fs::remove_all(path_, ec);
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
  fs::path previous_;
};

inline std::string default_settings_path() { return ORVO_SOURCE_DIR "/config/settings.yaml"; }

// Writes the default settings with some keys given other values (the value
// text as it stands in YAML, e.g. "\"{10,10,1.0001,10.0}\"") and returns the
// file's path.
inline std::string write_settings(const fs::path& dir,
                                  const std::map<std::string, std::string>& values) {
  std::ifstream in(default_settings_path());
  std::ostringstream out;
  std::string line;
  size_t replaced = 0;
  while (std::getline(in, line)) {
    for (const auto& [key, value] : values) {
      if (line.rfind("  " + key + ":", 0) == 0) {
        line = "  " + key + ": " + value;
        ++replaced;
      }
    }
    out << line << '\n';
  }
  if (replaced != values.size()) throw std::runtime_error("a settings key was not found");
  const fs::path path = dir / "settings.yaml";
  std::ofstream(path) << out.str();
  return path.string();
}

struct HandleDeleter {
  void operator()(Orvo_Calib_Handle* handle) const { Orvo_Calib_Destory(handle); }
};
using HandlePtr = std::unique_ptr<Orvo_Calib_Handle, HandleDeleter>;

// A handle for one board distance from the given settings file, with the ToF
// camera stored in result record 0 as a stereo run would leave it.
inline HandlePtr make_handle(const std::string& settings_path,
                             const orvo_sim::ToFCamera& camera = {}) {
  auto input = orvo_sim::make_input_record();
  input->uInputDistanceNum = 1;
  std::strncpy(input->szSettingFile, settings_path.c_str(), sizeof input->szSettingFile - 1);
  Orvo_Calib_Handle* raw = nullptr;
  const int status = Orvo_Calib_Create(input.get(), nullptr, &raw);
  if (status != 0 || raw == nullptr) {
    ADD_FAILURE() << "Orvo_Calib_Create returned " << status;
    return HandlePtr();
  }
  orvo_sim::store_tof_camera(raw->pstOutputParams[0], camera);
  return HandlePtr(raw);
}

// A simulated depth-check capture: the series and the input record pointing
// into it.
struct Capture {
  orvo_sim::DepthSeries series;
  std::unique_ptr<Orvo_Calib_InputParams> input = orvo_sim::make_input_record();

  Capture(const orvo_sim::DepthSceneSpec& scene, int frames,
          const orvo_sim::DepthCaptureSpec& capture = {})
      : series(orvo_sim::render_depth_series(scene, frames)) {
    orvo_sim::fill_depth_capture(*input, series, capture);
  }
  // Lays the (edited) series into the record again.
  void refill(const orvo_sim::DepthCaptureSpec& capture = {}) {
    std::memset(input.get(), 0, sizeof *input);
    orvo_sim::fill_depth_capture(*input, series, capture);
  }
};

// The scene at a work distance, flat and facing the camera.
inline orvo_sim::DepthSceneSpec flat_scene(double distance_mm, double sigma = 0.0,
                                           uint64_t seed = 1) {
  orvo_sim::DepthSceneSpec scene;
  scene.distance_mm = distance_mm;
  scene.noise_sigma_mm = sigma;
  scene.seed = seed;
  return scene;
}

inline orvo_sim::DepthCaptureSpec capture_at(uint32_t work_distance_cm, uint32_t bin_size = 500) {
  orvo_sim::DepthCaptureSpec capture;
  capture.work_distance_cm = work_distance_cm;
  capture.tof_bin_size = bin_size;
  return capture;
}

inline const Orvo_Calib_DepthCheckResult& entry(const HandlePtr& handle, int distance) {
  return handle->pstOutputParams[0].tDepth_check_result[distance];
}

}  // namespace depth_test
