// SPDX-License-Identifier: MIT
// What the floor build of the tool (whole_run_floor: main.cpp with VIGENERE_FLOOR) does in
// place of the cipher: nothing, so it times the tool's own I/O alone, with the buffer's pages
// taken as VIGENERE_FLOOR_PAGES names: "huge", "small", or the tool's own policy otherwise.
#pragma once

#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

#include "buffer.hpp"
#include "cipher.hpp"

inline void takePagesAsTheFloorIsTold() {
  const char* named = std::getenv("VIGENERE_FLOOR_PAGES");
  if (named == nullptr) return;
  if (std::strcmp(named, "huge") == 0) pagesTaken().policy = pagePolicy::hugeOnly;
  if (std::strcmp(named, "small") == 0) pagesTaken().policy = pagePolicy::smallOnly;
}

inline messageText floorStage(std::vector<keyLetter>, messageText message) { return message; }
