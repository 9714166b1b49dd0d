// The block classifier and the engine built on it. Each path turns 32 bytes into one bit mask
// per byte class (vector compares and movemask, or a byte loop in the scalar twin); from the
// masks on every path runs the same code: which bytes are well-formed, which characters take a
// key letter, the shifts, and a U+FFFD for each stray byte.
#include "utf8_blocks.hpp"

#include <algorithm>
#include <array>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define VIGENERE_X86 1
#endif

namespace {

enum letterClass : uint8_t { letterUpper, letterLower, letterOther };

struct letterRange {
  char32_t first;
  char32_t last;
  letterClass kind;
};

constexpr letterRange letterRanges[] = {
#include "letters.inc"
};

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
  std::array<uint16_t, tableBlockCount> blockOf;       // index into bits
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

// What the lead and second byte of a two- or three-byte character decide alone: the lead's
// row (C0..CF, D0..DF, E0..EF by its low nibble) and the second byte's top three payload bits
// name a cell of 8 code points (two bytes) or 512 (three bytes); bit e of a row's byte says
// cell e is all letters (letterCells) or has none (noLetterCells). Cells of both kinds, and
// four-byte characters, go to letterBit one by one.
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

// The classes of one block's bytes, one bit per byte; "below" masks hold the continuation
// bytes under a bound, which is what the narrowed second bytes of E0, ED, F0 and F4 test.
struct byteClasses {
  uint32_t ascii;
  uint32_t asciiLetters;
  uint32_t continuation;  // 80..BF
  uint32_t below90;       // 80..8F
  uint32_t belowA0;       // 80..9F
  uint32_t lead2;         // C2..DF
  uint32_t lead3;         // E0..EF
  uint32_t lead4;         // F0..F4
  uint32_t e0, ed, f0, f4;
  uint32_t letterCells;    // as a lead, its cell is all letters
  uint32_t noLetterCells;  // as a lead, its cell has no letter
};

// The scalar twin of the vector classes below, line for line: each mask built a bit at a
// time, with no branch on the byte.
byteClasses classesScalar(const unsigned char* in) {
  byteClasses c{};
  for (uint32_t i = 0; i < blockBytes; ++i) {
    const unsigned byte = in[i];
    const unsigned folded = byte | 0x20;
    // below(limit): 0x80 <= byte < limit, as a signed compare of the byte says it
    const auto below = [&](unsigned limit) {
      return static_cast<uint32_t>(byte >= 0x80 && byte < limit) << i;
    };
    const auto is = [&](unsigned value) { return static_cast<uint32_t>(byte == value) << i; };
    c.ascii |= static_cast<uint32_t>(byte < 0x80) << i;
    c.asciiLetters |= static_cast<uint32_t>(folded >= 'a' && folded <= 'z') << i;
    c.continuation |= below(0xC0);
    c.below90 |= below(0x90);
    c.belowA0 |= below(0xA0);
    c.lead2 |= below(0xE0) & ~below(0xC2);
    c.lead3 |= below(0xF0) & ~below(0xE0);
    c.lead4 |= below(0xF5) & ~below(0xF0);
    c.e0 |= is(0xE0);
    c.ed |= is(0xED);
    c.f0 |= is(0xF0);
    c.f4 |= is(0xF4);
    const unsigned group = (byte >> 4) - 0xC;
    const unsigned cellBit = 1u << ((in[i + 1] >> 3) & 7);
    const bool inRows = byte >= 0xC0 && byte < 0xF0;
    c.letterCells |= static_cast<uint32_t>(inRows && (cells.letterCells[group & 3][byte & 0xF] & cellBit) != 0) << i;
    c.noLetterCells |= static_cast<uint32_t>(inRows && (cells.noLetterCells[group & 3][byte & 0xF] & cellBit) != 0) << i;
  }
  return c;
}

#ifdef VIGENERE_X86
// The two vector widths stand side by side on purpose: the same lines, 16 bytes twice or 32
// bytes once, so each can be read against the other and against the scalar twin above.

__attribute__((target("ssse3"))) inline uint32_t bits16(__m128i low, __m128i high) {
  return static_cast<uint32_t>(_mm_movemask_epi8(low)) |
         static_cast<uint32_t>(_mm_movemask_epi8(high)) << 16;
}

// Bytes 0x80..0xFF are negative as signed bytes, so "limit > byte" is 0x80 <= byte < limit.
__attribute__((target("ssse3"))) inline uint32_t below16(__m128i low, __m128i high,
                                                         unsigned limit) {
  const __m128i bound = _mm_set1_epi8(static_cast<char>(limit));
  return bits16(_mm_cmpgt_epi8(bound, low), _mm_cmpgt_epi8(bound, high));
}

__attribute__((target("ssse3"))) inline uint32_t is16(__m128i low, __m128i high,
                                                      unsigned value) {
  const __m128i wanted = _mm_set1_epi8(static_cast<char>(value));
  return bits16(_mm_cmpeq_epi8(low, wanted), _mm_cmpeq_epi8(high, wanted));
}

__attribute__((target("ssse3"))) inline __m128i letterMask16(__m128i bytes) {
  const __m128i folded = _mm_or_si128(bytes, _mm_set1_epi8(0x20));
  return _mm_and_si128(_mm_cmpgt_epi8(folded, _mm_set1_epi8('a' - 1)),
                       _mm_cmpgt_epi8(_mm_set1_epi8('z' + 1), folded));
}

// The cell bits of 16 leads, seconds the bytes after them: the row byte by a shuffle of each
// group's 16 rows on the lead's low nibble, kept for the group of the lead's high nibble, then
// tested against the bit of the second byte's cell.
__attribute__((target("ssse3"))) inline __m128i cells16(
    __m128i leads, __m128i seconds, const std::array<std::array<uint8_t, 16>, 3>& rows) {
  const __m128i nibbleMask = _mm_set1_epi8(0x0F);
  const __m128i low = _mm_and_si128(leads, nibbleMask);
  const __m128i high = _mm_and_si128(_mm_srli_epi16(leads, 4), nibbleMask);
  __m128i row = _mm_setzero_si128();
  for (int group = 0; group < 3; ++group) {
    const __m128i groupRows = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rows[static_cast<size_t>(group)].data()));
    const __m128i inGroup = _mm_cmpeq_epi8(high, _mm_set1_epi8(static_cast<char>(0xC + group)));
    row = _mm_or_si128(row, _mm_and_si128(inGroup, _mm_shuffle_epi8(groupRows, low)));
  }
  const __m128i cellOf = _mm_and_si128(_mm_srli_epi16(seconds, 3), _mm_set1_epi8(7));
  const __m128i cellBit = _mm_shuffle_epi8(
      _mm_setr_epi8(1, 2, 4, 8, 16, 32, 64, -128, 0, 0, 0, 0, 0, 0, 0, 0), cellOf);
  return _mm_cmpeq_epi8(_mm_and_si128(row, cellBit), cellBit);
}

