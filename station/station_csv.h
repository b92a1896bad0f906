// The station CSV: one line per run for a manufacturing database. The columns
// are fixed, so that the lines of every run of every module line up: the
// identifiers, the times, the verdict, then for each station role its result,
// codes and figures (empty cells where a run did not cover the role), then
// the state of the two OTP images; the columns a later schema added follow
// all of these, so that none moves. The header names the schema version; a
// file whose header differs is never appended to.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

namespace orvo_tool {

// Schema 2 appended the 1 sigma of the calibrated values and the
// registration uncertainty after every column of schema 1.
constexpr int kCsvSchemaVersion = 2;

// The header line (without the line end).
std::string csv_header();
// The line of one run (without the line end), from its report.json object.
std::string csv_row(const nlohmann::json& report);

// Checks that path can take our lines: absent (it will be created with the
// header), or a file whose first line is our header. Throws InputError.
void check_csv(const std::string& path);
// Appends the run's line, writing the header first when the file is new or
// empty, and syncs the file. A last line that an earlier run could not finish
// is removed first (with a note on standard error); an append that fails puts
// the file back to its length before it. Throws OutputError.
void append_csv(const std::string& path, const nlohmann::json& report);
// Appends the line of a committed run from its report (a run whose line was
// not appended: killed or a full disk between the commit and the append).
// Throws InputError when the file already holds that line or is not ours,
// OutputError when it cannot be written.
void add_csv_line(const std::string& path, const nlohmann::json& report);

// A CSV field: quoted when it holds a comma, a quote or a line break; a text
// that a spreadsheet would take for a formula (beginning with =, +, -, @, a
// tab or a carriage return, and not a number) gets a leading "'".
std::string csv_field(const std::string& text);

}  // namespace orvo_tool
