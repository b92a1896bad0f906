// The crosstalk stage through the processing entry point, on simulated
// captures: which entry it fills, what its results mean, and how it fails.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "common/log_capture.h"
#include "xtalk_fixture.h"

namespace {

using namespace xtalk_test;

// Runs simulated captures through Orvo_Calib_Process and checks the result entry that belongs to
// the bin size. For the main result tests, the expected values are rebuilt from the exported
// HistEnlarge, MA_Filter and find_cg_peak, either in row_peak and waveform_peak or in the test
// itself. Captures without shot noise allow tight tolerances; noisy ones get wider limits. A
// handle keeps its results between runs and the input record keeps the last capture, so a test can
// change one field and run the same frames again. The failure tests check the message, its
// priority and which results were already written.
constexpr int kPixels = 1200;
// The averaged histogram of this pixel becomes the waveform, which is why its own offset is near 0
// and its amplitude ratio near 1.
constexpr int kMiddle = 579;
constexpr int kError = 6;

// The refined smoothed peak of one raw row and its value, through the
// exported building blocks: enlargement, background removal, smoothing, peak
// search, parabola through three bins.
struct RowPeak {
  // A fractional bin number, or the unrefined position when the search finds no peak.
  float position;
  float value;
  // The whole-number level removed from each enlarged bin; the caller also needs it to correct the
  // row's count.
  int background;
};
// Uses the first 62 words of a 64-word row; the last two hold the count and are left to the
// caller.
RowPeak row_peak(const uint16_t* row, unsigned int bin_size) {
  float h[62];
  for (int k = 0; k < 62; ++k) h[k] = row[k];
  float e[108];
  HistEnlarge(h, e);
  // The mean of the first two bins is cut to a whole number, so 3 and 4 give 3, not 3.5.
  const int v = static_cast<int>((e[0] + e[1]) * 0.5f);
  // Bins below the background become 0, so they cannot lower the smoothed sums.
  for (float& x : e) x = std::max(x - static_cast<float>(v), 0.0f);
  cv::Mat s = cv::Mat::zeros(1, 108, CV_32F);
  MA_Filter(e, 108, bin_size, s);
  float value = 0.0f;
  float position = 0.0f;
  find_cg_peak(s, value, position);
  const float* b = s.ptr<float>();
  const int k = static_cast<int>(position);
  // Position 0 means no peak was found, and the formula below would read the bin before the row.
  if (k < 1) return {position, value, v};
  const float refined = static_cast<float>(k) +
                        (b[k + 1] - b[k - 1]) / (4.0f * b[k] - 2.0f * b[k - 1] - 2.0f * b[k + 1]);
  return {refined, value, v};
}

// Refined peak of the smoothed waveform.
float waveform_peak(const float* wave, unsigned int bin_size, float* value_out) {
  // Only the 32 waveform bins are smoothed. There is no check for a missing peak here, so the
  // waveform passed in must have one at bin 1 or later.
  cv::Mat s = cv::Mat::zeros(1, 32, CV_32F);
  MA_Filter(wave, 32, bin_size, s);
  float value = 0.0f;
  float position = 0.0f;
  find_cg_peak(s, value, position);
  const float* b = s.ptr<float>();
  const int k = static_cast<int>(position);
  *value_out = value;
  return static_cast<float>(k) +
         (b[k + 1] - b[k - 1]) / (4.0f * b[k] - 2.0f * b[k - 1] - 2.0f * b[k + 1]);
}

int count_prefix(const orvo_test::LogCapture& log, const std::string& prefix) {
  int n = 0;
  // Searching backwards from position 0 can match only at the start of the message; the comparison
  // adds 1 or 0.
  for (const std::string& m : log.messages()) n += m.rfind(prefix, 0) == 0;
  return n;
}

class XtalkStage : public XtalkTest {};
class XtalkStageBins : public XtalkTest, public ::testing::WithParamInterface<unsigned int> {};
INSTANTIATE_TEST_SUITE_P(BinSizes, XtalkStageBins, ::testing::Values(250u, 500u),
                         [](const auto& info) { return std::to_string(info.param) + "ps"; });

// ---- Which entry a call fills -----------------------------------------------------

TEST_F(XtalkStage, EachBinSizeFillsOnlyItsOwnEntry) {
  // The filler makes a write to the other entry visible, since the entry is later compared byte by
  // byte with its copy.
  std::memset(record().stCrosstalk, 0xA5, sizeof record().stCrosstalk);
  Orvo_Calib_CrosstalkResult untouched;
  std::memcpy(&untouched, &entry(1), sizeof untouched);

  orvo_sim::HistogramSimConfig config;  // noisy flat target at 450 mm
  config.bin_size_ps = 250;
  const auto capture250 = orvo_sim::simulate_histograms(config);
  orvo_test::LogCapture log;
  ASSERT_EQ(process(capture250), 0);
  EXPECT_EQ(record().uBinIndex, 0);
  EXPECT_EQ(handle_->pSetting->m_orvo_offset_calib, 2);
  EXPECT_EQ(log.count("TarselXtalkCalib: crosstalk&offset finish!!!"), 1);
  EXPECT_EQ(log.count("Orvo_Calib_Process:return = 0!\n"), 1);
  EXPECT_EQ(std::memcmp(&entry(1), &untouched, sizeof untouched), 0);
  Orvo_Calib_CrosstalkResult first;
  std::memcpy(&first, &entry(0), sizeof first);

  config.bin_size_ps = 500;
  // Another seed gives the second capture its own noise.
  config.seed = 2;
  const auto capture500 = orvo_sim::simulate_histograms(config);
  ASSERT_EQ(process(capture500), 0);
  EXPECT_EQ(record().uBinIndex, 1);
  // The second run must leave the result of the first one on the handle as it was.
  EXPECT_EQ(std::memcmp(&entry(0), &first, sizeof first), 0);

  // Both entries follow the distance map: each pixel's distance minus its
  // true distance is nearly the same everywhere, the middle pixel is the
  // reference of the offsets and amplitude ratios.
  for (int b = 0; b < 2; ++b) {
    const auto& capture = b == 0 ? capture250 : capture500;
    float lo = 1e9f;
    float hi = -1e9f;
    for (int j = 0; j < kPixels; ++j) {
      // The difference may hold a part common to all pixels, so its spread is limited and not its
      // size.
      const float d = entry(b).cg_raw_tof_avg[j] - capture.distance_mm[j];
      lo = std::min(lo, d);
      hi = std::max(hi, d);
    }
    EXPECT_LT(hi - lo, 15.0f) << "bin index " << b;
    EXPECT_NEAR(entry(b).cg_peak_offset[kMiddle], 0.0f, 0.05f);
    EXPECT_NEAR(entry(b).cg_amp_ratio[kMiddle], 1.0f, 0.03f);
    EXPECT_FLOAT_EQ(entry(b).cg_drift_avg, config.drift_ref);
  }
}

// ---- What the results mean ----------------------------------------------------------

TEST_P(XtalkStageBins, IdenticalFramesGiveTheDistancesOfTheirPeaks) {
  const unsigned int bin = GetParam();
  orvo_sim::HistogramSimConfig config;
  config.bin_size_ps = bin;
  config.shot_noise = false;  // every frame the same
  const auto capture = orvo_sim::simulate_histograms(config);
  orvo_sim::fill_crosstalk_input(capture, *input_);
  // With the check correction left out, the expected distances below need no term for it.
  for (float& value : input_->fCheckValue) value = 9.0f;  // far outside the check window
  orvo_test::LogCapture log;
  ASSERT_EQ(Orvo_Calib_Process(handle_, input_.get()), 0);

  // The comparison serves as the index: false picks entry 0 for 250 ps, true entry 1 for 500 ps.
  const Orvo_Calib_CrosstalkResult& r = entry(bin == 500);
  const float width = bin_width(bin);
  float pw = 0.0f;
  const float wave_peak = waveform_peak(r.cg_calib_wave, bin, &pw);
  for (int j = 0; j < kPixels; ++j) {
    const uint16_t* row = capture.frames[0].data() + j * 64;
    const RowPeak peak = row_peak(row, bin);
    // The count is the two words joined in base 1024, less 1334 and five times the background.
    // Words 2 and 0 with no background give 2048 - 1334 = 714.
    const float count = row[62] * 1024.0f + row[63] - 1334.0f - 5.0f * peak.background;
    // The peak is scaled to a count of 60000, so a peak of 500 in a row counting 30000 becomes
    // 1000.
    const float amplitude = peak.value * 60000.0f / count;
    // The mean of 30 equal floats, summed in single precision.
    const auto same = [](float got, float want) {
      // The absolute part keeps the test usable for values close to 0, where the relative part
      // vanishes.
      return std::fabs(got - want) <= 2e-6f * std::fabs(want) + 1e-6f;
    };
    // Bin 0 stands for one bin width, not for 0: position 7 at 250 ps is 7 * 37.5 + 37.5 = 300 mm.
    ASSERT_TRUE(same(r.cg_raw_tof_avg[j], peak.position * width + width)) << j;
    // The waveform peak is added back because the offsets themselves can be near 0, where a
    // relative tolerance would be too strict.
    ASSERT_TRUE(same(r.cg_peak_offset[j] + wave_peak, peak.position)) << j;
    ASSERT_TRUE(same(r.cg_amp_avg[j], amplitude)) << j;
    // The ratio divides by the height of the smoothed waveform peak, not by the middle pixel's own
    // amplitude.
    ASSERT_TRUE(same(r.cg_amp_ratio[j], amplitude / pw)) << j;
  }
  EXPECT_EQ(r.cg_drift_avg, input_->fDriftRef);
  EXPECT_EQ(count_prefix(log, "ERROR TarselXtalkCalib:index_pv"), 0);
}

TEST_P(XtalkStageBins, AReturnKBinsLaterReportsKBinWidthsMore) {
  const unsigned int bin = GetParam();
  const float width = bin_width(bin);
  // Both choices shift by 75 mm; one bin more would be 112.5 or 150 mm and the run would fail.
  const int k = bin == 250 ? 2 : 1;  // the largest whole shift within the 80 mm rule
  auto config = flat_config(bin, 300.0f);
  std::vector<int> later;
  for (int j = 0; j < kPixels; j += 7) {
    if (j == kMiddle) continue;
    config.distance_map_mm[j] += k * width;
    later.push_back(j);
  }
  ASSERT_EQ(process(orvo_sim::simulate_histograms(config)), 0);
  const Orvo_Calib_CrosstalkResult& r = entry(bin == 500);
  // Pixel 1 is not a multiple of 7, so the loop above left it unshifted.
  const int reference = 1;  // at the target distance
  for (int j : later) {
    EXPECT_NEAR(r.cg_raw_tof_avg[j] - r.cg_raw_tof_avg[reference], k * width, 0.01f * width) << j;
    EXPECT_NEAR(r.cg_peak_offset[j] - r.cg_peak_offset[reference], k, 0.01f) << j;
  }
}

// Crosses the two bin sizes with the two correction modes, which makes four runs of the test.
class XtalkStageDrift
    : public XtalkTest,
      public ::testing::WithParamInterface<std::tuple<unsigned int, int>> {};
INSTANTIATE_TEST_SUITE_P(BinSizesAndSets, XtalkStageDrift,
                         ::testing::Combine(::testing::Values(250u, 500u), ::testing::Values(1, 0)),
                         [](const auto& info) {
                           return std::to_string(std::get<0>(info.param)) + "ps_corr" +
                                  std::to_string(std::get<1>(info.param));
                         });

// The sensor's returns move with the drift variable; the stage takes the
// modelled term of every pixel out again.
TEST_P(XtalkStageDrift, DriftCorrectionRemovesTheModelledTerm) {
  const auto [bin, corr_mode] = GetParam();
  const float delta = 15.0f;
  auto config = flat_config(bin, 300.0f);
  config.corr_mode = corr_mode;
  const auto still = orvo_sim::simulate_histograms(config);
  // One value per frame, so the drift is the same through the whole capture.
  config.drift_delta.assign(50, delta);
  const auto drifted = orvo_sim::simulate_histograms(config);
  const int index = bin == 500;

  ASSERT_EQ(process(still), 0);
  // The distances are copied because the next run with this bin size writes to the same entry.
  const std::vector<float> baseline(entry(index).cg_raw_tof_avg,
                                    entry(index).cg_raw_tof_avg + kPixels);
  ASSERT_EQ(process(drifted), 0);
  const std::vector<float> corrected(entry(index).cg_raw_tof_avg,
                                     entry(index).cg_raw_tof_avg + kPixels);
  // The same frames with the drift variable reported at its reference.
  for (float& v : input_->fDriftVar) v = input_->fDriftRef;
  // The entry point is called directly because process() would fill the input again and undo the
  // change to the drift values.
  ASSERT_EQ(Orvo_Calib_Process(handle_, input_.get()), 0);
  const float* uncorrected = entry(index).cg_raw_tof_avg;

  for (int j = 0; j < kPixels; ++j) {
    const float modelled = orvo_sim::drift_shift_mm(corr_mode, j, delta);
    // A modelled shift well above the tolerances keeps the test from passing when no correction is
    // applied.
    ASSERT_GT(modelled, 8.0f);
    // Both sides come from the same frames, so the difference is the correction alone and the
    // tolerance can be tight.
    ASSERT_NEAR(uncorrected[j] - corrected[j], modelled, 5e-3f) << j;
    // The baseline comes from other frames, whose returns fall differently within the bins, so
    // more room is needed.
    ASSERT_NEAR(corrected[j], baseline[j], 1.5f) << j;
  }
}

TEST_F(XtalkStage, CheckCorrectionRemovesTheCheckDeviation) {
  auto config = flat_config(250, 300.0f);
  const auto still = orvo_sim::simulate_histograms(config);
  config.check_deviation.assign(50, 0.05f);  // returns 4 mm early
  const auto early = orvo_sim::simulate_histograms(config);
  ASSERT_EQ(process(still), 0);
  const std::vector<float> baseline(entry(0).cg_raw_tof_avg, entry(0).cg_raw_tof_avg + kPixels);
  ASSERT_EQ(process(early), 0);
  const std::vector<float> corrected(entry(0).cg_raw_tof_avg, entry(0).cg_raw_tof_avg + kPixels);
  for (float& v : input_->fCheckValue) v = 9.0f;  // check ignored
  // Run directly so that the check values just set are not replaced by those of the capture.
  ASSERT_EQ(Orvo_Calib_Process(handle_, input_.get()), 0);
  for (int j = 0; j < kPixels; ++j) {
    // The returns come early, so the correction has to add the 4 mm.
    ASSERT_NEAR(corrected[j] - entry(0).cg_raw_tof_avg[j], 4.0f, 5e-3f) << j;
    ASSERT_NEAR(corrected[j], baseline[j], 1.0f) << j;
  }
}

// The waveform: the middle pixel's histogram normalised by its count word,
// enlarged, background removed, from bin 0 up to its peak plus the margin;
// later values keep what they held.
TEST_P(XtalkStageBins, WaveformIsTheMiddlePixelsNormalisedAverage) {
  const unsigned int bin = GetParam();
  // Both margins span 300 mm: 8 bins of 37.5 or 4 bins of 75.
  const int margin = bin == 250 ? 8 : 4;
  Orvo_Calib_CrosstalkResult& r = entry(bin == 500);
  std::fill(std::begin(r.cg_calib_wave), std::end(r.cg_calib_wave), 777.0f);

  // The noise-free run comes first, while the values behind the copied part still hold 777.
  for (bool noise : {false, true}) {
    SCOPED_TRACE(noise ? "shot noise" : "identical frames");
    orvo_sim::HistogramSimConfig config;
    config.bin_size_ps = bin;
    config.shot_noise = noise;
    const auto capture = orvo_sim::simulate_histograms(config);
    // The mean middle-pixel row over all frames, normalised and enlarged.
    float avg[64] = {};
    for (const auto& frame : capture.frames) {
      for (int c = 0; c < 64; ++c) avg[c] += frame[kMiddle * 64 + c] / 50.0f;
    }
    // No background is taken off the count here, unlike the amplitude of a single row.
    const float norm = avg[62] * 1024.0f + avg[63] - 1334.0f;
    float w[62];
    // The scaling comes before the background removal, because the whole-number cut of the
    // background gives another result on unscaled counts.
    for (int c = 0; c < 62; ++c) w[c] = avg[c] * 60000.0f / norm;
    float e[108];
    HistEnlarge(w, e);
    const int v = static_cast<int>((e[0] + e[1]) * 0.5f);
    for (float& x : e) x = std::max(x - static_cast<float>(v), 0.0f);
    // The search covers the first 32 of the 108 bins, the length of the waveform.
    const int peak = static_cast<int>(std::max_element(e, e + 32) - e);

    ASSERT_EQ(process(capture), 0);
    // A peak at bin 10 with margin 8 copies 19 values, bins 0 to 18; a peak at bin 25 would ask
    // for 34 and is held to 32.
    const int copied = std::min(peak + margin + 1, 32);
    const float top = e[peak];
    for (int k = 0; k < copied; ++k) {
      // The first part follows the height of the bin, the second gives nearly empty bins some
      // room.
      const double tolerance = noise ? 0.03 * e[k] + 0.002 * top : 1e-5 * top;
      EXPECT_NEAR(r.cg_calib_wave[k], e[k], tolerance) << k;
    }
    if (!noise) {
      for (int k = copied; k < 32; ++k) EXPECT_EQ(r.cg_calib_wave[k], 777.0f) << k;
    }
  }
}

// ---- Failures ------------------------------------------------------------------------

TEST_F(XtalkStage, NullHandleOrInputFails) {
  orvo_test::LogCapture log;
  // The stage is called directly here, and each null pointer gives its own message.
  EXPECT_EQ(TarselXtalkCalib(nullptr, input_.get()), -1);
  EXPECT_EQ(TarselXtalkCalib(handle_, nullptr), -1);
  EXPECT_EQ(log.count("TarselXtalkCalib: input ptr nullt!\n"), 2);
}

TEST_F(XtalkStage, UnsupportedBinSizeLeavesTheBinIndex) {
  // A successful 250 ps run would set 0, so a remaining 1 shows that the refusal came before the
  // index was changed.
  record().uBinIndex = 1;
  orvo_sim::fill_crosstalk_input(orvo_sim::simulate_histograms(flat_config(250, 300.0f)), *input_);
  // The capture is a valid one for 250 ps; the bin size is the one thing wrong with the input.
  input_->binSize = 300;
  orvo_test::LogCapture log;
  EXPECT_EQ(Orvo_Calib_Process(handle_, input_.get()), -1);
  EXPECT_EQ(log.record("TarselXtalkCalib: binSize=300 not support!\n").priority, kError);
  EXPECT_EQ(log.count("[error] TarselXtalkCalib: TarselXtalkCalib fail, QUIT!\n"), 1);
  EXPECT_EQ(record().uBinIndex, 1);
}

TEST_F(XtalkStage, NullFramePointerInASlotOfAnyTypeFails) {
  const auto capture = orvo_sim::simulate_histograms(flat_config(250, 300.0f));
  orvo_sim::fill_crosstalk_input(capture, *input_);
  Orvo_Calib_Image& depth_slot = input_->stTofImage[input_->iImageNum];
  depth_slot.uImageType = ORVO_IMAGE_TYPE_DEPTH;  // its frames would not be used
  // Two frames are announced but one pointer is set; the second is still null from the zeroed
  // record, hence j(1) in the message.
  depth_slot.iFrameNum = 2;
  depth_slot.stFrame[0].pData = const_cast<uint16_t*>(capture.frames[0].data());
  // The index is kept for the message while the count grows to take in the new slot.
  const int slot = input_->iImageNum++;
  orvo_test::LogCapture log;
  EXPECT_EQ(Orvo_Calib_Process(handle_, input_.get()), -1);
  EXPECT_EQ(log.count("TarselXtalkCalib: init hist data Error, i(" + std::to_string(slot) +
                      ") j(1).\n"),
            1);
}

TEST_F(XtalkStage, PixelsDisagreeingByMoreThan80mmFailAfterTheDistancesAreWritten) {
  auto config = flat_config(250, 300.0f);
  config.distance_map_mm[10] += 100.0f;
  orvo_test::LogCapture log;
  EXPECT_EQ(process(orvo_sim::simulate_histograms(config)), -1);
  const int spread = count_prefix(log, "TarselXtalkCalib: find cg peak error, cg_raw_tof_avg min:");
  EXPECT_EQ(spread, 1);
  // The position in the log is kept to show that the failed mean is reported before the stage
  // gives up.
  const int failed = log.find("ERROR cg_offset1200_cal.");
  ASSERT_GE(failed, 0);
  EXPECT_EQ(log.records()[failed].priority, kError);
  EXPECT_GT(log.find("[error] TarselXtalkCalib: TarselXtalkCalib fail, QUIT!\n"), failed);
  // The distances stay readable after the failure and show which pixel disagrees.
  EXPECT_NEAR(entry(0).cg_raw_tof_avg[10] - entry(0).cg_raw_tof_avg[11], 100.0f, 15.0f);
}

TEST_F(XtalkStage, PositionSpreadAboveTwoBinsOnlyWarns) {
  auto config = flat_config(250, 300.0f);
  config.distance_map_mm[10] += 78.0f;  // 2.08 bins, within the 80 mm rule
  orvo_test::LogCapture log;
  EXPECT_EQ(process(orvo_sim::simulate_histograms(config)), 0);
  int found = 0;
  for (const auto& rec : log.records()) {
    float value = 0.0f;
    // The value is not known to the last digit, so it is parsed instead of comparing the whole
    // message.
    if (std::sscanf(rec.message.c_str(), "ERROR TarselXtalkCalib:index_pv=%f > 2.", &value) == 1) {
      ++found;
      EXPECT_EQ(rec.priority, kError);
      EXPECT_NEAR(value, 78.0f / 37.5f, 0.05f);
      // The return value of sscanf counts the number but not the text after it, so the end is
      // compared separately.
      EXPECT_EQ(rec.message.substr(rec.message.size() - 5), " > 2.");
    }
  }
  EXPECT_EQ(found, 1);
}

// Zero histograms: no pixel shows a peak (position 0, refined without
// reading before the histogram), all distances are one bin width, and the
// averaged middle pixel has no peak either.
TEST_F(XtalkStage, NoPeakInTheAveragedMiddlePixelFails) {
  std::vector<uint16_t> frame(kPixels * 64, 0);
  for (int j = 0; j < kPixels; ++j) {
    // After 1334 is taken off, the count is 714, so the scaling still has a positive divisor.
    frame[j * 64 + 62] = 2;  // count word 2048
    frame[j * 64 + 63] = 0;
  }
  // The simulated capture supplies the remaining inputs; its frames are then replaced.
  orvo_sim::HistogramCapture capture = orvo_sim::simulate_histograms(flat_config(250, 300.0f));
  for (auto& f : capture.frames) f = frame;
  orvo_test::LogCapture log;
  EXPECT_EQ(process(capture), -1);
  EXPECT_EQ(log.record("find cg peak error 1").priority, kError);
  // Position 0 gives 0 * 37.5 + 37.5. The equal distances pass the 80 mm rule, so the run gets as
  // far as the averaged pixel.
  for (int j = 0; j < kPixels; ++j) ASSERT_EQ(entry(0).cg_raw_tof_avg[j], 37.5f) << j;
}

// A waveform whose smoothed form has no peak (pw = 0) fails instead of
// writing infinite amplitude ratios.
TEST_F(XtalkStage, WaveformWithoutPeakFailsBeforeTheOffsetsAreWritten) {
  std::vector<uint16_t> frame(kPixels * 64, 0);
  for (int j = 0; j < kPixels; ++j) {
    // At 250 ps a smoothed bin n reads bins n + 2 to n + 8, so a value in enlarged bin 3 reaches
    // bins 0 and 1, and the search takes no peak there.
    frame[j * 64 + 3] = 100;  // a spike so early that smoothing moves it before bin 2
    // The word 1434 is stored as 1 and 410, and leaves a count of 100, the same as the spike.
    const int word = 100 + 1334;
    frame[j * 64 + 62] = static_cast<uint16_t>(word / 1024);
    frame[j * 64 + 63] = static_cast<uint16_t>(word % 1024);
  }
  orvo_sim::HistogramCapture capture = orvo_sim::simulate_histograms(flat_config(250, 300.0f));
  for (auto& f : capture.frames) f = frame;
  // Old values of 5 show whether the failing run wrote any ratio or offset.
  std::fill(std::begin(entry(0).cg_amp_ratio), std::end(entry(0).cg_amp_ratio), 5.0f);
  std::fill(std::begin(entry(0).cg_peak_offset), std::end(entry(0).cg_peak_offset), 5.0f);
  orvo_test::LogCapture log;
  EXPECT_EQ(process(capture), -1);
  EXPECT_EQ(log.record("TarselXtalkCalib: cg_calib_wave_ma find no peak, pw = 0!\n").priority,
            kError);
  // The waveform is already written when the run fails: 100 * 60000 / 100.
  EXPECT_FLOAT_EQ(entry(0).cg_calib_wave[3], 60000.0f);
  for (int j = 0; j < kPixels; ++j) {
    ASSERT_EQ(entry(0).cg_amp_ratio[j], 5.0f);
    ASSERT_EQ(entry(0).cg_peak_offset[j], 5.0f);
  }
}

// Inputs the stage would read past are refused before any frame is read:
// every frame pointer below points to a 2-byte block, so the sanitizer build
// reports any read of a frame.
struct RefusedInput {
  const char* name;
  int frames;
  // Applied after the input is filled; null where the number of frames is itself the error.
  void (*change)(Orvo_Calib_InputParams&);
  const char* message;
};

TEST_F(XtalkStage, InputsItWouldReadPastAreRefusedBeforeAnyFrameIsRead) {
  const RefusedInput cases[] = {
      {"49 frames", 49, nullptr, "TarselXtalkCalib: xtalk_Vec freq_num = 49, need 50 frames!\n"},
      {"51 frames", 51, nullptr, "TarselXtalkCalib: xtalk_Vec freq_num = 51, need 50 frames!\n"},
      {"width 63", 50, [](Orvo_Calib_InputParams& in) { in.uiWidth = 63; },
       "TarselXtalkCalib: frame size 63x1200 not support, need width 64 and height >= 1200!\n"},
      {"width 65", 50, [](Orvo_Calib_InputParams& in) { in.uiWidth = 65; },
       "TarselXtalkCalib: frame size 65x1200 not support, need width 64 and height >= 1200!\n"},
      {"height 1199", 50, [](Orvo_Calib_InputParams& in) { in.uiHeight = 1199; },
       "TarselXtalkCalib: frame size 64x1199 not support, need width 64 and height >= 1200!\n"},
      {"651 slots", 50, [](Orvo_Calib_InputParams& in) { in.iImageNum = 651; },
       "TarselXtalkCalib: iImageNum=651 out of range [0, 650]!\n"},
      {"-1 slots", 50, [](Orvo_Calib_InputParams& in) { in.iImageNum = -1; },
       "TarselXtalkCalib: iImageNum=-1 out of range [0, 650]!\n"},
      {"5 frames in a slot", 50, [](Orvo_Calib_InputParams& in) { in.stTofImage[2].iFrameNum = 5; },
       "TarselXtalkCalib: slot 2 iFrameNum=5 out of range [0, 4]!\n"},
      {"-1 frames in a slot", 50,
       [](Orvo_Calib_InputParams& in) { in.stTofImage[0].iFrameNum = -1; },
       "TarselXtalkCalib: slot 0 iFrameNum=-1 out of range [0, 4]!\n"},
  };
  // With 51 blocks, the resize below never has to add a frame without data.
  std::vector<std::vector<uint16_t>> tiny(51, std::vector<uint16_t>(1, 0));
  for (const RefusedInput& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh record for each case keeps one change from reaching the next.
    auto input = make_input();
    orvo_sim::HistogramCapture capture;
    capture.bin_size_ps = 250;
    // The capture holds its own copy of the blocks and has to live until the call returns, since
    // the input points to them.
    capture.frames = tiny;
    capture.frames.resize(c.frames);
    orvo_sim::fill_crosstalk_input(capture, *input);
    if (c.change != nullptr) c.change(*input);
    orvo_test::LogCapture log;
    EXPECT_EQ(Orvo_Calib_Process(handle_, input.get()), -1);
    EXPECT_EQ(log.record(c.message).priority, kError);
    EXPECT_EQ(log.count("[error] TarselXtalkCalib: TarselXtalkCalib fail, QUIT!\n"), 1);
  }
}

// A frame with no pixels is an empty middle-pixel histogram: that message
// comes first, then the size message, and the stage fails.
TEST_F(XtalkStage, FrameWithoutPixelsReportsAnEmptyMiddlePixelHistogram) {
  struct Case {
    uint32_t width, height;
    bool empty;
  };
  std::vector<std::vector<uint16_t>> tiny(50, std::vector<uint16_t>(1, 0));
  // The last case has pixels but the wrong width, so it must give the size message without the one
  // about an empty histogram.
  for (const Case c : {Case{0, 1200, true}, Case{64, 0, true}, Case{0, 0, true}, Case{63, 1200, false}}) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
    auto input = make_input();
    orvo_sim::HistogramCapture capture;
    capture.bin_size_ps = 250;
    capture.frames = tiny;
    orvo_sim::fill_crosstalk_input(capture, *input);
    input->uiWidth = c.width;
    input->uiHeight = c.height;
    orvo_test::LogCapture log;
    EXPECT_EQ(Orvo_Calib_Process(handle_, input.get()), -1);
    const std::string size_message = "TarselXtalkCalib: frame size " + std::to_string(c.width) + "x" +
                                     std::to_string(c.height) +
                                     " not support, need width 64 and height >= 1200!\n";
    const int empty_at = log.find("ERROR TarselXtalkCalib: middlePixelHist.empty.");
    const int size_at = log.find(size_message);
    ASSERT_GE(size_at, 0);
    EXPECT_EQ(log.records()[size_at].priority, kError);
    if (c.empty) {
      ASSERT_GE(empty_at, 0);
      EXPECT_EQ(log.records()[empty_at].priority, kError);
      EXPECT_EQ(empty_at + 1, size_at) << "the empty-histogram message comes just before the size message";
    } else {
      EXPECT_EQ(empty_at, -1);
    }
  }
}

