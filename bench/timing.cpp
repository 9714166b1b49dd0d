// SPDX-License-Identifier: MIT
// Timing helpers for the runners: the clock, a spawned and timed command, and the spread.
#include "timing.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// Runs commands as child processes, times them and condenses the measurements. Both run functions
// prepare file actions, hand them to spawnTimed and destroy them afterwards; they differ only in
// how the child's standard streams are set up. Failures end the runner through fail, so a returned
// result belongs to a child that exited with 0.
extern char** environ;

namespace {

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "bench: %s\n", what.c_str());
  std::exit(1);
}

}  // namespace

void removeFile(const std::string& path) {
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
    fail("unlink " + path + ": " + std::strerror(errno));
  }
}

double nowSeconds() {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

namespace {

// Spawns argv with actions and waits for it: its time from spawn to exit and its peak size.
runResult spawnTimed(const std::vector<std::string>& argv,
                     const posix_spawn_file_actions_t& actions) {
  std::vector<char*> args;
  // The pointers borrow the strings of argv, which outlive the child's start; the list is built
  // before the clock starts.
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);

  const double start = nowSeconds();
  pid_t child = 0;
  // posix_spawnp returns its error number instead of setting errno, so the message does not quote
  // errno.
  if (posix_spawnp(&child, args[0], &actions, nullptr, args.data(), environ) != 0) {
    fail("spawn " + argv[0]);
  }
  int status = 0;
  rusage usage{};
  // A signal can interrupt the wait while the child still runs, so EINTR waits again.
  while (::wait4(child, &status, 0, &usage) < 0) {
    if (errno != EINTR) fail("wait4");
  }
  const double end = nowSeconds();
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) fail(argv[0] + " did not exit with 0");
  // Linux gives ru_maxrss in KiB: 2048 becomes 2097152 bytes.
  return {end - start, static_cast<double>(usage.ru_maxrss) * 1024.0};
}

}  // namespace

runResult timeRun(const std::vector<std::string>& argv, const std::string& directory,
                  const std::string& input, const std::string& output) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Actions run in the order added, so relative input and output paths resolve inside directory.
  posix_spawn_file_actions_addchdir_np(&actions, directory.c_str());
  if (!input.empty()) posix_spawn_file_actions_addopen(&actions, 0, input.c_str(), O_RDONLY, 0);
  if (!output.empty()) {
    posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
  }
  const runResult result = spawnTimed(argv, actions);
  posix_spawn_file_actions_destroy(&actions);
  return result;
}

runResult timeRunWritingTo(const std::vector<std::string>& argv, const std::string& directory,
                           int output) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addchdir_np(&actions, directory.c_str());
  // The duplicate does not inherit close-on-exec, so a descriptor opened with O_CLOEXEC still
  // reaches the command as its stdout.
  posix_spawn_file_actions_adddup2(&actions, output, STDOUT_FILENO);
  const runResult result = spawnTimed(argv, actions);
  posix_spawn_file_actions_destroy(&actions);
  return result;
}

spread spreadOf(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const size_t n = values.size();
  // With 11 values the median is values[5]; with 200 it is the mean of values[99] and values[100].
  const double median = n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
  return {median, values.front(), values.back()};
}
