// The camera parameter acceptance check: principal points, translation and
// rotation of the stereo results against per-distance standards and
// tolerances from the settings.
#pragma once

#include "orvo/export.h"
