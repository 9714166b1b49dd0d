// SPDX-License-Identifier: MIT
// The AVX2 kernel set: a block of 32 bytes in one register. It is the SSSE3 set's algorithm
// (engine_ssse3.hpp) on both lanes at once, with these differences, each for speed:
// - its constants are one table in memory (constants), read through a volatile pointer once a
//   run, so each use is a load folded into the instruction, not a constant rebuilt;
// - the cells' rows are chosen by vpblendvb on the selector's top bit, which SSSE3 lacks;
// - the key window of each lane is loaded into its half of one register (the shuffle still
//   works within a lane, so the upper lane's window starts after the lower's key letters);
// - it answers the common open cells exactly (exactCells), where SSSE3 looks them up.
// The kernels are compiled for AVX2 as one region (engine_set_begin.hpp), so the file builds for
// any x86 processor and the probe decides at run time. Included by engine.cpp alone.
#pragma once

#include "engine.hpp"

#ifdef VIGENERE_X86
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>

#include "cipher.hpp"
#include "engine_block.hpp"
#include "engine_tables.hpp"
#include "engine_x86.hpp"

// The features the kernels are compiled for and the probe asks for. Each run also counts with
// popcnt and uses BMI1's bit operations, neither of which AVX2 implies: a set may emit nothing
// its probe does not ask for. The probe asks whether each is active (engine_x86.hpp), not only
// present: AVX2's registers are usable only where the system saves them.
#define VIGENERE_SET_NAME avx2
#define VIGENERE_SET_FEATURES(first, next) \
  first(AVX2, "avx2") next(POPCNT, "popcnt") next(BMI1, "bmi")
#include "engine_set_begin.hpp"

using mask = uint32_t;
constexpr size_t blockBytes = 32;
static_assert(blockBytes == 2 * laneBytes, "a block is one register of two lanes");
constexpr mask lowerLaneBits = (mask{1} << laneBytes) - 1;

// 32 bytes of a constant, aligned for one load.
struct alignas(32) lanes {
  std::array<uint8_t, blockBytes> bytes;
  operator __m256i() const {
    return _mm256_load_si256(reinterpret_cast<const __m256i*>(bytes.data()));
  }
};

constexpr lanes repeated(uint8_t byte) {
  lanes all{};
  all.bytes.fill(byte);
  return all;
}

// A row of 16 in each lane, for a byte shuffle.
constexpr lanes bothLanes(const std::array<uint8_t, rowBytes>& row) {
  lanes all{};
  for (size_t at = 0; at < all.bytes.size(); ++at) all.bytes[at] = row[at % laneBytes];
  return all;
}

// The 8 bytes of word, little end first, in every 8 bytes.
constexpr lanes eachWord(uint64_t word) {
  lanes all{};
  for (size_t at = 0; at < all.bytes.size(); ++at) {
    all.bytes[at] = static_cast<uint8_t>(word >> (8 * (at % 8)));
  }
  return all;
}

// Byte i is i / 8: a 32-bit mask's byte k copied to bytes 8k..8k+7.
constexpr lanes byteOfEachEight() {
  lanes all{};
  for (size_t at = 0; at < all.bytes.size(); ++at) all.bytes[at] = static_cast<uint8_t>(at / 8);
  return all;
}

// The run's constants, a table in memory that each use reads: known to the compiler as
// values, GCC 12 rebuilds each at every use (an immediate moved to a vector register and
// broadcast, three instructions), and the thirty-odd of them held in sixteen registers spill
// and reload on the classifier's critical path.
struct constantTable {
  // signed bounds: continuation bytes, the narrowed second bytes, the leads
  lanes belowC0 = repeated(0xC0), belowA0 = repeated(0xA0), below90 = repeated(0x90);
  lanes aboveC1 = repeated(0xC1), belowE0 = repeated(0xE0), aboveDf = repeated(0xDF);
  lanes belowF0 = repeated(0xF0), aboveEf = repeated(0xEF), belowF5 = repeated(0xF5);
  lanes e0 = repeated(0xE0), ed = repeated(0xED), f0 = repeated(0xF0), f4 = repeated(0xF4);
  lanes lowerCase = repeated(caseBit), aboveBacktick = repeated('a' - 1),
        belowBrace = repeated('z' + 1);
  lanes lowNibble = repeated(0x0F), cellNumber = repeated(cellBits);
  lanes cellBitLanes = bothLanes(cellBitTable);
  lanes letterRows[cellRowCount] = {bothLanes(cells.letterCells[0]),
                                    bothLanes(cells.letterCells[1]),
                                    bothLanes(cells.letterCells[2])};
  lanes noLetterRows[cellRowCount] = {bothLanes(cells.noLetterCells[0]),
                                      bothLanes(cells.noLetterCells[1]),
                                      bothLanes(cells.noLetterCells[2])};
  // the shift
  lanes one = repeated(1), alphabet = repeated(lettersInTheAlphabet);
  lanes spreadBytes = byteOfEachEight();
  lanes bitOfEach = eachWord(ownBitOfEachByte);
  // the exact answers (exactTables), and the bytes that pick them out
  lanes latin1 = bothLanes(exact.latin1), punctuation = bothLanes(exact.punctuation);
  lanes fullwidth = bothLanes(exact.fullwidth), ideographEnd = bothLanes(exact.ideographEnd);
  lanes ideographRows = bothLanes(exact.ideographRows);
  lanes pairOf = repeated(0xFE), c2 = repeated(0xC2), e2 = repeated(0xE2), x80 = repeated(0x80);
  lanes ef = repeated(0xEF), bc = repeated(0xBC), e9 = repeated(0xE9), be = repeated(0xBE);
  lanes oddBit = repeated(0x08);
};

