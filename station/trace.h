// What makes a run traceable: SHA-256 digests of the files it read, UTC
// times, and figures written as the shortest text that reads back as the
// same float (0.03, not 0.029999999329447746).
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "orvo_calib.h"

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

// A 1 sigma as a JSON number of kSigmaDigits significant digits (what a
// standard deviation carries; the same text on every architecture however
// its last bits were rounded); null when it is not finite.
constexpr int kSigmaDigits = 3;
nlohmann::json sigma_json(double value);
// The sigma's text in the summary and on pictures ("%.3g"; "nan" when not finite).
std::string sigma_string(double value);

// Minimum, maximum and mean of the finite values among count floats, and how
// many were not finite (all 0 when none is finite).
struct FiniteStats {
  double min = 0.0, max = 0.0, mean = 0.0;
  int finite = 0, not_finite = 0;
};
FiniteStats finite_stats(const float* values, int count);

// One camera block of a result record or an image: fx, fy, cx, cy and the
// five distortion coefficients, as floats.
nlohmann::json camera_json(const Orvo_Calib_CameraBlock& block);

// A number with a fixed count of decimals ("%.*f"); "nan", "inf" or "-inf"
// when it is not finite.
std::string fixed(double value, int decimals);
// printf-style text of one or two numbers, for labels and summary lines.
std::string format(const char* fmt, double a);
std::string format(const char* fmt, double a, double b);

}  // namespace orvo_tool
