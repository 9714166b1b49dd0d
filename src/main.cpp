// SPDX-License-Identifier: MIT
// Entry point and driver: the run sequence, the two file stages, and every byte the tool
// writes to standard error (usage text, option errors, the fatal report). Nothing on the way
// to standard error needs the heap, so a run short of memory still says what it has to say.
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <new>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "buffer.hpp"
#include "cipher.hpp"
#include "options.hpp"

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

int openFile(const char* path, int flags) {
  int fd;
  do {
    fd = ::open(path, flags, 0666);  // the mode matters only on create; umask applies
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// Reads into data until size bytes are in or the file ends: the count read, which is short
// of size only at the end of the file, or -1 with errno set by the read that failed.
ssize_t readAll(int fd, char* data, size_t size) {
  size_t filled = 0;
  while (filled < size) {
    const ssize_t got = ::read(fd, data + filled, std::min(size - filled, maxTransfer));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return -1;
    if (got == 0) break;
    filled += static_cast<size_t>(got);
  }
  return static_cast<ssize_t>(filled);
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

// Joins the pieces into one write, so that a line or usage entry arrives whole: on the stack,
// or on the heap when longer than any line but one quoting a long argument. Without memory
// even for that, the pieces go out one write each: every byte still arrives.
void writeStandardError(std::span<const std::string_view> pieces) {
  size_t size = 0;
  for (const std::string_view piece : pieces) size += piece.size();
  char onStack[4096];
  char* const joined = size <= sizeof onStack ? onStack : static_cast<char*>(std::malloc(size));
  if (joined == nullptr) {
    for (const std::string_view piece : pieces) writeStandardError(piece);
    return;
  }
  char* end = joined;
  for (const std::string_view piece : pieces) end = std::copy(piece.begin(), piece.end(), end);
  writeStandardError(std::string_view(joined, size));
  if (joined != onStack) std::free(joined);
}

// True when path opens as a compiled zone file.
bool isZoneFile(const char* path) {
  // Non-blocking, so a FIFO named by TZ cannot hang the report.
  const int fd = openFile(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return false;
  char magic[4];
  const ssize_t got = readAll(fd, magic, sizeof magic);
  ::close(fd);
  return got == static_cast<ssize_t>(sizeof magic) && std::string_view(magic, 4) == "TZif";
}

// The zone file a TZ value names, as directory followed by name; an empty name means UTC.
// A leading colon is dropped, a value starting with '/' is a path as it stands, and any other
// value is a name under the system's zone directory. Rule strings such as "JST-9", which the
// C library would also take, are names like any other, so they name no file and give UTC.
struct zoneFile {
  std::string_view directory;
  std::string_view name;
};

zoneFile zoneNamedBy(std::string_view setting) {
  if (!setting.empty() && setting.front() == ':') setting.remove_prefix(1);
  if (setting.empty() || setting.front() == '/') return {"", setting};
  return {"/usr/share/zoneinfo/", setting};
}

// Hands the C library the zone TZ names, as an absolute path, or UTC: it would also take rule
// strings such as "JST-9", which we do not. The choice stays in a buffer of ours, which putenv
// puts into the environment as it is, so that choosing takes no memory.
void selectTimeZone() {
  const char* setting = std::getenv("TZ");
  if (setting != nullptr) {
    // The entry is the prefix, then the zone file's path and its NUL; or UTC's, NUL and all.
    constexpr std::string_view zoneFileEntry = "TZ=:";
    constexpr char utcEntry[] = "TZ=UTC0";
    static char choice[zoneFileEntry.size() + PATH_MAX + 1];
    char* const path = std::copy(zoneFileEntry.begin(), zoneFileEntry.end(), choice);
    const zoneFile zone = zoneNamedBy(setting);
    bool found = false;
    if (!zone.name.empty() && zone.directory.size() + zone.name.size() < PATH_MAX) {
      char* end = std::copy(zone.directory.begin(), zone.directory.end(), path);
      *std::copy(zone.name.begin(), zone.name.end(), end) = '\0';
      found = isZoneFile(path);
    }
    if (!found) std::copy(std::begin(utcEntry), std::end(utcEntry), choice);
    ::putenv(choice);
  }
  ::tzset();
}

// Writes value in decimal at out, zero-padded to at least digits digits; returns the end.
char* appendDecimal(char* out, long long value, int digits) {
  if (value < 0) *out++ = '-';
  unsigned long long rest = value < 0 ? 0 - static_cast<unsigned long long>(value)
                                      : static_cast<unsigned long long>(value);
  char reversed[24];
  int count = 0;
  do {
    reversed[count++] = static_cast<char>('0' + rest % 10);
    rest /= 10;
  } while (rest != 0 || count < digits);
  while (count > 0) *out++ = reversed[--count];
  return out;
}

// Room for a stamp whatever year the clock gives.
constexpr size_t timeStampRoom = 48;

// "YYYY/MM/DD hh:mm:ss " in local time, made in room.
std::string_view timeStamp(char (&room)[timeStampRoom]) {
  selectTimeZone();
  const time_t now = ::time(nullptr);
  struct tm local {};
  ::localtime_r(&now, &local);
  constexpr long long yearsBeforeTm = 1900;  // tm_year counts from 1900
  constexpr int yearDigits = 4;              // at least; a later year takes more
  char* end = appendDecimal(room, local.tm_year + yearsBeforeTm, yearDigits);
  const int fields[] = {local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec};
  // What stands before each field: month and day after a slash, the time after a space, its
  // minute and second after a colon.
  constexpr char separators[] = {'/', '/', ' ', ':', ':'};
  static_assert(std::extent_v<decltype(separators)> == std::extent_v<decltype(fields)>);
  constexpr int fieldDigits = 2;
  for (size_t i = 0; i < std::size(fields); ++i) {
    *end++ = separators[i];
    end = appendDecimal(end, fields[i], fieldDigits);
  }
  *end++ = ' ';
  return std::string_view(room, static_cast<size_t>(end - room));
}

// Ends the run: one stamped line on standard error, then status 1, with nothing cleaned up.
// The error text comes in pieces, joined only by the one write.
template <typename... Pieces>
[[noreturn]] void fatalReport(const Pieces&... errorText) {
  char room[timeStampRoom];
  const std::string_view line[] = {timeStamp(room), std::string_view(errorText)..., "\n"};
  writeStandardError(line);
  ::_exit(1);
}

// "open notes.txt: no such file or directory"; the path goes out exactly as it was used.
[[noreturn]] void fatalFileReport(std::string_view operation, std::string_view path, int code) {
  char number[32] = "errno ";
  std::string_view reason;
  if (code == noProgress) {
    reason = "unexpected EOF";
  } else if (const char* known = reasonText(code)) {
    reason = known;
  } else {
    reason =
        std::string_view(number, static_cast<size_t>(appendDecimal(number + 6, code, 1) - number));
  }
  fatalReport(operation, " ", path, ": ", reason);
}

// The usage text: a header, then each option in byte order of its name, one write apiece.
void usage(std::string_view programName) {
  const std::string_view header[] = {"Usage of ", programName, ":\n"};
  writeStandardError(header);
  for (const option& entry : options) {
    const std::string_view lines[] = {"  -", entry.name, " string\n    \t", entry.helpText, "\n"};
    writeStandardError(lines);
  }
}

[[noreturn]] void optionError(std::string_view programName,
                              const std::array<std::string_view, 2>& errorLine) {
  const std::string_view line[] = {errorLine[0], errorLine[1], "\n"};
  writeStandardError(line);
  usage(programName);
  ::_exit(2);
}

// The message file as -f named it, for the report of memory that cannot be had.
std::string_view messageFile;

// Reports from inside the allocation that failed: a thrown bad_alloc would need memory of its
// own, and with the heap exhausted there may be none even for that.
[[noreturn]] void messageTooLarge() { fatalFileReport("read", messageFile, ENOMEM); }

messageText readFile(const std::string& relativePath) {
  const int fd = openFile(relativePath.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) fatalFileReport("open", relativePath, errno);

  // The reported size is only a first guess: pipes and devices report 0 and still have bytes.
  struct stat status {};
  size_t capacity = 64 * 1024;
  if (::fstat(fd, &status) == 0 && status.st_size > 0) {
    capacity = static_cast<size_t>(status.st_size) + 1;  // + 1 to see the end in one more read
  }
  messageText content;
  for (;;) {
    const size_t used = content.size();
    // A size no buffer can have (a sparse file of exabytes) is memory that cannot be had too.
    const size_t wanted = std::max(capacity, used * 2);
    if (wanted > content.max_size()) fatalFileReport("read", relativePath, ENOMEM);
    overwrite(content, wanted, [&](char* data, size_t size) {
      prepareBuffer(data + used, size - used);
      const ssize_t got = readAll(fd, data + used, size - used);
      if (got < 0) fatalFileReport("read", relativePath, errno);
      return used + static_cast<size_t>(got);
    });
    if (content.size() < wanted) break;  // a read came back short: the end of the file
  }
  ::close(fd);
  return content;
}

// True when the file-size limit would stop a file of length bytes part of the way. Asked
// before anything is touched, since a reservation that keeps the size does not check it.
bool beyondFileSizeLimit(size_t length) {
  struct rlimit limit {};
  return ::getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY &&
         length > limit.rlim_cur;
}

// Stands in for an errno when nothing can be reserved: no such call here, or a file system
// that has none.
constexpr int noReservation = -2;

// Reserves the first length bytes of fd without changing its size, so that the writes that
// follow cannot run out of room: 0, noReservation, or the refusal's errno. Called directly,
// not through posix_fallocate: where the file system lacks the call, that one writes into
// the file block by block, and it can grow the file even when it fails.
int reserveRoom(int fd, size_t length) {
#if defined(FALLOC_FL_KEEP_SIZE) && !defined(VIGENERE_NO_LINUX_CALLS)
  int result;
  do {
    result = ::fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(length));
  } while (result != 0 && errno == EINTR);
  if (result == 0) return 0;
  const int code = errno;
  const bool cannotReserve =
      code == EOPNOTSUPP || code == ENOSYS || code == ENODEV || code == ESPIPE || code == EINVAL;
  return cannotReserve ? noReservation : code;
#else
  (void)fd;
  (void)length;
  return noReservation;
#endif
}

// Sets the size of fd: 0, or the errno of the ftruncate that failed.
int truncateTo(int fd, off_t length) {
  while (::ftruncate(fd, length) != 0) {
    if (errno != EINTR) return errno;
  }
  return 0;
}

// Room for the whole ciphertext is made before the old content goes, so that a file system
// that cannot take it leaves the old content whole: with -f output.txt, that is the message.
// The file is written in place, never through a second file, so it keeps its inode, owner,
// mode and links.
void writeFile(const std::string& relativePath, const messageText& message) {
  if (beyondFileSizeLimit(message.size())) fatalFileReport("write", relativePath, EFBIG);
  const int file = openFile(relativePath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC);
  if (file < 0) fatalFileReport("open", relativePath, errno);
  struct stat status {};
  if (::fstat(file, &status) != 0) fatalFileReport("write", relativePath, errno);
  // A FIFO or a device takes the bytes as they come: there is nothing to reserve or truncate.
  const bool regular = S_ISREG(status.st_mode);
  if (regular) {
    const int refused = message.empty() ? noReservation : reserveRoom(file, message.size());
    if (refused == noReservation) {
      // No room can be had in advance here: the old content goes first, as it always did.
      if (const int failure = truncateTo(file, 0)) fatalFileReport("write", relativePath, failure);
    } else if (refused != 0) {
      // Whatever the refusal still allocated past the old end goes again; the content stays.
      truncateTo(file, status.st_size);
      fatalFileReport("write", relativePath, refused);
    }
  }
  if (const int failure = writeAll(file, message)) fatalFileReport("write", relativePath, failure);
  if (regular) {
    if (const int failure = truncateTo(file, static_cast<off_t>(message.size()))) {
      fatalFileReport("write", relativePath, failure);
    }
  }
  ::close(file);
}

// A closed descriptor 2 would be handed to the next open, and a report could then land in
// output.txt. The root directory takes its place: no write to it succeeds, and a message
// named through it (/dev/stderr) is a directory, not an empty file. Failing that, a pipe's
// reading end. Descriptors 0 and 1 stay as they came, so /dev/stdin names what it names.
void keepStandardErrorTaken() {
  if (::fcntl(STDERR_FILENO, F_GETFD) >= 0 || errno != EBADF) return;
  int placeholder = openFile("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  int ends[2];
  if (placeholder < 0 && ::pipe(ends) == 0) {
    ::close(ends[1]);
    placeholder = ends[0];
  }
  if (placeholder >= 0 && placeholder != STDERR_FILENO) {
    ::dup2(placeholder, STDERR_FILENO);
    ::close(placeholder);
  }
}

// Overwrites with NUL bytes every value the command line gave -k, once the key word is copied
// out: until then any user can read it in the process list (/proc/PID/cmdline), for as long as
// the run takes, and a message from a pipe can keep it there for good. The arguments are the
// process's own memory; everything but the key words stays as it was.
void hideKeyWords(int argc, char** argv) {
  for (int next = 1;;) {
    const optionRead read = readOption(argc, argv, next);
    if (read.outcome != optionRead::set) return;
    if (read.declared->value == &arguments::inputKey) {
      std::fill_n(const_cast<char*>(read.value.data()), read.value.size(), '\0');
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  // A file-size limit then fails the write with EFBIG, which is reported, instead of ending
  // the run by a signal halfway through output.txt.
  ::signal(SIGXFSZ, SIG_IGN);
  keepStandardErrorTaken();
  const commandLine command = parseArguments(argc, argv);
  if (command.request == commandLine::help) {
    usage(command.programName);
    return 0;
  }
  if (command.request == commandLine::optionError) {
    optionError(command.programName, command.errorLine);
  }
  // From here on, running out of memory anywhere means the message is too large to encipher
  // here, so it gets the read's report; output.txt is not touched yet.
  messageFile = command.given.inputFile;
  std::set_new_handler(messageTooLarge);
  std::string inputKey(command.given.inputKey);
  hideKeyWords(argc, argv);
  messageText message = readFile(std::string(command.given.inputFile));
  std::vector<keyLetter> keyWord = initKeyWord(validateKeyWord(std::move(inputKey)));
  // Refused only now, so a missing message file is still the failure that gets reported.
  if (keyWord.empty() && holdsAsciiLetter(message)) {
    fatalReport("key word holds no ASCII letter");
  }
  const messageText cipherText = encryptMessage(std::move(keyWord), std::move(message));
  // output.txt is opened only once the ciphertext is complete, so an earlier failure leaves
  // it as it was, and -f output.txt reads the old content first.
  writeFile("output.txt", cipherText);
  return 0;
}
