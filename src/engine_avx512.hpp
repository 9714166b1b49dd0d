// SPDX-License-Identifier: MIT
// The AVX-512 kernel set: a block of 64 bytes in one register, each of its classes a 64-bit
// mask register, so no movemask and no lane. Two-byte characters are decided exactly by a
// 256-byte bitmap and three-byte ones by rows of 64 code points, with the rows text meets most
// answered by their third byte; the key window is placed by one expand, and a block with
// stray bytes goes out by compress. The kernels are compiled for the set's extensions as one
// region (engine_set_begin.hpp), so the file builds for any x86 processor and the probe decides
// at run time. Included by engine.cpp alone.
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

// Every extension the kernels are compiled for, and so may emit, spelled once: each entry is
// the C library's name for the probe and the compiler's for target(). AVX2 is implied by
// AVX-512 F on every processor there is, but the compiler emits its encodings too, so it is
// listed. The probe asks whether each is active (engine_x86.hpp): that the system also saves
// the registers the extension uses.
#define VIGENERE_SET_NAME avx512
#define VIGENERE_SET_FEATURES(first, next)                                              \
  first(AVX512F, "avx512f") next(AVX512BW, "avx512bw") next(AVX512VL, "avx512vl")       \
      next(AVX512_VBMI, "avx512vbmi") next(AVX512_VBMI2, "avx512vbmi2")                 \
          next(AVX512_BITALG, "avx512bitalg") next(AVX2, "avx2") next(POPCNT, "popcnt") \
              next(BMI1, "bmi") next(BMI2, "bmi2")
#include "engine_set_begin.hpp"

using mask = uint64_t;
constexpr size_t blockBytes = 64;

// 64 bytes for a register, aligned so each is one load.
using row64 = std::array<uint8_t, blockBytes>;
struct alignas(64) table64 {
  row64 bytes;
};
// 128 bytes: two registers, looked up by vpermi2b on an index's low 7 bits.
struct alignas(64) table128 {
  std::array<uint8_t, 2 * blockBytes> bytes;
};

// Byte j of a table is 1 << (j % 8): the bit a byte's low three bits name, looked up by
// vpermb on the byte itself (which reads its low six bits).
constexpr table64 makeBitOfLow3() {
  table64 t{};
  for (size_t j = 0; j < blockBytes; ++j) t.bytes[j] = static_cast<uint8_t>(1u << (j % 8));
  return t;
}

// The byte table every block looks up first, by the low 7 bits of each byte: of an ASCII byte
// whether it is a letter, and of a lead C0..FF (which reads 40..7F there) whether it is rare:
// C0, C1 and F5..FF, which are never well-formed, and E0, ED, F0 and F4, whose second byte is
// narrowed. A block without a rare lead has its leads well-formed when each is followed by
// continuation bytes, which the masks test at once.
constexpr uint8_t asciiLetterFlag = 0x01;
constexpr uint8_t rareLeadFlag = 0x02;

constexpr table128 makeByteFlags() {
  table128 t{};
  for (unsigned byte = 0; byte < 0x80; ++byte) {
    if ((byte | caseBit) >= 'a' && (byte | caseBit) <= 'z') t.bytes[byte] |= asciiLetterFlag;
  }
  for (unsigned lead = 0xC0; lead <= 0xFF; ++lead) {
    const bool rare = lead <= 0xC1 || lead >= 0xF5 || lead == 0xE0 || lead == 0xED ||
                      lead == 0xF0 || lead == 0xF4;
    if (rare) t.bytes[lead & 0x7F] |= rareLeadFlag;
  }
  return t;
}

// The letter bits of U+0000..U+07FF, 8 code points a byte: a two-byte character's byte is its
// code point >> 3, which is (lead & 1F) << 3 | (second >> 3) & 7, and its bit the second
// byte's low three bits. The index's bit 7 is the lead's bit 4, C or D: two tables of 128.
constexpr table128 basicBytes(uint32_t first) {
  table128 t{};
  for (uint32_t at = 0; at < t.bytes.size(); ++at) {
    const uint32_t byte = first / 8 + at;
    t.bytes[at] = static_cast<uint8_t>(basicPlane[byte / 8] >> (8 * (byte % 8)));
  }
  return t;
}

