// SPDX-License-Identifier: MIT
// The built binary where output.txt may not take the whole ciphertext: a small tmpfs that is
// full (in a mount namespace of a helper process), and a file-size limit with its signal at the
// default. Where the ciphertext does not fit, the run says so, and the old content, the message
// in place included, stays.
#include <gtest/gtest.h>
#include <sys/mount.h>

#include <optional>
#include <string>
#include <vector>

#include "cli_support.hpp"

namespace {

constexpr size_t kibibyte = 1024;

// 4007 bytes whose ciphertext takes 12,007: seven letters, then stray bytes that grow to
// U+FFFD, three bytes each.
const std::string message = "Attacks" + std::string(4000, '\xFF');
std::string cipherText() {
  std::string out = "Lxfopvw";
  for (int i = 0; i < 4000; ++i) out += "\xEF\xBF\xBD";
  return out;
}

const ending noSpace = fails("write output.txt: no space left on device");

struct fullDiskCase {
  const char* name;
  size_t fileSystemSize;
  size_t fillerSize;                  // another file on the same file system, written first
  std::optional<std::string> output;  // output.txt before the run; nullopt: none
  bool inPlace;                       // -f output.txt; otherwise the message is elsewhere
  ending expected;
};

// clang-format off
const fullDiskCase fullDiskCases[] = {
    {"messageInPlace", 8 * kibibyte, 4 * kibibyte, message, true, noSpace},
    {"existingOutput", 8 * kibibyte, 4 * kibibyte, std::string(4 * kibibyte, 'o'), false, noSpace},
    {"newOutputLeftEmpty", 8 * kibibyte, 8 * kibibyte, std::nullopt, false,
     fails("write output.txt: no space left on device", "")},
    {"roomEnough", 64 * kibibyte, 4 * kibibyte, message, true, succeeds(cipherText())},
};
// clang-format on

// Each row runs in a directory that a tmpfs of the row's size covers, in a helper process's
// own mount namespace; the message, when not in place, lies outside it.
TEST(CliNoRoom, FullFileSystemKeepsTheOldContent) {
  if (!reservationsWorkIn(testing::TempDir())) {
    GTEST_SKIP() << "this build reserves no room, so a full file system still loses the content";
  }
  const tempDir elsewhere;
  writeTextFile(elsewhere / "msg.txt", message);
  for (const fullDiskCase& row : fullDiskCases) {
    SCOPED_TRACE(row.name);
    const tempDir dir;
    const bool made = inHelperProcess([&] {
      const std::string size = "size=" + std::to_string(row.fileSystemSize);
      if (!enterOwnMountNamespace() ||
          ::mount("vigenere", dir.path.c_str(), "tmpfs", 0, size.c_str()) != 0) {
        return false;
      }
      writeTextFile(dir / "filler", std::string(row.fillerSize, 'f'));
      if (row.output) writeTextFile(dir / "output.txt", *row.output);
      const std::string messagePath = row.inPlace ? "output.txt" : elsewhere / "msg.txt";
      expectEnding(dir, {.args = {"-k", "LEMON", "-f", messagePath}}, row.expected);
      return true;
    });
    if (!made) GTEST_SKIP() << "no mount namespace with a tmpfs of our own can be made here";
  }
}

// 4096 ASCII bytes, whose ciphertext is as long.
const std::string asciiMessage(4096, 'a');
std::string asciiCipherText() {
  std::string out;
  while (out.size() < asciiMessage.size()) out += "lemon";
  return out.substr(0, asciiMessage.size());
}

const ending tooLarge = fails("write output.txt: file too large");

struct limitCase {
  const char* name;
  size_t limit;  // the file-size limit, in bytes
  std::string message;
  std::optional<std::string> output;  // output.txt before the run; nullopt: none
  bool inPlace;
  ending expected;
};

// clang-format off
const limitCase limitCases[] = {
    {"newOutput", 4 * kibibyte, message, std::nullopt, false, tooLarge},
    {"existingOutput", 4 * kibibyte, message, "old", false, tooLarge},
    {"messageInPlace", 4 * kibibyte, message, message, true, tooLarge},
    {"exactlyTheLimit", 4096, asciiMessage, std::nullopt, false, succeeds(asciiCipherText())},
    {"oneByteOverTheLimit", 4095, asciiMessage, std::nullopt, false, tooLarge},
};
// clang-format on

// A ciphertext as long as the limit is written whole. A longer one, with SIGXFSZ at its
// default as a parent would leave it, is reported before output.txt is touched, instead of the
// run dying of the signal half-way.
TEST(CliNoRoom, FileSizeLimitIsMetExactlyOrReportedBeforeAnythingIsWritten) {
  for (const limitCase& row : limitCases) {
    SCOPED_TRACE(row.name);
    const tempDir dir;
    writeTextFile(dir / "msg.txt", row.message);
    if (row.output) writeTextFile(dir / "output.txt", *row.output);
    expectEnding(dir,
                 {.args = {"-k", "LEMON", "-f", row.inPlace ? "output.txt" : "msg.txt"},
                  .fileSizeLimit = row.limit},
                 row.expected);
  }
}

}  // namespace
