// SPDX-License-Identifier: MIT
// The portable path's kernel set, for any processor: the classes of a block's bytes, the shift
// of its ASCII letters, the loop of ASCII blocks and the write of a block's stray bytes, 8 bytes
// at a time in 64-bit words (SWAR), and its run. The set is built at any width of whole words
// whose mask type exists: the path takes blocks of 32 bytes, and the tests build it at 64 too.
// Included by engine.cpp, and by the tests of the set at another width.
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "cipher.hpp"
#include "engine_block.hpp"
#include "engine_tables.hpp"

// Every processor runs the set: no feature to ask for, no region of an instruction set. GCC's
// vectoriser is off in it (not clang's, which has no such switch for a region): the figures
// then measure the words below, not vector code the compiler made of them.
#define VIGENERE_SET_NAME portable
#define VIGENERE_SET_FEATURES(first, next)
#define VIGENERE_SET_BASELINE 1
#include "engine_set_begin.hpp"
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC push_options
#pragma GCC optimize("no-tree-vectorize")
#endif

// A word holds 8 bytes of a block, byte i in bits 8i..8i+7 whatever the processor's byte
// order: loadWord and storeWord put them there, so every mask below is built from bytes by
// arithmetic alone. A byte's answer to a test is its top bit; the bits below it are scratch
// until topBits or a gather clears them. No sum or difference carries from one byte into the
// next: each is bounded within the byte, as its comment says; only the gather's multiply
// means to mix bytes.
using word = uint64_t;
constexpr size_t wordBytes = sizeof(word);
static_assert(std::endian::native == std::endian::little || std::endian::native == std::endian::big,
              "bytes are in one order or the other");

constexpr word eachByte(uint8_t byte) { return word{0x0101010101010101u} * byte; }
constexpr word lowBits = eachByte(0x01);
constexpr word topBits = eachByte(0x80);
constexpr word lowSeven = eachByte(0x7F);
// Bit 7 of byte i, times this, lands on bit 56 + i, and no two products meet: the top byte is
// then the 8 bytes' answers in order, taken from the top bits where they are, with no shift.
constexpr word gatherMultiplier = 0x0002040810204081u;

inline word loadWord(const unsigned char* in) {
  word value;
  std::memcpy(&value, in, wordBytes);
  if constexpr (std::endian::native == std::endian::big) value = __builtin_bswap64(value);
  return value;
}

inline void storeWord(unsigned char* out, word value) {
  if constexpr (std::endian::native == std::endian::big) value = __builtin_bswap64(value);
  std::memcpy(out, &value, wordBytes);
}

// The top bits of a word's bytes as 8 mask bits, byte 0's first.
constexpr word gather(word answers) { return (answers & topBits) * gatherMultiplier >> 56; }

constexpr bool gathersEveryPattern() {
  for (unsigned pattern = 0; pattern < 256; ++pattern) {
    word answers = ~topBits;  // scratch below the top bits, which the gather must ignore
    for (unsigned byte = 0; byte < wordBytes; ++byte) {
      if ((pattern >> byte & 1) != 0) answers |= word{0x80} << (8 * byte);
    }
    if (gather(answers) != pattern) return false;
  }
  return true;
}
static_assert(gathersEveryPattern(), "the gather gives byte i's top bit as mask bit i");

// The same of answers already moved down to bit 0 of each byte, nothing else set: where the
// shift wants them there too, one move serves both.
constexpr word gatherOnes(word ones) { return ones * (gatherMultiplier << 7) >> 56; }

// Top bit set where byte >= 0x80 + low7, for low7 < 0x80: (byte | 0x80) - low7 cannot borrow.
inline word atLeastHigh(word bytes, uint8_t low7) {
  return bytes & ((bytes | topBits) - eachByte(low7));
}

