// The cipher's stages and its building blocks: UTF-8 reading and writing by fixed rules,
// and the letter classes of Unicode 13.0.0 from the generated range table.
#include "cipher.hpp"

#include <algorithm>
#include <iterator>
#include <utility>

namespace {

enum letterClass : uint8_t { letterUpper, letterLower, letterOther };

struct letterRange {
  char32_t first;
  char32_t last;
  letterClass kind;
};

constexpr letterRange letterRanges[] = {
#include "letters.inc"
};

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

bool isAsciiLetter(unsigned char byte) {
  return (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z');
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
  const auto byteAt = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byteAt(offset);
  if (lead < 0x80) {
    ++offset;
    return lead;
  }
  // The lead byte fixes the length and the allowed range of the second byte; narrowing that
  // range is what shuts out overlong forms, surrogates and values above U+10FFFF.
  size_t length = 0;
  int32_t codePoint = 0;
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    codePoint = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    codePoint = lead & 0x0F;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    codePoint = lead & 0x07;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    ++offset;
    return replacementCharacter;
  }
  if (text.size() - offset < length) {
    ++offset;
    return replacementCharacter;
  }
  for (size_t i = 1; i < length; ++i) {
    const unsigned char next = byteAt(offset + i);
    if (next < low || next > high) {
      ++offset;
      return replacementCharacter;
    }
    low = 0x80;
    high = 0xBF;
    codePoint = (codePoint << 6) | (next & 0x3F);
  }
  offset += length;
  return codePoint;
}

void appendCodePoint(std::string& text, int32_t codePoint) {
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
    keyLetter entry{{}, letter - startUpperCase};
    appendCodePoint(entry.upperCase, letter);
    keyWord.push_back(std::move(entry));
  }
  return keyWord;
}

std::string encryptMessage(std::vector<keyLetter> keyWord, std::string message) {
  if (keyWord.empty()) keyWord.push_back({"A", 0});  // shift 0: an empty schedule moves nothing
  const auto keyLength = static_cast<int64_t>(keyWord.size());

  std::string encrypted;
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
    int32_t newLetter = letter + keyWord[static_cast<size_t>(keyWordIndex)].position;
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
