// SPDX-License-Identifier: MIT
// The cipher's rules: the key schedule, UTF-8 reading and writing, the letter classes of
// Unicode 13.0.0 from the generated range table, and the plain reference encryption. They know
// nothing of the fast engine, which uses them; encryptMessage lives there, in engine.cpp.
#include "cipher.hpp"

#include <algorithm>
#include <iterator>
#include <utility>

#include "unicode.hpp"

namespace {

bool isAsciiLetter(unsigned char byte) {
  return (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z');
}

// Length (2..4) of the well-formed sequence at in, with its value in codePoint, or 0 when
// in[0] is a stray byte. The lead byte fixes the length and the allowed range of the second
// byte; narrowing that range is what shuts out overlong forms, surrogates and values above
// U+10FFFF. Precondition: available >= 1 and in[0] >= 0x80.
size_t sequenceAt(const unsigned char* in, size_t available, uint32_t& codePoint) {
  const unsigned lead = in[0];
  const auto follows = [&](size_t i, unsigned low, unsigned high) {
    return in[i] >= low && in[i] <= high;
  };
  if (lead >= 0xC2 && lead <= 0xDF) {
    if (available < 2 || !follows(1, 0x80, 0xBF)) return 0;
    codePoint = (lead & 0x1Fu) << 6 | (in[1] & 0x3Fu);
    return 2;
  }
  if (lead >= 0xE0 && lead <= 0xEF) {
    if (available < 3 || !follows(1, lead == 0xE0 ? 0xA0 : 0x80, lead == 0xED ? 0x9F : 0xBF) ||
        !follows(2, 0x80, 0xBF)) {
      return 0;
    }
    codePoint = (lead & 0x0Fu) << 12 | (in[1] & 0x3Fu) << 6 | (in[2] & 0x3Fu);
    return 3;
  }
  if (lead >= 0xF0 && lead <= 0xF4) {
    if (available < 4 || !follows(1, lead == 0xF0 ? 0x90 : 0x80, lead == 0xF4 ? 0x8F : 0xBF) ||
        !follows(2, 0x80, 0xBF) || !follows(3, 0x80, 0xBF)) {
      return 0;
    }
    codePoint =
        (lead & 0x07u) << 18 | (in[1] & 0x3Fu) << 12 | (in[2] & 0x3Fu) << 6 | (in[3] & 0x3Fu);
    return 4;
  }
  return 0;
}

// The range that holds codePoint, or nullptr when it is no letter.
const letterRange* findLetter(int32_t codePoint) {
  if (codePoint < 0) return nullptr;
  const auto value = static_cast<char32_t>(codePoint);
  const letterRange* range =
      std::upper_bound(std::begin(letterRanges), std::end(letterRanges), value,
                       [](char32_t wanted, const letterRange& r) { return wanted < r.first; });
  if (range == std::begin(letterRanges)) return nullptr;
  --range;
  return value <= range->last ? range : nullptr;
}

template <typename Text>
void appendUtf8(Text& text, int32_t codePoint) {
  if (codePoint < 0 || codePoint > 0x10FFFF || (codePoint >= 0xD800 && codePoint <= 0xDFFF)) {
    codePoint = replacementCharacter;
  }
  const auto unit = [](int32_t bits) { return static_cast<char>(bits); };
  if (codePoint < 0x80) {
    text.push_back(unit(codePoint));
  } else if (codePoint < 0x800) {
    text.push_back(unit(0xC0 | (codePoint >> 6)));
    text.push_back(unit(0x80 | (codePoint & 0x3F)));
  } else if (codePoint < 0x10000) {
    text.push_back(unit(0xE0 | (codePoint >> 12)));
    text.push_back(unit(0x80 | ((codePoint >> 6) & 0x3F)));
    text.push_back(unit(0x80 | (codePoint & 0x3F)));
  } else {
    text.push_back(unit(0xF0 | (codePoint >> 18)));
    text.push_back(unit(0x80 | ((codePoint >> 12) & 0x3F)));
    text.push_back(unit(0x80 | ((codePoint >> 6) & 0x3F)));
    text.push_back(unit(0x80 | (codePoint & 0x3F)));
  }
}

}  // namespace

bool isLetter(int32_t codePoint) { return findLetter(codePoint) != nullptr; }

bool isLowerCase(int32_t codePoint) {
  const letterRange* range = findLetter(codePoint);
  return range != nullptr && range->kind == letterLower;
}

bool isUpperCase(int32_t codePoint) {
  const letterRange* range = findLetter(codePoint);
  return range != nullptr && range->kind == letterUpper;
}

int32_t readCodePoint(std::string_view text, size_t& offset) {
  const auto* at = reinterpret_cast<const unsigned char*>(text.data()) + offset;
  if (at[0] < 0x80) {
    ++offset;
    return at[0];
  }
  uint32_t codePoint = 0;
  const size_t length = sequenceAt(at, text.size() - offset, codePoint);
  if (length == 0) {
    ++offset;
    return replacementCharacter;
  }
  offset += length;
  return static_cast<int32_t>(codePoint);
}

void appendCodePoint(std::string& text, int32_t codePoint) { appendUtf8(text, codePoint); }

void appendCodePoint(messageText& text, int32_t codePoint) { appendUtf8(text, codePoint); }

bool holdsAsciiLetter(std::string_view text) {
  return std::any_of(text.begin(), text.end(),
                     [](char byte) { return isAsciiLetter(static_cast<unsigned char>(byte)); });
}

std::string validateKeyWord(std::string inputKey) {
  // A plain byte filter: every byte of a multi-byte or malformed character is >= 0x80, so it
  // can never be mistaken for an ASCII letter, and no locale is consulted.
  std::string processedString;
  for (const char byte : inputKey) {
    const auto value = static_cast<unsigned char>(byte);
    if (!isAsciiLetter(value)) continue;
    processedString.push_back(value >= 'a' ? static_cast<char>(value - 32) : byte);
  }
  return processedString;
}

std::vector<keyLetter> initKeyWord(std::string key) {
  std::vector<keyLetter> keyWord;
  size_t offset = 0;
  while (offset < key.size()) {
    const int32_t letter = readCodePoint(key, offset);
    // The key word is normalised, so this holds; a shift out of range would go on silently
    // into every path, so it is never made.
    if (letter < startUpperCase || letter >= endUpperCase) continue;
    keyLetter entry{{}, keyShift(static_cast<uint8_t>(letter - startUpperCase))};
    appendCodePoint(entry.upperCase, letter);
    keyWord.push_back(std::move(entry));
  }
  return keyWord;
}

messageText encryptPlain(const std::vector<keyLetter>& keyWord, std::string_view message) {
  const auto keyLength = static_cast<int64_t>(keyWord.size());

  messageText encrypted;
  encrypted.reserve(message.size());
  int64_t index = 0;
  size_t offset = 0;
  while (offset < message.size()) {
    const int32_t letter = readCodePoint(message, offset);
    const bool lower = letter >= startLowerCase && letter < endLowerCase;
    const bool upper = letter >= startUpperCase && letter < endUpperCase;
    if (!lower && !upper) {
      // A letter of another script keeps its bytes but uses up a key letter, so enciphering
      // the result again with the inverse key restores the message.
      if (letter >= 0x80 && isLetter(letter)) ++index;
      appendCodePoint(encrypted, letter);
      continue;
    }
    const int64_t keyWordIndex = index % keyLength;
    int32_t newLetter = letter + keyWord[static_cast<size_t>(keyWordIndex)].position.value();
    // One subtraction is enough: shifts are 0..25.
    if (lower && newLetter >= endLowerCase) {
      newLetter -= lettersInTheAlphabet;
    } else if (upper && newLetter >= endUpperCase) {
      newLetter -= lettersInTheAlphabet;
    }
    appendCodePoint(encrypted, newLetter);
    ++index;
  }
  return encrypted;
}
