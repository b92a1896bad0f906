// C++ building blocks of the calibration library: the settings, the string
// utilities and the exported functions of every stage. Includes the C
// interface.
#pragma once

#include "orvo_calib.h"
#include "orvo/settings.h"
#include "orvo/stringenc.h"
#include "orvo/stereo.h"
#include "orvo/camera_check.h"
#include "orvo/xtalk.h"
#include "orvo/depth.h"
#include "orvo/otp.h"
