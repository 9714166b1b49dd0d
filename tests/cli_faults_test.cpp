// The built binary under forced faults: interrupted and short system calls, failing reads and
// writes (injected with the fault_inject library), memory the tool cannot get, and closed
// standard descriptors. Each run checks the report, the status and what output.txt holds.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "cli_support.hpp"

namespace {

#ifdef TOOL_SANITIZED
constexpr bool toolSanitized = true;
#else
constexpr bool toolSanitized = false;
#endif

std::vector<std::string> faultsEnvironment(const std::string& plan) {
  std::vector<std::string> environment = {std::string("LD_PRELOAD=") + FAULT_LIBRARY,
                                          "VIGENERE_FAULTS=" + plan};
  // A sanitized tool wants its runtime first among the libraries; ours only passes calls on
  // to it, so that order does not matter here.
  if (toolSanitized) environment.push_back("ASAN_OPTIONS=verify_asan_link_order=0");
  return environment;
}

// Long enough that every transfer limit below splits it, with letters of both cases,
// another script's letter, blanks and a stray byte.
std::string longMessage() {
  std::string message;
  for (int i = 0; i < 700; ++i) message += "Attack at dawn, \xC3\xA9t\xC3\xA9 \xFF!\n";
  return message;
}

// longMessage enciphered with LEMON, built from the same pieces so the two cannot drift:
// each line uses 15 key letters (12 ASCII letters, 2 of another script, the 't' between).
std::string longCiphertext() {
  const std::string key = "LEMON";
  std::string out;
  size_t index = 0;
  for (const char byte : longMessage()) {
    const auto value = static_cast<unsigned char>(byte);
    const bool lower = value >= 'a' && value <= 'z';
    const bool upper = value >= 'A' && value <= 'Z';
    if (lower || upper) {
      const char base = lower ? 'a' : 'A';
      const int shift = key[index++ % key.size()] - 'A';
      out.push_back(static_cast<char>(base + (byte - base + shift) % 26));
    } else if (value == 0xC3) {
      out.push_back(byte);
      ++index;  // the lead byte of é: the letter uses up a key letter
    } else if (value == 0xFF) {
      out += "\xEF\xBF\xBD";
    } else {
      out.push_back(byte);
    }
  }
  return out;
}

struct survivedCase {
  const char* name;
  std::string plan;
};

const survivedCase survivedCases[] = {
    {"openInterruptedOnce", "open:msg.txt:EINTR"},
    {"openInterruptedOften", "open:msg.txt:EINTR*1000"},
    {"readInterruptedOnce", "read:msg.txt:EINTR"},
    {"readInterruptedOften", "read:msg.txt:EINTR*1000"},
    {"readInterruptedAtTheEnd", "read:msg.txt:EINTR@1*3"},
    {"outputOpenInterrupted", "open:output.txt:EINTR*1000"},
    {"writeInterruptedOnce", "write:output.txt:EINTR"},
    {"writeInterruptedOften", "write:output.txt:EINTR*1000"},
    {"writeInterruptedBetweenShortWrites", "write:output.txt:short=100;write:output.txt:EINTR@3*50"},
    {"readsOfOneByte", "read:msg.txt:short=1"},
    {"readsOfOneByteInterrupted", "read:msg.txt:short=1;read:msg.txt:EINTR@5*500"},
    {"writesOfOneByte", "write:output.txt:short=1"},
    {"writesOfTwoBytes", "write:output.txt:short=2"},
    {"writesOfThreeBytes", "write:output.txt:short=3"},  // splits every U+FFFD
    {"writesOfSevenBytes", "write:output.txt:short=7"},
    {"writesOfAPage", "write:output.txt:short=4096"},
    {"writesJustShortOfTheWhole", "write:output.txt:short=" + std::to_string(longCiphertext().size() - 1)},
    {"messageCloseFails", "close:msg.txt:EIO"},
    {"outputCloseFails", "close:output.txt:EIO"},  // written whole: the close is not examined
    {"everythingAtOnce",
     "open:msg.txt:EINTR*9;read:msg.txt:short=5;read:msg.txt:EINTR@2*40;"
     "open:output.txt:EINTR*9;write:output.txt:short=1;write:output.txt:EINTR@7*4000"},
};

struct faultedRun {
  std::string dir;
  toolResult result;
};

// Enciphers longMessage with LEMON under plan, in a directory whose output.txt holds "old".
faultedRun runWithFaults(const std::string& plan) {
  faultedRun run{makeTempDir(), {}};
  writeTextFile(run.dir + "/msg.txt", longMessage());
  writeTextFile(run.dir + "/output.txt", "old");
  run.result =
      runTool(run.dir, {.args = {"-k", "LEMON", "-f", "msg.txt"}, .env = faultsEnvironment(plan)});
  return run;
}

TEST(CliFaults, InterruptedAndShortCallsStillGiveTheWholeCiphertext) {
  for (const survivedCase& row : survivedCases) {
    SCOPED_TRACE(row.name);
    const auto [dir, result] = runWithFaults(row.plan);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(readTextFile(dir + "/output.txt"), longCiphertext());
  }
}

struct failedCase {
  const char* name;
  std::string plan;
  std::string errorText;
  std::optional<size_t> bytesWritten;  // nullopt: output.txt keeps its old content
};

const failedCase failedCases[] = {
    {"outputOnReadOnlyFileSystem", "open:output.txt:EROFS", "open output.txt: read-only file system",
     std::nullopt},
    {"readFailsAtOnce", "read:msg.txt:EIO", "read msg.txt: input/output error", std::nullopt},
    {"readFailsMidway", "read:msg.txt:short=1000;read:msg.txt:EIO@4",
     "read msg.txt: input/output error", std::nullopt},
    {"readFailsAfterInterruptions", "read:msg.txt:EINTR*5;read:msg.txt:EIO@5",
     "read msg.txt: input/output error", std::nullopt},
    {"writeTakesNothing", "write:output.txt:zero", "write output.txt: unexpected EOF", 0},
    {"writeStopsMidway", "write:output.txt:short=1000;write:output.txt:zero@3",
     "write output.txt: unexpected EOF", 3000},
    {"diskFullAtOnce", "write:output.txt:ENOSPC", "write output.txt: no space left on device", 0},
    {"diskFullMidway", "write:output.txt:short=4096;write:output.txt:ENOSPC@2",
     "write output.txt: no space left on device", 8192},
    {"quotaMidway", "write:output.txt:short=777;write:output.txt:EDQUOT@5",
     "write output.txt: disc quota exceeded", 5 * 777},
    {"fileTooLarge", "write:output.txt:short=10;write:output.txt:EFBIG@1",
     "write output.txt: file too large", 10},
    {"interruptedThenFull", "write:output.txt:short=99;write:output.txt:EINTR@1*20;"
     "write:output.txt:ENOSPC@30", "write output.txt: no space left on device", 10 * 99},
};

TEST(CliFaults, FailedTransferIsReportedAndLeavesOnlyWhatWasWritten) {
  const std::string ciphertext = longCiphertext();
  for (const failedCase& row : failedCases) {
    SCOPED_TRACE(row.name);
    const auto [dir, result] = runWithFaults(row.plan);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, "");
    ASSERT_TRUE(looksLikeTimeStamp(result.err)) << result.err;
    EXPECT_EQ(result.err.substr(20), row.errorText + "\n");
    const std::string expected = row.bytesWritten ? ciphertext.substr(0, *row.bytesWritten) : "old";
    EXPECT_EQ(readTextFile(dir + "/output.txt"), expected);
  }
}

