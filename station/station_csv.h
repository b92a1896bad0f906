// The station CSV: one line per run for a manufacturing database. The columns
// are fixed, so that the lines of every run of every module line up: the
// identifiers, the times, the verdict, then for each station role its result,
// codes and figures (empty cells where a run did not cover the role), then
// the state of the two OTP images. The header names the schema version; a
// file whose header differs is never appended to.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

namespace orvo_tool {

constexpr int kCsvSchemaVersion = 1;

// The header line (without the line end).
std::string csv_header();
// The line of one run (without the line end), from its report.json object.
std::string csv_row(const nlohmann::json& report);

// Checks that path can take our lines: absent (it will be created with the
// header), or a file whose first line is our header. Throws InputError.
void check_csv(const std::string& path);
// Appends the run's line, writing the header first when the file is new or
// empty. Throws InputError.
void append_csv(const std::string& path, const nlohmann::json& report);

// A CSV field: quoted when it holds a comma, a quote or a line break.
std::string csv_field(const std::string& text);

}  // namespace orvo_tool
