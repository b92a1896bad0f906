// Shared pieces of the crosstalk tests: an exactly sized, zeroed input record
// from malloc (so that the sanitizer build catches any read past it), a live
// handle on the default settings, and simulated captures.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "histogram_sim.h"
#include "orvo_calib.hpp"

namespace xtalk_test {

struct FreeDeleter {
  void operator()(void* p) const { std::free(p); }
};

// A zeroed input record of exactly sizeof(Orvo_Calib_InputParams) bytes.
inline std::unique_ptr<Orvo_Calib_InputParams, FreeDeleter> make_input() {
  auto* raw = static_cast<Orvo_Calib_InputParams*>(std::malloc(sizeof(Orvo_Calib_InputParams)));
  std::memset(raw, 0, sizeof *raw);
  raw->uInputDistanceNum = 1;
  std::snprintf(raw->szSettingFile, sizeof raw->szSettingFile, "%s",
                ORVO_SOURCE_DIR "/config/settings.yaml");
  return std::unique_ptr<Orvo_Calib_InputParams, FreeDeleter>(raw);
}

// A handle created from the default settings, destroyed with the fixture.
class XtalkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    input_ = make_input();
    ASSERT_EQ(Orvo_Calib_Create(input_.get(), nullptr, &handle_), 0);
  }
  void TearDown() override { Orvo_Calib_Destory(handle_); }

  Orvo_Calib_OutputParams& record() { return handle_->pstOutputParams[0]; }
  Orvo_Calib_CrosstalkResult& entry(int bin_index) { return record().stCrosstalk[bin_index]; }

  // Puts a capture into the input record (mode 2) and runs the processing
  // entry point.
  int process(const orvo_sim::HistogramCapture& capture) {
    orvo_sim::fill_crosstalk_input(capture, *input_);
    return Orvo_Calib_Process(handle_, input_.get());
  }

  std::unique_ptr<Orvo_Calib_InputParams, FreeDeleter> input_;
  Orvo_Calib_Handle* handle_ = nullptr;
};

// Noise-free capture of a flat target at distance_mm, every pixel at the
// same distance unless the map is changed afterwards.
inline orvo_sim::HistogramSimConfig flat_config(unsigned int bin_size, float distance_mm) {
  orvo_sim::HistogramSimConfig config;
  config.bin_size_ps = bin_size;
  config.shot_noise = false;
  config.horizontal_fov_deg = 0.0f;
  config.pixel_offset_spread_mm = 0.0f;
  config.target_distance_mm = distance_mm;
  config.distance_map_mm.assign(orvo_sim::kHistPixels, distance_mm);
  return config;
}

inline float bin_width(unsigned int bin_size) { return bin_size == 250 ? 37.5f : 75.0f; }

}  // namespace xtalk_test
