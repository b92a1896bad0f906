#include "library_messages.h"

#include <cstdio>
#include <cstring>

#include "trace.h"

using nlohmann::json;

namespace orvo_tool {

namespace {

// The first value a record of the form format ("... %f") gives, as the
// report's float; null when no record has it.
json logged_float(const std::vector<LibraryLog::Record>& records, const char* format) {
  for (const LibraryLog::Record& r : records) {
    float value = 0;
    if (std::sscanf(r.message.c_str(), format, &value) == 1) return float_json(value);
  }
  return json();
}

}  // namespace

LoggedStereoRms logged_stereo_rms(const std::vector<LibraryLog::Record>& records) {
  return {logged_float(records, "rgb camera rms:%f"), logged_float(records, "tof camera rms:%f"),
          logged_float(records, "done with RMS error=%f")};
}

std::vector<MissedBoard> missed_boards(const std::vector<LibraryLog::Record>& records) {
  std::vector<MissedBoard> out;
  int pair = -1;
  bool rgb = true;
  for (const LibraryLog::Record& r : records) {
    int d = 0;
    char kind[8] = {0};
    if (std::sscanf(r.message.c_str(), "Process %d image!!!", &d) == 1) {
      pair = d;
    } else if (std::sscanf(r.message.c_str(), "Process  %7s image!!!", kind) == 1) {
      rgb = std::strcmp(kind, "rgb") == 0;
    } else if (r.message.rfind("find no circle!!!", 0) == 0 && pair >= 0) {
      out.push_back({pair, rgb});
    }
  }
  return out;
}

std::optional<LoggedPlane> logged_plane(const std::vector<LibraryLog::Record>& records) {
  std::optional<LoggedPlane> plane;
  for (const LibraryLog::Record& r : records) {
    const char* at = std::strstr(r.message.c_str(), "depth Plane parms:");
    double a, b, c;
    if (at != nullptr &&
        std::sscanf(at, "depth Plane parms: xMatrix[0] = %lf, xMatrix[1] = %lf, xMatrix[2] = %lf", &a, &b, &c) == 3) {
      plane = LoggedPlane{a, b, c};  // the last one counts
    }
  }
  return plane;
}

bool is_version_banner(const std::string& record, const std::string& message) {
  return record.find("Orvo_Calib_Create") != std::string::npos && message.find("version") != std::string::npos;
}

std::string message_meaning(const std::string& message) {
  struct Known {
    const char* start;
    const char* meaning;
  };
  static const Known kKnown[] = {
      {"ERROR TarselXtalkCalib:index_pv=",
       "the histogram peak positions of all pixels and frames spread over more than 2 bins: some pixel showed "
       "a stray early or late peak in some frame; the trimmed means drop such frames, so the result stands, "
       "but a module that shows it on every run deserves a look at its cover glass and the target"},
      {"Orvo_depth_check:Orvo depth image input num",
       "the capture holds ToF slots that are not depth frames (uImageType 6); the depth check reads only the "
       "depth slots"},
      {"Orvo_depth_check:Orvo image input num",
       "the capture holds ToF slots that are not depth frames (uImageType 6); the depth check reads only the "
       "depth slots"},
      {"DetectBoardCircles:",
       "the image shows far more blobs than a circle board has; it was not searched for the grid"},
      {"find no circle!!!", "the circle board was not found in one of the images"},
  };
  for (const Known& k : kKnown) {
    if (message.rfind(k.start, 0) == 0) return k.meaning;
  }
  return "";
}

}  // namespace orvo_tool
