// SPDX-License-Identifier: MIT
// The built binary in odd process environments: standard descriptors closed at the start, no
// /dev/null (a mount namespace whose /dev is an empty tmpfs), and address-space caps so tight
// that the heap is all but gone. Each run checks its ending and what the files hold after it.
#include <gtest/gtest.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <vector>

#include "cli_support.hpp"

namespace {

// Which standard descriptor a run starts without.
toolRun closing(int descriptor, toolRun run) {
  run.stdinClosed = descriptor == 0;
  run.stdoutClosed = descriptor == 1;
  if (descriptor == 2) run.stderrMode = toolRun::stderrClosed;
  return run;
}

// A closed descriptor is no empty message: /dev/stdin then names nothing, and the open says so
// as it would for any name that leads nowhere; what stands in for a closed standard error is
// no file either. Either way an output.txt from an earlier run is left as it was.
// clang-format off
const cliCase closedNameCases[] = {
    {"/dev/stdin", closing(0, {.args = {"-k", "B", "-f", "/dev/stdin"}}),
     fails("open /dev/stdin: no such file or directory")},
    {"/dev/fd/0", closing(0, {.args = {"-k", "B", "-f", "/dev/fd/0"}}),
     fails("open /dev/fd/0: no such file or directory")},
    {"/dev/stderr", closing(2, {.args = {"-k", "B", "-f", "/dev/stderr"}}),
     {.status = 1, .err = "", .output = std::nullopt}},
};
// clang-format on

TEST(CliEnvironment, ClosedDescriptorIsNoEmptyMessage) {
  for (const cliCase& row : closedNameCases) {
    SCOPED_TRACE(row.name);
    const tempDir dir;
    writeTextFile(dir / "output.txt", "old");
    expectEnding(dir, row.run, row.expected);
  }
}

// Enough bytes that writes of 500 split them, enciphered with B.
const std::string message(2000, 'm');
const std::string cipherText(2000, 'n');

// output.txt holds "old" before each run.
const faultCase endingCases[] = {
    {"goodRun", "", succeeds(cipherText)},
    // Had output.txt taken standard error's place, the report would follow the 1000 bytes.
    {"failedWrite", "write:output.txt:short=500;write:output.txt:ENOSPC@2",
     fails("write output.txt: no space left on device", cipherText.substr(0, 1000))},
    {"failedRead", "read:msg.txt:EIO", fails("read msg.txt: input/output error")},
};

// Checks one run of row with descriptor closed (-1: none); false when the namespace cannot be
// made.
bool endsAsItShould(const faultCase& row, int closed, bool withoutDevNull) {
  const tempDir dir;
  writeTextFile(dir / "msg.txt", message);
  writeTextFile(dir / "output.txt", "old");
  const toolRun run = closing(
      closed, {.args = {"-k", "B", "-f", "msg.txt"},
               .withoutDevNull = withoutDevNull,
               .env = row.plan.empty() ? std::vector<std::string>{} : faultsEnvironment(row.plan)});
  ending expected = row.expected;
  if (closed == STDERR_FILENO) {  // the report went nowhere
    expected.err = "";
    expected.stamped = false;
  }
  if (withoutDevNull && runTool(dir.path, run).status == noNamespace) return false;
  writeTextFile(dir / "output.txt", "old");
  expectEnding(dir, run, expected);
  EXPECT_EQ(readTextFile(dir / "msg.txt"), message);
  return true;
}

// A closed descriptor is taken by no file of ours that a report could land in, and changes
// neither the status nor what the files hold.
TEST(CliEnvironment, ClosedStandardDescriptorTakesNoReport) {
  for (int closed = 0; closed <= 2; ++closed) {
    for (const faultCase& row : endingCases) {
      SCOPED_TRACE(std::string(row.name) + ", descriptor " + std::to_string(closed) + " closed");
      endsAsItShould(row, closed, false);
    }
  }
}

// A minimal container or chroot may have no /dev/null: nothing the tool needs is missing, so
// every run still ends as it would anywhere.
TEST(CliEnvironment, NoDevNullChangesNoEnding) {
  for (int closed = -1; closed <= 2; ++closed) {
    for (const faultCase& row : endingCases) {
      SCOPED_TRACE(std::string(row.name) + ", descriptor " + std::to_string(closed) + " closed");
      if (!endsAsItShould(row, closed, true)) {
        GTEST_SKIP() << "no mount namespace with a tmpfs on /dev can be made here";
      }
    }
  }
}

constexpr size_t kibibyte = 1024;

struct cappedCase {
  const char* name;
  std::vector<std::string> args;
  int status;
  std::string err;           // after the time stamp, for status 1
  bool needsMemory = false;  // may end instead in the report of memory it could not get
};

// An option name longer than the stack's line buffer: its line needs the heap, or failing
// that goes out piece by piece.
const std::string longName(5000, 'x');

// clang-format off
const cappedCase cappedCases[] = {
    {"help", {"-h"}, 0, usageText("vigenere")},
    {"optionError", {"-x"}, 2, "flag provided but not defined: -x\n" + usageText("vigenere")},
    {"longOptionError", {"-" + longName}, 2,
     "flag provided but not defined: -" + longName + "\n" + usageText("vigenere")},
    {"missingFile", {"-f", "missing.txt"}, 1, "open missing.txt: no such file or directory\n"},
    {"goodRun", {"-k", "B", "-f", "msg.txt"}, 0, "", true},
};
// clang-format on

// From the cap at which the tool starts at all (below it, the loader gives up with 127) up to
// one well above where a good run first succeeds: every run ends by a status, never a signal,
// and says in full what it has to say, a good run that cannot get its memory included.
TEST(CliEnvironment, AddressSpaceCapsEndEveryRunByStatus) {
  if (toolSanitized) {
    GTEST_SKIP() << "the tool is built with sanitizers, whose shadow memory does not fit under "
                    "a small address-space limit";
  }
  if (skipUnderEmulator("qemu's own 128 MiB translation buffer counts against the cap")) {
    GTEST_SKIP();
  }
  const tempDir dir;
  const std::string bigMessage(64 * kibibyte, 'm');
  writeTextFile(dir / "msg.txt", bigMessage);
  const auto run = [&](const cappedCase& row, size_t cap) {
    ::unlink((dir / "output.txt").c_str());
    return runTool(dir.path, {.args = row.args, .addressSpaceLimit = cap});
  };

  // Coarse steps find the last cap at which the loader refuses (status 127) below the first
  // at which the tool starts; the fine sweep begins there, where the kernel maps the tool.
  constexpr size_t coarse = 256 * kibibyte;
  constexpr size_t fine = 8 * kibibyte;
  size_t loaderRefuses = 0;
  for (size_t cap = coarse;; cap += coarse) {
    ASSERT_LT(cap, size_t{256} << 20) << "the tool never starts under a cap";
    if (run(cappedCases[0], cap).status == 127) {
      loaderRefuses = cap;
    } else if (loaderRefuses != 0) {
      break;
    }
  }
  std::optional<size_t> firstGoodRun;
  size_t started = 0;
  for (size_t cap = loaderRefuses; !firstGoodRun || cap < *firstGoodRun + 512 * kibibyte;
       cap += fine) {
    ASSERT_LT(cap, size_t{256} << 20) << "no good run under any cap";
    for (const cappedCase& row : cappedCases) {
      SCOPED_TRACE(std::string(row.name) + " under " + std::to_string(cap / kibibyte) + " KiB");
      const toolResult result = run(row, cap);
      ASSERT_EQ(result.signal, 0) << result.err;
      if (result.status == 127) continue;  // the loader could not map the libraries
      ++started;
      if (row.needsMemory && result.status == 1) {
        const size_t stamp = timeStampLength(result.err);
        ASSERT_NE(stamp, 0u) << result.err;
        EXPECT_EQ(result.err.substr(stamp), "read msg.txt: cannot allocate memory\n");
        EXPECT_FALSE(readTextFile(dir / "output.txt"));
        continue;
      }
      EXPECT_EQ(result.status, row.status) << result.err;
      if (row.status == 1) {
        const size_t stamp = timeStampLength(result.err);
        ASSERT_NE(stamp, 0u) << result.err;
        EXPECT_EQ(result.err.substr(stamp), row.err);
      } else {
        EXPECT_EQ(result.err, row.err);
      }
      if (row.needsMemory && result.status == 0) {
        EXPECT_EQ(readTextFile(dir / "output.txt"), std::string(bigMessage.size(), 'n'));
        if (!firstGoodRun) firstGoodRun = cap;
      }
    }
  }
  EXPECT_GT(started, 0u);
}

}  // namespace
