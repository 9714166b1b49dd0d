// SPDX-License-Identifier: MIT
// Runs the built tool as a user would: in a fresh directory, with an explicit argument list
// and environment, capturing standard output, standard error and the way it ended; and the
// helper processes and settings (faults, a mount namespace, memcheck, an emulator) a run needs.
#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>
#include <time.h>

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

// A new empty directory under testing::TempDir(), open to every user so that an unprivileged
// run can work in it. Removed with everything in it when it goes out of scope, whatever the
// test or the tool left there and whatever modes they left it with.
struct tempDir {
  tempDir();
  tempDir(tempDir&&) = delete;
  tempDir(const tempDir&) = delete;
  tempDir& operator=(const tempDir&) = delete;
  tempDir& operator=(tempDir&&) = delete;
  ~tempDir();

  std::string operator/(const std::string& name) const { return path + "/" + name; }

  std::string path;
};

struct toolRun {
  std::vector<std::string> args = {};  // after the program name
  std::string programName = "vigenere";
  bool noArgumentsAtAll = false;          // start with an empty argument list, not even argv[0]
  std::optional<std::string> tz = "UTC";  // nullopt = unset; else only MALLOC_PERTURB_ is set
  // Run as uid/gid 65534 (when root), from copies of the tool and the fault library that the
  // user can reach; where it cannot run them, the run ends with status noUnprivilegedRun, the
  // reason in err, and the tool never runs.
  bool unprivileged = false;
  mode_t creationMask = 022;  // the umask the tool starts with
  // stderrRecords: a datagram-like socket, so that each write(2) arrives as one record.
  enum {
    stderrCaptured,
    stderrRecords,
    stderrClosed,
    stderrBrokenPipe
  } stderrMode = stderrCaptured;
  bool stdinClosed = false;   // start without descriptor 0 (otherwise /dev/null)
  bool stdoutClosed = false;  // start without descriptor 1 (otherwise captured)
  // In a mount namespace whose /dev is an empty tmpfs, as in a minimal container; where no
  // such namespace can be made, the run ends with status noNamespace and the tool never runs.
  bool withoutDevNull = false;
  // How SIGPIPE stands at start: some shells ignore it, some job runners block it.
  enum { sigpipeDefault, sigpipeIgnored, sigpipeBlocked } sigpipeMode = sigpipeDefault;
  std::vector<std::string> env = {};  // further "NAME=value" entries, for test machinery only
  size_t addressSpaceLimit = 0;       // RLIMIT_AS in bytes for the tool; 0 = inherited
  // RLIMIT_FSIZE in bytes for the tool, with SIGXFSZ at its default action as a parent would
  // leave it; 0 = inherited.
  size_t fileSizeLimit = 0;
  unsigned timeLimitSeconds = 0;  // killed by SIGKILL after this long; 0 = no limit
};

// The status of a run that asked for a namespace this machine cannot make; the tool never ends so.
constexpr int noNamespace = 125;
// The status of an unprivileged run that this machine cannot make; the tool never ends so.
constexpr int noUnprivilegedRun = 124;

struct toolResult {
  int status = -1;  // exit status, or -1 when ended by a signal
  int signal = 0;
  std::string out;
  std::string err;
  std::vector<std::string> errWrites;  // with stderrRecords: err as the writes that made it
};

// True when the tool under test is built with AddressSanitizer and UndefinedBehaviorSanitizer.
#ifdef TOOL_SANITIZED
inline constexpr bool toolSanitized = true;
#else
inline constexpr bool toolSanitized = false;
#endif

// The environment entries that preload the fault-injection library into the tool: its system
// calls then fail as plan says, and with clock given, its clock reads that many seconds after
// the epoch, however long the run takes.
std::vector<std::string> faultsEnvironment(const std::string& plan,
                                           std::optional<time_t> clock = std::nullopt);

// True when the tool reserves room for output.txt in directory before it writes: this build
// makes reservations, and the file system there takes them.
bool reservationsWorkIn(const std::string& directory);

void writeTextFile(const std::string& path, const std::string& content, unsigned mode = 0644);

// The file's bytes, or nullopt when it cannot be read.
std::optional<std::string> readTextFile(const std::string& path);

// Runs the tool with dir as its working directory. With VIGENERE_TEST_VALGRIND set to the path
// of valgrind in the test's own environment, the tool runs under memcheck: argv[0] is then the
// binary's path, and a memcheck finding ends the run with status 99 and its log in err.
// With VIGENERE_TEST_EMULATOR set to a qemu-user command ("qemu-aarch64 -L /usr/aarch64-linux-gnu",
// "qemu-x86_64 -cpu Nehalem"), the tool runs under it, with its argv[0] and environment as the row
// gives them. VIGENERE_TEST_TOOL and VIGENERE_TEST_FAULT_LIBRARY name another build's tool and
// fault library, such as a cross build's, in place of this build's.
toolResult runTool(const std::string& dir, const toolRun& run);

// Makes the calling process a mount namespace of its own, inside a user namespace where one
// can be had (as it can unprivileged), with every mount private to it; false when neither can
// be made. For forked processes only: the test program itself keeps the machine's mounts.
bool enterOwnMountNamespace();

// Runs check in a forked helper process, so that what it changes for itself (a mount
// namespace, a resource limit) never reaches the test program. Failed checks in the helper are
// printed as it meets them and fail the calling test. check returns false when it cannot make
// its set-up; then so does inHelperProcess, and the caller skips.
bool inHelperProcess(const std::function<bool()>& check);

// True when the tool runs under the emulator, after printing why the test or row that asks
// cannot run there; a test then calls GTEST_SKIP(), a row of a table is passed over.
bool skipUnderEmulator(const std::string& why);

// Marks the test suite.name as one that also runs under memcheck; used through
// MEMCHECKED_TEST only.
bool markMemchecked(const char* testName);

// TEST for a black-box test that memcheck runs too (cmake -DVALGRIND_TESTS=ON): none of its
// runs compares argv[0], which valgrind changes, or preloads a library of its own. The mark is
// made with the test's own name, so renaming the test cannot leave it out.
#define MEMCHECKED_TEST(suite, name)                                                          \
  [[maybe_unused]] const bool suite##_##name##_memchecked = markMemchecked(#suite "." #name); \
  TEST(suite, name)
