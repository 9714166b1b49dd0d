// The cipher's stages and its building blocks: UTF-8 reading and writing by fixed rules, the
// letter classes of Unicode 13.0.0 from the generated range table, and the encryption itself:
// the plain reference, and beside it the in-place paths with their 16- and 32-byte blocks.
#include "cipher.hpp"

#include <sys/mman.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <iterator>
#include <map>
#include <utility>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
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

// The range that holds codePoint, or nullptr when it is no letter.
const letterRange* findLetter(int32_t codePoint) {
  if (codePoint < 0) return nullptr;
  const auto value = static_cast<char32_t>(codePoint);
  const letterRange* range =
      std::upper_bound(std::begin(letterRanges), std::end(letterRanges), value,
                       [](char32_t wanted, const letterRange& r) { return wanted < r.first; });
  if (range == std::begin(letterRanges)) return nullptr;
  --range;
  return value <= range->last ? range : nullptr;
}

bool isAsciiLetter(unsigned char byte) {
  return (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z');
}

}  // namespace

bool isLetter(int32_t codePoint) { return findLetter(codePoint) != nullptr; }

bool isLowerCase(int32_t codePoint) {
  const letterRange* range = findLetter(codePoint);
  return range != nullptr && range->kind == letterLower;
}

bool isUpperCase(int32_t codePoint) {
  const letterRange* range = findLetter(codePoint);
  return range != nullptr && range->kind == letterUpper;
}

int32_t readCodePoint(std::string_view text, size_t& offset) {
  const auto byteAt = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byteAt(offset);
  if (lead < 0x80) {
    ++offset;
    return lead;
  }
  // The lead byte fixes the length and the allowed range of the second byte; narrowing that
  // range is what shuts out overlong forms, surrogates and values above U+10FFFF.
  size_t length = 0;
  int32_t codePoint = 0;
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    codePoint = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    codePoint = lead & 0x0F;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    codePoint = lead & 0x07;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    ++offset;
    return replacementCharacter;
  }
  if (text.size() - offset < length) {
    ++offset;
    return replacementCharacter;
  }
  for (size_t i = 1; i < length; ++i) {
    const unsigned char next = byteAt(offset + i);
    if (next < low || next > high) {
      ++offset;
      return replacementCharacter;
    }
    low = 0x80;
    high = 0xBF;
    codePoint = (codePoint << 6) | (next & 0x3F);
  }
  offset += length;
  return codePoint;
}

void appendCodePoint(std::string& text, int32_t codePoint) {
  if (codePoint < 0 || codePoint > 0x10FFFF || (codePoint >= 0xD800 && codePoint <= 0xDFFF)) {
    codePoint = replacementCharacter;
  }
  const auto unit = [](int32_t bits) { return static_cast<char>(bits); };
  if (codePoint < 0x80) {
    text.push_back(unit(codePoint));
  } else if (codePoint < 0x800) {
    text.push_back(unit(0xC0 | (codePoint >> 6)));
    text.push_back(unit(0x80 | (codePoint & 0x3F)));
  } else if (codePoint < 0x10000) {
    text.push_back(unit(0xE0 | (codePoint >> 12)));
    text.push_back(unit(0x80 | ((codePoint >> 6) & 0x3F)));
    text.push_back(unit(0x80 | (codePoint & 0x3F)));
  } else {
    text.push_back(unit(0xF0 | (codePoint >> 18)));
    text.push_back(unit(0x80 | ((codePoint >> 12) & 0x3F)));
    text.push_back(unit(0x80 | ((codePoint >> 6) & 0x3F)));
    text.push_back(unit(0x80 | (codePoint & 0x3F)));
  }
}

// Huge pages alone, populating alone, and both were measured: both together map a fresh
// 256 MiB fastest. Running out of memory still shows where it did before, as a failed
// allocation or, later, as the kernel's own verdict on a touch.
void prepareBuffer(char* data, size_t size) {
  constexpr uintptr_t hugePage = uintptr_t{1} << 21;
  constexpr uintptr_t smallPage = uintptr_t{1} << 12;
  const auto start = reinterpret_cast<uintptr_t>(data);
  const auto hugeFirst = (start + hugePage - 1) & ~(hugePage - 1);
  const auto hugeLast = (start + size) & ~(hugePage - 1);
  if (hugeLast <= hugeFirst) return;  // too small to matter
  ::madvise(reinterpret_cast<void*>(hugeFirst), hugeLast - hugeFirst, MADV_HUGEPAGE);
#ifdef MADV_POPULATE_WRITE
  const auto first = (start + smallPage - 1) & ~(smallPage - 1);
  ::madvise(reinterpret_cast<void*>(first), start + size - first, MADV_POPULATE_WRITE);
#endif
}

