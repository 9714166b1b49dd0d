// SPDX-License-Identifier: MIT
// The x86 kernels, SSSE3 and AVX2: the classes of a block's bytes, the shift of its ASCII
// letters, the loop of ASCII blocks, the write of a group of stray bytes, each path's run
// compiled for its instruction set, and the processor probe. Each function enables its own
// instruction set, so the file builds for any x86 processor and the probe decides at run time.
// Included by engine.cpp alone.
#pragma once

#include "engine.hpp"

#ifdef VIGENERE_X86
#include <immintrin.h>
#if __has_include(<sys/platform/x86.h>)
// The C library's header spells bool the C way, which only g++ takes in C++.
#if defined(__clang__) && !defined(_Bool)
#define _Bool bool
#include <sys/platform/x86.h>
#undef _Bool
#else
#include <sys/platform/x86.h>
#endif
#define VIGENERE_LIBC_CPU_FEATURES 1
#endif

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <utility>

#include "cipher.hpp"
#include "engine_block.hpp"
#include "engine_tables.hpp"

namespace {

// Both paths take blocks of 32 bytes: SSSE3 as two 16-byte lanes, AVX2 as one register of two
// lanes, and its byte shuffles, like SSSE3's, work within a lane.
constexpr size_t laneBytes = 16;
static_assert(blockBytes == 2 * laneBytes, "the x86 kernels take a block as two lanes");
constexpr blockMask lowerLaneBits = (blockMask{1} << laneBytes) - 1;
// Byte i holds bit i: a mask's byte spread over 8 bytes, each tested against its own bit.
constexpr uint64_t bitOfEachByte = 0x8040201008040201u;

// The two vector widths stand side by side on purpose: the same lines, 16 bytes twice or 32
// bytes once, so each can be read against the other and against engine_portable.hpp.
// Bytes 0x80..0xFF are negative as signed bytes, so a signed compare against a bound of
// 0x80 or more never takes an ASCII byte for one of them.

__attribute__((target("ssse3"))) inline __m128i load16(const unsigned char* in) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(in));
}

// low <= byte <= high, for 0x80 <= low <= high < 0xFF; at low 0x80 the upper bound alone
// says it, as 0x7F would be the largest signed byte, not the smallest negative one.
__attribute__((target("ssse3"))) inline __m128i within16(__m128i bytes, unsigned low,
                                                         unsigned high) {
  const __m128i belowHigh = _mm_cmpgt_epi8(_mm_set1_epi8(static_cast<char>(high + 1)), bytes);
  if (low == 0x80) return belowHigh;
  return _mm_and_si128(_mm_cmpgt_epi8(bytes, _mm_set1_epi8(static_cast<char>(low - 1))), belowHigh);
}

__attribute__((target("ssse3"))) inline __m128i is16(__m128i bytes, unsigned value) {
  return _mm_cmpeq_epi8(bytes, _mm_set1_epi8(static_cast<char>(value)));
}

__attribute__((target("ssse3"))) inline __m128i letterMask16(__m128i bytes) {
  const __m128i folded = _mm_or_si128(bytes, _mm_set1_epi8(0x20));
  return _mm_and_si128(_mm_cmpgt_epi8(folded, _mm_set1_epi8('a' - 1)),
                       _mm_cmpgt_epi8(_mm_set1_epi8('z' + 1), folded));
}

// The cell bits of 16 leads, seconds the bytes after them: the row byte by a shuffle of each
// group's 16 rows on the lead's low nibble, chosen by the lead's bits 4 (C or D) and 5 (E),
// then tested against the bit of the second byte's cell. Right only for leads C0..EF.
__attribute__((target("ssse3"))) inline __m128i selectByTopBit16(__m128i selector, __m128i clear,
                                                                 __m128i set) {
  const __m128i chosen = _mm_cmpgt_epi8(_mm_setzero_si128(), selector);
  return _mm_or_si128(_mm_and_si128(chosen, set), _mm_andnot_si128(chosen, clear));
}

