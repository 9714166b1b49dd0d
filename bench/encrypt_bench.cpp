// SPDX-License-Identifier: MIT
// encryptMessage alone, in bytes per second, on the path it chooses and on each path this
// machine runs: the benchmark corpora (ASCII prose, mixed scripts, CJK, random bytes) with
// keys of 1, 7 and 64. --mib=N sets the corpus size (default 4 MiB; the targets use 256).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "cipher.hpp"
#include "corpus.hpp"
#include "engine.hpp"

namespace {

size_t corpusBytes = size_t{4} << 20;

// Made on first use, so a filtered run makes only the corpora it needs.
const std::string& corpusOf(corpusKind kind) {
  static std::string made[std::size(corpusKinds)];
  std::string& text = made[static_cast<size_t>(kind)];
  if (text.empty()) text = makeCorpus(kind, corpusBytes);
  return text;
}

std::vector<keyLetter> keyOfLength(int64_t length) {
  std::string key;
  for (int64_t i = 0; i < length; ++i) {
    key.push_back(static_cast<char>(startUpperCase + (i * 7 + 3) % lettersInTheAlphabet));
  }
  return initKeyWord(key);
}

// One of encryptPaths, or encryptMessage itself ("chosen", on whichever path it picks: what
// the tool runs).
struct benchPath {
  const char* name;
  encryptPath path;
  bool chosen;
};

std::vector<benchPath> benchPaths() {
  std::vector<benchPath> paths = {{"chosen", encryptPath::plain, true}};
  for (const pathRow& row : encryptPaths) {
    if (encryptPathSupported(row.path)) paths.push_back({row.name, row.path, false});
  }
  return paths;
}

// A copy of text in a buffer like the one the tool reads into: its pages taken before its first
// touch, huge pages here. On 4 KiB pages the in-place paths run measurably slower.
messageText toolBuffer(const std::string& text) {
  messageText copy;
  overwrite(copy, text.size(), [&](char* data, size_t size) {
    prepareBuffer(data, size);
    std::memcpy(data, text.data(), size);
    return size;
  });
  return copy;
}

// encryptMessage takes the message by value: the copy it consumes is made off the clock, and
// the last ciphertext is freed off the clock too, so only the encryption itself is timed.
void encrypt(benchmark::State& state, benchPath entry, corpusKind kind) {
  const std::string& message = corpusOf(kind);
  const std::vector<keyLetter> keyWord = keyOfLength(state.range(0));
  messageText cipherText;
  for (auto _ : state) {
    state.PauseTiming();
    cipherText = messageText();
    messageText copy = toolBuffer(message);
    std::vector<keyLetter> key = keyWord;
    state.ResumeTiming();
    cipherText = entry.chosen ? encryptMessage(std::move(key), std::move(copy))
                              : encryptMessageOn(entry.path, std::move(key), std::move(copy));
    benchmark::DoNotOptimize(cipherText.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(message.size()));
}

}  // namespace

int main(int argc, char** argv) {
  // Take --mib=N out before the library sees the arguments: it refuses flags it does not know.
  int kept = 1;
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], "--mib=", 6) == 0) {
      corpusBytes = static_cast<size_t>(std::strtoull(argv[i] + 6, nullptr, 10)) << 20;
    } else {
      argv[kept++] = argv[i];
    }
  }
  argc = kept;
  if (corpusBytes == 0) corpusBytes = size_t{4} << 20;
  // The engine is timed on the pages the tool takes whenever they come cheap: huge pages, each
  // copy's and each ciphertext's, whatever a piece happened to cost.
  pagesTaken().policy = pagePolicy::hugeOnly;

  for (const corpusKind kind : corpusKinds) {
    for (const benchPath& entry : benchPaths()) {
      const std::string name = std::string(corpusName(kind)) + "/" + entry.name;
      benchmark::RegisterBenchmark(name.c_str(), encrypt, entry, kind)
          ->ArgName("key")
          ->Arg(1)
          ->Arg(7)
          ->Arg(64)
          ->Unit(benchmark::kMillisecond);
    }
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
