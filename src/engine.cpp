// SPDX-License-Identifier: MIT
// The fast engine's shared run, written once for every path: the key stream, the reading rules
// on a block's masks (wellFormed), the letters the cells leave open (classify), the block loop
// in place and expanding, and the choice of path. Each path's kernels, which turn a
// block's bytes into masks and shift its letters, live in their own file; the ladders below
// choose them, and a path without one of them does not compile. It gives exactly the bytes of
// encryptPlain.
#include "engine.hpp"

#include <algorithm>
#include <bit>
#include <cstring>
#include <utility>

#include "engine_block.hpp"
#include "engine_neon.hpp"
#include "engine_portable.hpp"
#include "engine_tables.hpp"
#include "engine_x86.hpp"

namespace {

// The key's shifts laid out so that a block can read its shifts as one window: the schedule
// repeated up to a period of at least blockBytes (a multiple of its length, so the cycle is
// kept), then blockBytes more entries, so a window of a block's key letters starting anywhere
// before the period is in range. With a period of a block or more, advancing by one block's
// letters needs one subtraction.
struct keyStream {
  std::vector<uint8_t> shifts;
  size_t period = 0;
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

// The kernel choosers, one ladder each. A path with no rung reaches the static_assert, so a
// path added to the list without its kernels is a compile error.
template <encryptPath>
[[maybe_unused]] constexpr bool noKernel = false;

// What a path's kernels keep for a whole run, made once at its start.
struct noConstants {};

template <encryptPath path>
auto constantsOf() {
  if constexpr (path == encryptPath::portable) {
    return noConstants{};
#ifdef VIGENERE_X86
  } else if constexpr (path == encryptPath::ssse3) {
    return noConstants{};
  } else if constexpr (path == encryptPath::avx2) {
    return &constantsAvx2();
#endif
#ifdef VIGENERE_NEON
  } else if constexpr (path == encryptPath::neon) {
    return noConstants{};
#endif
  } else {
    static_assert(noKernel<path>, "no constants for this path");
  }
}

template <encryptPath path>
using constantsFor = decltype(constantsOf<path>());

template <encryptPath path>
byteClasses classesOf(const unsigned char* in, [[maybe_unused]] const constantsFor<path>& k) {
  if constexpr (path == encryptPath::portable) {
    return classesPortable(in);
#ifdef VIGENERE_X86
  } else if constexpr (path == encryptPath::ssse3) {
    return classesSsse3(in);
  } else if constexpr (path == encryptPath::avx2) {
    return classesAvx2(in, *k);
#endif
#ifdef VIGENERE_NEON
  } else if constexpr (path == encryptPath::neon) {
    return classesNeon(in);
#endif
  } else {
    static_assert(noKernel<path>, "no classifier for this path");
  }
}

// True for a path whose exactCellsOf answers anything.
template <encryptPath path>
constexpr bool answersOpenCells() {
#ifdef VIGENERE_X86
  return path == encryptPath::avx2;
#else
  return false;
#endif
}

template <encryptPath path>
exactMasks exactCellsOf([[maybe_unused]] const unsigned char* in,
                        [[maybe_unused]] const constantsFor<path>& k) {
  if constexpr (path == encryptPath::portable) {
    return {};
#ifdef VIGENERE_X86
  } else if constexpr (path == encryptPath::ssse3) {
    return {};
  } else if constexpr (path == encryptPath::avx2) {
    return exactCellsAvx2(in, *k);
#endif
#ifdef VIGENERE_NEON
  } else if constexpr (path == encryptPath::neon) {
    return {};
#endif
  } else {
    static_assert(noKernel<path>, "no exact cells for this path");
  }
}

template <encryptPath path>
void shiftBlock(const unsigned char* in, unsigned char* out, const blockMasks& block,
                keyCursor& key, [[maybe_unused]] const constantsFor<path>& k) {
  if constexpr (path == encryptPath::portable) {
    shiftPortable(in, out, block.asciiLetters, block.keyLetters, key);
#ifdef VIGENERE_X86
  } else if constexpr (path == encryptPath::ssse3) {
    shiftSsse3(in, out, block.asciiLetters, block.keyLetters, key);
  } else if constexpr (path == encryptPath::avx2) {
    shiftAvx2(in, out, block.asciiLetters, block.keyLetters, key, *k);
#endif
#ifdef VIGENERE_NEON
  } else if constexpr (path == encryptPath::neon) {
    shiftNeon(in, out, block.asciiLetters, block.keyLetters, key);
#endif
  } else {
    static_assert(noKernel<path>, "no shift for this path");
  }
  advance(key, block.keyLetters);
}

template <encryptPath path>
bool asciiBlock(const unsigned char* in, unsigned char* out, keyCursor& key,
                [[maybe_unused]] const constantsFor<path>& k) {
  if constexpr (path == encryptPath::portable) {
    return asciiBlockPortable(in, out, key);
#ifdef VIGENERE_X86
  } else if constexpr (path == encryptPath::ssse3) {
    return asciiBlockSsse3(in, out, key);
  } else if constexpr (path == encryptPath::avx2) {
    return asciiBlockAvx2(in, out, key, *k);
#endif
#ifdef VIGENERE_NEON
  } else if constexpr (path == encryptPath::neon) {
    return asciiBlockNeon(in, out, key);
#endif
  } else {
    static_assert(noKernel<path>, "no ASCII block for this path");
  }
}

template <encryptPath path>
void writeGroup(const unsigned char* group, const strayPattern& pattern, unsigned char* out) {
  if constexpr (path == encryptPath::portable) {
    writeGroupPortable(group, pattern, out);
#ifdef VIGENERE_X86
  } else if constexpr (path == encryptPath::ssse3 || path == encryptPath::avx2) {
    writeGroup16(group, pattern, out);
#endif
#ifdef VIGENERE_NEON
  } else if constexpr (path == encryptPath::neon) {
    writeGroupNeon(group, pattern, out);
#endif
  } else {
    static_assert(noKernel<path>, "no stray-byte writer for this path");
  }
}

template <encryptPath path, runMode mode>
runEnd runOn(const unsigned char* in, size_t size, unsigned char* out, runState& state) {
  if constexpr (path == encryptPath::portable) {
    return runPortable<mode>(in, size, out, state);
#ifdef VIGENERE_X86
  } else if constexpr (path == encryptPath::ssse3) {
    return runSsse3<mode>(in, size, out, state);
  } else if constexpr (path == encryptPath::avx2) {
    return runAvx2<mode>(in, size, out, state);
#endif
#ifdef VIGENERE_NEON
  } else if constexpr (path == encryptPath::neon) {
    return runToEnd<path, mode>(in, size, out, state);
#endif
  } else {
    static_assert(noKernel<path>, "no run for this path");
  }
}

template <encryptPath path>
blockMasks classifyOn(const unsigned char* in, blockMask carryIn) {
  if constexpr (path == encryptPath::portable) {
    return classifyOne<path>(in, carryIn);
#ifdef VIGENERE_X86
  } else if constexpr (path == encryptPath::ssse3) {
    return classifyOne<path>(in, carryIn);
  } else if constexpr (path == encryptPath::avx2) {
    return classifyAvx2(in, carryIn);
#endif
#ifdef VIGENERE_NEON
  } else if constexpr (path == encryptPath::neon) {
    return classifyOne<path>(in, carryIn);
#endif
  } else {
    static_assert(noKernel<path>, "no classifier run for this path");
  }
}

template <encryptPath path>
bool runsHere() {
  static_assert(listed(path), "every path has its row in encryptPaths");
  if constexpr (path == encryptPath::plain || path == encryptPath::portable) {
    return true;
#ifdef VIGENERE_X86
  } else if constexpr (path == encryptPath::ssse3) {
    return ssse3Supported();
  } else if constexpr (path == encryptPath::avx2) {
    return avx2Supported();
#endif
#ifdef VIGENERE_NEON
  } else if constexpr (path == encryptPath::neon) {
    return true;  // every 64-bit ARM processor has it
#endif
  } else {
    static_assert(noKernel<path>, "no processor probe for this path");
  }
}

// The reading rules on masks. Reading forward, a lead is always reached (no well-formed
// character holds one), so a well-formed lead starts a character, and a continuation byte
// belongs to one iff a well-formed lead before it reaches it. Everything else is stray.
//
// One worked block, byte 0 on the left: each byte in hex, its high nibble above its low one,
// and each mask with bit i under byte i ('.' for 0). The message is "Señor é中 😀", FF (stray),
// "a", E2 82 (cut), "z", ED A0 80 (a surrogate, shut out by ED's narrowed second byte) and
// " kiwi中", 33 bytes: the last 中 crosses into the next block.
//
//   byte          0         1         2         3
//                 01234567890123456789012345678901   next block
//   high          56CB672CAEBA2F998F6E87EA826676EB | A
//   low           3531F203948D00F80F122AD000B97948 | D
//   ascii         11..111.....1.....1..1...11111..
//   two           ..1....1........................     ñ é
//   three         .........1....................1.     中 中
//   four          .............1..................     😀
//   covered       ...1....1.11..111..............1 | 1   (two | three | four) << 1 | (three | four)
//                                                         << 2 | four << 3 | carryIn
//   starts        111.1111.1..11....1..1...111111.     ascii | two | three | four
//   stray         .................1.11.111.......     ~(starts | covered)
//   carry         1...............................     covered >> blockBytes
//   asciiLetters  11..11............1..1....1111..
//   keyLetters    111.11.1.1........1..1....11111.     é and 中 by their cells, ñ looked up
//
// classifyBlock gives these masks for these bytes on every path, and engine_test holds it to
// them.
blockMasks wellFormed(const byteClasses& c, blockMask carryIn) {
  const spanMask covered = spanMask{c.two | c.three | c.four} << 1 |
                           spanMask{c.three | c.four} << 2 | spanMask{c.four} << 3 | carryIn;
  blockMasks block{};
  block.starts = c.ascii | c.two | c.three | c.four;
  block.stray = ~(block.starts | static_cast<blockMask>(covered));
  block.asciiLetters = c.asciiLetters;
  block.keyLetters = c.asciiLetters;
  block.carry = static_cast<blockMask>(covered >> blockBytes);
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
// lookAheadBytes past the block.
inline blockMask lettersAmong(const unsigned char* in, blockMask starts) {
  blockMask found = 0;
  while (starts != 0) {
    const auto at = static_cast<unsigned>(std::countr_zero(starts));
    starts &= starts - 1;
    found |= static_cast<blockMask>(letterBit(codePointAt(in + at))) << at;
  }
  return found;
}

// The code point of the well-formed two- or three-byte character at in.
inline uint32_t basicCodePointAt(const unsigned char* in) {
  const uint32_t three = in[0] >= 0xE0;
  const uint32_t bits = (in[0] & 0x1Fu) << 12 | (in[1] & 0x3Fu) << 6 | (in[2] & 0x3Fu);
  return (bits >> (6 - 6 * three)) & (basicCodePoints - 1);
}

// The lowest of basic, if it is a letter; no branch on whether there is one: with basic empty,
// lastByteBit makes at the block's last byte, whose reading is then masked away.
inline blockMask lowestIfLetter(const unsigned char* in, blockMask basic) {
  const blockMask lowest = basic & (0u - basic);
  const auto at = static_cast<unsigned>(std::countr_zero(basic | lastByteBit));
  const uint32_t codePoint = basicCodePointAt(in + at);
  const auto isLetter = static_cast<blockMask>(basicPlane[codePoint / 64] >> (codePoint % 64) & 1);
  return lowest & (0u - isLetter);
}

// As lettersAmong for starts of two and three bytes (basic) and of four: the first two basic
// ones with no branch, as most blocks of a script the cells leave open have two or fewer and a
// loop would mispredict; the rest take the loop.
inline blockMask otherLetters(const unsigned char* in, blockMask basic, blockMask four) {
  const blockMask second = basic & (basic - 1);
  blockMask found = lowestIfLetter(in, basic) | lowestIfLetter(in, second);
  const blockMask rest = (second & (second - 1)) | four;
  if (rest != 0) found |= lettersAmong(in, rest);
  return found;
}

template <encryptPath path>
blockMasks classify(const unsigned char* in, blockMask carryIn, const constantsFor<path>& k) {
  const byteClasses c = classesOf<path>(in, k);
  blockMasks block = wellFormed(c, carryIn);
  const blockMask basic = c.two | c.three;
  blockMask open = basic & ~(c.letterCells | c.noLetterCells);
  block.keyLetters |= basic & c.letterCells;
  // Most blocks have no open lead. A path that answers the common open cells exactly does
  // so next, and what it leaves is looked up one character at a time. On a path that does
  // not, a block without ASCII letters (text of other scripts, whose punctuation sits in
  // open cells) looks its open characters up with no branch; where ASCII letters wait on
  // the result, a lookup happens only when needed.
  if constexpr (answersOpenCells<path>()) {
    if ((open | c.four) != 0) {
      const exactMasks answered = exactCellsOf<path>(in, k);
      block.keyLetters |= open & answered.letters;
      open &= ~answered.decided;
      if ((open | c.four) != 0) block.keyLetters |= otherLetters(in, open, c.four);
    }
  } else if (c.asciiLetters == 0 || (open | c.four) != 0) {
    block.keyLetters |= otherLetters(in, open, c.four);
  }
  return block;
}

template <encryptPath path>
blockMasks classifyOne(const unsigned char* in, blockMask carryIn) {
  return classify<path>(in, carryIn, constantsOf<path>());
}

// A block with stray bytes goes out a group at a time, by its pattern of stray bytes, so
// random bytes cost no branch per byte. out needs groupOutBytes of room past what is written.
template <encryptPath path>
size_t writeStrays(const unsigned char* shifted, blockMask stray, unsigned char* out) {
  constexpr blockMask groupBits = (blockMask{1} << strayGroup) - 1;
  size_t o = 0;
  for (uint32_t group = 0; group < blockBytes; group += strayGroup) {
    const strayPattern& pattern = strayPatterns[(stray >> group) & groupBits];
    writeGroup<path>(shifted + group, pattern, out + o);
    o += pattern.length;
  }
  return o;
}

// Whole blocks while two are left (the second is the first one's look-ahead). In place it
// stops at the start of the first block holding a stray byte, leaving state as it was there.
template <encryptPath path, runMode mode>
runEnd runBlocks(const unsigned char* in, size_t size, unsigned char* out, runState& state) {
  const constantsFor<path> k = constantsOf<path>();
  keyCursor key = state.key;
  blockMask carry = state.carry;
  size_t i = 0;
  size_t o = 0;
  while (size - i >= 2 * blockBytes) {
    const blockMasks block = classify<path>(in + i, carry, k);
    if constexpr (mode == runMode::inPlace) {
      if (block.stray != 0) break;
      // Text of other scripts often has no ASCII letter in a block; then nothing is stored.
      if (block.asciiLetters == 0) {
        advance(key, block.keyLetters);
      } else {
        shiftBlock<path>(in + i, out + o, block, key, k);
      }
      o += blockBytes;
    }
    if constexpr (mode == runMode::expand) {
      if (block.stray == 0) {
        shiftBlock<path>(in + i, out + o, block, key, k);
        o += blockBytes;
      } else {
        unsigned char shifted[blockBytes];
        shiftBlock<path>(in + i, shifted, block, key, k);
        o += writeStrays<path>(shifted, block.stray, out + o);
      }
    }
    carry = block.carry;
    i += blockBytes;
    // After a block of ASCII alone (every byte starts a character), the blocks that follow
    // go through a loop of their own while they are ASCII too: it keeps its constants in
    // registers, and text of other scripts never takes a branch it would mispredict.
    if (block.starts == ~blockMask{0}) {
      while (size - i >= 2 * blockBytes && asciiBlock<path>(in + i, out + o, key, k)) {
        i += blockBytes;
        o += blockBytes;
      }
    }
  }
  state = {key, carry};
  return {i, o};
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
  // runBlocks leaves fewer than two blocks: padded to whole blocks, plus one of look-ahead;
  // expanded, each byte may grow to U+FFFD's, and the last group's writer stores past that.
  constexpr size_t tailBlocks = 2;
  unsigned char padded[(tailBlocks + 1) * blockBytes] = {};
  unsigned char paddedOut[replacementBytes * tailBlocks * blockBytes + groupOutBytes];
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
  return end;
}

// Valid UTF-8 keeps its length, so the ciphertext takes the message's place. From the first
// block with a stray byte, the rest goes into one new buffer with room for every byte to be
// stray (each grows by two), in one pass: only the pages the ciphertext reaches are ever
// touched, and the message's length of them, which it surely reaches, is mapped up front.
template <encryptPath path>
messageText encryptBlocksOn(const std::vector<keyLetter>& keyWord, messageText message) {
  const keyStream stream = makeKeyStream(keyWord);
  runState state{{stream.shifts.data(), stream.period, 0}, 0};
  auto* bytes = reinterpret_cast<unsigned char*>(message.data());
  const size_t size = message.size();
  const size_t from = runOn<path, runMode::inPlace>(bytes, size, bytes, state).in;
  if (from == size) return message;

  messageText encrypted;
  // The last group's writer may store groupOutBytes past the ciphertext's end.
  const size_t room = from + replacementBytes * (size - from) + groupOutBytes;
  overwrite(encrypted, room, [&](char* data, size_t) {
    prepareBuffer(data, room, size);
    auto* out = reinterpret_cast<unsigned char*>(data);
    std::memcpy(out, bytes, from);
    return from + runOn<path, runMode::expand>(bytes + from, size - from, out + from, state).out;
  });
  return encrypted;
}

// step.template operator()<listedPath>() for the path of encryptPaths equal to path, so that
// each entry point is written once for all paths, and every listed path is instantiated with
// all its kernels. The last listed path is taken when none matches, which the preconditions
// rule out.
template <size_t at = 0, typename Step>
auto onPath(encryptPath path, Step step) {
  constexpr encryptPath listedPath = encryptPaths[at].path;
  if constexpr (at + 1 < pathCount) {
    if (path != listedPath) return onPath<at + 1>(path, step);
  }
  return step.template operator()<listedPath>();
}

}  // namespace

blockMasks classifyBlock(encryptPath path, const unsigned char* in, blockMask carryIn) {
  return onPath(path, [&]<encryptPath listedPath>() {
    if constexpr (listedPath == encryptPath::plain) {
      return blockMasks{};  // the reference reads characters, not blocks
    } else {
      return classifyOn<listedPath>(in, carryIn);
    }
  });
}

bool tableLetter(uint32_t codePoint) { return letterBit(codePoint) != 0; }

bool encryptPathSupported(encryptPath path) {
  // No default: a path in the enum without its case here is a compile error (-Werror=switch).
  switch (path) {
    case encryptPath::plain:
      return runsHere<encryptPath::plain>();
    case encryptPath::portable:
      return runsHere<encryptPath::portable>();
#ifdef VIGENERE_X86
    case encryptPath::ssse3:
      return runsHere<encryptPath::ssse3>();
    case encryptPath::avx2:
      return runsHere<encryptPath::avx2>();
#endif
#ifdef VIGENERE_NEON
    case encryptPath::neon:
      return runsHere<encryptPath::neon>();
#endif
  }
  return false;
}

encryptPath fastestPath() {
  for (size_t at = pathCount; at-- > 0;) {
    if (encryptPathSupported(encryptPaths[at].path)) return encryptPaths[at].path;
  }
  return encryptPath::plain;
}

messageText encryptMessageOn(encryptPath path, std::vector<keyLetter> keyWord,
                             messageText message) {
  if (keyWord.empty()) keyWord.push_back({"A", 0});  // shift 0: an empty schedule moves nothing
  return onPath(path, [&]<encryptPath listedPath>() {
    if constexpr (listedPath == encryptPath::plain) {
      return encryptPlain(keyWord, message);
    } else {
      return encryptBlocksOn<listedPath>(keyWord, std::move(message));
    }
  });
}
