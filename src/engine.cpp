// SPDX-License-Identifier: MIT
// The fast engine: the key stream and its cursor, the block classifier (which bytes of 32 are
// well-formed characters, which are stray, which characters take a key letter), the in-place
// run, the count of stray bytes and the run that writes their U+FFFD, and the choice of path
// for this processor. Each path turns 32 bytes into one bit mask per byte class (vector
// compares and movemask, or a byte loop in the scalar twin); from the masks on every path runs
// the same code. It gives exactly the bytes of encryptPlain.
#include "engine.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <utility>

#include "unicode.hpp"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define VIGENERE_X86 1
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
#endif

namespace {

// Is-letter bits for every code point, built by the compiler from the same ranges as isLetter:
// blocks of 256 code points, most of them all letters or none, so they share two bitmaps and
// only the mixed blocks have their own. No heap, nothing to build at run time.
constexpr uint32_t codePointCount = 0x110000;
constexpr uint32_t tableBlockCount = codePointCount >> 8;

using letterWords = std::array<uint64_t, codePointCount / 64>;
using blockBits = std::array<uint64_t, 4>;

constexpr letterWords letterWordsOfRanges() {
  letterWords words{};
  for (const letterRange& range : letterRanges) {
    const auto first = static_cast<uint32_t>(range.first);
    const auto last = static_cast<uint32_t>(range.last);
    for (uint32_t word = first / 64; word <= last / 64; ++word) {
      const uint32_t low = first > word * 64 ? first - word * 64 : 0;
      const uint32_t high = last < word * 64 + 63 ? last - word * 64 : 63;
      words[word] |= (~uint64_t{0} >> (63 - high)) & (~uint64_t{0} << low);
    }
  }
  return words;
}

constexpr bool blockIs(const letterWords& words, uint32_t block, uint64_t value) {
  for (uint32_t word = block * 4; word < block * 4 + 4; ++word) {
    if (words[word] != value) return false;
  }
  return true;
}

constexpr size_t mixedBlockCount() {
  const letterWords words = letterWordsOfRanges();
  size_t mixed = 0;
  for (uint32_t block = 0; block < tableBlockCount; ++block) {
    mixed += !blockIs(words, block, 0) && !blockIs(words, block, ~uint64_t{0});
  }
  return mixed;
}

struct letterTable {
  std::array<uint16_t, tableBlockCount> blockOf;      // index into bits
  std::array<blockBits, 2 + mixedBlockCount()> bits;  // 0: no letters, 1: all letters
};

constexpr letterTable makeLetterTable() {
  const letterWords words = letterWordsOfRanges();
  letterTable table{};
  table.bits[1] = {~uint64_t{0}, ~uint64_t{0}, ~uint64_t{0}, ~uint64_t{0}};
  uint16_t next = 2;
  for (uint32_t block = 0; block < tableBlockCount; ++block) {
    if (blockIs(words, block, 0)) continue;
    if (blockIs(words, block, ~uint64_t{0})) {
      table.blockOf[block] = 1;
      continue;
    }
    for (uint32_t word = 0; word < 4; ++word) table.bits[next][word] = words[block * 4 + word];
    table.blockOf[block] = next++;
  }
  return table;
}

constexpr letterTable letters = makeLetterTable();

// The Basic Multilingual Plane's bits flat (8 KiB): one load for a character of two or three
// bytes, where the block table takes two.
constexpr std::array<uint64_t, 0x10000 / 64> makeBasicPlane() {
  const letterWords words = letterWordsOfRanges();
  std::array<uint64_t, 0x10000 / 64> plane{};
  for (size_t word = 0; word < plane.size(); ++word) plane[word] = words[word];
  return plane;
}

constexpr std::array<uint64_t, 0x10000 / 64> basicPlane = makeBasicPlane();

// What the lead and second byte of a two- or three-byte character decide alone: the lead's
// row (C0..CF, D0..DF, E0..EF by its low nibble) and the second byte's top three payload bits
// name a cell of 8 code points (two bytes) or 512 (three bytes); bit e of a row's byte says
// cell e is all letters (letterCells) or has none (noLetterCells). Characters in cells of both
// kinds are looked up one by one in basicPlane, and four-byte characters in letters.
struct cellRows {
  std::array<std::array<uint8_t, 16>, 3> letterCells;
  std::array<std::array<uint8_t, 16>, 3> noLetterCells;
};

constexpr cellRows makeCellRows() {
  const letterWords words = letterWordsOfRanges();
  cellRows rows{};
  for (uint32_t lead = 0xC0; lead <= 0xEF; ++lead) {
    const uint32_t group = (lead >> 4) - 0xC;
    for (uint32_t cell = 0; cell < 8; ++cell) {
      bool all = true;
      bool none = true;
      if (lead < 0xE0) {
        const uint32_t first = (lead & 0x1F) << 6 | cell << 3;
        const uint64_t bits = (words[first / 64] >> (first % 64)) & 0xFF;
        all = bits == 0xFF;
        none = bits == 0;
      } else {
        const uint32_t first = (lead & 0x0F) << 12 | cell << 9;
        for (uint32_t word = first / 64; word < first / 64 + 8; ++word) {
          all = all && words[word] == ~uint64_t{0};
          none = none && words[word] == 0;
        }
      }
      const auto bit = static_cast<uint8_t>(1u << cell);
      if (all) rows.letterCells[group][lead & 0xF] |= bit;
      if (none) rows.noLetterCells[group][lead & 0xF] |= bit;
    }
  }
  return rows;
}

constexpr cellRows cells = makeCellRows();

inline uint32_t letterBit(uint32_t codePoint) {
  const blockBits& block = letters.bits[letters.blockOf[codePoint >> 8]];
  return static_cast<uint32_t>(block[(codePoint >> 6) & 3] >> (codePoint & 63)) & 1;
}

// The key's shifts laid out so that a block can read its shifts as one window: the schedule
// repeated up to a period of at least 32 (a multiple of its length, so the cycle is kept),
// then 32 more entries, so a 32-byte window starting anywhere before the period is in range.
// With a period of 32 or more, advancing by one block's letters needs one subtraction.
struct keyStream {
  std::vector<uint8_t> shifts;
  size_t period = 0;
};

// Where a run stands in the key stream. Held by value in locals: a store through the output's
// unsigned char pointer may alias anything in memory, and would force a reload per byte.
struct keyCursor {
  const uint8_t* shifts;
  size_t period;
  size_t at;
};

keyStream makeKeyStream(const std::vector<keyLetter>& keyWord) {
  keyStream key;
  const size_t length = keyWord.size();
  key.period = length * ((blockBytes + length - 1) / length);
  key.shifts.resize(key.period + blockBytes);
  for (size_t i = 0; i < key.shifts.size(); ++i) {
    key.shifts[i] = static_cast<uint8_t>(keyWord[i % length].position);
  }
  return key;
}

inline void advance(keyCursor& key, uint32_t keyLetters) {
  key.at += static_cast<size_t>(__builtin_popcount(keyLetters));
  if (key.at >= key.period) key.at -= key.period;
}

// The classes of one block's bytes, one bit per byte. A lead is marked well-formed when the
// bytes its length needs follow as continuation bytes and its second byte lies in the
// narrowed range of E0, ED, F0 and F4, which shuts out overlong forms, surrogates and values
// above U+10FFFF. The cells say what the lead and second byte decide about a letter.
struct byteClasses {
  uint32_t ascii;
  uint32_t asciiLetters;
  uint32_t two;            // well-formed leads of two bytes
  uint32_t three;          // of three
  uint32_t four;           // of four
  uint32_t letterCells;    // as a lead, its cell is all letters
  uint32_t noLetterCells;  // as a lead, its cell has no letter
};

// The scalar twin of the vector classes below, line for line: each mask built a bit at a
// time, with no branch on the byte. Reads in[0, 35).
byteClasses classesScalar(const unsigned char* in) {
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
    c.ascii |= static_cast<uint32_t>(byte < 0x80) << i;
    c.asciiLetters |= static_cast<uint32_t>(folded >= 'a' && folded <= 'z') << i;
    c.two |= static_cast<uint32_t>(within(byte, 0xC2, 0xDF) && next1) << i;
    c.three |= static_cast<uint32_t>(within(byte, 0xE0, 0xEF) && next1 && next2 && !narrowedOut)
               << i;
    c.four |=
        static_cast<uint32_t>(within(byte, 0xF0, 0xF4) && next1 && next2 && next3 && !narrowedOut)
        << i;
    const unsigned group = ((byte >> 4) - 0xC) & 3;
    const unsigned cellBit = 1u << ((in[i + 1] >> 3) & 7);
    const bool inRows = within(byte, 0xC0, 0xEF);
    c.letterCells |=
        static_cast<uint32_t>(inRows && (cells.letterCells[group][byte & 0xF] & cellBit) != 0) << i;
    c.noLetterCells |=
        static_cast<uint32_t>(inRows && (cells.noLetterCells[group][byte & 0xF] & cellBit) != 0)
        << i;
  }
  return c;
}