// Three-byte characters by rows of 64 code points: the lead's low four bits and the second
// byte's six name one of 1024 rows, (lead & F) << 6 | second & 3F, which is the code point
// >> 6. A row table holds a bit a row, 8 rows a byte: the byte is the row >> 3, which is the
// two-byte index's low 7 bits, and the bit the same second byte's low three, so one index and
// one bit serve both lengths. One table marks the rows of letters alone, one the rows of none;
// a row in neither is open.
//
//   中  U+4E2D  E4 B8 AD   index (E4 << 3) & F8 | (B8 >> 3) & 7 = 20 | 07 = 27, bit B8 & 7 = 0
//                         row 4 << 6 | 38 = 138, U+4E00..U+4E3F: bit 0 of allRows[27] is set
//   、  U+3001  E3 80 81   index 18 | 00 = 18, bit 0: row 0C0, U+3000..U+303F, which holds 、
//                         and the letter 々: in neither table, so open; a hot row (below)
constexpr uint32_t rowCodePoints = 64;

constexpr table128 rowsWhere(uint64_t allOf) {
  table128 t{};
  for (uint32_t row = 0; row < 1024; ++row) {
    if (basicPlane[row] == allOf) t.bytes[row / 8] |= static_cast<uint8_t>(1u << (row % 8));
  }
  return t;
}

// The open rows that text meets most, answered exactly by the third byte: the syllables of
// Devanagari, Bengali and Thai, Greek with accents, CJK punctuation and the kana, the last
// ideographs, the fullwidth forms and the row of U+FFFD, which a cut or converted text holds.
// A hot row's slot is its place in the list, and its 64 letter bits are the slot's 8 bytes of
// one 128-byte table, read at slot << 3 | (third >> 3) & 7, bit third & 7. Listed in order,
// the hot rows of each row byte (a group of 8 rows) have consecutive slots, so a lead's slot
// is its group's first slot plus the count of hot rows below its own in the group: 、 above
// is in row 0C0, the first of the group 18, whose first slot is 7.
constexpr std::array<uint32_t, 16> hotRows = {0x0900, 0x0940, 0x0980, 0x09C0, 0x0E00, 0x0E40,
                                              0x1F00, 0x3000, 0x3040, 0x3080, 0x30C0, 0x9FC0,
                                              0xFF00, 0xFF40, 0xFF80, 0xFFC0};

constexpr bool hotRowsAreOpenAndInOrder() {
  for (size_t at = 0; at < hotRows.size(); ++at) {
    const uint32_t first = hotRows[at];
    if (first < 0x800 || first % rowCodePoints != 0) return false;
    if (at > 0 && first <= hotRows[at - 1]) return false;
    const uint64_t bits = basicPlane[first / rowCodePoints];
    if (bits == 0 || bits == ~uint64_t{0}) return false;
  }
  return true;
}
static_assert(hotRowsAreOpenAndInOrder(),
              "each hot row is open, three bytes, listed once in order");

struct hotTables {
  table128 rowsOfGroup;  // bit r: row r of the group is hot
  table128 firstSlot;    // the slot of the group's first hot row
  table128 bits;         // 8 bytes a slot, the row's letter bits
};

constexpr hotTables makeHotTables() {
  hotTables t{};
  for (size_t slot = hotRows.size(); slot-- > 0;) {
    // A row's number, (lead & F) << 6 | second & 3F, is its code point >> 6.
    const uint32_t row = hotRows[slot] / rowCodePoints;
    t.rowsOfGroup.bytes[row / 8] |= static_cast<uint8_t>(1u << (row % 8));
    t.firstSlot.bytes[row / 8] = static_cast<uint8_t>(slot);
    for (uint32_t byte = 0; byte < 8; ++byte) {
      t.bits.bytes[slot * 8 + byte] = static_cast<uint8_t>(basicPlane[row] >> (8 * byte));
    }
  }
  return t;
}

constexpr table64 bitOfLow3 = makeBitOfLow3();
constexpr table128 byteFlags = makeByteFlags();
constexpr table128 twoC = basicBytes(0x000);  // leads C0..CF
constexpr table128 twoD = basicBytes(0x400);  // leads D0..DF
constexpr table128 allLetterRows = rowsWhere(~uint64_t{0});
constexpr table128 noLetterRows = rowsWhere(0);
constexpr hotTables hot = makeHotTables();

