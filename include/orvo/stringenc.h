// stringenc: the small string operations the settings parsers use (remove a
// character, split at delimiters, number <-> text, ASCII case). Stateless;
// exported so that callers may use it too.
#pragma once

#include <string>
#include <vector>

#include "orvo/export.h"

class ORVO_API stringenc {
 public:
  stringenc();
  ~stringenc();

  // Erases every occurrence of c from s (in place) and returns a copy of s.
  std::string remove_char(std::string& s, char c);

  // Splits s (up to its first NUL) at any character of delim; empty tokens are
  // dropped. Reentrant: safe to call from several threads at once.
  std::vector<std::string> split(const std::string& s, const char* delim);

  // Decimal text of i, as a standard stream writes it.
  std::string int2str(int i);
  // Text of x with six significant digits, as a standard stream writes it.
  std::string float2str(double x);

  // Decimal conversion with leading white space skipped and trailing text
  // ignored. Throws std::invalid_argument when s holds no leading number and
  // std::out_of_range when the value does not fit a 32-bit int.
  int str2int(std::string& s);
  // Double conversion, same rules (std::invalid_argument, std::out_of_range).
  double str2float(std::string& s);

  // ASCII case conversion of the whole string, in place.
  std::string& strtoupper(std::string& s);
  std::string& strtolower(std::string& s);
  // ASCII case conversion of a copy, up to its first NUL byte.
  std::string strtoupper(std::string s) const;
  std::string strtolower(std::string s) const;
};