__attribute__((target("ssse3"))) inline __m128i cells16(__m128i leads, __m128i seconds,
                                                        const cellRows& rows) {
  const __m128i low = _mm_and_si128(leads, _mm_set1_epi8(0x0F));
  const __m128i rowCd =
      selectByTopBit16(_mm_slli_epi16(leads, 3), _mm_shuffle_epi8(load16(rows[0].data()), low),
                       _mm_shuffle_epi8(load16(rows[1].data()), low));
  const __m128i row = selectByTopBit16(_mm_slli_epi16(leads, 2), rowCd,
                                       _mm_shuffle_epi8(load16(rows[2].data()), low));
  const __m128i cellOf = _mm_and_si128(_mm_srli_epi16(seconds, 3), _mm_set1_epi8(7));
  const __m128i cellBit = _mm_shuffle_epi8(load16(cellBitTable.data()), cellOf);
  return _mm_cmpeq_epi8(_mm_and_si128(row, cellBit), cellBit);
}

struct classes16 {
  __m128i ascii, asciiLetters, two, three, four, letterCells, noLetterCells;
};

// 16 bytes at in, reading in[0, 19).
__attribute__((target("ssse3"))) inline classes16 half16(const unsigned char* in) {
  const __m128i bytes = load16(in);
  const __m128i second = load16(in + 1);
  const __m128i next1 = within16(second, 0x80, 0xBF);
  const __m128i next2 = within16(load16(in + 2), 0x80, 0xBF);
  const __m128i next3 = within16(load16(in + 3), 0x80, 0xBF);
  const __m128i secondBelowA0 = within16(second, 0x80, 0x9F);
  const __m128i secondBelow90 = within16(second, 0x80, 0x8F);
  const __m128i narrowedOut =
      _mm_or_si128(_mm_or_si128(_mm_and_si128(is16(bytes, 0xE0), secondBelowA0),
                                _mm_andnot_si128(secondBelowA0, is16(bytes, 0xED))),
                   _mm_or_si128(_mm_and_si128(is16(bytes, 0xF0), secondBelow90),
                                _mm_andnot_si128(secondBelow90, is16(bytes, 0xF4))));
  const __m128i two = _mm_and_si128(within16(bytes, 0xC2, 0xDF), next1);
  const __m128i three = _mm_andnot_si128(
      narrowedOut, _mm_and_si128(within16(bytes, 0xE0, 0xEF), _mm_and_si128(next1, next2)));
  const __m128i four =
      _mm_andnot_si128(narrowedOut, _mm_and_si128(_mm_and_si128(within16(bytes, 0xF0, 0xF4), next1),
                                                  _mm_and_si128(next2, next3)));
  return {bytes,
          letterMask16(bytes),
          two,
          three,
          four,
          cells16(bytes, second, cells.letterCells),
          cells16(bytes, second, cells.noLetterCells)};
}

__attribute__((target("ssse3"))) inline blockMask bits16(__m128i low, __m128i high) {
  return static_cast<blockMask>(_mm_movemask_epi8(low)) |
         static_cast<blockMask>(_mm_movemask_epi8(high)) << laneBytes;
}

__attribute__((target("ssse3"))) byteClasses classesSsse3(const unsigned char* in) {
  const classes16 low = half16(in);
  const classes16 high = half16(in + laneBytes);
  byteClasses c;
  c.ascii = ~bits16(low.ascii, high.ascii);
  c.asciiLetters = bits16(low.asciiLetters, high.asciiLetters);
  c.two = bits16(low.two, high.two);
  c.three = bits16(low.three, high.three);
  c.four = bits16(low.four, high.four);
  c.letterCells = bits16(low.letterCells, high.letterCells);
  c.noLetterCells = bits16(low.noLetterCells, high.noLetterCells);
  return c;
}

__attribute__((target("avx2"))) inline __m256i load32(const unsigned char* in) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in));
}

// The AVX2 run's constants, a table in memory that each use reads: known to the compiler as
// values, GCC 12 rebuilds each at every use (an immediate moved to a vector register and
// broadcast, three instructions), and the thirty-odd of them held in sixteen registers spill
// and reload on the classifier's critical path. So the run takes the table through a volatile
// read of its address, once per run; a use is then one load folded into the instruction.
struct alignas(32) lanes32 {
  std::array<uint8_t, 32> bytes;
  __attribute__((target("avx2"))) operator __m256i() const {
    return _mm256_load_si256(reinterpret_cast<const __m256i*>(bytes.data()));
  }
};

constexpr lanes32 repeated(uint8_t byte) {
  lanes32 lanes{};
  lanes.bytes.fill(byte);
  return lanes;
}

