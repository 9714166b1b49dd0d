// The built binary in odd process environments: standard descriptors closed at the start, no
// /dev/null (a mount namespace whose /dev is an empty tmpfs), and address-space caps so tight
// that the heap is all but gone. Each run checks its ending and what the files hold after it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "cli_support.hpp"

namespace {

#ifdef TOOL_SANITIZED
constexpr bool toolSanitized = true;
#else
constexpr bool toolSanitized = false;
#endif

// The child's status when it could not make the namespace; the tool never ends so.
constexpr int noNamespace = 125;

bool writeWhole(const std::string& path, const std::string& text) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  ::close(fd);
  return written;
}

// In the forked child: a mount namespace of its own (inside a user namespace where one can be
// had, as it can unprivileged) whose /dev is an empty tmpfs, so that /dev/null is missing.
bool leaveDevNullBehind() {
  const uid_t uid = ::geteuid();
  const gid_t gid = ::getegid();
  if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) == 0) {
    if (!writeWhole("/proc/self/setgroups", "deny") ||
        !writeWhole("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") ||
        !writeWhole("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1")) {
      return false;
    }
  } else if (::unshare(CLONE_NEWNS) != 0) {
    return false;
  }
  // Private first, so that the tmpfs can never show in the machine's own /dev.
  return ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
         ::mount("none", "/dev", "tmpfs", 0, nullptr) == 0 && ::access("/dev/null", F_OK) != 0;
}

struct environmentRun {
  std::vector<std::string> args;
  int closedAtStart = -1;  // 0, 1 or 2: the standard descriptor the tool starts without
  bool withoutDevNull = false;
  std::vector<std::string> env = {};  // besides TZ=UTC
};

// Runs the tool in dir as runTool does, but with one standard descriptor closed, and in a
// namespace without /dev/null where asked. Standard error is captured unless it is the one
// closed; status noNamespace means the namespace could not be made.
toolResult runInEnvironment(const std::string& dir, const environmentRun& run) {
  int outPipe[2];
  int errPipe[2];
  if (::pipe2(outPipe, O_CLOEXEC) != 0 || ::pipe2(errPipe, O_CLOEXEC) != 0) {
    throw std::runtime_error("pipe failed");
  }
  std::vector<std::string> argvText = {"vigenere"};
  argvText.insert(argvText.end(), run.args.begin(), run.args.end());
  std::vector<char*> argv;
  for (std::string& arg : argvText) argv.push_back(arg.data());
  argv.push_back(nullptr);
  std::vector<std::string> envText = {"TZ=UTC"};
  envText.insert(envText.end(), run.env.begin(), run.env.end());
  std::vector<char*> envp;
  for (std::string& entry : envText) envp.push_back(entry.data());
  envp.push_back(nullptr);

  const pid_t child = ::fork();
  if (child < 0) throw std::runtime_error("fork failed");
  if (child == 0) {
    const int devNull = ::open("/dev/null", O_RDONLY);
    if (::chdir(dir.c_str()) != 0 || devNull < 0 || ::dup2(devNull, STDIN_FILENO) < 0 ||
        ::dup2(outPipe[1], STDOUT_FILENO) < 0 || ::dup2(errPipe[1], STDERR_FILENO) < 0) {
      ::_exit(127);
    }
    ::umask(022);
    ::signal(SIGPIPE, SIG_DFL);
    if (run.withoutDevNull && !leaveDevNullBehind()) ::_exit(noNamespace);
    if (run.closedAtStart >= 0) ::close(run.closedAtStart);
    ::execve(TOOL_BINARY, argv.data(), envp.data());
    ::_exit(127);
  }
  ::close(outPipe[1]);
  ::close(errPipe[1]);
  toolResult result;
  const auto drain = [](int fd) {
    std::string text;
    char buffer[4096];
    ssize_t got;
    while ((got = ::read(fd, buffer, sizeof buffer)) > 0 || (got < 0 && errno == EINTR)) {
      if (got > 0) text.append(buffer, static_cast<size_t>(got));
    }
    ::close(fd);
    return text;
  };
  result.out = drain(outPipe[0]);
  result.err = drain(errPipe[0]);
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status)) result.status = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
  return result;
}

