// Entry point and driver: the run sequence, the option parser, the two file stages, and every
// byte the tool writes to standard error (usage text, option errors, the fatal report).
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "buffer.hpp"
#include "cipher.hpp"

namespace {

// Some kernels refuse a single transfer above INT_MAX bytes; 1 GiB keeps every request legal.
constexpr size_t maxTransfer = size_t{1} << 30;

// Stands in for an errno when a write accepts no byte and reports no error.
constexpr int noProgress = -1;

// Fixed reason text for a system error code, or nullptr when we have none.
const char* reasonText(int code) {
  switch (code) {
#include "reasons.inc"
    default:
      return nullptr;
  }
}

// Writes all of text: 0, the failing write's errno, or noProgress (took nothing, said nothing).
int writeAll(int fd, std::string_view text) {
  while (!text.empty()) {
    const size_t request = std::min(text.size(), maxTransfer);
    const ssize_t written = ::write(fd, text.data(), request);
    if (written < 0 && errno == EINTR) continue;
    if (written < 0) return errno;
    if (written == 0) return noProgress;
    text.remove_prefix(static_cast<size_t>(written));
  }
  return 0;
}

// What goes to standard error is never checked, except that a reader that has gone away ends
// the run the way it ends any other program that writes into a closed pipe.
void writeStandardError(std::string_view text) {
  if (writeAll(STDERR_FILENO, text) != EPIPE) return;
  ::signal(SIGPIPE, SIG_DFL);
  sigset_t pipeOnly;
  sigemptyset(&pipeOnly);
  sigaddset(&pipeOnly, SIGPIPE);
  ::sigprocmask(SIG_UNBLOCK, &pipeOnly, nullptr);
  ::raise(SIGPIPE);
}

// True when path opens as a compiled zone file.
bool isZoneFile(const std::string& path) {
  // Non-blocking, so a FIFO named by TZ cannot hang the report.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return false;
  char magic[4];
  ssize_t got;
  do {
    got = ::read(fd, magic, sizeof magic);
  } while (got < 0 && errno == EINTR);
  ::close(fd);
  return got == static_cast<ssize_t>(sizeof magic) && std::string_view(magic, 4) == "TZif";
}

// TZ names a zone file or nothing: the C library would also take rule strings such as "JST-9",
// which we do not, so resolve it ourselves and hand the C library an absolute path or UTC.
void selectTimeZone() {
  const char* setting = std::getenv("TZ");
  if (setting != nullptr) {
    std::string_view name = setting;
    if (!name.empty() && name.front() == ':') name.remove_prefix(1);
    std::string path;
    if (!name.empty()) {
      path = name.front() == '/' ? std::string(name) : "/usr/share/zoneinfo/" + std::string(name);
    }
    const std::string zone = !path.empty() && isZoneFile(path) ? ":" + path : "UTC0";
    ::setenv("TZ", zone.c_str(), 1);
  }
  ::tzset();
}

// "YYYY/MM/DD hh:mm:ss " in local time.
std::string timeStamp() {
  selectTimeZone();
  const time_t now = ::time(nullptr);
  struct tm local {};
  ::localtime_r(&now, &local);
  char stamp[64];
  const int length = std::snprintf(stamp, sizeof stamp, "%04d/%02d/%02d %02d:%02d:%02d ",
                                   local.tm_year + 1900, local.tm_mon + 1, local.tm_mday,
                                   local.tm_hour, local.tm_min, local.tm_sec);
  return std::string(stamp, static_cast<size_t>(std::max(length, 0)));
}

// Ends the run: one stamped line on standard error, then status 1, with nothing cleaned up.
[[noreturn]] void fatalReport(const std::string& errorText) {
  writeStandardError(timeStamp() + errorText + "\n");
  ::_exit(1);
}

// "open notes.txt: no such file or directory"; the path goes out exactly as it was used.
std::string errorText(std::string_view operation, std::string_view path, int code) {
  std::string reason;
  if (code == noProgress) {
    reason = "unexpected EOF";
  } else if (const char* known = reasonText(code)) {
    reason = known;
  } else {
    reason = "errno " + std::to_string(code);
  }
  std::string text;
  text.append(operation).append(" ").append(path).append(": ").append(reason);
  return text;
}

struct option {
  std::string_view name;
  std::string_view helpText;
  std::string* value;
};

// The usage text: a header, then each option in byte order of its name, one write apiece.
void usage(std::string_view programName, std::vector<option> options) {
  writeStandardError("Usage of " + std::string(programName) + ":\n");
  std::sort(options.begin(), options.end(),
            [](const option& a, const option& b) { return a.name < b.name; });
  for (const option& entry : options) {
    std::string lines = "  -";
    lines.append(entry.name).append(" string\n    \t").append(entry.helpText).append("\n");
    writeStandardError(lines);
  }
}

[[noreturn]] void optionError(std::string_view programName, const std::vector<option>& options,
                              const std::string& line) {
  writeStandardError(line + "\n");
  usage(programName, options);
  ::_exit(2);
}

struct arguments {
  std::string inputKey;
  std::string inputFile;
};

arguments parseArguments(int argc, char** argv) {
  arguments parsed;
  const std::vector<option> options = {
      {"k", "Specify key word.", &parsed.inputKey},
      {"f", "Specify file to encrypt.", &parsed.inputFile},
  };
  // A start without even a program name is taken as an empty name and no options.
  const std::string_view programName = argc > 0 ? argv[0] : "";

  int next = 1;
  while (next < argc) {
    const std::string_view argument = argv[next];
    if (argument.size() < 2 || argument.front() != '-') break;
    ++next;
    if (argument == "--") break;
    const std::string_view rest = argument.substr(argument[1] == '-' ? 2 : 1);
    if (rest.front() == '-' || rest.front() == '=') {
      optionError(programName, options, "bad flag syntax: " + std::string(argument));
    }
    const size_t equals = rest.find('=');
    const std::string_view name = rest.substr(0, equals);
    if (name == "h" || name == "help") {
      usage(programName, options);
      ::_exit(0);
    }
    const auto declared = std::find_if(options.begin(), options.end(),
                                       [&](const option& entry) { return entry.name == name; });
    if (declared == options.end()) {
      optionError(programName, options, "flag provided but not defined: -" + std::string(name));
    }
    if (equals != std::string_view::npos) {
      *declared->value = rest.substr(equals + 1);
    } else if (next < argc) {
      *declared->value = argv[next++];  // taken whatever it holds, "--" and "-x" included
    } else {
      optionError(programName, options, "flag needs an argument: -" + std::string(name));
    }
  }
  return parsed;
}

int openFile(const std::string& path, int flags) {
  int fd;
  do {
    fd = ::open(path.c_str(), flags, 0666);  // the mode matters only on create; umask applies
  } while (fd < 0 && errno == EINTR);
  return fd;
}

messageText readFile(const std::string& relativePath) {
  const int fd = openFile(relativePath, O_RDONLY | O_CLOEXEC);
  if (fd < 0) fatalReport(errorText("open", relativePath, errno));

  // The reported size is only a first guess: pipes and devices report 0 and still have bytes.
  struct stat status {};
  size_t capacity = 64 * 1024;
  if (::fstat(fd, &status) == 0 && status.st_size > 0) {
    capacity = static_cast<size_t>(status.st_size) + 1;  // + 1 to see the end in one more read
  }
  messageText content;
  bool atEnd = false;
  while (!atEnd) {
    const size_t used = content.size();
    const auto fillToEnd = [&](char* data, size_t size) {
      prepareBuffer(data + used, size - used);
      size_t filled = used;
      while (filled < size) {
        const size_t request = std::min(size - filled, maxTransfer);
        const ssize_t got = ::read(fd, data + filled, request);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) fatalReport(errorText("read", relativePath, errno));
        if (got == 0) {
          atEnd = true;
          break;
        }
        filled += static_cast<size_t>(got);
      }
      return filled;
    };
    try {
      overwrite(content, std::max(capacity, used * 2), fillToEnd);
    } catch (const std::bad_alloc&) {
      fatalReport(errorText("read", relativePath, ENOMEM));
    }
  }
  ::close(fd);
  return content;
}

