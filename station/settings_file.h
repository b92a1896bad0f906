// The check of a settings file that the tool makes before any handle exists,
// shared with the Python package's simulated module: the library reads a file
// without a "Settings" map as all defaults, so a capture manifest, a truth
// file or a misspelt "Settings" would pass unnoticed.
#pragma once

#include <string>

namespace orvo_tool {

// Board_Distance_Num of a settings file (1 when absent), read with OpenCV's
// file storage before a handle exists. Throws InputError naming the file when
// it is missing, unreadable or not a settings file (no "Settings" map).
int read_distance_num(const std::string& settings_path);

}  // namespace orvo_tool