bool holdsAsciiLetter(std::string_view text) {
  return std::any_of(text.begin(), text.end(),
                     [](char byte) { return isAsciiLetter(static_cast<unsigned char>(byte)); });
}

std::string validateKeyWord(std::string inputKey) {
  // A plain byte filter: every byte of a multi-byte or malformed character is >= 0x80, so it
  // can never be mistaken for an ASCII letter, and no locale is consulted.
  std::string processedString;
  for (const char byte : inputKey) {
    const auto value = static_cast<unsigned char>(byte);
    if (!isAsciiLetter(value)) continue;
    processedString.push_back(value >= 'a' ? static_cast<char>(value - 32) : byte);
  }
  return processedString;
}

std::vector<keyLetter> initKeyWord(std::string key) {
  std::vector<keyLetter> keyWord;
  size_t offset = 0;
  while (offset < key.size()) {
    const int32_t letter = readCodePoint(key, offset);
    keyLetter entry{{}, letter - startUpperCase};
    appendCodePoint(entry.upperCase, letter);
    keyWord.push_back(std::move(entry));
  }
  return keyWord;
}


namespace {

// The reference: decode, class and append one character at a time into a fresh buffer. The
// other paths must give exactly its bytes; it also takes any schedule the fast paths cannot.
// keyWord is never empty here: encryptMessageOn has already given an empty one its shift 0.
std::string encryptPlain(const std::vector<keyLetter>& keyWord, const std::string& message) {
  const auto keyLength = static_cast<int64_t>(keyWord.size());

  std::string encrypted;
  encrypted.reserve(message.size());
  int64_t index = 0;
  size_t offset = 0;
  while (offset < message.size()) {
    const int32_t letter = readCodePoint(message, offset);
    const bool lower = letter >= startLowerCase && letter < endLowerCase;
    const bool upper = letter >= startUpperCase && letter < endUpperCase;
    if (!lower && !upper) {
      // A letter of another script keeps its bytes but uses up a key letter, so enciphering
      // the result again with the inverse key restores the message.
      if (letter >= 0x80 && isLetter(letter)) ++index;
      appendCodePoint(encrypted, letter);
      continue;
    }
    const int64_t keyWordIndex = index % keyLength;
    int32_t newLetter = letter + keyWord[static_cast<size_t>(keyWordIndex)].position;
    // One subtraction is enough: shifts are 0..25.
    if (lower && newLetter >= endLowerCase) {
      newLetter -= lettersInTheAlphabet;
    } else if (upper && newLetter >= endUpperCase) {
      newLetter -= lettersInTheAlphabet;
    }
    appendCodePoint(encrypted, newLetter);
    ++index;
  }
  return encrypted;
}

// Is-letter bits for every code point: one flat bitmap for the Basic Multilingual Plane (8 KiB,
// so a character of the common scripts costs one load), then a block index per 256 code points
// above it. Most of those blocks are all letters or none, so they share a few bitmaps. One
// lookup replaces a binary search of about 1,800 ranges.
struct letterTable {
  std::array<uint64_t, 0x10000 / 64> basicPlane{};
  std::vector<uint16_t> blockOf;
  std::vector<std::array<uint64_t, 4>> bits;

  unsigned holdsBasic(uint32_t codePoint) const {
    return static_cast<unsigned>((basicPlane[codePoint >> 6] >> (codePoint & 63)) & 1);
  }

