// Arbitrary bytes as a dual OTP image read back from a module, through every
// reader: the checksum, the parsers, parse-and-print from a file, and the
// take-over at handle creation. Each must read only the image it was given.

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "fuzz_common.h"
#include "orvo_calib.hpp"

namespace {

constexpr size_t kDualImageSize = 228;
constexpr int kMaxDistanceRecords = 255;  // a distance count is one byte

Orvo_Calib_InputParams* default_input() {
  static Orvo_Calib_InputParams* input = [] {
    auto* in = static_cast<Orvo_Calib_InputParams*>(std::calloc(1, sizeof(Orvo_Calib_InputParams)));
    in->uInputDistanceNum = 1;
    std::snprintf(in->szSettingFile, sizeof in->szSettingFile, "%s", ORVO_SOURCE_DIR "/config/settings.yaml");
    return in;
  }();
  return input;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  orvo_fuzz::silence_log();

  // The image exactly as large as the input, so that a read past it is seen.
  std::vector<char> exact(data, data + size);
  // Readers that take no length read a whole 228-byte image.
  std::vector<char> image(std::max(size, kDualImageSize), 0);
  if (size > 0) std::memcpy(image.data(), data, size);

  DoCheckSum(image.data(), static_cast<int>(size));
  unsigned char version = 0, distances = 0;
  Orvo_Calib_ParseOTPHeader(image.data(), &version, &distances);

  static std::vector<Orvo_Calib_OutputParams> records(kMaxDistanceRecords);
  const unsigned char chart = size > 0 ? static_cast<unsigned char>(data[size - 1]) : 1;
  ParseCameraParams(image.data(), records.data(), chart);
  ParseCameraParams(image.data(), records.data(), 'd');

  Orvo_Calib_OTPBuffer parsed;
  Orvo_Calib_ParseCameraParams(exact.empty() ? nullptr : exact.data(), static_cast<int>(size), &parsed);

  static Orvo_Calib_Handle* handle = [] {
    Orvo_Calib_Handle* h = nullptr;
    if (Orvo_Calib_Create(default_input(), nullptr, &h) != 0) std::abort();
    return h;
  }();
  const std::string image_path = orvo_fuzz::write_scratch(".bin", data, size);
  const std::string text_path = image_path + ".txt";
  Orvo_Calib_ParseAndPrintCameraParams(handle, image_path.c_str(), text_path.c_str());
  std::remove(text_path.c_str());

  // Take-over at creation: the declared capacity is the input's real size.
  Orvo_Calib_Output output;
  std::memset(&output, 0, sizeof output);
  output.pDepthBuffer = reinterpret_cast<uint8_t*>(exact.empty() ? nullptr : exact.data());
  output.uiDepthBufSize = static_cast<uint32_t>(size);
  Orvo_Calib_Handle* created = nullptr;
  if (Orvo_Calib_Create(default_input(), &output, &created) == 0) Orvo_Calib_Destory(created);
  return 0;
}
