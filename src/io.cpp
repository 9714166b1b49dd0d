// SPDX-License-Identifier: MIT
// The shared system-call wrappers: each loops over EINTR, and the transfers over short counts.
#include "io.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace {

// Some kernels refuse a single transfer above INT_MAX bytes; 1 GiB keeps every request legal.
constexpr size_t maxTransfer = size_t{1} << 30;

}  // namespace

int openFile(const char* path, int flags) {
  int fd;
  do {
    fd = ::open(path, flags, 0666);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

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
