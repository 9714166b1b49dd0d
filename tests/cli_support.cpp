// Fork, set the child up (directory, umask, descriptors, user), exec the tool, collect.
#include "cli_support.hpp"

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <stdexcept>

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

}  // namespace

std::string makeTempDir() {
  std::string pattern = testing::TempDir() + "vigenere-XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  // Wide open, so that a run as an unprivileged user can work here too.
  ::chmod(pattern.c_str(), 0777);
  return pattern;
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

  const char* valgrind = std::getenv("VIGENERE_TEST_VALGRIND");
  const bool underValgrind = valgrind != nullptr && *valgrind != '\0';
  std::vector<std::string> argvText;
  if (underValgrind) {
    // Memcheck's own output goes to a log, so that standard error stays the tool's alone.
    argvText = {valgrind, "--quiet", "--error-exitcode=99", "--leak-check=full",
                "--log-file=" + testing::TempDir() + "vigenere-valgrind-%p.log", TOOL_BINARY};
    argvText.insert(argvText.end(), run.args.begin(), run.args.end());
  } else if (!run.noArgumentsAtAll) {
    argvText.push_back(run.programName);
    argvText.insert(argvText.end(), run.args.begin(), run.args.end());
  }
  std::vector<char*> argv;
  for (std::string& arg : argvText) argv.push_back(arg.data());
  argv.push_back(nullptr);
  std::string tzEntry = run.tz ? "TZ=" + *run.tz : "";
  std::vector<char*> envp;
  if (run.tz) envp.push_back(tzEntry.data());
  std::vector<std::string> extraEnv = run.env;
  for (std::string& entry : extraEnv) envp.push_back(entry.data());
  envp.push_back(nullptr);
  const std::string program = underValgrind ? valgrind : TOOL_BINARY;

  const pid_t child = ::fork();
  if (child < 0) throw std::runtime_error("fork failed");
  if (child == 0) {
    if (::chdir(dir.c_str()) != 0) childFails("chdir");
    ::umask(022);
    ::signal(SIGPIPE, run.ignoreSigpipe ? SIG_IGN : SIG_DFL);
    const int devNull = ::open("/dev/null", O_RDONLY);
    if (devNull < 0 || ::dup2(devNull, STDIN_FILENO) < 0) childFails("stdin");
    if (::dup2(outPipe[1], STDOUT_FILENO) < 0) childFails("stdout");
    if (run.stderrMode == toolRun::stderrClosed) {
      ::close(STDERR_FILENO);
    } else if (::dup2(errPipe[1], STDERR_FILENO) < 0) {
      childFails("stderr");
    }
    // Only root needs to drop; anyone else already meets the permission checks.
    if (run.unprivileged && ::geteuid() == 0 && (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 ||
                             ::setuid(65534) != 0)) {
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
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status)) result.status = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
  if (underValgrind) {
    const std::string log = testing::TempDir() + "vigenere-valgrind-" + std::to_string(child) + ".log";
    if (result.status == 99) result.err += "\n" + readTextFile(log).value_or("(no memcheck log)");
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
