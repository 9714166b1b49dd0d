// SPDX-License-Identifier: MIT
// The rows of the black-box tables: how a run ends, as a row states it, the usual endings,
// and the check that holds a run of the tool to its row.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "cli_runner.hpp"

// How a run ends, as a test row states it. Standard output is always expected to stay empty.
struct ending {
  int status = 0;                       // the exit status, when signal is 0
  int signal = 0;                       // the signal that ended the run, or 0
  std::optional<std::string> err = "";  // standard error exactly; nullopt: not looked at
  bool stamped = false;                 // err is what follows the time stamp
  std::optional<std::string> output = std::nullopt;  // output.txt; nullopt: as before the run
};

// Status 0, nothing printed, output.txt holds output.
ending succeeds(std::string output);
// Status 1 with the stamped report "errorText\n"; output.txt as before the run unless given.
ending fails(const std::string& errorText, std::optional<std::string> output = std::nullopt);
// Status 0 with the usage text for programName.
ending helps(const std::string& programName = "vigenere");
// Status 2 with the option error line, then the usage text for programName.
ending refuses(const std::string& line, const std::string& programName = "vigenere");
// Ended by signal; standard error is not looked at.
ending killedBy(int signal);

// A row of a black-box table: what is run and how it must end.
struct cliCase {
  const char* name;
  toolRun run;
  ending expected;
};

// A row of a fault table: the plan the fault library follows (empty: no fault) and how the run
// must end under it.
struct faultCase {
  const char* name;
  std::string plan;
  ending expected;
};

// A help request, an option error and a fatal report: one run for each way to end early.
const std::vector<cliCase>& oneOfEachEnding();

// Runs the tool in dir and holds the run to expected: the way it ended, standard error (the
// time stamp's shape checked here, once), an empty standard output, and output.txt. Returns
// the run for whatever else a test looks at. A run that cannot be made unprivileged marks the
// test skipped, with the reason, and is not checked.
toolResult expectEnding(const tempDir& dir, const toolRun& run, const ending& expected);

// The length of the time stamp that starts every fatal report, "YYYY/MM/DD hh:mm:ss " with a
// year of four digits or more; 0 when text does not start with one.
size_t timeStampLength(const std::string& text);

// The usage text the tool prints for programName.
std::string usageText(const std::string& programName);
