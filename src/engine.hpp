// SPDX-License-Identifier: MIT
// The fast in-place engine behind encryptMessage: the one list of the ways it can run, with their
// names, and the contract each keeps, exposed so that tests, benchmarks and the fuzzer can hold
// every path to the plain reference. Internal to the cipher library and its checks; the tool
// itself sees only cipher.hpp.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <vector>

#include "buffer.hpp"
#include "cipher.hpp"

#if defined(__x86_64__) || defined(__i386__)
#define VIGENERE_X86 1
#endif
// Every 64-bit ARM processor has NEON. The kernels take the lanes in little-endian order, so
// the rare big-endian build takes the portable path.
#if defined(__aarch64__) && defined(__ARM_NEON) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
#define VIGENERE_NEON 1
#endif

// The paths this build can have, slowest first, each one row: its enumerator, and its name as
// the tests, the fuzzer and the bench print it. plain is the reference (encryptPlain); the
// others classify and encipher blocks: of 32 bytes, portable in 64-bit words for any
// processor, ssse3 and neon with 16-byte and avx2 with 32-byte vectors; of 64 bytes, avx512 in
// one register with mask registers. All give the same bytes. A path this build cannot have is
// not declared, so code that names one is a compile error, not a silent fallback.
#ifdef VIGENERE_X86
#define VIGENERE_X86_PATHS(row) row(ssse3) row(avx2) row(avx512)
#else
#define VIGENERE_X86_PATHS(row)
#endif
#ifdef VIGENERE_NEON
#define VIGENERE_NEON_PATHS(row) row(neon)
#else
#define VIGENERE_NEON_PATHS(row)
#endif
#define VIGENERE_PATHS(row) \
  row(plain) row(portable) VIGENERE_X86_PATHS(row) VIGENERE_NEON_PATHS(row)

#define VIGENERE_PATH_ENUMERATOR(path) path,
enum class encryptPath { VIGENERE_PATHS(VIGENERE_PATH_ENUMERATOR) };
#undef VIGENERE_PATH_ENUMERATOR

struct pathRow {
  encryptPath path;
  const char* name;
};

// Every path of this build, in the enum's order: fastestPath picks the last one the processor
// runs. The tests, the fuzzer and the bench all take their paths from here.
#define VIGENERE_PATH_ROW(path) {encryptPath::path, #path},
inline constexpr pathRow encryptPaths[] = {VIGENERE_PATHS(VIGENERE_PATH_ROW)};
#undef VIGENERE_PATH_ROW

constexpr size_t pathCount = std::size(encryptPaths);

constexpr bool listed(encryptPath path) { return static_cast<size_t>(path) < pathCount; }

constexpr const char* pathName(encryptPath path) {
  return encryptPaths[static_cast<size_t>(path)].name;
}

// True when this build and this processor can run path.
bool encryptPathSupported(encryptPath path);

// The fastest path this processor runs.
encryptPath fastestPath();

// encryptMessage on the given path, with the same contract. Precondition:
// encryptPathSupported(path).
messageText encryptMessageOn(encryptPath path, std::vector<keyLetter> keyWord, messageText message);

// A block's bytes, one bit each: bit i is byte i. Each path has its own block width and a
// mask type of that many bits; here, for the tests, every path's masks are widened to the
// widest block's, with the bits past a path's block 0.
constexpr size_t widestBlockBytes = 64;
using blockMask = uint64_t;
static_assert(sizeof(blockMask) * 8 == widestBlockBytes, "one mask bit per byte of a block");

// What one block holds, one bit per byte.
template <typename mask>
struct blockMasksOf {
  mask starts;        // first byte of each well-formed character, ASCII included
  mask stray;         // bytes that read as U+FFFD
  mask asciiLetters;  // bytes 'A'..'Z', 'a'..'z': the ones shifted
  mask keyLetters;    // starts of the characters that take a key letter
  mask carry;         // bytes of the next block that end a character started in this one

  friend bool operator==(const blockMasksOf&, const blockMasksOf&) = default;
};

using blockMasks = blockMasksOf<blockMask>;

// The bytes of path's blocks; 0 for plain, which reads characters, not blocks.
size_t blockBytesOf(encryptPath path);

// Classifies in[0, blockBytesOf(path)) by the reading rules, as the run does; carryIn is the
// carry of the block before (0 at a character boundary). Reads the next 3 bytes too, for
// characters that cross the block's end. Precondition: encryptPathSupported(path) and
// path != plain.
blockMasks classifyBlock(encryptPath path, const unsigned char* in, blockMask carryIn);

// The letter bit the engine's compile-time table holds for codePoint (0..0x10FFFF): the same
// as isLetter, which the tests check over every code point.
bool tableLetter(uint32_t codePoint);
