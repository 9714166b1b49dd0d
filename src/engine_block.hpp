// SPDX-License-Identifier: MIT
// What a path is: a kernel set, one type that declares every piece the shared run calls, with
// its own block width, mask type and run-wide constants. Each set lives in a file and namespace
// of its own (engine_portable.hpp, engine_ssse3.hpp, engine_avx2.hpp, engine_avx512.hpp,
// engine_neon.hpp) and is registered for its enumerator by a specialisation of kernelSetOf;
// engine_run.hpp runs any set of any declared width, and declaresEveryPiece, which engine.cpp
// asserts for every set of encryptPaths, names a missing piece in one error. Included by the
// engine and its kernel sets alone.
#pragma once

#include <bit>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <type_traits>

#include "engine.hpp"

// A region of functions compiled for a set's features (engine_set_begin.hpp): every function
// defined between VIGENERE_REGION_BEGIN(features) and VIGENERE_REGION_END() takes the target,
// templates instantiated later too. g++ would not expand a macro in #pragma GCC target(...),
// so both go through _Pragma, stringized; clang's target() takes one string, which the
// spellings joined by "," make.
#define VIGENERE_FEATURE_SPELLING_FIRST(name, spelling) spelling
#define VIGENERE_FEATURE_SPELLING_NEXT(name, spelling) "," spelling
#define VIGENERE_PRAGMA_STRING(text) _Pragma(#text)
#define VIGENERE_PRAGMA(text) VIGENERE_PRAGMA_STRING(text)
#define VIGENERE_STRING_OF(tokens) #tokens
#define VIGENERE_STRING(tokens) VIGENERE_STRING_OF(tokens)
#if defined(__clang__)
#define VIGENERE_REGION_BEGIN(features)                                                        \
  VIGENERE_PRAGMA(clang attribute push(                                                        \
      __attribute__((                                                                          \
          target(features(VIGENERE_FEATURE_SPELLING_FIRST, VIGENERE_FEATURE_SPELLING_NEXT)))), \
      apply_to = function))
#define VIGENERE_REGION_END() VIGENERE_PRAGMA(clang attribute pop)
#else
#define VIGENERE_REGION_BEGIN(features) \
  VIGENERE_PRAGMA(GCC push_options)     \
  VIGENERE_PRAGMA(                      \
      GCC target(features(VIGENERE_FEATURE_SPELLING_FIRST, VIGENERE_FEATURE_SPELLING_NEXT)))
#define VIGENERE_REGION_END() VIGENERE_PRAGMA(GCC pop_options)
#endif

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

// The shared run on one set, in engine_run.hpp; each set's run (engine_set_end.hpp) wraps it
// in a function compiled for the set's instruction set.
template <typename set, runMode mode>
runEnd runToEnd(const unsigned char* in, size_t size, unsigned char* out,
                runState<typename set::mask>& state);

// One block classified as the run does it, its constants made for it alone; each set wraps it
// as it does runToEnd.
template <typename set>
blockMasksOf<typename set::mask> classifyWith(const unsigned char* in, typename set::mask carryIn);

// The kernel set of each path but plain, the reference: each set's file specialises it for the
// path of its row, by its name (engine_set_end.hpp),
//   template <> struct kernelSetOf<pathNamed("avx2")> { using type = avx2::setOf<avx2::kernels>; };
// and engine.cpp includes the file.
template <encryptPath path>
struct kernelSetOf;

// The path of the row named name; for a name no row has, the value just past the list, which
// engine.cpp's walk checks no set is registered for. So a set whose row is missing is one
// error that says so, not an enumerator the compiler cannot find and its consequences.
constexpr encryptPath pathNamed(std::string_view name) {
  for (const pathRow& row : encryptPaths) {
    if (row.name == name) return row.path;
  }
  return static_cast<encryptPath>(pathCount);
}

// The processor features a set's probe may ask for, named as the C library names them, one bit
// each; a set lists the ones it is compiled for (engine_set_begin.hpp).
using featureSet = uint32_t;
namespace cpuFeature {
constexpr featureSet SSSE3 = 1u << 0;
constexpr featureSet POPCNT = 1u << 1;
constexpr featureSet AVX2 = 1u << 2;
constexpr featureSet BMI1 = 1u << 3;
constexpr featureSet BMI2 = 1u << 4;
constexpr featureSet AVX512F = 1u << 5;
constexpr featureSet AVX512BW = 1u << 6;
constexpr featureSet AVX512VL = 1u << 7;
constexpr featureSet AVX512_VBMI = 1u << 8;
constexpr featureSet AVX512_VBMI2 = 1u << 9;
constexpr featureSet AVX512_BITALG = 1u << 10;
constexpr featureSet NEON = 1u << 11;  // every 64-bit ARM processor's, so never probed
}  // namespace cpuFeature

