// The pictures of a step, drawn from its diagnostics once its verdict is
// known: per stereo view the detected grid with its reprojection errors, the
// per-view errors and the board poses; the crosstalk waveform and its peak
// offsets; the depth frame with its window and the plane residuals. Each
// picture carries its verdict band (pictures.h).
#pragma once

#include <string>

#include "diagnostics.h"
#include "step_result.h"

namespace orvo_tool {

// Draws the step's pictures into pictures_dir (nothing when it is empty),
// named after prefix, and appends their names to step.pictures. Throws
// InputError when a file cannot be written.
void draw_step_pictures(const StepDiagnostics& diagnostics, StepResult& step, const std::string& pictures_dir,
                        const std::string& prefix);

}  // namespace orvo_tool
