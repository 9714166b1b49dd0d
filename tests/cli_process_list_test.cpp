// SPDX-License-Identifier: MIT
// What other users see of a run in the process list: while the tool waits for its message,
// /proc/PID/cmdline shows every argument but the key words, which are NUL bytes by then.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "cli_support.hpp"

namespace {

// The command line of this process's one child, as the kernel shows it; nullopt when none.
std::optional<std::string> childCommandLine() {
  DIR* processes = ::opendir("/proc");
  if (processes == nullptr) return std::nullopt;
  std::optional<std::string> found;
  while (const dirent* entry = ::readdir(processes)) {
    const std::string pid = entry->d_name;
    if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
    const std::string stat = readTextFile("/proc/" + pid + "/stat").value_or("");
    // pid (name) state ppid ...: the name may hold anything, so the fields after the last ')'.
    const size_t nameEnd = stat.rfind(')');
    if (nameEnd == std::string::npos) continue;
    char state = 0;
    long parent = 0;
    if (std::sscanf(stat.c_str() + nameEnd + 1, " %c %ld", &state, &parent) != 2) continue;
    if (parent != ::getpid() || state == 'Z') continue;
    found = readTextFile("/proc/" + pid + "/cmdline").value_or("");
  }
  ::closedir(processes);
  return found;
}

bool environmentSays(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0';
}

// Every -k parsed loses its value, in either form; the last one still enciphers. What follows
// "--" is not parsed, so its -k stays. The tool waits on the FIFO, after the parse, until the
// test has looked and then writes the message.
TEST(CliProcessList, KeyWordsAreGoneWhileTheRunWaitsForItsMessage) {
  if (environmentSays("VIGENERE_TEST_VALGRIND")) {
    GTEST_SKIP() << "under memcheck the process list shows valgrind's own command line";
  }
  if (skipUnderEmulator("under an emulator the process list shows the host's command line")) {
    GTEST_SKIP();
  }
  const tempDir dir;
  ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0644), 0);
  const std::vector<std::string> args = {"-k",        "PEAR", "-f", "pipe",
                                         "--k=LEMON", "--",   "-k", "FIG"};
  // The arguments as the process list shows them once the key words are gone.
  const std::string shown[] = {"vigenere", "-k",   std::string(4, '\0'),
                               "-f",       "pipe", "--k=" + std::string(5, '\0'),
                               "--",       "-k",   "FIG"};
  std::string expected;
  for (const std::string& argument : shown) expected += argument + '\0';

  std::optional<std::string> seen;
  std::thread feeder([&] {
    // A writer's open without waiting succeeds once the tool has the FIFO open for reading,
    // which it does only after the parse.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    int fd = -1;
    while (fd < 0 && std::chrono::steady_clock::now() < deadline) {
      fd = ::open((dir / "pipe").c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
      if (fd < 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (fd < 0) return;  // the run's time limit then ends it
    seen = childCommandLine();
    const std::string message = "Attack at dawn!\n";
    (void)!::write(fd, message.data(), message.size());
    ::close(fd);
  });
  expectEnding(dir, {.args = args, .timeLimitSeconds = 20}, succeeds("Lxfopv ef rnhr!\n"));
  feeder.join();
  ASSERT_TRUE(seen) << "the waiting run was not found among this process's children";
  EXPECT_EQ(*seen, expected);
}

}  // namespace