constexpr lanes32 bothLanes(const std::array<uint8_t, rowBytes>& row) {
  lanes32 lanes{};
  for (size_t at = 0; at < lanes.bytes.size(); ++at) lanes.bytes[at] = row[at % laneBytes];
  return lanes;
}

struct constants32 {
  // signed bounds: continuation bytes, the narrowed second bytes, the leads
  lanes32 belowC0 = repeated(0xC0), belowA0 = repeated(0xA0), below90 = repeated(0x90);
  lanes32 aboveC1 = repeated(0xC1), belowE0 = repeated(0xE0), aboveDf = repeated(0xDF);
  lanes32 belowF0 = repeated(0xF0), aboveEf = repeated(0xEF), belowF5 = repeated(0xF5);
  lanes32 e0 = repeated(0xE0), ed = repeated(0xED), f0 = repeated(0xF0), f4 = repeated(0xF4);
  lanes32 caseBit = repeated(0x20), aboveBacktick = repeated('a' - 1),
          belowBrace = repeated('z' + 1);
  lanes32 lowNibble = repeated(0x0F), cellBits = repeated(cellsPerRow - 1);
  lanes32 cellBitLanes = bothLanes(cellBitTable);
  lanes32 letterRows[cellRowCount] = {bothLanes(cells.letterCells[0]),
                                      bothLanes(cells.letterCells[1]),
                                      bothLanes(cells.letterCells[2])};
  lanes32 noLetterRows[cellRowCount] = {bothLanes(cells.noLetterCells[0]),
                                        bothLanes(cells.noLetterCells[1]),
                                        bothLanes(cells.noLetterCells[2])};
  // the shift
  lanes32 one = repeated(1), alphabet = repeated(lettersInTheAlphabet);
  lanes32 spreadBytes = {{0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1,
                          2, 2, 2, 2, 2, 2, 2, 2, 3, 3, 3, 3, 3, 3, 3, 3}};
  lanes32 bitOfEach = {{1, 2, 4, 8, 16, 32, 64, 128, 1, 2, 4, 8, 16, 32, 64, 128,
                        1, 2, 4, 8, 16, 32, 64, 128, 1, 2, 4, 8, 16, 32, 64, 128}};
  // the exact answers (exactTables), and the bytes that pick them out
  lanes32 latin1 = bothLanes(exact.latin1), punctuation = bothLanes(exact.punctuation);
  lanes32 fullwidth = bothLanes(exact.fullwidth), ideographEnd = bothLanes(exact.ideographEnd);
  lanes32 ideographRows = bothLanes(exact.ideographRows);
  lanes32 pairOf = repeated(0xFE), c2 = repeated(0xC2), e2 = repeated(0xE2), x80 = repeated(0x80);
  lanes32 ef = repeated(0xEF), bc = repeated(0xBC), e9 = repeated(0xE9), be = repeated(0xBE);
  lanes32 oddBit = repeated(0x08);
};

constexpr constants32 avx2Constants{};

inline const constants32& constantsAvx2() {
  const constants32* const volatile through = &avx2Constants;
  return *through;
}

__attribute__((target("avx2"))) inline __m256i cmpgt(__m256i a, __m256i b) {
  return _mm256_cmpgt_epi8(a, b);
}

__attribute__((target("avx2"))) inline __m256i letterMask32(__m256i bytes, const constants32& k) {
  const __m256i folded = _mm256_or_si256(bytes, k.caseBit);
  return _mm256_and_si256(_mm256_cmpgt_epi8(folded, k.aboveBacktick),
                          _mm256_cmpgt_epi8(k.belowBrace, folded));
}

__attribute__((target("avx2"))) inline __m256i cells32(__m256i low, __m256i fromC, __m256i fromE,
                                                       __m256i cellBit, const lanes32* rows) {
  const __m256i rowCd = _mm256_blendv_epi8(_mm256_shuffle_epi8(rows[0], low),
                                           _mm256_shuffle_epi8(rows[1], low), fromC);
  const __m256i row = _mm256_blendv_epi8(rowCd, _mm256_shuffle_epi8(rows[2], low), fromE);
  return _mm256_cmpeq_epi8(_mm256_and_si256(row, cellBit), cellBit);
}

// Byte i of table by index, tested against bit: all ones where the bit is set.
__attribute__((target("avx2"))) inline __m256i bitOf32(__m256i table, __m256i index, __m256i bit) {
  return _mm256_cmpeq_epi8(_mm256_and_si256(_mm256_shuffle_epi8(table, index), bit), bit);
}

