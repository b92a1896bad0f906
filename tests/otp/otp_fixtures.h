// Small hand-made fixtures for the OTP tests: handles created from the
// default settings (or a variant with a few keys replaced), result records
// filled with distinct, realistic values, and an independent little-endian
// encoder for building expected images from the layout table.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "common/settings_fixture.h"
#include "orvo_calib.hpp"
#include "orvo/otp_layout.h"

namespace otp_test {

struct HandleDeleter {
  void operator()(Orvo_Calib_Handle* h) const { Orvo_Calib_Destory(h); }
};
using HandlePtr = std::unique_ptr<Orvo_Calib_Handle, HandleDeleter>;

// The function name as the log prefix shows it (cut to 24 characters).
inline std::string prefix_name(const std::string& function) { return function.substr(0, 24); }

inline std::string default_settings() { return orvo_test::default_settings_path(); }

// A path in this test process's scratch folder (removed when the process ends).
inline std::string temp_path(const std::string& name) { return orvo_test::scratch_dir() + name; }

// The default settings with the given keys' values replaced; returns the path.
inline std::string settings_variant(const std::string& name,
                                    const std::vector<orvo_test::KeyOverride>& values) {
  return orvo_test::write_settings(name + ".yaml", values);
}

// A settings file for three board distances (30, 40, 50 cm) with one
// standard entry and three tolerance entries.
inline std::string three_distance_settings(const std::string& name) {
  const std::string thr =
      "\"{30, 10.0,6.0,6.0,6.0,6.0,10.0,10.0, 2.0,2.0,3.0, 0.03,0.03,0.03, 0.0,0.0,0.0},"
      "{40, 10.0,6.0,6.0,6.0,6.0,10.0,10.0, 2.0,2.0,3.0, 0.03,0.03,0.03, 0.0,0.0,0.0},"
      "{50, 10.0,6.0,6.0,6.0,6.0,10.0,10.0, 2.0,2.0,3.0, 0.03,0.03,0.03, 0.0,0.0,0.0}\"";
  return settings_variant(name, {{"Board_Distance_Num", "3"},
                                 {"Photos_In_One_Distance", "\"{5,5,5}\""},
                                 {"Board_Distance", "\"{30,40,50}\""},
                                 {"Camera_Params_Threshold", thr}});
}

// Creates a handle; fails the test when creation does not return 0.
inline HandlePtr make_handle(const std::string& settings, uint8_t distance_num = 1,
                             const Orvo_Calib_Output* output = nullptr) {
  const orvo_test::InputPtr input = orvo_test::make_input(settings, distance_num);
  Orvo_Calib_Handle* handle = nullptr;
  const int status = Orvo_Calib_Create(input.get(), output, &handle);
  EXPECT_EQ(status, 0);
  return HandlePtr(handle);
}

// Stereo results that pass the default camera check (standards RGB/ToF
// centre 120, 90; translation 16.2, -23.6, 0; rotation 0), each value
// distinct. The blocks that the dual image does not store (entries 2 and 3,
// the second extrinsic block, the rotation vector, the spare elements) carry
// values too, so that storing them by mistake shows.
inline void fill_camera_record(Orvo_Calib_OutputParams& r, float shift = 0.0f) {
  const float rgb[9] = {163.25f, 162.75f, 121.5f, 89.25f, 7.f, 7.f, 7.f, 7.f, 7.f};
  const float tof[9] = {214.5f, 213.75f, 118.75f, 91.5f, 8.f, 8.f, 8.f, 8.f, 8.f};
  const float rgb_dist[10] = {0.125f, -0.25f, 0.001f, -0.002f, 0.0625f, 9.f, 9.f, 9.f, 9.f, 9.f};
  const float tof_dist[10] = {-0.375f, 0.5f, -0.003f, 0.004f, -0.03125f, 6.f, 6.f, 6.f, 6.f, 6.f};
  const float rot[9] = {0.9998f, -0.0052f, 0.0199f, 0.0048f, 0.9999f, 0.0101f, -0.0200f, -0.0100f,
                        0.9997f};
  for (int i = 0; i < 9; ++i) {
    r.stIntrinsic[0].fIntrinsic[i] = rgb[i] + shift;
    r.stIntrinsic[1].fIntrinsic[i] = tof[i] + shift;
    r.stIntrinsic[2].fIntrinsic[i] = 50.0f + i;
    r.stIntrinsic[3].fIntrinsic[i] = 60.0f + i;
    r.stExtrinsic[0].fRotation[i] = rot[i];
    r.stExtrinsic[1].fRotation[i] = 70.0f + i;
  }
  for (int i = 0; i < 10; ++i) {
    r.stIntrinsic[0].fDistortion[i] = rgb_dist[i];
    r.stIntrinsic[1].fDistortion[i] = tof_dist[i];
    r.stIntrinsic[2].fDistortion[i] = 80.0f + i;
    r.stIntrinsic[3].fDistortion[i] = 90.0f + i;
  }
  const float rvec[3] = {0.0101f, -0.0199f, 0.0052f};
  const float trans[3] = {16.5f, -23.25f, 0.75f};
  for (int i = 0; i < 3; ++i) {
    r.stExtrinsic[0].fRotationVector[i] = rvec[i];
    r.stExtrinsic[0].fTranslation[i] = trans[i] + shift;
    r.stExtrinsic[1].fRotationVector[i] = 1.0f + i;
    r.stExtrinsic[1].fTranslation[i] = 2.0f + i;
  }
}

// Crosstalk results of one bin size with a distinct value in every float.
inline void fill_crosstalk(Orvo_Calib_CrosstalkResult& x, float seed) {
  x.cg_drift_avg = seed;
  for (int i = 0; i < ORVO_XTALK_WAVE_LEN; ++i) x.cg_calib_wave[i] = seed + 0.5f * i;
  for (int i = 0; i < ORVO_TOF_PIXEL_NUM; ++i) {
    x.cg_peak_offset[i] = seed * 2.0f + 0.01f * i;
    x.cg_amp_ratio[i] = 1.0f + 0.001f * i + seed;
    x.cg_amp_avg[i] = 3000.0f + i;
    x.cg_raw_tof_avg[i] = 400.0f + 0.25f * i - seed;
  }
}

// ---- An encoder of our own, independent of the library's ----------------------

inline void put_le_u32(uint8_t* dst, uint32_t v) {
  for (int i = 0; i < 4; ++i) dst[i] = static_cast<uint8_t>(v >> (8 * i));
}

inline void put_le_float(uint8_t* dst, float f) {
  uint32_t bits;
  std::memcpy(&bits, &f, 4);
  put_le_u32(dst, bits);
}

inline void put_le_floats(uint8_t* dst, const float* values, size_t n) {
  for (size_t i = 0; i < n; ++i) put_le_float(dst + 4 * i, values[i]);
}

inline float get_le_float(const uint8_t* src) {
  uint32_t bits = 0;
  for (int i = 0; i < 4; ++i) bits |= static_cast<uint32_t>(src[i]) << (8 * i);
  float f;
  std::memcpy(&f, &bits, 4);
  return f;
}

inline uint8_t additive_checksum(const uint8_t* bytes, size_t n) {
  unsigned long sum = 0;
  for (size_t i = 0; i < n; ++i) sum += bytes[i];
  return static_cast<uint8_t>(sum % 255 + 1);
}

namespace L = orvo::otp;

// The dual image that the layout table says a record must give.
inline std::vector<uint8_t> expected_dual_image(const Orvo_Calib_OutputParams& r, uint8_t distance_num,
                                                uint8_t pass, int32_t width, int32_t height) {
  std::vector<uint8_t> image(L::kDualImageSize, 0);
  image[L::kDualVersion] = r.uVersion;
  image[L::kDualDistanceNum] = distance_num;
  image[L::kDualPassFlag] = pass;
  put_le_u32(&image[L::kDualResvHeader0], static_cast<uint32_t>(width));
  put_le_u32(&image[L::kDualResvHeader1], static_cast<uint32_t>(height));
  uint8_t* block = &image[L::kDualBlock];
  put_le_floats(block + L::kBlockCam0Intrinsic, r.stIntrinsic[0].fIntrinsic, 4);
  put_le_floats(block + L::kBlockCam0Distortion, r.stIntrinsic[0].fDistortion, 5);
  put_le_floats(block + L::kBlockCam1Intrinsic, r.stIntrinsic[1].fIntrinsic, 4);
  put_le_floats(block + L::kBlockCam1Distortion, r.stIntrinsic[1].fDistortion, 5);
  put_le_floats(block + L::kBlockRotation, r.stExtrinsic[0].fRotation, 9);
  put_le_floats(block + L::kBlockTranslation, r.stExtrinsic[0].fTranslation, 3);
  image[L::kDualChecksum] = additive_checksum(image.data(), L::kDualChecksum);
  return image;
}

// The crosstalk block that the layout table says a result entry must give.
inline std::vector<uint8_t> expected_crosstalk_block(const Orvo_Calib_CrosstalkResult& x) {
  std::vector<uint8_t> block(L::kXtalkBlockSize, 0);
  put_le_float(&block[L::kXtalkDriftAvg], x.cg_drift_avg);
  put_le_floats(&block[L::kXtalkCalibWave], x.cg_calib_wave, 32);
  put_le_floats(&block[L::kXtalkPeakOffset], x.cg_peak_offset, 1200);
  put_le_floats(&block[L::kXtalkAmpRatio], x.cg_amp_ratio, 1200);
  block[L::kXtalkChecksum1] = additive_checksum(block.data(), L::kXtalkChecksum1);
  put_le_floats(&block[L::kXtalkRawTofAvg], x.cg_raw_tof_avg, 1200);
  block[L::kXtalkChecksum2] =
      additive_checksum(&block[L::kXtalkRawTofAvg], L::kXtalkChecksum2 - L::kXtalkRawTofAvg);
  return block;
}

// Index of the first differing byte, or -1.
inline long first_difference(const uint8_t* a, const uint8_t* b, size_t n) {
  for (size_t i = 0; i < n; ++i)
    if (a[i] != b[i]) return static_cast<long>(i);
  return -1;
}

inline std::vector<uint8_t> read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

inline void write_file(const std::string& path, const uint8_t* data, size_t n) {
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(data),
                                              static_cast<std::streamsize>(n));
}

inline bool file_exists(const std::string& path) { return std::ifstream(path).good(); }

}  // namespace otp_test