// ---- The entry point's own reading of the ToF slots ----------------------------------

TEST_F(XtalkStage, DepthSlotCountReadsNoSlotBeyondTheRecord) {
  // With every slot marked as depth, the number counted depends on the slot limit alone.
  for (int i = 0; i < ORVO_TOF_SLOT_NUM; ++i) {
    input_->stTofImage[i].uImageType = ORVO_IMAGE_TYPE_DEPTH;
  }
  input_->uiCalibMode = ORVO_CALIB_DEPTH_CHECK;
  struct Case {
    int image_num;
    int counted;
  };
  // A count above the record is held to 650 slots, a negative one to 0.
  for (const Case c : {Case{651, 650}, Case{-5, 0}}) {
    SCOPED_TRACE(c.image_num);
    input_->iImageNum = c.image_num;
    orvo_test::LogCapture log;
    Orvo_Calib_Process(handle_, input_.get());
    const std::string n = std::to_string(c.counted);
    EXPECT_EQ(log.count("Orvo_depth_check:Orvo depth image input num " + n +
                        " not right, Why????\n"),
              1);
    EXPECT_EQ(log.count("Orvo_depth_check:Orvo image input num " + n + " != Depth_count, Why????\n"),
              1);
  }
}

// ---- The offset OTP image of two runs --------------------------------------------------

