// Names and identifiers that come from outside (paths given on the command
// line, module, station and operator identifiers) end up in file names,
// report.json and CSV cells. Text that is not valid UTF-8 cannot be written
// into JSON, and bidirectional controls make a name read differently from
// what it is (a "moc.exe" that shows as "exe.com"); both are refused before a
// run begins.
#pragma once

#include <string>

namespace orvo_tool {

// What is wrong with text as a name or an identifier ("" when nothing):
// invalid UTF-8 (with the byte offset), a bidirectional control character
// (U+061C, U+200E, U+200F, U+202A to U+202E, U+2066 to U+2069), or, when
// one_line, a control character.
std::string text_problem(const std::string& text, bool one_line);

// Throws InputError "<what>: <problem>" when text_problem finds one.
void check_text(const std::string& what, const std::string& text, bool one_line);

}  // namespace orvo_tool
