// Crosstalk and offset calibration from raw ToF histogram frames: the mode-2
// stage, the smoothing and peak search it is built from, the per-pixel offset
// reductions, and the raw-data decoding utilities offered to callers that
// handle sensor data themselves.
#pragma once

#include <opencv2/core.hpp>
#include <vector>

#include "orvo/export.h"

// ---- The stage ---------------------------------------------------------------

// The mode-2 stage: fifty raw histogram frames (1200 x 64, 16-bit) of one bin
// size (binSize 250 or 500 ps) -> entry uBinIndex of stCrosstalk in result
// record 0, and uBinIndex itself. 0 on success, -1 on failure (logged); a
// failed call leaves what it had already written.
ORVO_API int TarselXtalkCalib(Orvo_Calib_Handle* pHandle,
                              const Orvo_Calib_InputParams* pstInputParams);

// ---- Smoothing and peak search ---------------------------------------------------

// Smooths count histogram bins with the fixed 16-tap kernel of binSize (250 or
// 500 ps; unnormalised weights, output shifted towards lower indices) into the
// first count elements of output, which must be a continuous CV_32F matrix
// with at least count elements (nothing is allocated). Each output value is
// the kernel sum accumulated in double in tap order and stored as float.
// 0 on success; -1 (logged, output untouched) for another bin size or an
// output matrix that cannot take count values.
ORVO_API int MA_Filter(const float* pHist, unsigned int uiBinNum, unsigned int binSize,
                       cv::Mat& output);

// First strong peak of a single-row CV_32F histogram: the highest local
// maximum (against its right neighbour) of the first run of bins >= 20, the
// search ending once the signal behind the best peak drops below half of it
// or 5 bins have passed. Callers set both outputs to 0; they stay unchanged
// when no peak is found (fewer than 4 columns, or no bin reaches 20). Bins 0,
// 1 and the last are never candidates. Always 0.
ORVO_API int find_cg_peak(cv::Mat& hist, float& peakValue, float& peakPos);

// ---- Offsets ------------------------------------------------------------------

// Per-pixel trimmed-mean distance of 50 frames of 1200 distances (frame k,
// pixel i at k * 1200 + i; 10 lowest and 10 highest dropped) into
// pOutput[1200]. -1 when pOutput is null (no message), when the list holds
// fewer than 50 frames, or when the means spread by more than 80 mm (the
// means stay written); else 0.
ORVO_API int cg_offset1200_cal(const std::vector<float>& distances, float* pOutput);

// Appends to output the 120 half-row averages, even and odd pixels apart, of
// the per-pixel trimmed-mean distance minus pReference[1200]. 0; -1 (logged,
// nothing appended) when pReference is null or the list holds fewer than 50
// frames.
ORVO_API int cg_offset120_cal(const std::vector<float>& distances, std::vector<float>& output,
                              float* pReference);

// ---- Raw data decoding ------------------------------------------------------------

// Combines four raw planes of 16-bit word pairs (tap A, tap B; sample in bits
// 0..10, bit 11 marks an invalid word) into count signed I and Q values:
// I = (P0A - P0B) - (P2A - P2B), Q = (P1A - P1B) - (P3A - P3B); 32767 in both
// when any of the eight words is invalid. The planes need no alignment.
ORVO_API void raw_to_iq(const unsigned char** ppPlanes, short* pI, short* pQ,
                        unsigned long count);

// Turns table indices and amplitudes into float I and Q: I = tableI[code] *
// amplitude, Q = tableQ[code] * amplitude; code -32766 gives 32767.0 and
// -32767 gives 32766.0 in both, whatever the tables hold.
ORVO_API void pc_to_iq(const short* pCodes, const short* pAmplitudes, float* pI, float* pQ,
                       float* pTableI, float* pTableQ, unsigned long count);

// Writes length bytes to the file at path (created or truncated). 0 when all
// bytes were written; -1 for a null argument, a zero length or a failed open
// or write. Logs nothing.
ORVO_API int saveBuffToFile(const char* pPath, const unsigned char* pData, unsigned int length);

// Expands a 62-bin histogram to 108 bins: bins 0..15 are copied, each of the
// double-width bins 16..61 is split into two halves of half its count.
// Always 0.
ORVO_API int HistEnlarge(const float* pShortHist, float* pEnlargedHist);