// What a processor with a feature has too, on every processor there is, though a probe asks
// for each apart: AVX2 comes with AVX and so with SSSE3, AVX-512 F with AVX2, and every AVX-512
// extension with F. A probe asks for what its set is compiled for and no more, so no list
// spells these; the check of the paths' order in engine.cpp reads them, so that a faster set
// asking for nothing beyond what a slower one's features give is an error, not a set that takes
// over every processor of the slower one.
struct implication {
  featureSet feature;
  featureSet implied;
};
constexpr implication implications[] = {
    {cpuFeature::AVX2, cpuFeature::SSSE3},
    {cpuFeature::AVX512F, cpuFeature::AVX2},
    {cpuFeature::AVX512BW, cpuFeature::AVX512F},
    {cpuFeature::AVX512VL, cpuFeature::AVX512F},
    {cpuFeature::AVX512_VBMI, cpuFeature::AVX512BW},
    {cpuFeature::AVX512_VBMI2, cpuFeature::AVX512BW},
    {cpuFeature::AVX512_BITALG, cpuFeature::AVX512BW},
};

// Every feature that a processor with those asked for has.
constexpr featureSet impliedBy(featureSet asked) {
  featureSet all = asked;
  for (featureSet before = 0; before != all;) {
    before = all;
    for (const implication& rule : implications) {
      if ((all & rule.feature) != 0) all |= rule.implied;
    }
  }
  return all;
}

// Every piece of a set, listed once (k: the set's constants; mask: its mask type). Each is
// declared in every set, under its name and with exactly this type, and the check below names
// it in one error where it is missing or of another type: a value(name, type, what), a
// piece(name, signature, what), or a pieceWhere(name, flag, value, signature, what), declared
// where the set's flag has that value. A piece is never optional by its absence: a misspelt one
// would then be silently missing. Besides these, a set declares its mask type (an unsigned type
// of blockBytes bits) and its constants (what the kernels keep for a run); engine_set_end.hpp
// gives it its probe, and its run of each mode and classifyOne, which wrap runToEnd and
// classifyWith in the set's instruction set.
// clang-format off
#define VIGENERE_SET_PIECES(value, piece, pieceWhere)                                              \
  value(blockBytes, size_t, "bytes a block, a mask bit each")                                      \
  piece(makeConstants, constants (*)(), "made once at a run's start")                              \
  piece(classes, byteClasses<mask> (*)(const unsigned char* in, const constants& k),              \
        "reads in[0, blockBytes + lookAheadBytes)")                                                \
  value(answersOpenCells, bool, "true where the set declares exactCells")                          \
  pieceWhere(exactCells, answersOpenCells, true,                                                   \
             exactMasks<mask> (*)(const unsigned char* in, const constants& k),                    \
             "the open leads decided, and their letters")                                          \
  piece(shift,                                                                                     \
        void (*)(const unsigned char* in, unsigned char* out, mask letters, mask keyLetters,       \
                 const keyCursor& key, const constants& k),                                        \
        "shifts the letters, each by the key letter its place among keyLetters gives it, and "     \
        "stores the whole block at out; the cursor stays where it is")                             \
  piece(asciiBlock,                                                                                \
        bool (*)(const unsigned char* in, unsigned char* out, keyCursor& key, const constants& k), \
        "a block of ASCII alone: shifted, stored, the cursor moved; false, storing nothing, for "  \
        "any other block")                                                                         \
  value(writesStraysByGroup, bool,                                                                 \
        "true where the set declares writeGroup, false where it declares writeStrays")             \
  pieceWhere(writeGroup, writesStraysByGroup, true,                                                \
             size_t (*)(const unsigned char* group, unsigned stray, unsigned char* out),           \
             "a group of strayGroup bytes, each stray one as EF BF BD, for writeByGroups; gives "  \
             "the bytes written")                                                                  \
  pieceWhere(writeStrays, writesStraysByGroup, false,                                              \
             size_t (*)(const unsigned char* shifted, mask stray, unsigned char* out,              \
                        const constants& k),                                                       \
             "the block's bytes, each stray one as EF BF BD; gives the bytes written")             \
  value(strayOverrunBytes, size_t, "how far past the bytes written the stray writer may store")
// clang-format on

// Whether set declares each piece as the list has it.
template <typename set, typename mask = typename set::mask,
          typename constants = typename set::constants>
