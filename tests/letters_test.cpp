// SPDX-License-Identifier: MIT
// The generated letter table against the totals and landmarks of Unicode 13.0.0.
#include <gtest/gtest.h>

#include "cipher.hpp"

namespace {

// The sweep takes in every code point from 0 to 0x10FFFF, surrogates included. The three totals
// also fix the number of letters without case: 131241 - 2155 - 1791 = 127295.
TEST(Letters, TotalsMatchUnicode13) {
  int letters = 0;
  int lower = 0;
  int upper = 0;
  for (int32_t codePoint = 0; codePoint <= 0x10FFFF; ++codePoint) {
    letters += isLetter(codePoint);
    lower += isLowerCase(codePoint);
    upper += isUpperCase(codePoint);
    // ASSERT rather than EXPECT, so a broken table stops at the first bad code point instead of
    // reporting up to a million of them.
    ASSERT_FALSE(isLowerCase(codePoint) && isUpperCase(codePoint)) << codePoint;
    ASSERT_TRUE(isLetter(codePoint) || !(isLowerCase(codePoint) || isUpperCase(codePoint)));
  }
  EXPECT_EQ(letters, 131241);
  EXPECT_EQ(lower, 2155);
  EXPECT_EQ(upper, 1791);
}

// A letter is upper case, lower case or of neither case; nothing else is both or either.
enum expectedClass { upperCase, lowerCase, caseless, notALetter };

struct classCase {
  const char* name;
  int32_t codePoint;
  expectedClass expected;
};

// Rows sit where case and letterhood part ways: U+2170 and U+24D0 look like small letters but are
// not letters, and title case U+01C5 is a letter that counts as neither case. The last two rows
// lie just outside the range the sweep covers.
const classCase classCases[] = {
    {"capitalA", 'A', upperCase},
    {"smallZ", 'z', lowerCase},
    {"atSign", '@', notALetter},
    {"backtick", '`', notALetter},
    {"feminineOrdinal", 0xAA, caseless},
    {"microSign", 0xB5, lowerCase},
    {"masculineOrdinal", 0xBA, caseless},
    {"aGrave", 0xC0, upperCase},
    {"multiplicationSign", 0xD7, notALetter},
    {"sharpS", 0xDF, lowerCase},
    {"divisionSign", 0xF7, notALetter},
    {"yDiaeresis", 0xFF, lowerCase},
    {"titleCaseDz", 0x1C5, caseless},
    {"smallRomanNumeralOne", 0x2170, notALetter},
    {"circledSmallA", 0x24D0, notALetter},
    {"assignedOnlyFrom14", 0x870, notALetter},
    {"cjkIdeograph", 0x4E2D, caseless},
    {"replacementCharacter", 0xFFFD, notALetter},
    {"negative", -1, notALetter},
    {"aboveMaximum", 0x110000, notALetter},
};

TEST(Letters, ClassifiesLandmarks) {
  for (const classCase& row : classCases) {
    SCOPED_TRACE(row.name);
    // One expected class settles three answers: a caseless row needs isLetter true and both case
    // checks false.
    EXPECT_EQ(isLetter(row.codePoint), row.expected != notALetter);
    EXPECT_EQ(isLowerCase(row.codePoint), row.expected == lowerCase);
    EXPECT_EQ(isUpperCase(row.codePoint), row.expected == upperCase);
  }
}

}  // namespace
