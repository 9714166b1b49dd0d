// SPDX-License-Identifier: MIT
// Fork, set the child up (directory, umask, signals, descriptors, user, limits), exec the tool,
// collect; hold the run to its row's ending; and the test program's main, which picks what
// memcheck runs.
#include "cli_support.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <utility>

namespace {

// Reads fd to its end.
std::string drain(int fd) {
  std::string text;
  char buffer[65536];
  for (;;) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    text.append(buffer, static_cast<size_t>(got));
  }
  return text;
}

// Reads a SOCK_SEQPACKET socket to its end, one record per write the peer made.
std::vector<std::string> drainRecords(int fd) {
  std::vector<std::string> records;
  std::vector<char> buffer(1 << 20);
  for (;;) {
    const ssize_t got = ::read(fd, buffer.data(), buffer.size());
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    records.emplace_back(buffer.data(), static_cast<size_t>(got));
  }
  return records;
}

[[noreturn]] void childFails(const char* what) {
  const std::string line = std::string("child setup failed: ") + what + "\n";
  (void)!::write(STDERR_FILENO, line.data(), line.size());
  ::_exit(127);
}

bool writeWhole(const char* path, const std::string& text) {
  const int fd = ::open(path, O_WRONLY | O_CLOEXEC);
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

// Removes path and everything under it. Each directory is opened up first, since a test may
// have left one unreadable or unwritable; symbolic links are removed, never followed.
void removeTree(const std::string& path) {
  struct stat status {};
  if (::lstat(path.c_str(), &status) != 0) return;
  if (!S_ISDIR(status.st_mode)) {
    ::unlink(path.c_str());
    return;
  }
  ::chmod(path.c_str(), 0700);
  std::vector<std::string> names;
  if (DIR* listing = ::opendir(path.c_str())) {
    while (const dirent* entry = ::readdir(listing)) {
      const std::string name = entry->d_name;
      if (name != "." && name != "..") names.push_back(name);
    }
    ::closedir(listing);
  }
  for (const std::string& name : names) removeTree(path + "/" + name);
  ::rmdir(path.c_str());
}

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

// The valgrind to run the tool under, or nullptr when the tool runs on its own.
const char* memcheckProgram() {
  const char* valgrind = std::getenv("VIGENERE_TEST_VALGRIND");
  return valgrind != nullptr && *valgrind != '\0' ? valgrind : nullptr;
}

std::vector<std::string>& memcheckedTests() {
  static std::vector<std::string> names;
  return names;
}

// A setting from the test's own environment, or fallback when it is unset or empty.
std::string testSetting(const char* name, const char* fallback) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0' ? value : fallback;
}

// A file named by a test setting, made absolute: the child runs in a directory of its own.
std::string fileSetting(const char* name, const char* fallback) {
  const std::string path = testSetting(name, fallback);
  char* resolved = ::realpath(path.c_str(), nullptr);
  if (resolved == nullptr) return path;  // execve or the loader then says what is missing
  std::string absolute = resolved;
  std::free(resolved);
  return absolute;
}

std::string toolBinary() { return fileSetting("VIGENERE_TEST_TOOL", TOOL_BINARY); }

// Where execve finds program: as given when it holds a '/', else the first hit on PATH.
std::string onPath(const std::string& program) {
  if (program.find('/') != std::string::npos) return program;
  const std::string path = testSetting("PATH", "/usr/bin:/bin");
  for (size_t start = 0; start <= path.size();) {
    const size_t end = std::min(path.find(':', start), path.size());
    const std::string directory = end == start ? "." : path.substr(start, end - start);
    if (::access((directory + "/" + program).c_str(), X_OK) == 0) return directory + "/" + program;
    start = end + 1;
  }
  return program;  // execve then fails and the child says so
}

// The words of VIGENERE_TEST_EMULATOR, the qemu-user command the tool runs under, its program
// found on PATH; empty when the tool runs on its own.
const std::vector<std::string>& emulatorCommand() {
  static const std::vector<std::string> words = [] {
    const std::string command = testSetting("VIGENERE_TEST_EMULATOR", "");
    std::vector<std::string> split;
    for (size_t start = 0; start < command.size();) {
      const size_t end = std::min(command.find(' ', start), command.size());
      if (end > start) split.push_back(command.substr(start, end - start));
      start = end + 1;
    }
    if (!split.empty()) split[0] = onPath(split[0]);
    return split;
  }();
  return words;
}

// The argument list that starts the tool under the emulator: qemu's own words, argv[0] through
// -0 (qemu would put the tool's path there), each environment entry through -E, then the tool
// and its arguments. qemu itself starts with an empty environment, so that a preloaded library
// reaches the tool alone: a dynamically linked qemu would load it too.
std::vector<std::string> emulatedArguments(const toolRun& run,
                                           const std::vector<std::string>& environment) {
  if (run.noArgumentsAtAll) {
    throw std::runtime_error("qemu cannot start a program with no arguments at all");
  }
  std::vector<std::string> words = emulatorCommand();
  words.insert(words.end(), {"-0", run.programName});
  for (const std::string& entry : environment) {
    if (entry.find(',') != std::string::npos) {
      throw std::runtime_error("qemu splits -E at commas, so it cannot pass " + entry);
    }
    words.insert(words.end(), {"-E", entry});
  }
  words.push_back(toolBinary());
  words.insert(words.end(), run.args.begin(), run.args.end());
  return words;
}

}  // namespace

