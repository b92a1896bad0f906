// A guard in front of OpenCV's file-storage reader, shared by the settings
// reader and the station tool's readers.
//
// internal/ holds what the library and the station tool share but an
// integrator does not use: it is on the include path of both, is not
// installed, and is not part of the library's interface (the guard is a
// header-only helper compiled into each of them, not an exported function).
#pragma once

#include <algorithm>
#include <fstream>
#include <string>

namespace orvo {

// The reader never returns on some text holding a NUL byte (it takes the NUL
// for the end of its line buffer). Plain text holds no control character other
// than a tab and the line end (a line feed, optionally after a carriage
// return).
inline bool is_plain_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const bool control = std::any_of(line.begin(), line.end(), [](char c) {
      return static_cast<unsigned char>(c) < 0x20 && c != '\t';
    });
    if (control) return false;
  }
  return true;
}

// The YAML reader of OpenCV 4.6 never returns when its first document ends
// before the end of the file and the text after it starts with '-' but not
// with "---" (an indented root map followed by a line further left, or a
// second document that starts with a dash). A settings file is one document
// whose root map starts at the margin, so YAML text of any other shape is
// refused before the reader sees it: after the directives and an optional
// "---" line, the first content line must start at the margin as a block map
// (not a flow collection, not text behind the marker), no later line
// may start at the margin with '-' or '.', except one "..." end marker after
// which nothing but blanks and comments may follow.
// The file must also be plain text (is_plain_text above), in every format.
// XML and JSON documents (first character '<' or '{') pass unexamined when
// allow_other_formats is set, and fail otherwise (for readers that accept YAML
// only).
inline bool is_single_margin_document(const std::string& path, bool allow_other_formats) {
  if (!is_plain_text(path)) return false;
  std::ifstream in(path, std::ios::binary);
  std::string line;
  bool in_header = true;   // directives and one optional "---" line come first
  bool root_seen = false;  // the first content line starts the root map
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
      if (start != 0) return false;  // the root map must start at the margin
      // A marker with text after it, or a flow collection as the root, can end
      // the document on its first line.
      if (line.compare(0, 3, "---") == 0 || line[0] == '{' || line[0] == '[') return false;
      root_seen = true;
      continue;
    }
    if (ended) return false;  // nothing may follow the end marker
    if (start == 0 && line.compare(0, 3, "...") == 0 && line.find_first_not_of(" \t", 3) == std::string::npos) {
      ended = true;  // "..." closes the document
      continue;
    }
    if (start == 0 && (line[0] == '-' || line[0] == '.')) return false;
  }
  return true;
}

}  // namespace orvo