// A block with stray bytes: each goes out as EF BF BD, the others as themselves. Every byte
// gets three places, itself (EF if stray) then BF and BD, in three registers of 64 places by
// fixed permutes; a mask keeps a byte's first place always and the other two where it is
// stray, and a compress packs what is kept. Byte i's places are 3i..3i+2; register r holds
// places 64r..64r+63, so bytes 21 and 42 are split between registers. For "a", FF, "b":
//
//   places    a  BF BD | EF BF BD | b  BF BD
//   keep      1  .  .  | 1  1  1  | 1  .  .      first places, and both others of the stray
//   packed    a  EF BF BD b
constexpr table64 tripleIndex(unsigned part) {
  table64 t{};
  for (unsigned at = 0; at < blockBytes; ++at) {
    const unsigned place = 64 * part + at;
    const unsigned of = place % 3;
    t.bytes[at] = static_cast<uint8_t>(of == 0 ? place / 3 : blockBytes + of - 1);
  }
  return t;
}

// The byte whose place each place of a register is, to spread a byte's stray bit over its
// three places; and the first places of each register, kept for every byte.
constexpr table64 ownerIndex(unsigned part) {
  table64 t{};
  for (unsigned at = 0; at < blockBytes; ++at) {
    t.bytes[at] = static_cast<uint8_t>((64 * part + at) / 3);
  }
  return t;
}

constexpr mask firstPlaces(unsigned part) {
  mask first = 0;
  for (unsigned at = 0; at < blockBytes; ++at) {
    if ((64 * part + at) % 3 == 0) first |= mask{1} << at;
  }
  return first;
}

constexpr mask firstPlacesOf[3] = {firstPlaces(0), firstPlaces(1), firstPlaces(2)};
static_assert(std::popcount(firstPlacesOf[1]) == 21 && std::popcount(firstPlacesOf[2]) == 21,
              "every register keeps a byte's first place 21 times or more");
constexpr table64 replacementRest = {{replacement[1], replacement[2]}};
constexpr table64 tripleIndexes[3] = {tripleIndex(0), tripleIndex(1), tripleIndex(2)};
constexpr table64 ownerIndexes[3] = {ownerIndex(0), ownerIndex(1), ownerIndex(2)};

// The run's constants, a register each (two for 128 bytes) as the run loads them. Known to the
// compiler as values, the byte constants would be rebuilt at each use (an immediate moved and
// broadcast, two instructions) where a register or a reload holds them; so the run reads them
// through a volatile pointer, once, and they are values it cannot rebuild.
constexpr table64 eachByte(uint8_t byte) {
  table64 t{};
  t.bytes.fill(byte);
  return t;
}

struct alignas(64) constantTable {
  table64 bitOfLow3 = avx512::bitOfLow3;
  table128 byteFlags = avx512::byteFlags, twoC = avx512::twoC, twoD = avx512::twoD;
  table128 allRows = allLetterRows, noRows = noLetterRows;
  table128 hotRowsOfGroup = hot.rowsOfGroup, hotFirstSlot = hot.firstSlot, hotBits = hot.bits;
  table64 fromC0 = eachByte(0xC0), fromE0 = eachByte(0xE0), fromF0 = eachByte(0xF0);
  table64 asciiLetter = eachByte(asciiLetterFlag), rareLead = eachByte(rareLeadFlag);
  table64 indexHigh = eachByte(0xF8), caseBit = eachByte(::caseBit), z = eachByte('z');
  table64 alphabet = eachByte(lettersInTheAlphabet), replacementFirst = eachByte(replacement[0]);
  table64 replacementRest = avx512::replacementRest;
  table64 tripleIndexes[3] = {avx512::tripleIndexes[0], avx512::tripleIndexes[1],
                              avx512::tripleIndexes[2]};
  table64 ownerIndexes[3] = {avx512::ownerIndexes[0], avx512::ownerIndexes[1],
                             avx512::ownerIndexes[2]};
};

constexpr constantTable constantsInMemory{};

struct pair {
  __m512i low, high;
};

