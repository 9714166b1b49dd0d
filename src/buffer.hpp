// SPDX-License-Identifier: MIT
// Buffers for a whole message or ciphertext: page-aligned (huge-page-aligned once large enough
// for huge pages), filled in place without first being zeroed, their pages taken a huge page's
// worth at a time in whichever size the system hands out cheapest just then.
#pragma once

#include <sys/mman.h>
#include <time.h>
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

// Where a buffer's pages come from, and what a piece of 2 MiB costs to map, on a virtual
// machine whose balloon hands free memory back to its host (256 MiB in 128 pieces):
//
//   a huge page from a block freed in the last second or two      0.03-0.13 ms
//   4 KiB pages from the free fragments smaller than a block      0.46-0.9 ms
//   either size from memory the host has taken back               4.0-4.6 ms
//
// Only whole free blocks of 2 MiB are handed back, a second or two after they are freed; the
// fragments are not. So a huge page is either the cheapest page there is or the dearest, and
// which one cannot be told before it is taken: right after another run most are cheap, after a
// few seconds of quiet most are dear, and in between a run meets stretches of each (seen in one
// run: 3 cheap, 26 dear, 99 cheap). Hence the buffer is taken a huge page's worth at a time,
// each piece timed: huge pages while they come cheap; after a dear one, 4 KiB pages, which cost
// at most 10x a cheap huge page and an eighth of a dear one; then huge pages again after 4
// pieces, a count that doubles each time the retry comes dear too and starts over when one
// comes cheap, so a long quiet costs a handful of retries (about 4 ms each) and a stretch of
// cheap blocks is found again soon. Once 4 KiB pages come dear as well, nothing is cheaper and
// the two sizes take turns. Whole runs of 256 MiB of ASCII, medians of ratios to cat in the
// same rounds (whole_run_bench, 7 rounds, one sitting), fresh / idle / accumulating:
//
//   the tool before: huge pages throughout, populated whole first   3.49 / 3.46 / 1.40
//   the floor (no cipher), huge pages throughout, piece by piece    1.29 / 4.13 / 1.29
//   the floor, 4 KiB pages throughout, piece by piece               2.03 / 2.11 / 2.00
//   the floor, this policy                                          1.77 / 1.85 / 1.31
//   the tool, this policy                                           1.37 / 1.88 / 1.37
//
// The order is rotated each round, but a run right after one whose 4 KiB pages were just freed
// finds few cheap huge pages, and the policy's floor ran right after the floor of 4 KiB pages
// in nearly every round; the tool's row shows the policy after the other commands. At 1 GiB
// the tool came to 1.56 / 1.56 / 1.43 against best floors of 1.51 / 1.80 / 2.06. Switching to
// 4 KiB pages for good after the first dear piece would lose the cheap stretches after it,
// and retrying at a fixed interval would pay a dear retry at each one through a long quiet.
//
// Each piece is mapped in one request (MADV_POPULATE_WRITE) just before the read fills it,
// while its zeroed lines are still in the cache; the request maps a piece of 4 KiB pages with
// no fault per page. Every call is a hint: if one is refused, or the system lacks it, only the
// speed changes. Without the populating request the pieces are faulted in as the read fills
// them and none is timed, so huge pages are asked for throughout, as before the policy; without
// transparent huge pages that advice is refused and every page is 4 KiB; a build without
// Linux's own calls asks for nothing and times nothing. Running out of memory still shows where
// it did before: as a failed allocation or, later, as the kernel's own verdict on a touch.
enum class pagePolicy {
  adaptive,  // the above: what the tool does
  hugeOnly,  // huge pages throughout (for the benchmark's floors)
  smallOnly  // 4 KiB pages throughout (likewise)
};

struct pageTaking {
  pagePolicy policy = pagePolicy::adaptive;
  bool huge = true;         // the next piece asks for huge pages
  size_t smallLeft = 0;     // pieces of 4 KiB pages before huge pages are tried again
  size_t smallStretch = 4;  // the next such count; doubles on each dear retry
};

// One state per process: the ciphertext buffer goes on from where the read's pieces left off.
inline pageTaking& pagesTaken() {
  static pageTaking state;
  return state;
}

inline bool asksHugePages(const pageTaking& state) {
  return state.policy == pagePolicy::hugeOnly ||
         (state.policy == pagePolicy::adaptive && state.huge);
}

