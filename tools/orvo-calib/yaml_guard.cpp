/*
 * Scans the file line by line without parsing it and returns false at the first line that breaks
 * the layout. The flags only move forward, from header to root seen to ended, and decide what the
 * next content line may be.
 */
#include "yaml_guard.h"

#include <fstream>

namespace orvo_tool {

bool is_single_margin_document(const std::string& path, bool allow_other_formats) {
  std::ifstream in(path, std::ios::binary);
  std::string line;
  bool in_header = true;
  bool root_seen = false;
  bool first_content = true;
  bool ended = false;  // a "..." end marker was seen
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const size_t start = line.find_first_not_of(" \t");
    if (start == std::string::npos || line[start] == '#') continue;
    if (first_content && (line[start] == '<' || line[start] == '{')) return allow_other_formats;
    first_content = false;
    if (in_header && start == 0 && line[0] == '%') continue;
    if (in_header && line == "---") {
      in_header = false;
      continue;
    }
    in_header = false;
    if (!root_seen) {
      if (start != 0) return false;
      root_seen = true;
      continue;
    }
    if (ended) return false;  // nothing but blanks and comments after the end marker
    if (start == 0 && line.compare(0, 3, "...") == 0 &&
        line.find_first_not_of(" \t", 3) == std::string::npos) {
      ended = true;
      continue;
    }
    // An indented "- 1" is an ordinary sequence item and passes; the same text at the margin
    // fails, as does a second "---".
    if (start == 0 && (line[0] == '-' || line[0] == '.')) return false;
  }
  return true;
}

}  // namespace orvo_tool
