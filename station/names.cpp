/*
 * Decodes text as UTF-8 one sequence at a time and tests each code point. text_problem stops at
 * the first problem, so the offset it reports is the earliest one, and check_text turns a
 * non-empty answer into an InputError that names the input.
 */
#include "names.h"

#include <cstdint>
#include <cstdio>

#include "tool_error.h"

namespace orvo_tool {

namespace {

bool is_bidi_control(uint32_t c) {
  return c == 0x061C || c == 0x200E || c == 0x200F || (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

}  // namespace

std::string text_problem(const std::string& text, bool one_line) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const size_t n = text.size();
  for (size_t i = 0; i < n;) {
    const unsigned char b = p[i];
    uint32_t c = 0;
    // Stays 0 for bytes that cannot start a sequence, 0x80 to 0xC1 and 0xF5 to 0xFF; two-byte
    // overlong forms are caught here, as they start with 0xC0 or 0xC1.
    size_t len = 0;
    if (b < 0x80) {
      c = b;
      len = 1;
    } else if (b >= 0xC2 && b <= 0xDF) {
      c = b & 0x1F;
      len = 2;
    } else if (b >= 0xE0 && b <= 0xEF) {
      c = b & 0x0F;
      len = 3;
    } else if (b >= 0xF0 && b <= 0xF4) {
      c = b & 0x07;
      len = 4;
    }
    // The length is tested first, so the loop does not read past the end of text cut off inside a
    // sequence.
    bool valid = len > 0 && i + len <= n;
    for (size_t k = 1; valid && k < len; ++k) {
      if ((p[i + k] & 0xC0) != 0x80) valid = false;
      // Each continuation byte adds six bits: E2 80 AE goes 0x2, 0x80, 0x202E, which is then
      // refused as a bidirectional control.
      c = (c << 6) | (p[i + k] & 0x3F);
    }
    // Overlong forms, surrogates and values past U+10FFFF are not UTF-8.
    if (valid && ((len == 3 && c < 0x800) || (len == 4 && (c < 0x10000 || c > 0x10FFFF)) ||
                  (c >= 0xD800 && c <= 0xDFFF))) {
      valid = false;
    }
    if (!valid) {
      char hex[8];
      std::snprintf(hex, sizeof hex, "0x%02X", b);
      return "is not valid UTF-8 (byte " + std::to_string(i) + " is " + hex + ")";
    }
    if (is_bidi_control(c)) {
      char code[16];
      std::snprintf(code, sizeof code, "U+%04X", static_cast<unsigned>(c));
      return std::string("holds the bidirectional control ") + code + " (at byte " + std::to_string(i) +
             "), which makes it read differently from what it is";
    }
    // Without one_line, tabs and line breaks pass.
    if (one_line && (c < 0x20 || c == 0x7F)) return "holds a control character; an identifier is one line of text";
    i += len;
  }
  return "";
}

void check_text(const std::string& what, const std::string& text, bool one_line) {
  const std::string problem = text_problem(text, one_line);
  if (!problem.empty()) throw InputError(what + ": " + problem);
}

}  // namespace orvo_tool