__attribute__((target("ssse3"))) byteClasses classesSsse3(const unsigned char* in) {
  const __m128i low = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in));
  const __m128i high = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 16));
  byteClasses c;
  c.ascii = ~bits16(low, high);
  c.asciiLetters = bits16(letterMask16(low), letterMask16(high));
  c.continuation = below16(low, high, 0xC0);
  c.below90 = below16(low, high, 0x90);
  c.belowA0 = below16(low, high, 0xA0);
  c.lead2 = below16(low, high, 0xE0) & ~below16(low, high, 0xC2);
  c.lead3 = below16(low, high, 0xF0) & ~below16(low, high, 0xE0);
  c.lead4 = below16(low, high, 0xF5) & ~below16(low, high, 0xF0);
  c.e0 = is16(low, high, 0xE0);
  c.ed = is16(low, high, 0xED);
  c.f0 = is16(low, high, 0xF0);
  c.f4 = is16(low, high, 0xF4);
  const __m128i lowSeconds = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 1));
  const __m128i highSeconds = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 17));
  c.letterCells = bits16(cells16(low, lowSeconds, cells.letterCells),
                         cells16(high, highSeconds, cells.letterCells));
  c.noLetterCells = bits16(cells16(low, lowSeconds, cells.noLetterCells),
                           cells16(high, highSeconds, cells.noLetterCells));
  return c;
}