#ifdef VIGENERE_X86
// The two vector widths stand side by side on purpose: the same lines, 16 bytes twice or 32
// bytes once, so each can be read against the other and against the scalar twin above.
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

__attribute__((target("ssse3"))) inline __m128i cells16(
    __m128i leads, __m128i seconds, const std::array<std::array<uint8_t, 16>, 3>& rows) {
  const __m128i low = _mm_and_si128(leads, _mm_set1_epi8(0x0F));
  const __m128i rowCd =
      selectByTopBit16(_mm_slli_epi16(leads, 3), _mm_shuffle_epi8(load16(rows[0].data()), low),
                       _mm_shuffle_epi8(load16(rows[1].data()), low));
  const __m128i row = selectByTopBit16(_mm_slli_epi16(leads, 2), rowCd,
                                       _mm_shuffle_epi8(load16(rows[2].data()), low));
  const __m128i cellOf = _mm_and_si128(_mm_srli_epi16(seconds, 3), _mm_set1_epi8(7));
  const __m128i cellBit =
      _mm_shuffle_epi8(_mm_setr_epi8(1, 2, 4, 8, 16, 32, 64, -128, 0, 0, 0, 0, 0, 0, 0, 0), cellOf);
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

__attribute__((target("ssse3"))) inline uint32_t bits16(__m128i low, __m128i high) {
  return static_cast<uint32_t>(_mm_movemask_epi8(low)) |
         static_cast<uint32_t>(_mm_movemask_epi8(high)) << 16;
}

__attribute__((target("ssse3"))) byteClasses classesSsse3(const unsigned char* in) {
  const classes16 low = half16(in);
  const classes16 high = half16(in + 16);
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

__attribute__((target("avx2"))) inline __m256i within32(__m256i bytes, unsigned low,
                                                        unsigned high) {
  const __m256i belowHigh = _mm256_cmpgt_epi8(_mm256_set1_epi8(static_cast<char>(high + 1)), bytes);
  if (low == 0x80) return belowHigh;
  return _mm256_and_si256(_mm256_cmpgt_epi8(bytes, _mm256_set1_epi8(static_cast<char>(low - 1))),
                          belowHigh);
}

__attribute__((target("avx2"))) inline __m256i is32(__m256i bytes, unsigned value) {
  return _mm256_cmpeq_epi8(bytes, _mm256_set1_epi8(static_cast<char>(value)));
}

__attribute__((target("avx2"))) inline __m256i letterMask32(__m256i bytes) {
  const __m256i folded = _mm256_or_si256(bytes, _mm256_set1_epi8(0x20));
  return _mm256_and_si256(_mm256_cmpgt_epi8(folded, _mm256_set1_epi8('a' - 1)),
                          _mm256_cmpgt_epi8(_mm256_set1_epi8('z' + 1), folded));
}

__attribute__((target("avx2"))) inline __m256i selectByTopBit32(__m256i selector, __m256i clear,
                                                                __m256i set) {
  return _mm256_blendv_epi8(clear, set, selector);
}

__attribute__((target("avx2"))) inline __m256i cells32(
    __m256i leads, __m256i seconds, const std::array<std::array<uint8_t, 16>, 3>& rows) {
  const __m256i low = _mm256_and_si256(leads, _mm256_set1_epi8(0x0F));
  const __m256i rowsC = _mm256_broadcastsi128_si256(load16(rows[0].data()));
  const __m256i rowsD = _mm256_broadcastsi128_si256(load16(rows[1].data()));
  const __m256i rowsE = _mm256_broadcastsi128_si256(load16(rows[2].data()));
  const __m256i rowCd =
      selectByTopBit32(_mm256_slli_epi16(leads, 3), _mm256_shuffle_epi8(rowsC, low),
                       _mm256_shuffle_epi8(rowsD, low));
  const __m256i row =
      selectByTopBit32(_mm256_slli_epi16(leads, 2), rowCd, _mm256_shuffle_epi8(rowsE, low));
  const __m256i cellOf = _mm256_and_si256(_mm256_srli_epi16(seconds, 3), _mm256_set1_epi8(7));
  const __m256i cellBit =
      _mm256_shuffle_epi8(_mm256_setr_epi8(1, 2, 4, 8, 16, 32, 64, -128, 0, 0, 0, 0, 0, 0, 0, 0, 1,
                                           2, 4, 8, 16, 32, 64, -128, 0, 0, 0, 0, 0, 0, 0, 0),
                          cellOf);
  return _mm256_cmpeq_epi8(_mm256_and_si256(row, cellBit), cellBit);
}

__attribute__((target("avx2"))) inline uint32_t bits32(__m256i mask) {
  return static_cast<uint32_t>(_mm256_movemask_epi8(mask));
}

// 32 bytes at in, reading in[0, 35).
__attribute__((target("avx2"))) byteClasses classesAvx2(const unsigned char* in) {
  const __m256i bytes = load32(in);
  const __m256i second = load32(in + 1);
  const __m256i next1 = within32(second, 0x80, 0xBF);
  const __m256i next2 = within32(load32(in + 2), 0x80, 0xBF);
  const __m256i next3 = within32(load32(in + 3), 0x80, 0xBF);
  const __m256i secondBelowA0 = within32(second, 0x80, 0x9F);
  const __m256i secondBelow90 = within32(second, 0x80, 0x8F);
  const __m256i narrowedOut =
      _mm256_or_si256(_mm256_or_si256(_mm256_and_si256(is32(bytes, 0xE0), secondBelowA0),
                                      _mm256_andnot_si256(secondBelowA0, is32(bytes, 0xED))),
                      _mm256_or_si256(_mm256_and_si256(is32(bytes, 0xF0), secondBelow90),
                                      _mm256_andnot_si256(secondBelow90, is32(bytes, 0xF4))));
  const __m256i two = _mm256_and_si256(within32(bytes, 0xC2, 0xDF), next1);
  const __m256i three = _mm256_andnot_si256(
      narrowedOut, _mm256_and_si256(within32(bytes, 0xE0, 0xEF), _mm256_and_si256(next1, next2)));
  const __m256i four = _mm256_andnot_si256(
      narrowedOut, _mm256_and_si256(_mm256_and_si256(within32(bytes, 0xF0, 0xF4), next1),
                                    _mm256_and_si256(next2, next3)));
  byteClasses c;
  c.ascii = ~bits32(bytes);
  c.asciiLetters = bits32(letterMask32(bytes));
  c.two = bits32(two);
  c.three = bits32(three);
  c.four = bits32(four);
  c.letterCells = bits32(cells32(bytes, second, cells.letterCells));
  c.noLetterCells = bits32(cells32(bytes, second, cells.noLetterCells));
  return c;
}
#endif

template <encryptPath path>
byteClasses classesOf(const unsigned char* in) {
#ifdef VIGENERE_X86
  if constexpr (path == encryptPath::avx2) return classesAvx2(in);
  if constexpr (path == encryptPath::ssse3) return classesSsse3(in);
#endif
  return classesScalar(in);
}

// The reading rules on masks. Reading forward, a lead is always reached (no well-formed
// character holds one), so a well-formed lead starts a character, and a continuation byte
// belongs to one iff a well-formed lead before it reaches it. Everything else is stray.
blockMasks wellFormed(const byteClasses& c, uint32_t carryIn) {
  const uint64_t covered = uint64_t{c.two | c.three | c.four} << 1 |
                           uint64_t{c.three | c.four} << 2 | uint64_t{c.four} << 3 | carryIn;
  blockMasks block{};
  block.starts = c.ascii | c.two | c.three | c.four;
  block.stray = ~(block.starts | static_cast<uint32_t>(covered));
  block.asciiLetters = c.asciiLetters;
  block.keyLetters = c.asciiLetters;
  block.carry = static_cast<uint32_t>(covered >> 32);
  return block;
}

// The code point of the well-formed character at in; no branch on its length.
inline uint32_t codePointAt(const unsigned char* in) {
  const uint32_t lead = in[0];
  const uint32_t length = 2 + (lead >= 0xE0) + (lead >= 0xF0);
  const uint32_t bits = (lead & (0x7Fu >> length)) << 18 | (in[1] & 0x3Fu) << 12 |
                        (in[2] & 0x3Fu) << 6 | (in[3] & 0x3Fu);
  return bits >> (6 * (4 - length));
}

// The characters outside ASCII among starts that are letters, one lookup each. Reads up to
// in[31 + 3].
inline uint32_t lettersAmong(const unsigned char* in, uint32_t starts) {
  uint32_t found = 0;
  while (starts != 0) {
    const auto at = static_cast<uint32_t>(__builtin_ctz(starts));
    starts &= starts - 1;
    found |= letterBit(codePointAt(in + at)) << at;
  }
  return found;
}

// The code point of the well-formed two- or three-byte character at in.
inline uint32_t basicCodePointAt(const unsigned char* in) {
  const uint32_t three = in[0] >= 0xE0;
  const uint32_t bits = (in[0] & 0x1Fu) << 12 | (in[1] & 0x3Fu) << 6 | (in[2] & 0x3Fu);
  return (bits >> (6 - 6 * three)) & 0xFFFF;
}

// The lowest of basic, if it is a letter; no branch on whether there is one, as at then
// names some byte of the block whose reading is masked away.
inline uint32_t lowestIfLetter(const unsigned char* in, uint32_t basic) {
  const uint32_t lowest = basic & (0u - basic);
  const auto at = static_cast<uint32_t>(__builtin_ctz(basic | 0x80000000u));
  const uint32_t codePoint = basicCodePointAt(in + at);
  return lowest & (0u - static_cast<uint32_t>(basicPlane[codePoint >> 6] >> (codePoint & 63) & 1));
}

// As lettersAmong for starts of two and three bytes (basic) and of four: the first two basic
// ones with no branch, as most blocks of a script the cells leave open have two or fewer and a
// loop would mispredict; the rest take the loop.
inline uint32_t otherLetters(const unsigned char* in, uint32_t basic, uint32_t four) {
  const uint32_t second = basic & (basic - 1);
  uint32_t found = lowestIfLetter(in, basic) | lowestIfLetter(in, second);
  const uint32_t rest = (second & (second - 1)) | four;
  if (rest != 0) found |= lettersAmong(in, rest);
  return found;
}

template <encryptPath path, bool withLetters>
blockMasks classify(const unsigned char* in, uint32_t carryIn) {
  const byteClasses c = classesOf<path>(in);
  blockMasks block = wellFormed(c, carryIn);
  if constexpr (withLetters) {
    const uint32_t basic = c.two | c.three;
    const uint32_t open = basic & ~(c.letterCells | c.noLetterCells);
    block.keyLetters |= basic & c.letterCells;
    // A block without ASCII letters (text of other scripts) looks its open characters up with
    // no branch; where ASCII letters wait on the result, a lookup happens only when needed.
    if (c.asciiLetters == 0 || (open | c.four) != 0) {
      block.keyLetters |= otherLetters(in, open, c.four);
    }
  }
  return block;
}

// Shifting one ASCII letter: folded to lower case, one wrap test serves both alphabets; one
// subtraction is enough: shifts are 0..25.
inline unsigned char shiftByte(unsigned char byte, unsigned shift) {
  const unsigned reached = (byte | 0x20u) + shift;
  return static_cast<unsigned char>(byte + shift - (reached > 'z' ? lettersInTheAlphabet : 0));
}

// Shifts the bytes in letters, each by the key letter its place in keyLetters gives it (the
// count of key letters before it), and stores all 32 bytes at out. The key stays where it is.
void shiftScalar(const unsigned char* in, unsigned char* out, uint32_t letterBits,
                 uint32_t keyLetters, const keyCursor& key) {
  unsigned char shifted[blockBytes];
  std::memcpy(shifted, in, blockBytes);
  for (uint32_t rest = letterBits; rest != 0; rest &= rest - 1) {
    const auto at = static_cast<uint32_t>(__builtin_ctz(rest));
    const auto before = static_cast<size_t>(__builtin_popcount(keyLetters & ((1u << at) - 1)));
    shifted[at] = shiftByte(in[at], key.shifts[key.at + before]);
  }
  std::memcpy(out, shifted, blockBytes);
}

#ifdef VIGENERE_X86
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
__attribute__((target("ssse3"))) inline __m128i bytesOf16(uint32_t mask) {
  const __m128i spread =
      _mm_shuffle_epi8(_mm_cvtsi32_si128(static_cast<int>(mask)),
                       _mm_setr_epi8(0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1));
  const __m128i bit = _mm_set1_epi64x(static_cast<long long>(0x8040201008040201u));
  return _mm_cmpeq_epi8(_mm_and_si128(spread, bit), bit);
}

__attribute__((target("ssse3"))) void shiftSsse3(const unsigned char* in, unsigned char* out,
                                                 uint32_t letterBits, uint32_t keyLetters,
                                                 const keyCursor& key) {
  const __m128i low = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in));
  const __m128i high = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 16));
  const auto lowerLane = static_cast<size_t>(__builtin_popcount(keyLetters & 0xFFFF));
  const __m128i lowShifted =
      shiftLane16(low, bytesOf16(letterBits), bytesOf16(keyLetters), &key.shifts[key.at]);
  const __m128i highShifted =
      shiftLane16(high, bytesOf16(letterBits >> 16), bytesOf16(keyLetters >> 16),
                  &key.shifts[key.at + lowerLane]);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out), lowShifted);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16), highShifted);
}