// Top bit set where the low nibble is not nibble: (y & 0x0F) + 0x7F reaches the top bit
// unless it is 0, and never carries out of the byte. Of a byte known to lie in E0..EF (or
// F0..F4), the low nibble alone says which lead it is.
inline word nibbleOtherThan(word lowNibbles, uint8_t nibble) {
  return (lowNibbles ^ eachByte(nibble)) + lowSeven;
}

// Top bit set on continuation bytes 0x80..0xBF: bit 7 set, bit 6 clear.
inline word continuation(word bytes) { return bytes & ~(bytes << 1); }

// Top bit set on 'A'..'Z', 'a'..'z' of bytes known to be ASCII: folded to lower case they are
// 0x61..0x7A, and each sum stays below 0x100.
inline word letterAnswersOfAscii(word bytes) {
  const word folded = bytes | eachByte(caseBit);
  return (folded + eachByte(0x80 - 'a')) & ~(folded + eachByte(0x80 - ('z' + 1)));
}

// The same of any bytes: those from 0x80 up are no letters.
inline word asciiLetterAnswers(word bytes) {
  return ~bytes & letterAnswersOfAscii(bytes & lowSeven);
}

// The cells of each lead C0..EF in one entry, its letterCells byte below its noLetterCells
// byte, so that a lead takes one load and one shift by its cell.
constexpr unsigned firstCellLead = 0xC0;
constexpr size_t cellLeads = cellRowCount * rowBytes;

constexpr std::array<uint16_t, cellLeads> makeLeadCellBits() {
  std::array<uint16_t, cellLeads> bits{};
  for (size_t lead = 0; lead < cellLeads; ++lead) {
    const size_t row = lead / rowBytes;
    bits[lead] = static_cast<uint16_t>(cells.letterCells[row][lead % rowBytes] |
                                       cells.noLetterCells[row][lead % rowBytes] << 8);
  }
  return bits;
}

constexpr std::array<uint16_t, cellLeads> leadCellBits = makeLeadCellBits();

// One word of "Señor é", byte 0 on the left, each answer a byte's top bit ('.' for 0):
//
//   byte                   53 65 C3 B1 6F 72 20 C3 | A9   the next word
//   second (at + 1)        65 C3 B1 6F 72 20 C3 A9
//   continuation(second)    .  .  1  .  .  .  .  1        second is 80..BF
//   C2..DF                  .  .  1  .  .  .  .  1        atLeastHigh 0x42, not 0x60
//   two                     .  .  1  .  .  .  .  1   ->   gathered ..1....1
//   asciiLetters            1  1  .  .  1  1  .  .   ->   gathered 11..11..
//
// The masks of one word at in, byte 0 at bit shift, ORed into c. Without fours, the block has
// no byte from F0 up, so no four-byte lead and no F0 or F4 to narrow.
template <bool withFours, typename mask>
inline void addWordClasses(const unsigned char* at, unsigned shift, byteClasses<mask>& c) {
  const word bytes = loadWord(at);
  // Text in Latin script is mostly words of ASCII alone, which need only their letters.
  if ((bytes & topBits) == 0) {
    c.ascii |= static_cast<mask>(mask{0xFF} << shift);
    c.asciiLetters |= static_cast<mask>(gather(letterAnswersOfAscii(bytes)) << shift);
    return;
  }
  const word second = loadWord(at + 1);
  const word next1 = continuation(second);
  const word next2 = continuation(loadWord(at + 2));
  // Given a continuation byte: below A0 when bit 5 is clear, below 90 when bits 5 and 4 are.
  const word secondBelowA0 = ~(second << 2);
  const word secondBelow90 = ~((second << 2) | (second << 3));
  // The leads' tests below keep their answers to E0..EF and F0..F4, where the low nibble
  // tells E0 from ED and F0 from F4.
  const word lowNibbles = bytes & eachByte(0x0F);
  const word notE0orF0 = nibbleOtherThan(lowNibbles, 0x0);
  const word narrowedThree =
      (~notE0orF0 & secondBelowA0) | (~nibbleOtherThan(lowNibbles, 0xD) & ~secondBelowA0);
  const word fromC2 = atLeastHigh(bytes, 0x42);
  const word fromE0 = atLeastHigh(bytes, 0x60);
  const word fromF0 = atLeastHigh(bytes, 0x70);
  c.ascii |= static_cast<mask>(gather(~bytes) << shift);
  c.asciiLetters |= static_cast<mask>(gather(asciiLetterAnswers(bytes)) << shift);
  c.two |= static_cast<mask>(gather(fromC2 & ~fromE0 & next1) << shift);
  c.three |= static_cast<mask>(gather(fromE0 & ~fromF0 & next1 & next2 & ~narrowedThree) << shift);
  if constexpr (withFours) {
    const word next3 = continuation(loadWord(at + 3));
    const word fromF5 = atLeastHigh(bytes, 0x75);
    const word narrowedFour =
        (~notE0orF0 & secondBelow90) | (~nibbleOtherThan(lowNibbles, 0x4) & ~secondBelow90);
    c.four |= static_cast<mask>(gather(fromF0 & ~fromF5 & next1 & next2 & next3 & ~narrowedFour)
                                << shift);
  }
}

