// The file stages through the built binary: what output.txt holds and how it is made,
// where the message comes from, and that a failed run leaves output.txt alone.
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

// Runs the tool and expects a clean success: nothing printed, status 0.
void expectQuietSuccess(const std::string& dir, const toolRun& run) {
  const toolResult result = runTool(dir, run);
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err, "");
}

TEST(CliFiles, NewOutputHoldsCiphertextWithUmaskedMode) {
  const std::string dir = makeTempDir();
  writeTextFile(dir + "/msg.txt", "Attack at dawn!\n");
  expectQuietSuccess(dir, {.args = {"-k", "LEMON", "-f", "msg.txt"}});
  EXPECT_EQ(readTextFile(dir + "/output.txt"), "Lxfopv ef rnhr!\n");
  EXPECT_EQ(modeOf(dir + "/output.txt"), 0644u);
}

TEST(CliFiles, ExistingOutputIsTruncatedAndKeepsItsMode) {
  const std::string dir = makeTempDir();
  writeTextFile(dir + "/msg.txt", "abc");
  writeTextFile(dir + "/output.txt", std::string(5000, 'x'), 0600);
  expectQuietSuccess(dir, {.args = {"-k", "B", "-f", "msg.txt"}});
  EXPECT_EQ(readTextFile(dir + "/output.txt"), "bcd");
  EXPECT_EQ(modeOf(dir + "/output.txt"), 0600u);
}

TEST(CliFiles, EmptyMessageGivesEmptyOutput) {
  const std::string dir = makeTempDir();
  writeTextFile(dir + "/empty.txt", "");
  writeTextFile(dir + "/output.txt", "old");
  expectQuietSuccess(dir, {.args = {"-k", "B", "-f", "empty.txt"}});
  EXPECT_EQ(readTextFile(dir + "/output.txt"), "");
}

TEST(CliFiles, OutputCanBeItsOwnMessage) {
  const std::string dir = makeTempDir();
  writeTextFile(dir + "/output.txt", "hello\n");
  expectQuietSuccess(dir, {.args = {"-k", "B", "-f", "output.txt"}});
  EXPECT_EQ(readTextFile(dir + "/output.txt"), "ifmmp\n");
}

TEST(CliFiles, MessageElsewhereOutputHere) {
  const std::string dir = makeTempDir();
  ASSERT_EQ(::mkdir((dir + "/sub").c_str(), 0755), 0);
  writeTextFile(dir + "/sub/msg.txt", "abc");
  expectQuietSuccess(dir, {.args = {"-k", "B", "-f", "sub/msg.txt"}});
  EXPECT_EQ(readTextFile(dir + "/output.txt"), "bcd");
  ::unlink((dir + "/output.txt").c_str());
  expectQuietSuccess(dir, {.args = {"-k", "C", "-f", dir + "/sub/msg.txt"}});
  EXPECT_EQ(readTextFile(dir + "/output.txt"), "cde");
  EXPECT_FALSE(readTextFile(dir + "/sub/output.txt"));
}

TEST(CliFiles, BytesReachTheCipherUnchanged) {
  const std::string dir = makeTempDir();
  // CR LF, a byte-order mark, a zero byte, an accented letter and two stray bytes.
  writeTextFile(dir + "/msg.txt", std::string("\xEF\xBB\xBF" "ab\r\n\0\xC3\xA9" "a\xFF\x80z", 14));
  expectQuietSuccess(dir, {.args = {"-k", "BC", "-f", "msg.txt"}});
  EXPECT_EQ(readTextFile(dir + "/output.txt"),
            std::string("\xEF\xBB\xBF" "bd\r\n\0\xC3\xA9" "c\xEF\xBF\xBD\xEF\xBF\xBD" "a", 18));
}

TEST(CliFiles, FifoIsReadToItsEnd) {
  const std::string dir = makeTempDir();
  ASSERT_EQ(::mkfifo((dir + "/pipe").c_str(), 0644), 0);
  // More than a pipe holds at once, so the tool must keep reading past what st_size says.
  const std::string message(300000, 'a');
  const pid_t writer = ::fork();
  ASSERT_GE(writer, 0);
  if (writer == 0) {
    const int fd = ::open((dir + "/pipe").c_str(), O_WRONLY);
    size_t done = 0;
    while (fd >= 0 && done < message.size()) {
      const ssize_t n = ::write(fd, message.data() + done, message.size() - done);
      if (n <= 0) break;
      done += static_cast<size_t>(n);
    }
    ::_exit(done == message.size() ? 0 : 1);
  }
  expectQuietSuccess(dir, {.args = {"-k", "B", "-f", "pipe"}});
  int status = 0;
  ::waitpid(writer, &status, 0);
  EXPECT_EQ(readTextFile(dir + "/output.txt"), std::string(300000, 'b'));
}

TEST(CliFiles, KeyWithoutLettersIsRefusedWhenMessageHasLetters) {
  const std::string dir = makeTempDir();
  writeTextFile(dir + "/msg.txt", "abc");
  writeTextFile(dir + "/output.txt", "old");
  const toolResult result = runTool(dir, {.args = {"-k", "42 \xC3\xA9", "-f", "msg.txt"}});
  EXPECT_EQ(result.status, 1);
  ASSERT_TRUE(looksLikeTimeStamp(result.err)) << result.err;
  EXPECT_EQ(result.err.substr(20), "key word holds no ASCII letter\n");
  EXPECT_EQ(readTextFile(dir + "/output.txt"), "old");
}

TEST(CliFiles, KeyWithoutLettersServesLetterFreeMessage) {
  const std::string dir = makeTempDir();
  writeTextFile(dir + "/msg.txt", "12 \xCE\xB1\xFF\n");
  expectQuietSuccess(dir, {.args = {"-f", "msg.txt"}});
  EXPECT_EQ(readTextFile(dir + "/output.txt"), "12 \xCE\xB1\xEF\xBF\xBD\n");
}

TEST(CliFiles, MessageFileIsLeftAsItWasAndNothingElseAppears) {
  const std::string dir = makeTempDir();
  writeTextFile(dir + "/msg.txt", "abc");
  expectQuietSuccess(dir, {.args = {"-k", "B", "-f", "msg.txt"}});
  EXPECT_EQ(readTextFile(dir + "/msg.txt"), "abc");
  std::vector<std::string> names;
  DIR* listing = ::opendir(dir.c_str());
  ASSERT_NE(listing, nullptr);
  while (const dirent* entry = ::readdir(listing)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  ::closedir(listing);
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"msg.txt", "output.txt"}));
}

}  // namespace
