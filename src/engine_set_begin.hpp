// SPDX-License-Identifier: MIT
// The start of a kernel set, included after every #include of its file: the set's namespace,
// named as its path (within the unnamed one), the set's probe and features from its one list,
// compiled for any processor, and then the region that compiles every function up to
// engine_set_end.hpp for the set's instruction set. No #pragma once: every set includes it.
// Before it, the set defines its name and its list,
//   #define VIGENERE_SET_NAME avx2
//   #define VIGENERE_SET_FEATURES(first, next) first(NAME, "spelling") next(NAME, "spelling")...
// NAME as the C library's probe and cpuFeature name it, "spelling" as target() does; and where
// every processor of the build has the set's instruction set, VIGENERE_SET_BASELINE, which
// opens no region and makes a probe that always answers yes.
#if !defined(VIGENERE_SET_NAME) || !defined(VIGENERE_SET_FEATURES)
#error \
    "a kernel set defines VIGENERE_SET_NAME and VIGENERE_SET_FEATURES before engine_set_begin.hpp"
#endif
#ifdef VIGENERE_SET_REGION_OPEN
#error "a kernel set's region is still open: the set before includes engine_set_end.hpp"
#endif
#define VIGENERE_SET_REGION_OPEN 1

namespace {
namespace VIGENERE_SET_NAME {

#define VIGENERE_FEATURE_BIT(name, spelling) | cpuFeature::name
// The features the set is compiled for, and so may emit: all that its probe asks for.
constexpr featureSet probeFeatures =
    0 VIGENERE_SET_FEATURES(VIGENERE_FEATURE_BIT, VIGENERE_FEATURE_BIT);
#undef VIGENERE_FEATURE_BIT

// Runs on every processor before the choice, so it is defined before the region opens.
#ifdef VIGENERE_SET_BASELINE
inline bool probe() { return true; }
#else
inline bool probe() {
  return true VIGENERE_SET_FEATURES(VIGENERE_FEATURE_ACTIVE, VIGENERE_FEATURE_ACTIVE);
}
VIGENERE_REGION_BEGIN(VIGENERE_SET_FEATURES)
#endif
