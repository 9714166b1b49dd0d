// SPDX-License-Identifier: MIT
// Writes the whole-run corpora, each kind at 16, 256 and 1024 MiB (or the sizes given, in MiB),
// into a scratch directory as KIND-16M.txt and so on, and prints each file's size and share of
// non-ASCII bytes.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "corpus.hpp"

namespace {

// Makes each corpus whole in memory, counts its non-ASCII bytes, writes it out and prints a
// summary line. A failed mkdir, open or write ends the run with status 1 through fail, which reads
// errno and so must come right after the failing call. Files finished before that stay in the
// directory.
[[noreturn]] void fail(const std::string& what) {
  const std::string line = "make_corpus: " + what + ": " + std::strerror(errno) + "\n";
  if (::write(STDERR_FILENO, line.data(), line.size()) < 0) {
    // nothing more to say
  }
  std::exit(1);
}

// One write may take only part of the text: if 60 of 100 bytes go out, the next pass offers the
// remaining 40.
void writeAll(int fd, std::string_view text, const std::string& path) {
  while (!text.empty()) {
    const ssize_t written = ::write(fd, text.data(), text.size());
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) fail("write " + path);
    text.remove_prefix(static_cast<size_t>(written));
  }
}

}  // namespace

int main(int argc, char** argv) {
  const std::string directory = argc > 1 ? argv[1] : "/tmp/vigenere-corpus";
  if (::mkdir(directory.c_str(), 0755) != 0 && errno != EEXIST) fail("mkdir " + directory);
  std::vector<size_t> sizes;
  for (int index = 2; index < argc; ++index)
    sizes.push_back(std::strtoul(argv[index], nullptr, 10));
  if (sizes.empty()) sizes = {16, 256, 1024};
  for (const corpusKind kind : corpusKinds) {
    for (const size_t mebibytes : sizes) {
      const std::string text = makeCorpus(kind, mebibytes << 20);
      size_t nonAscii = 0;
      for (const char byte : text) nonAscii += static_cast<unsigned char>(byte) >= 0x80;
      const std::string path =
          directory + "/" + corpusName(kind) + "-" + std::to_string(mebibytes) + "M.txt";
      const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
      if (fd < 0) fail("open " + path);
      writeAll(fd, text, path);
      ::close(fd);
      std::printf("%s: %zu bytes, %.1f%% non-ASCII\n", path.c_str(), text.size(),
                  100.0 * static_cast<double>(nonAscii) / static_cast<double>(text.size()));
    }
  }
  return 0;
}
