// SPDX-License-Identifier: MIT
// The engine's block classifier against a walk of the same bytes by readCodePoint, on every
// block path of encryptPaths this machine runs and on the sets the tests build at other
// widths, each at its own block width, and its compile-time letter table against isLetter.
#include "engine.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "cipher.hpp"
#include "engine_paths.hpp"

namespace {

TEST(EngineTable, MatchesIsLetterForEveryCodePoint) {
  for (uint32_t codePoint = 0; codePoint <= 0x10FFFF; ++codePoint) {
    ASSERT_EQ(tableLetter(codePoint), isLetter(static_cast<int32_t>(codePoint))) << codePoint;
  }
}

// Each block path is an instance of its own, named for the path.
struct EngineClassifier : blockPathTest {};

INSTANTIATE_TEST_SUITE_P(BlockPaths, EngineClassifier, testing::ValuesIn(listedBlockPaths()),
                         pathInstanceName);
INSTANTIATE_TEST_SUITE_P(TrialWidths, EngineClassifier, testing::ValuesIn(trialBlockPaths()),
                         pathInstanceName);

// Three blocks of bytes; the classifier reads the first two, with the third as look-ahead.
using window = std::string;

window blankWindow(const blockPath& path, char filler) {
  return window(3 * path.blockBytes, filler);
}

blockMasks classified(const blockPath& path, const window& text, blockMask carryIn = 0) {
  return path.classify(reinterpret_cast<const unsigned char*>(text.data()), carryIn);
}

// Every code point as the classifier sees it, at the start of a block and crossing its end:
// the cells of the lead and second byte, and the tables behind them, say what isLetter says.
TEST_P(EngineClassifier, ClassesEveryCodePointAsIsLetterDoes) {
  const blockPath& path = GetParam();
  for (int32_t codePoint = 0x80; codePoint <= 0x10FFFF; ++codePoint) {
    if (codePoint >= 0xD800 && codePoint <= 0xDFFF) continue;
    std::string text;
    appendCodePoint(text, codePoint);
    for (const size_t at : {size_t{0}, path.blockBytes - 1}) {
      window bytes = blankWindow(path, ' ');
      bytes.replace(at, text.size(), text);
      const blockMasks block = classified(path, bytes);
      ASSERT_EQ((block.keyLetters >> at) & 1, blockMask{isLetter(codePoint)})
          << "U+" << std::hex << codePoint << " at " << std::dec << at;
    }
  }
}

// isLetter, read from a table of every code point made once: the walks below read a million
// windows, and the classifier, not isLetter's search, is what they test.
bool walkedLetter(int32_t codePoint) {
  static const std::vector<bool> letters = [] {
    std::vector<bool> table(0x110000);
    for (int32_t at = 0; at < 0x110000; ++at) table[static_cast<size_t>(at)] = isLetter(at);
    return table;
  }();
  return letters[static_cast<size_t>(codePoint)];
}

// What the classifier must say of blocks 0 and 1 of text, blocks of blockBytes, read from its
// start as the rules read it: one character at a time, U+FFFD and one byte for a stray byte.
std::vector<blockMasks> walkedMasks(const window& text, size_t blockBytes) {
  std::vector<blockMasks> blocks(2, blockMasks{});
  size_t offset = 0;
  // The characters that start in blocks 0 and 1, the last of them read past its end.
  while (offset < 2 * blockBytes) {
    const size_t start = offset;
    const int32_t codePoint = readCodePoint(text, offset);
    const auto bit = [blockBytes](size_t at) { return blockMask{1} << (at % blockBytes); };
    blockMasks& block = blocks[start / blockBytes];
    const auto lead = static_cast<unsigned char>(text[start]);
    // A well-formed character that does not start with an ASCII byte is two bytes or more.
    if (lead >= 0x80 && offset == start + 1) {
      block.stray |= bit(start);
      continue;
    }
    block.starts |= bit(start);
    if (walkedLetter(codePoint)) block.keyLetters |= bit(start);
    if (codePoint < 0x80 && walkedLetter(codePoint)) block.asciiLetters |= bit(start);
    for (size_t at = start + 1; at < offset; ++at) {
      if (at / blockBytes != start / blockBytes) blocks[start / blockBytes].carry |= bit(at);
    }
  }
  return blocks;
}

// On failure, both blocks' masks are printed in bits, byte 0 first, under what() names the
// case (made only then: the callers try a million windows). Gives whether they matched, so a
// loop can stop at its first failing window.
template <typename describe>
bool expectClassifiedAsWalked(const blockPath& path, const window& text, describe what) {
  const std::vector<blockMasks> expected = walkedMasks(text, path.blockBytes);
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  blockMask carry = 0;
  for (size_t block = 0; block < expected.size(); ++block) {
    const blockMasks got = path.classify(bytes + block * path.blockBytes, carry);
    if (got != expected[block]) {
      EXPECT_EQ(got, expected[block]) << what() << ", block " << block;
      return false;
    }
    carry = got.carry;
  }
  return true;
}

// A mask drawn as the engine's comment draws it: byte 0's bit first, '.' for 0.
blockMask drawnMask(const char* bits) {
  blockMask mask = 0;
  for (size_t at = 0; bits[at] != '\0'; ++at) mask |= blockMask{bits[at] == '1'} << at;
  return mask;
}

// The worked block drawn above wellFormed in engine_run.hpp, so the drawing stays true; a
// wider block reads it after blanks, so that its last character crosses that block's edge.
TEST_P(EngineClassifier, GivesTheMasksOfTheDrawnBlock) {
  // clang-format off
  const std::string message = "Se\xC3\xB1or \xC3\xA9\xE4\xB8\xAD \xF0\x9F\x98\x80\xFF" "a\xE2\x82" "z"
                              "\xED\xA0\x80 kiwi\xE4\xB8\xAD";
  const blockMasks drawn = {
      .starts       = drawnMask("111.1111.1..11....1..1...111111."),
      .stray        = drawnMask(".................1.11.111......."),
      .asciiLetters = drawnMask("11..11............1..1....1111.."),
      .keyLetters   = drawnMask("111.11.1.1........1..1....11111."),
      .carry        = drawnMask("1..............................."),
  };
  // clang-format on
  const blockPath& path = GetParam();
  const size_t blanks = path.blockBytes - 32;
  window text = blankWindow(path, ' ');
  text.replace(blanks, message.size(), message);
  const blockMasks moved = {
      .starts = drawn.starts << blanks | ((blockMask{1} << blanks) - 1),
      .stray = drawn.stray << blanks,
      .asciiLetters = drawn.asciiLetters << blanks,
      .keyLetters = drawn.keyLetters << blanks,
      .carry = drawn.carry,
  };
  EXPECT_EQ(classified(path, text), moved) << blanks << " blanks before the drawn bytes";
}

// One marked byte among spaces, at every offset of a block: its bit alone is set, so a path
// that takes a word's bytes in the other order, as a big-endian processor would lay them out,
// shows it on the first offset that is not a word's middle.
TEST_P(EngineClassifier, MarksEachByteOnItsOwnBit) {
  struct markCase {
    const char* name;
    std::string marker;
    blockMask blockMasks::*mask;
  };
  // clang-format off
  const markCase markCases[] = {
      {"asciiLetter",    "k",            &blockMasks::asciiLetters},
      {"strayByte",      "\xFF",         &blockMasks::stray},
      {"twoByteLetter",  "\xC3\xA9",     &blockMasks::keyLetters},
      {"fourByteLetter", "\xF0\x90\x90\xA8", &blockMasks::keyLetters},
  };
  // clang-format on
  for (const markCase& row : markCases) {
    SCOPED_TRACE(row.name);
    for (size_t at = 0; at < GetParam().blockBytes; ++at) {
      window text = blankWindow(GetParam(), ' ');
      text.replace(at, row.marker.size(), row.marker);
      const blockMasks block = classified(GetParam(), text);
      ASSERT_EQ(maskBits(block.*row.mask), maskBits(blockMask{1} << at)) << "at " << at;
    }
  }
}

// Every lead byte with every second byte and two continuation bytes after it, at every offset
// of the first two blocks, among ASCII letters: the class of the lead, the narrowed second
// bytes of E0, ED, F0 and F4, the cells the lead and second byte decide, and characters
// crossing the edge of each block.
TEST_P(EngineClassifier, EveryLeadAndSecondByteAtEveryOffset) {
  for (unsigned lead = 0x80; lead <= 0xFF; ++lead) {
    for (unsigned second = 0x00; second <= 0xFF; ++second) {
      // every continuation byte, and the bytes just outside them
      if ((second < 0x80 || second > 0xC0) && second != 'a' && second != 0x7F && second != 0xFF) {
        continue;
      }
      for (size_t at = 0; at < 2 * GetParam().blockBytes; ++at) {
        window text = blankWindow(GetParam(), 'a');
        text[at] = static_cast<char>(lead);
        text[at + 1] = static_cast<char>(second);
        text[at + 2] = '\x80';
        text[at + 3] = '\xBF';
        const auto what = [&] {
          return "lead " + std::to_string(lead) + ", second " + std::to_string(second) + " at " +
                 std::to_string(at);
        };
        if (!expectClassifiedAsWalked(GetParam(), text, what)) return;
      }
    }
  }
}

// The open cells some paths answer from the byte after the one that names the cell (Latin-1,
// general and CJK punctuation, the fullwidth forms, the ideographs' last cell): every code
// point of them at every offset of the first two blocks, among ASCII letters and among
// blanks, so the deciding byte falls on each side of a block's edge.
TEST_P(EngineClassifier, ExactCellsAtEveryOffset) {
  // clang-format off
  const struct { const char* name; int32_t first, last; } ranges[] = {
      {"latin1",       0x0080, 0x00FF},
      {"punctuation",  0x2000, 0x203F},
      {"cjkSymbols",   0x3000, 0x303F},
      {"fullwidth",    0xFF00, 0xFF7F},
      {"ideographEnd", 0x9E00, 0x9FFF},
  };
  // clang-format on
  for (const auto& range : ranges) {
    SCOPED_TRACE(range.name);
    for (int32_t codePoint = range.first; codePoint <= range.last; ++codePoint) {
      std::string text;
      appendCodePoint(text, codePoint);
      for (const char filler : {'a', ' '}) {
        for (size_t at = 0; at < 2 * GetParam().blockBytes; ++at) {
          window bytes = blankWindow(GetParam(), filler);
          bytes.replace(at, text.size(), text);
          const auto what = [&] {
            char name[32];
            std::snprintf(name, sizeof name, "U+%04X at %zu", static_cast<unsigned>(codePoint), at);
            return std::string(name);
          };
          if (!expectClassifiedAsWalked(GetParam(), bytes, what)) return;
        }
      }
    }
  }
}

// Seeded windows of characters of every length, cut ones, stray bytes and ASCII, so that
// blocks start inside characters and hold several classes at once.
TEST_P(EngineClassifier, SeededWindowsOfMixedPieces) {
  const std::vector<std::string> pieces = {"a",
                                           "Z",
                                           " ",
                                           "\xC3\xA9",
                                           "\xC3\x97",
                                           "\xCE\xA9",
                                           "\xD0\x96",
                                           "\xE4\xB8\xAD",
                                           "\xE3\x80\x81",
                                           "\xEF\xBC\x8C",
                                           "\xED\x9F\xBF",
                                           "\xE0\xA0\x80",
                                           "\xF0\x9F\x98\x80",
                                           "\xF0\x90\x90\xA8",
                                           "\xF4\x8F\xBF\xBF",
                                           "\xFF",
                                           "\x80",
                                           "\xE2\x82",
                                           "\xF0\x9F\x98",
                                           "\xED\xA0\x80",
                                           "\xC0\xAF"};
  std::mt19937 random(20261220);
  for (int trial = 0; trial < 20000; ++trial) {
    const size_t windowSize = 3 * GetParam().blockBytes;
    window text;
    while (text.size() < windowSize) text += pieces[random() % pieces.size()];
    text.resize(windowSize);
    const auto what = [&] { return "trial " + std::to_string(trial); };
    if (!expectClassifiedAsWalked(GetParam(), text, what)) return;
  }
}

// Random bytes: mostly stray, with the odd well-formed character.
TEST_P(EngineClassifier, SeededRandomBytes) {
  std::mt19937 random(7);
  for (int trial = 0; trial < 20000; ++trial) {
    window text = blankWindow(GetParam(), '\0');
    for (char& byte : text) byte = static_cast<char>(random() & 0xFF);
    const auto what = [&] { return "trial " + std::to_string(trial); };
    if (!expectClassifiedAsWalked(GetParam(), text, what)) return;
  }
}

}  // namespace
