// SPDX-License-Identifier: MIT
// Times whole runs of the tool against `cat IN > out` and a one-letter `tr` shift, paired and
// interleaved round by round, and checks every output it timed against a reference checksum.
// Prints per corpus and size: median time ratios to cat (min, max), peak memory, and growth.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "cipher.hpp"
#include "engine.hpp"
#include "timing.hpp"

namespace {

const char* const benchKey = "LEMON";

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "whole_run_bench: %s\n", what.c_str());
  std::exit(1);
}

// A word-at-a-time mix, fast enough to check 256 MiB outputs between timed runs; bytes short
// of a word wait in pending, so the result does not depend on how the input was cut.
struct checksum {
  uint64_t state = 0x243F6A8885A308D3u;
  uint64_t length = 0;
  uint64_t pending = 0;

  void mix(uint64_t word) {
    state = (state ^ word) * 0x9E3779B97F4A7C15u;
    state ^= state >> 29;
  }
  void add(const unsigned char* data, size_t size) {
    for (size_t i = 0; i < size;) {
      if (length % 8 == 0 && size - i >= 8) {
        uint64_t word;
        std::memcpy(&word, data + i, 8);
        mix(word);
        i += 8;
        length += 8;
        continue;
      }
      pending |= uint64_t{data[i++]} << (8 * (length % 8));
      if (++length % 8 == 0) {
        mix(pending);
        pending = 0;
      }
    }
  }
  bool operator==(const checksum& other) const {
    return state == other.state && length == other.length && pending == other.pending;
  }
};

// Streams a file through visit in 1 MiB pieces, so the runner itself stays small: a child's
// peak memory would otherwise include what its parent held when it was spawned.
template <typename Visit>
void streamFile(const std::string& path, Visit visit) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) fail("open " + path + ": " + std::strerror(errno));
  std::vector<unsigned char> buffer(size_t{1} << 20);
  for (;;) {
    const ssize_t got = ::read(fd, buffer.data(), buffer.size());
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) fail("read " + path + ": " + std::strerror(errno));
    if (got == 0) break;
    visit(buffer.data(), static_cast<size_t>(got));
  }
  ::close(fd);
}

checksum fileChecksum(const std::string& path) {
  checksum sum;
  streamFile(path, [&](const unsigned char* data, size_t size) { sum.add(data, size); });
  return sum;
}

std::string wholeFile(const std::string& path) {
  std::string text;
  streamFile(path, [&](const unsigned char* data, size_t size) {
    text.append(reinterpret_cast<const char*>(data), size);
  });
  return text;
}

bool isValidUtf8(const std::string& text) {
  return encryptMessageOn(encryptPath::plain, {}, messageText(text)).size() == text.size();
}

struct measured {
  spread toolToCat, trToCat;
  double toolSeconds, catSeconds, peakBytes, inputBytes, outputBytes;
  bool validUtf8;
};

struct references {
  checksum cat, tr, tool;
  double inputBytes;
  bool validUtf8;
};

// The expected outputs, from the plain path and a byte map, worked out in a child process:
// whatever the runner holds when it spawns would count towards the next child's peak memory.
references referencesFor(const std::string& input) {
  int channel[2];
  if (::pipe(channel) != 0) fail("pipe");
  const pid_t child = ::fork();
  if (child < 0) fail("fork");
  if (child == 0) {
    references made{};
    std::string message = wholeFile(input);
    made.cat.add(reinterpret_cast<const unsigned char*>(message.data()), message.size());
    made.inputBytes = static_cast<double>(message.size());
    made.validUtf8 = isValidUtf8(message);
    const messageText cipherText = encryptMessageOn(
        encryptPath::plain, initKeyWord(validateKeyWord(benchKey)), messageText(message));
    made.tool.add(reinterpret_cast<const unsigned char*>(cipherText.data()), cipherText.size());
    for (char& byte : message) {
      const auto value = static_cast<unsigned char>(byte);
      if ((value | 0x20) >= 'a' && (value | 0x20) <= 'z') {
        byte = static_cast<char>((value | 0x20) == 'z' ? value - 25 : value + 1);
      }
    }
    made.tr.add(reinterpret_cast<const unsigned char*>(message.data()), message.size());
    const bool sent = ::write(channel[1], &made, sizeof made) == static_cast<ssize_t>(sizeof made);
    ::_exit(sent ? 0 : 1);
  }
  ::close(channel[1]);
  references got{};
  if (::read(channel[0], &got, sizeof got) != static_cast<ssize_t>(sizeof got)) {
    fail("no references for " + input);
  }
  ::close(channel[0]);
  ::waitpid(child, nullptr, 0);
  return got;
}

