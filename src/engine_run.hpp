// SPDX-License-Identifier: MIT
// The fast engine's shared run, written once for every kernel set and any block width it
// declares: the key stream, the reading rules on a block's masks (wellFormed), the letters the
// cells leave open (classify), the block loop in place and expanding, and the whole message.
// A set's kernels turn a block's bytes into masks and shift its letters; nothing here knows a
// path by name. It gives exactly the bytes of encryptPlain. Included by engine.cpp, and by the
// tests that build a set at a width no listed path has.
#pragma once

#include <algorithm>
#include <bit>
#include <cstring>
#include <utility>
#include <vector>

#include "buffer.hpp"
#include "cipher.hpp"
#include "engine_block.hpp"
#include "engine_tables.hpp"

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

// The schedule a run takes: the empty one moves nothing, as one key letter of shift 0 does.
inline std::vector<keyLetter> scheduleToRun(std::vector<keyLetter> keyWord) {
  if (keyWord.empty()) keyWord = initKeyWord("A");
  return keyWord;
}

keyStream makeKeyStream(const std::vector<keyLetter>& keyWord, size_t blockBytes) {
  keyStream key;
  const size_t length = keyWord.size();
  key.period = length * ((blockBytes + length - 1) / length);
  key.shifts.resize(key.period + blockBytes);
  for (size_t i = 0; i < key.shifts.size(); ++i) {
    key.shifts[i] = keyWord[i % length].position.value();
  }
  return key;
}

// A block's bits and the carry's: the characters of a block's last bytes cover up to three
// bytes of the next block. Where a type twice the mask's width exists, the covered bytes are
// one sum in it and the carry its upper half; a 64-bit mask has none (unsigned __int128 is
// not standard C++), so its carry is the three leads' shifts that cross the edge.
template <typename mask>
struct covering {
  mask block;
  mask carry;
};

template <typename mask>
inline covering<mask> coveredBytes(mask twoUp, mask threeUp, mask four, mask carryIn) {
  constexpr unsigned width = sizeof(mask) * 8;
  if constexpr (sizeof(mask) < sizeof(uint64_t)) {
    using span = uint64_t;
    const span covered = span{twoUp} << 1 | span{threeUp} << 2 | span{four} << 3 | carryIn;
    return {static_cast<mask>(covered), static_cast<mask>(covered >> width)};
  } else {
    const mask covered = twoUp << 1 | threeUp << 2 | four << 3 | carryIn;
    const mask carry = twoUp >> (width - 1) | threeUp >> (width - 2) | four >> (width - 3);
    return {covered, carry};
  }
}