constexpr constantTable tableInMemory{};

#include "engine_x86_strays.hpp"

inline __m256i load(const unsigned char* in) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in));
}

inline __m256i cmpgt(__m256i a, __m256i b) { return _mm256_cmpgt_epi8(a, b); }

inline __m256i same(__m256i a, __m256i b) { return _mm256_cmpeq_epi8(a, b); }

inline __m256i both(__m256i a, __m256i b) { return _mm256_and_si256(a, b); }

// 'A'..'Z', 'a'..'z': folded to lower case, above '`' and below '{'.
inline __m256i letterAnswers(__m256i bytes, const constantTable& k) {
  const __m256i folded = _mm256_or_si256(bytes, k.lowerCase);
  return both(cmpgt(folded, k.aboveBacktick), cmpgt(k.belowBrace, folded));
}

// The cell bits of 32 leads (see cellTables), as SSSE3's cells: the row byte by a shuffle of
// each row on the lead's low nibble (low), chosen by the top bits of fromC (the lead's bit 4,
// shifted up 3: D rather than C) and fromE (bit 5, shifted up 2: E), here with vpblendvb;
// then tested against cellBit, the bit of the second byte's cell. Right only for leads C0..EF.
inline __m256i cellsOf(__m256i low, __m256i fromC, __m256i fromE, __m256i cellBit,
                       const lanes* rows) {
  const __m256i rowCd = _mm256_blendv_epi8(_mm256_shuffle_epi8(rows[0], low),
                                           _mm256_shuffle_epi8(rows[1], low), fromC);
  const __m256i row = _mm256_blendv_epi8(rowCd, _mm256_shuffle_epi8(rows[2], low), fromE);
  return same(both(row, cellBit), cellBit);
}

// Byte i of a table row by index, tested against bit: all ones where the bit is set.
inline __m256i bitOf(__m256i row, __m256i index, __m256i bit) {
  return same(both(_mm256_shuffle_epi8(row, index), bit), bit);
}

struct exactLanes {
  __m256i decided, letters;
};

