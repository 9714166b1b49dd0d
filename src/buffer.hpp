// SPDX-License-Identifier: MIT
// Buffers for a whole message or ciphertext: page-aligned (2 MiB-aligned once large enough for
// huge pages), filled in place without first being zeroed, and backed by huge pages on request.
#pragma once

#include <sys/mman.h>

#include <cstddef>
#include <cstdint>
#include <new>
#include <string>

// Allocates on page boundaries: the kernel copies a read into a page-aligned buffer several
// times faster than into one that starts a few bytes past a boundary, as malloc's blocks do.
// From 2 MiB on the start is 2 MiB-aligned, so huge pages can back the buffer from its first
// byte. The alignment follows from the size alone, so deallocate finds the same one.
template <class T>
struct pageAllocator {
  using value_type = T;

  pageAllocator() = default;
  template <class U>
  constexpr pageAllocator(const pageAllocator<U>&) noexcept {}

  static constexpr std::align_val_t alignmentFor(size_t bytes) {
    return std::align_val_t{bytes >= (size_t{1} << 21) ? size_t{1} << 21 : size_t{1} << 12};
  }

  T* allocate(size_t count) {
    return static_cast<T*>(::operator new(count * sizeof(T), alignmentFor(count * sizeof(T))));
  }

  void deallocate(T* data, size_t count) noexcept {
    ::operator delete(data, alignmentFor(count * sizeof(T)));
  }

  friend bool operator==(const pageAllocator&, const pageAllocator&) { return true; }
};

// A message or a ciphertext: the bytes of a file, held whole. It views as std::string_view.
using messageText = std::basic_string<char, std::char_traits<char>, pageAllocator<char>>;

// Sets text to size bytes that fill(data, size) writes, and then to the count fill returns.
// Without resize_and_overwrite the bytes are zeroed first: the same result, one more pass.
// The room libstdc++ 12 passes can exceed the size asked for, so fill is told the size itself.
template <typename Fill>
void overwrite(messageText& text, size_t size, Fill fill) {
#if defined(__cpp_lib_string_resize_and_overwrite)
  text.resize_and_overwrite(size, [&](char* data, size_t) { return fill(data, size); });
#else
  text.resize(size);
  text.resize(fill(text.data(), size));
#endif
}

// Asks the kernel to back size bytes at data, not yet touched, with huge pages and to map them
// all at once, which is much cheaper than faulting them in one 4 KiB page at a time. Only a
// hint: if refused, nothing changes but the speed. Huge pages alone, populating alone, and
// both were measured: both together map a fresh 256 MiB fastest. Running out of memory still
// shows where it did before, as a failed allocation or, later, as the kernel's own verdict on
// a touch.
inline void prepareBuffer(char* data, size_t size) {
  constexpr uintptr_t hugePage = uintptr_t{1} << 21;
  constexpr uintptr_t smallPage = uintptr_t{1} << 12;
  const auto start = reinterpret_cast<uintptr_t>(data);
  const auto hugeFirst = (start + hugePage - 1) & ~(hugePage - 1);
  const auto hugeLast = (start + size) & ~(hugePage - 1);
  if (hugeLast <= hugeFirst) return;  // too small to matter
  ::madvise(reinterpret_cast<void*>(hugeFirst), hugeLast - hugeFirst, MADV_HUGEPAGE);
#ifdef MADV_POPULATE_WRITE
  const auto first = (start + smallPage - 1) & ~(smallPage - 1);
  ::madvise(reinterpret_cast<void*>(first), start + size - first, MADV_POPULATE_WRITE);
#endif
}
