// SPDX-License-Identifier: MIT
// A kernel set as a new path's author might first write it, with one mistake (which one the
// build says), put to the check that every listed set passes: LEAVE_OUT_ANSWERS_OPEN_CELLS,
// LEAVE_OUT_EXACT_CELLS, CURSOR_BY_VALUE (asciiBlock's cursor), WRONG_MASK_TYPE (shift's
// masks), or NO_REGION (the kernels alone, without engine_set_begin.hpp and engine_set_end.hpp,
// so with no run compiled for their instruction set). It must not compile, and the one error
// must name the set and the piece: tests/CMakeLists.txt builds it and expects that. Never part
// of any target.
#include <cstddef>
#include <cstdint>

#include "engine_block.hpp"
#include "engine_portable.hpp"
#include "engine_run.hpp"

#ifndef NO_REGION
#define VIGENERE_SET_NAME draft
#define VIGENERE_SET_FEATURES(first, next)
#define VIGENERE_SET_BASELINE 1
#include "engine_set_begin.hpp"
#else
namespace {
namespace draft {
#endif

// The portable set's pieces under another name, but one.
struct kernels {
  using base = portable::setOf<portable::kernels>;
  static constexpr size_t blockBytes = base::blockBytes;
  using mask = base::mask;
  using constants = base::constants;
#ifdef LEAVE_OUT_EXACT_CELLS
  static constexpr bool answersOpenCells = true;
#elif !defined(LEAVE_OUT_ANSWERS_OPEN_CELLS)
  static constexpr bool answersOpenCells = false;
#endif
  static constexpr bool writesStraysByGroup = true;
  static constexpr size_t strayOverrunBytes = base::strayOverrunBytes;

  static constants makeConstants() { return base::makeConstants(); }
  static byteClasses<mask> classes(const unsigned char* in, const constants& k) {
    return base::classes(in, k);
  }
#ifdef WRONG_MASK_TYPE
  static void shift(const unsigned char* in, unsigned char* out, uint64_t letters,
                    uint64_t keyLetters, const keyCursor& key, const constants& k) {
    base::shift(in, out, static_cast<mask>(letters), static_cast<mask>(keyLetters), key, k);
  }
#else
  static void shift(const unsigned char* in, unsigned char* out, mask letters, mask keyLetters,
                    const keyCursor& key, const constants& k) {
    base::shift(in, out, letters, keyLetters, key, k);
  }
#endif
#ifdef CURSOR_BY_VALUE
  static bool asciiBlock(const unsigned char* in, unsigned char* out, keyCursor key,
                         const constants& k) {
    return base::asciiBlock(in, out, key, k);
  }
#else
  static bool asciiBlock(const unsigned char* in, unsigned char* out, keyCursor& key,
                         const constants& k) {
    return base::asciiBlock(in, out, key, k);
  }
#endif
  static size_t writeGroup(const unsigned char* group, unsigned stray, unsigned char* out) {
    return base::writeGroup(group, stray, out);
  }
};

#ifndef NO_REGION
#include "engine_set_end.hpp"
using draftSet = draft::setOf<draft::kernels>;
#else
}  // namespace draft
}  // namespace
using draftSet = draft::kernels;
#endif

// As engine.cpp's walk of encryptPaths asks it of each listed set.
bool draftIsComplete() { return declaresEveryPiece<draftSet>(); }