// A word's key letters take the key window's bytes in order: key letter k gets byte k. That
// spreads the window's first bytes out to the key letters' places, the inverse of packing the
// key letters down to the bottom. Packing moves each one down by its count of other bytes
// below it, in steps of 1, 2 and 4 bytes by the bits of that count, lowest first, and no step
// lands one on another. The table holds, per pattern of key letters, where each step leaves
// the ones it moved; spreading undoes the steps from the last.
constexpr size_t packSteps = 3;  // moves of 1, 2 and 4 bytes cover distances 0..7

struct spreadSteps {
  std::array<word, packSteps> moved;  // 0xFF on each byte a step of 1 << step bytes moved to
  std::array<word, packSteps> kept;   // 0xFF on the bytes that step neither left nor reached
  uint8_t count;                      // of key letters
};

constexpr std::array<spreadSteps, 256> makeSpreadSteps() {
  std::array<spreadSteps, 256> table{};
  for (unsigned pattern = 0; pattern < 256; ++pattern) {
    std::array<unsigned, wordBytes> place{};
    std::array<unsigned, wordBytes> distance{};
    unsigned count = 0;
    for (unsigned byte = 0; byte < wordBytes; ++byte) {
      if ((pattern >> byte & 1) == 0) continue;
      place[count] = byte;
      distance[count] = byte - count;
      ++count;
    }
    for (size_t step = 0; step < packSteps; ++step) {
      for (unsigned k = 0; k < count; ++k) {
        if ((distance[k] >> step & 1) == 0) continue;
        place[k] -= 1u << step;
        table[pattern].moved[step] |= word{0xFF} << (8 * place[k]);
      }
    }
    for (size_t step = 0; step < packSteps; ++step) {
      const word moved = table[pattern].moved[step];
      table[pattern].kept[step] = ~(moved | moved << (8u << step));
    }
    table[pattern].count = static_cast<uint8_t>(count);
  }
  return table;
}

constexpr std::array<spreadSteps, 256> spreadTable = makeSpreadSteps();

// The word drawn above addWordClasses has the key letters 111.11.1 (S, e, ñ, o, r, é): packing
// moves o and r down 1 byte (one other byte, B1, below each), then é down 2 (B1 and the
// space). Spreading the window k0..k7 undoes the 2-byte step, then the 1-byte step:
//
//   window                 k0 k1 k2 k3 k4 k5 k6 k7
//   undo the 2-byte step   k0 k1 k2 k3 k4  . k6 k5      k5 back to é's byte
//   undo the 1-byte step   k0 k1 k2  . k3 k4 k6 k5      k3, k4 back to o and r
//
// Only the letters keep their shift: the space's k6 is masked away, and ñ and é, no ASCII
// letters, used up k2 and k5.
constexpr word spreadWindow(word window, unsigned keyPattern) {
  const spreadSteps& steps = spreadTable[keyPattern];
  for (size_t step = packSteps; step-- > 0;) {
    const unsigned by = 8u << step;
    window = (window & steps.kept[step]) | (window & steps.moved[step]) << by;
  }
  return window;
}