__attribute__((target("avx2"))) inline __m256i shiftLanes32(__m256i bytes, __m256i letterLanes,
                                                            __m256i keyLanes,
                                                            const uint8_t* lowWindow,
                                                            const uint8_t* highWindow) {
  const __m256i ones = _mm256_and_si256(keyLanes, _mm256_set1_epi8(1));
  __m256i before = _mm256_add_epi8(ones, _mm256_slli_si256(ones, 1));
  before = _mm256_add_epi8(before, _mm256_slli_si256(before, 2));
  before = _mm256_add_epi8(before, _mm256_slli_si256(before, 4));
  before = _mm256_add_epi8(before, _mm256_slli_si256(before, 8));
  before = _mm256_sub_epi8(before, ones);
  const __m256i shifts = _mm256_loadu2_m128i(reinterpret_cast<const __m128i*>(highWindow),
                                             reinterpret_cast<const __m128i*>(lowWindow));
  const __m256i shift = _mm256_and_si256(_mm256_shuffle_epi8(shifts, before), letterLanes);
  const __m256i afterZ = _mm256_set1_epi8('z' + 1);
  const __m256i reached = _mm256_add_epi8(_mm256_or_si256(bytes, _mm256_set1_epi8(0x20)), shift);
  const __m256i wraps =
      _mm256_and_si256(_mm256_cmpeq_epi8(_mm256_max_epu8(reached, afterZ), reached), letterLanes);
  return _mm256_sub_epi8(_mm256_add_epi8(bytes, shift),
                         _mm256_and_si256(wraps, _mm256_set1_epi8(lettersInTheAlphabet)));
}

