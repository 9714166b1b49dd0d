// SPDX-License-Identifier: MIT
// Test-only LD_PRELOAD library: makes open, read, write, close, fallocate and ftruncate of
// chosen files fail, stop short or be interrupted, and madvise requests fail, steered by
// VIGENERE_FAULTS, and stops the clock where VIGENERE_CLOCK says. The tool never reads either
// variable; only the calls a rule names are touched, so standard error and every other file behave
// as usual.
//
// VIGENERE_FAULTS is a list of rules separated by ';', each CALL:PATH:ACTION[@SKIP][*TIMES]:
//   CALL    open, read, write, close, fallocate, ftruncate or madvise; all but open and
//           madvise act on the descriptors opening PATH gave
//   PATH    the path exactly as the tool passes it to open, or #N for descriptor N as it came
//           (#2 is standard error); for madvise the request instead: hugepage, nohugepage,
//           populate (MADV_POPULATE_WRITE), or * for every request
//   ACTION  an errno name (EINTR, EIO, ENOSPC, EDQUOT, ...) or "errno=N" to fail with; for read
//           and write also "zero" to transfer nothing and report no error, or "short=N" to
//           transfer at most N bytes per call; for fallocate also "reserve=N" to reserve the
//           first N bytes for real, keeping the size, on each call that another rule fails, as
//           a file system that fills up part of the way through keeps what it allocated
//   SKIP    matching calls let through untouched before the rule acts (default 0)
//   TIMES   calls the rule then acts on (default 1; "short=N" acts on every call)
// A rule that no call it names can follow ends the run with a message, as one that cannot be
// read does. A failing close still closes the descriptor, as a close that reports an error
// does; a failing fallocate or ftruncate changes nothing beyond what "reserve=N" reserves.
//
// VIGENERE_CLOCK, when set, is a count of seconds since the epoch, negative before it: time and
// clock_gettime's CLOCK_REALTIME then read that second and no other, however long the run takes.
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/types.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