// 34 vectors, where the file has 32 registers and a block needs some of its own, so not all of
// them stay in registers. Compiled by GCC 12 (objdump of the run), the in-place run keeps all
// but hotBits' upper half in registers and reads that half from the stack as the memory operand
// of exactCells' permute, with no instruction more; the expanding run keeps the upper halves of
// all three hot tables there, and most of the stray writer's index tables, each read the same
// way. The six bounds of exactLeads, which only a block with a rare or cut lead takes, are made
// once a run and kept on the stack too.
struct constantRegisters {
  __m512i bitOfLow3;
  pair byteFlags, twoC, twoD, allRows, noRows, hotRowsOfGroup, hotFirstSlot, hotBits;
  __m512i fromC0, fromE0, fromF0, asciiLetter, rareLead, indexHigh, caseBit, z, alphabet;
  __m512i replacementFirst, replacementRest, tripleIndexes[3], ownerIndexes[3];
};

inline __m512i load64(const void* at) { return _mm512_loadu_si512(at); }

inline __m512i load64(const table64& t) { return load64(t.bytes.data()); }

inline pair load128(const table128& t) {
  return {load64(t.bytes.data()), load64(t.bytes.data() + blockBytes)};
}

// Byte i of t by index i's low 7 bits.
inline __m512i lookUp(const pair& t, __m512i index) {
  return _mm512_permutex2var_epi8(t.low, index, t.high);
}

// Byte i of t by index i's low 6 bits. (The merging form: GCC 12's plain one warns of an
// uninitialized value inside its own header.)
inline __m512i lookUp(__m512i t, __m512i index) {
  return _mm512_mask_permutexvar_epi8(t, ~__mmask64{0}, index, t);
}

inline __m512i repeated(uint8_t byte) { return _mm512_set1_epi8(static_cast<char>(byte)); }

// high's bits where select has ones, low's elsewhere: one instruction.
inline __m512i bitSelect(__m512i select, __m512i high, __m512i low) {
  return _mm512_ternarylogic_epi32(high, low, select, 0xE4);
}

// Each lead's table index, (lead << 3) & F8 | (second >> 3) & 7, for the two-byte bitmap and
// the rows alike; a 16-bit shift moves bits across bytes, which the selection throws away.
inline __m512i rowIndex(__m512i bytes, __m512i second, const constantRegisters& k) {
  return bitSelect(k.indexHigh, _mm512_slli_epi16(bytes, 3), _mm512_srli_epi16(second, 3));
}

// The leads exactly as the reading rules take them, for a block the quick test in classes
// flagged: followed by enough continuation bytes, the narrowed second bytes of E0, ED, F0 and
// F4 in their ranges. lead is every byte from C0, fromE0 and fromF0 those from E0 and F0;
// next1..next3 mark the bytes followed by a continuation byte 1..3 bytes on.
inline void exactLeads(__m512i bytes, __m512i second, mask lead, mask fromE0, mask fromF0,
                       mask next1, mask next2, mask next3, byteClasses<mask>& c) {
  const mask secondBelowA0 = _mm512_cmplt_epu8_mask(second, repeated(0xA0));
  const mask secondBelow90 = _mm512_cmplt_epu8_mask(second, repeated(0x90));
  const mask e0 = _mm512_mask_cmpeq_epi8_mask(fromE0, bytes, repeated(0xE0));
  const mask ed = _mm512_mask_cmpeq_epi8_mask(fromE0, bytes, repeated(0xED));
  const mask f0 = _mm512_mask_cmpeq_epi8_mask(fromF0, bytes, repeated(0xF0));
  const mask f4 = _mm512_mask_cmpeq_epi8_mask(fromF0, bytes, repeated(0xF4));
  const mask narrowedOut =
      (e0 & secondBelowA0) | (ed & ~secondBelowA0) | (f0 & secondBelow90) | (f4 & ~secondBelow90);
  const mask fromC2 = _mm512_mask_cmpge_epu8_mask(lead, bytes, repeated(0xC2));
  const mask toF4 = _mm512_mask_cmple_epu8_mask(fromF0, bytes, repeated(0xF4));
  c.two = fromC2 & ~fromE0 & next1;
  c.three = fromE0 & ~fromF0 & next1 & next2 & ~narrowedOut;
  c.four = toF4 & next1 & next2 & next3 & ~narrowedOut;
}

// A load the compiler must hold in a register: folded into an expand or a compress as its
// memory operand, it makes the instruction many times slower on some processors (Zen 4).
inline __m512i inRegister(__m512i value) {
  asm("" : "+v"(value));
  return value;
}