__attribute__((target("avx2"))) inline __m256i bytesOf32(uint32_t mask) {
  const __m256i spread =
      _mm256_shuffle_epi8(_mm256_set1_epi32(static_cast<int>(mask)),
                          _mm256_setr_epi8(0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1, 2, 2, 2,
                                           2, 2, 2, 2, 2, 3, 3, 3, 3, 3, 3, 3, 3));
  const __m256i bit = _mm256_set1_epi64x(static_cast<long long>(0x8040201008040201u));
  return _mm256_cmpeq_epi8(_mm256_and_si256(spread, bit), bit);
}

__attribute__((target("avx2"))) void shiftAvx2(const unsigned char* in, unsigned char* out,
                                               uint32_t letterBits, uint32_t keyLetters,
                                               const keyCursor& key) {
  const __m256i bytes = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in));
  const auto lowerLane = static_cast<size_t>(__builtin_popcount(keyLetters & 0xFFFF));
  const __m256i shifted = shiftLanes32(bytes, bytesOf32(letterBits), bytesOf32(keyLetters),
                                       &key.shifts[key.at], &key.shifts[key.at + lowerLane]);
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), shifted);
}

// A block of ASCII alone: its letters are its key letters, and the masks come straight from
// the compare, with no trip through bits. Returns false, storing nothing, for any other block.
__attribute__((target("ssse3,popcnt"))) bool asciiBlockSsse3(const unsigned char* in,
                                                             unsigned char* out, keyCursor& key) {
  const __m128i low = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in));
  const __m128i high = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 16));
  if (_mm_movemask_epi8(_mm_or_si128(low, high)) != 0) return false;
  const __m128i lowLetters = letterMask16(low);
  const __m128i highLetters = letterMask16(high);
  const uint32_t letterBits = bits16(lowLetters, highLetters);
  const auto lowerLane = static_cast<size_t>(__builtin_popcount(letterBits & 0xFFFF));
  const __m128i lowShifted = shiftLane16(low, lowLetters, lowLetters, &key.shifts[key.at]);
  const __m128i highShifted =
      shiftLane16(high, highLetters, highLetters, &key.shifts[key.at + lowerLane]);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out), lowShifted);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16), highShifted);
  advance(key, letterBits);
  return true;
}

