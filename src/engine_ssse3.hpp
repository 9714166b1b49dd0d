// SPDX-License-Identifier: MIT
// The SSSE3 kernel set: a block of 32 bytes as two 16-byte lanes, each lane's classes from
// signed compares, its cells and its key window from byte shuffles, its masks from movemask.
// The kernels are compiled for SSSE3 as one region (engine_set_begin.hpp), so the file builds
// for any x86 processor and the probe decides at run time. Included by engine.cpp alone.
#pragma once

#include "engine.hpp"

#ifdef VIGENERE_X86
#include <bit>
#include <cstddef>
#include <cstdint>

#include "cipher.hpp"
#include "engine_block.hpp"
#include "engine_tables.hpp"
#include "engine_x86.hpp"

// The features the kernels are compiled for and the probe asks for. Each run also counts with
// popcnt, which SSSE3 does not imply. The probe asks whether each is active (engine_x86.hpp),
// not only present: a feature switched off in the C library's tunables takes the path away.
#define VIGENERE_SET_NAME ssse3
#define VIGENERE_SET_FEATURES(first, next) first(SSSE3, "ssse3") next(POPCNT, "popcnt")
#include "engine_set_begin.hpp"

using mask = uint32_t;
constexpr size_t blockBytes = 2 * laneBytes;
constexpr mask lowerLaneBits = (mask{1} << laneBytes) - 1;

inline __m128i load(const unsigned char* in) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(in));
}

inline __m128i repeated(unsigned byte) { return _mm_set1_epi8(static_cast<char>(byte)); }

// low <= byte <= high, for 0x80 <= low <= high < 0xFF, by signed compares (see engine_x86.hpp);
// at low 0x80 the upper bound alone says it, as 0x7F would be the largest signed byte, not the
// smallest negative one.
inline __m128i within(__m128i bytes, unsigned low, unsigned high) {
  const __m128i belowHigh = _mm_cmpgt_epi8(repeated(high + 1), bytes);
  if (low == 0x80) return belowHigh;
  return _mm_and_si128(_mm_cmpgt_epi8(bytes, repeated(low - 1)), belowHigh);
}

inline __m128i is(__m128i bytes, unsigned value) { return _mm_cmpeq_epi8(bytes, repeated(value)); }

// 'A'..'Z', 'a'..'z': folded to lower case, above '`' and below '{'.
inline __m128i letterAnswers(__m128i bytes) {
  const __m128i folded = _mm_or_si128(bytes, repeated(caseBit));
  return _mm_and_si128(_mm_cmpgt_epi8(folded, repeated('a' - 1)),
                       _mm_cmpgt_epi8(repeated('z' + 1), folded));
}

// Each byte set from set where selector's top bit is, from clear elsewhere. SSSE3 has no
// byte blend (pblendvb is SSE4.1), so the top bit becomes a whole byte by a signed compare
// with zero, and the two are merged by and, andnot and or.
inline __m128i selectByTopBit(__m128i selector, __m128i clear, __m128i set) {
  const __m128i chosen = _mm_cmpgt_epi8(_mm_setzero_si128(), selector);
  return _mm_or_si128(_mm_and_si128(chosen, set), _mm_andnot_si128(chosen, clear));
}

// The cell bits of 16 leads, seconds the bytes after them (see cellTables): the row byte by a
// shuffle of each row on the lead's low nibble, chosen by the lead's bit 4 (C or D, moved to
// the top by a shift of 3) and bit 5 (E, by a shift of 2), then tested against the bit of the
// second byte's cell. Right only for leads C0..EF. The rows are read from the shared tables.
inline __m128i cellsOf(__m128i leads, __m128i seconds, const cellRows& rows) {
  const __m128i low = _mm_and_si128(leads, repeated(0x0F));
  const __m128i rowCd =
      selectByTopBit(_mm_slli_epi16(leads, 3), _mm_shuffle_epi8(load(rows[0].data()), low),
                     _mm_shuffle_epi8(load(rows[1].data()), low));
  const __m128i row =
      selectByTopBit(_mm_slli_epi16(leads, 2), rowCd, _mm_shuffle_epi8(load(rows[2].data()), low));
  const __m128i cellOf = _mm_and_si128(_mm_srli_epi16(seconds, 3), repeated(cellBits));
  const __m128i cellBit = _mm_shuffle_epi8(load(cellBitTable.data()), cellOf);
  return _mm_cmpeq_epi8(_mm_and_si128(row, cellBit), cellBit);
}

