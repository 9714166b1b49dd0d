// SPDX-License-Identifier: MIT
// Everything the tool writes to standard error, byte for byte, and every way a run can end:
// help, option errors, fatal reports, their time stamps, and a standard error that fails.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <ctime>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "cli_support.hpp"

namespace {

TEST(CliReports, HelpRequestsPrintUsageOnly) {
  // clang-format off
  const std::vector<std::vector<std::string>> helpForms = {
      {"-h"}, {"-help"}, {"--h"}, {"--help"}, {"-help=yes"},
      {"-k", "B", "-h", "-f", "msg.txt"},  // after an accepted option, before the stages
      {"-h", "-undefined"},                // nothing after the request is looked at
  };
  // clang-format on
  for (const std::vector<std::string>& args : helpForms) {
    SCOPED_TRACE(args.back());
    const tempDir dir;
    writeTextFile(dir / "msg.txt", "abc");
    expectEnding(dir, {.args = args}, helps());
  }
}

TEST(CliReports, UsageHeaderRepeatsTheInvocation) {
  for (const std::string programName : {"/usr/local/bin/tool", "./vigenere", ""}) {
    SCOPED_TRACE(programName);
    expectEnding(tempDir(), {.args = {"--help"}, .programName = programName}, helps(programName));
  }
}

// Each message leaves in the writes a reader sees as its units: a report line in one write, so
// lines of concurrent writers never interleave; the usage header and each entry in one apiece.
TEST(CliReports, EachMessageGoesOutInItsOwnWrites) {
  const std::string header = "Usage of v:\n";
  const std::string fEntry = "  -f string\n    \tSpecify file to encrypt.\n";
  const std::string kEntry = "  -k string\n    \tSpecify key word.\n";
  const toolRun help = {.args = {"-h"}, .programName = "v", .stderrMode = toolRun::stderrRecords};
  EXPECT_EQ(expectEnding(tempDir(), help, helps("v")).errWrites,
            (std::vector<std::string>{header, fEntry, kEntry}));

  toolRun optionError = help;
  optionError.args = {"-x"};
  EXPECT_EQ(
      expectEnding(tempDir(), optionError, refuses("flag provided but not defined: -x", "v"))
          .errWrites,
      (std::vector<std::string>{"flag provided but not defined: -x\n", header, fEntry, kEntry}));

  toolRun fatal = help;
  fatal.args = {"-f", "none"};
  EXPECT_EQ(expectEnding(tempDir(), fatal, fails("open none: no such file or directory"))
                .errWrites.size(),
            1u);
}

struct optionErrorCase {
  const char* name;
  std::vector<std::string> args;
  std::string line;
};

const optionErrorCase optionErrorCases[] = {
    {"upperCaseHelp", {"-H"}, "flag provided but not defined: -H"},
    {"capitalisedHelp", {"-Help"}, "flag provided but not defined: -Help"},
    {"upperCaseName", {"-K", "B"}, "flag provided but not defined: -K"},
    {"twoLettersInOne", {"-kf", "B"}, "flag provided but not defined: -kf"},
    {"equalsPartDropped", {"--x=5"}, "flag provided but not defined: -x"},
    {"threeDashes", {"---f"}, "bad flag syntax: ---f"},
    {"equalsAfterDash", {"-=x"}, "bad flag syntax: -=x"},
    {"equalsAfterTwoDashes", {"--=x"}, "bad flag syntax: --=x"},
    {"keyLast", {"-k"}, "flag needs an argument: -k"},
    {"fileLast", {"-k", "B", "--f"}, "flag needs an argument: -f"},
    {"onlyFirstFaultReported", {"-x", "---y", "-k"}, "flag provided but not defined: -x"},
};

TEST(CliReports, OptionErrorsPrintTheirLineThenUsage) {
  for (const optionErrorCase& row : optionErrorCases) {
    SCOPED_TRACE(row.name);
    expectEnding(tempDir(), {.args = row.args, .programName = "./v"}, refuses(row.line, "./v"));
  }
}

enum fixture { oldOutput, outputDirectory, outputWriteOnly, readOnlyDirectory, outputFull };

struct fatalCase {
  const char* name;
  toolRun run;
  ending expected;
  fixture setup = oldOutput;
};

// Nearly as long as one argument can be (execve takes one under 128 KiB), so that the report's
// line is longer than the size from which malloc maps each block on its own and unmaps it as
// soon as it is freed.
const std::string longestName(131060, 'n');

// clang-format off
const fatalCase fatalCases[] = {
    {"missingFile", {.args = {"-f", "notes.txt"}},
     fails("open notes.txt: no such file or directory")},
    {"fileAbsent", {.args = {"-k", "B"}}, fails("open : no such file or directory")},
    {"noArgumentsAtAll", {.noArgumentsAtAll = true}, fails("open : no such file or directory")},
    {"keyTakesHelpAsValue", {.args = {"-k", "-h"}}, fails("open : no such file or directory")},
    {"helpAfterNonOption", {.args = {"notes.txt", "-h"}},
     fails("open : no such file or directory")},
    {"throughAFile", {.args = {"-f", "msg.txt/x"}}, fails("open msg.txt/x: not a directory")},
    {"directoryAsMessage", {.args = {"-f", "inbox"}}, fails("read inbox: is a directory")},
    {"symlinkLoop", {.args = {"-f", "loop"}},
     fails("open loop: too many levels of symbolic links")},
    {"nameTooLong", {.args = {"-f", std::string(300, 'n')}},
     fails("open " + std::string(300, 'n') + ": file name too long")},
    {"nameLongerThanAMappedBlock", {.args = {"-f", longestName}},
     fails("open " + longestName + ": file name too long")},
    {"pathWithLineFeed", {.args = {"-f", "two\nlines"}},
     fails("open two\nlines: no such file or directory")},
    {"messageNotReadable", {.args = {"-f", "secret.txt"}, .unprivileged = true},
     fails("open secret.txt: permission denied")},
    // Refused only once the message is read, and only because the message holds a letter.
    {"keyWithoutLetters", {.args = {"-k", "42 \xC3\xA9", "-f", "msg.txt"}},
     fails("key word holds no ASCII letter")},
    {"outputIsDirectory", {.args = {"-k", "B", "-f", "msg.txt"}},
     fails("open output.txt: is a directory"), outputDirectory},
    {"outputNotReadable", {.args = {"-k", "B", "-f", "msg.txt"}, .unprivileged = true},
     fails("open output.txt: permission denied"), outputWriteOnly},
    {"directoryNotWritable", {.args = {"-k", "B", "-f", "msg.txt"}, .unprivileged = true},
     fails("open output.txt: permission denied"), readOnlyDirectory},
    {"messageReportedBeforeOutput", {.args = {"-k", "B", "-f", "notes.txt"}, .unprivileged = true},
     fails("open notes.txt: no such file or directory"), readOnlyDirectory},
    {"deviceFull", {.args = {"-k", "B", "-f", "msg.txt"}},
     fails("write output.txt: no space left on device"), outputFull},
};
// clang-format on

// Fills the directory a fatal row runs in.
void prepare(const tempDir& dir, fixture setup) {
  writeTextFile(dir / "msg.txt", "abc");
  writeTextFile(dir / "secret.txt", "abc", 0000);
  ::mkdir((dir / "inbox").c_str(), 0755);
  ::symlink("loop", (dir / "loop").c_str());
  const std::string output = dir / "output.txt";
  switch (setup) {
    case oldOutput:
      writeTextFile(output, "old");
      break;
    case outputDirectory:
      ::mkdir(output.c_str(), 0755);
      break;
    case outputWriteOnly:
      writeTextFile(output, "old", 0222);
      break;
    case readOnlyDirectory:
      ::chmod(dir.path.c_str(), 0555);
      break;
    case outputFull:
      ::symlink("/dev/full", output.c_str());
      break;
  }
}

MEMCHECKED_TEST(CliReports, FatalReportsCarryTheFirstFailure) {
  for (const fatalCase& row : fatalCases) {
    SCOPED_TRACE(row.name);
    if (row.run.noArgumentsAtAll &&
        skipUnderEmulator(std::string(row.name) + ": qemu cannot start a program with no "
                                                  "arguments at all")) {
      continue;
    }
    const tempDir dir;
    prepare(dir, row.setup);
    expectEnding(dir, row.run, row.expected);
  }
}

// The stamp for the UTC moment t seen offsetSeconds east of Greenwich.
std::string stampAt(time_t t, long offsetSeconds) {
  const time_t shifted = t + offsetSeconds;
  struct tm fields {};
  ::gmtime_r(&shifted, &fields);
  char text[32];
  std::strftime(text, sizeof text, "%Y/%m/%d %H:%M:%S ", &fields);
  return text;
}

struct zoneCase {
  const char* name;
  std::string tz;
  long offsetSeconds;
};

// Zones without daylight saving time, so the offset is fixed whatever the date. The tool runs
// in a directory holding a FIFO and a text file, reached through /proc/self/cwd.
const zoneCase zoneCases[] = {
    {"emptyIsUtc", "", 0},
    {"utcByName", "UTC", 0},
    {"namedZone", "Asia/Kolkata", 19800},
    {"leadingColonDropped", ":Asia/Tokyo", 32400},
    {"absoluteZoneFile", "/usr/share/zoneinfo/Asia/Kathmandu", 20700},
    {"unknownNameIsUtc", "Nowhere/Special", 0},
    {"ruleStringIsUtc", "JST-9", 0},
    {"emptyFileIsUtc", "/dev/null", 0},
    {"fifoIsUtcAndDoesNotHang", "/proc/self/cwd/fifo", 0},
    {"textFileIsUtc", "/proc/self/cwd/notes.txt", 0},
    {"cutMagicIsUtc", "/proc/self/cwd/cut.tzif", 0},
    {"textFileAmongZonesIsUtc", "zone.tab", 0},
};

// Runs a report under tz (nullopt: unset) in dir and checks its stamp is the time of the run
// offsetSeconds east of Greenwich, whichever second, hour or day the run spans.
void expectStampIn(const tempDir& dir, std::optional<std::string> tz, long offsetSeconds) {
  const time_t before = ::time(nullptr);
  const toolResult result =
      expectEnding(dir, {.args = {"-f", "none"}, .tz = std::move(tz), .timeLimitSeconds = 20},
                   fails("open none: no such file or directory"));
  const time_t after = ::time(nullptr);
  const std::string stamp = result.err.substr(0, timeStampLength(result.err));
  if (stamp.empty()) return;
  bool matched = false;
  for (time_t t = before; t <= after; ++t) matched = matched || stamp == stampAt(t, offsetSeconds);
  EXPECT_TRUE(matched) << stamp << " vs " << stampAt(before, offsetSeconds);
}

TEST(CliReports, TimeStampFollowsTz) {
  for (const zoneCase& row : zoneCases) {
    SCOPED_TRACE(row.name);
    const tempDir dir;
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0644), 0);
    writeTextFile(dir / "notes.txt", "Asia/Tokyo\n");
    writeTextFile(dir / "cut.tzif", "TZi");
    expectStampIn(dir, row.tz, row.offsetSeconds);
  }
}

