// SPDX-License-Identifier: MIT
// The 64-bit ARM kernel set, NEON: a block of 32 bytes as two 16-byte halves, line for line
// as the SSSE3 set in engine_ssse3.hpp. Every 64-bit ARM processor has NEON, so the probe
// always answers yes, and the kernels need no region of their own. Included by engine.cpp
// alone.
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

// NEON is the baseline of the target: no region, and a probe that always answers yes.
#define VIGENERE_SET_NAME neon
#define VIGENERE_SET_FEATURES(first, next) first(NEON, "neon")
#define VIGENERE_SET_BASELINE 1
#include "engine_set_begin.hpp"

// Where SSSE3 differs: compares are unsigned (no care for bytes from 0x80 being negative), the
// table look-up vqtbl1q_u8 gives 0 for an index of 16 or more, as pshufb does for one with its
// top bit set, and there is no movemask: each byte's answer is ANDed with its own bit and the
// bytes summed pairwise, three times, into one 32-bit mask.
using mask = uint32_t;
constexpr size_t halfBytes = 16;
constexpr size_t blockBytes = 2 * halfBytes;
constexpr mask lowerHalfBits = (mask{1} << halfBytes) - 1;

inline uint8x16_t within(uint8x16_t bytes, uint8_t low, uint8_t high) {
  return vandq_u8(vcgeq_u8(bytes, vdupq_n_u8(low)), vcleq_u8(bytes, vdupq_n_u8(high)));
}

inline uint8x16_t is(uint8x16_t bytes, uint8_t value) { return vceqq_u8(bytes, vdupq_n_u8(value)); }

inline uint8x16_t letterAnswers(uint8x16_t bytes) {
  return within(vorrq_u8(bytes, vdupq_n_u8(caseBit)), 'a', 'z');
}

// The cell bits of 16 leads, as SSSE3's cells: the row byte by a look-up of each group's 16
// rows on the lead's low nibble, chosen by the lead's bits 4 (C or D) and 5 (E), tested in
// place with vtstq_u8 and chosen with vbslq_u8. Right only for leads C0..EF.
inline uint8x16_t cellsOf(uint8x16_t leads, uint8x16_t seconds, const cellRows& rows) {
  const uint8x16_t low = vandq_u8(leads, vdupq_n_u8(0x0F));
  const uint8x16_t rowCd =
      vbslq_u8(vtstq_u8(leads, vdupq_n_u8(0x10)), vqtbl1q_u8(vld1q_u8(rows[1].data()), low),
               vqtbl1q_u8(vld1q_u8(rows[0].data()), low));
  const uint8x16_t row =
      vbslq_u8(vtstq_u8(leads, vdupq_n_u8(0x20)), vqtbl1q_u8(vld1q_u8(rows[2].data()), low), rowCd);
  const uint8x16_t cellOf = vandq_u8(vshrq_n_u8(seconds, 3), vdupq_n_u8(cellBits));
  const uint8x16_t cellBit = vqtbl1q_u8(vld1q_u8(cellBitTable.data()), cellOf);
  return vtstq_u8(row, cellBit);
}

struct halfClasses {
  uint8x16_t ascii, asciiLetters, two, three, four, letterCells, noLetterCells;
};

// 16 bytes at in, reading in[0, 19).
inline halfClasses halfOf(const unsigned char* in) {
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
inline mask bitsOf(uint8x16_t low, uint8x16_t high) {
  const uint8x16_t weights = vreinterpretq_u8_u64(vdupq_n_u64(ownBitOfEachByte));
  uint8x16_t sum = vpaddq_u8(vandq_u8(low, weights), vandq_u8(high, weights));
  sum = vpaddq_u8(sum, sum);
  sum = vpaddq_u8(sum, sum);
  return vgetq_lane_u32(vreinterpretq_u32_u8(sum), 0);
}

// As SSSE3's shiftLane, whose comment draws the prefix sum: each byte's count of key letters
// before it (shift-and-add within the half, by vextq_u8 against zeros), its shift looked up in
// the key window, add, and one compare-and-subtract of 26 on the lower-cased value.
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
  const uint8x16_t reached = vaddq_u8(vorrq_u8(bytes, vdupq_n_u8(caseBit)), shift);
  const uint8x16_t wraps = vandq_u8(vcgtq_u8(reached, vdupq_n_u8('z')), letterLanes);
  return vsubq_u8(vaddq_u8(bytes, shift), vandq_u8(wraps, vdupq_n_u8(lettersInTheAlphabet)));
}

