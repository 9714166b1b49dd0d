// SPDX-License-Identifier: MIT
// The engine's entry points, encryptMessage among them, each written once for every path by a
// walk of encryptPaths: the walk takes each listed path's kernel set from its file, holds the
// set to every piece the shared run (engine_run.hpp) calls and its probe to asking for more
// than the slower sets' do, and runs it. plain is the reference, which reads characters, not
// blocks; no other path is named here. The engine uses the cipher's rules (cipher.hpp), which
// know nothing of it.
#include "engine.hpp"

#include <utility>

#include "engine_avx2.hpp"
#include "engine_avx512.hpp"
#include "engine_block.hpp"
#include "engine_neon.hpp"
#include "engine_portable.hpp"
#include "engine_run.hpp"
#include "engine_ssse3.hpp"
#include "engine_tables.hpp"

namespace {

// Every row but plain's has a kernel set, and no set is registered past the list.
template <encryptPath path>
concept registered = requires {
  typename kernelSetOf<path>::type;
};

// Whether a listed path has its set, once for each path, whichever entry point asks.
template <encryptPath path>
constexpr bool hasKernelSet() {
  static_assert(registered<path>,
                "every path of encryptPaths but plain has a kernel set: engine.cpp includes "
                "its file, engine_NAME.hpp");
  return registered<path>;
}

// Whether a set is listed before at.
template <size_t at>
constexpr bool setBefore() {
  for (size_t before = 0; before < at; ++before) {
    if (encryptPaths[before].path != encryptPath::plain) return true;
  }
  return false;
}

// The features of the sets listed before at, each with every feature it implies.
template <size_t at>
constexpr featureSet impliedBefore() {
  if constexpr (at == 0) {
    return 0;
  } else {
    constexpr encryptPath path = encryptPaths[at - 1].path;
    if constexpr (path == encryptPath::plain || !registered<path>) {
      return impliedBefore<at - 1>();
    } else {
      return impliedBefore<at - 1>() | impliedBy(kernelSetOf<path>::type::features);
    }
  }
}

// A set listed after others asks for a feature that none of theirs gives: one that asked for
// no more than a slower set would take over every processor of it, whatever its speed there.
template <typename set, bool afterOthers, featureSet slower>
constexpr bool asksForMoreThanSlowerSets() {
  constexpr bool more = !afterOthers || (set::features & ~slower) != 0;
  static_assert(more,
                "a kernel set's probe asks for a feature that no slower set's features give: "
                "its VIGENERE_SET_FEATURES lists one");
  return more;
}

// step.template operator()<set>() for the kernel set of the path of encryptPaths equal to
// path, or reference() for plain, so that each entry point is written once for all paths and
// every listed set is instantiated whole. The last listed path is taken when none matches,
// which the preconditions rule out.
template <size_t at = 0, typename Reference, typename Step>
auto onPath(encryptPath path, Reference reference, Step step) {
  constexpr encryptPath listedPath = encryptPaths[at].path;
  if constexpr (at + 1 < pathCount) {
    if (path != listedPath) return onPath<at + 1>(path, reference, step);
  }
  if constexpr (listedPath == encryptPath::plain) {
    return reference();
  } else if constexpr (!hasKernelSet<listedPath>()) {
    return reference();
  } else {
    using set = typename kernelSetOf<listedPath>::type;
    // The one check of a set: a missing piece is one error, from within declaresEveryPiece,
    // and a set that fails it is compiled no further.
    if constexpr (!declaresEveryPiece<set>()) {
      return reference();
    } else if constexpr (!asksForMoreThanSlowerSets<set, setBefore<at>(), impliedBefore<at>()>()) {
      return reference();
    } else {
      return step.template operator()<set>();
    }
  }
}

// A set registered under a name that no row has (pathNamed) would never run.
template <typename set>
constexpr bool listedSet() {
  static_assert(sizeof(set) == 0,
                "a kernel set's VIGENERE_SET_NAME has its row(NAME) in engine.hpp's list of "
                "paths");
  return true;
}

template <encryptPath unlisted = static_cast<encryptPath>(pathCount)>
constexpr bool noUnlistedSet() {
  if constexpr (registered<unlisted>) {
    return listedSet<typename kernelSetOf<unlisted>::type>();
  } else {
    return true;
  }
}
static_assert(noUnlistedSet());

}  // namespace

size_t blockBytesOf(encryptPath path) {
  return onPath(
      path, [] { return size_t{0}; }, []<typename set>() { return set::blockBytes; });
}

blockMasks classifyBlock(encryptPath path, const unsigned char* in, blockMask carryIn) {
  return onPath(
      path, [] { return blockMasks{}; },  // the reference reads characters, not blocks
      [&]<typename set>() {
        return widened(set::classifyOne(in, static_cast<typename set::mask>(carryIn)));
      });
}

bool tableLetter(uint32_t codePoint) { return letterBit(codePoint) != 0; }

bool encryptPathSupported(encryptPath path) {
  return onPath(
      path, [] { return true; }, []<typename set>() { return set::supported(); });
}

encryptPath fastestPath() {
  for (size_t at = pathCount; at-- > 0;) {
    if (encryptPathSupported(encryptPaths[at].path)) return encryptPaths[at].path;
  }
  return encryptPath::plain;
}

messageText encryptMessageOn(encryptPath path, std::vector<keyLetter> keyWord,
                             messageText message) {
  keyWord = scheduleToRun(std::move(keyWord));
  return onPath(
      path, [&] { return encryptPlain(keyWord, message); },
      [&]<typename set>() { return encryptBlocks<set>(keyWord, std::move(message)); });
}

messageText encryptMessage(std::vector<keyLetter> keyWord, messageText message) {
  static const encryptPath fastest = fastestPath();
  return encryptMessageOn(fastest, std::move(keyWord), std::move(message));
}
