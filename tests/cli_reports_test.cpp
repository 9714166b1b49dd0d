// Everything the tool writes to standard error, byte for byte, and every way a run can end:
// help, option errors, fatal reports, their time stamps, and a standard error that fails.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "cli_support.hpp"

namespace {

TEST(CliReports, HelpRequestsPrintUsageOnly) {
  const std::vector<std::vector<std::string>> helpForms = {
      {"-h"}, {"-help"}, {"--h"}, {"--help"}, {"-help=yes"},
      {"-k", "B", "-h", "-f", "msg.txt"},  // after an accepted option, before the stages
      {"-h", "-undefined"},                // nothing after the request is looked at
  };
  for (const std::vector<std::string>& args : helpForms) {
    SCOPED_TRACE(args.back());
    const std::string dir = makeTempDir();
    writeTextFile(dir + "/msg.txt", "abc");
    const toolResult result = runTool(dir, {.args = args});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, usageText("vigenere"));
    EXPECT_FALSE(readTextFile(dir + "/output.txt"));
  }
}

TEST(CliReports, UsageHeaderRepeatsTheInvocation) {
  for (const std::string programName : {"/usr/local/bin/tool", "./vigenere", ""}) {
    SCOPED_TRACE(programName);
    const toolResult result =
        runTool(makeTempDir(), {.args = {"--help"}, .programName = programName});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.err, usageText(programName));
  }
}

// Each message leaves in the writes a reader sees as its units: a report line in one write, so
// lines of concurrent writers never interleave; the usage header and each entry in one apiece.
TEST(CliReports, EachMessageGoesOutInItsOwnWrites) {
  const std::string header = "Usage of v:\n";
  const std::string fEntry = "  -f string\n    \tSpecify file to encrypt.\n";
  const std::string kEntry = "  -k string\n    \tSpecify key word.\n";
  const toolRun help = {.args = {"-h"}, .programName = "v", .stderrMode = toolRun::stderrRecords};
  EXPECT_EQ(runTool(makeTempDir(), help).errWrites,
            (std::vector<std::string>{header, fEntry, kEntry}));

  toolRun optionError = help;
  optionError.args = {"-x"};
  EXPECT_EQ(runTool(makeTempDir(), optionError).errWrites,
            (std::vector<std::string>{"flag provided but not defined: -x\n", header, fEntry,
                                      kEntry}));

  toolRun fatal = help;
  fatal.args = {"-f", "none"};
  const toolResult result = runTool(makeTempDir(), fatal);
  ASSERT_EQ(result.errWrites.size(), 1u);
  EXPECT_EQ(result.errWrites[0].substr(20), "open none: no such file or directory\n");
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
    const std::string dir = makeTempDir();
    const toolResult result = runTool(dir, {.args = row.args, .programName = "./v"});
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, row.line + "\n" + usageText("./v"));
    EXPECT_FALSE(readTextFile(dir + "/output.txt"));
  }
}

enum fixture { oldOutput, outputDirectory, outputWriteOnly, readOnlyDirectory, outputFull };

struct fatalCase {
  const char* name;
  std::vector<std::string> args;
  std::string errorText;
  fixture setup = oldOutput;
  bool unprivileged = false;
  bool noArgumentsAtAll = false;
};

const fatalCase fatalCases[] = {
    {"missingFile", {"-f", "notes.txt"}, "open notes.txt: no such file or directory"},
    {"fileAbsent", {"-k", "B"}, "open : no such file or directory"},
    {"noArgumentsAtAll", {}, "open : no such file or directory", oldOutput, false, true},
    {"keyTakesHelpAsValue", {"-k", "-h"}, "open : no such file or directory"},
    {"helpAfterNonOption", {"notes.txt", "-h"}, "open : no such file or directory"},
    {"throughAFile", {"-f", "msg.txt/x"}, "open msg.txt/x: not a directory"},
    {"directoryAsMessage", {"-f", "inbox"}, "read inbox: is a directory"},
    {"symlinkLoop", {"-f", "loop"}, "open loop: too many levels of symbolic links"},
    {"nameTooLong", {"-f", std::string(300, 'n')},
     "open " + std::string(300, 'n') + ": file name too long"},
    {"pathWithLineFeed", {"-f", "two\nlines"}, "open two\nlines: no such file or directory"},
    {"messageNotReadable", {"-f", "secret.txt"}, "open secret.txt: permission denied", oldOutput,
     true},
    {"outputIsDirectory", {"-k", "B", "-f", "msg.txt"}, "open output.txt: is a directory",
     outputDirectory},
    {"outputNotReadable", {"-k", "B", "-f", "msg.txt"}, "open output.txt: permission denied",
     outputWriteOnly, true},
    {"directoryNotWritable", {"-k", "B", "-f", "msg.txt"}, "open output.txt: permission denied",
     readOnlyDirectory, true},
    {"messageReportedBeforeOutput", {"-k", "B", "-f", "notes.txt"},
     "open notes.txt: no such file or directory", readOnlyDirectory, true},
    {"deviceFull", {"-k", "B", "-f", "msg.txt"}, "write output.txt: no space left on device",
     outputFull},
};