struct exactCells32 {
  __m256i decided, letters;
};

// The open cells that exactTables decides (see there), for the leads among bytes; seconds and
// thirds are the bytes after them. Right only for well-formed leads.
__attribute__((target("avx2"))) inline __m256i same32(__m256i a, __m256i b) {
  return _mm256_cmpeq_epi8(a, b);
}

__attribute__((target("avx2"))) inline __m256i both32(__m256i a, __m256i b) {
  return _mm256_and_si256(a, b);
}

__attribute__((target("avx2"))) inline exactCells32 exact32(__m256i bytes, __m256i seconds,
                                                            __m256i thirds, __m256i cellOf,
                                                            __m256i secondBit,
                                                            const constants32& k) {
  const __m256i leadOdd = both32(_mm256_slli_epi16(bytes, 3), k.oddBit);
  const __m256i secondOdd = both32(_mm256_slli_epi16(seconds, 3), k.oddBit);
  const __m256i thirdCell = both32(_mm256_srli_epi16(thirds, 3), k.cellBits);
  const __m256i thirdBit = _mm256_shuffle_epi8(k.cellBitLanes, both32(thirds, k.cellBits));
  const __m256i leadPair = both32(bytes, k.pairOf);
  const __m256i secondPair = both32(seconds, k.pairOf);
  const __m256i isEf = same32(bytes, k.ef);
  const __m256i isE9 = same32(bytes, k.e9);
  const __m256i latin1 = same32(leadPair, k.c2);
  const __m256i punctuation = both32(same32(leadPair, k.e2), same32(seconds, k.x80));
  const __m256i fullwidth = both32(isEf, same32(secondPair, k.bc));
  const __m256i ideographEnd = both32(isE9, same32(secondPair, k.be));
  const __m256i rows = both32(isE9, bitOf32(k.ideographRows, cellOf, secondBit));
  const __m256i thirdByLead = _mm256_or_si256(thirdCell, leadOdd);
  const __m256i thirdBySecond = _mm256_or_si256(thirdCell, secondOdd);
  const __m256i found = _mm256_or_si256(
      _mm256_or_si256(
          both32(latin1, bitOf32(k.latin1, _mm256_or_si256(cellOf, leadOdd), secondBit)),
          both32(punctuation, bitOf32(k.punctuation, thirdByLead, thirdBit))),
      _mm256_or_si256(
          both32(fullwidth, bitOf32(k.fullwidth, thirdBySecond, thirdBit)),
          _mm256_or_si256(both32(ideographEnd, bitOf32(k.ideographEnd, thirdBySecond, thirdBit)),
                          rows)));
  const __m256i decided =
      _mm256_or_si256(_mm256_or_si256(latin1, punctuation),
                      _mm256_or_si256(_mm256_or_si256(fullwidth, ideographEnd), rows));
  return {decided, found};
}

__attribute__((target("avx2"))) inline blockMask bits32(__m256i mask) {
  return static_cast<blockMask>(_mm256_movemask_epi8(mask));
}

