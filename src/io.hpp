// SPDX-License-Identifier: MIT
// The system calls that the file stages and the report share, each wrapped once: an open
// retried while a signal interrupts it, and reads and writes carried on over short transfers.
// None of them allocates, so the report can use them with the heap exhausted.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string_view>

// Stands in for an errno when a write accepts no byte and reports no error.
inline constexpr int noProgress = -1;

// open(path, flags, 0666) until it is not interrupted: the descriptor, or -1 with errno set.
// The mode matters only on create, and the umask applies.
int openFile(const char* path, int flags);

// Reads into data until size bytes are in or the file ends: the count read, which is short
// of size only at the end of the file, or -1 with errno set by the read that failed.
ssize_t readAll(int fd, char* data, size_t size);

// Writes all of text: 0, the failing write's errno, or noProgress (took nothing, said nothing).
int writeAll(int fd, std::string_view text);
