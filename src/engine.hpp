// SPDX-License-Identifier: MIT
// The fast in-place engine behind encryptMessage, and the ways it can run, exposed so that
// tests, benchmarks and the fuzzer can hold each one to the plain reference. Internal to the
// cipher library and its checks; the tool itself sees only cipher.hpp.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "buffer.hpp"
#include "cipher.hpp"

// plain is the reference (encryptPlain); scalar, ssse3 and avx2 classify and encipher blocks
// of 32 bytes, the scalar twin with byte loops and the others with 16- and 32-byte vectors.
// All give the same bytes.
enum class encryptPath { plain, scalar, ssse3, avx2 };

// True when this build and this processor can run path.
bool encryptPathSupported(encryptPath path);

// The fastest path this processor runs.
encryptPath fastestPath();

// encryptMessage on the given path, with the same contract. Precondition:
// encryptPathSupported(path).
messageText encryptMessageOn(encryptPath path, std::vector<keyLetter> keyWord, messageText message);

constexpr size_t blockBytes = 32;

// What one block holds, one bit per byte (bit i is byte i).
struct blockMasks {
  uint32_t starts;        // first byte of each well-formed character, ASCII included
  uint32_t stray;         // bytes that read as U+FFFD
  uint32_t asciiLetters;  // bytes 'A'..'Z', 'a'..'z': the ones shifted
  uint32_t keyLetters;    // starts of the characters that take a key letter
  uint32_t carry;         // bytes of the next block that end a character started in this one
};

// Classifies in[0, 32) by the reading rules, as the run does; carryIn is the carry of the
// block before (0 at a character boundary). Reads in[32, 35) too, for characters that cross
// the block's end. Precondition: encryptPathSupported(path) and path != plain.
blockMasks classifyBlock(encryptPath path, const unsigned char* in, uint32_t carryIn);

// The letter bit the engine's compile-time table holds for codePoint (0..0x10FFFF): the same
// as isLetter, which the tests check over every code point.
bool tableLetter(uint32_t codePoint);