uint8_t checksum(const uint8_t* bytes, size_t n) {
  // The result lies between 1 and 255 and is never 0: a sum of 300 gives 46, and a block of zeros
  // gives 1.
  uint32_t sum = 0;
  for (size_t k = 0; k < n; ++k) sum += bytes[k];
  return static_cast<uint8_t>(sum % 255 + 1);
}

// Expected crosstalk block of one result entry.
std::vector<uint8_t> crosstalk_block(const Orvo_Calib_CrosstalkResult& r) {
  // The size is 9732 bytes of results, a checksum, 4800 bytes of distances and a second checksum.
  std::vector<uint8_t> block(14534, 0);
  std::memcpy(&block[0], &r.cg_drift_avg, 4);
  std::memcpy(&block[4], r.cg_calib_wave, 128);
  std::memcpy(&block[132], r.cg_peak_offset, 4800);
  std::memcpy(&block[4932], r.cg_amp_ratio, 4800);
  // The first checksum covers the drift, waveform, offsets and ratios: 4 + 128 + 4800 + 4800
  // bytes. The raw distances have their own.
  block[9732] = checksum(&block[0], 9732);
  std::memcpy(&block[9733], r.cg_raw_tof_avg, 4800);
  block[14533] = checksum(&block[9733], 4800);
  return block;
}

