// SPDX-License-Identifier: MIT
// What the x86 kernel sets share (engine_ssse3.hpp, engine_avx2.hpp, engine_avx512.hpp): the
// intrinsics and the C library's processor probe, the lane a byte shuffle works within, and the
// signed compares. The write of a group of stray bytes by one 16-byte shuffle, which the SSSE3
// and AVX2 sets share, is compiled in each one's region (engine_x86_strays.hpp). Included by
// the x86 sets alone, before their regions.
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
// CPU_FEATURE_ACTIVE where the C library has it: active, not present, so that the system also
// saves the registers a feature uses, and GLIBC_TUNABLES=glibc.cpu.hwcaps=-NAME takes a path
// away as it does the C library's own.
#define VIGENERE_FEATURE_ACTIVE(name, spelling) &&CPU_FEATURE_ACTIVE(name)
#else
#define VIGENERE_FEATURE_ACTIVE(name, spelling) &&__builtin_cpu_supports(spelling)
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

}  // namespace

#endif
