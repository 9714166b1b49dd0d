// SPDX-License-Identifier: MIT
// The usual endings of a row, and the check that holds a run to one: status or signal,
// standard error byte for byte after the time stamp, an empty standard output, output.txt.
#include "cli_support.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cctype>
#include <utility>

namespace {

// What a path names, so that "as before the run" can be checked for any kind of output.txt:
// a regular file by its bytes, anything else (a directory, a device, a FIFO) by its kind only,
// since reading it could block or never end.
struct fileState {
  mode_t kind = 0;  // 0: absent
  std::string bytes;
  bool operator==(const fileState&) const = default;
};

fileState stateOf(const std::string& path) {
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0) return {};
  fileState state{status.st_mode & S_IFMT, ""};
  if (S_ISREG(status.st_mode)) state.bytes = readTextFile(path).value_or("(unreadable)");
  return state;
}

// Long texts are told apart by their first difference, not printed whole.
std::string difference(const std::string& actual, const std::string& expected) {
  if (actual.size() + expected.size() < 400) {
    return testing::PrintToString(actual) + "\n  expected: " + testing::PrintToString(expected);
  }
  size_t at = 0;
  while (at < actual.size() && at < expected.size() && actual[at] == expected[at]) ++at;
  return std::to_string(actual.size()) + " bytes, expected " + std::to_string(expected.size()) +
         "; first difference at " + std::to_string(at) + ": " +
         testing::PrintToString(actual.substr(at, 40)) + " vs " +
         testing::PrintToString(expected.substr(at, 40));
}

std::string describe(const fileState& state) {
  if (state.kind == 0) return "absent";
  if (state.kind != S_IFREG) return "not a regular file (kind " + std::to_string(state.kind) + ")";
  return "a file of " + std::to_string(state.bytes.size()) + " bytes";
}

}  // namespace

size_t timeStampLength(const std::string& text) {
  size_t yearDigits = 0;
  while (yearDigits < text.size() && std::isdigit(static_cast<unsigned char>(text[yearDigits]))) {
    ++yearDigits;
  }
  if (yearDigits < 4) return 0;
  const std::string shape = "/dd/dd dd:dd:dd ";
  if (text.size() < yearDigits + shape.size()) return 0;
  for (size_t i = 0; i < shape.size(); ++i) {
    const char got = text[yearDigits + i];
    const bool digit = std::isdigit(static_cast<unsigned char>(got)) != 0;
    if (shape[i] == 'd' ? !digit : got != shape[i]) return 0;
  }
  return yearDigits + shape.size();
}

std::string usageText(const std::string& programName) {
  return "Usage of " + programName +
         ":\n"
         "  -f string\n"
         "    \tSpecify file to encrypt.\n"
         "  -k string\n"
         "    \tSpecify key word.\n";
}

ending succeeds(std::string output) { return {.output = std::move(output)}; }

ending fails(const std::string& errorText, std::optional<std::string> output) {
  return {.status = 1, .err = errorText + "\n", .stamped = true, .output = std::move(output)};
}

ending helps(const std::string& programName) { return {.err = usageText(programName)}; }

ending refuses(const std::string& line, const std::string& programName) {
  return {.status = 2, .err = line + "\n" + usageText(programName)};
}

ending killedBy(int signal) { return {.status = -1, .signal = signal, .err = std::nullopt}; }

const std::vector<cliCase>& oneOfEachEnding() {
  // clang-format off
  static const std::vector<cliCase> cases = {
      {"help", {.args = {"-h"}}, helps()},
      {"optionError", {.args = {"-x"}}, refuses("flag provided but not defined: -x")},
      {"fatalReport", {.args = {"-f", "missing.txt"}},
       fails("open missing.txt: no such file or directory")},
  };
  // clang-format on
  return cases;
}

namespace {

// Marks the test skipped, saying why, and lets its other rows go on.
void skipRun(const std::string& why) { GTEST_SKIP() << why; }

}  // namespace

toolResult expectEnding(const tempDir& dir, const toolRun& run, const ending& expected) {
  const std::string output = dir / "output.txt";
  const fileState before = stateOf(output);
  const toolResult result = runTool(dir.path, run);
  if (result.status == noUnprivilegedRun) {
    skipRun(result.err);
    return result;
  }
  if (expected.signal != 0) {
    EXPECT_EQ(result.signal, expected.signal)
        << "status " << result.status << ", err " << result.err;
  } else {
    EXPECT_EQ(result.signal, 0);
    EXPECT_EQ(result.status, expected.status) << result.err;
  }
  EXPECT_EQ(result.out, "");
  if (expected.err && expected.stamped) {
    const size_t stamp = timeStampLength(result.err);
    EXPECT_NE(stamp, 0u) << "no time stamp: " << testing::PrintToString(result.err);
    const std::string report = result.err.substr(stamp);
    EXPECT_TRUE(report == *expected.err)
        << "after the stamp: " << difference(report, *expected.err);
  } else if (expected.err) {
    EXPECT_TRUE(result.err == *expected.err)
        << "standard error: " << difference(result.err, *expected.err);
  }
  const fileState after = stateOf(output);
  if (expected.output) {
    EXPECT_TRUE(after == (fileState{S_IFREG, *expected.output}))
        << "output.txt: "
        << (after.kind == S_IFREG ? difference(after.bytes, *expected.output) : describe(after));
  } else {
    EXPECT_TRUE(after == before) << "output.txt was " << describe(before) << ", is "
                                 << describe(after);
  }
  return result;
}
