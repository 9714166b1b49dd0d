// SPDX-License-Identifier: MIT
// The portable path's kernels, for any processor: the classes of a block's bytes, the shift of
// its ASCII letters, the loop of ASCII blocks and the write of a group of stray bytes, in plain
// C++ with byte loops of the vector kernels' shape. Included by engine.cpp alone.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "cipher.hpp"
#include "engine_block.hpp"
#include "engine_tables.hpp"

namespace {

// Each mask built a bit at a time, with no branch on the byte, line for line as the vector
// classes do it. Reads in[0, blockBytes + lookAheadBytes).
byteClasses classesPortable(const unsigned char* in) {
  byteClasses c{};
  for (uint32_t i = 0; i < blockBytes; ++i) {
    const unsigned byte = in[i];
    // within(low, high): low <= b <= high, for bounds of 0x80 and up
    const auto within = [](unsigned b, unsigned low, unsigned high) {
      return b >= low && b <= high;
    };
    const bool next1 = within(in[i + 1], 0x80, 0xBF);
    const bool next2 = within(in[i + 2], 0x80, 0xBF);
    const bool next3 = within(in[i + 3], 0x80, 0xBF);
    const bool secondBelowA0 = within(in[i + 1], 0x80, 0x9F);
    const bool secondBelow90 = within(in[i + 1], 0x80, 0x8F);
    const bool narrowedOut = (byte == 0xE0 && secondBelowA0) || (byte == 0xED && !secondBelowA0) ||
                             (byte == 0xF0 && secondBelow90) || (byte == 0xF4 && !secondBelow90);
    const unsigned folded = byte | 0x20;
    const auto bit = [i](bool set) { return static_cast<blockMask>(set) << i; };
    c.ascii |= bit(byte < 0x80);
    c.asciiLetters |= bit(folded >= 'a' && folded <= 'z');
    c.two |= bit(within(byte, 0xC2, 0xDF) && next1);
    c.three |= bit(within(byte, 0xE0, 0xEF) && next1 && next2 && !narrowedOut);
    c.four |= bit(within(byte, 0xF0, 0xF4) && next1 && next2 && next3 && !narrowedOut);
    const unsigned row = ((byte >> 4) - 0xC) % cellRowCount;
    const unsigned cellBit = cellBitTable[(in[i + 1] >> 3) % cellsPerRow];
    const bool inRows = within(byte, 0xC0, 0xEF);
    c.letterCells |= bit(inRows && (cells.letterCells[row][byte % rowBytes] & cellBit) != 0);
    c.noLetterCells |= bit(inRows && (cells.noLetterCells[row][byte % rowBytes] & cellBit) != 0);
  }
  return c;
}

// Shifting one ASCII letter: folded to lower case, one wrap test serves both alphabets; one
// subtraction is enough: shifts are 0..25.
inline unsigned char shiftByte(unsigned char byte, unsigned shift) {
  const unsigned reached = (byte | 0x20u) + shift;
  return static_cast<unsigned char>(byte + shift - (reached > 'z' ? lettersInTheAlphabet : 0));
}

// Shifts the bytes in letterBits, each by the key letter its place in keyLetters gives it (the
// count of key letters before it), and stores the whole block at out. The key stays where it
// is.
void shiftPortable(const unsigned char* in, unsigned char* out, blockMask letterBits,
                   blockMask keyLetters, const keyCursor& key) {
  unsigned char shifted[blockBytes];
  std::memcpy(shifted, in, blockBytes);
  for (blockMask rest = letterBits; rest != 0; rest &= rest - 1) {
    const auto at = static_cast<unsigned>(std::countr_zero(rest));
    const blockMask below = (blockMask{1} << at) - 1;
    const auto before = static_cast<size_t>(std::popcount(keyLetters & below));
    shifted[at] = shiftByte(in[at], key.shifts[key.at + before]);
  }
  std::memcpy(out, shifted, blockBytes);
}

// A block of ASCII alone: its letters are its key letters. Returns false, storing nothing, for
// any other block.
bool asciiBlockPortable(const unsigned char* in, unsigned char* out, keyCursor& key) {
  unsigned any = 0;
  for (size_t i = 0; i < blockBytes; ++i) any |= in[i];
  if ((any & 0x80) != 0) return false;
  const blockMask letterBits = classesPortable(in).asciiLetters;
  shiftPortable(in, out, letterBits, letterBits, key);
  advance(key, letterBits);
  return true;
}

// A group of strayGroup bytes by its pattern (see strayPattern): groupOutBytes bytes at out.
inline void writeGroupPortable(const unsigned char* group, const strayPattern& pattern,
                               unsigned char* out) {
  unsigned char source[strayGroup + replacementBytes] = {0};
  std::memcpy(source, group, strayGroup);
  source[replacementAt] = 0xEF;
  source[replacementAt + 1] = 0xBF;
  source[replacementAt + 2] = 0xBD;
  for (size_t i = 0; i < pattern.take.size(); ++i) {
    out[i] = pattern.take[i] < sizeof source ? source[pattern.take[i]] : 0;
  }
}

}  // namespace