// The reading rules on masks. Reading forward, a lead is always reached (no well-formed
// character holds one), so a well-formed lead starts a character, and a continuation byte
// belongs to one iff a well-formed lead before it reaches it. Everything else is stray.
//
// One worked block of 32 bytes, byte 0 on the left: each byte in hex, its high nibble above
// its low one, and each mask with bit i under byte i ('.' for 0). The message is
// "Señor é中 😀", FF (stray), "a", E2 82 (cut), "z", ED A0 80 (a surrogate, shut out by ED's
// narrowed second byte) and " kiwi中", 33 bytes: the last 中 crosses into the next block.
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
//   carry         1...............................     the covered bits past the block
//   asciiLetters  11..11............1..1....1111..
//   keyLetters    111.11.1.1........1..1....11111.     é and 中 by their cells, ñ looked up
//
// A block of 64 bytes reads the same message after 32 spaces: every mask above moves up 32
// bits, the spaces add 32 starts below it and nothing else, and the last 中 crosses byte 64,
// so the carry is the same 1. Its three bytes sit at 62, 63 and 64: threeUp << 2 puts 63's
// bit past the mask, which threeUp >> 62 gives back as the carry's bit 0.
//
// classifyBlock gives these masks for these bytes on every path, and engine_test holds every
// set to them at its own width.
template <typename mask>
blockMasksOf<mask> wellFormed(const byteClasses<mask>& c, mask carryIn) {
  const covering<mask> covered =
      coveredBytes<mask>(c.two | c.three | c.four, c.three | c.four, c.four, carryIn);
  blockMasksOf<mask> block{};
  block.starts = c.ascii | c.two | c.three | c.four;
  block.stray = ~(block.starts | covered.block);
  block.asciiLetters = c.asciiLetters;
  block.keyLetters = c.asciiLetters;
  block.carry = covered.carry;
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
template <typename mask>
inline mask lettersAmong(const unsigned char* in, mask starts) {
  mask found = 0;
  while (starts != 0) {
    const auto at = static_cast<unsigned>(std::countr_zero(starts));
    starts &= starts - 1;
    found |= static_cast<mask>(letterBit(codePointAt(in + at))) << at;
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
// the block's last bit makes at its last byte, whose reading is then masked away.
template <typename mask>
inline mask lowestIfLetter(const unsigned char* in, mask basic) {
  constexpr mask lastByteBit = mask{1} << (sizeof(mask) * 8 - 1);
  const mask lowest = basic & (mask{0} - basic);
  const auto at = static_cast<unsigned>(std::countr_zero(static_cast<mask>(basic | lastByteBit)));
  const uint32_t codePoint = basicCodePointAt(in + at);
  const auto isLetter = static_cast<mask>(basicPlane[codePoint / 64] >> (codePoint % 64) & 1);
  return lowest & (mask{0} - isLetter);
}

// As lettersAmong for starts of two and three bytes (basic) and of four: the first two basic
// ones with no branch, as most blocks of a script the cells leave open have two or fewer and a
// loop would mispredict; the rest take the loop.
template <typename mask>
inline mask otherLetters(const unsigned char* in, mask basic, mask four) {
  const mask second = basic & (basic - 1);
  mask found = lowestIfLetter(in, basic) | lowestIfLetter(in, second);
  const mask rest = (second & (second - 1)) | four;
  if (rest != 0) found |= lettersAmong(in, rest);
  return found;
}

template <typename set>
blockMasksOf<typename set::mask> classify(const unsigned char* in, typename set::mask carryIn,
                                          const typename set::constants& k) {
  using mask = typename set::mask;
  const byteClasses<mask> c = set::classes(in, k);
  blockMasksOf<mask> block = wellFormed(c, carryIn);
  const mask basic = c.two | c.three;
  mask open = basic & ~(c.letterCells | c.noLetterCells);
  block.keyLetters |= basic & c.letterCells;
  // Most blocks have no open lead. A set that answers the common open cells exactly does so
  // next, and what it leaves is looked up one character at a time. On a set that does not, a
  // block without ASCII letters (text of other scripts, whose punctuation sits in open cells)
  // looks its open characters up with no branch; where ASCII letters wait on the result, a
  // lookup happens only when needed.
  if constexpr (set::answersOpenCells) {
    if ((open | c.four) != 0) {
      const exactMasks<mask> answered = set::exactCells(in, k);
      block.keyLetters |= open & answered.letters;
      open &= ~answered.decided;
      if ((open | c.four) != 0) block.keyLetters |= otherLetters(in, open, c.four);
    }
  } else if (c.asciiLetters == 0 || (open | c.four) != 0) {
    block.keyLetters |= otherLetters(in, open, c.four);
  }
  return block;
}

// A set's own classifyOne and run come here and to runToEnd; a set that fails the check is
// compiled no further, so that its missing piece is its one error.
template <typename set>
blockMasksOf<typename set::mask> classifyWith(const unsigned char* in, typename set::mask carryIn) {
  if constexpr (declaresEveryPiece<set>()) {
    return classify<set>(in, carryIn, set::makeConstants());
  } else {
    return {};
  }
}

template <typename set>
inline void shiftBlock(const unsigned char* in, unsigned char* out,
                       const blockMasksOf<typename set::mask>& block, keyCursor& key,
                       const typename set::constants& k) {
  set::shift(in, out, block.asciiLetters, block.keyLetters, key, k);
  advance(key, block.keyLetters);
}

// Whole blocks while two are left (the second is the first one's look-ahead). In place it
// stops at the start of the first block holding a stray byte, leaving state as it was there.
template <typename set, runMode mode>
runEnd runBlocks(const unsigned char* in, size_t size, unsigned char* out,
                 runState<typename set::mask>& state) {
  using mask = typename set::mask;
  constexpr size_t blockBytes = set::blockBytes;
  const typename set::constants k = set::makeConstants();
  keyCursor key = state.key;
  mask carry = state.carry;
  size_t i = 0;
  size_t o = 0;
  while (size - i >= 2 * blockBytes) {
    const blockMasksOf<mask> block = classify<set>(in + i, carry, k);
    if constexpr (mode == runMode::inPlace) {
      if (block.stray != 0) break;
      // Text of other scripts often has no ASCII letter in a block; then nothing is stored.
      if (block.asciiLetters == 0) {
        advance(key, block.keyLetters);
      } else {
        shiftBlock<set>(in + i, out + o, block, key, k);
      }
      o += blockBytes;
    }
    if constexpr (mode == runMode::expand) {
      if (block.stray == 0) {
        shiftBlock<set>(in + i, out + o, block, key, k);
        o += blockBytes;
      } else {
        unsigned char shifted[blockBytes];
        shiftBlock<set>(in + i, shifted, block, key, k);
        o += set::writeBlockStrays(shifted, block.stray, out + o, k);
      }
    }
    carry = block.carry;
    i += blockBytes;
    // After a block whose every byte starts a character, the blocks that follow go through a
    // loop of their own while they are ASCII alone: it keeps its constants in registers, and
    // text of other scripts never takes a branch it would mispredict. The loop leaves carry
    // as it is, which holds: a block asciiBlock takes ends no character of the block before
    // and starts none that crosses its end, so its carry in and out is 0; and carry is 0
    // whenever it takes one, as a carry into a block makes its first byte a continuation
    // byte, which is no ASCII, and asciiBlock refuses that block.
    if (block.starts == static_cast<mask>(~mask{0})) {
      while (size - i >= 2 * blockBytes && set::asciiBlock(in + i, out + o, key, k)) {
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
template <typename set, runMode mode>
runEnd runWholeOf(const unsigned char* in, size_t size, unsigned char* out,
                  runState<typename set::mask>& state) {
  constexpr size_t blockBytes = set::blockBytes;
  runEnd end = runBlocks<set, mode>(in, size, out, state);
  const size_t left = size - end.in;
  if (left == 0 || left >= 2 * blockBytes) return end;
  // runBlocks leaves fewer than two blocks: padded to whole blocks, plus one of look-ahead;
  // expanded, each byte may grow to U+FFFD's, and the last block's writer stores past that.
  constexpr size_t tailBlocks = 2;
  unsigned char padded[(tailBlocks + 1) * blockBytes] = {};
  unsigned char paddedOut[replacementBytes * tailBlocks * blockBytes + set::strayOverrunBytes];
  std::memcpy(padded, in + end.in, left);
  const size_t blocks = (left + blockBytes - 1) / blockBytes;
  unsigned char* tailOut = mode == runMode::inPlace ? padded : paddedOut;
  const runEnd tail = runBlocks<set, mode>(padded, (blocks + 1) * blockBytes, tailOut, state);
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

// runWholeOf, for a set that passes the check.
template <typename set, runMode mode>
runEnd runToEnd(const unsigned char* in, size_t size, unsigned char* out,
                runState<typename set::mask>& state) {
  if constexpr (!declaresEveryPiece<set>()) {
    return {};
  } else {
    return runWholeOf<set, mode>(in, size, out, state);
  }
}

// Valid UTF-8 keeps its length, so the ciphertext takes the message's place. From the first
// block with a stray byte, the rest goes into one new buffer with room for every byte to be
// stray (each grows by two), in one pass: only the pages the ciphertext reaches are ever
// touched, and the message's length of them, which it surely reaches, is mapped up front.
template <typename set>
messageText encryptBlocks(const std::vector<keyLetter>& keyWord, messageText message) {
  const keyStream stream = makeKeyStream(keyWord, set::blockBytes);
  runState<typename set::mask> state{{stream.shifts.data(), stream.period, 0}, 0};
  auto* bytes = reinterpret_cast<unsigned char*>(message.data());
  const size_t size = message.size();
  const size_t from = set::template run<runMode::inPlace>(bytes, size, bytes, state).in;
  if (from == size) return message;

  messageText encrypted;
  // The last block's writer may store strayOverrunBytes past the ciphertext's end.
  const size_t room = from + replacementBytes * (size - from) + set::strayOverrunBytes;
  overwrite(encrypted, room, [&](char* data, size_t) {
    prepareBuffer(data, room, size);
    auto* out = reinterpret_cast<unsigned char*>(data);
    std::memcpy(out, bytes, from);
    return from +
           set::template run<runMode::expand>(bytes + from, size - from, out + from, state).out;
  });
  return encrypted;
}

// A set's masks as the tests see them, widened to the widest block's.
template <typename mask>
blockMasks widened(const blockMasksOf<mask>& block) {
  return {block.starts, block.stray, block.asciiLetters, block.keyLetters, block.carry};
}

}  // namespace