// With TZ unset the system's zone applies, not UTC. In a helper process's own mount
// namespace a tmpfs covers /etc, holding only localtime, a link to Asia/Kathmandu (no daylight
// saving time, and an offset no test machine keeps): so no zone file of the machine's can
// stand in for the system's zone. The tool then starts without the loader's cache, which the
// loader does without by searching its default directories.
MEMCHECKED_TEST(CliReports, TimeStampWithoutTzFollowsTheSystemZone) {
  const std::string kathmandu = "/usr/share/zoneinfo/Asia/Kathmandu";
  if (::access(kathmandu.c_str(), R_OK) != 0) {
    GTEST_SKIP() << "needs the zone file " << kathmandu;
  }
  const tempDir dir;
  const bool made = inHelperProcess([&] {
    if (!enterOwnMountNamespace() || ::mount("vigenere", "/etc", "tmpfs", 0, nullptr) != 0 ||
        ::symlink(kathmandu.c_str(), "/etc/localtime") != 0) {
      return false;
    }
    constexpr long kathmanduOffset = 5 * 3600 + 45 * 60;
    expectStampIn(dir, std::nullopt, kathmanduOffset);
    return true;
  });
  if (!made) GTEST_SKIP() << "no mount namespace with a tmpfs over /etc can be made here";
}