__attribute__((target("avx2,popcnt"))) bool asciiBlockAvx2(const unsigned char* in,
                                                           unsigned char* out, keyCursor& key) {
  const __m256i bytes = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in));
  if (_mm256_movemask_epi8(bytes) != 0) return false;
  const __m256i letterLanes = letterMask32(bytes);
  const uint32_t letterBits = bits32(letterLanes);
  const auto lowerLane = static_cast<size_t>(__builtin_popcount(letterBits & 0xFFFF));
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(out),
                      shiftLanes32(bytes, letterLanes, letterLanes, &key.shifts[key.at],
                                   &key.shifts[key.at + lowerLane]));
  advance(key, letterBits);
  return true;
}
#endif

bool asciiBlockScalar(const unsigned char* in, unsigned char* out, keyCursor& key) {
  unsigned any = 0;
  for (size_t i = 0; i < blockBytes; ++i) any |= in[i];
  if ((any & 0x80) != 0) return false;
  const uint32_t letterBits = classesScalar(in).asciiLetters;
  shiftScalar(in, out, letterBits, letterBits, key);
  advance(key, letterBits);
  return true;
}

template <encryptPath path>
bool asciiBlock(const unsigned char* in, unsigned char* out, keyCursor& key) {
#ifdef VIGENERE_X86
  if constexpr (path == encryptPath::avx2) return asciiBlockAvx2(in, out, key);
  if constexpr (path == encryptPath::ssse3) return asciiBlockSsse3(in, out, key);
#endif
  return asciiBlockScalar(in, out, key);
}