void writeFile(const std::string& relativePath, const messageText& message) {
  const int file = openFile(relativePath, O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC);
  if (file < 0) fatalReport(errorText("open", relativePath, errno));
  const int failure = writeAll(file, message);
  if (failure != 0) fatalReport(errorText("write", relativePath, failure));
  ::close(file);
}

// A closed 0, 1 or 2 would be handed to the next open, and a report could then land in
// output.txt; /dev/null takes those places first.
void keepStandardDescriptorsOpen() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
    if (::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY) < 0) ::_exit(1);
  }
}

}  // namespace

int main(int argc, char** argv) {
  keepStandardDescriptorsOpen();
  arguments given = parseArguments(argc, argv);
  messageText message = readFile(given.inputFile);
  messageText cipherText;
  // The ciphertext is as large as the message or larger. Running out of memory for it (or for
  // the key schedule) means what running out while reading means, the message is too large
  // to encipher here, so it gets the same report; output.txt is not touched yet.
  try {
    std::vector<keyLetter> keyWord = initKeyWord(validateKeyWord(std::move(given.inputKey)));
    // Refused only now, so a missing message file is still the failure that gets reported.
    if (keyWord.empty() && holdsAsciiLetter(message)) {
      fatalReport("key word holds no ASCII letter");
    }
    cipherText = encryptMessage(std::move(keyWord), std::move(message));
  } catch (const std::bad_alloc&) {
    fatalReport(errorText("read", given.inputFile, ENOMEM));
  }
  // output.txt is opened only once the ciphertext is complete, so an earlier failure leaves
  // it as it was, and -f output.txt reads the old content first.
  writeFile("output.txt", cipherText);
  return 0;
}