// 32 bytes at in, reading in[0, 35). A signed compare against a bound of 0x80 or more never
// takes an ASCII byte for one of them; at 0x80 the upper bound alone says it.
__attribute__((target("avx2"))) byteClasses classesAvx2(const unsigned char* in,
                                                        const constants32& k) {
  const __m256i bytes = load32(in);
  const __m256i second = load32(in + 1);
  const __m256i third = load32(in + 2);
  const __m256i next1 = cmpgt(k.belowC0, second);
  const __m256i next2 = cmpgt(k.belowC0, third);
  const __m256i next3 = cmpgt(k.belowC0, load32(in + 3));
  const __m256i secondBelowA0 = cmpgt(k.belowA0, second);
  const __m256i secondBelow90 = cmpgt(k.below90, second);
  const __m256i narrowedOut = _mm256_or_si256(
      _mm256_or_si256(_mm256_and_si256(_mm256_cmpeq_epi8(bytes, k.e0), secondBelowA0),
                      _mm256_andnot_si256(secondBelowA0, _mm256_cmpeq_epi8(bytes, k.ed))),
      _mm256_or_si256(_mm256_and_si256(_mm256_cmpeq_epi8(bytes, k.f0), secondBelow90),
                      _mm256_andnot_si256(secondBelow90, _mm256_cmpeq_epi8(bytes, k.f4))));
  const __m256i twoLead = _mm256_and_si256(cmpgt(bytes, k.aboveC1), cmpgt(k.belowE0, bytes));
  const __m256i threeLead = _mm256_and_si256(cmpgt(bytes, k.aboveDf), cmpgt(k.belowF0, bytes));
  const __m256i fourLead = _mm256_and_si256(cmpgt(bytes, k.aboveEf), cmpgt(k.belowF5, bytes));
  const __m256i two = _mm256_and_si256(twoLead, next1);
  const __m256i three =
      _mm256_andnot_si256(narrowedOut, _mm256_and_si256(threeLead, _mm256_and_si256(next1, next2)));
  const __m256i four = _mm256_andnot_si256(
      narrowedOut,
      _mm256_and_si256(_mm256_and_si256(fourLead, next1), _mm256_and_si256(next2, next3)));
  // The cell bits: the row byte by a shuffle of each row on the lead's low nibble, chosen by
  // the lead's bits 4 (C or D) and 5 (E), then tested against the bit of the second byte's
  // cell. Right only for leads C0..EF.
  const __m256i low = _mm256_and_si256(bytes, k.lowNibble);
  const __m256i fromC = _mm256_slli_epi16(bytes, 3);
  const __m256i fromE = _mm256_slli_epi16(bytes, 2);
  const __m256i cellOf = _mm256_and_si256(_mm256_srli_epi16(second, 3), k.cellBits);
  const __m256i cellBit = _mm256_shuffle_epi8(k.cellBitLanes, cellOf);
  byteClasses c;
  c.ascii = ~bits32(bytes);
  c.asciiLetters = bits32(letterMask32(bytes, k));
  c.two = bits32(two);
  c.three = bits32(three);
  c.four = bits32(four);
  c.letterCells = bits32(cells32(low, fromC, fromE, cellBit, k.letterRows));
  c.noLetterCells = bits32(cells32(low, fromC, fromE, cellBit, k.noLetterRows));
  return c;
}

// The open cells exactTables decides, for the leads of in[0, 32); reads in[0, 34). Asked only
// for a block with open leads, so text without them pays nothing for it.
__attribute__((target("avx2"))) exactMasks exactCellsAvx2(const unsigned char* in,
                                                          const constants32& k) {
  const __m256i bytes = load32(in);
  const __m256i second = load32(in + 1);
  const __m256i cellOf = _mm256_and_si256(_mm256_srli_epi16(second, 3), k.cellBits);
  const __m256i secondBit =
      _mm256_shuffle_epi8(k.cellBitLanes, _mm256_and_si256(second, k.cellBits));
  const exactCells32 found = exact32(bytes, second, load32(in + 2), cellOf, secondBit, k);
  return {bits32(found.decided), bits32(found.letters)};
}

// The vector shift: each byte's count of key letters before it (shift-and-add within each
// 16-byte lane), its shift fetched by a byte shuffle of the key window, add, and one
// compare-and-subtract of 26 on the lower-cased value. The shuffle works within a lane, so
// each lane gets its own window: the upper one starts after the lower's key letters.
// Non-letters get shift 0 and no wrap.
__attribute__((target("ssse3"))) inline __m128i shiftLane16(__m128i bytes, __m128i letterLanes,
                                                            __m128i keyLanes,
                                                            const uint8_t* window) {
  const __m128i ones = _mm_and_si128(keyLanes, _mm_set1_epi8(1));
  __m128i before = _mm_add_epi8(ones, _mm_slli_si128(ones, 1));
  before = _mm_add_epi8(before, _mm_slli_si128(before, 2));
  before = _mm_add_epi8(before, _mm_slli_si128(before, 4));
  before = _mm_add_epi8(before, _mm_slli_si128(before, 8));
  before = _mm_sub_epi8(before, ones);
  const __m128i shifts = _mm_loadu_si128(reinterpret_cast<const __m128i*>(window));
  const __m128i shift = _mm_and_si128(_mm_shuffle_epi8(shifts, before), letterLanes);
  // Up to 'z' + 25, past 127: compare unsigned, as max(x, '{') == x; '{' itself is no
  // letter, so the test is kept to letters.
  const __m128i afterZ = _mm_set1_epi8('z' + 1);
  const __m128i reached = _mm_add_epi8(_mm_or_si128(bytes, _mm_set1_epi8(0x20)), shift);
  const __m128i wraps =
      _mm_and_si128(_mm_cmpeq_epi8(_mm_max_epu8(reached, afterZ), reached), letterLanes);
  return _mm_sub_epi8(_mm_add_epi8(bytes, shift),
                      _mm_and_si128(wraps, _mm_set1_epi8(lettersInTheAlphabet)));
}

