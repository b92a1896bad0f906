/*
 * Reads the library's log as a sequence of announcements and failures. missed_boards walks the
 * records in order and remembers the pair and camera announced last, because the failure message
 * names neither; board_search asks it for misses first and only then looks for an announcement.
 * The banner test and the table of meanings judge one message at a time and keep no state.
 */
#include "library_messages.h"

#include <cstdio>
#include <cstring>

namespace orvo_tool {

std::vector<MissedBoard> missed_boards(const std::vector<LibraryLog::Record>& records) {
  std::vector<MissedBoard> out;
  int pair = -1;
  bool rgb = true;
  for (const LibraryLog::Record& r : records) {
    int d = 0;
    char kind[8] = {0};
    // Must be tried before the %7s format, which "Process 3 image!!!" would also fit, with "3"
    // read as the camera.
    if (std::sscanf(r.message.c_str(), "Process %d image!!!", &d) == 1) {
      pair = d;
    } else if (std::sscanf(r.message.c_str(), "Process  %7s image!!!", kind) == 1) {
      rgb = std::strcmp(kind, "rgb") == 0;
    } else if (r.message.rfind("find no circle!!!", 0) == 0 && pair >= 0) {
      // "Process 2 image!!!", "Process  ir image!!!", "find no circle!!!" gives {2, false}. A
      // failure logged before a pair was announced is dropped, as pair is still -1.
      out.push_back({pair, rgb});
    }
  }
  return out;
}

BoardSearch board_search(const std::vector<LibraryLog::Record>& records, int pair, bool rgb) {
  // Misses go first: a missed image was announced too, so the scan below alone would call it
  // found.
  for (const MissedBoard& b : missed_boards(records)) {
    if (b.pair == pair && b.rgb == rgb) return BoardSearch::kMissed;
  }
  int current = -1;
  for (const LibraryLog::Record& r : records) {
    int d = 0;
    char kind[8] = {0};
    if (std::sscanf(r.message.c_str(), "Process %d image!!!", &d) == 1) {
      current = d;
    } else if (current == pair && std::sscanf(r.message.c_str(), "Process  %7s image!!!", kind) == 1 &&
               (std::strcmp(kind, "rgb") == 0) == rgb) {
      return BoardSearch::kFound;
    }
  }
  return BoardSearch::kNotSearched;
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
  // The start must match at position 0. No entry's start is a prefix of another's, so the order of
  // the table does not matter.
  for (const Known& k : kKnown) {
    if (message.rfind(k.start, 0) == 0) return k.meaning;
  }
  return "";
}

}  // namespace orvo_tool
