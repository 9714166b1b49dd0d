// SPDX-License-Identifier: MIT
// Fork, set the child up (directory, umask, signals, descriptors, user, limits), exec the tool,
// collect; the helper processes and settings a run needs; and the test program's main, which
// picks what memcheck runs.
#include "cli_runner.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <utility>

namespace {

// A SOCK_SEQPACKET socket hands over at most one record per read, cut to the buffer, and a
// record is never longer than its sender's socket buffer, which the kernel caps at
// net.core.wmem_max (208 KiB unless raised); so a buffer of this size never cuts one.
constexpr size_t readBufferSize = size_t{1} << 20;

// Reads fd to its end.
std::string drain(int fd) {
  std::string text;
  std::vector<char> buffer(readBufferSize);
  for (;;) {
    const ssize_t got = ::read(fd, buffer.data(), buffer.size());
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    text.append(buffer.data(), static_cast<size_t>(got));
  }
  return text;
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

}  // namespace

bool enterOwnMountNamespace() {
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
  // Private, so that nothing mounted here can ever show in the machine's own tree.
  return ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
}

namespace {

// In the forked child: a mount namespace of its own whose /dev is an empty tmpfs, so that
// /dev/null is missing.
bool leaveDevNullBehind() {
  return enterOwnMountNamespace() && ::mount("none", "/dev", "tmpfs", 0, nullptr) == 0 &&
         ::access("/dev/null", F_OK) != 0;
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
std::vector<std::string> emulatedArguments(const toolRun& run, const std::string& tool,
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
  words.push_back(tool);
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

namespace {

// The files a run executes or preloads from the build tree.
struct toolFiles {
  std::string tool = toolBinary();
  std::string faultLibrary = fileSetting("VIGENERE_TEST_FAULT_LIBRARY", FAULT_LIBRARY);
};

// Why uid 65534 could not run a program from dir, or "" when it can: every directory on the
// way must let others search it, and the file system must allow execution.
std::string whyUnprivilegedCannotRunFrom(const std::string& dir) {
  struct statvfs fileSystem {};
  if (::statvfs(dir.c_str(), &fileSystem) == 0 && (fileSystem.f_flag & ST_NOEXEC) != 0) {
    return dir + " is on a file system mounted noexec";
  }
  char real[PATH_MAX];
  if (::realpath(dir.c_str(), real) == nullptr) return "cannot resolve " + dir;
  for (std::string step = real; !step.empty(); step.resize(step.rfind('/'))) {
    struct stat status {};
    if (::stat(step.c_str(), &status) != 0 || (status.st_mode & S_IXOTH) == 0) {
      return step + " does not let others enter it";
    }
  }
  return "";
}

void copyFile(const std::string& from, const std::string& to) {
  const std::optional<std::string> bytes = readTextFile(from);
  if (!bytes) throw std::runtime_error("cannot read " + from);
  writeTextFile(to, *bytes, 0755);
}

// Copies of the build tree's files for a run as uid 65534, in a new directory under
// testing::TempDir() that the user can enter: the build tree may lie where it cannot, as in a
// clone under root's home or under mktemp -d. Removed with the directory when this goes out of
// scope. whyNot says why no copies could be run from there.
struct unprivilegedCopies {
  unprivilegedCopies() : path(testing::TempDir() + "vigenere-tools-XXXXXX") {
    if (::mkdtemp(path.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    ::chmod(path.c_str(), 0755);
    whyNot = whyUnprivilegedCannotRunFrom(path);
    if (!whyNot.empty()) return;
    const toolFiles built;
    files = {path + "/vigenere", path + "/fault_inject.so"};
    copyFile(built.tool, files.tool);
    copyFile(built.faultLibrary, files.faultLibrary);
  }
  unprivilegedCopies(unprivilegedCopies&&) = delete;
  unprivilegedCopies(const unprivilegedCopies&) = delete;
  unprivilegedCopies& operator=(const unprivilegedCopies&) = delete;
  unprivilegedCopies& operator=(unprivilegedCopies&&) = delete;
  ~unprivilegedCopies() { removeTree(path); }

  std::string path;
  std::string whyNot;
  toolFiles files;
};

// The program the child execs, its argument list and its whole environment.
struct commandLine {
  std::string program;
  std::vector<std::string> args;
  std::vector<std::string> env;
};

commandLine toolCommandLine(const toolRun& run, const toolFiles& files) {
  commandLine command;
  if (run.tz) command.env.push_back("TZ=" + *run.tz);
  // The C library fills each block it frees with this byte, so that a use after free changes
  // what the tool writes even where the freed block stays mapped; a sanitizer's or memcheck's
  // own allocator ignores it.
  command.env.push_back("MALLOC_PERTURB_=165");
  const std::string builtPreload = "LD_PRELOAD=" + toolFiles{}.faultLibrary;
  for (const std::string& entry : run.env) {
    command.env.push_back(entry == builtPreload ? "LD_PRELOAD=" + files.faultLibrary : entry);
  }
  const char* valgrind = memcheckProgram();
  if (!emulatorCommand().empty()) {
    if (valgrind != nullptr) throw std::runtime_error("memcheck cannot watch an emulated tool");
    command.args = emulatedArguments(run, files.tool, command.env);
    command.program = command.args[0];
    command.env.clear();  // the tool's entries went to it through -E
  } else if (valgrind != nullptr) {
    // Memcheck's own output goes to a log, so that standard error stays the tool's alone.
    command.program = valgrind;
    command.args = {valgrind,
                    "--quiet",
                    "--error-exitcode=99",
                    "--leak-check=full",
                    "--log-file=" + testing::TempDir() + "vigenere-valgrind-%p.log",
                    files.tool};
    command.args.insert(command.args.end(), run.args.begin(), run.args.end());
  } else {
    command.program = files.tool;
    if (!run.noArgumentsAtAll) {
      command.args.push_back(run.programName);
      command.args.insert(command.args.end(), run.args.begin(), run.args.end());
    }
  }
  return command;
}

// The parent's ends ([0]) and the child's ([1]) of the tool's standard output and error.
struct runPipes {
  int out[2];
  int err[2];
};

runPipes openPipes(const toolRun& run) {
  runPipes pipes{};
  const bool records = run.stderrMode == toolRun::stderrRecords;
  if (::pipe2(pipes.out, O_CLOEXEC) != 0 ||
      (records ? ::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pipes.err)
               : ::pipe2(pipes.err, O_CLOEXEC)) != 0) {
    throw std::runtime_error("pipe failed");
  }
  if (run.stderrMode == toolRun::stderrBrokenPipe) ::close(pipes.err[0]);
  return pipes;
}

// The steps below run in the forked child, in this order.

void enterRunDirectory(const std::string& dir, const toolRun& run) {
  if (::chdir(dir.c_str()) != 0) childFails("chdir");
  ::umask(run.creationMask);
}

void setSigpipe(const toolRun& run) {
  ::signal(SIGPIPE, run.sigpipeMode == toolRun::sigpipeIgnored ? SIG_IGN : SIG_DFL);
  sigset_t blocked;
  sigemptyset(&blocked);
  if (run.sigpipeMode == toolRun::sigpipeBlocked) sigaddset(&blocked, SIGPIPE);
  if (::sigprocmask(SIG_SETMASK, &blocked, nullptr) != 0) childFails("signal mask");
}

void connectDescriptors(const toolRun& run, const runPipes& pipes) {
  const int devNull = ::open("/dev/null", O_RDONLY | O_CLOEXEC);  // dup2 clears it on 0
  if (devNull < 0 || ::dup2(devNull, STDIN_FILENO) < 0) childFails("stdin");
  if (::dup2(pipes.out[1], STDOUT_FILENO) < 0) childFails("stdout");
  if (run.stderrMode != toolRun::stderrClosed && ::dup2(pipes.err[1], STDERR_FILENO) < 0) {
    childFails("stderr");
  }
}

// Last of the descriptor steps, so that nothing before can take their places again.
void closeDescriptors(const toolRun& run) {
  if (run.stdinClosed) ::close(STDIN_FILENO);
  if (run.stdoutClosed) ::close(STDOUT_FILENO);
  if (run.stderrMode == toolRun::stderrClosed) ::close(STDERR_FILENO);
}

// Only root needs to drop; anyone else already meets the permission checks.
void dropPrivileges(const toolRun& run) {
  if (run.unprivileged && ::geteuid() == 0 &&
      (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0)) {
    childFails("drop privileges");
  }
}

void setLimits(const toolRun& run) {
  if (run.addressSpaceLimit != 0) {
    const struct rlimit limit = {run.addressSpaceLimit, run.addressSpaceLimit};
    if (::setrlimit(RLIMIT_AS, &limit) != 0) childFails("address space limit");
  }
  if (run.fileSizeLimit != 0) {
    // Only the soft limit, as a shell's ulimit -S sets it.
    struct rlimit limit {};
    if (::getrlimit(RLIMIT_FSIZE, &limit) != 0) childFails("file size limit");
    limit.rlim_cur = run.fileSizeLimit;
    if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) childFails("file size limit");
    ::signal(SIGXFSZ, SIG_DFL);
  }
}

// commandLine as execve takes it, made in the parent so that the child allocates nothing.
struct execArguments {
  const char* program;
  std::vector<char*> argv;
  std::vector<char*> envp;
};

execArguments execArgumentsOf(commandLine& command) {
  execArguments arguments{command.program.c_str(), {}, {}};
  for (std::string& arg : command.args) arguments.argv.push_back(arg.data());
  arguments.argv.push_back(nullptr);
  for (std::string& entry : command.env) arguments.envp.push_back(entry.data());
  arguments.envp.push_back(nullptr);
  return arguments;
}

[[noreturn]] void runChild(const std::string& dir, const toolRun& run, const runPipes& pipes,
                           const execArguments& exec) {
  enterRunDirectory(dir, run);
  setSigpipe(run);
  connectDescriptors(run, pipes);
  if (run.withoutDevNull && !leaveDevNullBehind()) ::_exit(noNamespace);
  closeDescriptors(run);
  dropPrivileges(run);
  setLimits(run);
  ::execve(exec.program, exec.argv.data(), exec.envp.data());
  childFails("execve");
}

// Kills the child by SIGKILL once it has run for limitSeconds (0: never) until the watchdog
// goes out of scope. It must go before the child is reaped, so that the pid cannot have gone
// to another process when the kill comes.
struct watchdog {
  watchdog(pid_t child, unsigned limitSeconds) {
    if (limitSeconds == 0) return;
    thread = std::thread([this, child, limitSeconds] {
      std::unique_lock<std::mutex> guard(lock);
      if (!stopped.wait_for(guard, std::chrono::seconds(limitSeconds), [this] { return done; })) {
        ::kill(child, SIGKILL);
      }
    });
  }
  watchdog(watchdog&&) = delete;
  watchdog(const watchdog&) = delete;
  watchdog& operator=(const watchdog&) = delete;
  watchdog& operator=(watchdog&&) = delete;
  ~watchdog() {
    {
      const std::lock_guard<std::mutex> guard(lock);
      done = true;
    }
    stopped.notify_one();
    if (thread.joinable()) thread.join();
  }

  std::mutex lock;
  std::condition_variable stopped;
  bool done = false;
  std::thread thread;
};

// Standard output and standard error until the child's ends close, each read as it comes: a
// child that fills one pipe while the other is read to its end would wait forever.
void collectOutput(const toolRun& run, const runPipes& pipes, toolResult& result) {
  const bool records = run.stderrMode == toolRun::stderrRecords;
  const int errEnd = run.stderrMode == toolRun::stderrBrokenPipe ? -1 : pipes.err[0];
  pollfd ends[] = {{pipes.out[0], POLLIN, 0}, {errEnd, POLLIN, 0}};  // poll passes over -1
  std::string* const texts[] = {&result.out, &result.err};
  std::vector<char> buffer(readBufferSize);
  while (ends[0].fd >= 0 || ends[1].fd >= 0) {
    if (::poll(ends, 2, -1) < 0) {
      if (errno == EINTR) continue;
      throw std::runtime_error("poll failed");
    }
    for (size_t end = 0; end < 2; ++end) {
      if (ends[end].fd < 0 || ends[end].revents == 0) continue;
      const ssize_t got = ::read(ends[end].fd, buffer.data(), buffer.size());
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) {
        ::close(ends[end].fd);
        ends[end].fd = -1;
        continue;
      }
      texts[end]->append(buffer.data(), static_cast<size_t>(got));
      // From the SOCK_SEQPACKET socket, each read is one write the tool made.
      if (end == 1 && records) {
        result.errWrites.emplace_back(buffer.data(), static_cast<size_t>(got));
      }
    }
  }
}

// Returns once the child has ended, leaving it unreaped.
void awaitEnd(pid_t child) {
  siginfo_t ended{};
  while (::waitid(P_PID, static_cast<id_t>(child), &ended, WEXITED | WNOWAIT) < 0 &&
         errno == EINTR) {
  }
}

void reap(pid_t child, toolResult& result) {
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status)) result.status = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
}

// A memcheck finding's log goes into err; every log is removed.
void takeMemcheckLog(pid_t child, toolResult& result) {
  const std::string log =
      testing::TempDir() + "vigenere-valgrind-" + std::to_string(child) + ".log";
  if (result.status == 99) {
    result.err.append("\n").append(readTextFile(log).value_or("(no memcheck log)"));
  }
  ::unlink(log.c_str());
}

}  // namespace

toolResult runTool(const std::string& dir, const toolRun& run) {
  std::optional<unprivilegedCopies> copies;
  if (run.unprivileged && ::geteuid() == 0) {
    copies.emplace();
    if (!copies->whyNot.empty()) {
      toolResult notRun;
      notRun.status = noUnprivilegedRun;
      notRun.err = "uid 65534 cannot run the tool: " + copies->whyNot;
      return notRun;
    }
  }
  commandLine command = toolCommandLine(run, copies ? copies->files : toolFiles{});
  const execArguments exec = execArgumentsOf(command);
  const runPipes pipes = openPipes(run);
  const pid_t child = ::fork();
  if (child < 0) throw std::runtime_error("fork failed");
  if (child == 0) runChild(dir, run, pipes, exec);
  ::close(pipes.out[1]);
  ::close(pipes.err[1]);
  toolResult result;
  {
    const watchdog guard(child, run.timeLimitSeconds);
    collectOutput(run, pipes, result);
    awaitEnd(child);
  }
  reap(child, result);
  if (memcheckProgram() != nullptr) takeMemcheckLog(child, result);
  return result;
}

std::vector<std::string> faultsEnvironment(const std::string& plan, std::optional<time_t> clock) {
  std::vector<std::string> environment = {"LD_PRELOAD=" + toolFiles{}.faultLibrary,
                                          "VIGENERE_FAULTS=" + plan};
  if (clock) environment.push_back("VIGENERE_CLOCK=" + std::to_string(*clock));
  // A sanitized tool wants its runtime first among the libraries; ours only passes calls on
  // to it, so that order does not matter here.
  if (toolSanitized) environment.push_back("ASAN_OPTIONS=verify_asan_link_order=0");
  return environment;
}

bool reservationsWorkIn(const std::string& directory) {
#if defined(FALLOC_FL_KEEP_SIZE) && !defined(VIGENERE_NO_LINUX_CALLS)
  std::string probe = directory + "/vigenere-reserve-XXXXXX";
  const int fd = ::mkstemp(probe.data());
  if (fd < 0) return false;
  const bool reserved = ::fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, 4096) == 0;
  ::close(fd);
  ::unlink(probe.c_str());
  return reserved;
#else
  (void)directory;
  return false;
#endif
}

