/*
 * Provides the text helpers behind the settings parsers: removing characters, splitting,
 * converting numbers and changing ASCII case. The conversions from text let the exceptions of
 * std::stoi and std::stod through, and the token helpers of the parsers turn these into messages.
 */
#include "orvo/stringenc.h"

#include <algorithm>
#include <cstring>
#include <sstream>

stringenc::stringenc() = default;
stringenc::~stringenc() = default;

std::string stringenc::remove_char(std::string& s, char c) {
  s.erase(std::remove(s.begin(), s.end(), c), s.end());
  return s;
}

// strtok_r overwrites delimiters in its buffer, hence the copy. It also merges neighbouring
// delimiters, so "1,,2" gives two tokens.
std::vector<std::string> stringenc::split(const std::string& s, const char* delim) {
  std::vector<std::string> tokens;
  // The tokenizer works on a private copy that ends at the first NUL.
  std::vector<char> buffer(s.c_str(), s.c_str() + std::strlen(s.c_str()) + 1);
  char* state = nullptr;
  for (char* token = strtok_r(buffer.data(), delim, &state); token != nullptr;
       token = strtok_r(nullptr, delim, &state)) {
    tokens.emplace_back(token);
  }
  return tokens;
}

std::string stringenc::int2str(int i) {
  std::ostringstream out;
  out << i;
  return out.str();
}

std::string stringenc::float2str(double x) {
  std::ostringstream out;
  out << x;
  return out.str();
}

int stringenc::str2int(std::string& s) { return std::stoi(s, nullptr, 10); }

double stringenc::str2float(std::string& s) { return std::stod(s); }

namespace {

char ascii_upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c; }
char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

}  // namespace

std::string& stringenc::strtoupper(std::string& s) {
  std::transform(s.begin(), s.end(), s.begin(), ascii_upper);
  return s;
}

std::string& stringenc::strtolower(std::string& s) {
  std::transform(s.begin(), s.end(), s.begin(), ascii_lower);
  return s;
}

// This overload returns a changed copy and stops at the first NUL, whereas the one taking a
// reference converts the whole string in place.
std::string stringenc::strtoupper(std::string s) const {
  const auto end = std::find(s.begin(), s.end(), '\0');
  std::transform(s.begin(), end, s.begin(), ascii_upper);
  return s;
}

std::string stringenc::strtolower(std::string s) const {
  const auto end = std::find(s.begin(), s.end(), '\0');
  std::transform(s.begin(), end, s.begin(), ascii_lower);
  return s;
}
