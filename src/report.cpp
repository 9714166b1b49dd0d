// SPDX-License-Identifier: MIT
// Standard error without the heap: the one writer every message goes through, the usage text
// and option errors, and the fatal report with its stamp, zone and reason texts.
#include "report.hpp"

#include <fcntl.h>
#include <limits.h>
#include <signal.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <iterator>
#include <new>
#include <type_traits>

#include "io.hpp"
#include "options.hpp"

namespace {

// Fixed reason text for a system error code, or nullptr when we have none.
const char* reasonText(int code) {
  switch (code) {
#include "reasons.inc"
    default:
      return nullptr;
  }
}

constexpr long long yearsBeforeTm = 1900;  // tm_year counts from 1900

// The bytes appendDecimal writes for value without padding.
constexpr size_t decimalWidth(long long value) {
  size_t width = value < 0 ? 2 : 1;
  for (value /= 10; value != 0; value /= 10) ++width;
  return width;
}

// Whatever tm_year the clock gives, its year and the rest of the stamp fit.
constexpr size_t widestYear =
    std::max(decimalWidth(INT_MIN + yearsBeforeTm), decimalWidth(INT_MAX + yearsBeforeTm));
static_assert(timeStampRoom >= widestYear + std::string_view("/MM/DD hh:mm:ss ").size());

// The message file as -f named it, for the report of memory that cannot be had.
std::string_view messageFile;

// Reports from inside the allocation that failed: a thrown bad_alloc would need memory of its
// own, and with the heap exhausted there may be none even for that.
[[noreturn]] void messageTooLarge() { fatalFileReport("read", messageFile, ENOMEM); }

}  // namespace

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

void usage(std::string_view programName) {
  const std::string_view header[] = {"Usage of ", programName, ":\n"};
  writeStandardError(header);
  for (const option& entry : options) {
    const std::string_view lines[] = {"  -", entry.name, " string\n    \t", entry.helpText, "\n"};
    writeStandardError(lines);
  }
}

void optionErrorReport(std::string_view programName,
                       const std::array<std::string_view, 2>& errorLine) {
  const std::string_view line[] = {errorLine[0], errorLine[1], "\n"};
  writeStandardError(line);
  usage(programName);
  ::_exit(2);
}

bool isZoneFile(const char* path) {
  // Non-blocking, so a FIFO named by TZ cannot hang the report.
  const int fd = openFile(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return false;
  char magic[4];
  const ssize_t got = readAll(fd, magic, sizeof magic);
  ::close(fd);
  return got == static_cast<ssize_t>(sizeof magic) && std::string_view(magic, 4) == "TZif";
}

zoneFile zoneNamedBy(std::string_view setting) {
  if (!setting.empty() && setting.front() == ':') setting.remove_prefix(1);
  if (setting.empty() || setting.front() == '/') return {"", setting};
  return {"/usr/share/zoneinfo/", setting};
}

// The C library would also take rule strings such as "JST-9", which we do not, so it gets the
// zone as an absolute path. The choice stays in a buffer of ours, which putenv puts into the
// environment as it is, so that choosing takes no memory.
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

std::string_view timeStampOf(const struct tm& local, char (&room)[timeStampRoom]) {
  constexpr int yearDigits = 4;  // at least; a later year takes more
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

std::string_view timeStamp(char (&room)[timeStampRoom]) {
  selectTimeZone();
  const time_t now = ::time(nullptr);
  struct tm local {};
  ::localtime_r(&now, &local);
  return timeStampOf(local, room);
}

void fatalFileReport(std::string_view operation, std::string_view path, int code) {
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

void reportMemoryShortageAgainst(std::string_view path) {
  messageFile = path;
  std::set_new_handler(messageTooLarge);
}
