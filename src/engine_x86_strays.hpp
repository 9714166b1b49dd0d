// SPDX-License-Identifier: MIT
// The write of a group of stray bytes by one 16-byte shuffle, which the SSSE3 and AVX2 sets
// share as the base of their kernels: included in each one's region and namespace, so that
// each has its copy compiled for its own instruction set. No #pragma once.

// The stray writer's pieces of a set.
struct writesGroupsByShuffle {
  static constexpr bool writesStraysByGroup = true;
  static constexpr size_t strayOverrunBytes = groupOutBytes;

  // A group of strayGroup bytes by its stray bits: the group's 8 bytes and EF BF BD in one
  // register, shuffled by the pattern (see strayPattern) into two 16-byte stores; the
  // pattern's zeroByte entries have their top bit set, which pshufb turns into 0. Gives the
  // group's length.
  static size_t writeGroup(const unsigned char* group, unsigned stray, unsigned char* out) {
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
};