TEST_F(XtalkStage, OffsetImageAfterBothBinSizesCarriesBothBlocks) {
  std::vector<uint8_t> dual(228, 0);
  // One leading byte and two blocks of 14534 bytes.
  std::vector<uint8_t> image(29069, 0);
  Orvo_Calib_Output output{};
  output.uiDepthBufSize = static_cast<uint32_t>(dual.size());
  output.pDepthBuffer = dual.data();
  output.uiOffsetBufSize = static_cast<uint32_t>(image.size());
  output.pOffsetBuffer = image.data();
  auto summary = std::unique_ptr<Orvo_Calib_ParamOutput, FreeDeleter>(
      static_cast<Orvo_Calib_ParamOutput*>(std::calloc(1, sizeof(Orvo_Calib_ParamOutput))));

  orvo_sim::HistogramSimConfig config;
  config.bin_size_ps = 250;
  ASSERT_EQ(process(orvo_sim::simulate_histograms(config)), 0);
  ASSERT_EQ(Orvo_Calib_GenerateOTPBuffer(handle_, summary.get(), &output), 0);
  EXPECT_EQ(output.uiOffsetBufSize, 29069u);
  // The leading byte stays 0 until results for both bin sizes have been packed.
  EXPECT_EQ(image[0], 0);  // only one bin size packed so far
  EXPECT_EQ(std::memcmp(&summary->stCrosstalk[0], &entry(0), sizeof entry(0)), 0);

  config.bin_size_ps = 500;
  // This run uses the same handle, which still holds the 250 ps entry that the next image needs.
  ASSERT_EQ(process(orvo_sim::simulate_histograms(config)), 0);
  ASSERT_EQ(Orvo_Calib_GenerateOTPBuffer(handle_, summary.get(), &output), 0);
  EXPECT_EQ(image[0], 1);
  EXPECT_EQ(std::memcmp(&summary->stCrosstalk[1], &entry(1), sizeof entry(1)), 0);
  const std::vector<uint8_t> block0 = crosstalk_block(entry(0));
  const std::vector<uint8_t> block1 = crosstalk_block(entry(1));
  EXPECT_EQ(std::memcmp(&image[1], block0.data(), block0.size()), 0);
  // The second block starts right behind the first, at 1 + 14534.
  EXPECT_EQ(std::memcmp(&image[14535], block1.data(), block1.size()), 0);
}

}  // namespace
