// The crosstalk calibration stage (calibration mode 2): fifty raw histogram
// frames of one bin size -> the crosstalk waveform of the middle pixel and the
// per-pixel peak offsets, amplitudes and distances of that bin size.
//
// Per frame and pixel the 62-bin row is enlarged to 108 equal-width bins, its
// background removed, smoothed and searched for its first strong peak; the
// refined peak gives a distance, a position and an amplitude, corrected for
// the frame's drift and check values. Over the frames the per-pixel values
// are reduced to trimmed means, and the middle pixel's trimmed average
// histogram becomes the crosstalk waveform that the offsets refer to.
//
// Everything the stage reads past is checked before the first frame is read.
// Working memory is allocated once per call; the per-pixel loop works in
// stack buffers.

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <opencv2/imgproc.hpp>
#include <vector>

#include "log/exception_guard.h"
#include "log/orvo_log.h"
#include "orvo/xtalk.h"
#include "xtalk/frame_corrections.h"
#include "xtalk/frame_kernel.h"
#include "xtalk/hist_layout.h"
#include "xtalk/hist_smoothing.h"
#include "xtalk/peak_search.h"
#include "xtalk/trimmed_mean.h"

namespace {

using namespace orvo::xtalk;

constexpr const char* kFn = "TarselXtalkCalib";

constexpr float kCountOffset = -1334.0f;  // added to the count word when iCorrMode is 1
constexpr float kAmplitudeScale = 60000.0f;
constexpr float kPositionSpreadLimit = 2.0f;  // bins; warning only
constexpr int kMaxFramesPerSlot = ORVO_FRAMES_PER_SLOT;
constexpr int kKeptFrames = kFrameNum - 2 * kTrimmedEach;

// Truncates towards zero; NaN gives 0 and values beyond int saturate, so that
// garbage input cannot make the conversion undefined.
int truncate_to_int(float value) {
  if (std::isnan(value)) return 0;
  if (value >= 2147483647.0f) return INT_MAX;
  if (value <= -2147483648.0f) return INT_MIN;
  return static_cast<int>(value);
}

// Background level of an enlarged histogram: (e[0] + e[1]) * 0.5 truncated.
int background_level(float e0, float e1) { return truncate_to_int((e0 + e1) * 0.5f); }

// Background level V of e, then e[k] = max(e[k] - V, 0). Returns V.
int remove_background(float* e) {
  const int level = background_level(e[0], e[1]);
  const float level_f = static_cast<float>(level);
  for (int k = 0; k < kEnlargedBins; ++k) e[k] = std::max(e[k] - level_f, 0.0f);
  return level;
}

// Converts one 64-column frame row to float.
void row_to_float(const uint16_t* row, float* out) {
  for (int k = 0; k < kFrameWidth; ++k) out[k] = static_cast<float>(row[k]);
}

// The gathered raw histogram frames of one call (pointers into the caller's
// data; at most 50 are kept, all are counted).
struct GatheredFrames {
  const uint16_t* frame[kFrameNum];
  int count;
};

// Gathers the raw histogram frames of the first iImageNum ToF slots. Checks
// the slot and frame counts and every frame pointer of every slot. 0 or -1
// (logged).
int gather_frames(const Orvo_Calib_InputParams& input, GatheredFrames& gathered) {
  gathered.count = 0;
  if (input.iImageNum < 0 || input.iImageNum > ORVO_TOF_SLOT_NUM) {
    ORVO_LOGE(kFn, "TarselXtalkCalib: iImageNum=%d out of range [0, %d]!\n", input.iImageNum,
              ORVO_TOF_SLOT_NUM);
    return -1;
  }
  for (int i = 0; i < input.iImageNum; ++i) {
    const Orvo_Calib_Image& slot = input.stTofImage[i];
    if (slot.iFrameNum < 0 || slot.iFrameNum > kMaxFramesPerSlot) {
      ORVO_LOGE(kFn, "TarselXtalkCalib: slot %d iFrameNum=%d out of range [0, %d]!\n", i,
                slot.iFrameNum, kMaxFramesPerSlot);
      return -1;
    }
    for (int j = 0; j < slot.iFrameNum; ++j) {
      const void* data = slot.stFrame[j].pData;
      if (data == nullptr) {
        ORVO_LOGE(kFn, "TarselXtalkCalib: init hist data Error, i(%d) j(%d).\n", i, j);
        return -1;
      }
      if (slot.uImageType != ORVO_IMAGE_TYPE_RAW_HISTOGRAM) continue;
      if (gathered.count < kFrameNum) {
        gathered.frame[gathered.count] = static_cast<const uint16_t*>(data);
      }
      ++gathered.count;
    }
  }
  return 0;
}

// The working lists of one call, frame-major: element k * 1200 + j for pixel
// j of frame k. Plus the float middle-pixel row of every frame.
struct WorkingLists {
  std::vector<float> distance;
  std::vector<float> position;
  std::vector<float> amplitude;
  std::vector<float> middle_rows;  // kFrameNum rows of kFrameWidth values

