// Writes the benchmark corpora: ASCII prose, mixed-script UTF-8, mostly CJK, and random bytes,
// each at 16 and 256 MiB, into a scratch directory. The same bytes on every run and machine:
// the generator is its own (splitmix64), and every choice is a plain modulo of its output.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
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

[[noreturn]] void fail(const std::string& what) {
  const std::string line = "make_corpus: " + what + ": " + std::strerror(errno) + "\n";
  if (::write(STDERR_FILENO, line.data(), line.size()) < 0) {
    // nothing more to say
  }
  std::exit(1);
}

void writeAll(int fd, std::string_view text, const std::string& path) {
  while (!text.empty()) {
    const ssize_t written = ::write(fd, text.data(), text.size());
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) fail("write " + path);
    text.remove_prefix(static_cast<size_t>(written));
  }
}

const std::vector<std::string_view> englishWords = {
    "the", "of", "and", "to", "in", "a", "is", "that", "for", "it", "as", "was", "with", "be",
    "by", "on", "not", "he", "this", "are", "or", "his", "from", "at", "which", "but", "have",
    "an", "had", "they", "you", "were", "their", "one", "all", "we", "can", "her", "has",
    "there", "been", "if", "more", "when", "will", "would", "who", "so", "no", "cipher",
    "message", "letter", "alphabet", "secret", "keyword", "attack", "dawn", "river", "harbour",
    "Paris", "London", "Monday", "October"};
const std::vector<std::string_view> punctuation = {",", ",", ";", ":", " -"};
const std::vector<std::string_view> sentenceEnds = {".", ".", ".", "?", "!"};

// Other-script words, about two thirds non-ASCII by bytes, in Latin with accents, Greek,
// Cyrillic and CJK.
const std::vector<std::string_view> otherWords = {
    "café", "naïve", "über", "façade", "señor", "élève", "Ærø", "straße", "œuvre", "mañana",
    "λόγος", "Ελλάδα", "θάλασσα", "φως", "αλφάβητο",
    "привет", "Москва", "мир", "книга", "шифр",
    "中文", "日本語", "暗号", "東京", "北京市", "漢字"};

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
    if (w + 1 < words && random.below(8) == 0) word += punctuation[random.below(punctuation.size())];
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

struct corpus {
  const char* name;
  int kind;  // 0 ASCII prose, 1 mixed scripts, 2 CJK, 3 random bytes
};

// The first size bytes of a corpus, cut only between pieces so valid corpora stay valid.
std::string makeCorpus(int kind, size_t size) {
  randomBits random{static_cast<uint64_t>(20261220 + kind)};
  std::string text;
  text.reserve(size + 256);
  size_t column = 0;
  while (text.size() < size) {
    const size_t before = text.size();
    if (kind == 0) appendSentence(text, random, 0, column);
    if (kind == 1) appendSentence(text, random, 30, column);
    if (kind == 2) appendCjkLine(text, random);
    if (kind == 3) {
      for (int i = 0; i < 512; ++i) {
        const uint64_t bits = random.next();
        text.append(reinterpret_cast<const char*>(&bits), sizeof bits);
      }
    }
    if (text.size() > size) {
      // Cut back to the last whole piece when it would run over; random bytes are cut anywhere.
      text.resize(kind == 3 ? size : before);
      if (kind != 3) text.append(size - text.size(), '\n');
    }
  }
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string directory = argc > 1 ? argv[1] : "/tmp/vigenere-corpus";
  if (::mkdir(directory.c_str(), 0755) != 0 && errno != EEXIST) fail("mkdir " + directory);
  const corpus corpora[] = {{"ascii", 0}, {"mixed", 1}, {"cjk", 2}, {"random", 3}};
  for (const corpus& entry : corpora) {
    for (const size_t mebibytes : {size_t{16}, size_t{256}}) {
      const std::string text = makeCorpus(entry.kind, mebibytes << 20);
      size_t nonAscii = 0;
      for (const char byte : text) nonAscii += static_cast<unsigned char>(byte) >= 0x80;
      const std::string path =
          directory + "/" + entry.name + "-" + std::to_string(mebibytes) + "M.txt";
      const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
      if (fd < 0) fail("open " + path);
      writeAll(fd, text, path);
      ::close(fd);
      std::printf("%s: %zu bytes, %.1f%% non-ASCII\n", path.c_str(), text.size(),
                  100.0 * static_cast<double>(nonAscii) / static_cast<double>(text.size()));
    }
  }
  return 0;
}
