// SPDX-License-Identifier: MIT
// libFuzzer target for the option parser, linked as the tool links it. Every outcome is a
// return, so each input is checked against what the parser hands back: where its views point
// into the argument list, and which of the three refusals it names.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "options.hpp"

namespace {

void check(bool holds) {
  if (!holds) std::abort();
}

// The argument whose bytes text views, or nullptr when it views none of them.
const std::string* holderOf(std::string_view text, const std::vector<std::string>& argumentList) {
  for (const std::string& argument : argumentList) {
    if (text.data() >= argument.data() &&
        text.data() + text.size() <= argument.data() + argument.size()) {
      return &argument;
    }
  }
  return nullptr;
}

// A value is a whole argument or what follows the first '=' of one; either way it runs to the
// end of that argument.
bool isValue(std::string_view value, const std::vector<std::string>& argumentList) {
  if (value.empty()) return true;
  const std::string* argument = holderOf(value, argumentList);
  if (argument == nullptr || value.data() + value.size() != argument->data() + argument->size()) {
    return false;
  }
  const size_t start = static_cast<size_t>(value.data() - argument->data());
  return start == 0 || start == argument->find('=') + 1;
}

// What an option error is about: the whole argument for bad syntax, else the name, which
// follows one or two dashes and stops before the first '='.
bool isSubject(const std::array<std::string_view, 2>& errorLine,
               const std::vector<std::string>& argumentList) {
  const std::string* argument = holderOf(errorLine[1], argumentList);
  if (argument == nullptr) return false;
  if (errorLine[0] == "bad flag syntax: ") return errorLine[1] == *argument;
  if (errorLine[0] != "flag provided but not defined: -" &&
      errorLine[0] != "flag needs an argument: -") {
    return false;
  }
  const std::string_view name = errorLine[1];
  const size_t start = static_cast<size_t>(name.data() - argument->data());
  const size_t end = start + name.size();
  const size_t dashes = argument->compare(0, 2, "--") == 0 ? 2 : 1;
  const bool declared = name == "f" || name == "k";
  return start == dashes && name.find('=') == std::string_view::npos &&
         (end == argument->size() || (*argument)[end] == '=') &&
         declared == (errorLine[0] == "flag needs an argument: -") && name != "h" && name != "help";
}

}  // namespace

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

  const commandLine parsed = parseArguments(static_cast<int>(argumentList.size()), argv.data());
  check(argumentList.empty() ? parsed.programName.empty()
                             : parsed.programName.data() == argumentList.front().data());
  switch (parsed.request) {
    case commandLine::run:
      check(isValue(parsed.given.inputKey, argumentList));
      check(isValue(parsed.given.inputFile, argumentList));
      break;
    case commandLine::help:
      break;
    case commandLine::optionError:
      check(isSubject(parsed.errorLine, argumentList));
      break;
  }
  return 0;
}