std::vector<std::string> faultsEnvironment(const std::string& plan) {
  std::vector<std::string> environment = {std::string("LD_PRELOAD=") + FAULT_LIBRARY,
                                          "VIGENERE_FAULTS=" + plan};
  if (toolSanitized) environment.push_back("ASAN_OPTIONS=verify_asan_link_order=0");
  return environment;
}

struct closedNameCase {
  const char* name;
  int closed;
  std::string err;  // after the time stamp; empty where standard error is the one closed
};

// A closed descriptor is no empty message: /dev/stdin then names nothing, and the open says so
// as it would for any name that leads nowhere; what stands in for a closed standard error is
// no file either. Either way an output.txt from an earlier run is left as it was.
const closedNameCase closedNameCases[] = {
    {"/dev/stdin", 0, "open /dev/stdin: no such file or directory\n"},
    {"/dev/fd/0", 0, "open /dev/fd/0: no such file or directory\n"},
    {"/dev/stderr", 2, ""},
};

TEST(CliEnvironment, ClosedDescriptorIsNoEmptyMessage) {
  for (const closedNameCase& row : closedNameCases) {
    SCOPED_TRACE(row.name);
    const std::string dir = makeTempDir();
    writeTextFile(dir + "/output.txt", "old");
    const toolResult result =
        runInEnvironment(dir, {.args = {"-k", "B", "-f", row.name}, .closedAtStart = row.closed});
    EXPECT_EQ(result.status, 1);
    if (row.closed != STDERR_FILENO) {
      ASSERT_TRUE(looksLikeTimeStamp(result.err)) << result.err;
      EXPECT_EQ(result.err.substr(20), row.err);
    }
    EXPECT_EQ(readTextFile(dir + "/output.txt"), "old");
  }
}

// Enough bytes that writes of 500 split them, enciphered with B.
const std::string message(2000, 'm');
const std::string cipherText(2000, 'n');

struct endingCase {
  const char* name;
  std::string faults;  // the fault plan, or empty
  int status;
  std::string err;     // after the time stamp, when standard error is there to hold it
  std::string output;  // what output.txt, holding "old" before, holds after
};

const endingCase endingCases[] = {
    {"goodRun", "", 0, "", cipherText},
    // Had output.txt taken standard error's place, the report would follow the 1000 bytes.
    {"failedWrite", "write:output.txt:short=500;write:output.txt:ENOSPC@2", 1,
     "write output.txt: no space left on device\n", cipherText.substr(0, 1000)},
    {"failedRead", "read:msg.txt:EIO", 1, "read msg.txt: input/output error\n", "old"},
};

// Checks one run of row with descriptor closed; false when the namespace cannot be made.
bool endsAsItShould(const endingCase& row, int closed, bool withoutDevNull) {
  const std::string dir = makeTempDir();
  writeTextFile(dir + "/msg.txt", message);
  writeTextFile(dir + "/output.txt", "old");
  const toolResult result = runInEnvironment(
      dir, {.args = {"-k", "B", "-f", "msg.txt"},
            .closedAtStart = closed,
            .withoutDevNull = withoutDevNull,
            .env = row.faults.empty() ? std::vector<std::string>{} : faultsEnvironment(row.faults)});
  if (result.status == noNamespace) return false;
  EXPECT_EQ(result.signal, 0);
  EXPECT_EQ(result.status, row.status) << result.err;
  EXPECT_EQ(result.out, "");
  if (closed != STDERR_FILENO && row.status == 0) {
    EXPECT_EQ(result.err, "");
  } else if (closed != STDERR_FILENO) {
    EXPECT_TRUE(looksLikeTimeStamp(result.err)) << result.err;
    EXPECT_EQ(result.err.substr(std::min<size_t>(20, result.err.size())), row.err);
  }
  EXPECT_EQ(readTextFile(dir + "/msg.txt"), message);
  EXPECT_EQ(readTextFile(dir + "/output.txt"), row.output);
  return true;
}