// Mask bits to bytes: bit i of mask becomes 0xFF or 0 in byte i.
__attribute__((target("ssse3"))) inline __m128i bytesOf16(blockMask mask) {
  const __m128i spread =
      _mm_shuffle_epi8(_mm_cvtsi32_si128(static_cast<int>(mask)),
                       _mm_setr_epi8(0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1));
  const __m128i bit = _mm_set1_epi64x(static_cast<long long>(bitOfEachByte));
  return _mm_cmpeq_epi8(_mm_and_si128(spread, bit), bit);
}

__attribute__((target("ssse3"))) void shiftSsse3(const unsigned char* in, unsigned char* out,
                                                 blockMask letterBits, blockMask keyLetters,
                                                 const keyCursor& key) {
  const __m128i low = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in));
  const __m128i high = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + laneBytes));
  const auto lowerLane = static_cast<size_t>(std::popcount(keyLetters & lowerLaneBits));
  const __m128i lowShifted =
      shiftLane16(low, bytesOf16(letterBits), bytesOf16(keyLetters), &key.shifts[key.at]);
  const __m128i highShifted =
      shiftLane16(high, bytesOf16(letterBits >> laneBytes), bytesOf16(keyLetters >> laneBytes),
                  &key.shifts[key.at + lowerLane]);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out), lowShifted);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out + laneBytes), highShifted);
}

__attribute__((target("avx2"))) inline __m256i shiftLanes32(__m256i bytes, __m256i letterLanes,
                                                            __m256i keyLanes,
                                                            const uint8_t* lowWindow,
                                                            const uint8_t* highWindow,
                                                            const constants32& k) {
  const __m256i ones = _mm256_and_si256(keyLanes, k.one);
  __m256i before = _mm256_add_epi8(ones, _mm256_slli_si256(ones, 1));
  before = _mm256_add_epi8(before, _mm256_slli_si256(before, 2));
  before = _mm256_add_epi8(before, _mm256_slli_si256(before, 4));
  before = _mm256_add_epi8(before, _mm256_slli_si256(before, 8));
  before = _mm256_sub_epi8(before, ones);
  const __m256i shifts = _mm256_loadu2_m128i(reinterpret_cast<const __m128i*>(highWindow),
                                             reinterpret_cast<const __m128i*>(lowWindow));
  const __m256i shift = _mm256_and_si256(_mm256_shuffle_epi8(shifts, before), letterLanes);
  const __m256i reached = _mm256_add_epi8(_mm256_or_si256(bytes, k.caseBit), shift);
  const __m256i wraps = _mm256_and_si256(
      _mm256_cmpeq_epi8(_mm256_max_epu8(reached, k.belowBrace), reached), letterLanes);
  return _mm256_sub_epi8(_mm256_add_epi8(bytes, shift), _mm256_and_si256(wraps, k.alphabet));
}

__attribute__((target("avx2"))) inline __m256i bytesOf32(blockMask mask, const constants32& k) {
  const __m256i spread =
      _mm256_shuffle_epi8(_mm256_set1_epi32(static_cast<int>(mask)), k.spreadBytes);
  const __m256i bit = k.bitOfEach;
  return _mm256_cmpeq_epi8(_mm256_and_si256(spread, bit), bit);
}

__attribute__((target("avx2"))) void shiftAvx2(const unsigned char* in, unsigned char* out,
                                               blockMask letterBits, blockMask keyLetters,
                                               const keyCursor& key, const constants32& k) {
  const __m256i bytes = load32(in);
  const auto lowerLane = static_cast<size_t>(std::popcount(keyLetters & lowerLaneBits));
  const __m256i shifted = shiftLanes32(bytes, bytesOf32(letterBits, k), bytesOf32(keyLetters, k),
                                       &key.shifts[key.at], &key.shifts[key.at + lowerLane], k);
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), shifted);
}

