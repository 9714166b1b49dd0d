// SPDX-License-Identifier: MIT
// What the x86 kernel sets share (engine_ssse3.hpp, engine_avx2.hpp): the intrinsics and the C
// library's processor probe, the lane a byte shuffle works within, and the write of a group of
// stray bytes by one 16-byte shuffle. Included by the x86 sets alone.
#pragma once

#include "engine.hpp"

#ifdef VIGENERE_X86
#include <immintrin.h>
#if __has_include(<sys/platform/x86.h>)
// The C library's header spells bool the C way, which only g++ takes in C++.
#if defined(__clang__) && !defined(_Bool)
#define _Bool bool
#include <sys/platform/x86.h>
#undef _Bool
#else
#include <sys/platform/x86.h>
#endif
// The C library asked the processor before main; __builtin_cpu_supports would have libgcc ask
// again in a constructor on every start, and in a virtual machine each cpuid traps to the
// hypervisor: about a tenth of a small file's whole run. So a set's probe reads
// CPU_FEATURE_ACTIVE where the C library has it.
#define VIGENERE_LIBC_CPU_FEATURES 1
#endif

#include <cstddef>
#include <cstdint>

#include "engine_tables.hpp"

namespace {

// A byte shuffle (pshufb, vpshufb on 32 bytes alike) looks up 16 entries and works within a
// 16-byte lane; the x86 sets take a 32-byte block as two such lanes.
constexpr size_t laneBytes = 16;

// x86 compares bytes signed only: 0x80..0xFF are negative, below every ASCII byte. So a
// compare against a bound of 0x80 or more never takes an ASCII byte for one of them, and a
// range of such bytes is two compares, or one where its low end is 0x80.

// A group of strayGroup bytes by its stray bits: the group's 8 bytes and EF BF BD in one
// register, shuffled by the pattern (see strayPattern) into two 16-byte stores; the pattern's
// zeroByte entries have their top bit set, which pshufb turns into 0. Gives the group's length.
__attribute__((target("ssse3"))) inline size_t writeGroupByShuffle(const unsigned char* group,
                                                                   unsigned stray,
                                                                   unsigned char* out) {
  const strayPattern& pattern = strayPatterns[stray];
  const __m128i source =
      _mm_or_si128(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(group)),
                   _mm_setr_epi8(0, 0, 0, 0, 0, 0, 0, 0, static_cast<char>(replacement[0]),
                                 static_cast<char>(replacement[1]),
                                 static_cast<char>(replacement[2]), 0, 0, 0, 0, 0));
  const auto* take = reinterpret_cast<const __m128i*>(pattern.take.data());
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out),
                   _mm_shuffle_epi8(source, _mm_loadu_si128(take)));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out + laneBytes),
                   _mm_shuffle_epi8(source, _mm_loadu_si128(take + 1)));
  return pattern.length;
}

}  // namespace

#endif