bool skipUnderEmulator(const std::string& why) {
  if (emulatorCommand().empty()) return false;
  std::printf("Skipped under the emulator: %s\n", why.c_str());
  std::fflush(stdout);
  return true;
}

tempDir::tempDir() : path(testing::TempDir() + "vigenere-XXXXXX") {
  if (::mkdtemp(path.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  // Wide open, so that a run as an unprivileged user can work here too.
  ::chmod(path.c_str(), 0777);
}

tempDir::~tempDir() {
  if (!path.empty()) removeTree(path);
}

void writeTextFile(const std::string& path, const std::string& content, unsigned mode) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (fd < 0) throw std::runtime_error("cannot create " + path);
  size_t done = 0;
  while (done < content.size()) {
    const ssize_t n = ::write(fd, content.data() + done, content.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) throw std::runtime_error("cannot write " + path);
    done += static_cast<size_t>(n);
  }
  ::close(fd);
  ::chmod(path.c_str(), mode);
}

std::optional<std::string> readTextFile(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string content = drain(fd);
  ::close(fd);
  return content;
}

toolResult runTool(const std::string& dir, const toolRun& run) {
  int outPipe[2];
  int errPipe[2];
  const bool records = run.stderrMode == toolRun::stderrRecords;
  if (::pipe2(outPipe, O_CLOEXEC) != 0 ||
      (records ? ::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, errPipe)
               : ::pipe2(errPipe, O_CLOEXEC)) != 0) {
    throw std::runtime_error("pipe failed");
  }
  if (run.stderrMode == toolRun::stderrBrokenPipe) ::close(errPipe[0]);

  const char* valgrind = memcheckProgram();
  const bool memcheck = valgrind != nullptr;
  const bool emulated = !emulatorCommand().empty();
  if (memcheck && emulated) throw std::runtime_error("memcheck cannot watch an emulated tool");
  std::vector<std::string> environment;
  if (run.tz) environment.push_back("TZ=" + *run.tz);
  environment.insert(environment.end(), run.env.begin(), run.env.end());
  std::vector<std::string> argvText;
  if (emulated) {
    argvText = emulatedArguments(run, environment);
    environment.clear();
  } else if (memcheck) {
    // Memcheck's own output goes to a log, so that standard error stays the tool's alone.
    argvText = {valgrind,
                "--quiet",
                "--error-exitcode=99",
                "--leak-check=full",
                "--log-file=" + testing::TempDir() + "vigenere-valgrind-%p.log",
                toolBinary()};
    argvText.insert(argvText.end(), run.args.begin(), run.args.end());
  } else if (!run.noArgumentsAtAll) {
    argvText.push_back(run.programName);
    argvText.insert(argvText.end(), run.args.begin(), run.args.end());
  }
  std::vector<char*> argv;
  for (std::string& arg : argvText) argv.push_back(arg.data());
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (std::string& entry : environment) envp.push_back(entry.data());
  envp.push_back(nullptr);
  const std::string program = emulated ? argvText[0] : memcheck ? valgrind : toolBinary();

  const pid_t child = ::fork();
  if (child < 0) throw std::runtime_error("fork failed");
  if (child == 0) {
    if (::chdir(dir.c_str()) != 0) childFails("chdir");
    ::umask(run.creationMask);
    ::signal(SIGPIPE, run.sigpipeMode == toolRun::sigpipeIgnored ? SIG_IGN : SIG_DFL);
    sigset_t blocked;
    sigemptyset(&blocked);
    if (run.sigpipeMode == toolRun::sigpipeBlocked) sigaddset(&blocked, SIGPIPE);
    if (::sigprocmask(SIG_SETMASK, &blocked, nullptr) != 0) childFails("signal mask");
    const int devNull = ::open("/dev/null", O_RDONLY | O_CLOEXEC);  // dup2 clears it on 0
    if (devNull < 0 || ::dup2(devNull, STDIN_FILENO) < 0) childFails("stdin");
    if (::dup2(outPipe[1], STDOUT_FILENO) < 0) childFails("stdout");
    if (run.stderrMode != toolRun::stderrClosed && ::dup2(errPipe[1], STDERR_FILENO) < 0) {
      childFails("stderr");
    }
    if (run.withoutDevNull && !leaveDevNullBehind()) ::_exit(noNamespace);
    // Closed last, so that nothing above can take their places again.
    if (run.stdinClosed) ::close(STDIN_FILENO);
    if (run.stdoutClosed) ::close(STDOUT_FILENO);
    if (run.stderrMode == toolRun::stderrClosed) ::close(STDERR_FILENO);
    // Only root needs to drop; anyone else already meets the permission checks.
    if (run.unprivileged && ::geteuid() == 0 &&
        (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0)) {
      childFails("drop privileges");
    }
    if (run.addressSpaceLimit != 0) {
      const struct rlimit limit = {run.addressSpaceLimit, run.addressSpaceLimit};
      if (::setrlimit(RLIMIT_AS, &limit) != 0) childFails("address space limit");
    }
    ::execve(program.c_str(), argv.data(), envp.data());
    childFails("execve");
  }
  ::close(outPipe[1]);
  ::close(errPipe[1]);
  // The watchdog kills a run that outlives its limit; the child is waited for without being
  // reaped first, so that its pid cannot have gone to another process when the kill comes.
  std::mutex doneLock;
  std::condition_variable doneSignal;
  bool done = false;
  std::thread watchdog;
  if (run.timeLimitSeconds != 0) {
    watchdog = std::thread([&] {
      std::unique_lock<std::mutex> guard(doneLock);
      if (!doneSignal.wait_for(guard, std::chrono::seconds(run.timeLimitSeconds),
                               [&] { return done; })) {
        ::kill(child, SIGKILL);
      }
    });
  }
  toolResult result;
  result.out = drain(outPipe[0]);
  if (records) {
    result.errWrites = drainRecords(errPipe[0]);
    for (const std::string& record : result.errWrites) result.err += record;
  } else if (run.stderrMode != toolRun::stderrBrokenPipe) {
    result.err = drain(errPipe[0]);
  }
  ::close(outPipe[0]);
  if (run.stderrMode != toolRun::stderrBrokenPipe) ::close(errPipe[0]);
  siginfo_t ended{};
  while (::waitid(P_PID, static_cast<id_t>(child), &ended, WEXITED | WNOWAIT) < 0 &&
         errno == EINTR) {
  }
  {
    const std::lock_guard<std::mutex> guard(doneLock);
    done = true;
  }
  doneSignal.notify_one();
  if (watchdog.joinable()) watchdog.join();
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status)) result.status = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
  if (memcheck) {
    const std::string log =
        testing::TempDir() + "vigenere-valgrind-" + std::to_string(child) + ".log";
    if (result.status == 99) {
      result.err.append("\n").append(readTextFile(log).value_or("(no memcheck log)"));
    }
    ::unlink(log.c_str());
  }
  return result;
}

