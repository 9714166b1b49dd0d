// The accepted option forms, run through the built binary: each row's ciphertext shows
// which key word and which message file the tool took from its arguments.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <optional>
#include <string>
#include <vector>

#include "cli_support.hpp"

namespace {

struct optionCase {
  const char* name;
  std::vector<std::string> args;
  std::optional<std::string> output;  // nullopt: the run fails and output.txt is not made
};

// msg.txt holds ATTACKATDAWN; LEMON enciphers it to LXFOPVEFRNHR, B to BUUBDLBUEBXO.
const std::string lemon = "LXFOPVEFRNHR";
const std::string byB = "BUUBDLBUEBXO";

const optionCase optionCases[] = {
    {"keyThenFile", {"-k", "LEMON", "-f", "msg.txt"}, lemon},
    {"fileThenKey", {"-f", "msg.txt", "-k", "LEMON"}, lemon},
    {"equalsForms", {"-k=LEMON", "-f=msg.txt"}, lemon},
    {"doubleDashForms", {"--k", "LEMON", "--f=msg.txt"}, lemon},
    {"laterOccurrenceWins", {"-k", "B", "-f", "none.txt", "-k=LEMON", "--f", "msg.txt"}, lemon},
    {"keyNormalised", {"-k", "l e-m o:n 42", "-f", "msg.txt"}, lemon},
    {"onlyFirstEqualsSplits", {"-k=B", "-f=a=b.txt"}, "=ATTACK="},
    {"doubleDashEndsOptions", {"-k", "B", "-f", "msg.txt", "--", "-k", "LEMON"}, byB},
    {"nonOptionEndsOptions", {"-k", "B", "-f", "msg.txt", "extra", "-k", "LEMON"}, byB},
    {"loneDashEndsOptions", {"-k", "B", "-f", "msg.txt", "-", "-k", "LEMON"}, byB},
    {"emptyArgumentEndsOptions", {"-k", "B", "-f", "msg.txt", "", "-k", "LEMON"}, byB},
    {"doubleDashTakenAsValue", {"-k", "B", "-f", "--"}, "12 34"},
    {"dashLedWordTakenAsValue", {"-f", "-k", "-k", "B"}, "-ATTACK-"},
    {"emptyNextArgumentIsValue", {"-k", "", "-f", "digits.txt"}, "2026-12-20\n"},
    {"emptyAfterEquals", {"-k=", "-f=digits.txt"}, "2026-12-20\n"},
    {"keyAbsent", {"-f", "digits.txt"}, "2026-12-20\n"},
    // -k takes "-f" as its value and msg.txt ends the options, so the empty name is opened.
    {"valueSwallowsNextOption", {"-k", "-f", "msg.txt"}, std::nullopt},
};

TEST(CliOptions, AcceptedFormsGiveTheSameValues) {
  for (const optionCase& row : optionCases) {
    SCOPED_TRACE(row.name);
    const std::string dir = makeTempDir();
    writeTextFile(dir + "/msg.txt", "ATTACKATDAWN");
    writeTextFile(dir + "/a=b.txt", "=ZSSZBJ=");
    writeTextFile(dir + "/--", "12 34");
    writeTextFile(dir + "/-k", "-ZSSZBJ-");
    writeTextFile(dir + "/digits.txt", "2026-12-20\n");
    const toolResult result = runTool(dir, {.args = row.args});
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(readTextFile(dir + "/output.txt"), row.output);
    if (row.output) {
      EXPECT_EQ(result.status, 0);
      EXPECT_EQ(result.err, "");
    } else {
      EXPECT_EQ(result.status, 1);
      EXPECT_TRUE(looksLikeTimeStamp(result.err)) << result.err;
    }
  }
}

}  // namespace
