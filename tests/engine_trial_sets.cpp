// SPDX-License-Identifier: MIT
// The portable kernel set built at 64 bytes a block, a width no listed path of this build has,
// through the shared run as every listed set takes it: so the run, the carry of a 64-bit mask,
// the key stream's window and the tail buffers are held to the plain reference at that width
// before a path of it is listed.
#include <utility>
#include <vector>

#include "engine_paths.hpp"
#include "engine_portable.hpp"
#include "engine_run.hpp"

namespace {

using portableAt64 = portable::setOf<portable::kernelsAt<64>>;
static_assert(declaresEveryPiece<portableAt64>());

}  // namespace

std::vector<blockPath> trialBlockPaths() {
  return {{"portable64", portableAt64::blockBytes, portableAt64::supported(),
           [](const unsigned char* in, blockMask carryIn) {
             return widened(portableAt64::classifyOne(in, carryIn));
           },
           [](std::vector<keyLetter> keyWord, messageText message) {
             return encryptBlocks<portableAt64>(scheduleToRun(std::move(keyWord)),
                                                std::move(message));
           }}};
}
