// SPDX-License-Identifier: MIT
// The option parser: the accepted forms of -k and -f, the help request and the three refusals.
// Every text it hands back views the argument list, so parsing needs no memory of its own.
#include "options.hpp"

#include <algorithm>

commandLine parseArguments(int argc, char** argv) {
  commandLine parsed;
  // A start without even a program name is taken as an empty name and no options.
  parsed.programName = argc > 0 ? argv[0] : "";
  const auto refuse = [&](std::string_view what, std::string_view about) {
    parsed.request = commandLine::optionError;
    parsed.errorLine = {what, about};
    return parsed;
  };

  int next = 1;
  while (next < argc) {
    const std::string_view argument = argv[next];
    if (argument.size() < 2 || argument.front() != '-') break;
    ++next;
    if (argument == "--") break;
    const std::string_view rest = argument.substr(argument[1] == '-' ? 2 : 1);
    if (rest.front() == '-' || rest.front() == '=') return refuse("bad flag syntax: ", argument);
    const size_t equals = rest.find('=');
    const std::string_view name = rest.substr(0, equals);
    if (name == "h" || name == "help") {
      parsed.request = commandLine::help;
      return parsed;
    }
    const auto declared = std::find_if(options.begin(), options.end(),
                                       [&](const option& entry) { return entry.name == name; });
    if (declared == options.end()) return refuse("flag provided but not defined: -", name);
    if (equals != std::string_view::npos) {
      parsed.given.*declared->value = rest.substr(equals + 1);
    } else if (next < argc) {
      // taken whatever it holds, "--" and "-x" included
      parsed.given.*declared->value = argv[next++];
    } else {
      return refuse("flag needs an argument: -", name);
    }
  }
  return parsed;
}
