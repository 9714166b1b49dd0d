// SPDX-License-Identifier: MIT
// Times the start-up: whole runs of the tool on a 1 KiB message against `cat FILE` writing into
// a pipe, paired and interleaved run by run, every output checked. Prints the median of the
// rounds' ratios (each round's median tool time over its median cat time) with min and max.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "cipher.hpp"
#include "corpus.hpp"
#include "engine.hpp"
#include "timing.hpp"

namespace {

const char* const benchKey = "LEMON";

// The size of a typical message: small enough that loading and starting the process is
// nearly all of the run.
constexpr size_t messageBytes = 1024;

// Runs per command and round: enough that one round's median stands still.
constexpr int defaultRuns = 200;
constexpr int defaultRounds = 11;

// Untimed runs of each command first, so the page cache and the caches hold both binaries.
constexpr int warmUpRuns = 20;

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "startup_bench: %s: %s\n", what.c_str(), std::strerror(errno));
  std::exit(1);
}

void writeWhole(const std::string& path, std::string_view text) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) fail("open " + path);
  while (!text.empty()) {
    const ssize_t written = ::write(fd, text.data(), text.size());
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) fail("write " + path);
    text.remove_prefix(static_cast<size_t>(written));
  }
  ::close(fd);
}

// Everything a descriptor holds now: a file to its end, or a non-blocking pipe until empty.
std::string drain(int fd, const std::string& what) {
  std::string text;
  char buffer[4096];
  for (;;) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0 && errno == EAGAIN) break;
    if (got < 0) fail("read " + what);
    if (got == 0) break;
    text.append(buffer, static_cast<size_t>(got));
  }
  return text;
}

std::string wholeFile(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) fail("open " + path);
  std::string text = drain(fd, path);
  ::close(fd);
  return text;
}

// What every timed run works with: both commands, where they run, and what each must write.
struct startupSetup {
  std::vector<std::string> toolArgs, catArgs;
  std::string scratch, outputPath, message, cipherText;
  int pipeRead, pipeWrite;
};

// Every tool run starts with no output.txt, as a first run does and as cat starts with an empty
// pipe; the removal is not timed.
double timeTool(const startupSetup& setup) {
  removeFile(setup.outputPath);
  const double seconds = timeRun(setup.toolArgs, setup.scratch, "", "").seconds;
  if (wholeFile(setup.outputPath) != setup.cipherText) fail("tool output differs");
  return seconds;
}

double timeCat(const startupSetup& setup) {
  const double seconds = timeRunWritingTo(setup.catArgs, setup.scratch, setup.pipeWrite).seconds;
  if (drain(setup.pipeRead, "pipe") != setup.message) fail("cat output differs");
  return seconds;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: startup_bench TOOL SCRATCH_DIR [ROUNDS [RUNS]]\n");
    return 2;
  }
  char* resolved = ::realpath(argv[1], nullptr);
  if (resolved == nullptr) fail(std::string("no tool at ") + argv[1]);
  const std::string tool = resolved;
  std::free(resolved);
  const std::string scratch = argv[2];
  const int rounds = argc > 3 ? std::atoi(argv[3]) : defaultRounds;
  const int runs = argc > 4 ? std::atoi(argv[4]) : defaultRuns;
  if (rounds < 1 || runs < 1) fail("rounds and runs must be at least 1");
  if (::mkdir(scratch.c_str(), 0755) != 0 && errno != EEXIST) fail("mkdir " + scratch);

  const std::string messagePath = scratch + "/message.txt";
  const std::string message = makeCorpus(corpusKind::asciiProse, messageBytes);
  writeWhole(messagePath, message);
  const messageText cipherText = encryptMessageOn(
      encryptPath::plain, initKeyWord(validateKeyWord(benchKey)), messageText(message));

  // A 1 KiB copy fits in the pipe, so cat never waits for the runner to read.
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) fail("pipe");
  const startupSetup setup{{tool, "-k", benchKey, "-f", "message.txt"},
                           {"cat", "message.txt"},
                           scratch,
                           scratch + "/output.txt",
                           message,
                           std::string(cipherText),
                           ends[0],
                           ends[1]};

  for (int i = 0; i < warmUpRuns; ++i) {
    timeTool(setup);
    timeCat(setup);
  }
  std::vector<double> ratios, toolMedians, catMedians;
  for (int round = 0; round < rounds; ++round) {
    std::vector<double> toolTimes, catTimes;
    // Alternate which of the pair goes first, so neither always follows the other.
    for (int run = 0; run < runs; ++run) {
      if (run % 2 == 0) {
        toolTimes.push_back(timeTool(setup));
        catTimes.push_back(timeCat(setup));
      } else {
        catTimes.push_back(timeCat(setup));
        toolTimes.push_back(timeTool(setup));
      }
    }
    const double toolMedian = spreadOf(toolTimes).median;
    const double catMedian = spreadOf(catTimes).median;
    ratios.push_back(toolMedian / catMedian);
    toolMedians.push_back(toolMedian);
    catMedians.push_back(catMedian);
    std::printf("round %2d: tool/cat %.3f  tool %.0f us  cat %.0f us\n", round + 1,
                toolMedian / catMedian, toolMedian * 1e6, catMedian * 1e6);
    std::fflush(stdout);
  }
  const spread ratio = spreadOf(ratios);
  std::printf(
      "1 KiB message, %d rounds of %d runs: tool/cat median %.3f [%.3f, %.3f], "
      "tool %.0f us (cat %.0f us); all outputs checked\n",
      rounds, runs, ratio.median, ratio.low, ratio.high, spreadOf(toolMedians).median * 1e6,
      spreadOf(catMedians).median * 1e6);
  ::close(ends[0]);
  ::close(ends[1]);
  return 0;
}