bool looksLikeTimeStamp(const std::string& text) {
  if (text.size() < 20) return false;
  const std::string shape = "dddd/dd/dd dd:dd:dd ";
  for (size_t i = 0; i < shape.size(); ++i) {
    const bool digit = text[i] >= '0' && text[i] <= '9';
    if (shape[i] == 'd' ? !digit : text[i] != shape[i]) return false;
  }
  return true;
}

std::string usageText(const std::string& programName) {
  return "Usage of " + programName +
         ":\n"
         "  -f string\n"
         "    \tSpecify file to encrypt.\n"
         "  -k string\n"
         "    \tSpecify key word.\n";
}

std::vector<std::string> faultsEnvironment(const std::string& plan) {
  std::vector<std::string> environment = {
      "LD_PRELOAD=" + fileSetting("VIGENERE_TEST_FAULT_LIBRARY", FAULT_LIBRARY),
      "VIGENERE_FAULTS=" + plan};
  // A sanitized tool wants its runtime first among the libraries; ours only passes calls on
  // to it, so that order does not matter here.
  if (toolSanitized) environment.push_back("ASAN_OPTIONS=verify_asan_link_order=0");
  return environment;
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

toolResult expectEnding(const tempDir& dir, const toolRun& run, const ending& expected) {
  const std::string output = dir / "output.txt";
  const fileState before = stateOf(output);
  const toolResult result = runTool(dir.path, run);
  if (expected.signal != 0) {
    EXPECT_EQ(result.signal, expected.signal)
        << "status " << result.status << ", err " << result.err;
  } else {
    EXPECT_EQ(result.signal, 0);
    EXPECT_EQ(result.status, expected.status) << result.err;
  }
  EXPECT_EQ(result.out, "");
  if (expected.err && expected.stamped) {
    EXPECT_TRUE(looksLikeTimeStamp(result.err)) << testing::PrintToString(result.err);
    const std::string report = result.err.size() < 20 ? result.err : result.err.substr(20);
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

bool markMemchecked(const char* testName) {
  memcheckedTests().push_back(testName);
  return true;
}

// Under memcheck only the tests marked for it run, unless a filter was given.
int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  if (memcheckProgram() != nullptr && GTEST_FLAG_GET(filter) == "*") {
    std::string filter;
    for (const std::string& name : memcheckedTests()) filter += (filter.empty() ? "" : ":") + name;
    if (filter.empty()) {
      std::fputs("no test is marked MEMCHECKED_TEST\n", stderr);
      return 1;
    }
    GTEST_FLAG_SET(filter, filter);
  }
  return RUN_ALL_TESTS();
}
