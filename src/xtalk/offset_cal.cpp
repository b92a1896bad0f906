// Per-pixel offsets from the distances of 50 frames: the trimmed-mean
// distance of every pixel with the 80 mm agreement rule (cg_offset1200_cal)
// and the 120 half-row averages against a per-pixel reference
// (cg_offset120_cal).

#include <cstddef>

#include "library_rules.h"
#include "log/orvo_log.h"
#include "orvo/xtalk.h"
#include "xtalk/hist_layout.h"
#include "xtalk/trimmed_mean.h"

namespace {

using orvo::xtalk::kFrameNum;
using orvo::xtalk::kPixelNum;
using orvo::xtalk::kSpreadLimitMm;  // library_rules.h
// Values lie frame after frame, so pixel p of frame k is at k * 1200 + p and a full list has
// 60000; a longer list is accepted and its tail ignored.
constexpr size_t kListSize = static_cast<size_t>(kFrameNum) * kPixelNum;
constexpr int kGroupNum = 60;   // half rows
constexpr int kGroupSize = 10;  // pixels of one parity in a half row

}  // namespace

// pOutput needs room for 1200 floats. It is filled before the spread is tested, so a -1 for too
// wide a spread still leaves the means in it, while the earlier -1 returns write nothing.
int cg_offset1200_cal(const std::vector<float>& distances, float* pOutput) {
  if (pOutput == nullptr) return -1;
  if (distances.size() < kListSize) {
    ORVO_LOGE("cg_offset1200_cal", "cg_offset1200_cal: distance list holds %zu values, need %zu!\n",
              distances.size(), kListSize);
    return -1;
  }
  orvo::xtalk::pixel_trimmed_means(distances.data(), pOutput);
  float smallest = 0.0f;
  float largest = 0.0f;
  for (int i = 0; i < kPixelNum; ++i) {
    const float mean = pOutput[i];
    // Pixel 0 seeds both extremes; otherwise the initial 0 would count as a distance and widen the
    // spread.
    if (i == 0 || mean < smallest) smallest = mean;
    if (i == 0 || mean > largest) largest = mean;
  }
  // A spread exactly at the limit passes.
  if (largest - smallest > kSpreadLimitMm) {
    ORVO_LOGE("cg_offset1200_cal",
              "TarselXtalkCalib: find cg peak error, cg_raw_tof_avg min:%f, max:%f", smallest,
              largest);
    return -1;
  }
  return 0;
}

int cg_offset120_cal(const std::vector<float>& distances, std::vector<float>& output,
                     float* pReference) {
  if (pReference == nullptr || distances.size() < kListSize) {
    ORVO_LOGE("cg_offset120_cal",
              "cg_offset120_cal: input error, reference %p, distance list holds %zu values, "
              "need %zu!\n",
              static_cast<void*>(pReference), distances.size(), kListSize);
    return -1;
  }
  float means[kPixelNum];
  orvo::xtalk::pixel_trimmed_means(distances.data(), means);
  float even[kPixelNum / 2];
  float odd[kPixelNum / 2];
  // Splitting by parity makes each half row a run of 10 consecutive entries in both arrays.
  for (int i = 0; i < kPixelNum; i += 2) {
    even[i / 2] = means[i] - pReference[i];
    odd[i / 2] = means[i + 1] - pReference[i + 1];
  }
  // Results are appended after whatever output already holds.
  output.reserve(output.size() + 2 * kGroupNum);
  for (int g = 0; g < kGroupNum; ++g) {
    float sum_even = 0.0f;
    float sum_odd = 0.0f;
    for (int k = 0; k < kGroupSize; ++k) {
      // Group 3 with k = 4 reads even[34], pixel 68; the whole group covers pixels 60..79, the
      // right half of row 1.
      sum_even += even[kGroupSize * g + k];
      sum_odd += odd[kGroupSize * g + k];
    }
    // Group g adds its even average, then its odd one, at 2g and 2g + 1 past the old end.
    output.push_back(sum_even / static_cast<float>(kGroupSize));
    output.push_back(sum_odd / static_cast<float>(kGroupSize));
  }
  return 0;
}
