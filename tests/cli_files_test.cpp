// SPDX-License-Identifier: MIT
// The file stages through the built binary: what output.txt holds and how it is made, where
// the message comes from, and that the run touches no file but output.txt.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "cli_support.hpp"

namespace {

unsigned modeOf(const std::string& path) {
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0) return 0;
  return status.st_mode & 07777;
}

// Every path under dir, relative to it, in byte order; directories end in '/'.
std::vector<std::string> treeOf(const std::string& dir, const std::string& prefix = "") {
  std::vector<std::string> paths;
  DIR* listing = ::opendir((dir + "/" + prefix).c_str());
  if (listing == nullptr) return paths;
  while (const dirent* entry = ::readdir(listing)) {
    const std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    const std::string path = prefix + name;
    struct stat status {};
    if (::lstat((dir + "/" + path).c_str(), &status) == 0 && S_ISDIR(status.st_mode)) {
      paths.push_back(path + "/");
      const std::vector<std::string> inner = treeOf(dir, path + "/");
      paths.insert(paths.end(), inner.begin(), inner.end());
    } else {
      paths.push_back(path);
    }
  }
  ::closedir(listing);
  std::sort(paths.begin(), paths.end());
  return paths;
}

struct givenFile {
  std::string path;  // relative to the run's directory; "sub/" makes sub first
  std::string content;
  unsigned mode = 0644;
};

struct fileCase {
  const char* name;
  std::vector<givenFile> files;
  toolRun run;
  std::string output;
  unsigned outputMode = 0644;
};

// An argument that starts with this stands for the run's directory, for an absolute path.
const std::string inRunDirectory = "{dir}";

// clang-format off
const fileCase fileCases[] = {
    {"newOutputUnderUmask022", {{"msg.txt", "Attack at dawn!\n"}},
     {.args = {"-k", "LEMON", "-f", "msg.txt"}}, "Lxfopv ef rnhr!\n", 0644},
    {"newOutputUnderUmask002", {{"msg.txt", "abc"}},
     {.args = {"-k", "B", "-f", "msg.txt"}, .creationMask = 002}, "bcd", 0664},
    {"newOutputUnderUmask077", {{"msg.txt", "abc"}},
     {.args = {"-k", "B", "-f", "msg.txt"}, .creationMask = 077}, "bcd", 0600},
    {"newOutputUnderUmask000", {{"msg.txt", "abc"}},
     {.args = {"-k", "B", "-f", "msg.txt"}, .creationMask = 000}, "bcd", 0666},
    {"existingOutputTruncatedKeepsItsMode",
     {{"msg.txt", "abc"}, {"output.txt", std::string(5000, 'x'), 0600}},
     {.args = {"-k", "B", "-f", "msg.txt"}}, "bcd", 0600},
    {"emptyMessageGivesEmptyOutput", {{"empty.txt", ""}, {"output.txt", "old"}},
     {.args = {"-k", "B", "-f", "empty.txt"}}, ""},
    {"outputIsItsOwnMessage", {{"output.txt", "hello\n"}},
     {.args = {"-k", "B", "-f", "output.txt"}}, "ifmmp\n"},
    {"relativeMessageElsewhereOutputHere", {{"sub/msg.txt", "abc"}},
     {.args = {"-k", "B", "-f", "sub/msg.txt"}}, "bcd"},
    {"absoluteMessageElsewhereOutputHere", {{"sub/msg.txt", "abc"}},
     {.args = {"-k", "C", "-f", inRunDirectory + "/sub/msg.txt"}}, "cde"},
    // CR LF, a byte-order mark, a zero byte, an accented letter and two stray bytes.
    {"bytesReachTheCipherUnchanged",
     {{"msg.txt", std::string("\xEF\xBB\xBF" "ab\r\n\0\xC3\xA9" "a\xFF\x80z", 14)}},
     {.args = {"-k", "BC", "-f", "msg.txt"}},
     std::string("\xEF\xBB\xBF" "bd\r\n\0\xC3\xA9" "c\xEF\xBF\xBD\xEF\xBF\xBD" "a", 18)},
    {"keyWithoutLettersServesLetterFreeMessage", {{"msg.txt", "12 \xCE\xB1\xFF\n"}},
     {.args = {"-f", "msg.txt"}}, "12 \xCE\xB1\xEF\xBF\xBD\n"},
};
// clang-format on

// Each run makes output.txt with its ciphertext and mode, and leaves every other file as it
// was: no message changed, no temporary or second output file anywhere.
MEMCHECKED_TEST(CliFiles, OutputHoldsTheCiphertextAndNothingElseChanges) {
  for (const fileCase& row : fileCases) {
    SCOPED_TRACE(row.name);
    const tempDir dir;
    std::vector<std::string> tree = {"output.txt"};
    for (const givenFile& file : row.files) {
      if (const size_t slash = file.path.find('/'); slash != std::string::npos) {
        ::mkdir((dir / file.path.substr(0, slash)).c_str(), 0755);
        tree.push_back(file.path.substr(0, slash + 1));
      }
      writeTextFile(dir / file.path, file.content, file.mode);
      tree.push_back(file.path);
    }
    toolRun run = row.run;
    for (std::string& arg : run.args) {
      if (arg.starts_with(inRunDirectory)) arg = dir.path + arg.substr(inRunDirectory.size());
    }
    expectEnding(dir, run, succeeds(row.output));
    EXPECT_EQ(modeOf(dir / "output.txt"), row.outputMode);
    for (const givenFile& file : row.files) {
      if (file.path == "output.txt") continue;
      EXPECT_EQ(readTextFile(dir / file.path), file.content) << file.path;
    }
    std::sort(tree.begin(), tree.end());
    tree.erase(std::unique(tree.begin(), tree.end()), tree.end());
    EXPECT_EQ(treeOf(dir.path), tree);
  }
}

// A tool that stops reading, or never opens the FIFO, must fail this test, not hang it: the
// run is killed after this long, and so is the writer, which would otherwise wait forever to
// open or to fill the pipe.
constexpr unsigned fifoTimeLimitSeconds = 30;

MEMCHECKED_TEST(CliFiles, FifoIsReadToItsEnd) {
  const tempDir dir;
  ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0644), 0);
  // More than a pipe holds at once, so the tool must keep reading past what st_size says.
  const std::string message(300000, 'a');
  const pid_t writer = ::fork();
  ASSERT_GE(writer, 0);
  if (writer == 0) {
    ::alarm(fifoTimeLimitSeconds);
    const int fd = ::open((dir / "pipe").c_str(), O_WRONLY);
    size_t done = 0;
    while (fd >= 0 && done < message.size()) {
      const ssize_t n = ::write(fd, message.data() + done, message.size() - done);
      if (n <= 0) break;
      done += static_cast<size_t>(n);
    }
    ::_exit(done == message.size() ? 0 : 1);
  }
  expectEnding(dir, {.args = {"-k", "B", "-f", "pipe"}, .timeLimitSeconds = fifoTimeLimitSeconds},
               succeeds(std::string(300000, 'b')));
  int status = 0;
  ::waitpid(writer, &status, 0);
}

}  // namespace