__attribute__((target("avx2"))) inline uint32_t bits32(__m256i mask) {
  return static_cast<uint32_t>(_mm256_movemask_epi8(mask));
}

__attribute__((target("avx2"))) inline uint32_t below32(__m256i bytes, unsigned limit) {
  return bits32(_mm256_cmpgt_epi8(_mm256_set1_epi8(static_cast<char>(limit)), bytes));
}

__attribute__((target("avx2"))) inline uint32_t is32(__m256i bytes, unsigned value) {
  return bits32(_mm256_cmpeq_epi8(bytes, _mm256_set1_epi8(static_cast<char>(value))));
}

__attribute__((target("avx2"))) inline __m256i letterMask32(__m256i bytes) {
  const __m256i folded = _mm256_or_si256(bytes, _mm256_set1_epi8(0x20));
  return _mm256_and_si256(_mm256_cmpgt_epi8(folded, _mm256_set1_epi8('a' - 1)),
                          _mm256_cmpgt_epi8(_mm256_set1_epi8('z' + 1), folded));
}

__attribute__((target("avx2"))) inline __m256i cells32(
    __m256i leads, __m256i seconds, const std::array<std::array<uint8_t, 16>, 3>& rows) {
  const __m256i nibbleMask = _mm256_set1_epi8(0x0F);
  const __m256i low = _mm256_and_si256(leads, nibbleMask);
  const __m256i high = _mm256_and_si256(_mm256_srli_epi16(leads, 4), nibbleMask);
  __m256i row = _mm256_setzero_si256();
  for (int group = 0; group < 3; ++group) {
    const __m256i groupRows = _mm256_broadcastsi128_si256(
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(rows[static_cast<size_t>(group)].data())));
    const __m256i inGroup = _mm256_cmpeq_epi8(high, _mm256_set1_epi8(static_cast<char>(0xC + group)));
    row = _mm256_or_si256(row, _mm256_and_si256(inGroup, _mm256_shuffle_epi8(groupRows, low)));
  }
  const __m256i cellOf = _mm256_and_si256(_mm256_srli_epi16(seconds, 3), _mm256_set1_epi8(7));
  const __m256i cellBit = _mm256_shuffle_epi8(
      _mm256_setr_epi8(1, 2, 4, 8, 16, 32, 64, -128, 0, 0, 0, 0, 0, 0, 0, 0, 1, 2, 4, 8, 16, 32,
                       64, -128, 0, 0, 0, 0, 0, 0, 0, 0),
      cellOf);
  return _mm256_cmpeq_epi8(_mm256_and_si256(row, cellBit), cellBit);
}

