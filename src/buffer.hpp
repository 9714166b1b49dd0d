// SPDX-License-Identifier: MIT
// Buffers for a whole message or ciphertext: page-aligned (huge-page-aligned once large enough
// for huge pages), filled in place without first being zeroed, and backed by huge pages where
// the system takes the hint.
#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <new>
#include <string>

// The system's page size, asked once: 4 KiB on x86-64, 16 or 64 KiB on some 64-bit ARM
// kernels. Should the system not say, 4 KiB only costs the buffers their best alignment.
inline size_t pageBytes() {
  static const size_t bytes = [] {
    const long asked = ::sysconf(_SC_PAGESIZE);
    return asked > 0 ? static_cast<size_t>(asked) : size_t{4096};
  }();
  return bytes;
}

// What one entry of the level above pages maps, the size of a huge page on Linux: a page of
// 8-byte entries, each naming a page. 2 MiB with 4 KiB pages, 32 MiB with 16 KiB, 512 MiB with
// 64 KiB.
inline size_t hugePageBytes() { return pageBytes() / sizeof(uint64_t) * pageBytes(); }

// Allocates on page boundaries: the kernel copies a read into a page-aligned buffer several
// times faster than into one that starts a few bytes past a boundary, as malloc's blocks do.
// From a huge page's size on the start is aligned to one, so huge pages can back the buffer
// from its first byte. The alignment follows from the size alone, so deallocate finds the same
// one.
template <class T>
struct pageAllocator {
  using value_type = T;

  pageAllocator() = default;
  template <class U>
  constexpr pageAllocator(const pageAllocator<U>&) noexcept {}

  static std::align_val_t alignmentFor(size_t bytes) {
    return std::align_val_t{bytes >= hugePageBytes() ? hugePageBytes() : pageBytes()};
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

// Asks the kernel to back size bytes at data, not yet touched, with huge pages and to map the
// first populated of them all at once, which is much cheaper than faulting them in one page at
// a time; the rest are faulted in as they are touched, a huge page at a time. Only a hint: if
// refused, nothing changes but the speed, and a system without either request (they are
// Linux's) builds without it. Huge pages alone, populating alone, and both were measured: both
// together map a fresh 256 MiB fastest. Running out of memory still shows where it did before,
// as a failed allocation or, later, as the kernel's own verdict on a touch.
inline void prepareBuffer(char* data, size_t size, size_t populated) {
  const uintptr_t hugePage = hugePageBytes();
  const auto start = reinterpret_cast<uintptr_t>(data);
  const uintptr_t hugeFirst = (start + hugePage - 1) & ~(hugePage - 1);
  const uintptr_t hugeLast = (start + size) & ~(hugePage - 1);
  if (hugeLast <= hugeFirst) return;  // too small to matter
#if defined(MADV_HUGEPAGE) && !defined(VIGENERE_NO_LINUX_CALLS)
  ::madvise(reinterpret_cast<void*>(hugeFirst), hugeLast - hugeFirst, MADV_HUGEPAGE);
#endif
#if defined(MADV_POPULATE_WRITE) && !defined(VIGENERE_NO_LINUX_CALLS)
  const uintptr_t page = pageBytes();
  const uintptr_t first = (start + page - 1) & ~(page - 1);
  if (start + populated > first) {
    ::madvise(reinterpret_cast<void*>(first), start + populated - first, MADV_POPULATE_WRITE);
  }
#else
  (void)populated;
#endif
}

// The same for a buffer that will be written whole.
inline void prepareBuffer(char* data, size_t size) { prepareBuffer(data, size, size); }
