// The fast in-place engine: the key stream and its cursor, the in-place run with its
// character-at-a-time loop, the count of stray bytes, the 16- and 32-byte ASCII blocks, and the
// choice of path for this processor. It gives exactly the bytes of encryptPlain.
#include "engine.hpp"

#include <array>
#include <cstring>
#include <map>
#include <string>
#include <utility>

#include "unicode.hpp"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace {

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

const letterTable& allLetters() {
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

// Where a run stands in the key stream. Everything that moves it takes it by reference. The
// loops that store output (the run and the blocks) work on a local copy and write it back when
// they return: a store through an unsigned char or vector pointer may alias anything in
// memory, and would force a reload of the cursor per byte or block.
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
// The 16- and 32-byte blocks stand side by side on purpose: each is the other's shape at its
// own width, so one can be checked against the other line for line.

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

__attribute__((target("ssse3,popcnt"))) size_t asciiBlocksSsse3(const unsigned char* in, size_t size,
                                                                unsigned char* out,
                                                                keyCursor& cursor) {
  keyCursor key = cursor;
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
  cursor = key;
  return done;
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

__attribute__((target("avx2,popcnt"))) size_t asciiBlocksAvx2(const unsigned char* in, size_t size,
                                                              unsigned char* out,
                                                              keyCursor& cursor) {
  keyCursor key = cursor;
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
  cursor = key;
  return done;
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
      size_t done = 0;
#ifdef VIGENERE_X86
      if constexpr (path == encryptPath::avx2) done = asciiBlocksAvx2(in + i, size - i, out + o, key);
      if constexpr (path == encryptPath::ssse3) done = asciiBlocksSsse3(in + i, size - i, out + o, key);
#endif
      i += done;
      o += done;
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
messageText encryptInPlace(const std::vector<keyLetter>& keyWord, messageText message) {
  const keyStream stream = makeKeyStream(keyWord);
  keyCursor key{stream.shifts.data(), stream.period, 0};
  const letterTable& letters = allLetters();
  auto* bytes = reinterpret_cast<unsigned char*>(message.data());
  const size_t size = message.size();
  const size_t stray = encipherRun<path, true>(bytes, size, bytes, key, letters);
  if (stray == size) return message;

  messageText encrypted;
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