namespace {

enum callKind {
  openCall,
  readCall,
  writeCall,
  closeCall,
  fallocateCall,
  ftruncateCall,
  madviseCall
};

struct faultRule {
  callKind call;
  std::string path;
  int error = 0;  // the errno to fail with; 0 for "zero", "short=N" and "reserve=N"
  bool zero = false;
  size_t shortLimit = 0;  // 0: no limit
  size_t reserve = 0;     // bytes really reserved before another rule fails the call
  unsigned long skip = 0;
  unsigned long times = 1;
  unsigned long seen = 0;  // matching calls so far
};

struct errorName {
  const char* name;
  int code;
};

// clang-format off
const errorName errorNames[] = {
    {"EINTR", EINTR}, {"EIO", EIO}, {"ENOSPC", ENOSPC}, {"EDQUOT", EDQUOT}, {"EFBIG", EFBIG},
    {"ENOMEM", ENOMEM}, {"EACCES", EACCES}, {"EAGAIN", EAGAIN}, {"EROFS", EROFS},
    {"EBADF", EBADF}, {"EPERM", EPERM}, {"EOPNOTSUPP", EOPNOTSUPP}, {"ENOSYS", ENOSYS},
    {"ENODEV", ENODEV}, {"ESPIPE", ESPIPE}, {"EINVAL", EINVAL},
};
// clang-format on

std::vector<faultRule>* rules = nullptr;
// Which path each descriptor was opened from, for the descriptors that a rule names.
std::vector<std::string>* openedPaths = nullptr;

[[noreturn]] void badPlan(std::string_view rule) {
  const std::string line = "fault_inject: cannot follow rule '" + std::string(rule) + "'\n";
  (void)!::write(STDERR_FILENO, line.data(), line.size());
  std::abort();
}

unsigned long parseCount(std::string_view text, std::string_view rule) {
  if (text.empty()) badPlan(rule);
  unsigned long value = 0;
  for (const char digit : text) {
    if (digit < '0' || digit > '9') badPlan(rule);
    value = value * 10 + static_cast<unsigned long>(digit - '0');
  }
  return value;
}

faultRule parseRule(std::string_view rule) {
  const size_t first = rule.find(':');
  const size_t last = rule.rfind(':');
  if (first == std::string_view::npos || first == last) badPlan(rule);
  faultRule parsed;
  const std::string_view call = rule.substr(0, first);
  if (call == "open") {
    parsed.call = openCall;
  } else if (call == "read") {
    parsed.call = readCall;
  } else if (call == "write") {
    parsed.call = writeCall;
  } else if (call == "close") {
    parsed.call = closeCall;
  } else if (call == "fallocate") {
    parsed.call = fallocateCall;
  } else if (call == "ftruncate") {
    parsed.call = ftruncateCall;
  } else if (call == "madvise") {
    parsed.call = madviseCall;
  } else {
    badPlan(rule);
  }
  parsed.path = rule.substr(first + 1, last - first - 1);
  std::string_view action = rule.substr(last + 1);
  if (const size_t star = action.find('*'); star != std::string_view::npos) {
    parsed.times = parseCount(action.substr(star + 1), rule);
    action = action.substr(0, star);
  }
  if (const size_t at = action.find('@'); at != std::string_view::npos) {
    parsed.skip = parseCount(action.substr(at + 1), rule);
    action = action.substr(0, at);
  }
  const bool transfers = parsed.call == readCall || parsed.call == writeCall;
  if (action == "zero") {
    if (!transfers) badPlan(rule);
    parsed.zero = true;
  } else if (action.substr(0, 6) == "short=") {
    parsed.shortLimit = parseCount(action.substr(6), rule);
    if (!transfers || parsed.shortLimit == 0) badPlan(rule);
    if (rule.find('*') == std::string_view::npos)
      parsed.times = std::numeric_limits<unsigned long>::max();
  } else if (action.substr(0, 8) == "reserve=") {
    parsed.reserve = parseCount(action.substr(8), rule);
    if (parsed.call != fallocateCall || parsed.reserve == 0) badPlan(rule);
  } else if (action.substr(0, 6) == "errno=") {
    parsed.error = static_cast<int>(parseCount(action.substr(6), rule));
  } else {
    const auto known = std::find_if(std::begin(errorNames), std::end(errorNames),
                                    [&](const errorName& entry) { return action == entry.name; });
    if (known == std::end(errorNames)) badPlan(rule);
    parsed.error = known->code;
  }
  return parsed;
}

void loadPlan() {
  if (rules != nullptr) return;
  rules = new std::vector<faultRule>;
  openedPaths = new std::vector<std::string>;
  const char* plan = std::getenv("VIGENERE_FAULTS");
  std::string_view rest = plan == nullptr ? "" : plan;
  std::vector<std::string_view> texts;
  while (!rest.empty()) {
    const size_t end = std::min(rest.find(';'), rest.size());
    if (end > 0) {
      texts.push_back(rest.substr(0, end));
      rules->push_back(parseRule(texts.back()));
    }
    rest.remove_prefix(std::min(end + 1, rest.size()));
  }
  // A reservation is made only on the way to a failure, so it needs a rule that fails.
  for (size_t i = 0; i < rules->size(); ++i) {
    const faultRule& reserving = (*rules)[i];
    if (reserving.reserve == 0) continue;
    if (std::none_of(rules->begin(), rules->end(), [&](const faultRule& other) {
          return other.call == reserving.call && other.path == reserving.path && other.error != 0;
        })) {
      badPlan(texts[i]);
    }
  }
}

// The second VIGENERE_CLOCK names, or nullptr to read the real clock. Read at each call, since
// the C library may ask for the time before this library's constructor has run.
const time_t* stoppedClock() {
  static time_t seconds;
  const char* setting = std::getenv("VIGENERE_CLOCK");
  if (setting == nullptr) return nullptr;
  const std::string_view text = setting;
  const bool negative = !text.empty() && text.front() == '-';
  const unsigned long magnitude = parseCount(text.substr(negative ? 1 : 0), text);
  seconds = negative ? -static_cast<time_t>(magnitude) : static_cast<time_t>(magnitude);
  return &seconds;
}

__attribute__((constructor)) void loadPlanAtStart() { loadPlan(); }

bool namedByRule(const std::string& path) {
  return std::any_of(rules->begin(), rules->end(),
                     [&](const faultRule& rule) { return rule.path == path; });
}

// The name rules know fd by: the path it was opened from, else "#N"; empty when no rule
// names it, so the call goes through untouched.
std::string targetOf(int fd) {
  if (fd >= 0 && static_cast<size_t>(fd) < openedPaths->size()) {
    const std::string& path = (*openedPaths)[static_cast<size_t>(fd)];
    if (!path.empty()) return path;
  }
  std::string byNumber(1, '#');
  byNumber += std::to_string(fd);
  return namedByRule(byNumber) ? byNumber : std::string();
}

void remember(int fd, const std::string& path) {
  if (fd < 0) return;
  const auto index = static_cast<size_t>(fd);
  if (index >= openedPaths->size()) openedPaths->resize(index + 1);
  (*openedPaths)[index] = path;
}

// What the rules make of one call.
struct decision {
  int error = 0;      // the errno to fail with; 0: the call goes on
  bool zero = false;  // read, write: transfer nothing and report no error
  size_t limit = std::numeric_limits<size_t>::max();  // read, write: transfer at most this
  size_t reserve = 0;  // fallocate: bytes to reserve for real before failing
};

// Every matching rule counts the call; the first errno among those that act wins.
decision decide(callKind call, const std::string& path) {
  decision made;
  for (faultRule& rule : *rules) {
    if (rule.call != call || rule.path != path) continue;
    const unsigned long index = rule.seen++;
    if (index < rule.skip || index - rule.skip >= rule.times) continue;
    if (rule.error != 0 && made.error == 0) made.error = rule.error;
    if (rule.zero) made.zero = true;
    if (rule.shortLimit != 0) made.limit = std::min(made.limit, rule.shortLimit);
    if (rule.reserve != 0) made.reserve = std::max(made.reserve, rule.reserve);
  }
  return made;
}

// The result of a failed call: -1, with errno set.
int failWith(int error) {
  errno = error;
  return -1;
}

template <typename function>
function next(const char* name) {
  return reinterpret_cast<function>(::dlsym(RTLD_NEXT, name));
}

// Shared by every open entry point: fail it when a rule says so, else open and remember.
template <typename opener>
int openWithFaults(const char* path, opener realOpen) {
  loadPlan();
  const std::string name = path == nullptr ? "" : path;
  if (const int error = decide(openCall, name).error; error != 0) return failWith(error);
  const int fd = realOpen();
  remember(fd, namedByRule(name) ? name : std::string());
  return fd;
}

template <typename transfer>
ssize_t transferWithFaults(callKind call, int fd, size_t count, transfer realTransfer) {
  loadPlan();
  const std::string target = targetOf(fd);
  if (target.empty()) return realTransfer(count);
  const decision made = decide(call, target);
  if (made.error != 0) return failWith(made.error);
  if (made.zero && count > 0) return 0;
  return realTransfer(std::min(count, made.limit));
}

// Shared by the calls that change a file's size or room: fail when a rule says so, having
// reserved what a "reserve=N" rule asks for through reserveFor(N), else go on.
template <typename change, typename reservation>
int sizeChangeWithFaults(callKind call, int fd, change realChange, reservation reserveFor) {
  loadPlan();
  const std::string target = targetOf(fd);
  if (target.empty()) return realChange();
  const decision made = decide(call, target);
  if (made.error == 0) return realChange();
  if (made.reserve != 0) reserveFor(made.reserve);
  return failWith(made.error);
}

// A truncation has nothing to reserve: no rule for it can ask.
void nothingToReserve(size_t /*reserve*/) {}

mode_t modeArgument(int flags, va_list arguments) {
  return (flags & (O_CREAT | O_TMPFILE)) != 0 ? static_cast<mode_t>(va_arg(arguments, int)) : 0;
}

// The name a madvise rule gives the request, or "" for one no rule can name.
std::string_view adviceName(int advice) {
  switch (advice) {
#if defined(MADV_HUGEPAGE)
    case MADV_HUGEPAGE:
      return "hugepage";
#endif
#if defined(MADV_NOHUGEPAGE)
    case MADV_NOHUGEPAGE:
      return "nohugepage";
#endif
#if defined(MADV_POPULATE_WRITE)
    case MADV_POPULATE_WRITE:
      return "populate";
#endif
    default:
      return "";
  }
}

}  // namespace