// A closed descriptor is taken by no file of ours that a report could land in, and changes
// neither the status nor what the files hold.
TEST(CliEnvironment, ClosedStandardDescriptorTakesNoReport) {
  for (int closed = 0; closed <= 2; ++closed) {
    for (const endingCase& row : endingCases) {
      SCOPED_TRACE(std::string(row.name) + ", descriptor " + std::to_string(closed) + " closed");
      endsAsItShould(row, closed, false);
    }
  }
}

// A minimal container or chroot may have no /dev/null: nothing the tool needs is missing, so
// every run still ends as it would anywhere.
TEST(CliEnvironment, NoDevNullChangesNoEnding) {
  for (int closed = -1; closed <= 2; ++closed) {
    for (const endingCase& row : endingCases) {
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
  std::string err;               // after the time stamp, for status 1
  bool needsMemory = false;      // may end instead in the report of memory it could not get
};

const cappedCase cappedCases[] = {
    {"help", {"-h"}, 0, usageText("vigenere")},
    {"optionError", {"-x"}, 2, "flag provided but not defined: -x\n" + usageText("vigenere")},
    {"missingFile", {"-f", "missing.txt"}, 1, "open missing.txt: no such file or directory\n"},
    {"goodRun", {"-k", "B", "-f", "msg.txt"}, 0, "", true},
};

// From the cap at which the tool starts at all (below it, the loader gives up with 127) up to
// one well above where a good run first succeeds: every run ends by a status, never a signal,
// and says in full what it has to say, a good run that cannot get its memory included.
TEST(CliEnvironment, AddressSpaceCapsEndEveryRunByStatus) {
  if (toolSanitized) {
    GTEST_SKIP() << "the tool is built with sanitizers, whose shadow memory does not fit under "
                    "a small address-space limit";
  }
  const std::string dir = makeTempDir();
  const std::string bigMessage(64 * kibibyte, 'm');
  writeTextFile(dir + "/msg.txt", bigMessage);
  const auto run = [&](const cappedCase& row, size_t cap) {
    ::unlink((dir + "/output.txt").c_str());
    return runTool(dir, {.args = row.args, .addressSpaceLimit = cap});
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
  for (size_t cap = loaderRefuses; !firstGoodRun || cap < *firstGoodRun + 512 * kibibyte; cap += fine) {
    ASSERT_LT(cap, size_t{256} << 20) << "no good run under any cap";
    for (const cappedCase& row : cappedCases) {
      SCOPED_TRACE(std::string(row.name) + " under " + std::to_string(cap / kibibyte) + " KiB");
      const toolResult result = run(row, cap);
      ASSERT_EQ(result.signal, 0) << result.err;
      if (result.status == 127) continue;  // the loader could not map the libraries
      ++started;
      if (row.needsMemory && result.status == 1) {
        ASSERT_TRUE(looksLikeTimeStamp(result.err)) << result.err;
        EXPECT_EQ(result.err.substr(20), "read msg.txt: cannot allocate memory\n");
        EXPECT_FALSE(readTextFile(dir + "/output.txt"));
        continue;
      }
      EXPECT_EQ(result.status, row.status) << result.err;
      if (row.status == 1) {
        ASSERT_TRUE(looksLikeTimeStamp(result.err)) << result.err;
        EXPECT_EQ(result.err.substr(20), row.err);
      } else {
        EXPECT_EQ(result.err, row.err);
      }
      if (row.needsMemory && result.status == 0) {
        EXPECT_EQ(readTextFile(dir + "/output.txt"), std::string(bigMessage.size(), 'n'));
        if (!firstGoodRun) firstGoodRun = cap;
      }
    }
  }
  EXPECT_GT(started, 0u);
}

}  // namespace