  bool holds(uint32_t codePoint) const {
    if (codePoint < 0x10000) return holdsBasic(codePoint) != 0;
    const std::array<uint64_t, 4>& block = bits[blockOf[(codePoint - 0x10000) >> 8]];
    return ((block[(codePoint >> 6) & 3] >> (codePoint & 63)) & 1) != 0;
  }
};

const letterTable& otherLetters() {
  static const letterTable table = [] {
    letterTable built;
    constexpr uint32_t blocks = (0x110000 - 0x10000) >> 8;
    std::vector<std::array<uint64_t, 4>> all(blocks, std::array<uint64_t, 4>{});
    for (const letterRange& range : letterRanges) {
      for (uint32_t codePoint = range.first; codePoint <= range.last; ++codePoint) {
        const uint64_t bit = uint64_t{1} << (codePoint & 63);
        if (codePoint < 0x10000) {
          built.basicPlane[codePoint >> 6] |= bit;
        } else {
          all[(codePoint - 0x10000) >> 8][(codePoint >> 6) & 3] |= bit;
        }
      }
    }
    std::map<std::array<uint64_t, 4>, uint16_t> seen;
    for (const std::array<uint64_t, 4>& block : all) {
      const auto [entry, added] = seen.try_emplace(block, static_cast<uint16_t>(built.bits.size()));
      if (added) built.bits.push_back(block);
      built.blockOf.push_back(entry->second);
    }
    return built;
  }();
  return table;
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

constexpr size_t widestBlock = 32;

keyStream makeKeyStream(const std::vector<keyLetter>& keyWord) {
  keyStream key;
  const size_t length = keyWord.size();
  key.period = length * ((widestBlock + length - 1) / length);
  key.shifts.resize(key.period + widestBlock);
  for (size_t i = 0; i < key.shifts.size(); ++i) {
    key.shifts[i] = static_cast<uint8_t>(keyWord[i % length].position);
  }
  return key;
}

// Shifts one ASCII byte, taking a key letter if it is a letter. Folding to lower case gives
// one wrap test for both alphabets; one subtraction is enough: shifts are 0..25.
inline unsigned char shiftAscii(unsigned char byte, keyCursor& key) {
  if (!isAsciiLetter(byte)) return byte;
  const unsigned shift = key.shifts[key.at];
  if (++key.at == key.period) key.at = 0;
  unsigned shifted = byte + shift;
  if ((byte | 0x20u) + shift > 'z') shifted -= lettersInTheAlphabet;
  return static_cast<unsigned char>(shifted);
}

// Length (2..4) of the well-formed sequence at in, or 0 when in[0] is a stray byte; the same
// rules as readCodePoint, which they must match byte for byte. Precondition: in[0] >= 0x80.
inline size_t sequenceAt(const unsigned char* in, size_t available, uint32_t& codePoint) {
  const unsigned lead = in[0];
  const auto follows = [&](size_t i, unsigned low, unsigned high) {
    return in[i] >= low && in[i] <= high;
  };
  if (lead >= 0xC2 && lead <= 0xDF) {
    if (available < 2 || !follows(1, 0x80, 0xBF)) return 0;
    codePoint = (lead & 0x1Fu) << 6 | (in[1] & 0x3Fu);
    return 2;
  }
  if (lead >= 0xE0 && lead <= 0xEF) {
    if (available < 3 || !follows(1, lead == 0xE0 ? 0xA0 : 0x80, lead == 0xED ? 0x9F : 0xBF) ||
        !follows(2, 0x80, 0xBF)) {
      return 0;
    }
    codePoint = (lead & 0x0Fu) << 12 | (in[1] & 0x3Fu) << 6 | (in[2] & 0x3Fu);
    return 3;
  }
  if (lead >= 0xF0 && lead <= 0xF4) {
    if (available < 4 || !follows(1, lead == 0xF0 ? 0x90 : 0x80, lead == 0xF4 ? 0x8F : 0xBF) ||
        !follows(2, 0x80, 0xBF) || !follows(3, 0x80, 0xBF)) {
      return 0;
    }
    codePoint = (lead & 0x07u) << 18 | (in[1] & 0x3Fu) << 12 | (in[2] & 0x3Fu) << 6 |
                (in[3] & 0x3Fu);
    return 4;
  }
  return 0;
}

size_t countStrayBytes(const unsigned char* in, size_t size) {
  size_t strays = 0;
  size_t i = 0;
  while (i < size) {
    if (in[i] < 0x80) {
      ++i;
      continue;
    }
    uint32_t codePoint = 0;
    const size_t length = sequenceAt(in + i, size - i, codePoint);
    strays += length == 0;
    i += length == 0 ? 1 : length;
  }
  return strays;
}

#if defined(__x86_64__) || defined(__i386__)
#define VIGENERE_X86 1

// The wide paths take the ASCII from the start: whole blocks, then the ASCII head of the first
// block holding a byte >= 0x80, so text with short ASCII runs between other scripts is still
// shifted a block at a time. They return how many bytes they did; they store whole blocks,
// and a block's tail past its head is rewritten by the caller, so out needs room for a whole
// block, which it has whenever in has one. Per block: the letter mask, each byte's count of
// letters before it (shift-and-add), its shift fetched by a byte shuffle of the key window at
// the current key position, add, one compare-and-subtract of 26 on the lower-cased value,
// and the key position moved on by the block's letters. Non-letters get shift 0 and no wrap.

struct blocksDone {
  size_t bytes;
  size_t keyAt;
};

// One block: shifts the bytes marked in letters and moves the key on past them.
__attribute__((target("ssse3,popcnt"))) inline __m128i shiftLetters16(__m128i bytes,
                                                                      __m128i letters,
                                                                      keyCursor& key) {
  const __m128i ones = _mm_and_si128(letters, _mm_set1_epi8(1));
  __m128i before = _mm_add_epi8(ones, _mm_slli_si128(ones, 1));
  before = _mm_add_epi8(before, _mm_slli_si128(before, 2));
  before = _mm_add_epi8(before, _mm_slli_si128(before, 4));
  before = _mm_add_epi8(before, _mm_slli_si128(before, 8));
  before = _mm_sub_epi8(before, ones);
  const __m128i window = _mm_loadu_si128(reinterpret_cast<const __m128i*>(&key.shifts[key.at]));
  const __m128i shift = _mm_and_si128(_mm_shuffle_epi8(window, before), letters);
  // Up to 'z' + 25, past 127: compare unsigned, as max(x, '{') == x; '{' itself is no
  // letter, so the test is kept to letters.
  const __m128i afterZ = _mm_set1_epi8('z' + 1);
  const __m128i reached = _mm_add_epi8(_mm_or_si128(bytes, _mm_set1_epi8(0x20)), shift);
  const __m128i wraps =
      _mm_and_si128(_mm_cmpeq_epi8(_mm_max_epu8(reached, afterZ), reached), letters);
  key.at += static_cast<size_t>(
      __builtin_popcount(static_cast<unsigned>(_mm_movemask_epi8(letters))));
  if (key.at >= key.period) key.at -= key.period;
  return _mm_sub_epi8(_mm_add_epi8(bytes, shift),
                      _mm_and_si128(wraps, _mm_set1_epi8(lettersInTheAlphabet)));
}

__attribute__((target("ssse3,popcnt"))) inline __m128i letterMask16(__m128i bytes) {
  const __m128i folded = _mm_or_si128(bytes, _mm_set1_epi8(0x20));
  return _mm_and_si128(_mm_cmpgt_epi8(folded, _mm_set1_epi8('a' - 1)),
                       _mm_cmpgt_epi8(_mm_set1_epi8('z' + 1), folded));
}

__attribute__((target("ssse3,popcnt"))) blocksDone asciiBlocksSsse3(const unsigned char* in,
                                                                    size_t size,
                                                                    unsigned char* out,
                                                                    keyCursor key) {
  const __m128i offsets = _mm_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
  size_t done = 0;
  // Whole ASCII blocks step by a constant, so the next load never waits on this block.
  while (size - done >= 16) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + done));
    const auto nonAscii = static_cast<unsigned>(_mm_movemask_epi8(bytes));
    __m128i letters = letterMask16(bytes);
    if (nonAscii != 0) {
      const int head = __builtin_ctz(nonAscii);
      letters = _mm_and_si128(letters, _mm_cmpgt_epi8(_mm_set1_epi8(static_cast<char>(head)), offsets));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + done), shiftLetters16(bytes, letters, key));
      done += static_cast<size_t>(head);
      break;
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + done), shiftLetters16(bytes, letters, key));
    done += 16;
  }
  return {done, key.at};
}

