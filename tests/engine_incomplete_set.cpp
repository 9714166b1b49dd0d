// SPDX-License-Identifier: MIT
// A kernel set as a new path's author might first write it, with one piece left out (which one
// the build says: LEAVE_OUT_ANSWERS_OPEN_CELLS or LEAVE_OUT_EXACT_CELLS), put to the check that
// every listed set passes. It must not compile, and the one error must name the set and the
// piece: tests/CMakeLists.txt builds it and expects that. Never part of any target.
#include <cstddef>

#include "engine_block.hpp"
#include "engine_portable.hpp"
#include "engine_run.hpp"

namespace {

// The portable set's pieces under another name, but one.
struct draftKernels {
  using base = portable::kernels;
  static constexpr size_t blockBytes = base::blockBytes;
  using mask = base::mask;
  using constants = base::constants;
#ifdef LEAVE_OUT_EXACT_CELLS
  static constexpr bool answersOpenCells = true;
#elif !defined(LEAVE_OUT_ANSWERS_OPEN_CELLS)
  static constexpr bool answersOpenCells = false;
#endif
  static constexpr size_t strayOverrunBytes = base::strayOverrunBytes;

  static constants makeConstants() { return base::makeConstants(); }
  static bool supported() { return base::supported(); }
  static byteClasses<mask> classes(const unsigned char* in, const constants& k) {
    return base::classes(in, k);
  }
  static void shift(const unsigned char* in, unsigned char* out, mask letters, mask keyLetters,
                    const keyCursor& key, const constants& k) {
    base::shift(in, out, letters, keyLetters, key, k);
  }
  static bool asciiBlock(const unsigned char* in, unsigned char* out, keyCursor& key,
                         const constants& k) {
    return base::asciiBlock(in, out, key, k);
  }
  static size_t writeStrays(const unsigned char* shifted, mask stray, unsigned char* out,
                            const constants& k) {
    return base::writeStrays(shifted, stray, out, k);
  }
  template <runMode mode>
  static runEnd run(const unsigned char* in, size_t size, unsigned char* out,
                    runState<mask>& state) {
    return runToEnd<draftKernels, mode>(in, size, out, state);
  }
  static blockMasksOf<mask> classifyOne(const unsigned char* in, mask carryIn) {
    return classifyWith<draftKernels>(in, carryIn);
  }
};

}  // namespace

// As engine.cpp's walk of encryptPaths asks it of each listed set.
bool draftIsComplete() { return declaresEveryPiece<draftKernels>(); }
