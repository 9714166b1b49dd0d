// SPDX-License-Identifier: MIT
// Each kernel set's stray writer against its promise: the bytes it gives, and no store past
// them beyond the set's strayOverrunBytes. The run never lets a writer's last store reach the
// end of a buffer (the last bytes go through a copy with room to spare), so only a writer
// handed a buffer of exactly its promise shows a store one byte too far.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstddef>
#include <random>
#include <string>
#include <vector>

#include "engine.hpp"
#include "engine_avx2.hpp"
#include "engine_avx512.hpp"
#include "engine_block.hpp"
#include "engine_neon.hpp"
#include "engine_portable.hpp"
#include "engine_ssse3.hpp"
// The sets' classifyOne needs the shared run, of which this file calls nothing else.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#include "engine_run.hpp"
#pragma GCC diagnostic pop

namespace {

constexpr size_t guardBytes = 64;
constexpr unsigned char guardByte = 0xA5;

// Blocks whose stray bytes are all of it (the most a block grows), none, or drawn at random,
// each written twice: into a heap block of exactly the bytes written and the overrun allowed,
// which a sanitizer that checks the writer's stores reports a byte past; and into one with
// guard bytes after that room, which any build sees changed.
template <typename set>
void expectStoresWithinPromise() {
  using mask = typename set::mask;
  constexpr size_t blockBytes = set::blockBytes;
  const typename set::constants k = set::makeConstants();
  std::mt19937_64 random(20270103);
  for (int trial = 0; trial < 300; ++trial) {
    const mask stray = trial == 0   ? static_cast<mask>(~mask{0})
                       : trial == 1 ? mask{0}
                                    : static_cast<mask>(random());
    unsigned char shifted[blockBytes];
    std::string expected;
    for (size_t at = 0; at < blockBytes; ++at) {
      shifted[at] = static_cast<unsigned char>('a' + at % 26);
      expected += (stray >> at & 1) != 0 ? std::string("\xEF\xBF\xBD")
                                         : std::string(1, static_cast<char>(shifted[at]));
    }
    const size_t room = expected.size() + set::strayOverrunBytes;
    std::vector<unsigned char> exactRoom(room);
    const size_t written = set::writeBlockStrays(shifted, stray, exactRoom.data(), k);
    std::vector<unsigned char> guarded(room + guardBytes, guardByte);
    set::writeBlockStrays(shifted, stray, guarded.data(), k);
    const auto firstChanged =
        std::find_if(guarded.begin() + static_cast<std::ptrdiff_t>(room), guarded.end(),
                     [](unsigned char byte) { return byte != guardByte; });
    ASSERT_EQ(written, expected.size()) << std::popcount(stray) << " stray bytes, trial " << trial;
    ASSERT_EQ(
        std::string(exactRoom.begin(), exactRoom.begin() + static_cast<std::ptrdiff_t>(written)),
        expected)
        << "trial " << trial;
    ASSERT_TRUE(firstChanged == guarded.end())
        << "stored byte " << firstChanged - guarded.begin() << ", past the " << written
        << " written and the " << set::strayOverrunBytes << " more allowed; trial " << trial;
  }
}

// Every listed path but plain, and the portable set at the width the trial paths take.
template <size_t at = 0>
void expectEveryListedWriterWithinPromise() {
  if constexpr (at < pathCount) {
    constexpr encryptPath path = encryptPaths[at].path;
    if constexpr (path != encryptPath::plain) {
      using set = typename kernelSetOf<path>::type;
      SCOPED_TRACE(pathName(path));
      if (set::supported()) {
        expectStoresWithinPromise<set>();
      } else {
        std::printf("Skipped %s: this machine cannot run it\n", pathName(path));
      }
    }
    expectEveryListedWriterWithinPromise<at + 1>();
  }
}

TEST(StrayWriter, StoresNoFurtherThanItsSetAllows) {
  expectEveryListedWriterWithinPromise();
  SCOPED_TRACE("portable64");
  expectStoresWithinPromise<portable::setOf<portable::kernelsAt<64>>>();
}

}  // namespace
