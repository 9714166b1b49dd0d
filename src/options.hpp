// SPDX-License-Identifier: MIT
// The command line: the two options the tool declares and the parser that reads them. The
// parser only looks: it writes nothing, ends nothing and allocates nothing, so the driver
// decides what each outcome prints and how the run ends.
#pragma once

#include <algorithm>
#include <array>
#include <string_view>

// The option values. Each views the argument list, which outlives the run, and is empty when
// its option is absent.
struct arguments {
  std::string_view inputKey;
  std::string_view inputFile;
};

// An option as the usage text shows it, bound to the value it sets.
struct option {
  std::string_view name;
  std::string_view helpText;
  std::string_view arguments::*value;
};

// Every option the tool declares, in byte order of name: the order the usage text lists them.
inline constexpr std::array<option, 2> options = {{
    {"f", "Specify file to encrypt.", &arguments::inputFile},
    {"k", "Specify key word.", &arguments::inputKey},
}};
static_assert(std::is_sorted(options.begin(), options.end(),
                             [](const option& a, const option& b) { return a.name < b.name; }));

// What the command line asks for. For an option error, the line (without its line feed) is
// errorLine[0] followed by errorLine[1]: a fixed text, then the argument or name it is about.
struct commandLine {
  enum { run, help, optionError } request = run;
  std::string_view programName;  // argv[0], or empty for a start without even that
  arguments given;
  std::array<std::string_view, 2> errorLine;
};

// Parses the options, up to the first argument that is not one or "--". Never fails: a
// refused argument or a help request is an outcome like any other.
commandLine parseArguments(int argc, char** argv);

// One step of that parse: the option argument at argv[next] (with its value, where that is
// the next argument), and next moved past what it took. end once no option is left: the list
// is through, or argv[next] is "--" or no option.
struct optionRead {
  enum { set, end, help, optionError } outcome;
  const option* declared = nullptr;  // set: the option, and the value it takes
  std::string_view value = {};
  std::array<std::string_view, 2> errorLine = {};  // optionError: as in commandLine
};

optionRead readOption(int argc, char** argv, int& next);