// The open cells that exactTables decides, for the leads among bytes; seconds and thirds are
// the bytes after them, cellOf the second byte's cell (bits 5..3) and secondBit the bit of its
// bits 2..0. Right only for well-formed leads. Each kind is picked out by its lead (and second
// byte), pairs of leads or seconds by their bits but the lowest (& FE); the deciding byte's
// bits 5..3, with the pair's odd one adding 8 (bit 0 shifted up 3), name the row's byte, and
// its bits 2..0 the bit:
//
//   ñ  C3 B1     C3 & FE = C2: Latin-1, decided by the second byte B1 = 10 110 001
//                byte 6 | 8 (C3 is odd: the upper word, U+00C0..U+00FF) = 14, bit 1
//                latin1[14] = U+00F0..U+00F7 (ð..ö are letters, ÷ is not) = 0111 1111 (bit 7
//                first): bit 1 is set, ñ is a letter
//   、 E3 80 81  E3 & FE = E2 and second 80: punctuation, decided by the third byte
//                81 = 10 000 001: byte 0 | 8 (E3 odd: U+3000..U+303F) = 8, bit 1
//                punctuation[8] = U+3000..U+3007 (々 and 〆 are letters) = 0110 0000:
//                bit 1 is clear, 、 is no letter, and decided
//
// The ideographs' last cell, U+9E00..U+9FFF (E9 B8..E9 BF), is decided by its rows of 64:
// ideographRows' bit of the second byte says the row is all letters; the last row, E9 BE and
// E9 BF, goes by its third byte as the others do.
inline exactLanes exactOf(__m256i bytes, __m256i seconds, __m256i thirds, __m256i cellOf,
                          __m256i secondBit, const constantTable& k) {
  const __m256i leadOdd = both(_mm256_slli_epi16(bytes, 3), k.oddBit);
  const __m256i secondOdd = both(_mm256_slli_epi16(seconds, 3), k.oddBit);
  const __m256i thirdCell = both(_mm256_srli_epi16(thirds, 3), k.cellNumber);
  const __m256i thirdBit = _mm256_shuffle_epi8(k.cellBitLanes, both(thirds, k.cellNumber));
  const __m256i leadPair = both(bytes, k.pairOf);
  const __m256i secondPair = both(seconds, k.pairOf);
  const __m256i isEf = same(bytes, k.ef);
  const __m256i isE9 = same(bytes, k.e9);
  const __m256i latin1 = same(leadPair, k.c2);
  const __m256i punctuation = both(same(leadPair, k.e2), same(seconds, k.x80));
  const __m256i fullwidth = both(isEf, same(secondPair, k.bc));
  const __m256i ideographEnd = both(isE9, same(secondPair, k.be));
  const __m256i rows = both(isE9, bitOf(k.ideographRows, cellOf, secondBit));
  const __m256i thirdByLead = _mm256_or_si256(thirdCell, leadOdd);
  const __m256i thirdBySecond = _mm256_or_si256(thirdCell, secondOdd);
  const __m256i found = _mm256_or_si256(
      _mm256_or_si256(both(latin1, bitOf(k.latin1, _mm256_or_si256(cellOf, leadOdd), secondBit)),
                      both(punctuation, bitOf(k.punctuation, thirdByLead, thirdBit))),
      _mm256_or_si256(
          both(fullwidth, bitOf(k.fullwidth, thirdBySecond, thirdBit)),
          _mm256_or_si256(both(ideographEnd, bitOf(k.ideographEnd, thirdBySecond, thirdBit)),
                          rows)));
  const __m256i decided =
      _mm256_or_si256(_mm256_or_si256(latin1, punctuation),
                      _mm256_or_si256(_mm256_or_si256(fullwidth, ideographEnd), rows));
  return {decided, found};
}

inline mask bitsOf(__m256i answers) { return static_cast<mask>(_mm256_movemask_epi8(answers)); }

// Both lanes' letters shifted, each lane as SSSE3's shiftLane (whose comment draws the prefix
// sum): _mm256_slli_si256 moves bytes within each lane, so each lane counts its own key
// letters, and its window (lowWindow, highWindow) fills its half of the register.
inline __m256i shiftLanes(__m256i bytes, __m256i letterLanes, __m256i keyLanes,
                          const uint8_t* lowWindow, const uint8_t* highWindow,
                          const constantTable& k) {
  const __m256i ones = both(keyLanes, k.one);
  __m256i before = _mm256_add_epi8(ones, _mm256_slli_si256(ones, 1));
  before = _mm256_add_epi8(before, _mm256_slli_si256(before, 2));
  before = _mm256_add_epi8(before, _mm256_slli_si256(before, 4));
  before = _mm256_add_epi8(before, _mm256_slli_si256(before, 8));
  before = _mm256_sub_epi8(before, ones);
  const __m256i shifts = _mm256_loadu2_m128i(reinterpret_cast<const __m128i*>(highWindow),
                                             reinterpret_cast<const __m128i*>(lowWindow));
  const __m256i shift = both(_mm256_shuffle_epi8(shifts, before), letterLanes);
  const __m256i reached = _mm256_add_epi8(_mm256_or_si256(bytes, k.lowerCase), shift);
  const __m256i wraps = both(same(_mm256_max_epu8(reached, k.belowBrace), reached), letterLanes);
  return _mm256_sub_epi8(_mm256_add_epi8(bytes, shift), both(wraps, k.alphabet));
}

// Mask bits to bytes: bit i becomes 0xFF or 0 in byte i. The shuffle copies the mask's byte
// k into bytes 8k..8k+7 (within each lane: the mask is in every 4 bytes), and each byte keeps
// its own bit of it.
inline __m256i bytesOf(mask bits, const constantTable& k) {
  const __m256i spread =
      _mm256_shuffle_epi8(_mm256_set1_epi32(static_cast<int>(bits)), k.spreadBytes);
  const __m256i bit = k.bitOfEach;
  return same(both(spread, bit), bit);
}

struct kernels : writesGroupsByShuffle {
  static constexpr size_t blockBytes = avx2::blockBytes;
  using mask = avx2::mask;
  using constants = const constantTable*;
  static constexpr bool answersOpenCells = true;

  // The table's address read through a volatile pointer: unknown to the compiler, each use is
  // one load.
  static constants makeConstants() {
    const constantTable* const volatile through = &tableInMemory;
    return through;
  }

