// SPDX-License-Identifier: MIT
// What the runners share for timing: a clock, a spawned command timed from spawn to exit with
// its peak memory (its output into a file or onto a descriptor), and the median and range of a
// set of measurements.
#pragma once

#include <string>
#include <vector>

// Seconds on the monotonic clock, from an arbitrary origin.
double nowSeconds();

struct runResult {
  double seconds;
  double peakBytes;
};

// Runs argv (looked up on PATH) in directory, with stdin from input and stdout truncated into
// output when they are not empty; waits with wait4 for the child's own peak resident size.
// posix_spawn, so no page tables are copied on the clock. Exits the runner with a message
// when the command cannot start or does not exit with 0.
runResult timeRun(const std::vector<std::string>& argv, const std::string& directory,
                  const std::string& input, const std::string& output);

// The same with stdout on the descriptor output (a pipe's writing end, say), stdin inherited.
runResult timeRunWritingTo(const std::vector<std::string>& argv, const std::string& directory,
                           int output);

// Removes path, which need not exist: each timed run starts with no old output. Exits the
// runner with a message when the file is there and cannot go.
void removeFile(const std::string& path);

struct spread {
  double median, low, high;
};

// Precondition: values is not empty.
spread spreadOf(std::vector<double> values);
