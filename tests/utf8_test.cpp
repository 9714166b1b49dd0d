// SPDX-License-Identifier: MIT
// The reading and writing rules for UTF-8, at every boundary byte.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cipher.hpp"

namespace {

// Every character readCodePoint finds in text, in order.
std::vector<int32_t> readAll(std::string_view text) {
  std::vector<int32_t> codePoints;
  // readCodePoint moves offset itself. The loop ends only because each call consumes at least one
  // byte, even when that byte is stray.
  size_t offset = 0;
  while (offset < text.size()) codePoints.push_back(readCodePoint(text, offset));
  return codePoints;
}

constexpr int32_t bad = replacementCharacter;

// Malformed input yields one replacement per byte, not one per broken sequence: F0 9F 98 cut at
// the end gives three. Reading resumes at the very next byte, so in C3 C3 A9 the first C3 is bad
// and the remaining pair still decodes to 0xE9.
struct readCase {
  const char* name;
  std::string bytes;
  std::vector<int32_t> expected;
};

// clang-format off
const readCase readCases[] = {
    {"asciiAndZeroByte", std::string("a\0\x7F", 3), {'a', 0, 0x7F}},
    {"twoByteBounds", "\xC2\x80\xDF\xBF", {0x80, 0x7FF}},
    {"threeByteBounds", "\xE0\xA0\x80\xEF\xBF\xBF", {0x800, 0xFFFF}},
    {"fourByteBounds", "\xF0\x90\x80\x80\xF4\x8F\xBF\xBF", {0x10000, 0x10FFFF}},
    {"aroundSurrogates", "\xED\x9F\xBF\xEE\x80\x80", {0xD7FF, 0xE000}},
    {"wellFormedReplacement", "\xEF\xBF\xBD", {0xFFFD}},
    {"loneContinuation", "\x80\xBF", {bad, bad}},
    {"overlongLeads", "\xC0\x80\xC1\xBF", {bad, bad, bad, bad}},
    {"overlongThreeByte", "\xE0\x9F\xBF", {bad, bad, bad}},
    {"overlongFourByte", "\xF0\x8F\xBF\xBF", {bad, bad, bad, bad}},
    {"encodedSurrogate", "\xED\xA0\x80", {bad, bad, bad}},
    {"aboveMaximum", "\xF4\x90\x80\x80", {bad, bad, bad, bad}},
    {"leadsNeverValid", "\xF5\xF8\xFE\xFF", {bad, bad, bad, bad}},
    {"cutAtEnd", "\xE2\x82", {bad, bad}},
    {"cutFourByteAtEnd", "\xF0\x9F\x98", {bad, bad, bad}},
    {"leadThenAscii", "\xE2" "a", {bad, 'a'}},
    {"leadThenLead", "\xC3\xC3\xA9", {bad, 0xE9}},
    {"badThirdByte", "\xE2\x82" "A", {bad, bad, 'A'}},
};
// clang-format on

TEST(Utf8, ReadsByTheRules) {
  for (const readCase& row : readCases) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(readAll(row.bytes), row.expected);
  }
}

struct writeCase {
  const char* name;
  int32_t codePoint;
  std::string expected;
};

// Rows come in pairs on either side of each length change: 0x7FF fills the 11 payload bits of two
// bytes as DF BF, and 0x800 is the first to need three. Values that are not Unicode scalars come
// out as EF BF BD, the bytes of U+FFFD.
const writeCase writeCases[] = {
    {"zero", 0, std::string(1, '\0')},
    {"lastOneByte", 0x7F, "\x7F"},
    {"firstTwoByte", 0x80, "\xC2\x80"},
    {"lastTwoByte", 0x7FF, "\xDF\xBF"},
    {"firstThreeByte", 0x800, "\xE0\xA0\x80"},
    {"lastThreeByte", 0xFFFF, "\xEF\xBF\xBF"},
    {"firstFourByte", 0x10000, "\xF0\x90\x80\x80"},
    {"lastScalar", 0x10FFFF, "\xF4\x8F\xBF\xBF"},
    {"surrogate", 0xD800, "\xEF\xBF\xBD"},
    {"aboveMaximum", 0x110000, "\xEF\xBF\xBD"},
    {"negative", -1, "\xEF\xBF\xBD"},
};

TEST(Utf8, WritesShortestFormOrReplacement) {
  for (const writeCase& row : writeCases) {
    SCOPED_TRACE(row.name);
    std::string text;
    appendCodePoint(text, row.codePoint);
    EXPECT_EQ(text, row.expected);
  }
}

TEST(Utf8, EveryScalarValueRoundTrips) {
  for (int32_t codePoint = 0; codePoint <= 0x10FFFF; ++codePoint) {
    // Jumps over the 2048 surrogates, which appendCodePoint writes as U+FFFD and which therefore
    // cannot come back as themselves.
    if (codePoint == 0xD800) codePoint = 0xE000;
    std::string text;
    appendCodePoint(text, codePoint);
    size_t offset = 0;
    ASSERT_EQ(readCodePoint(text, offset), codePoint);
    // Checked after the read, which moves offset. It matters most for U+FFFD: a stray byte reads
    // as the same value, but would leave offset at 1 instead of 3.
    ASSERT_EQ(offset, text.size());
  }
}

}  // namespace
