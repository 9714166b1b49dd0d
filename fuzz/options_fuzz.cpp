// libFuzzer target for the option parser, run in-process. main.cpp is compiled in whole with
// its entry point renamed, and _exit, the only way the parser ends a run, becomes a throw that
// the target catches, so help and option errors unwind like any return and leave no leak.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cipher.hpp"

struct parserExit {
  int status;
};

[[noreturn]] void fuzzExit(int status) { throw parserExit{status}; }

// Every header main.cpp needs is in already, so the renaming reaches only main.cpp's own code.
#define main vigenereMain
#define _exit(status) fuzzExit(status)
#include "main.cpp"
#undef _exit
#undef main

namespace {

void check(bool holds) {
  if (!holds) std::abort();
}

// A value the parser hands back is always a whole argument or what follows the first '='
// of one.
bool cameFrom(const std::string& value, const std::vector<std::string>& argumentList) {
  if (value.empty()) return true;
  return std::any_of(argumentList.begin(), argumentList.end(), [&](const std::string& argument) {
    const size_t equals = argument.find('=');
    return argument == value ||
           (equals != std::string::npos && argument.substr(equals + 1) == value);
  });
}

}  // namespace

// Standard error carries the parser's usage text and errors; run with -close_fd_mask=2 to
// keep them off the screen (libFuzzer and the sanitizers keep their own copy of it).
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The argument list, NUL-separated: argv can hold every byte but NUL.
  std::vector<std::string> argumentList;
  std::string_view rest(reinterpret_cast<const char*>(data), size);
  while (!rest.empty() && argumentList.size() < 64) {
    const size_t end = std::min(rest.find('\0'), rest.size());
    argumentList.emplace_back(rest.substr(0, end));
    rest.remove_prefix(std::min(end + 1, rest.size()));
  }
  std::vector<char*> argv;
  for (std::string& argument : argumentList) argv.push_back(argument.data());
  argv.push_back(nullptr);

  try {
    const arguments given = parseArguments(static_cast<int>(argumentList.size()), argv.data());
    check(cameFrom(given.inputKey, argumentList));
    check(cameFrom(given.inputFile, argumentList));
  } catch (const parserExit& ended) {
    check(ended.status == 0 || ended.status == 2);
  }
  return 0;
}
