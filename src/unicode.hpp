// SPDX-License-Identifier: MIT
// What the rules and the engine both read of Unicode: the letter ranges of Unicode 13.0.0 from
// the generated table. Internal to the cipher library.
#pragma once

#include <cstdint>

enum letterClass : uint8_t { letterUpper, letterLower, letterOther };

struct letterRange {
  char32_t first;
  char32_t last;
  letterClass kind;
};

// Sorted, disjoint, and covering every letter (L*).
inline constexpr letterRange letterRanges[] = {
#include "letters.inc"
};
