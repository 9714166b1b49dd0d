// SPDX-License-Identifier: MIT
// Plain readings of the rules, shared by the unit tests and the fuzz targets as the yardstick
// for the real cipher: a naive modulo encryption and a UTF-8 check of its own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "cipher.hpp"

// A reading of the rules with no shortcuts: decode everything, class everything, modulo shift.
inline std::string naiveEncrypt(const std::vector<int32_t>& shifts, const std::string& message) {
  std::string out;
  size_t offset = 0;
  size_t letters = 0;
  while (offset < message.size()) {
    const int32_t c = readCodePoint(message, offset);
    if (!isLetter(c)) {
      appendCodePoint(out, c);
      continue;
    }
    const int32_t shift = shifts[letters++ % shifts.size()];
    if (c >= 'a' && c <= 'z') {
      appendCodePoint(out, 'a' + (c - 'a' + shift) % 26);
    } else if (c >= 'A' && c <= 'Z') {
      appendCodePoint(out, 'A' + (c - 'A' + shift) % 26);
    } else {
      appendCodePoint(out, c);
    }
  }
  return out;
}

// The length of the well-formed UTF-8 sequence at offset, or 0 for a stray byte; straight
// from the table of well-formed byte sequences, sharing nothing with readCodePoint.
inline size_t wellFormedLength(std::string_view text, size_t offset) {
  const auto at = [&](size_t i) { return static_cast<unsigned char>(text[offset + i]); };
  const size_t left = text.size() - offset;
  const auto inRange = [&](size_t i, unsigned low, unsigned high) {
    return i < left && at(i) >= low && at(i) <= high;
  };
  const unsigned lead = at(0);
  if (lead <= 0x7F) return 1;
  if (lead >= 0xC2 && lead <= 0xDF) return inRange(1, 0x80, 0xBF) ? 2 : 0;
  if (lead >= 0xE0 && lead <= 0xEF) {
    const unsigned low = lead == 0xE0 ? 0xA0 : 0x80;
    const unsigned high = lead == 0xED ? 0x9F : 0xBF;
    return inRange(1, low, high) && inRange(2, 0x80, 0xBF) ? 3 : 0;
  }
  if (lead >= 0xF0 && lead <= 0xF4) {
    const unsigned low = lead == 0xF0 ? 0x90 : 0x80;
    const unsigned high = lead == 0xF4 ? 0x8F : 0xBF;
    return inRange(1, low, high) && inRange(2, 0x80, 0xBF) && inRange(3, 0x80, 0xBF) ? 4 : 0;
  }
  return 0;
}

inline bool isWellFormedUtf8(std::string_view text) {
  for (size_t offset = 0; offset < text.size();) {
    const size_t length = wellFormedLength(text, offset);
    if (length == 0) return false;
    offset += length;
  }
  return true;
}

// The ciphertext's length when every well-formed character keeps its bytes and every stray
// byte becomes the three bytes of U+FFFD.
inline size_t expectedLength(std::string_view message) {
  size_t length = 0;
  for (size_t offset = 0; offset < message.size();) {
    const size_t sequence = wellFormedLength(message, offset);
    length += sequence == 0 ? 3 : sequence;
    offset += sequence == 0 ? 1 : sequence;
  }
  return length;
}