// Shifts the ASCII letters (letterBits) of 64 bytes by the key: the window's bytes go to the
// key letters in order by one expand, and a letter's is added, with 26 taken off where it
// passes 'z' folded to lower case. Shifts are 0..25, so one subtraction is enough.
inline __m512i shifted(__m512i bytes, mask letterBits, mask keyLetters, const uint8_t* window,
                       const constantRegisters& k) {
  const __m512i shift = _mm512_maskz_expand_epi8(keyLetters, inRegister(load64(window)));
  const __m512i reached = _mm512_add_epi8(_mm512_or_si512(bytes, k.caseBit), shift);
  const mask wraps = _mm512_mask_cmpgt_epu8_mask(letterBits, reached, k.z);
  const __m512i taken = _mm512_mask_sub_epi8(shift, wraps, shift, k.alphabet);
  return _mm512_mask_add_epi8(bytes, letterBits, bytes, taken);
}

struct kernels {
  static constexpr size_t blockBytes = avx512::blockBytes;
  using mask = avx512::mask;
  using constants = constantRegisters;
  static constexpr bool answersOpenCells = true;
  static constexpr bool writesStraysByGroup = false;
  static constexpr size_t strayOverrunBytes = 0;  // its stores are masked to the bytes written

  static constants makeConstants() {
    const constantTable* const volatile through = &constantsInMemory;
    const constantTable& t = *through;
    return {load64(t.bitOfLow3),
            load128(t.byteFlags),
            load128(t.twoC),
            load128(t.twoD),
            load128(t.allRows),
            load128(t.noRows),
            load128(t.hotRowsOfGroup),
            load128(t.hotFirstSlot),
            load128(t.hotBits),
            load64(t.fromC0),
            load64(t.fromE0),
            load64(t.fromF0),
            load64(t.asciiLetter),
            load64(t.rareLead),
            load64(t.indexHigh),
            load64(t.caseBit),
            load64(t.z),
            load64(t.alphabet),
            load64(t.replacementFirst),
            load64(t.replacementRest),
            {load64(t.tripleIndexes[0]), load64(t.tripleIndexes[1]), load64(t.tripleIndexes[2])},
            {load64(t.ownerIndexes[0]), load64(t.ownerIndexes[1]), load64(t.ownerIndexes[2])}};
  }

  // 64 bytes at in, reading in[0, 67). Valid text takes the quick test: no rare lead, and
  // every byte a lead's length covers is a continuation byte. Then every lead is well-formed,
  // and exactLeads decides them otherwise. The cells are exact for two-byte leads, by the
  // row for three-byte ones. No branch on whether a block has leads of either length: text
  // that mixes scripts would mispredict it.
  static byteClasses<mask> classes(const unsigned char* in, const constants& k) {
    const __m512i bytes = load64(in);
    const __m512i flags = lookUp(k.byteFlags, bytes);
    byteClasses<mask> c{};
    const mask high = _mm512_movepi8_mask(bytes);
    c.ascii = ~high;
    c.asciiLetters = _mm512_mask_test_epi8_mask(c.ascii, flags, k.asciiLetter);
    const __m512i second = load64(in + 1);
    const mask lead = _mm512_mask_cmpge_epu8_mask(high, bytes, k.fromC0);
    const mask fromE0 = _mm512_mask_cmpge_epu8_mask(lead, bytes, k.fromE0);
    const mask fromF0 = _mm512_mask_cmpge_epu8_mask(fromE0, bytes, k.fromF0);
    const __m512i third = load64(in + 2);
    const __m512i fourth = load64(in + 3);
    // A continuation byte is below C0 as a signed byte; a lead followed by any other byte where
    // its length needs one is cut.
    const mask cut = _mm512_mask_cmpge_epi8_mask(lead, second, k.fromC0) |
                     _mm512_mask_cmpge_epi8_mask(fromE0, third, k.fromC0) |
                     _mm512_mask_cmpge_epi8_mask(fromF0, fourth, k.fromC0);
    const mask rare = _mm512_mask_test_epi8_mask(lead, flags, k.rareLead);
    if ((cut | rare) == 0) {
      c.two = lead & ~fromE0;
      c.three = fromE0 & ~fromF0;
      c.four = fromF0;
    } else {
      exactLeads(bytes, second, lead, fromE0, fromF0, _mm512_cmplt_epi8_mask(second, k.fromC0),
                 _mm512_cmplt_epi8_mask(third, k.fromC0), _mm512_cmplt_epi8_mask(fourth, k.fromC0),
                 c);
    }
    const mask basic = c.two | c.three;
    const __m512i index = rowIndex(bytes, second, k);
    const __m512i bit = lookUp(k.bitOfLow3, second);
    const __m512i twoByte = _mm512_mask_blend_epi8(_mm512_movepi8_mask(index),
                                                   lookUp(k.twoC, index), lookUp(k.twoD, index));
    const __m512i yes = _mm512_mask_blend_epi8(c.three, twoByte, lookUp(k.allRows, index));
    c.letterCells = _mm512_mask_test_epi8_mask(basic, yes, bit);
    c.noLetterCells = (c.two & ~c.letterCells) |
                      _mm512_mask_test_epi8_mask(c.three, lookUp(k.noRows, index), bit);
    return c;
  }