__attribute__((target("avx2"))) byteClasses classesAvx2(const unsigned char* in) {
  const __m256i bytes = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in));
  byteClasses c;
  c.ascii = ~bits32(bytes);
  c.asciiLetters = bits32(letterMask32(bytes));
  c.continuation = below32(bytes, 0xC0);
  c.below90 = below32(bytes, 0x90);
  c.belowA0 = below32(bytes, 0xA0);
  c.lead2 = below32(bytes, 0xE0) & ~below32(bytes, 0xC2);
  c.lead3 = below32(bytes, 0xF0) & ~below32(bytes, 0xE0);
  c.lead4 = below32(bytes, 0xF5) & ~below32(bytes, 0xF0);
  c.e0 = is32(bytes, 0xE0);
  c.ed = is32(bytes, 0xED);
  c.f0 = is32(bytes, 0xF0);
  c.f4 = is32(bytes, 0xF4);
  const __m256i seconds = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + 1));
  c.letterCells = bits32(cells32(bytes, seconds, cells.letterCells));
  c.noLetterCells = bits32(cells32(bytes, seconds, cells.noLetterCells));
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
// character holds one), so a lead starts a character iff the bytes it needs follow as
// continuation bytes and its second byte is in the narrowed range of E0, ED, F0, F4 (which
// shuts out overlong forms, surrogates and values above U+10FFFF); a continuation byte
// belongs to a character iff such a lead before it reaches it. Everything else is stray.
blockMasks wellFormed(const byteClasses& c, const byteClasses& next, uint32_t carryIn) {
  const auto wide = [](uint32_t low, uint32_t high) { return uint64_t{high} << 32 | low; };
  const uint64_t continuation = wide(c.continuation, next.continuation);
  const auto second90 = static_cast<uint32_t>(wide(c.below90, next.below90) >> 1);
  const auto secondA0 = static_cast<uint32_t>(wide(c.belowA0, next.belowA0) >> 1);
  const auto has1 = static_cast<uint32_t>(continuation >> 1);
  const auto has2 = has1 & static_cast<uint32_t>(continuation >> 2);
  const auto has3 = has2 & static_cast<uint32_t>(continuation >> 3);
  const uint32_t narrowedOut = (c.e0 & secondA0) | (c.ed & ~secondA0) | (c.f0 & second90) |
                               (c.f4 & ~second90);
  const uint32_t two = c.lead2 & has1;
  const uint32_t three = c.lead3 & has2 & ~narrowedOut;
  const uint32_t four = c.lead4 & has3 & ~narrowedOut;
  const uint64_t covered = uint64_t{two | three | four} << 1 | uint64_t{three | four} << 2 |
                           uint64_t{four} << 3 | carryIn;
  blockMasks block{};
  block.starts = c.ascii | two | three | four;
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

// The characters outside ASCII among starts that are letters. Reads up to in[31 + 3].
inline uint32_t otherLetters(const unsigned char* in, uint32_t starts) {
  uint32_t found = 0;
  while (starts != 0) {
    const auto at = static_cast<uint32_t>(__builtin_ctz(starts));
    starts &= starts - 1;
    found |= letterBit(codePointAt(in + at)) << at;
  }
  return found;
}

template <encryptPath path, bool withLetters>
blockMasks classify(const unsigned char* in, uint32_t carryIn) {
  const byteClasses c = classesOf<path>(in);
  blockMasks block = wellFormed(c, classesOf<path>(in + blockBytes), carryIn);
  if constexpr (withLetters) {
    const uint32_t others = block.starts & ~c.ascii;
    block.keyLetters |= (others & c.letterCells) |
                        otherLetters(in, others & ~(c.letterCells | c.noLetterCells));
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
  const __m128i highShifted = shiftLane16(high, bytesOf16(letterBits >> 16),
                                          bytesOf16(keyLetters >> 16),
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
  const __m256i spread = _mm256_shuffle_epi8(
      _mm256_set1_epi32(static_cast<int>(mask)),
      _mm256_setr_epi8(0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1, 2, 2, 2, 2, 2, 2, 2, 2, 3,
                       3, 3, 3, 3, 3, 3, 3));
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
  if constexpr (path == encryptPath::avx2) shiftAvx2(in, out, block.asciiLetters, block.keyLetters, key);
  if constexpr (path == encryptPath::ssse3) shiftSsse3(in, out, block.asciiLetters, block.keyLetters, key);
#endif
  if constexpr (path == encryptPath::scalar) {
    shiftScalar(in, out, block.asciiLetters, block.keyLetters, key);
  }
  advance(key, block.keyLetters);
}

// Each byte goes out as itself or, if stray, as EF BF BD: the same three stores either way and
// a step of 1 or 3, so random bytes cost no branch. out needs 2 bytes of room past the end.
size_t writeStrays(const unsigned char* shifted, uint32_t stray, unsigned char* out) {
  size_t o = 0;
  for (uint32_t i = 0; i < blockBytes; ++i) {
    const uint32_t isStray = (stray >> i) & 1;
    const uint32_t unit = shifted[i] ^ ((shifted[i] ^ 0xBDBFEFu) & (0u - isStray));
    out[o] = static_cast<unsigned char>(unit);
    out[o + 1] = static_cast<unsigned char>(unit >> 8);
    out[o + 2] = static_cast<unsigned char>(unit >> 16);
    o += 1 + 2 * isStray;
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
    if constexpr (mode != runMode::count) {
      if (carry == 0 && asciiBlock<path>(in + i, out + o, key)) {
        i += blockBytes;
        o += blockBytes;
        continue;
      }
    }
    const blockMasks block = classify<path, mode != runMode::count>(in + i, carry);
    if constexpr (mode == runMode::count) {
      strays += static_cast<size_t>(__builtin_popcount(block.stray));
    }
    if constexpr (mode == runMode::inPlace) {
      if (block.stray != 0) break;
      shiftBlock<path>(in + i, out + o, block, key);
      o += blockBytes;
    }
    if constexpr (mode == runMode::expand) {
      if (block.stray == 0) {
        shiftBlock<path>(in + i, out + o, block, key);
        o += blockBytes;
      } else {
        unsigned char shifted[blockBytes];
        shiftBlock<path>(in + i, shifted, block, key);
        o += writeStrays(shifted, block.stray, out + o);
      }
    }
    carry = block.carry;
    i += blockBytes;
  }
  state = {key, carry};
  return {i, o, strays};
}

// The whole of in, the last bytes through a zero-padded copy: a zero byte is an ASCII
// non-letter, so the padding changes no count, and a character cut by the end is stray as it
// should be. In place, in.in < size says where the first block with a stray byte starts.
template <encryptPath path, runMode mode>
runEnd runToEnd(const unsigned char* in, size_t size, unsigned char* out, runState& state) {
  runEnd end = runBlocks<path, mode>(in, size, out, state);
  const size_t left = size - end.in;
  if (left == 0 || left >= 2 * blockBytes) return end;
  unsigned char padded[3 * blockBytes] = {};
  unsigned char paddedOut[3 * 3 * blockBytes];
  std::memcpy(padded, in + end.in, left);
  const size_t blocks = (left + blockBytes - 1) / blockBytes;
  const runEnd tail = runBlocks<path, mode>(padded, (blocks + 1) * blockBytes, paddedOut, state);
  const size_t padding = blocks * blockBytes - left;
  if constexpr (mode == runMode::inPlace) {
    std::memcpy(out + end.in, paddedOut, std::min(tail.in, left));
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
                                                                   size_t size,
                                                                   unsigned char* out,
                                                                   runState& state) {
  return runToEnd<encryptPath::avx2, mode>(in, size, out, state);
}

template <runMode mode>
__attribute__((target("ssse3,popcnt"), flatten)) runEnd runSsse3(const unsigned char* in,
                                                                 size_t size,
                                                                 unsigned char* out,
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
std::string encryptBlocksOn(const std::vector<keyLetter>& keyWord, std::string message) {
  const keyStream stream = makeKeyStream(keyWord);
  runState state{{stream.shifts.data(), stream.period, 0}, 0};
  auto* bytes = reinterpret_cast<unsigned char*>(message.data());
  const size_t size = message.size();
  const size_t from = runOn<path, runMode::inPlace>(bytes, size, bytes, state).in;
  if (from == size) return message;

  runState counting = state;
  const size_t strays =
      runOn<path, runMode::count>(bytes + from, size - from, bytes + from, counting).strays;
  std::string encrypted;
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

std::string encryptBlocks(encryptPath path, const std::vector<keyLetter>& keyWord,
                          std::string message) {
  switch (path) {
    case encryptPath::avx2:
      return encryptBlocksOn<encryptPath::avx2>(keyWord, std::move(message));
    case encryptPath::ssse3:
      return encryptBlocksOn<encryptPath::ssse3>(keyWord, std::move(message));
    default:
      return encryptBlocksOn<encryptPath::scalar>(keyWord, std::move(message));
  }
}