namespace {

// The failed checks the running test has met so far.
int failedChecks() {
  const testing::TestResult* result =
      testing::UnitTest::GetInstance()->current_test_info()->result();
  int failed = 0;
  for (int i = 0; i < result->total_part_count(); ++i) {
    if (result->GetTestPartResult(i).failed()) ++failed;
  }
  return failed;
}

}  // namespace

bool inHelperProcess(const std::function<bool()>& check) {
  const int failedBefore = failedChecks();
  std::fflush(stdout);  // or the helper would print it again
  const pid_t helper = ::fork();
  if (helper < 0) throw std::runtime_error("fork failed");
  if (helper == 0) {
    const bool madeItsSetUp = check();
    std::fflush(stdout);  // the helper's failures, printed as it met them
    ::_exit(!madeItsSetUp ? noNamespace : failedChecks() > failedBefore ? 1 : 0);
  }
  int status = 0;
  while (::waitpid(helper, &status, 0) < 0 && errno == EINTR) {
  }
  const bool skipped = WIFEXITED(status) && WEXITSTATUS(status) == noNamespace;
  EXPECT_TRUE(skipped || (WIFEXITED(status) && WEXITSTATUS(status) == 0))
      << (WIFSIGNALED(status)
              ? "the helper process ended by signal " + std::to_string(WTERMSIG(status))
              : std::string("the helper process failed the checks printed above"));
  return !skipped;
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
