// The names of the files a run writes into its output folder, in one place:
// a burn step, the batch and the output folder's own check of what an earlier
// run left all read them.
#pragma once

namespace orvo_tool {

constexpr const char* kDualFile = "dual_otp.bin";
constexpr const char* kDualTextFile = "dual_otp.txt";
constexpr const char* kOffsetFile = "offset_otp.bin";
constexpr const char* kReportFile = "report.json";
constexpr const char* kLogFile = "calib.log";
constexpr const char* kPicturesDir = "pictures";
constexpr const char* kRejectedDir = "rejected";  // the images of a module that is not burnable

}  // namespace orvo_tool