// Every pattern against placing byte k of the window at key letter k directly.
constexpr bool spreadsEveryPattern() {
  const word window = 0x0807060504030201u;
  for (unsigned pattern = 0; pattern < 256; ++pattern) {
    const word spread = spreadWindow(window, pattern);
    unsigned k = 0;
    for (unsigned byte = 0; byte < wordBytes; ++byte) {
      if ((pattern >> byte & 1) == 0) continue;
      if ((spread >> (8 * byte) & 0xFF) != (window >> (8 * k++) & 0xFF)) return false;
    }
  }
  return true;
}
static_assert(spreadsEveryPattern(), "spreading gives key letter k the window's byte k");

// Shifts a word's letters (top bits of letterAnswers, and nothing else set) by the shifts
// spread to them. Folded to lower case, a letter plus its shift reaches at most 'z' + 25 =
// 0x93, so no byte carries; it wraps from 0x7B, which the top bit or the seven bits plus 5
// show; one subtraction of 26 is enough. Of ASCII bytes alone, every sum stays below 0x98,
// so adding 5 shows it.
template <bool asciiOnly>
inline word shiftWord(word bytes, word letterAnswers, word spread) {
  const word letterOnes = letterAnswers >> 7;
  const word shift = spread & ((letterOnes << 8) - letterOnes);
  const word reached = (bytes | eachByte(caseBit)) + shift;
  const word fromBrace = eachByte(0x80 - ('z' + 1));
  const word wraps = asciiOnly ? reached + fromBrace : reached | ((reached & lowSeven) + fromBrace);
  return bytes + shift - ((wraps & letterAnswers) >> 7) * lettersInTheAlphabet;
}

// Top bit set on the bytes whose bit is set in the low 8 bits of pattern: the pattern copied
// into every byte, each byte tested against its own bit.
inline word answersOf(word pattern) {
  const word bit = (lowBits * (pattern & 0xFF)) & ownBitOfEachByte;
  return ((bit & lowSeven) + lowSeven) | bit;
}

// A group of strayGroup bytes goes out as two halves of 4, each by its 4 stray bits. A half
// grows to at most 12 bytes: a byte that stays moves up by 2 for each stray byte before it in
// the half, 0, 2 or 4 bytes within the first output word, except the last byte after three
// stray ones, which lands on byte 9, in the second word. So a half is two words, each from a
// row of 16: the EF BF BD bytes where they land, and the stayers masked and moved by 0, 2 or 4
// bytes. With bytes b0..b3 and the pattern .1.1 (b0 and b2 stray, bit 0 first):
//
//   output byte            0  1  2  3  4  5  6  7 |  8  9
//   replaced               EF BF BD .  EF BF BD . |  .  .
//   b1 moved by 2          .  .  .  b1 .  .  .  . |
//   b3 moved by 4          .  .  .  .  .  .  .  b3|          10 bytes
constexpr size_t halfBytes = strayGroup / 2;
constexpr unsigned byte3After3Strays = 9;  // the one stayer past the first word
constexpr unsigned byte3ToByte9 =
    16;  // bits: byte 3 of the half lands on byte 1 of the second word

struct halfRow {
  word replaced;      // EF BF BD at each stray byte's place in the first word, 0 elsewhere
  word replacedHigh;  // and in the second
  word stayAt0;       // 0xFF on the stayers that do not move
  word stayAt2;       // that move by 2 bytes
  word stayAt4;       // by 4 (within the first word)
  word stayHigh;      // 0xFF on byte 1 where byte 3, after three stray ones, lands there
  size_t length;
};

