// SPDX-License-Identifier: MIT
// The option parser: the accepted forms of -k and -f, the help request and the three refusals.
// Every text it hands back views the argument list, so parsing needs no memory of its own.
#include "options.hpp"

#include <algorithm>

optionRead readOption(int argc, char** argv, int& next) {
  const auto refuse = [](std::string_view what, std::string_view about) {
    return optionRead{.outcome = optionRead::optionError, .errorLine = {what, about}};
  };
  if (next >= argc) return {.outcome = optionRead::end};
  const std::string_view argument = argv[next];
  if (argument.size() < 2 || argument.front() != '-') return {.outcome = optionRead::end};
  ++next;
  if (argument == "--") return {.outcome = optionRead::end};
  const std::string_view rest = argument.substr(argument[1] == '-' ? 2 : 1);
  if (rest.front() == '-' || rest.front() == '=') return refuse("bad flag syntax: ", argument);
  const size_t equals = rest.find('=');
  const std::string_view name = rest.substr(0, equals);
  if (name == "h" || name == "help") return {.outcome = optionRead::help};
  const auto declared = std::find_if(options.begin(), options.end(),
                                     [&](const option& entry) { return entry.name == name; });
  if (declared == options.end()) return refuse("flag provided but not defined: -", name);
  if (equals != std::string_view::npos) {
    return {.outcome = optionRead::set, .declared = &*declared, .value = rest.substr(equals + 1)};
  }
  if (next >= argc) return refuse("flag needs an argument: -", name);
  // taken whatever it holds, "--" and "-x" included
  return {.outcome = optionRead::set, .declared = &*declared, .value = argv[next++]};
}

commandLine parseArguments(int argc, char** argv) {
  commandLine parsed;
  // A start without even a program name is taken as an empty name and no options.
  parsed.programName = argc > 0 ? argv[0] : "";
  for (int next = 1;;) {
    const optionRead read = readOption(argc, argv, next);
    switch (read.outcome) {
      case optionRead::set:
        parsed.given.*read.declared->value = read.value;
        break;
      case optionRead::end:
        return parsed;
      case optionRead::help:
        parsed.request = commandLine::help;
        return parsed;
      case optionRead::optionError:
        parsed.request = commandLine::optionError;
        parsed.errorLine = read.errorLine;
        return parsed;
    }
  }
}
