// SPDX-License-Identifier: MIT
// What every path's kernels take and give: the classes of a block's bytes, the cursor in the
// key stream, and the run they are compiled into. Each instruction set fills these in its own
// file (engine_portable.hpp, engine_x86.hpp, engine_neon.hpp); engine.cpp runs them. Included
// by engine.cpp alone.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>

#include "engine.hpp"

namespace {

// A block's bits and the carry's side by side: the characters of a block's last bytes cover up
// to three bytes of the next block.
using spanMask = uint64_t;
static_assert(sizeof(spanMask) >= 2 * sizeof(blockMask), "room for a block and its carry");

constexpr size_t lookAheadBytes = 3;  // the most a character started in a block crosses its end
constexpr blockMask lastByteBit = blockMask{1} << (blockBytes - 1);

// The classes of one block's bytes, one bit per byte. A lead is marked well-formed when the
// bytes its length needs follow as continuation bytes and its second byte lies in the
// narrowed range of E0, ED, F0 and F4, which shuts out overlong forms, surrogates and values
// above U+10FFFF. The cells say what the lead and second byte decide about a letter.
struct byteClasses {
  blockMask ascii;
  blockMask asciiLetters;
  blockMask two;            // well-formed leads of two bytes
  blockMask three;          // of three
  blockMask four;           // of four
  blockMask letterCells;    // as a lead, its cell is all letters
  blockMask noLetterCells;  // as a lead, its cell has no letter
};

// What a path decides exactly of the cells its classes leave open: the leads it decided, and
// which of them are letters. A path that decides none gives 0 for both.
struct exactMasks {
  blockMask decided;
  blockMask letters;
};

// Where a run stands in the key stream (see makeKeyStream). Held by value in locals: a store
// through the output's unsigned char pointer may alias anything in memory, and would force a
// reload per byte.
struct keyCursor {
  const uint8_t* shifts;
  size_t period;
  size_t at;
};

inline void advance(keyCursor& key, blockMask keyLetters) {
  key.at += static_cast<size_t>(std::popcount(keyLetters));
  if (key.at >= key.period) key.at -= key.period;
}

// What a run does: encipher in place up to the first block with a stray byte, or encipher into
// a buffer with room for their U+FFFD.
enum class runMode { inPlace, expand };

struct runState {
  keyCursor key;
  blockMask carry;  // the bytes of the next block that belong to a character already done
};

struct runEnd {
  size_t in;
  size_t out;
};

// The whole run on one path, defined in engine.cpp; each instruction set's file wraps it in a
// function compiled for that set.
template <encryptPath path, runMode mode>
runEnd runToEnd(const unsigned char* in, size_t size, unsigned char* out, runState& state);

// One block classified as the run does it, its constants made for it alone; each instruction
// set's file wraps it as it does runToEnd.
template <encryptPath path>
blockMasks classifyOne(const unsigned char* in, blockMask carryIn);

}  // namespace