struct stoppedClockCase {
  const char* name;
  time_t clock;  // seconds since the epoch
  std::string tz;
  std::string stamp;
};

// clang-format off
const stoppedClockCase stoppedClockCases[] = {
    {"morning", 1709629622, "UTC", "2024/03/05 09:07:02 "},
    {"zoneMovesTheDay", 1709668800, "Asia/Kathmandu", "2024/03/06 01:45:00 "},
    {"lastFourDigitYear", 253402300799, "UTC", "9999/12/31 23:59:59 "},
    {"firstFiveDigitYear", 253402300800, "UTC", "10000/01/01 00:00:00 "},
    {"fiveDigitYearByZone", 253402300799, "Asia/Kathmandu", "10000/01/01 05:44:59 "},
    {"widestYear", 67768036191676799, "UTC", "2147485547/12/31 23:59:59 "},
    {"threeDigitYearPadded", -30610224001, "UTC", "0999/12/31 23:59:59 "},
    {"widestNegativeYear", -67768040609740800, "UTC", "-2147481748/01/01 00:00:00 "},
};
// clang-format on

// The stamp for a clock stopped at one second, through the fault library: every year whole,
// however many digits it takes.
TEST(CliReports, TimeStampShowsEveryYearWhole) {
  for (const stoppedClockCase& row : stoppedClockCases) {
    SCOPED_TRACE(row.name);
    expectEnding(tempDir(),
                 {.args = {"-f", "none"}, .tz = row.tz, .env = faultsEnvironment("", row.clock)},
                 {.status = 1, .err = row.stamp + "open none: no such file or directory\n"});
  }
}

