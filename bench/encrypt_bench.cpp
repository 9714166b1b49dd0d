// encryptMessage alone, in bytes per second, on each path this machine runs: seeded inputs of
// ASCII prose, mixed scripts, CJK, stray bytes and letter-free text, with keys of 1, 7 and 64.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "cipher.hpp"
#include "engine.hpp"

namespace {

constexpr size_t messageSize = size_t{4} << 20;

// Text drawn from pieces with the given weights, cut to messageSize.
std::string seededText(const std::vector<std::pair<std::string, int>>& pieces, uint32_t seed) {
  std::mt19937 random(seed);
  int total = 0;
  for (const auto& piece : pieces) total += piece.second;
  std::string text;
  while (text.size() < messageSize) {
    int pick = static_cast<int>(random() % static_cast<uint32_t>(total));
    for (const auto& piece : pieces) {
      if ((pick -= piece.second) < 0) {
        text += piece.first;
        break;
      }
    }
  }
  text.resize(messageSize);
  return text;
}

const std::string& input(int kind) {
  static const std::vector<std::string> inputs = [] {
    std::vector<std::string> made;
    made.push_back(seededText({{"the ", 20}, {"cipher ", 5}, {"Message, ", 3}, {"of ", 10},
                               {"attack at dawn. ", 4}, {"1914 ", 1}, {"\n", 2}},
                              1));
    made.push_back(seededText({{"the ", 20}, {"and ", 8}, {"café ", 3}, {"λόγος ", 3},
                               {"привет ", 3}, {"中文 ", 3}, {"naïve, ", 2}, {"\n", 2}},
                              2));
    made.push_back(seededText({{"中", 10}, {"文", 10}, {"暗号", 5}, {"。", 2}, {"\n", 1}}, 3));
    made.push_back(seededText({{"text ", 10}, {"\xFF", 2}, {"\x80", 2}, {"\xE2\x82", 1}}, 4));
    made.push_back(seededText({{"1234 ", 10}, {"-- ", 5}, {"\n", 2}, {"\xE2\x80\x94", 1}}, 5));
    return made;
  }();
  return inputs[static_cast<size_t>(kind)];
}

const char* const inputNames[] = {"asciiProse", "mixedScripts", "cjk", "strayBytes", "letterFree"};

std::vector<keyLetter> keyOfLength(int64_t length) {
  std::vector<keyLetter> keyWord;
  for (int64_t i = 0; i < length; ++i) {
    const auto position = static_cast<int32_t>((i * 7 + 3) % lettersInTheAlphabet);
    keyWord.push_back({std::string(1, static_cast<char>(startUpperCase + position)), position});
  }
  return keyWord;
}

// The copy of the message is made outside the clock: encryptMessage takes it by value. The
// buffer that comes back is refilled for the next round, as a fresh page-aligned one would be
// mapped anew each time and start out of the cache.
void encrypt(benchmark::State& state, encryptPath path, int kind) {
  const std::string& message = input(kind);
  const std::vector<keyLetter> keyWord = keyOfLength(state.range(0));
  messageText text;
  for (auto _ : state) {
    state.PauseTiming();
    text.assign(message);
    state.ResumeTiming();
    text = encryptMessageOn(path, keyWord, std::move(text));
    benchmark::DoNotOptimize(text.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(message.size()));
}

const struct {
  const char* name;
  encryptPath path;
} paths[] = {{"plain", encryptPath::plain},
             {"scalar", encryptPath::scalar},
             {"ssse3", encryptPath::ssse3},
             {"avx2", encryptPath::avx2}};

const bool registered = [] {
  for (const auto& entry : paths) {
    if (!encryptPathSupported(entry.path)) continue;
    for (int kind = 0; kind < 5; ++kind) {
      const std::string name = std::string(inputNames[kind]) + "/" + entry.name;
      benchmark::RegisterBenchmark(name.c_str(), encrypt, entry.path, kind)
          ->ArgName("key")
          ->Arg(1)
          ->Arg(7)
          ->Arg(64)
          ->Unit(benchmark::kMillisecond);
    }
  }
  return true;
}();

}  // namespace

BENCHMARK_MAIN();