// A block of ASCII alone: its letters are its key letters, and the masks come straight from
// the compare, with no trip through bits. Returns false, storing nothing, for any other block.
__attribute__((target("ssse3,popcnt"))) bool asciiBlockSsse3(const unsigned char* in,
                                                             unsigned char* out, keyCursor& key) {
  const __m128i low = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in));
  const __m128i high = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + laneBytes));
  if (_mm_movemask_epi8(_mm_or_si128(low, high)) != 0) return false;
  const __m128i lowLetters = letterMask16(low);
  const __m128i highLetters = letterMask16(high);
  const blockMask letterBits = bits16(lowLetters, highLetters);
  const auto lowerLane = static_cast<size_t>(std::popcount(letterBits & lowerLaneBits));
  const __m128i lowShifted = shiftLane16(low, lowLetters, lowLetters, &key.shifts[key.at]);
  const __m128i highShifted =
      shiftLane16(high, highLetters, highLetters, &key.shifts[key.at + lowerLane]);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out), lowShifted);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out + laneBytes), highShifted);
  advance(key, letterBits);
  return true;
}

__attribute__((target("avx2,popcnt"))) bool asciiBlockAvx2(const unsigned char* in,
                                                           unsigned char* out, keyCursor& key,
                                                           const constants32& k) {
  const __m256i bytes = load32(in);
  if (_mm256_movemask_epi8(bytes) != 0) return false;
  const __m256i letterLanes = letterMask32(bytes, k);
  const blockMask letterBits = bits32(letterLanes);
  const auto lowerLane = static_cast<size_t>(std::popcount(letterBits & lowerLaneBits));
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(out),
                      shiftLanes32(bytes, letterLanes, letterLanes, &key.shifts[key.at],
                                   &key.shifts[key.at + lowerLane], k));
  advance(key, letterBits);
  return true;
}

__attribute__((target("ssse3"))) inline void writeGroup16(const unsigned char* group,
                                                          const strayPattern& pattern,
                                                          unsigned char* out) {
  const __m128i source =
      _mm_or_si128(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(group)),
                   _mm_setr_epi8(0, 0, 0, 0, 0, 0, 0, 0, static_cast<char>(0xEF),
                                 static_cast<char>(0xBF), static_cast<char>(0xBD), 0, 0, 0, 0, 0));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out),
                   _mm_shuffle_epi8(source, load16(pattern.take.data())));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out + laneBytes),
                   _mm_shuffle_epi8(source, load16(pattern.take.data() + laneBytes)));
}

// Each path's run is compiled for its own instruction set, with everything it calls inlined
// into it: the shared code between the vector steps then uses popcnt and stays in registers.
template <runMode mode>
__attribute__((target("avx2,popcnt,bmi"), flatten)) runEnd runAvx2(const unsigned char* in,
                                                                   size_t size, unsigned char* out,
                                                                   runState& state) {
  return runToEnd<encryptPath::avx2, mode>(in, size, out, state);
}

__attribute__((target("avx2,popcnt,bmi"), flatten)) inline blockMasks classifyAvx2(
    const unsigned char* in, blockMask carryIn) {
  return classifyOne<encryptPath::avx2>(in, carryIn);
}

template <runMode mode>
__attribute__((target("ssse3,popcnt"), flatten)) runEnd runSsse3(const unsigned char* in,
                                                                 size_t size, unsigned char* out,
                                                                 runState& state) {
  return runToEnd<encryptPath::ssse3, mode>(in, size, out, state);
}

// What the processor runs: each run also counts with popcnt, which the vector sets do not
// imply. The C library asked the processor before main; __builtin_cpu_supports would have
// libgcc ask again in a constructor on every start, and in a virtual machine each cpuid traps
// to the hypervisor: about a tenth of a small file's whole run.
#ifdef VIGENERE_LIBC_CPU_FEATURES
bool ssse3Supported() { return CPU_FEATURE_ACTIVE(SSSE3) && CPU_FEATURE_ACTIVE(POPCNT); }
bool avx2Supported() { return CPU_FEATURE_ACTIVE(AVX2) && CPU_FEATURE_ACTIVE(POPCNT); }
#else
bool ssse3Supported() {
  return __builtin_cpu_supports("ssse3") && __builtin_cpu_supports("popcnt");
}
bool avx2Supported() { return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("popcnt"); }
#endif

}  // namespace

#endif
