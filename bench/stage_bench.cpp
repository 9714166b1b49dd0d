// SPDX-License-Identifier: MIT
// Where the time of a whole run goes: the tool's stages done in this process the way the tool
// does them (read the file whole, encryptMessage, reserve room in output.txt, write it from the
// start and cut it to length), each timed alone, paired round by round with `cat IN > out`, on
// the 256 MiB corpora.
// Prints per corpus the median ratio of each stage to cat (min, max).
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

#include "buffer.hpp"
#include "cipher.hpp"
#include "corpus.hpp"
#include "timing.hpp"

namespace {

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "stage_bench: %s: %s\n", what.c_str(), std::strerror(errno));
  std::exit(1);
}

struct stageTimes {
  double populate;  // asking for the fresh buffer's pages, part of the tool's read
  double read;      // the reads themselves: page cache to the buffer
  double encrypt;
  double write;  // open, reserve, write from the start, cut to length, close
};

// The tool's read: fstat's size + 1 as the first guess, then a huge page's worth at a time,
// each piece's pages taken just before its read (buffer.hpp), until a read returns 0. Only
// the file's own size is ever needed here, so the guess never grows.
messageText readWhole(const std::string& path, stageTimes& times) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) fail("open " + path);
  struct stat status {};
  if (::fstat(fd, &status) != 0) fail("fstat " + path);
  const size_t capacity = static_cast<size_t>(status.st_size) + 1;
  messageText content;
  times.populate = 0;
  times.read = 0;
  overwrite(content, capacity, [&](char* data, size_t size) {
    size_t filled = 0;
    bool ended = false;
    while (filled < size && !ended) {
      const size_t end = tooSmallForPieces(size) ? size : pieceEnd(data, filled, size);
      const double start = nowSeconds();
      if (!tooSmallForPieces(size)) takePiece(data + filled, end - filled);
      const double populated = nowSeconds();
      while (filled < end) {
        const ssize_t got = ::read(fd, data + filled, end - filled);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) fail("read " + path);
        if (got == 0) {
          ended = true;
          break;
        }
        filled += static_cast<size_t>(got);
      }
      times.populate += populated - start;
      times.read += nowSeconds() - populated;
    }
    return filled;
  });
  ::close(fd);
  if (content.size() != static_cast<size_t>(status.st_size)) fail("short read " + path);
  return content;
}

// The tool's write: no O_TRUNC, so an old output keeps its room until the new one is in;
// room reserved without changing the size, the text written from offset 0, then the size cut
// to the text's.
void writeWhole(const std::string& path, std::string_view text) {
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) fail("open " + path);
  const auto length = static_cast<off_t>(text.size());
#ifdef FALLOC_FL_KEEP_SIZE
  if (length > 0 && ::fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, length) != 0) fail("fallocate " + path);
#endif
  while (!text.empty()) {
    const ssize_t written = ::write(fd, text.data(), text.size());
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) fail("write " + path);
    text.remove_prefix(static_cast<size_t>(written));
  }
  if (::ftruncate(fd, length) != 0) fail("ftruncate " + path);
  ::close(fd);
}

// The stage timings of one run; the key schedule is made and the ciphertext freed off the
// clock, as neither is one of the stages compared.
stageTimes runStages(const std::string& input, const std::string& output) {
  stageTimes times{};
  std::vector<keyLetter> keyWord = initKeyWord(validateKeyWord("LEMON"));
  messageText message = readWhole(input, times);
  const double start = nowSeconds();
  const messageText cipherText = encryptMessage(std::move(keyWord), std::move(message));
  const double encrypted = nowSeconds();
  writeWhole(output, cipherText);
  times.write = nowSeconds() - encrypted;
  times.encrypt = encrypted - start;
  return times;
}

void printSpread(const std::vector<double>& ratios) {
  const spread s = spreadOf(ratios);
  std::printf("  %5.2f [%5.2f, %5.2f]", s.median, s.low, s.high);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: stage_bench CORPUS_DIR SCRATCH_DIR [ROUNDS [MIB]]\n");
    return 2;
  }
  const std::string corpusDir = argv[1];
  const std::string scratch = argv[2];
  const int rounds = argc > 3 ? std::max(1, std::atoi(argv[3])) : 11;
  const std::string size = argc > 4 ? argv[4] : "256";
  if (::mkdir(scratch.c_str(), 0755) != 0 && errno != EEXIST) fail("mkdir " + scratch);
  const std::string catOut = scratch + "/cat.out";
  const std::string toolOut = scratch + "/output.txt";

  std::printf("stage / cat, median [min, max] of %d rounds; the read includes populate\n", rounds);
  std::printf("%-7s %5s  %-20s  %-20s  %-20s  %-20s  %-20s  %s\n", "corpus", "size", "read",
              "of which populate", "encryptMessage", "reserve + write", "all three", "cat ms");
  for (const corpusKind kind : corpusKinds) {
    const std::string input = corpusDir + "/" + corpusName(kind) + "-" + size + "M.txt";
    if (::access(input.c_str(), R_OK) != 0) fail("no corpus at " + input + " (run make_corpus)");
    const std::vector<std::string> catArgs = {"cat", input};
    // One untimed round warms the page cache. Each timed round then starts with neither
    // output there: cat's shell truncates an old file while the tool overwrites its own in
    // place, so old outputs would time the two on different work.
    timeRun(catArgs, scratch, "", catOut);
    runStages(input, toolOut);

    std::vector<double> reads, populates, encrypts, writes, totals, catTimes;
    for (int round = 0; round < rounds; ++round) {
      double cat = 0;
      stageTimes stages{};
      removeFile(catOut);
      removeFile(toolOut);
      // Alternate which goes first, so neither always follows the other's write.
      if (round % 2 == 0) cat = timeRun(catArgs, scratch, "", catOut).seconds;
      stages = runStages(input, toolOut);
      if (round % 2 == 1) cat = timeRun(catArgs, scratch, "", catOut).seconds;
      const double wholeRead = stages.populate + stages.read;
      reads.push_back(wholeRead / cat);
      populates.push_back(stages.populate / cat);
      encrypts.push_back(stages.encrypt / cat);
      writes.push_back(stages.write / cat);
      totals.push_back((wholeRead + stages.encrypt + stages.write) / cat);
      catTimes.push_back(cat);
    }
    std::printf("%-7s %4sM", corpusName(kind), size.c_str());
    for (const auto* ratios : {&reads, &populates, &encrypts, &writes, &totals})
      printSpread(*ratios);
    std::printf("  %.1f\n", spreadOf(catTimes).median * 1e3);
    std::fflush(stdout);
  }
  return 0;
}