  WorkingLists()
      : distance(kFrameNum * kPixelNum),
        position(kFrameNum * kPixelNum),
        amplitude(kFrameNum * kPixelNum),
        middle_rows(kFrameNum * kFrameWidth) {}
};

// What every pixel of every frame shares within one call.
struct CallConstants {
  float bin_width;
  bool count_offset;  // iCorrMode == 1
  float linear_drift;
  float quadratic_drift[kPixelNum];
};

// Orders frames 0..49 by their middle-pixel position, ascending and stable.
void order_frames_by_middle_position(const std::vector<float>& position, int* order) {
  float key[kFrameNum];
  for (int f = 0; f < kFrameNum; ++f) {
    order[f] = f;
    key[f] = position[f * kPixelNum + kMiddlePixel];
  }
  // Insertion sort: stable, and NaN keys (bad input) sort last without
  // breaking it.
  const auto less = [](float a, float b) { return a < b || (std::isnan(b) && !std::isnan(a)); };
  for (int f = 1; f < kFrameNum; ++f) {
    const float k = key[f];
    const int o = order[f];
    int g = f;
    while (g > 0 && less(k, key[g - 1])) {
      key[g] = key[g - 1];
      order[g] = order[g - 1];
      --g;
    }
    key[g] = k;
    order[g] = o;
  }
}

// The first value of a crosstalk result that is not a finite number: its
// field name, with its index in *index and the value in *value; null when
// every value is finite.
const char* first_non_finite(const Orvo_Calib_CrosstalkResult& entry, int* index, float* value) {
  struct Field {
    const char* name;
    const float* values;
    int count;
  };
  const Field fields[] = {{"cg_drift_avg", &entry.cg_drift_avg, 1},
                          {"cg_calib_wave", entry.cg_calib_wave, kWaveLen},
                          {"cg_peak_offset", entry.cg_peak_offset, kPixelNum},
                          {"cg_amp_ratio", entry.cg_amp_ratio, kPixelNum},
                          {"cg_amp_avg", entry.cg_amp_avg, kPixelNum},
                          {"cg_raw_tof_avg", entry.cg_raw_tof_avg, kPixelNum}};
  for (const Field& field : fields) {
    for (int k = 0; k < field.count; ++k) {
      if (!std::isfinite(field.values[k])) {
        *index = k;
        *value = field.values[k];
        return field.name;
      }
    }
  }
  return nullptr;
}

int run_stage(Orvo_Calib_Handle* handle, const Orvo_Calib_InputParams* input_ptr) {
  ORVO_LOGI(kFn, "TarselXtalkCalib: Begin!\n");
  if (handle == nullptr || input_ptr == nullptr || handle->pstOutputParams == nullptr) {
    ORVO_LOGE(kFn, "TarselXtalkCalib: input ptr nullt!\n");
    return -1;
  }
  ORVO_LOGI(kFn, "TarselXtalkCalib: input ptr is OK!");
  const Orvo_Calib_InputParams& input = *input_ptr;
  Orvo_Calib_OutputParams& record = handle->pstOutputParams[0];

  // The target entry.
  int bin_index;
  if (input.binSize == 500) {
    bin_index = 1;
  } else if (input.binSize == 250) {
    bin_index = 0;
  } else {
    ORVO_LOGE(kFn, "TarselXtalkCalib: binSize=%d not support!\n", static_cast<int>(input.binSize));
    return -1;
  }
  record.uBinIndex = static_cast<uint8_t>(bin_index);
  Orvo_Calib_CrosstalkResult& target = record.stCrosstalk[bin_index];

  // The frames, and everything that would be read past.
  GatheredFrames frames;
  if (gather_frames(input, frames) != 0) return -1;
  ORVO_LOGI(kFn, "TarselXtalkCalib: xtalk_Vec freq_num = %d.\n", frames.count);
  if (frames.count != kFrameNum) {
    ORVO_LOGE(kFn, "TarselXtalkCalib: xtalk_Vec freq_num = %d, need %d frames!\n", frames.count,
              kFrameNum);
    return -1;
  }
  if (input.uiWidth != static_cast<uint32_t>(kFrameWidth) ||
      input.uiHeight < static_cast<uint32_t>(kPixelNum)) {
    // A frame of no pixels is an empty copy of the middle pixel's histogram.
    if (input.uiWidth == 0 || input.uiHeight == 0) {
      ORVO_LOGE(kFn, "ERROR TarselXtalkCalib: middlePixelHist.empty.");
    }
    ORVO_LOGE(kFn,
              "TarselXtalkCalib: frame size %ux%u not support, need width %d and height >= %d!\n",
              input.uiWidth, input.uiHeight, kFrameWidth, kPixelNum);
    return -1;
  }

  // Coefficients of the call.
  CallConstants constants;
  const DriftSet set = input.iCorrMode != 0 ? DriftSet::kA : DriftSet::kB;
  constants.bin_width = bin_width_mm(input.binSize);
  constants.count_offset = input.iCorrMode == 1;
  constants.linear_drift = drift_linear_coefficient(set);
  for (int j = 0; j < kPixelNum; ++j) constants.quadratic_drift[j] = drift_quadratic_coefficient(set, j);

  // Every frame.
  WorkingLists lists;
  float drift_sum = 0.0f;
  for (int i = 0; i < kFrameNum; ++i) {
    const uint16_t* frame = frames.frame[i];
    row_to_float(frame + kMiddlePixel * kFrameWidth, lists.middle_rows.data() + i * kFrameWidth);
    ORVO_LOGI(kFn, "TarselXtalkCalib: process %d raw hist data!!!", i);
    drift_sum += input.fDriftVar[i];
    FrameJob job;
    job.frame = frame;
    job.bin_size = input.binSize;
    job.check = check_correction(input.fCheckValue[i], input.fCheckVar[i], input.fCheckBase,
                                 input.fCheckVarRef);
    job.delta = input.fDriftVar[i] - input.fDriftRef;
    job.bin_width = constants.bin_width;
    job.count_offset = constants.count_offset;
    job.linear_drift = constants.linear_drift;
    job.quadratic_drift = constants.quadratic_drift;
    job.distance = lists.distance.data() + i * kPixelNum;
    job.position = lists.position.data() + i * kPixelNum;
    job.amplitude = lists.amplitude.data() + i * kPixelNum;
    process_frame(job);
  }

  // Per-pixel distances.
  ORVO_LOGI(kFn, "TarselXtalkCalib: Enter cg_offset1200_cal!!!");
  if (cg_offset1200_cal(lists.distance, target.cg_raw_tof_avg) == -1) {
    ORVO_LOGE(kFn, "ERROR cg_offset1200_cal.");
    return -1;
  }
  ORVO_LOGI(kFn, "TarselXtalkCalib: Leave cg_offset1200_cal!!!");

  // Spread of the peak positions (warning only).
  const auto [lowest, highest] = std::minmax_element(lists.position.begin(), lists.position.end());
  const float index_pv = *highest - *lowest;
  if (index_pv > kPositionSpreadLimit) {
    ORVO_LOGE(kFn, "ERROR TarselXtalkCalib:index_pv=%f > 2.", index_pv);
  }

  // Trimmed average of the middle pixel's rows.
  int order[kFrameNum];
  order_frames_by_middle_position(lists.position, order);
  ORVO_LOGI(kFn, "TarselXtalkCalib: Calc avgData!!!");
  cv::Mat sum = cv::Mat::zeros(1, kFrameWidth, CV_32F);
  for (int f = kTrimmedEach; f < kFrameNum - kTrimmedEach; ++f) {
    const cv::Mat row(1, kFrameWidth, CV_32F, lists.middle_rows.data() + order[f] * kFrameWidth);
    cv::accumulate(row, sum);
  }
  // Matrix scaling by 1/30 multiplies by the float nearest to 1/30.
  const float scale = static_cast<float>(1.0 / kKeptFrames);
  float avg[kFrameWidth];
  for (int c = 0; c < kFrameWidth; ++c) avg[c] = sum.at<float>(0, c) * scale;

  // Normalised by the count word (the background is not removed from it).
  const float avg_count = count_word(avg);
  const float norm = constants.count_offset ? avg_count + kCountOffset : avg_count;
  float w[kRawBins];
  for (int c = 0; c < kRawBins; ++c) w[c] = avg[c] * kAmplitudeScale / norm;

  // Peak of the enlarged background-free average.
  float e[kEnlargedBins];
  enlarge_histogram(w, e);
  remove_background(e);
  float wave_peak_value = 0.0f;
  float wave_peak_position = 0.0f;
  find_peak(e, kEnlargedBins, wave_peak_value, wave_peak_position);
  if (wave_peak_position == 0.0f) {
    ORVO_LOGE(kFn, "find cg peak error 1");
    return -1;
  }
  ORVO_LOGI(kFn, "TarselXtalkCalib: find_cg_peak OK!!!");

  // The waveform, bin 0 up to the peak plus the margin.
  const int margin = static_cast<int>(2000u / input.binSize);
  const int copied = std::min(static_cast<int>(wave_peak_position) + margin + 1, kWaveLen);
  std::copy(e, e + copied, target.cg_calib_wave);

  // Refined peak of the smoothed waveform.
  float wave_s[kWaveLen];
  smooth_histogram(target.cg_calib_wave, kWaveLen, input.binSize, wave_s);
  float pw = 0.0f;
  float wave_position = 0.0f;
  find_peak(wave_s, kWaveLen, pw, wave_position);
  if (pw == 0.0f) {
    ORVO_LOGE(kFn, "TarselXtalkCalib: cg_calib_wave_ma find no peak, pw = 0!\n");
    return -1;
  }
  const float wave_refined = refine_peak(wave_s, kWaveLen, wave_position);
  ORVO_LOGI(kFn, "TarselXtalkCalib: cg_calib_wave_ma find peak OK!!!");

  // Per-pixel offsets and amplitudes.
  float pm[kPixelNum];
  float am[kPixelNum];
  pixel_trimmed_means(lists.position.data(), pm);
  pixel_trimmed_means(lists.amplitude.data(), am);
  for (int j = 0; j < kPixelNum; ++j) {
    target.cg_peak_offset[j] = pm[j] - wave_refined;
    target.cg_amp_ratio[j] = am[j] / pw;
    target.cg_amp_avg[j] = am[j];
  }

  // Done.
  ORVO_LOGI(kFn, "TarselXtalkCalib: crosstalk finish!!!");
  target.cg_drift_avg = drift_sum / static_cast<float>(frames.count);
  // Input beyond reason (drift values that are no numbers, infinite, or so
  // large that the drift correction overflows) gives values that are no
  // numbers; such a result is a failure, never a calibration.
  int bad_index = 0;
  float bad_value = 0.0f;
  if (const char* field = first_non_finite(target, &bad_index, &bad_value)) {
    ORVO_LOGE(kFn, "TarselXtalkCalib: %s[%d]=%f is not a finite number!\n", field, bad_index,
              bad_value);
    return -1;
  }
  ORVO_LOGI(kFn, "TarselXtalkCalib: crosstalk&offset finish!!!");
  return 0;
}

}  // namespace

int TarselXtalkCalib(Orvo_Calib_Handle* pHandle, const Orvo_Calib_InputParams* pstInputParams) {
  return orvo::run_guarded(kFn, -1, [&] { return run_stage(pHandle, pstInputParams); });
}
