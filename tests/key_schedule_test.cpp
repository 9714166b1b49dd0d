// SPDX-License-Identifier: MIT
// From raw key word to key schedule: the byte filter, upper-casing, one record per letter.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "cipher.hpp"

namespace {

struct keyCase {
  const char* name;
  std::string inputKey;
  std::string normalised;
};

// clang-format off
const keyCase keyCases[] = {
    {"upperCaseUnchanged", "LEMON", "LEMON"},
    {"lowerCaseRaised", "lemon", "LEMON"},
    {"nonLettersDropped", " l3e-m.o,n! ", "LEMON"},
    {"controlsDropped", std::string("a\tb\nc\rd\0e", 9), "ABCDE"},
    {"repeatsKept", "aAbB", "AABB"},
    {"empty", "", ""},
    {"noAsciiLetter", "123 !?", ""},
    {"accentedLetterDropped", "caf\xC3\xA9s", "CAFS"},
    {"otherScriptDropped", "\xCE\xB1\xD0\xB1z", "Z"},
    {"foldsToAsciiDropped", "\xE2\x84\xAA\xC5\xBF" "k", "K"},  // KELVIN SIGN, LONG S
    {"strayBytesDropped", "\xFF" "a\x80" "b\xE2" "c", "ABC"},
    {"justOutsideTheAlphabets", "@[`{", ""},
};
// clang-format on

TEST(KeySchedule, KeepsAsciiLettersUpperCased) {
  for (const keyCase& row : keyCases) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(validateKeyWord(row.inputKey), row.normalised);
  }
}

TEST(KeySchedule, OneRecordPerLetterInOrder) {
  const std::vector<keyLetter> keyWord = initKeyWord(validateKeyWord("a-z, A Z; d!"));
  const std::vector<std::pair<std::string, int32_t>> expected = {
      {"A", 0}, {"Z", 25}, {"A", 0}, {"Z", 25}, {"D", 3}};
  ASSERT_EQ(keyWord.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(keyWord[i].upperCase, expected[i].first) << i;
    EXPECT_EQ(keyWord[i].position.value(), expected[i].second) << i;
  }
}

// A shift exists only as initKeyWord makes it: no schedule can hand the engine a shift of 26,
// which the fast paths' single wrap would turn into a wrong letter without a word.
static_assert(!std::is_constructible_v<keyShift, uint8_t>);
static_assert(!std::is_constructible_v<keyShift, int32_t>);
static_assert(!std::is_constructible_v<keyLetter, std::string, int32_t>);

// Bytes just outside 'A'..'Z', which would be shifts -1 and 26, make no record even when a
// caller skips validateKeyWord.
TEST(KeySchedule, MakesNoShiftOutsideTheAlphabet) {
  const std::vector<keyLetter> keyWord = initKeyWord("@A[Za\xC3\x89");
  ASSERT_EQ(keyWord.size(), 2u);
  EXPECT_EQ(keyWord[0].position.value(), 0);
  EXPECT_EQ(keyWord[1].position.value(), 25);
}

TEST(KeySchedule, EmptyKeyGivesEmptySchedule) {
  EXPECT_TRUE(initKeyWord(validateKeyWord("")).empty());
  EXPECT_TRUE(initKeyWord(validateKeyWord("\xC3\xA9 42")).empty());
}

}  // namespace