  // The hot rows (see hotRows) of the leads of in[0, 64), by the third byte; reads in[0, 66).
  // Right only for well-formed leads of three bytes, the only open ones.
  static exactMasks<mask> exactCells(const unsigned char* in, const constants& k) {
    const __m512i second = load64(in + 1);
    const __m512i third = load64(in + 2);
    const __m512i index = rowIndex(load64(in), second, k);
    const __m512i rows = lookUp(k.hotRowsOfGroup, index);
    const __m512i bit = lookUp(k.bitOfLow3, second);
    const mask decided = _mm512_test_epi8_mask(rows, bit);
    // The hot rows below the lead's own in its group: under its bit less one.
    const __m512i below = _mm512_and_si512(rows, _mm512_sub_epi8(bit, k.asciiLetter));
    const __m512i slot = _mm512_add_epi8(lookUp(k.hotFirstSlot, index), _mm512_popcnt_epi8(below));
    const __m512i bitsIndex =
        bitSelect(k.indexHigh, _mm512_slli_epi16(slot, 3), _mm512_srli_epi16(third, 3));
    const mask letters = _mm512_mask_test_epi8_mask(decided, lookUp(k.hotBits, bitsIndex),
                                                    lookUp(k.bitOfLow3, third));
    return {decided, letters};
  }

  static void shift(const unsigned char* in, unsigned char* out, mask letterBits, mask keyLetters,
                    const keyCursor& key, const constants& k) {
    _mm512_storeu_si512(out, shifted(load64(in), letterBits, keyLetters, &key.shifts[key.at], k));
  }

  static bool asciiBlock(const unsigned char* in, unsigned char* out, keyCursor& key,
                         const constants& k) {
    const __m512i bytes = load64(in);
    if (_mm512_movepi8_mask(bytes) != 0) return false;
    const mask letterBits = _mm512_test_epi8_mask(lookUp(k.byteFlags, bytes), k.asciiLetter);
    _mm512_storeu_si512(out, shifted(bytes, letterBits, letterBits, &key.shifts[key.at], k));
    advance(key, letterBits);
    return true;
  }

  // Each byte gets three places (see tripleIndex), kept by its stray bit spread over them and
  // packed by a compress into a register; a store masked to the bytes kept writes them, as
  // the compress that stores to memory is many times slower on some processors.
  static size_t writeStrays(const unsigned char* shiftedBytes, mask stray, unsigned char* out,
                            const constants& k) {
    const __m512i source = _mm512_mask_mov_epi8(load64(shiftedBytes), stray, k.replacementFirst);
    const __m512i strayBytes = _mm512_movm_epi8(stray);
    size_t o = 0;
    for (unsigned part = 0; part < 3; ++part) {
      const mask keep =
          firstPlacesOf[part] | _mm512_movepi8_mask(lookUp(strayBytes, k.ownerIndexes[part]));
      const __m512i places =
          _mm512_permutex2var_epi8(source, k.tripleIndexes[part], k.replacementRest);
      const auto length = static_cast<unsigned>(std::popcount(keep));
      // Every register keeps 21 places or more (firstPlacesOf), so the shift is below 64.
      _mm512_mask_storeu_epi8(out + o, ~mask{0} >> (blockBytes - length),
                              _mm512_maskz_compress_epi8(keep, places));
      o += length;
    }
    return o;
  }
};

#include "engine_set_end.hpp"

#endif
