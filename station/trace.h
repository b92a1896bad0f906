// What makes a run traceable: SHA-256 digests of the files it read, UTC
// times, and figures written as the shortest text that reads back as the
// same float (0.03, not 0.029999999329447746).
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace orvo_tool {

// Lower-case hex SHA-256 of bytes, or of a file's contents. The file version
// throws InputError when the file cannot be read.
std::string sha256_hex(const std::vector<uint8_t>& bytes);
std::string sha256_of_file(const std::string& path);

// UTC time as ISO 8601 with milliseconds, "2026-12-25T00:40:23.123Z".
std::string utc_iso(std::chrono::system_clock::time_point when);
std::string utc_now();

// A float as a JSON number holding the shortest decimal text of the float
// (the double nearest to that text); null when it is not finite.
nlohmann::json float_json(float value);
// The float values of an array.
nlohmann::json float_array(const float* values, int count);

}  // namespace orvo_tool
