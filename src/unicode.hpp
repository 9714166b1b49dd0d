// SPDX-License-Identifier: MIT
// What the rules and the engine both read of Unicode: the check of one UTF-8 sequence, and
// the letter ranges of Unicode 13.0.0 from the generated table. Internal to the cipher library.
#pragma once

#include <cstddef>
#include <cstdint>

enum letterClass : uint8_t { letterUpper, letterLower, letterOther };

struct letterRange {
  char32_t first;
  char32_t last;
  letterClass kind;
};

// Sorted, disjoint, and covering every letter (L*).
inline constexpr letterRange letterRanges[] = {
#include "letters.inc"
};

inline bool isAsciiLetter(unsigned char byte) {
  return (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z');
}

// Length (2..4) of the well-formed sequence at in, with its value in codePoint, or 0 when
// in[0] is a stray byte. The lead byte fixes the length and the allowed range of the second
// byte; narrowing that range is what shuts out overlong forms, surrogates and values above
// U+10FFFF. Precondition: available >= 1 and in[0] >= 0x80.
inline size_t sequenceAt(const unsigned char* in, size_t available, uint32_t& codePoint) {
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
    codePoint = (lead & 0x07u) << 18 | (in[1] & 0x3Fu) << 12 | (in[2] & 0x3Fu) << 6 |
                (in[3] & 0x3Fu);
    return 4;
  }
  return 0;
}