// As above, 32 bytes at a time. The shuffle and the byte shifts work within each 16-byte
// lane, so each lane gets its own key window: the upper one starts after the lower's letters.
__attribute__((target("avx2,popcnt"))) inline __m256i shiftLetters32(__m256i bytes,
                                                                     __m256i letters,
                                                                     keyCursor& key) {
  const __m256i ones = _mm256_and_si256(letters, _mm256_set1_epi8(1));
  __m256i before = _mm256_add_epi8(ones, _mm256_slli_si256(ones, 1));
  before = _mm256_add_epi8(before, _mm256_slli_si256(before, 2));
  before = _mm256_add_epi8(before, _mm256_slli_si256(before, 4));
  before = _mm256_add_epi8(before, _mm256_slli_si256(before, 8));
  before = _mm256_sub_epi8(before, ones);
  const auto letterBits = static_cast<unsigned>(_mm256_movemask_epi8(letters));
  const auto lowerLane = static_cast<size_t>(__builtin_popcount(letterBits & 0xFFFF));
  const __m256i window = _mm256_loadu2_m128i(
      reinterpret_cast<const __m128i*>(&key.shifts[key.at + lowerLane]),
      reinterpret_cast<const __m128i*>(&key.shifts[key.at]));
  const __m256i shift = _mm256_and_si256(_mm256_shuffle_epi8(window, before), letters);
  const __m256i afterZ = _mm256_set1_epi8('z' + 1);
  const __m256i reached = _mm256_add_epi8(_mm256_or_si256(bytes, _mm256_set1_epi8(0x20)), shift);
  const __m256i wraps =
      _mm256_and_si256(_mm256_cmpeq_epi8(_mm256_max_epu8(reached, afterZ), reached), letters);
  key.at += static_cast<size_t>(__builtin_popcount(letterBits));
  if (key.at >= key.period) key.at -= key.period;
  return _mm256_sub_epi8(_mm256_add_epi8(bytes, shift),
                         _mm256_and_si256(wraps, _mm256_set1_epi8(lettersInTheAlphabet)));
}