struct laneClasses {
  __m128i ascii, asciiLetters, two, three, four, letterCells, noLetterCells;
};

// The classes of 16 bytes at in, reading in[0, 19), each byte's answer all ones or zero.
inline laneClasses laneOf(const unsigned char* in) {
  const __m128i bytes = load(in);
  const __m128i second = load(in + 1);
  const __m128i next1 = within(second, 0x80, 0xBF);
  const __m128i next2 = within(load(in + 2), 0x80, 0xBF);
  const __m128i next3 = within(load(in + 3), 0x80, 0xBF);
  const __m128i secondBelowA0 = within(second, 0x80, 0x9F);
  const __m128i secondBelow90 = within(second, 0x80, 0x8F);
  const __m128i narrowedOut =
      _mm_or_si128(_mm_or_si128(_mm_and_si128(is(bytes, 0xE0), secondBelowA0),
                                _mm_andnot_si128(secondBelowA0, is(bytes, 0xED))),
                   _mm_or_si128(_mm_and_si128(is(bytes, 0xF0), secondBelow90),
                                _mm_andnot_si128(secondBelow90, is(bytes, 0xF4))));
  const __m128i two = _mm_and_si128(within(bytes, 0xC2, 0xDF), next1);
  const __m128i three = _mm_andnot_si128(
      narrowedOut, _mm_and_si128(within(bytes, 0xE0, 0xEF), _mm_and_si128(next1, next2)));
  const __m128i four = _mm_andnot_si128(
      narrowedOut,
      _mm_and_si128(_mm_and_si128(within(bytes, 0xF0, 0xF4), next1), _mm_and_si128(next2, next3)));
  return {bytes,
          letterAnswers(bytes),
          two,
          three,
          four,
          cellsOf(bytes, second, cells.letterCells),
          cellsOf(bytes, second, cells.noLetterCells)};
}

#include "engine_x86_strays.hpp"

// Two lanes' answers as one mask, the lower lane in the low 16 bits.
inline mask bitsOf(__m128i low, __m128i high) {
  return static_cast<mask>(_mm_movemask_epi8(low)) | static_cast<mask>(_mm_movemask_epi8(high))
                                                         << laneBytes;
}

// Mask bits to bytes: bit i of the low 16 bits becomes 0xFF or 0 in byte i. The shuffle
// copies the mask's byte 0 into bytes 0..7 and byte 1 into 8..15, and each byte keeps its own
// bit of it.
inline __m128i bytesOf(mask bits) {
  const __m128i spread =
      _mm_shuffle_epi8(_mm_cvtsi32_si128(static_cast<int>(bits)),
                       _mm_setr_epi8(0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1));
  const __m128i bit = _mm_set1_epi64x(static_cast<long long>(ownBitOfEachByte));
  return _mm_cmpeq_epi8(_mm_and_si128(spread, bit), bit);
}

