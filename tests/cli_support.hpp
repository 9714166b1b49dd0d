// Runs the built tool as a user would: in a fresh directory, with an explicit argument list
// and environment, capturing standard output, standard error and the way it ended.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

struct toolRun {
  std::vector<std::string> args;        // after the program name
  std::string programName = "vigenere";
  bool noArgumentsAtAll = false;        // start with an empty argument list, not even argv[0]
  std::optional<std::string> tz = "UTC";  // the only environment variable; nullopt = unset
  bool unprivileged = false;            // run as uid/gid 65534
  // stderrRecords: a datagram-like socket, so that each write(2) arrives as one record.
  enum { stderrCaptured, stderrRecords, stderrClosed, stderrBrokenPipe } stderrMode = stderrCaptured;
  bool ignoreSigpipe = false;           // start with SIGPIPE ignored, as some shells do
  std::vector<std::string> env = {};    // further "NAME=value" entries, for test machinery only
  size_t addressSpaceLimit = 0;         // RLIMIT_AS in bytes for the tool; 0 = inherited
};

struct toolResult {
  int status = -1;  // exit status, or -1 when ended by a signal
  int signal = 0;
  std::string out;
  std::string err;
  std::vector<std::string> errWrites;  // with stderrRecords: err as the writes that made it
};

// A new empty directory under the test temp directory.
std::string makeTempDir();

void writeTextFile(const std::string& path, const std::string& content, unsigned mode = 0644);

// The file's bytes, or nullopt when it cannot be read.
std::optional<std::string> readTextFile(const std::string& path);

// Runs the tool with dir as its working directory. With VIGENERE_TEST_VALGRIND set to the path
// of valgrind in the test's own environment, the tool runs under memcheck: argv[0] is then the
// binary's path, and a memcheck finding ends the run with status 99 and its log in err.
toolResult runTool(const std::string& dir, const toolRun& run);

// The 20-byte time stamp that starts every fatal report: "YYYY/MM/DD hh:mm:ss ".
bool looksLikeTimeStamp(const std::string& text);

// The usage text the tool prints for programName.
std::string usageText(const std::string& programName);