// Makes the directory a fatal row runs in.
std::string prepare(fixture setup) {
  const std::string dir = makeTempDir();
  writeTextFile(dir + "/msg.txt", "abc");
  writeTextFile(dir + "/secret.txt", "abc", 0000);
  ::mkdir((dir + "/inbox").c_str(), 0755);
  ::symlink("loop", (dir + "/loop").c_str());
  const std::string output = dir + "/output.txt";
  switch (setup) {
    case oldOutput: writeTextFile(output, "old"); break;
    case outputDirectory: ::mkdir(output.c_str(), 0755); break;
    case outputWriteOnly: writeTextFile(output, "old", 0222); break;
    case readOnlyDirectory: ::chmod(dir.c_str(), 0555); break;
    case outputFull: ::symlink("/dev/full", output.c_str()); break;
  }
  return dir;
}

TEST(CliReports, FatalReportsCarryTheFirstFailure) {
  for (const fatalCase& row : fatalCases) {
    SCOPED_TRACE(row.name);
    const std::string dir = prepare(row.setup);
    const toolResult result = runTool(dir, {.args = row.args,
                                            .noArgumentsAtAll = row.noArgumentsAtAll,
                                            .unprivileged = row.unprivileged});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, "");
    ASSERT_TRUE(looksLikeTimeStamp(result.err)) << result.err;
    EXPECT_EQ(result.err.substr(20), row.errorText + "\n");
    if (row.setup == oldOutput || row.setup == outputWriteOnly) {
      EXPECT_EQ(readTextFile(dir + "/output.txt"), "old");
    }
    if (row.setup == readOnlyDirectory) {
      EXPECT_FALSE(readTextFile(dir + "/output.txt"));
      ::chmod(dir.c_str(), 0755);
    }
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

// Zones without daylight saving time, so the offset is fixed whatever the date.
const zoneCase zoneCases[] = {
    {"emptyIsUtc", "", 0},
    {"utcByName", "UTC", 0},
    {"namedZone", "Asia/Kolkata", 19800},
    {"leadingColonDropped", ":Asia/Tokyo", 32400},
    {"absoluteZoneFile", "/usr/share/zoneinfo/Asia/Kathmandu", 20700},
    {"unknownNameIsUtc", "Nowhere/Special", 0},
    {"ruleStringIsUtc", "JST-9", 0},
    {"fileThatIsNoZoneIsUtc", "/dev/null", 0},
};

TEST(CliReports, TimeStampFollowsTz) {
  for (const zoneCase& row : zoneCases) {
    SCOPED_TRACE(row.name);
    const time_t before = ::time(nullptr);
    const toolResult result = runTool(makeTempDir(), {.args = {"-f", "none"}, .tz = row.tz});
    const time_t after = ::time(nullptr);
    ASSERT_EQ(result.status, 1);
    ASSERT_TRUE(looksLikeTimeStamp(result.err)) << result.err;
    const std::string stamp = result.err.substr(0, 20);
    bool matched = false;
    for (time_t t = before; t <= after; ++t) matched = matched || stamp == stampAt(t, row.offsetSeconds);
    EXPECT_TRUE(matched) << stamp << " vs " << stampAt(before, row.offsetSeconds);
  }
}

const std::vector<std::string> oneOfEachEnding[] = {
    {"-h"},                  // help
    {"-x"},                  // option error
    {"-f", "missing.txt"},   // fatal report
};

TEST(CliReports, ClosedReaderOfStandardErrorEndsRunBySigpipe) {
  for (const bool ignored : {false, true}) {
    for (const std::vector<std::string>& args : oneOfEachEnding) {
      SCOPED_TRACE(args.front() + (ignored ? " with SIGPIPE ignored" : ""));
      const toolResult result = runTool(makeTempDir(),
          {.args = args, .stderrMode = toolRun::stderrBrokenPipe, .ignoreSigpipe = ignored});
      EXPECT_EQ(result.signal, SIGPIPE);
    }
  }
}

TEST(CliReports, ClosedStandardErrorKeepsStatuses) {
  const int expected[] = {0, 2, 1};
  for (size_t i = 0; i < std::size(oneOfEachEnding); ++i) {
    SCOPED_TRACE(oneOfEachEnding[i].front());
    const toolResult result = runTool(
        makeTempDir(), {.args = oneOfEachEnding[i], .stderrMode = toolRun::stderrClosed});
    EXPECT_EQ(result.status, expected[i]);
  }
  const std::string dir = makeTempDir();
  writeTextFile(dir + "/msg.txt", "abc");
  const toolResult result =
      runTool(dir, {.args = {"-k", "B", "-f", "msg.txt"}, .stderrMode = toolRun::stderrClosed});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(readTextFile(dir + "/output.txt"), "bcd");
}

}  // namespace
