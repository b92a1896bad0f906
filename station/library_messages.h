// Every text of the library's log that the station reads, in one place: the
// board images in which the detection found no grid, the version banner of
// Create, and what the station knows a logged message means for the module.
// No figure is read from the log: the stages' figures come from the result
// records and the diagnostics calls. Each reader names the message it reads,
// character for character as the library logs it; the tests of this file
// drive the library and hold each reader to the texts it really logs, so that
// a reworded message fails a test instead of going unnoticed.
//
// Records are the library's messages without the "[ function - line ] "
// prefix (LibraryLog::Record).
#pragma once

#include <string>
#include <vector>

#include "tool_log.h"

namespace orvo_tool {

// A board image in which the stereo stage found no grid.
struct MissedBoard {
  int pair = 0;     // 0..4
  bool rgb = true;  // the RGB image, else the IR image
};
// From the stage's announcements of each pair ("Process %d image!!!") and
// camera ("Process  rgb image!!!", "Process  ir image!!!") before it detects,
// and "find no circle!!!" after a detection that failed.
std::vector<MissedBoard> missed_boards(const std::vector<LibraryLog::Record>& records);
// Whether the stage searched image (pair, rgb) for the grid, and found it:
// announced and not reported missed. For a run that failed, whose
// diagnostics hold no centres.
enum class BoardSearch { kFound, kMissed, kNotSearched };
BoardSearch board_search(const std::vector<LibraryLog::Record>& records, int pair, bool rgb);

// Whether a record is the version banner Create logs first: a record of
// Orvo_Calib_Create (record: the whole text, prefix included) whose message
// names the version.
bool is_version_banner(const std::string& record, const std::string& message);

// One line on what a library message logged during a step means for the
// module, or "" when the station knows nothing about it.
std::string message_meaning(const std::string& message);

}  // namespace orvo_tool