constexpr std::array<halfRow, 16> makeHalfRows() {
  std::array<halfRow, 16> rows{};
  for (unsigned stray = 0; stray < 16; ++stray) {
    halfRow& row = rows[stray];
    unsigned place = 0;
    for (unsigned byte = 0; byte < halfBytes; ++byte) {
      if ((stray >> byte & 1) != 0) {
        for (unsigned r = 0; r < replacementBytes; ++r, ++place) {
          const word at = word{replacement[r]};
          if (place < wordBytes) {
            row.replaced |= at << (8 * place);
          } else {
            row.replacedHigh |= at << (8 * (place - wordBytes));
          }
        }
        continue;
      }
      const word own = word{0xFF} << (8 * byte);
      const unsigned by = place - byte;
      if (place == byte3After3Strays) row.stayHigh |= own >> byte3ToByte9;
      if (place < wordBytes && by == 0) row.stayAt0 |= own;
      if (place < wordBytes && by == 2) row.stayAt2 |= own;
      if (place < wordBytes && by == 4) row.stayAt4 |= own;
      ++place;
    }
    row.length = place;
  }
  return rows;
}

constexpr std::array<halfRow, 16> halfRows = makeHalfRows();

struct halfWords {
  word low;
  word high;
};

// The two words of the half whose bytes are the low 4 of bytes.
constexpr halfWords writeHalf(word bytes, const halfRow& row) {
  const word low = row.replaced | (bytes & row.stayAt0) | (bytes & row.stayAt2) << 16 |
                   (bytes & row.stayAt4) << 32;
  const word high = row.replacedHigh | ((bytes >> byte3ToByte9) & row.stayHigh);
  return {low, high};
}

// Every pattern of a group, both halves as the writer lays them out, against the bytes the
// shared patterns take.
constexpr bool halvesMatchStrayPatterns() {
  const word bytes = 0x4847464544434241u;
  for (unsigned stray = 0; stray < 256; ++stray) {
    std::array<uint8_t, 2 * groupOutBytes> out{};
    size_t o = 0;
    for (unsigned half = 0; half < 2; ++half) {
      const halfRow& row = halfRows[stray >> (half * halfBytes) & 0xF];
      const halfWords words = writeHalf(bytes >> (half * halfBytes * 8), row);
      for (unsigned b = 0; b < 2 * wordBytes; ++b) {
        const word w = b < wordBytes ? words.low : words.high;
        out[o + b] = static_cast<uint8_t>(w >> (8 * (b % wordBytes)));
      }
      o += row.length;
    }
    const strayPattern& pattern = strayPatterns[stray];
    if (o != pattern.length) return false;
    for (size_t b = 0; b < o; ++b) {
      const uint8_t take = pattern.take[b];
      const uint8_t want = take < replacementAt ? static_cast<uint8_t>(bytes >> (8 * take))
                                                : replacement[take - replacementAt];
      if (out[b] != want) return false;
    }
  }
  return true;
}
static_assert(halvesMatchStrayPatterns(), "two halves write every group as its pattern says");

template <size_t width>
struct kernelsAt {
  static constexpr size_t blockBytes = width;
  using mask = maskOfWidth<width>;
  using constants = noConstants;
  static constexpr bool answersOpenCells = false;
  static constexpr bool writesStraysByGroup = true;
  static constexpr size_t strayOverrunBytes = groupOutBytes;
  static constexpr size_t blockWords = blockBytes / wordBytes;
  static_assert(blockWords * wordBytes == blockBytes, "a block is whole words");

  static constants makeConstants() { return {}; }