TEST(CliReports, ClosedReaderOfStandardErrorEndsRunBySigpipe) {
  const std::pair<const char*, decltype(toolRun::sigpipeMode)> sigpipeModes[] = {
      {"", toolRun::sigpipeDefault},
      {" with SIGPIPE ignored", toolRun::sigpipeIgnored},
      {" with SIGPIPE blocked", toolRun::sigpipeBlocked},
  };
  for (const auto& [modeName, sigpipeMode] : sigpipeModes) {
    for (const cliCase& row : oneOfEachEnding()) {
      SCOPED_TRACE(row.name + std::string(modeName));
      toolRun run = row.run;
      run.stderrMode = toolRun::stderrBrokenPipe;
      run.sigpipeMode = sigpipeMode;
      expectEnding(tempDir(), run, killedBy(SIGPIPE));
    }
  }
}

MEMCHECKED_TEST(CliReports, ClosedStandardErrorKeepsStatuses) {
  for (const cliCase& row : oneOfEachEnding()) {
    SCOPED_TRACE(row.name);
    toolRun run = row.run;
    run.stderrMode = toolRun::stderrClosed;
    expectEnding(tempDir(), run, {.status = row.expected.status});
  }
  const tempDir dir;
  writeTextFile(dir / "msg.txt", "abc");
  expectEnding(dir, {.args = {"-k", "B", "-f", "msg.txt"}, .stderrMode = toolRun::stderrClosed},
               succeeds("bcd"));
}

}  // namespace