__attribute__((target("avx2,popcnt"))) inline __m256i letterMask32(__m256i bytes) {
  const __m256i folded = _mm256_or_si256(bytes, _mm256_set1_epi8(0x20));
  return _mm256_and_si256(_mm256_cmpgt_epi8(folded, _mm256_set1_epi8('a' - 1)),
                          _mm256_cmpgt_epi8(_mm256_set1_epi8('z' + 1), folded));
}

__attribute__((target("avx2,popcnt"))) blocksDone asciiBlocksAvx2(const unsigned char* in,
                                                                  size_t size,
                                                                  unsigned char* out,
                                                                  keyCursor key) {
  const __m256i offsets =
      _mm256_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20,
                       21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31);
  size_t done = 0;
  while (size - done >= 32) {
    const __m256i bytes = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + done));
    const auto nonAscii = static_cast<unsigned>(_mm256_movemask_epi8(bytes));
    __m256i letters = letterMask32(bytes);
    if (nonAscii != 0) {
      const int head = __builtin_ctz(nonAscii);
      letters = _mm256_and_si256(
          letters, _mm256_cmpgt_epi8(_mm256_set1_epi8(static_cast<char>(head)), offsets));
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + done),
                          shiftLetters32(bytes, letters, key));
      done += static_cast<size_t>(head);
      break;
    }
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + done), shiftLetters32(bytes, letters, key));
    done += 32;
  }
  return {done, key.at};
}
#endif

// Enciphers in[0, size) into out and returns how far it got. In place (out == in) it stops at
// the first stray byte, whose U+FFFD would not fit; otherwise it writes U+FFFD for each and
// out must have room for two more bytes per stray byte.
template <encryptPath path, bool inPlace>
size_t encipherRun(const unsigned char* in, size_t size, unsigned char* out, keyCursor& cursor,
                   const letterTable& letters) {
  keyCursor key = cursor;
  size_t i = 0;
  size_t o = 0;
  while (i < size) {
    // Blocks are tried where ASCII starts, and take all of it up to the next byte >= 0x80;
    // the loop below then goes character by character over the other scripts.
    if (in[i] < 0x80) {
      blocksDone done{0, key.at};
#ifdef VIGENERE_X86
      if constexpr (path == encryptPath::avx2) {
        done = asciiBlocksAvx2(in + i, size - i, out + o, key);
      }
      if constexpr (path == encryptPath::ssse3) {
        done = asciiBlocksSsse3(in + i, size - i, out + o, key);
      }
#endif
      i += done.bytes;
      o += done.bytes;
      key.at = done.keyAt;
    }
    // Near the end there is no whole block left, so everything goes this way.
    const size_t stretchEnd = path == encryptPath::scalar || size - i < widestBlock ? size : i + 1;
    while (i < stretchEnd) {
      const unsigned char byte = in[i];
      if (byte < 0x80) {
        out[o++] = shiftAscii(byte, key);
        ++i;
        continue;
      }
      // Runs of two- and three-byte characters (Latin, Greek, Cyrillic, CJK: the Basic
      // Multilingual Plane) stay in this short loop; the leads E0 and ED, with their narrower
      // second bytes, four-byte characters and stray bytes go the general way.
      const size_t runStart = i;
      while (size - i >= 3) {
        const unsigned lead = in[i];
        const unsigned second = in[i + 1];
        const unsigned third = in[i + 2];
        uint32_t character = 0;
        size_t length = 0;
        if (lead >= 0xC2 && lead <= 0xDF && (second ^ 0x80u) < 0x40) {
          character = (lead & 0x1Fu) << 6 | (second & 0x3Fu);
          length = 2;
        } else if (lead >= 0xE1 && lead <= 0xEF && lead != 0xED &&
                   ((second ^ 0x80u) | (third ^ 0x80u)) < 0x40) {  // both 0x80..0xBF
          character = (lead & 0x0Fu) << 12 | (second & 0x3Fu) << 6 | (third & 0x3Fu);
          length = 3;
        } else {
          break;
        }
        key.at += letters.holdsBasic(character);
        if (key.at == key.period) key.at = 0;
        if constexpr (!inPlace) std::memcpy(out + o, in + i, length);
        i += length;
        o += length;
      }
      if (i != runStart) continue;
      uint32_t codePoint = 0;
      const size_t length = sequenceAt(in + i, size - i, codePoint);
      if (length == 0) {
        if constexpr (inPlace) {
          cursor = key;
          return i;
        }
        out[o++] = 0xEF;
        out[o++] = 0xBF;
        out[o++] = 0xBD;
        ++i;
        continue;
      }
      if (letters.holds(codePoint) && ++key.at == key.period) key.at = 0;
      if constexpr (!inPlace) std::memcpy(out + o, in + i, length);
      i += length;
      o += length;
    }
  }
  cursor = key;
  return i;
}

