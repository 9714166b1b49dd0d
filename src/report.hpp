// SPDX-License-Identifier: MIT
// Everything the tool writes to standard error: the usage text, an option error's line, and
// the fatal report with its time stamp, the zone that stamp is in, and the reason texts.
#pragma once

#include <time.h>
#include <unistd.h>

#include <array>
#include <cstddef>
#include <span>
#include <string_view>

// The contract, for every function below:
// - No heap. Lines are joined on the stack; a line longer than the stack's room (one that
//   quotes a long argument or path) tries the heap, and without memory goes out one write per
//   piece, so every byte still arrives.
// - The writes. The usage text is its header line in one write, then each option's entry (its
//   two lines) in one write apiece; an option error is its line in one write, then the usage
//   text; a fatal report is one line in one write.
// - The outcome of a write to standard error is never examined, but for EPIPE: a reader that
//   has gone away ends the run by SIGPIPE, at its default action whatever the process inherited.

// Writes text, or the pieces as one text, to standard error.
void writeStandardError(std::string_view text);
void writeStandardError(std::span<const std::string_view> pieces);

// The usage text for programName (argv[0] as given): a header, then each option in byte
// order of its name.
void usage(std::string_view programName);

// Ends the run for a refused command line: the error line (errorLine[0] then errorLine[1],
// and a line feed), the usage text, status 2.
[[noreturn]] void optionErrorReport(std::string_view programName,
                                    const std::array<std::string_view, 2>& errorLine);

// Room for a time stamp whatever year the clock gives: report.cpp checks that the widest
// year an int holds, sign included, fits with the rest of the stamp.
inline constexpr size_t timeStampRoom = 48;

// "YYYY/MM/DD hh:mm:ss " for the broken-down time local, made in room and viewing it: the
// year in decimal, zero-padded to four digits and never cut (a year before 1 keeps its sign
// in front of the padding), every other field two digits. local's fields past the year are in
// their ranges, as localtime_r gives them.
std::string_view timeStampOf(const struct tm& local, char (&room)[timeStampRoom]);

// The stamp for now, in the zone selectTimeZone chooses.
std::string_view timeStamp(char (&room)[timeStampRoom]);

// Ends the run: one line on standard error, made of the time stamp, the error text (given in
// pieces, joined only by the one write) and a line feed; then status 1, with nothing run or
// cleaned up after it.
template <typename... Pieces>
[[noreturn]] void fatalReport(const Pieces&... errorText) {
  char room[timeStampRoom];
  const std::string_view line[] = {timeStamp(room), std::string_view(errorText)..., "\n"};
  writeStandardError(line);
  ::_exit(1);
}

// "open notes.txt: no such file or directory": the report of a failed file operation. The
// path goes out exactly as it was used; code is an errno, or noProgress for a write that took
// nothing and said nothing ("unexpected EOF"). A code without a text of ours shows its number.
[[noreturn]] void fatalFileReport(std::string_view operation, std::string_view path, int code);

// From here on, an allocation that cannot be had ends the run with "read PATH: cannot
// allocate memory": whatever runs short, the message is too large to encipher here.
// messageFile must outlive the run.
void reportMemoryShortageAgainst(std::string_view messageFile);

// The zone file a TZ value names, as directory followed by name; an empty name means UTC.
// A leading colon is dropped, a value starting with '/' is a path as it stands, and any other
// value is a name under the system's zone directory. Rule strings such as "JST-9", which the
// C library would also take, are names like any other, so they name no file and give UTC.
struct zoneFile {
  std::string_view directory;
  std::string_view name;
};
zoneFile zoneNamedBy(std::string_view setting);

// True when path opens as a compiled zone file. Never blocks, not even on a FIFO.
bool isZoneFile(const char* path);

// Hands the C library the zone TZ names, as an absolute path, or UTC when it names none; with
// TZ unset, the library reads the system's zone itself. Takes no memory.
void selectTimeZone();

// Writes value in decimal at out, zero-padded to at least digits digits (1 to 20) after any
// sign; returns the end. Writes at most 21 bytes.
char* appendDecimal(char* out, long long value, int digits);
