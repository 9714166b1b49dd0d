// The generated letter table against the totals and landmarks of Unicode 13.0.0.
#include <gtest/gtest.h>

#include "cipher.hpp"

namespace {

TEST(Letters, TotalsMatchUnicode13) {
  int letters = 0;
  int lower = 0;
  int upper = 0;
  for (int32_t codePoint = 0; codePoint <= 0x10FFFF; ++codePoint) {
    letters += isLetter(codePoint);
    lower += isLowerCase(codePoint);
    upper += isUpperCase(codePoint);
    ASSERT_FALSE(isLowerCase(codePoint) && isUpperCase(codePoint)) << codePoint;
    ASSERT_TRUE(isLetter(codePoint) || !(isLowerCase(codePoint) || isUpperCase(codePoint)));
  }
  EXPECT_EQ(letters, 131241);
  EXPECT_EQ(lower, 2155);
  EXPECT_EQ(upper, 1791);
}

struct classCase {
  const char* name;
  int32_t codePoint;
  bool letter, lower, upper;
};

const classCase classCases[] = {
    {"capitalA", 'A', true, false, true},
    {"smallZ", 'z', true, true, false},
    {"atSign", '@', false, false, false},
    {"backtick", '`', false, false, false},
    {"feminineOrdinal", 0xAA, true, false, false},
    {"microSign", 0xB5, true, true, false},
    {"masculineOrdinal", 0xBA, true, false, false},
    {"aGrave", 0xC0, true, false, true},
    {"multiplicationSign", 0xD7, false, false, false},
    {"sharpS", 0xDF, true, true, false},
    {"divisionSign", 0xF7, false, false, false},
    {"yDiaeresis", 0xFF, true, true, false},
    {"titleCaseDz", 0x1C5, true, false, false},
    {"smallRomanNumeralOne", 0x2170, false, false, false},
    {"circledSmallA", 0x24D0, false, false, false},
    {"assignedOnlyFrom14", 0x870, false, false, false},
    {"cjkIdeograph", 0x4E2D, true, false, false},
    {"replacementCharacter", 0xFFFD, false, false, false},
    {"negative", -1, false, false, false},
    {"aboveMaximum", 0x110000, false, false, false},
};

TEST(Letters, ClassifiesLandmarks) {
  for (const classCase& row : classCases) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(isLetter(row.codePoint), row.letter);
    EXPECT_EQ(isLowerCase(row.codePoint), row.lower);
    EXPECT_EQ(isUpperCase(row.codePoint), row.upper);
  }
}

}  // namespace
