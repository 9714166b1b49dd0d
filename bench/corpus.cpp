// SPDX-License-Identifier: MIT
// The corpus generator: seeded English-like sentences, with words of other scripts mixed in,
// CJK lines, or random bytes. Its own generator (splitmix64) and a plain modulo for every
// choice, so the bytes do not depend on the standard library or the machine.
#include "corpus.hpp"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace {

struct randomBits {
  uint64_t state;
  uint64_t next() {
    uint64_t z = (state += 0x9E3779B97F4A7C15u);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9u;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBu;
    return z ^ (z >> 31);
  }
  size_t below(size_t bound) { return static_cast<size_t>(next() % bound); }
};

// clang-format off
const std::vector<std::string_view> englishWords = {
    "the", "of", "and", "to", "in", "a", "is", "that", "for", "it", "as", "was", "with", "be",
    "by", "on", "not", "he", "this", "are", "or", "his", "from", "at", "which", "but", "have",
    "an", "had", "they", "you", "were", "their", "one", "all", "we", "can", "her", "has",
    "there", "been", "if", "more", "when", "will", "would", "who", "so", "no", "cipher",
    "message", "letter", "alphabet", "secret", "keyword", "attack", "dawn", "river", "harbour",
    "Paris", "London", "Monday", "October"};
// clang-format on
const std::vector<std::string_view> punctuation = {",", ",", ";", ":", " -"};
const std::vector<std::string_view> sentenceEnds = {".", ".", ".", "?", "!"};

// Other-script words, about two thirds non-ASCII by bytes, in Latin with accents, Greek,
// Cyrillic and CJK.
// clang-format off
const std::vector<std::string_view> otherWords = {
    "café", "naïve", "über", "façade", "señor", "élève", "Ærø", "straße", "œuvre", "mañana",
    "λόγος", "Ελλάδα", "θάλασσα", "φως", "αλφάβητο",
    "привет", "Москва", "мир", "книга", "шифр",
    "中文", "日本語", "暗号", "東京", "北京市", "漢字"};
// clang-format on

const std::vector<std::string_view> cjkPunctuation = {"、", "。", "「", "」", "，"};

// Random code point from the CJK Unified Ideographs block (all letters, three bytes each).
std::string ideograph(randomBits& random) {
  const auto codePoint = static_cast<uint32_t>(0x4E00 + random.below(0x9FFF - 0x4E00 + 1));
  std::string bytes;
  bytes.push_back(static_cast<char>(0xE0 | (codePoint >> 12)));
  bytes.push_back(static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F)));
  bytes.push_back(static_cast<char>(0x80 | (codePoint & 0x3F)));
  return bytes;
}

// Appends one sentence; otherShare in 0..100 is the chance, in percent, of each word being
// taken from the other scripts.
void appendSentence(std::string& text, randomBits& random, size_t otherShare, size_t& column) {
  const size_t words = 4 + random.below(14);
  for (size_t w = 0; w < words; ++w) {
    std::string word;
    if (random.below(100) < otherShare) {
      word = otherWords[random.below(otherWords.size())];
    } else if (random.below(40) == 0) {
      word = std::to_string(random.below(100000));
    } else {
      word = englishWords[random.below(englishWords.size())];
      if (w == 0 && word[0] >= 'a' && word[0] <= 'z') word[0] = static_cast<char>(word[0] - 32);
    }
    if (w + 1 < words && random.below(8) == 0)
      word += punctuation[random.below(punctuation.size())];
    if (w + 1 == words) word += sentenceEnds[random.below(sentenceEnds.size())];
    if (column + word.size() > 72) {
      text += "\n";
      column = 0;
    } else if (column > 0) {
      text += " ";
      ++column;
    }
    text += word;
    column += word.size();
  }
  if (random.below(6) == 0) {
    text += "\n\n";
    column = 0;
  }
}

void appendCjkLine(std::string& text, randomBits& random) {
  const size_t characters = 20 + random.below(30);
  for (size_t c = 0; c < characters; ++c) {
    if (random.below(12) == 0) {
      text += cjkPunctuation[random.below(cjkPunctuation.size())];
    } else if (random.below(60) == 0) {
      text += std::to_string(random.below(2030));
    } else {
      text += ideograph(random);
    }
  }
  text += "\n";
}

}  // namespace

const char* corpusName(corpusKind kind) {
  switch (kind) {
    case corpusKind::asciiProse:
      return "ascii";
    case corpusKind::mixedScripts:
      return "mixed";
    case corpusKind::cjk:
      return "cjk";
    case corpusKind::randomBytes:
      return "random";
  }
  return "unknown";
}

std::string makeCorpus(corpusKind kind, size_t size) {
  // The seeds of the first corpus files, kept so files made before and after stay the same.
  randomBits random{20261220 + static_cast<uint64_t>(kind)};
  std::string text;
  text.reserve(size + 256);
  size_t column = 0;
  while (text.size() < size) {
    const size_t before = text.size();
    switch (kind) {
      case corpusKind::asciiProse:
        appendSentence(text, random, 0, column);
        break;
      case corpusKind::mixedScripts:
        appendSentence(text, random, 30, column);
        break;
      case corpusKind::cjk:
        appendCjkLine(text, random);
        break;
      case corpusKind::randomBytes:
        for (int i = 0; i < 512; ++i) {
          const uint64_t bits = random.next();
          text.append(reinterpret_cast<const char*>(&bits), sizeof bits);
        }
        break;
    }
    if (text.size() > size) {
      // Cut back to the last whole piece when it would run over; random bytes are cut anywhere.
      const bool cutAnywhere = kind == corpusKind::randomBytes;
      text.resize(cutAnywhere ? size : before);
      if (!cutAnywhere) text.append(size - text.size(), '\n');
    }
  }
  return text;
}