// One lane's letters shifted: each byte's count of key letters before it, its shift fetched by
// a byte shuffle of the lane's key window, add, and one compare-and-subtract of 26 on the
// lower-cased value. Non-letters get shift 0 and no wrap.
//
// The count is a prefix sum in four shift-and-adds, each adding the lane moved up by 1, 2, 4
// and 8 bytes, less the byte's own one. Of the key letters 1.11.1.. (byte 0 first, shown for 8
// bytes; 16 take one more step):
//
//   ones                1 . 1 1 . 1 . .
//   + moved by 1        1 1 1 2 1 1 1 .
//   + moved by 2        1 1 2 3 2 3 2 1
//   + moved by 4        1 1 2 3 3 4 4 4
//   - ones              0 1 1 2 3 3 4 4   key letter 0, 1, 2 and 3 at bytes 0, 2, 3 and 5
//
// and the shuffle takes the window's byte by that count.
inline __m128i shiftLane(__m128i bytes, __m128i letterLanes, __m128i keyLanes,
                         const uint8_t* window) {
  const __m128i ones = _mm_and_si128(keyLanes, repeated(1));
  __m128i before = _mm_add_epi8(ones, _mm_slli_si128(ones, 1));
  before = _mm_add_epi8(before, _mm_slli_si128(before, 2));
  before = _mm_add_epi8(before, _mm_slli_si128(before, 4));
  before = _mm_add_epi8(before, _mm_slli_si128(before, 8));
  before = _mm_sub_epi8(before, ones);
  const __m128i shifts = _mm_loadu_si128(reinterpret_cast<const __m128i*>(window));
  const __m128i shift = _mm_and_si128(_mm_shuffle_epi8(shifts, before), letterLanes);
  // Up to 'z' + 25, past 127: compare unsigned, as max(x, '{') == x; '{' itself is no
  // letter, so the test is kept to letters.
  const __m128i afterZ = repeated('z' + 1);
  const __m128i reached = _mm_add_epi8(_mm_or_si128(bytes, repeated(caseBit)), shift);
  const __m128i wraps =
      _mm_and_si128(_mm_cmpeq_epi8(_mm_max_epu8(reached, afterZ), reached), letterLanes);
  return _mm_sub_epi8(_mm_add_epi8(bytes, shift),
                      _mm_and_si128(wraps, repeated(lettersInTheAlphabet)));
}

struct kernels : writesGroupsByShuffle {
  static constexpr size_t blockBytes = ssse3::blockBytes;
  using mask = ssse3::mask;
  using constants = noConstants;
  static constexpr bool answersOpenCells = false;

  static constants makeConstants() { return {}; }

  static byteClasses<mask> classes(const unsigned char* in, const constants&) {
    const laneClasses low = laneOf(in);
    const laneClasses high = laneOf(in + laneBytes);
    byteClasses<mask> c;
    c.ascii = ~bitsOf(low.ascii, high.ascii);
    c.asciiLetters = bitsOf(low.asciiLetters, high.asciiLetters);
    c.two = bitsOf(low.two, high.two);
    c.three = bitsOf(low.three, high.three);
    c.four = bitsOf(low.four, high.four);
    c.letterCells = bitsOf(low.letterCells, high.letterCells);
    c.noLetterCells = bitsOf(low.noLetterCells, high.noLetterCells);
    return c;
  }

  // The shuffle works within a lane, so each lane gets its own window: the upper one starts
  // after the lower's key letters.
  static void shift(const unsigned char* in, unsigned char* out, mask letterBits, mask keyLetters,
                    const keyCursor& key, const constants&) {
    const __m128i low = load(in);
    const __m128i high = load(in + laneBytes);
    const auto lowerLane = static_cast<size_t>(std::popcount(keyLetters & lowerLaneBits));
    const __m128i lowShifted =
        shiftLane(low, bytesOf(letterBits), bytesOf(keyLetters), &key.shifts[key.at]);
    const __m128i highShifted =
        shiftLane(high, bytesOf(letterBits >> laneBytes), bytesOf(keyLetters >> laneBytes),
                  &key.shifts[key.at + lowerLane]);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), lowShifted);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + laneBytes), highShifted);
  }

  // The letters' lanes come straight from the compare, with no trip through bits.
  static bool asciiBlock(const unsigned char* in, unsigned char* out, keyCursor& key,
                         const constants&) {
    const __m128i low = load(in);
    const __m128i high = load(in + laneBytes);
    if (_mm_movemask_epi8(_mm_or_si128(low, high)) != 0) return false;
    const __m128i lowLetters = letterAnswers(low);
    const __m128i highLetters = letterAnswers(high);
    const mask letterBits = bitsOf(lowLetters, highLetters);
    const auto lowerLane = static_cast<size_t>(std::popcount(letterBits & lowerLaneBits));
    const __m128i lowShifted = shiftLane(low, lowLetters, lowLetters, &key.shifts[key.at]);
    const __m128i highShifted =
        shiftLane(high, highLetters, highLetters, &key.shifts[key.at + lowerLane]);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), lowShifted);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + laneBytes), highShifted);
    advance(key, letterBits);
    return true;
  }
};

#include "engine_set_end.hpp"

#endif