template <encryptPath path>
void shiftBlock(const unsigned char* in, unsigned char* out, const blockMasks& block,
                keyCursor& key) {
#ifdef VIGENERE_X86
  if constexpr (path == encryptPath::avx2)
    shiftAvx2(in, out, block.asciiLetters, block.keyLetters, key);
  if constexpr (path == encryptPath::ssse3)
    shiftSsse3(in, out, block.asciiLetters, block.keyLetters, key);
#endif
  if constexpr (path == encryptPath::scalar) {
    shiftScalar(in, out, block.asciiLetters, block.keyLetters, key);
  }
  advance(key, block.keyLetters);
}

// How 8 bytes go out: each as itself or, if stray, as EF BF BD. For each pattern of stray
// bytes among the 8, the bytes to write as indexes into the 8 bytes followed by EF BF BD (8,
// 9 and 10), and how many; 0x80 fills the rest, which a byte shuffle turns into zeros.
struct strayPattern {
  std::array<uint8_t, 32> take;
  size_t length;
};

constexpr size_t strayGroup = 8;

constexpr std::array<strayPattern, 256> makeStrayPatterns() {
  std::array<strayPattern, 256> patterns{};
  for (uint32_t stray = 0; stray < 256; ++stray) {
    strayPattern& pattern = patterns[stray];
    pattern.take.fill(0x80);
    for (uint8_t byte = 0; byte < strayGroup; ++byte) {
      if ((stray >> byte & 1) == 0) {
        pattern.take[pattern.length++] = byte;
        continue;
      }
      for (const uint8_t replacement : {uint8_t{8}, uint8_t{9}, uint8_t{10}}) {
        pattern.take[pattern.length++] = replacement;
      }
    }
  }
  return patterns;
}

constexpr std::array<strayPattern, 256> strayPatterns = makeStrayPatterns();

#ifdef VIGENERE_X86
__attribute__((target("ssse3"))) inline void writeGroup16(const unsigned char* eight,
                                                          const strayPattern& pattern,
                                                          unsigned char* out) {
  const __m128i source =
      _mm_or_si128(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(eight)),
                   _mm_setr_epi8(0, 0, 0, 0, 0, 0, 0, 0, static_cast<char>(0xEF),
                                 static_cast<char>(0xBF), static_cast<char>(0xBD), 0, 0, 0, 0, 0));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out),
                   _mm_shuffle_epi8(source, load16(pattern.take.data())));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16),
                   _mm_shuffle_epi8(source, load16(pattern.take.data() + 16)));
}
#endif