struct reasonCase {
  int code;
  const char* reason;
};

// The reason texts users see are the tool's own, whatever the C library would say; an error
// code the tool has no text for shows its number.
const reasonCase reasonCases[] = {
    {ENOENT, "no such file or directory"},
    {EACCES, "permission denied"},
    {EPERM, "operation not permitted"},
    {ENOTDIR, "not a directory"},
    {EISDIR, "is a directory"},
    {ELOOP, "too many levels of symbolic links"},
    {ENAMETOOLONG, "file name too long"},
    {EMFILE, "too many open files"},
    {ENFILE, "too many open files in system"},
    {EROFS, "read-only file system"},
    {ETXTBSY, "text file busy"},
    {ENOSPC, "no space left on device"},
    {EDQUOT, "disc quota exceeded"},
    {EFBIG, "file too large"},
    {EIO, "input/output error"},
    {ENXIO, "device not configured"},
    {EINVAL, "invalid argument"},
    {ENOMEM, "cannot allocate memory"},
    {EBUSY, "resource busy"},
    {EAGAIN, "resource temporarily unavailable"},
    {ETIMEDOUT, "operation timed out"},
    {ESTALE, "stale NFS file handle"},
    {EOVERFLOW, "value too large to be stored in data type"},
    {EILSEQ, "illegal byte sequence"},
    {4000, "errno 4000"},
};

TEST(CliFaults, FailedOpenShowsTheToolsOwnReasonText) {
  for (const reasonCase& row : reasonCases) {
    SCOPED_TRACE(row.reason);
    const std::string dir = makeTempDir();
    writeTextFile(dir + "/msg.txt", "abc");
    const std::string plan = "open:msg.txt:errno=" + std::to_string(row.code);
    const toolResult result =
        runTool(dir, {.args = {"-k", "B", "-f", "msg.txt"}, .env = faultsEnvironment(plan)});
    EXPECT_EQ(result.status, 1);
    ASSERT_TRUE(looksLikeTimeStamp(result.err)) << result.err;
    EXPECT_EQ(result.err.substr(20), "open msg.txt: " + std::string(row.reason) + "\n");
  }
}

struct endingCase {
  const char* name;
  std::vector<std::string> args;
  int status;
  std::string err;  // after the time stamp, for a fatal report
  bool stamped;
};