  // Each mask a word at a time, the answers gathered into the word's byte of the mask. Reads
  // in[0, blockBytes + lookAheadBytes). Most text has no character of four bytes in a block,
  // and then half the narrowing is left out. The cells are read only at the leads of two and
  // three bytes, the one place classify looks at them, one lookup each.
  static byteClasses<mask> classes(const unsigned char* in, const constants&) {
    byteClasses<mask> c{};
    word fromF0 = 0;
    for (size_t w = 0; w < blockWords; ++w) {
      fromF0 |= atLeastHigh(loadWord(in + w * wordBytes), 0x70);
    }
    if ((fromF0 & topBits) != 0) {
#pragma GCC unroll 8
      for (size_t w = 0; w < blockWords; ++w) {
        addWordClasses<true>(in + w * wordBytes, static_cast<unsigned>(w * wordBytes), c);
      }
    } else {
#pragma GCC unroll 8
      for (size_t w = 0; w < blockWords; ++w) {
        addWordClasses<false>(in + w * wordBytes, static_cast<unsigned>(w * wordBytes), c);
      }
    }
    for (mask leads = c.two | c.three; leads != 0; leads &= leads - 1) {
      const auto at = static_cast<unsigned>(std::countr_zero(leads));
      const unsigned cell = (in[at + 1] >> 3) % cellsPerRow;
      const unsigned bits = leadCellBits[in[at] - firstCellLead] >> cell;
      c.letterCells |= static_cast<mask>(mask{bits & 1} << at);
      c.noLetterCells |= static_cast<mask>(mask{bits >> 8 & 1} << at);
    }
    return c;
  }

  // Each word's key letters take the window that starts after the key letters of the words
  // before.
  static void shift(const unsigned char* in, unsigned char* out, mask letterBits, mask keyLetters,
                    const keyCursor& key, const constants&) {
    size_t at = key.at;
#pragma GCC unroll 8
    for (size_t w = 0; w < blockWords; ++w) {
      const auto shift = static_cast<unsigned>(w * wordBytes);
      const auto keyPattern = static_cast<unsigned>(keyLetters >> shift & 0xFF);
      const word spread = spreadWindow(loadWord(&key.shifts[at]), keyPattern);
      const word letterAnswers = answersOf(letterBits >> shift) & topBits;
      storeWord(out + shift, shiftWord<false>(loadWord(in + shift), letterAnswers, spread));
      at += spreadTable[keyPattern].count;
    }
  }

  static bool asciiBlock(const unsigned char* in, unsigned char* out, keyCursor& key,
                         const constants&) {
    std::array<word, blockWords> bytes;
    word any = 0;
    for (size_t w = 0; w < blockWords; ++w) {
      bytes[w] = loadWord(in + w * wordBytes);
      any |= bytes[w];
    }
    if ((any & topBits) != 0) return false;
    size_t at = key.at;
    for (size_t w = 0; w < blockWords; ++w) {
      const word letterAnswers = letterAnswersOfAscii(bytes[w]) & topBits;
      const auto keyPattern = static_cast<unsigned>(gatherOnes(letterAnswers >> 7));
      const word spread = spreadWindow(loadWord(&key.shifts[at]), keyPattern);
      storeWord(out + w * wordBytes, shiftWord<true>(bytes[w], letterAnswers, spread));
      at += spreadTable[keyPattern].count;
    }
    // at - key.at is at most a block, and the period is at least one.
    key.at = at >= key.period ? at - key.period : at;
    return true;
  }

  // A group of strayGroup bytes by its stray bits, as two halves of two words each: no branch
  // and four stores. The second half's words go over the first's past its end, and the bytes
  // past the group's length are zero. Stores at most out[0, 28), within groupOutBytes; gives
  // the group's length.
  static size_t writeGroup(const unsigned char* group, unsigned stray, unsigned char* out) {
    const word bytes = loadWord(group);
    const halfRow& first = halfRows[stray & 0xF];
    const halfRow& second = halfRows[stray >> halfBytes];
    const halfWords low = writeHalf(bytes, first);
    const halfWords high = writeHalf(bytes >> (8 * halfBytes), second);
    storeWord(out, low.low);
    storeWord(out + wordBytes, low.high);
    storeWord(out + first.length, high.low);
    storeWord(out + first.length + wordBytes, high.high);
    return first.length + second.length;
  }
};

// The path's width; the tests build the set at 64 too, as setOf<kernelsAt<64>>.
using kernels = kernelsAt<32>;

#include "engine_set_end.hpp"
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC pop_options
#endif