// The scalar twin of writeGroup16.
inline void writeGroupScalar(const unsigned char* eight, const strayPattern& pattern,
                             unsigned char* out) {
  unsigned char source[16] = {0};
  std::memcpy(source, eight, strayGroup);
  source[8] = 0xEF;
  source[9] = 0xBF;
  source[10] = 0xBD;
  for (size_t i = 0; i < pattern.take.size(); ++i) {
    out[i] = pattern.take[i] < 16 ? source[pattern.take[i]] : 0;
  }
}

// A block with stray bytes goes out 8 bytes at a time, by its pattern of stray bytes, so
// random bytes cost no branch per byte. out needs 32 bytes of room past what is written.
template <encryptPath path>
size_t writeStrays(const unsigned char* shifted, uint32_t stray, unsigned char* out) {
  size_t o = 0;
  for (uint32_t group = 0; group < blockBytes; group += strayGroup) {
    const strayPattern& pattern = strayPatterns[(stray >> group) & 0xFF];
#ifdef VIGENERE_X86
    if constexpr (path != encryptPath::scalar) writeGroup16(shifted + group, pattern, out + o);
#endif
    if constexpr (path == encryptPath::scalar) writeGroupScalar(shifted + group, pattern, out + o);
    o += pattern.length;
  }
  return o;
}

// What a run does: encipher in place up to the first block with a stray byte, count the stray
// bytes, or encipher into a buffer with room for their U+FFFD.
enum class runMode { inPlace, count, expand };

struct runState {
  keyCursor key;
  uint32_t carry;  // the bytes of the next block that belong to a character already done
};

struct runEnd {
  size_t in;
  size_t out;
  size_t strays;
};

// Whole blocks while two are left (the second is the first one's look-ahead). In place it
// stops at the start of the first block holding a stray byte, leaving state as it was there.
template <encryptPath path, runMode mode>
runEnd runBlocks(const unsigned char* in, size_t size, unsigned char* out, runState& state) {
  keyCursor key = state.key;
  uint32_t carry = state.carry;
  size_t i = 0;
  size_t o = 0;
  size_t strays = 0;
  while (size - i >= 2 * blockBytes) {
    const blockMasks block = classify<path, mode != runMode::count>(in + i, carry);
    if constexpr (mode == runMode::count) {
      strays += static_cast<size_t>(__builtin_popcount(block.stray));
    }
    if constexpr (mode == runMode::inPlace) {
      if (block.stray != 0) break;
      // Text of other scripts often has no ASCII letter in a block; then nothing is stored.
      if (block.asciiLetters == 0) {
        advance(key, block.keyLetters);
      } else {
        shiftBlock<path>(in + i, out + o, block, key);
      }
      o += blockBytes;
    }
    if constexpr (mode == runMode::expand) {
      if (block.stray == 0) {
        shiftBlock<path>(in + i, out + o, block, key);
        o += blockBytes;
      } else {
        unsigned char shifted[blockBytes];
        shiftBlock<path>(in + i, shifted, block, key);
        o += writeStrays<path>(shifted, block.stray, out + o);
      }
    }
    carry = block.carry;
    i += blockBytes;
    // After a block of ASCII alone (every byte starts a character), the blocks that follow
    // go through a loop of their own while they are ASCII too: it keeps its constants in
    // registers, and text of other scripts never takes a branch it would mispredict.
    if constexpr (mode != runMode::count) {
      if (block.starts == ~0u) {
        while (size - i >= 2 * blockBytes && asciiBlock<path>(in + i, out + o, key)) {
          i += blockBytes;
          o += blockBytes;
        }
      }
    }
  }
  state = {key, carry};
  return {i, o, strays};
}

// The whole of in, the last bytes through a zero-padded copy: a zero byte is an ASCII
// non-letter, so the padding changes no count, and a character cut by the end is stray as it
// should be. In place, a returned end short of size is where the first block with a stray
// byte starts.
template <encryptPath path, runMode mode>
runEnd runToEnd(const unsigned char* in, size_t size, unsigned char* out, runState& state) {
  runEnd end = runBlocks<path, mode>(in, size, out, state);
  const size_t left = size - end.in;
  if (left == 0 || left >= 2 * blockBytes) return end;
  unsigned char padded[3 * blockBytes] = {};
  unsigned char paddedOut[2 * 3 * blockBytes + 32];
  std::memcpy(padded, in + end.in, left);
  const size_t blocks = (left + blockBytes - 1) / blockBytes;
  unsigned char* tailOut = mode == runMode::inPlace ? padded : paddedOut;
  const runEnd tail = runBlocks<path, mode>(padded, (blocks + 1) * blockBytes, tailOut, state);
  const size_t padding = blocks * blockBytes - left;
  if constexpr (mode == runMode::inPlace) {
    std::memcpy(out + end.in, padded, std::min(tail.in, left));
    end.in += std::min(tail.in, left);
  } else {
    end.in = size;
  }
  if constexpr (mode == runMode::expand) {
    std::memcpy(out + end.out, paddedOut, tail.out - padding);
    end.out += tail.out - padding;
  }
  end.strays += tail.strays;
  return end;
}

