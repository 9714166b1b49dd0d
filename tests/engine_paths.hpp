// SPDX-License-Identifier: MIT
// The engine's block paths as the tests take them: each of encryptPaths but plain, and the
// kernel sets the tests build at a width no listed path has (engine_trial_sets.cpp), each with
// its block width, its classifier and its encryption; printers, so that a failure names its
// path ("avx2") and shows a block's masks in bits; and the test parameters. Kept out of
// engine.hpp so the tool links no iostream.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "cipher.hpp"
#include "engine.hpp"

inline void PrintTo(encryptPath path, std::ostream* out) { *out << pathName(path); }

// Byte 0's bit first, as the bytes of a block read, for the widest block.
inline std::string maskBits(blockMask mask) {
  std::string bits;
  for (size_t at = 0; at < widestBlockBytes; ++at) bits += (mask >> at & 1) != 0 ? '1' : '.';
  return bits;
}

inline void PrintTo(const blockMasks& block, std::ostream* out) {
  *out << "\n  starts       " << maskBits(block.starts)  //
       << "\n  stray        " << maskBits(block.stray)   //
       << "\n  asciiLetters " << maskBits(block.asciiLetters) << "\n  keyLetters   "
       << maskBits(block.keyLetters) << "\n  carry        " << maskBits(block.carry) << "\n";
}

// A path that works in blocks, as the tests run it.
struct blockPath {
  std::string name;
  size_t blockBytes;
  bool runsHere;
  std::function<blockMasks(const unsigned char* in, blockMask carryIn)> classify;
  std::function<messageText(std::vector<keyLetter> keyWord, messageText message)> encrypt;
};

inline void PrintTo(const blockPath& path, std::ostream* out) { *out << path.name; }

// Every path of encryptPaths that works in blocks: all but the plain reference.
inline std::vector<blockPath> listedBlockPaths() {
  std::vector<blockPath> paths;
  for (const pathRow& row : encryptPaths) {
    if (row.path == encryptPath::plain) continue;
    const encryptPath path = row.path;
    paths.push_back({row.name, blockBytesOf(path), encryptPathSupported(path),
                     [path](const unsigned char* in, blockMask carryIn) {
                       return classifyBlock(path, in, carryIn);
                     },
                     [path](std::vector<keyLetter> keyWord, messageText message) {
                       return encryptMessageOn(path, std::move(keyWord), std::move(message));
                     }});
  }
  return paths;
}

// Kernel sets built by the tests alone, at a width no listed path has, through the same
// shared run: the portable set at 64 bytes.
std::vector<blockPath> trialBlockPaths();

inline std::string pathInstanceName(const testing::TestParamInfo<blockPath>& instance) {
  return instance.param.name;
}

// A fixture parameter of one block path; a path this machine cannot run is reported skipped.
struct blockPathTest : testing::TestWithParam<blockPath> {
  void SetUp() override {
    if (!GetParam().runsHere) GTEST_SKIP() << "this machine cannot run " << GetParam().name;
  }
};