// Valid UTF-8 keeps its length, so the ciphertext takes the message's place. At the first stray
// byte the exact size is known from the rest (each stray byte grows by two), and the rest goes
// into one new buffer of that size.
template <encryptPath path>
std::string encryptInPlace(const std::vector<keyLetter>& keyWord, std::string message) {
  const keyStream stream = makeKeyStream(keyWord);
  keyCursor key{stream.shifts.data(), stream.period, 0};
  const letterTable& letters = otherLetters();
  auto* bytes = reinterpret_cast<unsigned char*>(message.data());
  const size_t size = message.size();
  const size_t stray = encipherRun<path, true>(bytes, size, bytes, key, letters);
  if (stray == size) return message;

  std::string encrypted;
  const size_t encryptedSize = size + 2 * countStrayBytes(bytes + stray, size - stray);
  overwrite(encrypted, encryptedSize, [&](char* data, size_t room) {
    prepareBuffer(data, encryptedSize);
    auto* out = reinterpret_cast<unsigned char*>(data);
    std::memcpy(out, bytes, stray);
    encipherRun<path, false>(bytes + stray, size - stray, out + stray, key, letters);
    return room;
  });
  return encrypted;
}

encryptPath fastestPath() {
  for (const encryptPath path : {encryptPath::avx2, encryptPath::ssse3}) {
    if (encryptPathSupported(path)) return path;
  }
  return encryptPath::scalar;
}

}  // namespace

bool encryptPathSupported(encryptPath path) {
  switch (path) {
    case encryptPath::plain:
    case encryptPath::scalar:
      return true;
#ifdef VIGENERE_X86
    case encryptPath::ssse3:
      return __builtin_cpu_supports("ssse3") && __builtin_cpu_supports("popcnt");
    case encryptPath::avx2:
      return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("popcnt");
#endif
    default:
      return false;
  }
}

std::string encryptMessageOn(encryptPath path, std::vector<keyLetter> keyWord,
                             std::string message) {
  // The fast paths rely on shifts of 0..25, as initKeyWord makes them; any other schedule is
  // left to the reference.
  if (keyWord.empty()) keyWord.push_back({"A", 0});  // shift 0: an empty schedule moves nothing
  const bool plainShifts = std::all_of(keyWord.begin(), keyWord.end(), [](const keyLetter& entry) {
        return entry.position >= 0 && entry.position < lettersInTheAlphabet;
      });
  if (!plainShifts) path = encryptPath::plain;
  switch (path) {
    case encryptPath::scalar:
      return encryptInPlace<encryptPath::scalar>(keyWord, std::move(message));
    case encryptPath::ssse3:
      return encryptInPlace<encryptPath::ssse3>(keyWord, std::move(message));
    case encryptPath::avx2:
      return encryptInPlace<encryptPath::avx2>(keyWord, std::move(message));
    case encryptPath::plain:
      break;
  }
  return encryptPlain(keyWord, message);
}

std::string encryptMessage(std::vector<keyLetter> keyWord, std::string message) {
  static const encryptPath fastest = fastestPath();
  return encryptMessageOn(fastest, std::move(keyWord), std::move(message));
}
