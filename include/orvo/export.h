// Export macro shared by the C++ building blocks; the C header defines it.
#pragma once
#include "orvo_calib.h"