extern "C" {

int open(const char* path, int flags, ...) {
  va_list arguments;
  va_start(arguments, flags);
  const mode_t mode = modeArgument(flags, arguments);
  va_end(arguments);
  static const auto realOpen = next<int (*)(const char*, int, ...)>("open");
  return openWithFaults(path, [&] { return realOpen(path, flags, mode); });
}

int open64(const char* path, int flags, ...) {
  va_list arguments;
  va_start(arguments, flags);
  const mode_t mode = modeArgument(flags, arguments);
  va_end(arguments);
  static const auto realOpen = next<int (*)(const char*, int, ...)>("open64");
  return openWithFaults(path, [&] { return realOpen(path, flags, mode); });
}

int openat(int directory, const char* path, int flags, ...) {
  va_list arguments;
  va_start(arguments, flags);
  const mode_t mode = modeArgument(flags, arguments);
  va_end(arguments);
  static const auto realOpen = next<int (*)(int, const char*, int, ...)>("openat");
  return openWithFaults(path, [&] { return realOpen(directory, path, flags, mode); });
}

int openat64(int directory, const char* path, int flags, ...) {
  va_list arguments;
  va_start(arguments, flags);
  const mode_t mode = modeArgument(flags, arguments);
  va_end(arguments);
  static const auto realOpen = next<int (*)(int, const char*, int, ...)>("openat64");
  return openWithFaults(path, [&] { return realOpen(directory, path, flags, mode); });
}

// The entry points a fortified build calls for an open without a mode.
int __open_2(const char* path, int flags) {
  static const auto realOpen = next<int (*)(const char*, int)>("__open_2");
  return openWithFaults(path, [&] { return realOpen(path, flags); });
}

int __open64_2(const char* path, int flags) {
  static const auto realOpen = next<int (*)(const char*, int)>("__open64_2");
  return openWithFaults(path, [&] { return realOpen(path, flags); });
}

ssize_t read(int fd, void* buffer, size_t count) {
  static const auto realRead = next<ssize_t (*)(int, void*, size_t)>("read");
  return transferWithFaults(readCall, fd, count,
                            [&](size_t limit) { return realRead(fd, buffer, limit); });
}

ssize_t __read_chk(int fd, void* buffer, size_t count, size_t /*bufferSize*/) {
  static const auto realRead = next<ssize_t (*)(int, void*, size_t)>("read");
  return transferWithFaults(readCall, fd, count,
                            [&](size_t limit) { return realRead(fd, buffer, limit); });
}

ssize_t write(int fd, const void* buffer, size_t count) {
  static const auto realWrite = next<ssize_t (*)(int, const void*, size_t)>("write");
  return transferWithFaults(writeCall, fd, count,
                            [&](size_t limit) { return realWrite(fd, buffer, limit); });
}

int close(int fd) {
  static const auto realClose = next<int (*)(int)>("close");
  loadPlan();
  const std::string target = targetOf(fd);
  remember(fd, std::string());
  const int closed = realClose(fd);
  if (target.empty()) return closed;
  if (const int error = decide(closeCall, target).error; error != 0) return failWith(error);
  return closed;
}

int fallocate(int fd, int mode, off_t offset, off_t length) {
  static const auto realFallocate = next<int (*)(int, int, off_t, off_t)>("fallocate");
  return sizeChangeWithFaults(
      fallocateCall, fd, [&] { return realFallocate(fd, mode, offset, length); },
      [&](size_t reserve) {
        const off_t part = std::min(length, static_cast<off_t>(reserve));
        realFallocate(fd, FALLOC_FL_KEEP_SIZE, offset, part);
      });
}

int fallocate64(int fd, int mode, off64_t offset, off64_t length) {
  static const auto realFallocate = next<int (*)(int, int, off64_t, off64_t)>("fallocate64");
  return sizeChangeWithFaults(
      fallocateCall, fd, [&] { return realFallocate(fd, mode, offset, length); },
      [&](size_t reserve) {
        const off64_t part = std::min(length, static_cast<off64_t>(reserve));
        realFallocate(fd, FALLOC_FL_KEEP_SIZE, offset, part);
      });
}

int ftruncate(int fd, off_t length) {
  static const auto realTruncate = next<int (*)(int, off_t)>("ftruncate");
  return sizeChangeWithFaults(
      ftruncateCall, fd, [&] { return realTruncate(fd, length); }, nothingToReserve);
}

int ftruncate64(int fd, off64_t length) {
  static const auto realTruncate = next<int (*)(int, off64_t)>("ftruncate64");
  return sizeChangeWithFaults(
      ftruncateCall, fd, [&] { return realTruncate(fd, length); }, nothingToReserve);
}

int madvise(void* address, size_t length, int advice) {
  static const auto realMadvise = next<int (*)(void*, size_t, int)>("madvise");
  loadPlan();
  const int named = decide(madviseCall, std::string(adviceName(advice))).error;
  const int any = decide(madviseCall, "*").error;
  if (named != 0 || any != 0) return failWith(named != 0 ? named : any);
  return realMadvise(address, length, advice);
}

time_t time(time_t* now) {
  static const auto realTime = next<time_t (*)(time_t*)>("time");
  const time_t* stopped = stoppedClock();
  if (stopped == nullptr) return realTime(now);
  if (now != nullptr) *now = *stopped;
  return *stopped;
}

int clock_gettime(clockid_t clock, struct timespec* now) {
  static const auto realClockGettime = next<int (*)(clockid_t, struct timespec*)>("clock_gettime");
  const time_t* stopped = stoppedClock();
  if (stopped == nullptr || clock != CLOCK_REALTIME) return realClockGettime(clock, now);
  now->tv_sec = *stopped;
  now->tv_nsec = 0;
  return 0;
}

}  // extern "C"
