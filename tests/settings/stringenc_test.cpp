// The string utilities behind the settings parsers.

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "orvo/stringenc.h"

namespace {

using Tokens = std::vector<std::string>;

TEST(StringEnc, RemoveCharErasesEveryOccurrenceAndReturnsTheResult) {
  stringenc enc;
  std::string s = "{{1,2},{3,4}}";
  EXPECT_EQ(enc.remove_char(s, '{'), "1,2},3,4}}");
  EXPECT_EQ(s, "1,2},3,4}}");
  // The first call changed s in place, so this one works on the text already freed of opening
  // braces and leaves a plain comma list.
  EXPECT_EQ(enc.remove_char(s, '}'), "1,2,3,4");
  std::string empty;
  EXPECT_EQ(enc.remove_char(empty, 'x'), "");
}

TEST(StringEnc, SplitDropsEmptyTokensAndStopsAtNul) {
  stringenc enc;
  EXPECT_EQ(enc.split(",,a,,b,", ","), (Tokens{"a", "b"}));
  // Each character of the second argument is a separator of its own, not part of one longer
  // separator.
  EXPECT_EQ(enc.split("a;b,c", ",;"), (Tokens{"a", "b", "c"}));
  EXPECT_EQ(enc.split(",,,", ","), Tokens{});
  EXPECT_EQ(enc.split("", ","), Tokens{});
  // The explicit length 7 keeps the NUL inside the string; splitting ends there, so c and d are
  // lost.
  EXPECT_EQ(enc.split(std::string("a,b\0c,d", 7), ","), (Tokens{"a", "b"}));
}

TEST(StringEnc, NumbersToTextAsAStreamWritesThem) {
  stringenc enc;
  EXPECT_EQ(enc.int2str(-12), "-12");
  EXPECT_EQ(enc.int2str(0), "0");
  EXPECT_EQ(enc.float2str(2.5), "2.5");
  EXPECT_EQ(enc.float2str(0.1), "0.1");
  EXPECT_EQ(enc.float2str(1e-7), "1e-07");
  // Six significant digits, as a stream's default: exponent 6 switches to scientific form, while
  // 1e5 below is still written out.
  EXPECT_EQ(enc.float2str(1.5e6), "1.5e+06");
  EXPECT_EQ(enc.float2str(1e5), "100000");
}

TEST(StringEnc, TextToNumbersSkipsBlanksAndStopsAtTheFirstOtherCharacter) {
  stringenc enc;
  std::string s = " 42abc";
  EXPECT_EQ(enc.str2int(s), 42);
  s = "-7";
  EXPECT_EQ(enc.str2int(s), -7);
  s = "  2.5e1x";
  EXPECT_DOUBLE_EQ(enc.str2float(s), 25.0);
  s = ".5";
  EXPECT_DOUBLE_EQ(enc.str2float(s), 0.5);
}

TEST(StringEnc, TextWithoutANumberOrOutOfRangeIsRejected) {
  stringenc enc;
  for (std::string bad : {"abc", "", " ", "-"}) {
    EXPECT_THROW(enc.str2int(bad), std::invalid_argument) << bad;
    EXPECT_THROW(enc.str2float(bad), std::invalid_argument) << bad;
  }
  // One above the largest int. It is a number, so the error is out_of_range and not
  // invalid_argument.
  std::string big = "2147483648";
  EXPECT_THROW(enc.str2int(big), std::out_of_range);
  big = "1e999";
  EXPECT_THROW(enc.str2float(big), std::out_of_range);
  std::string max = "2147483647";
  EXPECT_EQ(enc.str2int(max), 2147483647);
}

TEST(StringEnc, CaseConversionTouchesOnlyAsciiLetters) {
  stringenc enc;
  std::string s = "aBc1z\xE9";
  // Comparing addresses shows that this overload converts in place and returns its own argument.
  EXPECT_EQ(&enc.strtoupper(s), &s);
  EXPECT_EQ(s, "ABC1Z\xE9");
  EXPECT_EQ(enc.strtolower(s), "abc1z\xE9");

  // By value: the copy is converted up to its first NUL byte.
  const stringenc& cenc = enc;
  // The const object selects the by-value overloads; the length 5 keeps the NUL, after which cd
  // stays in lower case.
  const std::string with_nul("ab\0cd", 5);
  EXPECT_EQ(cenc.strtoupper(with_nul), std::string("AB\0cd", 5));
  EXPECT_EQ(cenc.strtolower(std::string("AB\0CD", 5)), std::string("ab\0CD", 5));
  EXPECT_EQ(with_nul, std::string("ab\0cd", 5));
}

}  // namespace
