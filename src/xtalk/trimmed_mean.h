// The robust per-pixel statistic of the crosstalk stage: the mean of a
// pixel's values over the 50 frames with the 10 lowest and the 10 highest
// dropped, the 30 kept values summed in ascending order in single precision
// and divided by 30.
//
// All 1200 pixels at once are sorted eight at a time by a fixed sorting
// network of min/max exchanges over the frame-major list: a network delivers
// exactly the sorted values, so the ascending sums, and the means, are the
// same floats as with a one-pixel-at-a-time sort. Blocks holding a NaN (bad
// input) take the one-pixel path, which sorts NaN after every number.
#pragma once

namespace orvo::xtalk {

constexpr int kTrimmedEach = 10;  // values dropped at each end

// Sorts values[0..n-1] ascending in place (NaN after every number) and
// returns the mean of the n - 20 middle values. n must be at least 21.
float trimmed_mean(float* values, int n);

// Trimmed mean of pixel j over frames 0..49 of a frame-major list of 1200
// values per frame (pixel j of frame k at k * 1200 + j). The list is not
// changed.
float pixel_trimmed_mean(const float* list, int pixel);

// pixel_trimmed_mean of every pixel into means[0..1199], eight pixels per
// network pass. No heap allocation.
void pixel_trimmed_means(const float* list, float* means);

// Sorts values[0..n-1] ascending in place, NaN after every number.
void sort_ascending(float* values, int n);

}  // namespace orvo::xtalk
