// SPDX-License-Identifier: MIT
// The built binary on hostile input: key words, file names and option names made of every
// byte value, and a message of several GiB that crosses the 2 GiB and 4 GiB boundaries.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "cli_support.hpp"

namespace {

// Bytes first..last in ascending order, leaving out those in skipped.
std::string byteRange(int first, int last, const std::string& skipped = "") {
  std::string bytes;
  for (int value = first; value <= last; ++value) {
    const char byte = static_cast<char>(value);
    if (skipped.find(byte) == std::string::npos) bytes.push_back(byte);
  }
  return bytes;
}

MEMCHECKED_TEST(CliHostile, KeyWordOfEveryByteKeepsOnlyItsLetters) {
  const tempDir dir;
  // Every byte 1..255 once: the schedule is A..Z then A..Z again from the lower case.
  writeTextFile(dir / "msg.txt", std::string(52, 'a') + "\n");
  const std::string alphabet = byteRange('a', 'z');
  expectEnding(dir, {.args = {"-k", byteRange(1, 255), "-f", "msg.txt"}},
               succeeds(alphabet + alphabet + "\n"));
}

MEMCHECKED_TEST(CliHostile, FileNameOfEveryByteIsUsedAndReportedAsGiven) {
  // A directory and a file whose names hold, between them and the '/', every byte but NUL.
  const std::string directory = byteRange(1, '/' - 1);
  const std::string file = byteRange('/' + 1, 255);
  const std::string path = directory + "/" + file;
  const tempDir dir;
  ASSERT_EQ(::mkdir((dir / directory).c_str(), 0755), 0);
  writeTextFile(dir / path, "abc");
  expectEnding(dir, {.args = {"-k", "B", "-f", path}}, succeeds("bcd"));
  const std::string missing = path + "\x01";
  expectEnding(dir, {.args = {"-k", "B", "-f", missing}},
               fails("open " + missing + ": no such file or directory"));
}

TEST(CliHostile, OptionNameOfEveryByteIsReportedAsGiven) {
  // No '=' so that the whole name is shown, and \x01 first since a leading '-' is bad syntax.
  const std::string name = byteRange(1, 255, "=");
  expectEnding(tempDir(), {.args = {"-" + name}},
               refuses("flag provided but not defined: -" + name));
}

// The memory a run could still get, from /proc/meminfo; 0 when unknown.
uint64_t availableMemory() {
  std::ifstream meminfo("/proc/meminfo");
  std::string key;
  uint64_t kibibytes = 0;
  std::string unit;
  while (meminfo >> key >> kibibytes >> unit) {
    if (key == "MemAvailable:") return kibibytes * 1024;
  }
  return 0;
}

struct placedByte {
  uint64_t offset;
  char byte;
  bool operator==(const placedByte&) const = default;
};

// Reads the FIFO at path until its last writer has gone, and keeps every byte that is not
// zero with its offset; only a few are expected, so the zeros are skipped with memcmp.
void readZerosAndMarks(const std::string& path, const std::atomic<bool>& toolDone, uint64_t& length,
                       std::vector<placedByte>& marks) {
  // Non-blocking, so that a tool that never opens output.txt cannot hang the test; until a
  // writer comes, poll reports nothing rather than a hang-up.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return;
  ::fcntl(fd, F_SETPIPE_SZ, 1 << 20);
  std::vector<char> buffer(1 << 20);
  const std::vector<char> zeros(buffer.size(), '\0');
  for (;;) {
    pollfd ready{fd, POLLIN, 0};
    const int events = ::poll(&ready, 1, 200);
    if (events == 0) {
      if (toolDone.load()) break;
      continue;
    }
    if (events < 0) continue;
    const ssize_t got = ::read(fd, buffer.data(), buffer.size());
    if (got < 0) continue;  // EAGAIN or EINTR: poll again
    if (got == 0) break;
    const auto size = static_cast<size_t>(got);
    if (std::memcmp(buffer.data(), zeros.data(), size) != 0) {
      for (size_t i = 0; i < size; ++i) {
        if (buffer[i] != '\0') marks.push_back({length + i, buffer[i]});
      }
    }
    length += size;
  }
  ::close(fd);
}

// A file that says it holds more bytes than any buffer can (a sparse file of 8 EiB, as tmpfs
// allows) is memory that cannot be had, reported as such before a byte is read.
TEST(CliHostile, MessageLargerThanAnyBufferIsReportedAsNoMemory) {
  const tempDir dir;
  char huge[] = "/dev/shm/vigenere-huge-XXXXXX";
  const int fd = ::mkstemp(huge);
  if (fd < 0) {
    const int error = errno;
    if (::access("/dev/shm", F_OK) != 0) GTEST_SKIP() << "no /dev/shm to hold a sparse file";
    GTEST_SKIP() << "/dev/shm is there, but this user cannot make a file in it ("
                 << std::strerror(error) << ")";
  }
  const bool sized = ::ftruncate(fd, INT64_MAX) == 0;
  ::close(fd);
  if (!sized) {
    ::unlink(huge);
    GTEST_SKIP() << "this file system takes no sparse file of 8 EiB";
  }
  writeTextFile(dir / "output.txt", "old");
  expectEnding(dir, {.args = {"-k", "B", "-f", huge}},
               fails("read " + std::string(huge) + ": cannot allocate memory"));
  ::unlink(huge);
}

// 4.5 GiB of zero bytes with a few letters and a stray byte at the edges of 2 GiB and 4 GiB:
// the offsets and the key-letter count must survive every 32-bit boundary.
TEST(CliHostile, MessageOfSeveralGibibytesStreamsThroughAFifo) {
  if (toolSanitized) {
    GTEST_SKIP() << "the tool is built with sanitizers: too slow and too large for this run";
  }
  if (skipUnderEmulator("4.5 GiB through the emulator take minutes")) GTEST_SKIP();
  constexpr uint64_t gibibyte = uint64_t{1} << 30;
  constexpr uint64_t size = 4 * gibibyte + gibibyte / 2;
  const uint64_t available = availableMemory();
  // The message and the ciphertext are both held whole.
  if (available < 2 * size + gibibyte) {
    GTEST_SKIP() << "needs " << (2 * size + gibibyte) / gibibyte << " GiB of memory, "
                 << available / gibibyte << " GiB available";
  }
  const std::vector<placedByte> placed = {
      {0, 'a'},
      {2 * gibibyte - 1, 'z'},
      {2 * gibibyte, 'Z'},
      {3 * gibibyte, '\xFF'},  // becomes three bytes: the marks after it move on by two
      {4 * gibibyte - 1, 'm'},
      {4 * gibibyte, 'M'},
      {4 * gibibyte + 1, 'q'},
      {size - 1, 'y'},
  };
  // With key LEMON (11, 4, 12, 14, 13) the letters take its entries in turn.
  const std::vector<placedByte> expected = {
      {0, 'l'},
      {2 * gibibyte - 1, 'd'},
      {2 * gibibyte, 'L'},
      {3 * gibibyte, '\xEF'},
      {3 * gibibyte + 1, '\xBF'},
      {3 * gibibyte + 2, '\xBD'},
      {4 * gibibyte + 1, 'a'},
      {4 * gibibyte + 2, 'Z'},
      {4 * gibibyte + 3, 'b'},
      {size + 1, 'c'},
  };

  const tempDir dir;
  const std::string message = dir / "big.txt";
  {
    const int fd = ::open(message.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(size)), 0);
    for (const placedByte& mark : placed) {
      ASSERT_EQ(::pwrite(fd, &mark.byte, 1, static_cast<off_t>(mark.offset)), 1);
    }
    ::close(fd);
  }
  ASSERT_EQ(::mkfifo((dir / "output.txt").c_str(), 0644), 0);

  std::atomic<bool> toolDone{false};
  uint64_t length = 0;
  std::vector<placedByte> marks;
  std::thread reader(readZerosAndMarks, dir / "output.txt", std::cref(toolDone), std::ref(length),
                     std::ref(marks));
  const toolResult result = runTool(dir.path, {.args = {"-k", "LEMON", "-f", "big.txt"}});
  toolDone = true;
  reader.join();
  ::unlink(message.c_str());

  if (result.status == 1 && result.err.find("cannot allocate memory") != std::string::npos) {
    GTEST_SKIP() << "the memory went elsewhere meanwhile: " << result.err;
  }
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(length, size + 2);
  EXPECT_EQ(marks, expected);
}

}  // namespace