// Mask bits to bytes: bit i of the 16 bits becomes 0xFF or 0 in byte i.
inline uint8x16_t bytesOf(mask bits) {
  const uint8x16_t spread = vcombine_u8(vdup_n_u8(static_cast<uint8_t>(bits)),
                                        vdup_n_u8(static_cast<uint8_t>(bits >> 8)));
  return vtstq_u8(spread, vreinterpretq_u8_u64(vdupq_n_u64(ownBitOfEachByte)));
}

struct kernels {
  static constexpr size_t blockBytes = neon::blockBytes;
  using mask = neon::mask;
  using constants = noConstants;
  static constexpr bool answersOpenCells = false;
  static constexpr bool writesStraysByGroup = true;
  static constexpr size_t strayOverrunBytes = groupOutBytes;

  static constants makeConstants() { return {}; }

  static byteClasses<mask> classes(const unsigned char* in, const constants&) {
    const halfClasses low = halfOf(in);
    const halfClasses high = halfOf(in + halfBytes);
    byteClasses<mask> c;
    c.ascii = bitsOf(low.ascii, high.ascii);
    c.asciiLetters = bitsOf(low.asciiLetters, high.asciiLetters);
    c.two = bitsOf(low.two, high.two);
    c.three = bitsOf(low.three, high.three);
    c.four = bitsOf(low.four, high.four);
    c.letterCells = bitsOf(low.letterCells, high.letterCells);
    c.noLetterCells = bitsOf(low.noLetterCells, high.noLetterCells);
    return c;
  }

  // The upper half's window starts after the lower's key letters.
  static void shift(const unsigned char* in, unsigned char* out, mask letterBits, mask keyLetters,
                    const keyCursor& key, const constants&) {
    const auto lowerHalf = static_cast<size_t>(std::popcount(keyLetters & lowerHalfBits));
    vst1q_u8(out, shiftHalf(vld1q_u8(in), bytesOf(letterBits), bytesOf(keyLetters),
                            &key.shifts[key.at]));
    vst1q_u8(out + halfBytes,
             shiftHalf(vld1q_u8(in + halfBytes), bytesOf(letterBits >> halfBytes),
                       bytesOf(keyLetters >> halfBytes), &key.shifts[key.at + lowerHalf]));
  }

  // The letters' bytes come straight from the compare.
  static bool asciiBlock(const unsigned char* in, unsigned char* out, keyCursor& key,
                         const constants&) {
    const uint8x16_t low = vld1q_u8(in);
    const uint8x16_t high = vld1q_u8(in + halfBytes);
    if (vmaxvq_u8(vorrq_u8(low, high)) >= 0x80) return false;
    const uint8x16_t lowLetters = letterAnswers(low);
    const uint8x16_t highLetters = letterAnswers(high);
    const mask letterBits = bitsOf(lowLetters, highLetters);
    const auto lowerHalf = static_cast<size_t>(std::popcount(letterBits & lowerHalfBits));
    vst1q_u8(out, shiftHalf(low, lowLetters, lowLetters, &key.shifts[key.at]));
    vst1q_u8(out + halfBytes,
             shiftHalf(high, highLetters, highLetters, &key.shifts[key.at + lowerHalf]));
    advance(key, letterBits);
    return true;
  }

  // The group's 8 bytes and EF BF BD in one register, looked up by the pattern: its zeroByte
  // entries are past 16, so they give 0. Gives the group's length.
  static size_t writeGroup(const unsigned char* group, unsigned stray, unsigned char* out) {
    const strayPattern& pattern = strayPatterns[stray];
    uint8_t tail[halfBytes - strayGroup] = {};
    for (size_t at = 0; at < replacementBytes; ++at) tail[at] = replacement[at];
    const uint8x16_t source = vcombine_u8(vld1_u8(group), vld1_u8(tail));
    vst1q_u8(out, vqtbl1q_u8(source, vld1q_u8(pattern.take.data())));
    vst1q_u8(out + halfBytes, vqtbl1q_u8(source, vld1q_u8(pattern.take.data() + halfBytes)));
    return pattern.length;
  }
};

#include "engine_set_end.hpp"

#endif