struct piecesOf {
#define VIGENERE_VALUE_DECLARED(name, type, what)                         \
  static constexpr bool name = requires {                                 \
    requires std::is_same_v<std::remove_cv_t<decltype(set::name)>, type>; \
  };
#define VIGENERE_PIECE_DECLARED(name, signature, what)        \
  static constexpr bool name = requires {                     \
    requires std::is_same_v<decltype(&set::name), signature>; \
  };
#define VIGENERE_PIECE_WHERE_DECLARED(name, flag, value, signature, what)         \
  static constexpr bool name##Wanted = requires { requires set::flag == value; }; \
  VIGENERE_PIECE_DECLARED(name, signature, what)
  VIGENERE_SET_PIECES(VIGENERE_VALUE_DECLARED, VIGENERE_PIECE_DECLARED,
                      VIGENERE_PIECE_WHERE_DECLARED)
#undef VIGENERE_VALUE_DECLARED
#undef VIGENERE_PIECE_DECLARED
#undef VIGENERE_PIECE_WHERE_DECLARED
};

template <typename set>
concept declaresMask = requires {
  typename set::mask;
};

template <typename set>
concept declaresConstants = requires {
  typename set::constants;
};

// What engine_set_end.hpp gives a set.
template <typename set>
concept setUp = requires(const unsigned char* in, size_t size, unsigned char* out,
                         runState<typename set::mask>& state, const typename set::constants& k) {
  { set::supported() } -> std::same_as<bool>;
  { set::features } -> std::convertible_to<featureSet>;
  { set::template run<runMode::inPlace>(in, size, out, state) } -> std::same_as<runEnd>;
  { set::template run<runMode::expand>(in, size, out, state) } -> std::same_as<runEnd>;
  { set::classifyOne(in, typename set::mask{}) } -> std::same_as<blockMasksOf<typename set::mask>>;
  { set::writeBlockStrays(in, typename set::mask{}, out, k) } -> std::same_as<size_t>;
};

// The one check of a set: each missing piece, or one of another type, is one error that names
// the set (in the instantiation the compiler reports) and the piece; a set that fails it fails
// nowhere else, as neither engine.cpp's walk nor the shared run's entries (runToEnd,
// classifyWith) compile anything of such a set.
template <typename set>
constexpr bool declaresEveryPiece() {
  static_assert(declaresMask<set>, "a kernel set declares its mask type");
  static_assert(declaresConstants<set>, "a kernel set declares its constants");
  if constexpr (declaresMask<set> && declaresConstants<set>) {
    using declared = piecesOf<set>;
#define VIGENERE_VALUE_CHECKED(name, type, what) \
  static_assert(declared::name, "a kernel set declares " #name " (" #type "): " what);
#define VIGENERE_PIECE_CHECKED(name, signature, what) \
  static_assert(declared::name, "a kernel set declares " #name ", " #signature ": " what);
#define VIGENERE_PIECE_WHERE_CHECKED(name, flag, value, signature, what)                     \
  static_assert(!declared::name##Wanted || declared::name,                                   \
                "a kernel set whose " #flag " is " #value " declares " #name ", " #signature \
                ": " what);
    VIGENERE_SET_PIECES(VIGENERE_VALUE_CHECKED, VIGENERE_PIECE_CHECKED,
                        VIGENERE_PIECE_WHERE_CHECKED)
#undef VIGENERE_VALUE_CHECKED
#undef VIGENERE_PIECE_CHECKED
#undef VIGENERE_PIECE_WHERE_CHECKED
    if constexpr (declared::blockBytes) {
      static_assert(std::is_unsigned_v<typename set::mask> &&
                        sizeof(typename set::mask) * 8 == set::blockBytes,
                    "a kernel set's mask has one bit per byte of its block");
      static_assert(set::blockBytes >= 8 * lookAheadBytes, "a block is wider than its look-ahead");
    }
    static_assert(setUp<set>,
                  "a kernel set's file includes engine_set_begin.hpp before its kernels and "
                  "engine_set_end.hpp after them");
#define VIGENERE_VALUE_HELD(name, type, what) &&declared::name
#define VIGENERE_PIECE_HELD(name, signature, what) &&declared::name
#define VIGENERE_PIECE_WHERE_HELD(name, flag, value, signature, what) \
  &&(!declared::name##Wanted || declared::name)
    return setUp<set> VIGENERE_SET_PIECES(VIGENERE_VALUE_HELD, VIGENERE_PIECE_HELD,
                                          VIGENERE_PIECE_WHERE_HELD);
#undef VIGENERE_VALUE_HELD
#undef VIGENERE_PIECE_HELD
#undef VIGENERE_PIECE_WHERE_HELD
  } else {
    return false;
  }
}

}  // namespace
