// SPDX-License-Identifier: MIT
// The engine's compile-time tables and constants, shared by every kernel set: the letter bits of
// all code points, the cells that the lead and second byte decide, the patterns that write
// U+FFFD for stray bytes, and the constants every set spells the same way. Built by the
// compiler from the same ranges as isLetter; no heap, nothing at run time. Included by the
// engine and the kernel sets alone.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "unicode.hpp"

namespace {

// Is-letter bits for every code point, in pages of 256 code points. Most pages are all letters
// or none, so they share two bitmaps and only the mixed pages have their own: pageOf has
// 0x1100 entries of 2 bytes (8.5 KiB), bits 32 bytes a page, 112 of them (3.5 KiB) in
// Unicode 13.0.0.
constexpr uint32_t codePointCount = 0x110000;
constexpr uint32_t pageCodePoints = 256;
constexpr uint32_t pageCount = codePointCount / pageCodePoints;
constexpr uint32_t wordsPerPage = pageCodePoints / 64;

using letterWords = std::array<uint64_t, codePointCount / 64>;
using pageBits = std::array<uint64_t, wordsPerPage>;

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

constexpr bool pageIs(const letterWords& words, uint32_t page, uint64_t value) {
  for (uint32_t word = page * wordsPerPage; word < (page + 1) * wordsPerPage; ++word) {
    if (words[word] != value) return false;
  }
  return true;
}

constexpr size_t mixedPageCount() {
  const letterWords words = letterWordsOfRanges();
  size_t mixed = 0;
  for (uint32_t page = 0; page < pageCount; ++page) {
    mixed += !pageIs(words, page, 0) && !pageIs(words, page, ~uint64_t{0});
  }
  return mixed;
}

constexpr uint16_t noLetterPage = 0;
constexpr uint16_t allLetterPage = 1;

struct letterTable {
  std::array<uint16_t, pageCount> pageOf;           // index into bits
  std::array<pageBits, 2 + mixedPageCount()> bits;  // noLetterPage, allLetterPage, the mixed
};

constexpr letterTable makeLetterTable() {
  const letterWords words = letterWordsOfRanges();
  letterTable table{};
  table.bits[allLetterPage].fill(~uint64_t{0});
  uint16_t next = allLetterPage + 1;
  for (uint32_t page = 0; page < pageCount; ++page) {
    if (pageIs(words, page, 0)) continue;  // pageOf is noLetterPage already
    if (pageIs(words, page, ~uint64_t{0})) {
      table.pageOf[page] = allLetterPage;
      continue;
    }
    for (uint32_t word = 0; word < wordsPerPage; ++word) {
      table.bits[next][word] = words[page * wordsPerPage + word];
    }
    table.pageOf[page] = next++;
  }
  return table;
}

constexpr letterTable letters = makeLetterTable();

inline uint32_t letterBit(uint32_t codePoint) {
  const pageBits& page = letters.bits[letters.pageOf[codePoint / pageCodePoints]];
  return static_cast<uint32_t>(page[(codePoint / 64) % wordsPerPage] >> (codePoint % 64)) & 1;
}

// The Basic Multilingual Plane's bits flat (0x10000 bits, 8 KiB): one load for a character of
// two or three bytes, where the page table takes two.
constexpr uint32_t basicCodePoints = 0x10000;

constexpr std::array<uint64_t, basicCodePoints / 64> makeBasicPlane() {
  const letterWords words = letterWordsOfRanges();
  std::array<uint64_t, basicCodePoints / 64> plane{};
  for (size_t word = 0; word < plane.size(); ++word) plane[word] = words[word];
  return plane;
}

constexpr std::array<uint64_t, basicCodePoints / 64> basicPlane = makeBasicPlane();

// What the lead and second byte of a two- or three-byte character decide alone. The lead names
// a row: its high nibble C, D or E picks one of three rows, its low nibble the row's byte; the
// second byte's top three payload bits name a cell, bit e of that byte, of 8 code points (two
// bytes) or 512 (three bytes). letterCells sets the bit when the cell is all letters,
// noLetterCells when it has none; a character in a cell of both kinds is "open" and is looked
// up in basicPlane, as are all four-byte characters in letters.
//
//   é  U+00E9  C3 A9  lead C3: row C, byte 3   second A9 = 10 101 001: cell 5, U+00E8..U+00EF
//                     è é ê ë ì í î ï are all letters: bit 5 of letterCells[C][3] is set
//   ñ  U+00F1  C3 B1  lead C3: row C, byte 3   second B1 = 10 110 001: cell 6, U+00F0..U+00F7
//                     ð..ö are letters but ÷ is not: bit 6 is clear in both, ñ is open
//
//   cell of C3   0     1     2     3     4     5     6     7
//   code points  C0-C7 C8-CF D0-D7 D8-DF E0-E7 E8-EF F0-F7 F8-FF
//   holds        À-Ç   È-Ï   Ð-Ö × Ø-ß   à-ç   è-ï   ð-ö ÷ ø-ÿ
//   letterCells[C][3] = 0b10111011 (bit 7 first), noLetterCells[C][3] = 0: cells 2 and 6 open
//
//   letterCells  row C  [0] [1] [2] [3] ... [15]   each row 16 bytes: one byte shuffle (pshufb,
//                row D  [0] [1] [2] [3] ... [15]   vqtbl1q) on the lead's low nibble reads 16
//                row E  [0] [1] [2] [3] ... [15]   leads' bytes at once
//
// Rows of 16 bytes because a byte shuffle looks 16 entries up at once; the two tables take
// 2 x 3 x 16 = 96 bytes, a vector register each row. Leads C0, C1 and F0 up are in no row that
// matters: they are never well-formed leads of two or three bytes.
constexpr uint32_t cellRowCount = 3;  // leads Cx, Dx, Ex
constexpr uint32_t rowBytes = 16;     // by the lead's low nibble
constexpr uint32_t cellsPerRow = 8;   // by the second byte's top three payload bits
using cellRows = std::array<std::array<uint8_t, rowBytes>, cellRowCount>;

// The bit of each cell in a row's byte, indexed by the cell: the vector paths look it up by a
// byte shuffle, so the table is a whole row wide and the entries past the cells are 0.
constexpr std::array<uint8_t, rowBytes> cellBitTable = {1, 2, 4, 8, 16, 32, 64, 128};

struct cellTables {
  cellRows letterCells;
  cellRows noLetterCells;
};

constexpr cellTables makeCellTables() {
  const letterWords words = letterWordsOfRanges();
  cellTables tables{};
  for (uint32_t lead = 0xC0; lead <= 0xEF; ++lead) {
    const uint32_t row = (lead >> 4) - 0xC;
    for (uint32_t cell = 0; cell < cellsPerRow; ++cell) {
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
      if (all) tables.letterCells[row][lead & 0xF] |= bit;
      if (none) tables.noLetterCells[row][lead & 0xF] |= bit;
    }
  }
  return tables;
}

constexpr cellTables cells = makeCellTables();

// Exact answers for the open cells real text meets most, decided by the byte after the one
// that names the cell: Latin-1 (C2, C3) by the second byte's low six bits; general and CJK
// punctuation (E2 80, E3 80), the fullwidth forms (EF BC, EF BD) and the ideographs' last
// cell (E9 BE, E9 BF) by the third byte's. A word holds the letter bits of the 64 code points
// that one lead (and second byte) begins; its bytes go by the deciding byte's bits 5..3, the
// bit by its bits 2..0, as a cell's do. Two words share a 16-byte row, for one byte shuffle:
// the lower for the even lead (or second byte), the upper for the odd one.
//
//   ñ  U+00F1  C3 B1  C3 is odd: upper word, U+00C0..U+00FF   B1 = 10 110 001: byte 6, bit 1
//   、 U+3001  E3 80 81  E3 is odd: upper word, U+3000..U+303F   81 = 10 000 001: byte 0, bit 1
//
// The ideographs' last cell, U+9E00..U+9FFF, is letters up to U+9FFC: its rows of 64 below
// E9 BE are all letters, which ideographRows marks by the second byte as a cell row does.
using exactRow = std::array<uint8_t, rowBytes>;

constexpr exactRow wordsRow(uint32_t evenFirst, uint32_t oddFirst) {
  exactRow row{};
  for (uint32_t byte = 0; byte < 8; ++byte) {
    row[byte] = static_cast<uint8_t>(basicPlane[evenFirst / 64] >> (8 * byte));
    row[8 + byte] = static_cast<uint8_t>(basicPlane[oddFirst / 64] >> (8 * byte));
  }
  return row;
}

// Bit r of lead's word: the 64 code points from second byte 0x80 + r are all letters.
constexpr exactRow allLetterRows(uint32_t lead) {
  exactRow row{};
  for (uint32_t r = 0; r < 64; ++r) {
    const uint32_t first = (lead & 0x0F) << 12 | r << 6;
    if (basicPlane[first / 64] == ~uint64_t{0}) row[r / 8] |= static_cast<uint8_t>(1u << (r % 8));
  }
  return row;
}

struct exactTables {
  exactRow latin1;         // C2, C3
  exactRow punctuation;    // E2 80, E3 80
  exactRow fullwidth;      // EF BC, EF BD
  exactRow ideographEnd;   // E9 BE, E9 BF
  exactRow ideographRows;  // E9, by its second byte
};

constexpr exactTables exact = {wordsRow(0x0080, 0x00C0), wordsRow(0x2000, 0x3000),
                               wordsRow(0xFF00, 0xFF40), wordsRow(0x9F80, 0x9FC0),
                               allLetterRows(0xE9)};

// How a group of 8 bytes goes out: each as itself or, if stray, as EF BF BD. For each of the
// 256 patterns of stray bytes among the 8, the bytes to write as indexes into a 16-byte source
// (the 8 bytes, then EF BF BD at 8, 9 and 10), and how many; the rest is 0x80, which a byte
// shuffle turns into zeros. 256 x 40 bytes, 10 KiB.
constexpr size_t strayGroup = 8;
constexpr size_t replacementBytes = 3;  // EF BF BD
// The widest a group grows (8 x 3 = 24 bytes), rounded up to two 16-byte stores: a group's
// writer may store this much however few bytes it counts.
constexpr size_t groupOutBytes = 32;
static_assert(groupOutBytes >= strayGroup * replacementBytes);
constexpr uint8_t replacementAt = strayGroup;  // EF BF BD in the source
constexpr uint8_t zeroByte = 0x80;             // a shuffle index with its top bit set gives 0

struct strayPattern {
  std::array<uint8_t, groupOutBytes> take;
  size_t length;
};

constexpr std::array<strayPattern, 256> makeStrayPatterns() {
  std::array<strayPattern, 256> patterns{};
  for (uint32_t stray = 0; stray < 256; ++stray) {
    strayPattern& pattern = patterns[stray];
    pattern.take.fill(zeroByte);
    for (uint8_t byte = 0; byte < strayGroup; ++byte) {
      if ((stray >> byte & 1) == 0) {
        pattern.take[pattern.length++] = byte;
        continue;
      }
      for (uint8_t replacement = 0; replacement < replacementBytes; ++replacement) {
        pattern.take[pattern.length++] = static_cast<uint8_t>(replacementAt + replacement);
      }
    }
  }
  return patterns;
}

constexpr std::array<strayPattern, 256> strayPatterns = makeStrayPatterns();

// A block's stray bytes a group at a time, each group by its own stray bits: writeGroup(group,
// stray, out) writes one group and gives its length.
template <auto writeGroup, typename mask>
inline size_t writeByGroups(const unsigned char* shifted, mask stray, unsigned char* out) {
  constexpr unsigned groupBits = (1u << strayGroup) - 1;
  size_t o = 0;
  for (unsigned group = 0; group < sizeof(mask) * 8; group += strayGroup) {
    o += writeGroup(shifted + group, static_cast<unsigned>(stray >> group) & groupBits, out + o);
  }
  return o;
}

// Constants every set spells the same way.
// Byte i holds bit i: a mask's byte copied into each byte of 8, each tested against its own bit.
constexpr uint64_t ownBitOfEachByte = 0x8040201008040201u;
constexpr std::array<uint8_t, replacementBytes> replacement = {0xEF, 0xBF, 0xBD};  // U+FFFD
constexpr uint8_t caseBit = 0x20;              // set, an ASCII letter is lower case
constexpr uint8_t cellBits = cellsPerRow - 1;  // a cell's number in its byte, after a shift of 3

}  // namespace