const endingCase endingCases[] = {
    {"help", {"-h"}, 0, usageText("vigenere"), false},
    {"optionError", {"-x"}, 2, "flag provided but not defined: -x\n" + usageText("vigenere"), false},
    {"fatalReport", {"-f", "missing.txt"}, 1, "open missing.txt: no such file or directory\n", true},
};

struct standardErrorCase {
  const char* name;
  std::string plan;
  bool textArrives;  // false: the writes fail, so nothing does
};

const standardErrorCase standardErrorCases[] = {
    {"failsOnce", "write:#2:EIO", false},
    {"alwaysFails", "write:#2:EIO*1000", false},
    {"full", "write:#2:ENOSPC*1000", false},
    {"takesNothing", "write:#2:zero*1000", false},
    {"oneByteAtATimeAndInterrupted", "write:#2:short=1;write:#2:EINTR@1*30", true},
};

// Standard error's writes are never examined, so their failing changes no status; and a
// short or interrupted write is carried on until the text is out.
TEST(CliFaults, StandardErrorFaultsChangeNoStatus) {
  for (const standardErrorCase& fault : standardErrorCases) {
    for (const endingCase& ending : endingCases) {
      SCOPED_TRACE(std::string(fault.name) + " " + ending.name);
      const toolResult result =
          runTool(makeTempDir(), {.args = ending.args, .env = faultsEnvironment(fault.plan)});
      EXPECT_EQ(result.status, ending.status);
      if (!fault.textArrives) continue;
      if (ending.stamped) {
        ASSERT_TRUE(looksLikeTimeStamp(result.err)) << result.err;
        EXPECT_EQ(result.err.substr(20), ending.err);
      } else {
        EXPECT_EQ(result.err, ending.err);
      }
    }
  }
}

// Without /dev/null in the place of a closed descriptor 2, output.txt would take it, and the
// report of its own failed write would land inside it.
TEST(CliFaults, ClosedStandardErrorIsNotTakenByOutput) {
  const std::string dir = makeTempDir();
  writeTextFile(dir + "/msg.txt", longMessage());
  const toolResult result =
      runTool(dir, {.args = {"-k", "LEMON", "-f", "msg.txt"},
                    .stderrMode = toolRun::stderrClosed,
                    .env = faultsEnvironment("write:output.txt:short=500;write:output.txt:ENOSPC@2")});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(readTextFile(dir + "/output.txt"), longCiphertext().substr(0, 1000));
}

// A message file of size bytes, all zero bytes but for a letter every 64 MiB; made sparse
// where a run of zeros allows, so that it costs no disk space.
void writeLargeMessage(const std::string& path, size_t size, char filler) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0);
  if (filler == '\0') {
    ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(size)), 0);
    for (size_t offset = 0; offset < size; offset += size_t{64} << 20) {
      ASSERT_EQ(::pwrite(fd, "a", 1, static_cast<off_t>(offset)), 1);
    }
  } else {
    const std::string block(size_t{1} << 20, filler);
    for (size_t done = 0; done < size; done += block.size()) {
      ASSERT_EQ(::write(fd, block.data(), block.size()), static_cast<ssize_t>(block.size()));
    }
  }
  ::close(fd);
}

struct memoryCase {
  const char* name;
  size_t messageSize;
  char filler;
  size_t addressSpaceLimit;
};

constexpr size_t mebibyte = size_t{1} << 20;

const memoryCase memoryCases[] = {
    // The message buffer itself does not fit.
    {"messageBufferTooLarge", 256 * mebibyte, '\0', 128 * mebibyte},
    // The message fits; its ciphertext, three bytes for each stray byte, does not, whether it
    // is built beside the message or in its place.
    {"ciphertextTooLarge", 64 * mebibyte, '\xFF', 200 * mebibyte},
};

TEST(CliFaults, MemoryThatCannotBeHadEndsInAReport) {
  if (toolSanitized) {
    GTEST_SKIP() << "the tool is built with sanitizers, whose shadow memory does not fit under "
                    "a small address-space limit";
  }
  for (const memoryCase& row : memoryCases) {
    SCOPED_TRACE(row.name);
    const std::string dir = makeTempDir();
    writeLargeMessage(dir + "/big.txt", row.messageSize, row.filler);
    writeTextFile(dir + "/output.txt", "old");
    const toolResult result = runTool(dir, {.args = {"-k", "LEMON", "-f", "big.txt"},
                                            .addressSpaceLimit = row.addressSpaceLimit});
    ::unlink((dir + "/big.txt").c_str());
    EXPECT_EQ(result.signal, 0);
    EXPECT_EQ(result.status, 1);
    ASSERT_TRUE(looksLikeTimeStamp(result.err)) << result.err;
    EXPECT_EQ(result.err.substr(20), "read big.txt: cannot allocate memory\n");
    EXPECT_EQ(readTextFile(dir + "/output.txt"), "old");
  }
}

}  // namespace
