// SPDX-License-Identifier: MIT
// The accepted option forms, run through the built binary: each row's ciphertext shows
// which key word and which message file the tool took from its arguments.
#include <gtest/gtest.h>

#include <string>

#include "cli_support.hpp"

namespace {

// msg.txt holds ATTACKATDAWN; LEMON enciphers it to LXFOPVEFRNHR, B to BUUBDLBUEBXO.
const ending lemon = succeeds("LXFOPVEFRNHR");
const ending byB = succeeds("BUUBDLBUEBXO");

// clang-format off
const cliCase optionCases[] = {
    {"keyThenFile", {.args = {"-k", "LEMON", "-f", "msg.txt"}}, lemon},
    {"fileThenKey", {.args = {"-f", "msg.txt", "-k", "LEMON"}}, lemon},
    {"equalsForms", {.args = {"-k=LEMON", "-f=msg.txt"}}, lemon},
    {"doubleDashForms", {.args = {"--k", "LEMON", "--f=msg.txt"}}, lemon},
    {"laterOccurrenceWins",
     {.args = {"-k", "B", "-f", "none.txt", "-k=LEMON", "--f", "msg.txt"}}, lemon},
    {"keyNormalised", {.args = {"-k", "l e-m o:n 42", "-f", "msg.txt"}}, lemon},
    {"onlyFirstEqualsSplits", {.args = {"-k=B", "-f=a=b.txt"}}, succeeds("=ATTACK=")},
    {"doubleDashEndsOptions", {.args = {"-k", "B", "-f", "msg.txt", "--", "-k", "LEMON"}}, byB},
    {"nonOptionEndsOptions", {.args = {"-k", "B", "-f", "msg.txt", "extra", "-k", "LEMON"}}, byB},
    {"loneDashEndsOptions", {.args = {"-k", "B", "-f", "msg.txt", "-", "-k", "LEMON"}}, byB},
    {"emptyArgumentEndsOptions", {.args = {"-k", "B", "-f", "msg.txt", "", "-k", "LEMON"}}, byB},
    {"doubleDashTakenAsValue", {.args = {"-k", "B", "-f", "--"}}, succeeds("12 34")},
    {"dashLedWordTakenAsValue", {.args = {"-f", "-k", "-k", "B"}}, succeeds("-ATTACK-")},
    {"emptyNextArgumentIsValue", {.args = {"-k", "", "-f", "digits.txt"}},
     succeeds("2026-12-20\n")},
    {"emptyAfterEquals", {.args = {"-k=", "-f=digits.txt"}}, succeeds("2026-12-20\n")},
    {"keyAbsent", {.args = {"-f", "digits.txt"}}, succeeds("2026-12-20\n")},
    // -k takes "-f" as its value and msg.txt ends the options, so the empty name is opened.
    {"valueSwallowsNextOption", {.args = {"-k", "-f", "msg.txt"}},
     fails("open : no such file or directory")},
};
// clang-format on

MEMCHECKED_TEST(CliOptions, AcceptedFormsGiveTheSameValues) {
  for (const cliCase& row : optionCases) {
    SCOPED_TRACE(row.name);
    const tempDir dir;
    writeTextFile(dir / "msg.txt", "ATTACKATDAWN");
    writeTextFile(dir / "a=b.txt", "=ZSSZBJ=");
    writeTextFile(dir / "--", "12 34");
    writeTextFile(dir / "-k", "-ZSSZBJ-");
    writeTextFile(dir / "digits.txt", "2026-12-20\n");
    expectEnding(dir, row.run, row.expected);
  }
}

}  // namespace
