// The simulator's previous renderers, kept unchanged as the reference that
// the byte-identity test and the simulator benchmark compare the current
// renderers with: one straightforward loop per sample ray (undistortion by
// fixed-point iteration, plane intersection, material look-up with a
// division and a rounding call per candidate circle) and one freshly built
// Poisson distribution per histogram bin. Same inputs, same bytes as the
// functions of board_sim.h and histogram_sim.h. Not part of the shipped
// library, not used by the station tool.
#pragma once

#include <cstdint>
#include <vector>

#include <opencv2/core.hpp>

#include "board_sim.h"
#include "histogram_sim.h"

namespace orvo_sim::reference {

// As orvo_sim::render_board.
cv::Mat render_board(const CameraModel& camera, const ImageLook& look, const BoardGeometry& board,
                     const BoardPose& board_in_camera, uint64_t seed);

// As orvo_sim::simulate_stereo.
StereoCapture simulate_stereo(const StereoModule& module, const BoardGeometry& board,
                              const std::vector<BoardPose>& poses, uint64_t seed = 1);

// As BoardGeometry::material.
int board_material(const BoardGeometry& board, double x, double y);

// As orvo_sim::simulate_histograms.
HistogramCapture simulate_histograms(const HistogramSimConfig& config);

}  // namespace orvo_sim::reference
