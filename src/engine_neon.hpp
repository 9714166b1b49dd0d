// SPDX-License-Identifier: MIT
// The 64-bit ARM kernels, NEON: the classes of a block's bytes, the shift of its ASCII letters,
// the loop of ASCII blocks and the write of a group of stray bytes, a block as two 16-byte
// halves, line for line as the SSSE3 kernels in engine_x86.hpp. Every 64-bit ARM processor has
// NEON, so there is no probe. Included by engine.cpp alone.
#pragma once

#include "engine.hpp"

#ifdef VIGENERE_NEON
#include <arm_neon.h>

#include <bit>
#include <cstddef>
#include <cstdint>

#include "cipher.hpp"
#include "engine_block.hpp"
#include "engine_tables.hpp"

namespace {

// Where SSSE3 differs: compares are unsigned (no care for bytes from 0x80 being negative), the
// table look-up vqtbl1q_u8 gives 0 for an index of 16 or more, as pshufb does for one with its
// top bit set, and there is no movemask: each byte's answer is ANDed with its own bit and the
// bytes summed pairwise, three times, into one 32-bit mask.
constexpr size_t neonBytes = 16;
static_assert(blockBytes == 2 * neonBytes, "the NEON kernels take a block as two halves");
constexpr blockMask lowerHalfBits = (blockMask{1} << neonBytes) - 1;

inline uint8x16_t within(uint8x16_t bytes, uint8_t low, uint8_t high) {
  return vandq_u8(vcgeq_u8(bytes, vdupq_n_u8(low)), vcleq_u8(bytes, vdupq_n_u8(high)));
}

inline uint8x16_t is(uint8x16_t bytes, uint8_t value) { return vceqq_u8(bytes, vdupq_n_u8(value)); }

inline uint8x16_t letterAnswers(uint8x16_t bytes) {
  return within(vorrq_u8(bytes, vdupq_n_u8(0x20)), 'a', 'z');
}

// The cell bits of 16 leads, as cells16 in engine_x86.hpp: the row byte by a look-up of each
// group's 16 rows on the lead's low nibble, chosen by the lead's bits 4 (C or D) and 5 (E).
// Right only for leads C0..EF.
inline uint8x16_t cellsOf(uint8x16_t leads, uint8x16_t seconds, const cellRows& rows) {
  const uint8x16_t low = vandq_u8(leads, vdupq_n_u8(0x0F));
  const uint8x16_t rowCd =
      vbslq_u8(vtstq_u8(leads, vdupq_n_u8(0x10)), vqtbl1q_u8(vld1q_u8(rows[1].data()), low),
               vqtbl1q_u8(vld1q_u8(rows[0].data()), low));
  const uint8x16_t row =
      vbslq_u8(vtstq_u8(leads, vdupq_n_u8(0x20)), vqtbl1q_u8(vld1q_u8(rows[2].data()), low), rowCd);
  const uint8x16_t cellOf = vandq_u8(vshrq_n_u8(seconds, 3), vdupq_n_u8(7));
  const uint8x16_t cellBit = vqtbl1q_u8(vld1q_u8(cellBitTable.data()), cellOf);
  return vtstq_u8(row, cellBit);
}

struct classesHalf {
  uint8x16_t ascii, asciiLetters, two, three, four, letterCells, noLetterCells;
};

// 16 bytes at in, reading in[0, 19).
inline classesHalf halfNeon(const unsigned char* in) {
  const uint8x16_t bytes = vld1q_u8(in);
  const uint8x16_t second = vld1q_u8(in + 1);
  const uint8x16_t next1 = within(second, 0x80, 0xBF);
  const uint8x16_t next2 = within(vld1q_u8(in + 2), 0x80, 0xBF);
  const uint8x16_t next3 = within(vld1q_u8(in + 3), 0x80, 0xBF);
  const uint8x16_t secondBelowA0 = vcltq_u8(second, vdupq_n_u8(0xA0));
  const uint8x16_t secondBelow90 = vcltq_u8(second, vdupq_n_u8(0x90));
  const uint8x16_t narrowedOut = vorrq_u8(
      vorrq_u8(vandq_u8(is(bytes, 0xE0), secondBelowA0), vbicq_u8(is(bytes, 0xED), secondBelowA0)),
      vorrq_u8(vandq_u8(is(bytes, 0xF0), secondBelow90), vbicq_u8(is(bytes, 0xF4), secondBelow90)));
  const uint8x16_t two = vandq_u8(within(bytes, 0xC2, 0xDF), next1);
  const uint8x16_t three =
      vbicq_u8(vandq_u8(within(bytes, 0xE0, 0xEF), vandq_u8(next1, next2)), narrowedOut);
  const uint8x16_t four = vbicq_u8(
      vandq_u8(vandq_u8(within(bytes, 0xF0, 0xF4), next1), vandq_u8(next2, next3)), narrowedOut);
  return {vcltq_u8(bytes, vdupq_n_u8(0x80)),
          letterAnswers(bytes),
          two,
          three,
          four,
          cellsOf(bytes, second, cells.letterCells),
          cellsOf(bytes, second, cells.noLetterCells)};
}

// Byte i of each half ANDed with bit i % 8, then three pairwise sums: after them, byte k of
// the result is byte k's 8 bits of the block.
inline blockMask bitsOf(uint8x16_t low, uint8x16_t high) {
  const uint8x16_t weights = vreinterpretq_u8_u64(vdupq_n_u64(0x8040201008040201u));
  uint8x16_t sum = vpaddq_u8(vandq_u8(low, weights), vandq_u8(high, weights));
  sum = vpaddq_u8(sum, sum);
  sum = vpaddq_u8(sum, sum);
  return vgetq_lane_u32(vreinterpretq_u32_u8(sum), 0);
}

byteClasses classesNeon(const unsigned char* in) {
  const classesHalf low = halfNeon(in);
  const classesHalf high = halfNeon(in + neonBytes);
  byteClasses c;
  c.ascii = bitsOf(low.ascii, high.ascii);
  c.asciiLetters = bitsOf(low.asciiLetters, high.asciiLetters);
  c.two = bitsOf(low.two, high.two);
  c.three = bitsOf(low.three, high.three);
  c.four = bitsOf(low.four, high.four);
  c.letterCells = bitsOf(low.letterCells, high.letterCells);
  c.noLetterCells = bitsOf(low.noLetterCells, high.noLetterCells);
  return c;
}

// As shiftLane16: each byte's count of key letters before it (shift-and-add within the half),
// its shift looked up in the key window, add, and one compare-and-subtract of 26 on the
// lower-cased value; the upper half's window starts after the lower's key letters.
inline uint8x16_t shiftHalf(uint8x16_t bytes, uint8x16_t letterLanes, uint8x16_t keyLanes,
                            const uint8_t* window) {
  const uint8x16_t zero = vdupq_n_u8(0);
  const uint8x16_t ones = vandq_u8(keyLanes, vdupq_n_u8(1));
  uint8x16_t before = vaddq_u8(ones, vextq_u8(zero, ones, 15));
  before = vaddq_u8(before, vextq_u8(zero, before, 14));
  before = vaddq_u8(before, vextq_u8(zero, before, 12));
  before = vaddq_u8(before, vextq_u8(zero, before, 8));
  before = vsubq_u8(before, ones);
  const uint8x16_t shift = vandq_u8(vqtbl1q_u8(vld1q_u8(window), before), letterLanes);
  const uint8x16_t reached = vaddq_u8(vorrq_u8(bytes, vdupq_n_u8(0x20)), shift);
  const uint8x16_t wraps = vandq_u8(vcgtq_u8(reached, vdupq_n_u8('z')), letterLanes);
  return vsubq_u8(vaddq_u8(bytes, shift), vandq_u8(wraps, vdupq_n_u8(lettersInTheAlphabet)));
}

// Mask bits to bytes: bit i of the 16 bits becomes 0xFF or 0 in byte i.
inline uint8x16_t bytesOf(blockMask mask) {
  const uint8x16_t spread = vcombine_u8(vdup_n_u8(static_cast<uint8_t>(mask)),
                                        vdup_n_u8(static_cast<uint8_t>(mask >> 8)));
  return vtstq_u8(spread, vreinterpretq_u8_u64(vdupq_n_u64(0x8040201008040201u)));
}

void shiftNeon(const unsigned char* in, unsigned char* out, blockMask letterBits,
               blockMask keyLetters, const keyCursor& key) {
  const auto lowerHalf = static_cast<size_t>(std::popcount(keyLetters & lowerHalfBits));
  vst1q_u8(out,
           shiftHalf(vld1q_u8(in), bytesOf(letterBits), bytesOf(keyLetters), &key.shifts[key.at]));
  vst1q_u8(out + neonBytes,
           shiftHalf(vld1q_u8(in + neonBytes), bytesOf(letterBits >> neonBytes),
                     bytesOf(keyLetters >> neonBytes), &key.shifts[key.at + lowerHalf]));
}

// A block of ASCII alone: its letters are its key letters, and their bytes come straight from
// the compare. Returns false, storing nothing, for any other block.
bool asciiBlockNeon(const unsigned char* in, unsigned char* out, keyCursor& key) {
  const uint8x16_t low = vld1q_u8(in);
  const uint8x16_t high = vld1q_u8(in + neonBytes);
  if (vmaxvq_u8(vorrq_u8(low, high)) >= 0x80) return false;
  const uint8x16_t lowLetters = letterAnswers(low);
  const uint8x16_t highLetters = letterAnswers(high);
  const blockMask letterBits = bitsOf(lowLetters, highLetters);
  const auto lowerHalf = static_cast<size_t>(std::popcount(letterBits & lowerHalfBits));
  vst1q_u8(out, shiftHalf(low, lowLetters, lowLetters, &key.shifts[key.at]));
  vst1q_u8(out + neonBytes,
           shiftHalf(high, highLetters, highLetters, &key.shifts[key.at + lowerHalf]));
  advance(key, letterBits);
  return true;
}

// The group's 8 bytes and EF BF BD in one register, looked up by the pattern: its zeroByte
// entries are past 16, so they give 0.
inline void writeGroupNeon(const unsigned char* group, const strayPattern& pattern,
                           unsigned char* out) {
  const uint8_t replacement[neonBytes - strayGroup] = {0xEF, 0xBF, 0xBD};
  const uint8x16_t source = vcombine_u8(vld1_u8(group), vld1_u8(replacement));
  vst1q_u8(out, vqtbl1q_u8(source, vld1q_u8(pattern.take.data())));
  vst1q_u8(out + neonBytes, vqtbl1q_u8(source, vld1q_u8(pattern.take.data() + neonBytes)));
}

}  // namespace

#endif