// Each path's run is compiled for its own instruction set, with everything it calls inlined
// into it: the shared code between the vector steps then uses popcnt and stays in registers.
#ifdef VIGENERE_X86
template <runMode mode>
__attribute__((target("avx2,popcnt,bmi"), flatten)) runEnd runAvx2(const unsigned char* in,
                                                                   size_t size, unsigned char* out,
                                                                   runState& state) {
  return runToEnd<encryptPath::avx2, mode>(in, size, out, state);
}

template <runMode mode>
__attribute__((target("ssse3,popcnt"), flatten)) runEnd runSsse3(const unsigned char* in,
                                                                 size_t size, unsigned char* out,
                                                                 runState& state) {
  return runToEnd<encryptPath::ssse3, mode>(in, size, out, state);
}
#endif

template <encryptPath path, runMode mode>
runEnd runOn(const unsigned char* in, size_t size, unsigned char* out, runState& state) {
#ifdef VIGENERE_X86
  if constexpr (path == encryptPath::avx2) return runAvx2<mode>(in, size, out, state);
  if constexpr (path == encryptPath::ssse3) return runSsse3<mode>(in, size, out, state);
#endif
  return runToEnd<path, mode>(in, size, out, state);
}

template <encryptPath path>
blockMasks classifyOn(const unsigned char* in, uint32_t carryIn) {
  return classify<path, true>(in, carryIn);
}

// Valid UTF-8 keeps its length, so the ciphertext takes the message's place. From the first
// block with a stray byte, the stray bytes are counted (each grows by two), and the rest goes
// into one new buffer of the exact size.
template <encryptPath path>
messageText encryptBlocksOn(const std::vector<keyLetter>& keyWord, messageText message) {
  const keyStream stream = makeKeyStream(keyWord);
  runState state{{stream.shifts.data(), stream.period, 0}, 0};
  auto* bytes = reinterpret_cast<unsigned char*>(message.data());
  const size_t size = message.size();
  const size_t from = runOn<path, runMode::inPlace>(bytes, size, bytes, state).in;
  if (from == size) return message;

  runState counting = state;
  const size_t strays =
      runOn<path, runMode::count>(bytes + from, size - from, bytes + from, counting).strays;
  messageText encrypted;
  const size_t encryptedSize = size + 2 * strays;
  overwrite(encrypted, encryptedSize, [&](char* data, size_t room) {
    prepareBuffer(data, encryptedSize);
    auto* out = reinterpret_cast<unsigned char*>(data);
    std::memcpy(out, bytes, from);
    runOn<path, runMode::expand>(bytes + from, size - from, out + from, state);
    return room;
  });
  return encrypted;
}

}  // namespace

blockMasks classifyBlock(encryptPath path, const unsigned char* in, uint32_t carryIn) {
  switch (path) {
    case encryptPath::avx2:
      return classifyOn<encryptPath::avx2>(in, carryIn);
    case encryptPath::ssse3:
      return classifyOn<encryptPath::ssse3>(in, carryIn);
    default:
      return classifyOn<encryptPath::scalar>(in, carryIn);
  }
}

bool tableLetter(uint32_t codePoint) { return letterBit(codePoint) != 0; }

bool encryptPathSupported(encryptPath path) {
  switch (path) {
    case encryptPath::plain:
    case encryptPath::scalar:
      return true;
#if defined(VIGENERE_LIBC_CPU_FEATURES)
    // The C library asked the processor before main; __builtin_cpu_supports would have libgcc
    // ask again in a constructor on every start, and in a virtual machine each cpuid traps to
    // the hypervisor: about a tenth of a small file's whole run.
    case encryptPath::ssse3:
      return CPU_FEATURE_ACTIVE(SSSE3) && CPU_FEATURE_ACTIVE(POPCNT);
    case encryptPath::avx2:
      return CPU_FEATURE_ACTIVE(AVX2) && CPU_FEATURE_ACTIVE(POPCNT);
#elif defined(VIGENERE_X86)
    case encryptPath::ssse3:
      return __builtin_cpu_supports("ssse3") && __builtin_cpu_supports("popcnt");
    case encryptPath::avx2:
      return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("popcnt");
#endif
    default:
      return false;
  }
}

encryptPath fastestPath() {
  for (const encryptPath path : {encryptPath::avx2, encryptPath::ssse3}) {
    if (encryptPathSupported(path)) return path;
  }
  return encryptPath::scalar;
}

messageText encryptMessageOn(encryptPath path, std::vector<keyLetter> keyWord,
                             messageText message) {
  if (keyWord.empty()) keyWord.push_back({"A", 0});  // shift 0: an empty schedule moves nothing
  switch (path) {
    case encryptPath::scalar:
      return encryptBlocksOn<encryptPath::scalar>(keyWord, std::move(message));
    case encryptPath::ssse3:
      return encryptBlocksOn<encryptPath::ssse3>(keyWord, std::move(message));
    case encryptPath::avx2:
      return encryptBlocksOn<encryptPath::avx2>(keyWord, std::move(message));
    case encryptPath::plain:
      break;
  }
  return encryptPlain(keyWord, message);
}
