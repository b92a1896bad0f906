// Every text of the library's log that the station reads, in one place: the
// figures the stages log but store nowhere (the reprojection errors of the
// stereo stage, the plane of the depth analysis), the board images in which
// the detection found no grid, the version banner of Create, and what the
// station knows a logged message means for the module. Each reader names the
// message it reads, character for character as the library logs it; the
// tests of this file drive the library and hold each reader to the texts it
// really logs, so that a reworded message fails a test instead of leaving a
// figure of report.json null.
//
// Records are the library's messages without the "[ function - line ] "
// prefix (LibraryLog::Record).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tool_log.h"

namespace orvo_tool {

// The RMS reprojection errors the stereo stage logs, pixels: "rgb camera
// rms:%f", "tof camera rms:%f" and "done with RMS error=%f" (null when the
// stage did not get that far).
struct LoggedStereoRms {
  nlohmann::json rgb;
  nlohmann::json ir;
  nlohmann::json stereo;
};
LoggedStereoRms logged_stereo_rms(const std::vector<LibraryLog::Record>& records);

// A board image in which the stereo stage found no grid.
struct MissedBoard {
  int pair = 0;     // 0..4
  bool rgb = true;  // the RGB image, else the IR image
};
// From the stage's announcements of each pair ("Process %d image!!!") and
// camera ("Process  rgb image!!!", "Process  ir image!!!") before it detects,
// and "find no circle!!!" after a detection that failed.
std::vector<MissedBoard> missed_boards(const std::vector<LibraryLog::Record>& records);

// The plane z = a x + b y + c the depth analysis fitted, from its line
// "depth Plane parms: xMatrix[0] = %f, xMatrix[1] = %f, xMatrix[2] = %f"
// (the last one logged); nullopt when none was.
struct LoggedPlane {
  double a = 0, b = 0, c = 0;
};
std::optional<LoggedPlane> logged_plane(const std::vector<LibraryLog::Record>& records);

// Whether a record is the version banner Create logs first: a record of
// Orvo_Calib_Create (record: the whole text, prefix included) whose message
// names the version.
bool is_version_banner(const std::string& record, const std::string& message);

// One line on what a library message logged during a step means for the
// module, or "" when the station knows nothing about it.
std::string message_meaning(const std::string& message);

}  // namespace orvo_tool
