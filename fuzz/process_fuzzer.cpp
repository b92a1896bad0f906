// Orvo_Calib_Process with fuzzed input records: mode, counts, sizes, types,
// flags and per-frame scalars all come from the fuzzer, while every frame
// pointer points into a valid buffer large enough for every size the record
// declares. A stage may fail; it must never read outside those buffers, leak,
// or leave the handle unusable.

#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "fuzz_common.h"
#include "orvo_calib.hpp"

namespace {

// At most this many ToF slots carry frames (the rest of the 650 stay empty).
constexpr int kMaxFilledTofSlots = 56;
constexpr uint32_t kMaxSide = 1300;
constexpr size_t kMaxArea = 64 * 1200;

struct Dims {
  uint32_t width;
  uint32_t height;
};

// Sizes the stages really use, or small arbitrary ones.
Dims pick_dims(FuzzedDataProvider& fdp, uint32_t mode) {
  switch (fdp.ConsumeIntegralInRange<int>(0, 3)) {
    case 0:
      if (mode == ORVO_CALIB_CROSSTALK) return {64, 1200};
      if (mode == ORVO_CALIB_DUAL_STEREO) return {240, 180};
      return {40, 30};
    case 1:
      return {fdp.ConsumeIntegralInRange<uint32_t>(0, 8), fdp.ConsumeIntegralInRange<uint32_t>(0, 8)};
    default: {
      const uint32_t w = fdp.ConsumeIntegralInRange<uint32_t>(0, kMaxSide);
      const uint32_t h = fdp.ConsumeIntegralInRange<uint32_t>(0, kMaxSide);
      if (static_cast<size_t>(w) * h > kMaxArea) return {w, static_cast<uint32_t>(kMaxArea / std::max(w, 1u))};
      return {w, h};
    }
  }
}

float pick_float(FuzzedDataProvider& fdp) {
  switch (fdp.ConsumeIntegralInRange<int>(0, 3)) {
    case 0: return 0.0f;
    case 1: return fdp.ConsumeFloatingPointInRange<float>(-10.0f, 10.0f);
    default: return fdp.ConsumeFloatingPoint<float>();  // NaN and infinities included
  }
}

Orvo_Calib_Handle* shared_handle() {
  static Orvo_Calib_Handle* handle = [] {
    auto* in = static_cast<Orvo_Calib_InputParams*>(std::calloc(1, sizeof(Orvo_Calib_InputParams)));
    in->uInputDistanceNum = 1;
    std::snprintf(in->szSettingFile, sizeof in->szSettingFile, "%s", ORVO_SOURCE_DIR "/config/settings.yaml");
    Orvo_Calib_Handle* h = nullptr;
    if (Orvo_Calib_Create(in, nullptr, &h) != 0) std::abort();
    std::free(in);
    // A plausible stored calibration, so that the depth analysis gets past init.
    Orvo_Calib_OutputParams& r = h->pstOutputParams[0];
    const float rgb[4] = {163.0f, 163.0f, 120.0f, 90.0f};
    const float tof[4] = {214.0f, 214.0f, 120.0f, 90.0f};
    std::memcpy(r.stIntrinsic[0].fIntrinsic, rgb, sizeof rgb);
    std::memcpy(r.stIntrinsic[1].fIntrinsic, tof, sizeof tof);
    r.stExtrinsic[0].fTranslation[0] = 16.2f;
    return h;
  }();
  return handle;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  orvo_fuzz::silence_log();
  FuzzedDataProvider fdp(data, size);

  static auto* input = static_cast<Orvo_Calib_InputParams*>(std::calloc(1, sizeof(Orvo_Calib_InputParams)));
  std::memset(input, 0, sizeof *input);

  const uint32_t modes[] = {0, 1, 2, 3, 4, 5};
  input->uiCalibMode = fdp.PickValueInArray(modes);
  input->work_distance = fdp.PickValueInArray({5u, 60u, 30u, 0u, fdp.ConsumeIntegral<uint32_t>()});
  input->iImageNum = fdp.PickValueInArray({0, 1, 10, 50, 651, -1, fdp.ConsumeIntegralInRange<int>(-3, 700)});
  const Dims header = pick_dims(fdp, input->uiCalibMode);
  input->uiWidth = header.width;
  input->uiHeight = header.height;
  input->binSize = fdp.PickValueInArray({250u, 500u, fdp.ConsumeIntegral<uint32_t>()});
  input->uiTofBinSize = fdp.PickValueInArray({250u, 500u, fdp.ConsumeIntegral<uint32_t>()});
  input->iCorrMode = fdp.ConsumeIntegralInRange<int32_t>(-2, 4);
  input->fDriftRef = pick_float(fdp);
  input->fCheckBase = pick_float(fdp);
  input->fCheckVarRef = pick_float(fdp);
  for (int i = 0; i < ORVO_XTALK_FRAME_NUM; ++i) {
    input->fDriftVar[i] = pick_float(fdp);
    input->fCheckValue[i] = pick_float(fdp);
    input->fCheckVar[i] = pick_float(fdp);
  }

  // Slot layout first, so that every buffer can be sized for all of it.
  const int tof_slots = std::clamp(input->iImageNum, 0, kMaxFilledTofSlots);
  size_t tof_area = static_cast<size_t>(header.width) * header.height;
  for (int s = 0; s < std::max(tof_slots, 2); ++s) {
    Orvo_Calib_Image& slot = input->stTofImage[s];
    const Dims d = pick_dims(fdp, input->uiCalibMode);
    slot.uiWidth = d.width;
    slot.uiHeight = d.height;
    slot.uImageType = fdp.PickValueInArray({6u, 6u, 10u, 10u, 7u, fdp.ConsumeIntegral<uint32_t>()});
    slot.bCdmaOn = fdp.ConsumeBool() ? 0 : fdp.ConsumeIntegral<uint8_t>();
    slot.iFrameNum = fdp.PickValueInArray({1, 1, 4, 0, 5, -1});
    tof_area = std::max(tof_area, static_cast<size_t>(d.width) * d.height);
  }
  for (int s = 0; s < ORVO_STEREO_SLOT_NUM; ++s) {
    Orvo_Calib_Image& slot = input->stStereoImage[s];
    const Dims d = fdp.ConsumeBool() ? Dims{fdp.ConsumeBool() ? 640u : 120u, fdp.ConsumeBool() ? 480u : 90u}
                                     : pick_dims(fdp, ORVO_CALIB_DUAL_STEREO);
    slot.uiWidth = d.width;
    slot.uiHeight = d.height;
    slot.iFrameNum = 1;
  }

  // Pixel buffers, filled from the rest of the input (repeated).
  const std::vector<uint8_t> pattern = fdp.ConsumeRemainingBytes<uint8_t>();
  auto fill = [&](uint8_t* p, size_t n) {
    if (pattern.empty()) {
      std::memset(p, 0x40, n);
      return;
    }
    const size_t first = std::min(n, pattern.size());
    std::memcpy(p, pattern.data(), first);
    for (size_t done = first; done < n;) {  // doubling copies
      const size_t chunk = std::min(done, n - done);
      std::memcpy(p + done, p, chunk);
      done += chunk;
    }
  };
  std::vector<std::vector<uint8_t>> buffers;
  const float freq = 100.0f;
  for (int s = 0; s < std::max(tof_slots, 2); ++s) {
    // Frames beyond the slot's count stay null: reading one is a fault.
    const int frames = std::clamp(input->stTofImage[s].iFrameNum, 0, ORVO_FRAMES_PER_SLOT);
    for (int f = 0; f < frames; ++f) {
      buffers.emplace_back(std::max<size_t>(tof_area, 1) * sizeof(uint16_t));
      fill(buffers.back().data(), buffers.back().size());
      input->stTofImage[s].stFrame[f].pData = buffers.back().data();
      input->stTofImage[s].stFrame[f].fFrequency = (s + f) % 3 == 0 ? 50.0f : freq;
    }
  }
  for (int s = 0; s < ORVO_STEREO_SLOT_NUM; ++s) {
    const Orvo_Calib_Image& slot = input->stStereoImage[s];
    buffers.emplace_back(std::max<size_t>(static_cast<size_t>(slot.uiWidth) * slot.uiHeight, 1));
    fill(buffers.back().data(), buffers.back().size());
    input->stStereoImage[s].stFrame[0].pData = buffers.back().data();
  }

  Orvo_Calib_Handle* handle = shared_handle();
  Orvo_Calib_Process(handle, input);

  // The handle stays usable: the results can be collected and packed.
  static auto* summary = static_cast<Orvo_Calib_ParamOutput*>(std::calloc(1, sizeof(Orvo_Calib_ParamOutput)));
  std::vector<uint8_t> dual(228), offset(29069);
  Orvo_Calib_Output out;
  std::memset(&out, 0, sizeof out);
  out.pDepthBuffer = dual.data();
  out.uiDepthBufSize = static_cast<uint32_t>(dual.size());
  out.pOffsetBuffer = offset.data();
  out.uiOffsetBufSize = static_cast<uint32_t>(offset.size());
  Orvo_Calib_GenerateOTPBuffer(handle, summary, &out);
  return 0;
}
