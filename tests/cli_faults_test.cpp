// SPDX-License-Identifier: MIT
// The built binary under forced faults: interrupted and short system calls, failing reads,
// writes, reservations and truncations (injected with the fault_inject library), memory the
// tool cannot get, and closed standard descriptors. Each run checks the report, the status and
// what output.txt holds.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "cli_support.hpp"

namespace {

// Long enough that every transfer limit below splits it, with letters of both cases,
// another script's letter, blanks and a stray byte.
const std::string longMessage = [] {
  std::string message;
  for (int i = 0; i < 700; ++i) message += "Attack at dawn, \xC3\xA9t\xC3\xA9 \xFF!\n";
  return message;
}();

// longMessage enciphered with LEMON, built from the same pieces so the two cannot drift:
// each line uses 15 key letters (12 ASCII letters, 2 of another script, the 't' between).
const std::string longCiphertext = [] {
  const std::string key = "LEMON";
  std::string out;
  size_t index = 0;
  for (const char byte : longMessage) {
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
}();

const ending wholeCiphertext = succeeds(longCiphertext);

// clang-format off
const faultCase survivedCases[] = {
    {"openInterruptedOnce", "open:msg.txt:EINTR", wholeCiphertext},
    {"openInterruptedOften", "open:msg.txt:EINTR*1000", wholeCiphertext},
    {"readInterruptedOnce", "read:msg.txt:EINTR", wholeCiphertext},
    {"readInterruptedOften", "read:msg.txt:EINTR*1000", wholeCiphertext},
    {"readInterruptedAtTheEnd", "read:msg.txt:EINTR@1*3", wholeCiphertext},
    {"outputOpenInterrupted", "open:output.txt:EINTR*1000", wholeCiphertext},
    {"writeInterruptedOnce", "write:output.txt:EINTR", wholeCiphertext},
    {"writeInterruptedOften", "write:output.txt:EINTR*1000", wholeCiphertext},
    {"writeInterruptedBetweenShortWrites", "write:output.txt:short=100;write:output.txt:EINTR@3*50", wholeCiphertext},
    {"readsOfOneByte", "read:msg.txt:short=1", wholeCiphertext},
    {"readsOfOneByteInterrupted", "read:msg.txt:short=1;read:msg.txt:EINTR@5*500", wholeCiphertext},
    {"writesOfOneByte", "write:output.txt:short=1", wholeCiphertext},
    {"writesOfTwoBytes", "write:output.txt:short=2", wholeCiphertext},
    {"writesOfThreeBytes", "write:output.txt:short=3", wholeCiphertext},  // splits every U+FFFD
    {"writesOfSevenBytes", "write:output.txt:short=7", wholeCiphertext},
    {"writesOfAPage", "write:output.txt:short=4096", wholeCiphertext},
    {"writesJustShortOfTheWhole", "write:output.txt:short=" + std::to_string(longCiphertext.size() - 1), wholeCiphertext},
    {"messageCloseFails", "close:msg.txt:EIO", wholeCiphertext},
    {"outputCloseFails", "close:output.txt:EIO", wholeCiphertext},  // written whole: the close is not examined
    {"reservationInterrupted", "fallocate:output.txt:EINTR*1000", wholeCiphertext},
    {"truncationInterrupted", "ftruncate:output.txt:EINTR*1000", wholeCiphertext},
    // Where nothing can be reserved, the old content goes first and the run goes on.
    {"fileSystemWithoutReservation", "fallocate:output.txt:EOPNOTSUPP", wholeCiphertext},
    {"kernelWithoutReservation", "fallocate:output.txt:ENOSYS", wholeCiphertext},
    {"noReservationForThisFile", "fallocate:output.txt:ENODEV", wholeCiphertext},
    {"noReservationOnAPipe", "fallocate:output.txt:ESPIPE", wholeCiphertext},
    {"reservationRefusedAsInvalid", "fallocate:output.txt:EINVAL", wholeCiphertext},
    {"noReservationTruncationInterrupted", "fallocate:output.txt:ENOSYS;ftruncate:output.txt:EINTR*100", wholeCiphertext},
    {"everythingAtOnce",
     "open:msg.txt:EINTR*9;read:msg.txt:short=5;read:msg.txt:EINTR@2*40;"
     "open:output.txt:EINTR*9;write:output.txt:short=1;write:output.txt:EINTR@7*4000",
     wholeCiphertext},
};
// clang-format on

// What output.txt holds before a faulted run: longer than the ciphertext, so that a row shows
// which old bytes a failed write leaves behind the new ones, and a good run that they go.
const std::string oldOutput(longCiphertext.size() + 1000, '#');

// Enciphers longMessage with LEMON under the row's plan, in a directory whose output.txt holds
// oldOutput, and holds the run to the row's ending.
void expectFaultedRun(const faultCase& row) {
  const tempDir dir;
  writeTextFile(dir / "msg.txt", longMessage);
  writeTextFile(dir / "output.txt", oldOutput);
  expectEnding(dir, {.args = {"-k", "LEMON", "-f", "msg.txt"}, .env = faultsEnvironment(row.plan)},
               row.expected);
}

TEST(CliFaults, InterruptedShortOrUnreservedCallsStillGiveTheWholeCiphertext) {
  for (const faultCase& row : survivedCases) {
    SCOPED_TRACE(row.name);
    expectFaultedRun(row);
  }
}

// Several huge pages of longMessage and a few lines more: the buffers take their pages in
// pieces of a huge page, asked for by hints that may be refused, and the reads are cut to fit
// the pieces. Its 15 key letters a line make 700 lines a whole number of key words, so each
// copy enciphers alike, and so does a prefix of whole lines.
const size_t piecesLines = 77;
const std::string piecesMessage = [] {
  std::string message;
  for (int copy = 0; copy < 250; ++copy) message += longMessage;
  return message + longMessage.substr(0, piecesLines * (longMessage.size() / 700));
}();
const std::string piecesCiphertext = [] {
  std::string out;
  for (int copy = 0; copy < 250; ++copy) out += longCiphertext;
  return out + longCiphertext.substr(0, piecesLines * (longCiphertext.size() / 700));
}();

// clang-format off
const faultCase piecesCases[] = {
    {"asItComes", "", succeeds(piecesCiphertext)},
    {"everyPageRequestRefused", "madvise:*:EINVAL*1000000", succeeds(piecesCiphertext)},
    {"noPopulating", "madvise:populate:EINVAL*1000000", succeeds(piecesCiphertext)},
    {"noHugePages", "madvise:hugepage:EINVAL*1000000", succeeds(piecesCiphertext)},
    {"readsCutAcrossPieces", "read:big.txt:short=1000003", succeeds(piecesCiphertext)},
    {"readsInterruptedOften", "read:big.txt:EINTR*1000", succeeds(piecesCiphertext)},
    {"readFailsInTheSecondPiece", "read:big.txt:short=1048576;read:big.txt:EIO@3",
     fails("read big.txt: input/output error")},
};
// clang-format on

TEST(CliFaults, MessageOfSeveralHugePagesComesOutWholeWhateverTheHintsAndReads) {
  ASSERT_GT(piecesMessage.size(), size_t{4} << 20);
  for (const faultCase& row : piecesCases) {
    SCOPED_TRACE(row.name);
    const tempDir dir;
    writeTextFile(dir / "big.txt", piecesMessage);
    writeTextFile(dir / "output.txt", "old");
    expectEnding(dir,
                 {.args = {"-k", "LEMON", "-f", "big.txt"}, .env = faultsEnvironment(row.plan)},
                 row.expected);
  }
}

// The first bytes of the ciphertext: what a new output.txt holds after a write stopped there,
// or one whose old content had to go first since nothing could be reserved.
std::string written(size_t bytes) { return longCiphertext.substr(0, bytes); }

// What output.txt holds after a write stopped there once room was made: the new bytes, then
// the old ones past them.
std::string overwritten(size_t bytes) { return written(bytes) + oldOutput.substr(bytes); }

const size_t wholeLength = longCiphertext.size();

// clang-format off
const faultCase failedCases[] = {
    {"outputOnReadOnlyFileSystem", "open:output.txt:EROFS",
     fails("open output.txt: read-only file system")},
    {"readFailsAtOnce", "read:msg.txt:EIO", fails("read msg.txt: input/output error")},
    {"readFailsMidway", "read:msg.txt:short=1000;read:msg.txt:EIO@4",
     fails("read msg.txt: input/output error")},
    {"readFailsAfterInterruptions", "read:msg.txt:EINTR*5;read:msg.txt:EIO@5",
     fails("read msg.txt: input/output error")},
    // Without a reservation the old content goes first: a failed write leaves only new bytes.
    {"noReservationThenDiskFull", "fallocate:output.txt:EOPNOTSUPP;write:output.txt:short=4096;write:output.txt:ENOSPC@2",
     fails("write output.txt: no space left on device", written(8192))},
    {"noReservationTruncationFails", "fallocate:output.txt:ENOSYS;ftruncate:output.txt:EPERM",
     fails("write output.txt: operation not permitted")},
    {"noReservationFinalTruncationFails", "fallocate:output.txt:EINVAL;ftruncate:output.txt:EIO@1",
     fails("write output.txt: input/output error", written(wholeLength))},
};

// Rows whose run reserves room first: a failed write leaves new bytes, then old ones.
const faultCase reservedThenFailedCases[] = {
    {"writeTakesNothing", "write:output.txt:zero",
     fails("write output.txt: unexpected EOF", overwritten(0))},
    {"writeStopsMidway", "write:output.txt:short=1000;write:output.txt:zero@3",
     fails("write output.txt: unexpected EOF", overwritten(3000))},
    {"diskFullAtOnce", "write:output.txt:ENOSPC",
     fails("write output.txt: no space left on device", overwritten(0))},
    {"diskFullMidway", "write:output.txt:short=4096;write:output.txt:ENOSPC@2",
     fails("write output.txt: no space left on device", overwritten(8192))},
    {"quotaMidway", "write:output.txt:short=777;write:output.txt:EDQUOT@5",
     fails("write output.txt: disc quota exceeded", overwritten(5 * 777))},
    {"fileTooLarge", "write:output.txt:short=10;write:output.txt:EFBIG@1",
     fails("write output.txt: file too large", overwritten(10))},
    {"interruptedThenFull",
     "write:output.txt:short=99;write:output.txt:EINTR@1*20;"
     "write:output.txt:ENOSPC@30",
     fails("write output.txt: no space left on device", overwritten(10 * 99))},
    {"finalTruncationFails", "ftruncate:output.txt:EIO",
     fails("write output.txt: input/output error", overwritten(wholeLength))},
    // A refused reservation is the write's failure, and the old content stays whole.
    {"noRoomForTheReservation", "fallocate:output.txt:ENOSPC", fails("write output.txt: no space left on device")},
    {"quotaRefusesTheReservation", "fallocate:output.txt:EDQUOT", fails("write output.txt: disc quota exceeded")},
    {"reservationTooLarge", "fallocate:output.txt:EFBIG", fails("write output.txt: file too large")},
    {"reservationFailsOtherwise", "fallocate:output.txt:EIO", fails("write output.txt: input/output error")},
    {"reservationInterruptedThenRefused", "fallocate:output.txt:EINTR*5;fallocate:output.txt:ENOSPC@5",
     fails("write output.txt: no space left on device")},
    {"undoingTheReservationFails", "fallocate:output.txt:ENOSPC;ftruncate:output.txt:EIO",
     fails("write output.txt: no space left on device")},
};
// clang-format on

TEST(CliFaults, FailedCallIsReportedAndOutputHoldsWhatItReached) {
  for (const faultCase& row : failedCases) {
    SCOPED_TRACE(row.name);
    expectFaultedRun(row);
  }
}

TEST(CliFaults, FailedOrRefusedReservedWriteKeepsTheOldBytesItDidNotReach) {
  if (!reservationsWorkIn(testing::TempDir())) {
    GTEST_SKIP() << "no room can be reserved here, so these runs go without a reservation";
  }
  for (const faultCase& row : reservedThenFailedCases) {
    SCOPED_TRACE(row.name);
    expectFaultedRun(row);
  }
}

// The 512-byte blocks a file holds, or -1 when it cannot be looked at.
blkcnt_t blocksOf(const std::string& path) {
  struct stat status {};
  return ::stat(path.c_str(), &status) == 0 ? status.st_blocks : -1;
}

// A file system that fills up part of the way through a reservation can keep what it
// allocated past the old end, as ext4 does. The rows reserve that much for real before the
// refusal, which is reported; output.txt, short before the run, must then hold the blocks it
// held before, whatever unit the file system counts them in (tmpfs's is a page).
// clang-format off
const faultCase partlyReservedCases[] = {
    {"noRoomPartWay", "fallocate:output.txt:reserve=16384;fallocate:output.txt:ENOSPC",
     fails("write output.txt: no space left on device")},
    {"quotaPartWay", "fallocate:output.txt:reserve=16384;fallocate:output.txt:EDQUOT",
     fails("write output.txt: disc quota exceeded")},
};
// clang-format on

TEST(CliFaults, RefusedReservationGivesBackWhatItAllocated) {
  if (!reservationsWorkIn(testing::TempDir())) {
    GTEST_SKIP() << "no room can be reserved here, so nothing is reserved to give back";
  }
  for (const faultCase& row : partlyReservedCases) {
    SCOPED_TRACE(row.name);
    const tempDir dir;
    writeTextFile(dir / "msg.txt", longMessage);
    writeTextFile(dir / "output.txt", "old");
    const blkcnt_t before = blocksOf(dir / "output.txt");
    expectEnding(dir,
                 {.args = {"-k", "LEMON", "-f", "msg.txt"}, .env = faultsEnvironment(row.plan)},
                 row.expected);
    EXPECT_EQ(blocksOf(dir / "output.txt"), before);
  }
}

// clang-format off
const char* const unfollowablePlans[] = {
    "open:msg.txt:zero", "close:msg.txt:short=5", "fallocate:output.txt:zero",
    "ftruncate:output.txt:short=1", "write:output.txt:reserve=10",
    "fallocate:output.txt:reserve=10", "fallocate:output.txt:reserve=0;fallocate:output.txt:ENOSPC",
    "read:msg.txt:ENOTANERRNO", "seek:msg.txt:EIO",
};
// clang-format on

// A rule that no call it names can follow ends the run before the tool does anything, so that
// a slip in a plan cannot pass for a fault the tool survived.
TEST(CliFaults, PlanRefusesRulesNoCallCanFollow) {
  for (const char* const plan : unfollowablePlans) {
    SCOPED_TRACE(plan);
    const tempDir dir;
    writeTextFile(dir / "msg.txt", "abc");
    expectEnding(dir, {.args = {"-k", "B", "-f", "msg.txt"}, .env = faultsEnvironment(plan)},
                 killedBy(SIGABRT));
  }
}

struct reasonRow {
  const char* name;
  int code;
  const char* reason;
};

// Every row of the tool's reason table that this platform compiles, made from the table
// itself at configure time, and every name the table holds on any platform.
const reasonRow toolReasons[] = {
#include "tool_reasons.inc"
};
const char* const toolReasonNames[] = {
#include "tool_reason_names.inc"
};

struct reasonText {
  const char* name;
  const char* reason;
};

// The reason texts users see, written out once more by hand, so that a slip in the table
// fails here rather than reaching a report.
const reasonText reasonTexts[] = {
#include "reason_texts.inc"
};

// The reason texts are the tool's own, whatever the C library would say: each code the table
// names, made to fail one open, shows its text from the table; the table's texts and names are
// the ones written out above; a code without a text shows its number.
TEST(CliFaults, FailedOpenShowsTheToolsOwnReasonText) {
  std::vector<std::string> names(std::begin(toolReasonNames), std::end(toolReasonNames));
  std::vector<std::string> expectedNames;
  for (const reasonText& row : reasonTexts) expectedNames.push_back(row.name);
  std::sort(names.begin(), names.end());
  std::sort(expectedNames.begin(), expectedNames.end());
  EXPECT_EQ(names, expectedNames);

  for (const reasonRow& row : toolReasons) {
    SCOPED_TRACE(row.name);
    const auto text =
        std::find_if(std::begin(reasonTexts), std::end(reasonTexts),
                     [&](const reasonText& entry) { return entry.name == std::string(row.name); });
    ASSERT_NE(text, std::end(reasonTexts));
    EXPECT_STREQ(row.reason, text->reason);
    // An interrupted open is tried again, so EINTR's text is never shown.
    if (row.code == EINTR) continue;
    const tempDir dir;
    writeTextFile(dir / "msg.txt", "abc");
    const std::string plan = "open:msg.txt:errno=" + std::to_string(row.code);
    expectEnding(dir, {.args = {"-k", "B", "-f", "msg.txt"}, .env = faultsEnvironment(plan)},
                 fails("open msg.txt: " + std::string(text->reason)));
  }
  const tempDir dir;
  writeTextFile(dir / "msg.txt", "abc");
  expectEnding(
      dir,
      {.args = {"-k", "B", "-f", "msg.txt"}, .env = faultsEnvironment("open:msg.txt:errno=4000")},
      fails("open msg.txt: errno 4000"));
}

// Each plan runs under every way to end early, so a row says only whether the text arrives:
// textLost when the writes fail, and what arrives is then not looked at.
const ending textArrives = {};
const ending textLost = {.err = std::nullopt};

// clang-format off
const faultCase standardErrorCases[] = {
    {"failsOnce", "write:#2:EIO", textLost},
    {"alwaysFails", "write:#2:EIO*1000", textLost},
    {"full", "write:#2:ENOSPC*1000", textLost},
    {"takesNothing", "write:#2:zero*1000", textLost},
    {"oneByteAtATimeAndInterrupted", "write:#2:short=1;write:#2:EINTR@1*30", textArrives},
};
// clang-format on

// Standard error's writes are never examined, so their failing changes no status; and a
// short or interrupted write is carried on until the text is out.
TEST(CliFaults, StandardErrorFaultsChangeNoStatus) {
  for (const faultCase& fault : standardErrorCases) {
    for (const cliCase& row : oneOfEachEnding()) {
      SCOPED_TRACE(std::string(fault.name) + " " + row.name);
      toolRun run = row.run;
      run.env = faultsEnvironment(fault.plan);
      ending expected = row.expected;
      if (!fault.expected.err) expected.err = std::nullopt;
      expectEnding(tempDir(), run, expected);
    }
  }
}

// What stands in for a closed descriptor 2: the root directory, or where that cannot be opened
// a pipe's reading end. Either way output.txt never takes it, so the report of its own failed
// write cannot land inside it; and a report written to the pipe fails unnoticed, where its
// writing end, with no reader, would end the run by SIGPIPE.
const std::pair<const char*, std::string> placeholders[] = {
    {"rootDirectory", ""},
    {"pipeWhenRootCannotBeOpened", "open:/:EACCES"},
};

TEST(CliFaults, ClosedStandardErrorIsNotTakenByOutput) {
  for (const auto& [placeholder, plan] : placeholders) {
    SCOPED_TRACE(placeholder);
    const tempDir dir;
    writeTextFile(dir / "msg.txt", longMessage);
    const std::string failedWrite = "write:output.txt:short=500;write:output.txt:ENOSPC@2;";
    expectEnding(dir,
                 {.args = {"-k", "LEMON", "-f", "msg.txt"},
                  .stderrMode = toolRun::stderrClosed,
                  .env = faultsEnvironment(failedWrite + plan)},
                 {.status = 1, .output = written(1000)});
    for (const cliCase& row : oneOfEachEnding()) {
      SCOPED_TRACE(row.name);
      toolRun run = row.run;
      run.stderrMode = toolRun::stderrClosed;
      run.env = faultsEnvironment(plan);
      expectEnding(tempDir(), run, {.status = row.expected.status});
    }
  }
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

constexpr size_t mebibyte = size_t{1} << 20;

// What writeLargeMessage writes with zeros, enciphered with LEMON.
std::string largeZerosCiphertext(size_t size) {
  std::string cipherText(size, '\0');
  const std::string key = "LEMON";
  size_t index = 0;
  for (size_t offset = 0; offset < size; offset += 64 * mebibyte) {
    cipherText[offset] = static_cast<char>('a' + (key[index++ % key.size()] - 'A'));
  }
  return cipherText;
}

struct memoryCase {
  const char* name;
  size_t messageSize;
  char filler;
  size_t addressSpaceLimit;
  bool fits = false;  // the run succeeds; else it reports that the memory could not be had
};

const memoryCase memoryCases[] = {
    // The message buffer itself does not fit.
    {.name = "messageBufferTooLarge",
     .messageSize = 256 * mebibyte,
     .filler = '\0',
     .addressSpaceLimit = 128 * mebibyte},
    // The message fits; its ciphertext, three bytes for each stray byte, does not, whether it
    // is built beside the message or in its place.
    {.name = "ciphertextTooLarge",
     .messageSize = 64 * mebibyte,
     .filler = '\xFF',
     .addressSpaceLimit = 200 * mebibyte},
    // Room for the message once, with its ciphertext in its place, but not twice: a read
    // through a second buffer of twice the size would fail here.
    {.name = "messageFitsOnceButNotTwice",
     .messageSize = 128 * mebibyte,
     .filler = '\0',
     .addressSpaceLimit = 208 * mebibyte,
     .fits = true},
};

TEST(CliFaults, AddressSpaceCapGivesTheCiphertextOrAReport) {
  if (toolSanitized) {
    GTEST_SKIP() << "the tool is built with sanitizers, whose shadow memory does not fit under "
                    "a small address-space limit";
  }
  if (skipUnderEmulator("qemu's own 128 MiB translation buffer counts against the cap")) {
    GTEST_SKIP();
  }
  for (const memoryCase& row : memoryCases) {
    SCOPED_TRACE(row.name);
    const tempDir dir;
    writeLargeMessage(dir / "big.txt", row.messageSize, row.filler);
    writeTextFile(dir / "output.txt", "old");
    expectEnding(
        dir, {.args = {"-k", "LEMON", "-f", "big.txt"}, .addressSpaceLimit = row.addressSpaceLimit},
        row.fits ? succeeds(largeZerosCiphertext(row.messageSize))
                 : fails("read big.txt: cannot allocate memory"));
  }
}

}  // namespace
