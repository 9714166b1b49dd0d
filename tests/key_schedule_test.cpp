// SPDX-License-Identifier: MIT
// From raw key word to key schedule: the byte filter, upper-casing, one record per letter.
#include <gtest/gtest.h>

#include <string>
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
    EXPECT_EQ(keyWord[i].position, expected[i].second) << i;
  }
}

TEST(KeySchedule, EmptyKeyGivesEmptySchedule) {
  EXPECT_TRUE(initKeyWord(validateKeyWord("")).empty());
  EXPECT_TRUE(initKeyWord(validateKeyWord("\xC3\xA9 42")).empty());
}

}  // namespace
