// SPDX-License-Identifier: MIT
// What a path is: a kernel set, one type that declares every piece the shared run calls, with
// its own block width, mask type and run-wide constants. Each set lives in a file and namespace
// of its own (engine_portable.hpp, engine_ssse3.hpp, engine_avx2.hpp, engine_neon.hpp) and is
// registered for its enumerator by a specialisation of kernelSetOf; engine_run.hpp runs any set
// of any declared width, and declaresEveryPiece, which engine.cpp asserts for every set of
// encryptPaths, names a missing piece in one error. Included by the engine and its kernel sets
// alone.
#pragma once

#include <bit>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "engine.hpp"

namespace {

constexpr size_t lookAheadBytes = 3;  // the most a character started in a block crosses its end

// The classes of one block's bytes, one bit per byte. A lead is marked well-formed when the
// bytes its length needs follow as continuation bytes and its second byte lies in the
// narrowed range of E0, ED, F0 and F4, which shuts out overlong forms, surrogates and values
// above U+10FFFF. The cells say what the lead and second byte decide about a letter.
template <typename mask>
struct byteClasses {
  mask ascii;
  mask asciiLetters;
  mask two;            // well-formed leads of two bytes
  mask three;          // of three
  mask four;           // of four
  mask letterCells;    // as a lead, its cell is all letters
  mask noLetterCells;  // as a lead, its cell has no letter
};

// What a set decides exactly of the cells its classes leave open: the leads it decided, and
// which of them are letters.
template <typename mask>
struct exactMasks {
  mask decided;
  mask letters;
};

// Where a run stands in the key stream (see makeKeyStream). Held by value in locals: a store
// through the output's unsigned char pointer may alias anything in memory, and would force a
// reload per byte.
struct keyCursor {
  const uint8_t* shifts;
  size_t period;
  size_t at;
};

template <typename mask>
inline void advance(keyCursor& key, mask keyLetters) {
  key.at += static_cast<size_t>(std::popcount(keyLetters));
  if (key.at >= key.period) key.at -= key.period;
}

// What a run does: encipher in place up to the first block with a stray byte, or encipher into
// a buffer with room for their U+FFFD.
enum class runMode { inPlace, expand };

template <typename mask>
struct runState {
  keyCursor key;
  mask carry;  // the bytes of the next block that belong to a character already done
};

struct runEnd {
  size_t in;
  size_t out;
};

// The mask of a block of width bytes, a bit each.
template <size_t width>
using maskOfWidth =
    std::conditional_t<width == 64, uint64_t, std::conditional_t<width == 32, uint32_t, void>>;

// What a set without run-wide constants keeps.
struct noConstants {};

// The shared run on one set, in engine_run.hpp; each set's run wraps it in a function compiled
// for its instruction set.
template <typename set, runMode mode>
runEnd runToEnd(const unsigned char* in, size_t size, unsigned char* out,
                runState<typename set::mask>& state);

// One block classified as the run does it, its constants made for it alone; each set wraps it
// as it does runToEnd.
template <typename set>
blockMasksOf<typename set::mask> classifyWith(const unsigned char* in, typename set::mask carryIn);

// The kernel set of each path but plain, the reference: each set's file specialises it,
//   template <> struct kernelSetOf<encryptPath::avx2> { using type = avx2::kernels; };
// and engine.cpp includes the file.
template <encryptPath path>
struct kernelSetOf;

// Every piece of a set, as the shared run calls it (k: the set's constants):
//   static constexpr size_t blockBytes;       bytes a block, a mask bit each
//   using mask;                               an unsigned type of blockBytes bits
//   using constants;                          what the kernels keep for a run
//   static constants makeConstants();         made once at a run's start
//   static bool supported();                  the processor runs this set
//   static byteClasses<mask> classes(in, k);  reads in[0, blockBytes + lookAheadBytes)
//   static constexpr bool answersOpenCells;   and where true:
//   static exactMasks<mask> exactCells(in, k);  the open leads decided, and their letters
//   static void shift(in, out, mask letters, mask keyLetters, const keyCursor&, k);
//       shifts the letters, each by the key letter its place among keyLetters gives it, and
//       stores the whole block at out; the cursor stays where it is
//   static bool asciiBlock(in, out, keyCursor&, k);
//       a block of ASCII alone: shifted, stored, the cursor moved; false, storing nothing,
//       for any other block
//   static constexpr size_t strayOverrunBytes;
//   static size_t writeStrays(shifted, mask stray, out, k);
//       the block's bytes with each stray one as EF BF BD; gives the bytes written, and may
//       store up to strayOverrunBytes past them
//   template <runMode mode> static runEnd run(in, size, out, runState<mask>&);
//   static blockMasksOf<mask> classifyOne(in, mask carryIn);
//       runToEnd and classifyWith, compiled for the set's instruction set
// A piece is never optional by its absence: a misspelt one would then be silently missing.

template <typename set>
concept declaresBlockBytes = requires {
  { set::blockBytes } -> std::convertible_to<size_t>;
};

template <typename set>
concept declaresMask = requires {
  typename set::mask;
};

template <typename set>
concept declaresConstants = requires {
  typename set::constants;
  { set::makeConstants() } -> std::same_as<typename set::constants>;
};

template <typename set>
concept declaresSupported = requires {
  { set::supported() } -> std::same_as<bool>;
};

template <typename set>
concept declaresClasses = requires(const unsigned char* in, const typename set::constants& k) {
  { set::classes(in, k) } -> std::same_as<byteClasses<typename set::mask>>;
};

template <typename set>
concept declaresAnswersOpenCells = requires {
  { set::answersOpenCells } -> std::convertible_to<bool>;
};

template <typename set>
concept declaresExactCells = requires(const unsigned char* in, const typename set::constants& k) {
  { set::exactCells(in, k) } -> std::same_as<exactMasks<typename set::mask>>;
};

template <typename set>
concept declaresShift = requires(const unsigned char* in, unsigned char* out, typename set::mask m,
                                 const keyCursor& key, const typename set::constants& k) {
  { set::shift(in, out, m, m, key, k) } -> std::same_as<void>;
};

template <typename set>
concept declaresAsciiBlock = requires(const unsigned char* in, unsigned char* out, keyCursor& key,
                                      const typename set::constants& k) {
  { set::asciiBlock(in, out, key, k) } -> std::same_as<bool>;
};

template <typename set>
concept declaresWriteStrays = requires(const unsigned char* in, unsigned char* out,
                                       typename set::mask m, const typename set::constants& k) {
  { set::strayOverrunBytes } -> std::convertible_to<size_t>;
  { set::writeStrays(in, m, out, k) } -> std::same_as<size_t>;
};

template <typename set>
concept declaresRun = requires(const unsigned char* in, size_t size, unsigned char* out,
                               runState<typename set::mask>& state) {
  { set::template run<runMode::inPlace>(in, size, out, state) } -> std::same_as<runEnd>;
  { set::template run<runMode::expand>(in, size, out, state) } -> std::same_as<runEnd>;
};

template <typename set>
concept declaresClassifyOne = requires(const unsigned char* in, typename set::mask carry) {
  { set::classifyOne(in, carry) } -> std::same_as<blockMasksOf<typename set::mask>>;
};

// The one check of a set: each missing piece is one error that names the set (in the
// instantiation the compiler reports) and the piece; a set lacking one piece fails nowhere
// else, as neither engine.cpp's walk nor the shared run's entries (runToEnd, classifyWith)
// compile anything of a set that fails it.
template <typename set>
constexpr bool declaresEveryPiece() {
  static_assert(declaresBlockBytes<set>, "a kernel set declares blockBytes");
  static_assert(declaresMask<set>, "a kernel set declares its mask type");
  if constexpr (declaresBlockBytes<set> && declaresMask<set>) {
    static_assert(
        std::is_unsigned_v<typename set::mask> && sizeof(typename set::mask) * 8 == set::blockBytes,
        "a kernel set's mask has one bit per byte of its block");
    static_assert(set::blockBytes >= 8 * lookAheadBytes, "a block is wider than its look-ahead");
  }
  static_assert(declaresConstants<set>, "a kernel set declares constants and makeConstants");
  static_assert(declaresSupported<set>, "a kernel set declares supported");
  if constexpr (declaresMask<set> && declaresConstants<set>) {
    static_assert(declaresClasses<set>, "a kernel set declares classes");
    static_assert(declaresAnswersOpenCells<set>, "a kernel set declares answersOpenCells");
    if constexpr (declaresAnswersOpenCells<set>) {
      static_assert(!set::answersOpenCells || declaresExactCells<set>,
                    "a kernel set that answersOpenCells declares exactCells");
    }
    static_assert(declaresShift<set>, "a kernel set declares shift");
    static_assert(declaresAsciiBlock<set>, "a kernel set declares asciiBlock");
    static_assert(declaresWriteStrays<set>,
                  "a kernel set declares writeStrays and strayOverrunBytes");
    static_assert(declaresRun<set>, "a kernel set declares run");
    static_assert(declaresClassifyOne<set>, "a kernel set declares classifyOne");
  }
  if constexpr (declaresBlockBytes<set> && declaresMask<set> && declaresConstants<set> &&
                declaresSupported<set> && declaresClasses<set> && declaresAnswersOpenCells<set> &&
                declaresShift<set> && declaresAsciiBlock<set> && declaresWriteStrays<set> &&
                declaresRun<set> && declaresClassifyOne<set>) {
    return !set::answersOpenCells || declaresExactCells<set>;
  } else {
    return false;
  }
}

}  // namespace
