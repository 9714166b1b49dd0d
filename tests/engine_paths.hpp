// SPDX-License-Identifier: MIT
// The engine's paths as the tests take them from encryptPaths: printers, so that a failure
// names its path ("avx2") and shows a block's masks in bits, the block paths as test
// parameters, and their instance names. Kept out of engine.hpp so the tool links no iostream.
#pragma once

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "engine.hpp"

inline void PrintTo(encryptPath path, std::ostream* out) { *out << pathName(path); }

// Byte 0's bit first, as the bytes of a block read.
inline std::string maskBits(blockMask mask) {
  std::string bits;
  for (size_t at = 0; at < blockBytes; ++at) bits += (mask >> at & 1) != 0 ? '1' : '.';
  return bits;
}

inline void PrintTo(const blockMasks& block, std::ostream* out) {
  *out << "\n  starts       " << maskBits(block.starts)  //
       << "\n  stray        " << maskBits(block.stray)   //
       << "\n  asciiLetters " << maskBits(block.asciiLetters) << "\n  keyLetters   "
       << maskBits(block.keyLetters) << "\n  carry        " << maskBits(block.carry) << "\n";
}

// Every path of encryptPaths that works in blocks: all but the plain reference.
inline std::vector<encryptPath> blockPaths() {
  std::vector<encryptPath> paths;
  for (const pathRow& row : encryptPaths) {
    if (row.path != encryptPath::plain) paths.push_back(row.path);
  }
  return paths;
}

inline std::string pathInstanceName(const testing::TestParamInfo<encryptPath>& instance) {
  return pathName(instance.param);
}

// A fixture parameter of one block path; a path this machine cannot run is reported skipped.
struct blockPathTest : testing::TestWithParam<encryptPath> {
  void SetUp() override {
    if (!encryptPathSupported(GetParam())) {
      GTEST_SKIP() << "this machine cannot run " << pathName(GetParam());
    }
  }
};