  // 32 bytes at in, reading in[0, 35).
  static byteClasses<mask> classes(const unsigned char* in, const constants& constantsOfRun) {
    const constantTable& k = *constantsOfRun;
    const __m256i bytes = load(in);
    const __m256i second = load(in + 1);
    const __m256i third = load(in + 2);
    const __m256i next1 = cmpgt(k.belowC0, second);
    const __m256i next2 = cmpgt(k.belowC0, third);
    const __m256i next3 = cmpgt(k.belowC0, load(in + 3));
    const __m256i secondBelowA0 = cmpgt(k.belowA0, second);
    const __m256i secondBelow90 = cmpgt(k.below90, second);
    const __m256i narrowedOut =
        _mm256_or_si256(_mm256_or_si256(both(same(bytes, k.e0), secondBelowA0),
                                        _mm256_andnot_si256(secondBelowA0, same(bytes, k.ed))),
                        _mm256_or_si256(both(same(bytes, k.f0), secondBelow90),
                                        _mm256_andnot_si256(secondBelow90, same(bytes, k.f4))));
    const __m256i twoLead = both(cmpgt(bytes, k.aboveC1), cmpgt(k.belowE0, bytes));
    const __m256i threeLead = both(cmpgt(bytes, k.aboveDf), cmpgt(k.belowF0, bytes));
    const __m256i fourLead = both(cmpgt(bytes, k.aboveEf), cmpgt(k.belowF5, bytes));
    const __m256i two = both(twoLead, next1);
    const __m256i three = _mm256_andnot_si256(narrowedOut, both(threeLead, both(next1, next2)));
    const __m256i four =
        _mm256_andnot_si256(narrowedOut, both(both(fourLead, next1), both(next2, next3)));
    const __m256i low = both(bytes, k.lowNibble);
    const __m256i fromC = _mm256_slli_epi16(bytes, 3);
    const __m256i fromE = _mm256_slli_epi16(bytes, 2);
    const __m256i cellOf = both(_mm256_srli_epi16(second, 3), k.cellNumber);
    const __m256i cellBit = _mm256_shuffle_epi8(k.cellBitLanes, cellOf);
    byteClasses<mask> c;
    c.ascii = ~bitsOf(bytes);
    c.asciiLetters = bitsOf(letterAnswers(bytes, k));
    c.two = bitsOf(two);
    c.three = bitsOf(three);
    c.four = bitsOf(four);
    c.letterCells = bitsOf(cellsOf(low, fromC, fromE, cellBit, k.letterRows));
    c.noLetterCells = bitsOf(cellsOf(low, fromC, fromE, cellBit, k.noLetterRows));
    return c;
  }

  // The open cells exactTables decides, for the leads of in[0, 32); reads in[0, 34). Asked
  // only for a block with open leads, so text without them pays nothing for it.
  static exactMasks<mask> exactCells(const unsigned char* in, const constants& constantsOfRun) {
    const constantTable& k = *constantsOfRun;
    const __m256i bytes = load(in);
    const __m256i second = load(in + 1);
    const __m256i cellOf = both(_mm256_srli_epi16(second, 3), k.cellNumber);
    const __m256i secondBit = _mm256_shuffle_epi8(k.cellBitLanes, both(second, k.cellNumber));
    const exactLanes found = exactOf(bytes, second, load(in + 2), cellOf, secondBit, k);
    return {bitsOf(found.decided), bitsOf(found.letters)};
  }

  static void shift(const unsigned char* in, unsigned char* out, mask letterBits, mask keyLetters,
                    const keyCursor& key, const constants& constantsOfRun) {
    const constantTable& k = *constantsOfRun;
    const __m256i bytes = load(in);
    const auto lowerLane = static_cast<size_t>(std::popcount(keyLetters & lowerLaneBits));
    const __m256i shifted = shiftLanes(bytes, bytesOf(letterBits, k), bytesOf(keyLetters, k),
                                       &key.shifts[key.at], &key.shifts[key.at + lowerLane], k);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), shifted);
  }

  // The letters' lanes come straight from the compare, with no trip through bits.
  static bool asciiBlock(const unsigned char* in, unsigned char* out, keyCursor& key,
                         const constants& constantsOfRun) {
    const constantTable& k = *constantsOfRun;
    const __m256i bytes = load(in);
    if (_mm256_movemask_epi8(bytes) != 0) return false;
    const __m256i letterLanes = letterAnswers(bytes, k);
    const mask letterBits = bitsOf(letterLanes);
    const auto lowerLane = static_cast<size_t>(std::popcount(letterBits & lowerLaneBits));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out),
                        shiftLanes(bytes, letterLanes, letterLanes, &key.shifts[key.at],
                                   &key.shifts[key.at + lowerLane], k));
    advance(key, letterBits);
    return true;
  }
};

#include "engine_set_end.hpp"

#endif
