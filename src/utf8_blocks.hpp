// The block classifier of the fast engine: what each byte of a 32-byte block of UTF-8 is (a
// character's start, part of one, or stray), which characters take a key letter, and the
// engine that enciphers whole messages a block at a time with it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "cipher.hpp"

constexpr size_t blockBytes = 32;

// One block, one bit per byte (bit i is byte i).
struct blockMasks {
  uint32_t starts;        // first byte of each well-formed character, ASCII included
  uint32_t stray;         // bytes that read as U+FFFD
  uint32_t asciiLetters;  // bytes 'A'..'Z', 'a'..'z': the ones shifted
  uint32_t keyLetters;    // starts of the characters that take a key letter
  uint32_t carry;         // bytes of the next block that end a character started in this one
};

// Classifies in[0, 32) by the reading rules; carryIn is the carry of the block before (0 at a
// character boundary). Reads in[32, 64) too, for characters that cross the block's end.
// Precondition: encryptPathSupported(path) and path != plain.
blockMasks classifyBlock(encryptPath path, const unsigned char* in, uint32_t carryIn);

// The letter bit the engine looks up for codePoint (0..0x10FFFF); the same as isLetter.
bool tableLetter(uint32_t codePoint);

// encryptMessage on a block path. Precondition: encryptPathSupported(path), path != plain,
// keyWord not empty and every shift 0..25.
std::string encryptBlocks(encryptPath path, const std::vector<keyLetter>& keyWord,
                          std::string message);
