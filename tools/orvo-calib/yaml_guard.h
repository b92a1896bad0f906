// A guard in front of OpenCV's file-storage reader. The YAML reader of
// OpenCV 4.6 never returns on some text (a first document that ends before
// the end of the file, followed by text that starts with '-' but not "---"),
// so a file the tool did not write is looked at before the reader sees it.
#pragma once

#include <string>

namespace orvo_tool {

// True when the file is one YAML document whose root map starts at the left
// margin: after the directives and one optional "---" line the first content
// line starts at the margin, and no later line starts at the margin with '-'
// or '.', except one "..." end marker followed by nothing but blanks and
// comments. With allow_other_formats, XML and JSON documents (first character
// '<' or '{') pass unexamined; otherwise they fail.
bool is_single_margin_document(const std::string& path, bool allow_other_formats);

}  // namespace orvo_tool