#if defined(MADV_POPULATE_WRITE) && !defined(VIGENERE_NO_LINUX_CALLS)
// A huge page slower than this per MiB did not come from a recently freed block; cheap and dear
// are 30-150x apart, so the bound only needs to sit well between them.
inline constexpr double dearSecondsPerMebibyte = 0.5e-3;
// 4 KiB pages slower than this per MiB come from memory taken back too.
inline constexpr double dearSmallSecondsPerMebibyte = 1.0e-3;

inline double monotonicSeconds() {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// Learns from what a whole piece of the size asked for cost, and chooses the next one's size.
inline void notePieceCost(pageTaking& state, double seconds, size_t bytes) {
  if (state.policy != pagePolicy::adaptive) return;
  const double perMebibyte = seconds * static_cast<double>(1 << 20) / static_cast<double>(bytes);
  if (state.huge) {
    if (perMebibyte <= dearSecondsPerMebibyte) {
      state.smallStretch = 4;
      return;
    }
    state.huge = false;
    state.smallLeft = state.smallStretch;
    state.smallStretch *= 2;
  } else if (perMebibyte > dearSmallSecondsPerMebibyte || --state.smallLeft == 0) {
    state.huge = true;
  }
}
#endif

// Takes the pages of [data, data + size) ahead of their first write: one piece as pieceEnd
// cuts them, at most a huge page long and within one.
inline void takePiece(char* data, size_t size) {
#if !defined(VIGENERE_NO_LINUX_CALLS)
  pageTaking& state = pagesTaken();
  const uintptr_t hugePage = hugePageBytes();
  const auto start = reinterpret_cast<uintptr_t>(data);
  const bool whole = (start & (hugePage - 1)) == 0 && size == hugePage;
#if defined(MADV_POPULATE_WRITE)
  const double began = monotonicSeconds();
#endif
#if defined(MADV_HUGEPAGE) && defined(MADV_NOHUGEPAGE)
  if (whole) ::madvise(data, size, asksHugePages(state) ? MADV_HUGEPAGE : MADV_NOHUGEPAGE);
#endif
#if defined(MADV_POPULATE_WRITE)
  const uintptr_t page = pageBytes();
  const uintptr_t first = (start + page - 1) & ~(page - 1);
  if (start + size > first &&
      ::madvise(reinterpret_cast<void*>(first), start + size - first, MADV_POPULATE_WRITE) == 0 &&
      whole) {
    notePieceCost(state, monotonicSeconds() - began, size);
  }
#endif
  (void)state;
  (void)whole;
#else
  (void)data;
  (void)size;
#endif
}

// Where the piece from offset of a buffer at data, size bytes long, ends: at the next huge
// page's boundary, or at size.
inline size_t pieceEnd(const char* data, size_t offset, size_t size) {
  const uintptr_t hugePage = hugePageBytes();
  const uintptr_t at = reinterpret_cast<uintptr_t>(data) + offset;
  const size_t toBoundary = hugePage - (at & (hugePage - 1));
  return size - offset <= toBoundary ? size : offset + toBoundary;
}

// True when a buffer of size bytes holds no whole huge page: its pages are left to the
// faults, which for so few cost less than asking.
inline bool tooSmallForPieces(size_t size) { return size < hugePageBytes(); }

// Takes the pages of a buffer's first populated bytes, piece by piece, and leaves the rest to
// the faults, asking for the size that the last piece chose: the expanding ciphertext, whose
// length is known only once it is written, reaches at least the message's.
inline void prepareBuffer(char* data, size_t size, size_t populated) {
  if (tooSmallForPieces(size)) return;
  for (size_t offset = 0; offset < populated;) {
    const size_t end = pieceEnd(data, offset, populated);
    takePiece(data + offset, end - offset);
    offset = end;
  }
#if defined(MADV_HUGEPAGE) && defined(MADV_NOHUGEPAGE) && !defined(VIGENERE_NO_LINUX_CALLS)
  const uintptr_t hugePage = hugePageBytes();
  const auto rest =
      (reinterpret_cast<uintptr_t>(data) + populated + hugePage - 1) & ~(hugePage - 1);
  const uintptr_t last = (reinterpret_cast<uintptr_t>(data) + size) & ~(hugePage - 1);
  if (last > rest) {
    ::madvise(reinterpret_cast<void*>(rest), last - rest,
              asksHugePages(pagesTaken()) ? MADV_HUGEPAGE : MADV_NOHUGEPAGE);
  }
#endif
}

// The same for a buffer that will be written whole.
inline void prepareBuffer(char* data, size_t size) { prepareBuffer(data, size, size); }