measured measure(const std::string& tool, const std::string& input, const std::string& scratch,
                 int rounds, bool outputsPresent) {
  const references expected = referencesFor(input);
  const checksum& expectedCat = expected.cat;
  const checksum& expectedTr = expected.tr;
  const checksum& expectedTool = expected.tool;

  const std::string catOut = scratch + "/cat.out";
  const std::string trOut = scratch + "/tr.out";
  const std::string toolOut = scratch + "/output.txt";
  const std::vector<std::string> catArgs = {"cat", input};
  const std::vector<std::string> trArgs = {"tr", "a-zA-Z", "b-zaB-ZA"};
  const std::vector<std::string> toolArgs = {tool, "-k", benchKey, "-f", input};
  const auto runCat = [&] { return timeRun(catArgs, scratch, "", catOut); };
  const auto runTr = [&] { return timeRun(trArgs, scratch, input, trOut); };
  const auto runTool = [&] { return timeRun(toolArgs, scratch, "", ""); };

  // One untimed round warms the page cache. Each timed run then starts with no output of its
  // own: cat's and tr's shells truncate an old file while the tool overwrites its own in place,
  // so old outputs would time them on different work. Asked for, each finds its output of the
  // round before instead, as a run that repeats itself would.
  runCat();
  runTr();
  runTool();

  std::vector<double> toolRatios, trRatios, toolTimes, catTimes;
  double peak = 0;
  for (int round = 0; round < rounds; ++round) {
    runResult cat{}, tr{}, own{};
    // Rotate the order so no command always runs right after another's output was written.
    for (int slot = 0; slot < 3; ++slot) {
      if (!outputsPresent) {
        for (const std::string* output : {&catOut, &trOut, &toolOut}) removeFile(*output);
      }
      switch ((round + slot) % 3) {
        case 0:
          cat = runCat();
          if (!(fileChecksum(catOut) == expectedCat)) fail("cat output differs: " + input);
          break;
        case 1:
          tr = runTr();
          if (!(fileChecksum(trOut) == expectedTr)) fail("tr output differs: " + input);
          break;
        default:
          own = runTool();
          if (!(fileChecksum(toolOut) == expectedTool)) fail("tool output differs: " + input);
          break;
      }
    }
    toolRatios.push_back(own.seconds / cat.seconds);
    trRatios.push_back(tr.seconds / cat.seconds);
    toolTimes.push_back(own.seconds);
    catTimes.push_back(cat.seconds);
    peak = std::max(peak, own.peakBytes);
  }
  return {spreadOf(toolRatios),
          spreadOf(trRatios),
          spreadOf(toolTimes).median,
          spreadOf(catTimes).median,
          peak,
          expected.inputBytes,
          static_cast<double>(expected.tool.length),
          expected.validUtf8};
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr,
                 "usage: whole_run_bench TOOL [CORPUS_DIR [SCRATCH_DIR [ROUNDS [present]]]]\n");
    return 2;
  }
  char* resolved = ::realpath(argv[1], nullptr);
  if (resolved == nullptr) fail(std::string("no tool at ") + argv[1]);
  const std::string tool = resolved;
  std::free(resolved);
  const std::string corpusDir = argc > 2 ? argv[2] : "/tmp/vigenere-corpus";
  const std::string scratch = argc > 3 ? argv[3] : "/tmp/vigenere-bench";
  const int rounds = argc > 4 ? std::atoi(argv[4]) : 11;
  const bool outputsPresent = argc > 5 && std::strcmp(argv[5], "present") == 0;
  if (::mkdir(scratch.c_str(), 0755) != 0 && errno != EEXIST) fail("mkdir " + scratch);

  std::printf("every run finds %s\n",
              outputsPresent ? "its output of the round before" : "no output");
  std::printf("%-7s %5s  %-24s %-24s %-20s %s\n", "corpus", "size", "tool/cat median [min,max]",
              "tr/cat median [min,max]", "peak memory", "tool ms (cat ms)");
  for (const char* name : {"ascii", "mixed", "cjk", "random"}) {
    std::map<int, measured> bySize;
    for (const int mebibytes : {16, 256}) {
      const std::string input = corpusDir + "/" + name + "-" + std::to_string(mebibytes) + "M.txt";
      if (::access(input.c_str(), R_OK) != 0) fail("no corpus at " + input + ": run make_corpus");
      const measured m = measure(tool, input, scratch, rounds, outputsPresent);
      bySize[mebibytes] = m;
      // Valid UTF-8 may take its size plus 5% and 8 MiB; other input, its ciphertext besides.
      const double slack = 8.0 * 1024 * 1024;
      const double allowed =
          m.validUtf8 ? 1.05 * m.inputBytes + slack : m.inputBytes + m.outputBytes + slack;
      char memory[64];
      std::snprintf(memory, sizeof memory, "%.3f x in%s", m.peakBytes / m.inputBytes,
                    m.peakBytes <= allowed ? " (ok)" : " (OVER)");
      std::printf(
          "%-7s %4dM  %5.2f [%5.2f, %5.2f]       %5.2f [%5.2f, %5.2f]       %-20s %.1f (%.1f)\n",
          name, mebibytes, m.toolToCat.median, m.toolToCat.low, m.toolToCat.high, m.trToCat.median,
          m.trToCat.low, m.trToCat.high, memory, m.toolSeconds * 1e3, m.catSeconds * 1e3);
      std::fflush(stdout);
    }
    std::printf("%-7s growth 16M -> 256M: tool %.1f x, cat %.1f x\n", name,
                bySize[256].toolSeconds / bySize[16].toolSeconds,
                bySize[256].catSeconds / bySize[16].catSeconds);
  }
  std::printf("all outputs checked\n");
  return 0;
}
