// SPDX-License-Identifier: MIT
// Message encryption: the classic example, wraps, key-letter use, stray bytes, other scripts,
// and the whole function against a deliberately naive reading of the rules on random input;
// the path the processor is given, as the system enables its features.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iomanip>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "cipher.hpp"
#include "engine.hpp"
#include "engine_paths.hpp"
#include "reference_cipher.hpp"

namespace {

// The schedule of the key word whose letters have these shifts, made as the tool makes one: a
// shift exists only as initKeyWord makes it, so a shift of 26 cannot be handed to a path.
std::vector<keyLetter> scheduleOf(const std::vector<int32_t>& shifts) {
  std::string key;
  for (const int32_t shift : shifts) key.push_back(static_cast<char>(startUpperCase + shift));
  std::vector<keyLetter> keyWord = initKeyWord(key);
  EXPECT_EQ(keyWord.size(), shifts.size()) << "a shift outside 0..25 makes no key letter";
  return keyWord;
}

// The stages hold text in the tool's own string type; the tables here hold std::string.
std::string encrypted(std::vector<keyLetter> keyWord, const std::string& message) {
  return std::string(encryptMessage(std::move(keyWord), messageText(message)));
}

std::string encryptedOn(const blockPath& path, std::vector<keyLetter> keyWord,
                        const std::string& message) {
  return std::string(path.encrypt(std::move(keyWord), messageText(message)));
}

std::string plainEncrypted(std::vector<keyLetter> keyWord, const std::string& message) {
  return std::string(
      encryptMessageOn(encryptPath::plain, std::move(keyWord), messageText(message)));
}

std::string hexBytes(const std::string& text, size_t from, size_t count) {
  std::string hex;
  for (size_t at = from; at < std::min(text.size(), from + count); ++at) {
    char byte[4];
    std::snprintf(byte, sizeof byte, "%02X ", static_cast<unsigned char>(text[at]));
    hex += byte;
  }
  return hex;
}

// got against expected, byte for byte. On a difference, one failure names the first differing
// byte and shows both from a few bytes before it, rather than two whole texts, each under its
// name. Gives whether they match, so that a loop can stop at its first failing case.
bool expectSameBytes(const std::string& gotName, const std::string& got,
                     const std::string& expectedName, const std::string& expected) {
  if (got == expected) return true;
  const auto [gotEnd, expectedEnd] =
      std::mismatch(got.begin(), got.end(), expected.begin(), expected.end());
  const auto at = static_cast<size_t>(gotEnd - got.begin());
  const size_t from = at < 8 ? 0 : at - 8;
  const auto width = static_cast<int>(std::max(gotName.size(), expectedName.size()));
  ADD_FAILURE() << gotName << " differs from " << expectedName << " at byte " << at << " of "
                << got.size() << " (" << expectedName << ": " << expected.size()
                << " bytes)\n  from byte " << from << ":\n  " << std::setw(width) << gotName << ": "
                << hexBytes(got, from, 24) << "\n  " << std::setw(width) << expectedName << ": "
                << hexBytes(expected, from, 24);
  return false;
}

// The path's ciphertext against the plain reference's, as expectSameBytes reports them.
bool expectMatchesPlain(const blockPath& path, const std::vector<int32_t>& shifts,
                        const std::string& message) {
  const std::string got = encryptedOn(path, scheduleOf(shifts), message);
  const std::string expected = plainEncrypted(scheduleOf(shifts), message);
  if (got == expected) return true;
  SCOPED_TRACE(testing::Message() << "a message of " << message.size() << " bytes");
  return expectSameBytes(path.name, got, "plain", expected);
}

struct encryptCase {
  const char* name;
  std::vector<int32_t> shifts;
  std::string message, expected;
};

const std::string fffd = "\xEF\xBF\xBD";

// clang-format off
const encryptCase encryptCases[] = {
    {"classicLemon", {11, 4, 12, 14, 13}, "ATTACKATDAWN", "LXFOPVEFRNHR"},
    {"shiftZeroKeepsLetters", {0}, "Hello, World", "Hello, World"},
    {"shift25NoWrapOnSmallA", {25}, "a", "z"},
    {"shift25WrapsCapitalZ", {25}, "Z", "Y"},
    {"wrapExactlyAtEndLower", {2}, "y", "a"},
    {"wrapAtZ", {1}, "zZ", "aA"},
    {"caseKept", {3}, "xYz", "aBc"},
    {"blankTakesNoKeyLetter", {1, 2}, "mn o", "np p"},
    {"scheduleRestartsAcrossBlank", {1, 2, 3}, "aaaa aaaa", "bcdb cdbc"},
    {"nonLettersPass", {7}, "0123 \t!?\r\n~", "0123 \t!?\r\n~"},
    {"zeroBytePasses", {1}, std::string("a\0a", 3), std::string("b\0b", 3)},
    {"emptyMessage", {5}, "", ""},
    {"strayBytesTakeNoKeyLetter", {1, 2}, "a\xFF" "a\x80" "a", "b" + fffd + "c" + fffd + "b"},
    {"cutSequenceThenLetter", {1}, "\xE2\x82" "a", fffd + fffd + "b"},
    {"overlongPair", {1}, "\xC0\x80", fffd + fffd},
    {"encodedSurrogate", {1}, "\xED\xA0\x80", fffd + fffd + fffd},
    {"aboveMaximum", {1}, "\xF4\x90\x80\x80", fffd + fffd + fffd + fffd},
    {"wellFormedReplacementPasses", {1}, fffd + "a", fffd + "b"},
    {"nonLettersOutsideAscii", {1, 2},
     "a\xC3\x97\xC3\xB7\xE2\x85\xB0\xE2\x93\x90\xE0\xA1\xB0" "a",
     "b\xC3\x97\xC3\xB7\xE2\x85\xB0\xE2\x93\x90\xE0\xA1\xB0" "c"},
    // Other scripts stay as they are but use up a key letter: "é" takes shift 2, "b" shift 3.
    {"accentedLetterUsesKeyLetter", {1, 2, 3}, "a\xC3\xA9" "b", "b\xC3\xA9" "e"},
    {"cjkUsesKeyLetter", {1, 2}, "\xE4\xB8\xAD" "aa", "\xE4\xB8\xAD" "cb"},
    {"emptyScheduleWithoutLetters", {}, "12 \xFF", "12 " + fffd},
    {"overlongThreeByte", {1}, "\xE0\x80\x80", fffd + fffd + fffd},
    {"overlongFourByte", {1}, "\xF0\x8F\xBF\xBF" "a", fffd + fffd + fffd + fffd + "b"},
    {"emptyScheduleKeepsLetters", {}, "Zebra \xC3\xA9\xE4\xB8\xAD yz",
     "Zebra \xC3\xA9\xE4\xB8\xAD yz"},
};
// clang-format on

TEST(Encrypt, EnciphersByTheRules) {
  for (const encryptCase& row : encryptCases) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(encrypted(scheduleOf(row.shifts), row.message), row.expected);
  }
}

// Random messages drawn from pieces that exercise every path: ASCII letters and non-letters,
// letters and non-letters of other scripts, and bytes that break UTF-8.
std::string randomMessage(std::mt19937& random, size_t pieces) {
  static const std::vector<std::string> alphabet = {"a",
                                                    "z",
                                                    "M",
                                                    "Z",
                                                    " ",
                                                    "\n",
                                                    "7",
                                                    "\0",
                                                    "\xC3\xA9",
                                                    "\xC3\x97",
                                                    "\xCE\xA9",
                                                    "\xE4\xB8\xAD",
                                                    "\xE2\x80\x94",
                                                    "\xF0\x9F\x98\x80",
                                                    "\xF0\x9D\x90\x80",
                                                    "\xFF",
                                                    "\x80",
                                                    "\xE2\x82",
                                                    "\xED\xA0\x80",
                                                    "\xC0\xAF"};
  std::uniform_int_distribution<size_t> pick(0, alphabet.size() - 1);
  std::uniform_int_distribution<int> rawByte(0, 255);
  std::string message;
  for (size_t i = 0; i < pieces; ++i) {
    if (random() % 8 == 0) {
      message.push_back(static_cast<char>(rawByte(random)));
    } else {
      message += alphabet[pick(random)];
    }
  }
  return message;
}

TEST(Encrypt, MatchesNaiveReadingOnRandomInput) {
  std::mt19937 random(20261220);
  for (int trial = 0; trial < 500; ++trial) {
    std::vector<int32_t> shifts(1 + random() % 70);
    for (int32_t& shift : shifts) shift = static_cast<int32_t>(random() % 26);
    const std::string message = randomMessage(random, random() % 400);
    SCOPED_TRACE(testing::Message() << "trial " << trial);
    if (!expectSameBytes("encryptMessage", encrypted(scheduleOf(shifts), message), "naive",
                         naiveEncrypt(shifts, message))) {
      return;
    }
  }
}

TEST(Encrypt, InverseKeyRestoresValidUtf8) {
  std::mt19937 random(7);
  for (int trial = 0; trial < 200; ++trial) {
    std::vector<int32_t> shifts(1 + random() % 12);
    std::vector<int32_t> inverse;
    for (int32_t& shift : shifts) {
      shift = static_cast<int32_t>(random() % 26);
      inverse.push_back((26 - shift) % 26);
    }
    std::string message = randomMessage(random, 300);
    message = encrypted({}, message);  // replaces stray bytes: now valid UTF-8
    const std::string cipherText = encrypted(scheduleOf(shifts), message);
    SCOPED_TRACE(testing::Message() << "trial " << trial);
    if (!expectSameBytes("deciphered", encrypted(scheduleOf(inverse), cipherText), "the message",
                         message)) {
      return;
    }
  }
}

// Under an emulated processor CI names the path the tool must take there, so that the
// black-box runs under the same processor are known to cover that path.
TEST(Encrypt, FastestPathIsTheOneThisProcessorCallsFor) {
  const char* expected = std::getenv("VIGENERE_EXPECT_PATH");
  if (expected == nullptr || *expected == '\0') {
    GTEST_SKIP() << "VIGENERE_EXPECT_PATH names no path for this processor";
  }
  EXPECT_STREQ(pathName(fastestPath()), expected);
}

#ifdef VIGENERE_X86
struct childRun {
  int status = -1;  // exit status, or -1 when it did not start or ended by a signal
  std::string output;
};

// Runs args[0] with standard output and standard error taken together, in this process's
// environment less GoogleTest's settings (a shard or an output file meant for this process)
// and with settings' entries in place of those of the same names.
childRun runChild(const std::vector<std::string>& args, const std::vector<std::string>& settings) {
  std::vector<std::string> environment;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string text = *entry;
    const std::string name = text.substr(0, text.find('=') + 1);
    const auto setHere = [&](const std::string& setting) { return setting.starts_with(name); };
    if (name.starts_with("GTEST_") || std::any_of(settings.begin(), settings.end(), setHere)) {
      continue;
    }
    environment.push_back(text);
  }
  environment.insert(environment.end(), settings.begin(), settings.end());
  std::vector<char*> argv;
  std::vector<char*> envp;
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  for (const std::string& entry : environment) envp.push_back(const_cast<char*>(entry.c_str()));
  argv.push_back(nullptr);
  envp.push_back(nullptr);
  childRun run;
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) return {-1, "no pipe"};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, ends[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, ends[1], STDERR_FILENO);
  pid_t child = 0;
  const int failed = ::posix_spawn(&child, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(ends[1]);
  char chunk[4096];
  for (ssize_t got; (got = ::read(ends[0], chunk, sizeof chunk)) != 0;) {
    if (got > 0) run.output.append(chunk, static_cast<size_t>(got));
    if (got < 0 && errno != EINTR) break;
  }
  ::close(ends[0]);
  if (failed != 0) return {-1, args[0] + " did not start: errno " + std::to_string(failed)};
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status)) run.status = WEXITSTATUS(status);
  return run;
}

// The probe asks whether the system has enabled each feature, not only whether the processor
// has it: a system can leave a feature's registers unsaved, and the path that uses them would
// then die. The C library's tunable takes a feature out of what it reports enabled, as such a
// system would, for each one that it can mask and a path needs; the path the check above must
// then find is the one the processor's flags less that feature give (the same script CI asks).
// A child takes the mask, since the C library reads it at start; under qemu-user the child
// runs on the real processor, which the flags describe.
TEST(Encrypt, FastestPathFollowsWhatTheSystemEnables) {
  const struct {
    const char* maskName;  // the C library's
    const char* flag;      // /proc/cpuinfo's
  } features[] = {{"SSSE3", "ssse3"},       {"POPCNT", "popcnt"},    {"AVX2", "avx2"},
                  {"BMI1", "bmi1"},         {"BMI2", "bmi2"},        {"AVX512F", "avx512f"},
                  {"AVX512BW", "avx512bw"}, {"AVX512VL", "avx512vl"}};
  char self[4096];
  const ssize_t selfLength = ::readlink("/proc/self/exe", self, sizeof self);
  ASSERT_GT(selfLength, 0) << "the test program cannot find itself";
  const std::string testProgram(self, static_cast<size_t>(selfLength));
  for (const auto& feature : features) {
    SCOPED_TRACE(feature.maskName);
    const childRun oracle = runChild({"/bin/sh", EXPECTED_PATH_SCRIPT, feature.flag}, {});
    ASSERT_EQ(oracle.status, 0) << oracle.output;
    const std::string expected = oracle.output.substr(0, oracle.output.find('\n'));
    const childRun check =
        runChild({testProgram, "--gtest_filter=Encrypt.FastestPathIsTheOneThisProcessorCallsFor"},
                 {"GLIBC_TUNABLES=glibc.cpu.hwcaps=-" + std::string(feature.maskName),
                  "VIGENERE_EXPECT_PATH=" + expected});
    EXPECT_TRUE(check.status == 0 && check.output.find("[  PASSED  ] 1 test.") != std::string::npos)
        << "with " << feature.maskName << " masked the path must be " << expected << ":\n"
        << check.output;
  }
}
#endif

std::vector<int32_t> randomShifts(std::mt19937& random, size_t length) {
  std::vector<int32_t> shifts(length);
  for (int32_t& shift : shifts) shift = static_cast<int32_t>(random() % 26);
  shifts[0] = 25;  // the widest shift, so every length meets the wrap at 'z' + 25
  return shifts;
}

// Mostly ASCII prose, so the blocks are taken, with other scripts and stray bytes mixed in
// often enough that runs end inside blocks; cut to exactly length bytes.
std::string mostlyAscii(std::mt19937& random, size_t length) {
  static const std::vector<std::string> pieces = {"the ",
                                                  "Zebra ",
                                                  "yz",
                                                  "YZ",
                                                  "@[`{",
                                                  "42 ",
                                                  "\n",
                                                  "\xC3\xA9",
                                                  "\xE4\xB8\xAD",
                                                  "\xE2\x80\x94",
                                                  "\xF0\x9F\x98\x80",
                                                  "\xFF",
                                                  "\xE2\x82"};
  std::string message;
  while (message.size() < length) {
    message += random() % 4 != 0 ? pieces[random() % 5] : pieces[random() % pieces.size()];
  }
  message.resize(length);
  return message;
}

// Each fast path is an instance of its own; one this machine cannot run is reported as skipped.
// The sets built at other widths are instances of their own group, so that FastPaths lists the
// paths of encryptPaths alone.
struct EncryptPath : blockPathTest {};

INSTANTIATE_TEST_SUITE_P(FastPaths, EncryptPath, testing::ValuesIn(listedBlockPaths()),
                         pathInstanceName);
INSTANTIATE_TEST_SUITE_P(TrialWidths, EncryptPath, testing::ValuesIn(trialBlockPaths()),
                         pathInstanceName);

// The fast path against the plain reference, over lengths that end at, just before and just
// after block boundaries, and key lengths on both sides of a window.
TEST_P(EncryptPath, MatchesPlainAcrossBlockBoundaries) {
  const blockPath& path = GetParam();
  std::vector<size_t> lengths;
  for (size_t length = 0; length <= 2 * path.blockBytes + 6; ++length) lengths.push_back(length);
  for (size_t blocks = 3; blocks <= 9; ++blocks) {
    for (const size_t width : {path.blockBytes / 2, path.blockBytes}) {
      for (const size_t length : {blocks * width - 1, blocks * width, blocks * width + 1}) {
        lengths.push_back(length);
      }
    }
  }
  std::mt19937 random(1220);
  for (const size_t keyLength : {1u, 2u, 15u, 16u, 17u, 64u, 100u}) {
    for (const size_t length : lengths) {
      const std::vector<int32_t> shifts = randomShifts(random, keyLength);
      for (const bool asciiOnly : {true, false}) {
        std::string message = mostlyAscii(random, length);
        if (asciiOnly) {
          for (char& byte : message) byte = static_cast<char>(byte & 0x7F);
        }
        SCOPED_TRACE(testing::Message()
                     << "key length " << keyLength << ", message length " << length);
        if (!expectMatchesPlain(path, shifts, message)) return;
      }
    }
  }
}

// The first stray byte is where the ciphertext stops fitting in the message's place; put it
// at every offset of a long ASCII run, with letters of another script after it.
TEST_P(EncryptPath, MatchesPlainWithAStrayByteAnywhere) {
  const std::vector<int32_t> shifts = {25, 3, 17, 0, 9, 12, 1};
  std::string base;
  while (base.size() < 100) base += "Attack at dawn, zebra! ";
  base.resize(100);
  for (size_t at = 0; at < base.size(); ++at) {
    for (const char* stray : {"\xFF", "\xC3", "\xED\xA0\x80"}) {
      std::string message = base;
      message.insert(at, stray);
      message += "\xCE\xA9z\x80y";
      SCOPED_TRACE(testing::Message() << "stray byte at " << at);
      if (!expectMatchesPlain(GetParam(), shifts, message)) return;
    }
  }
}

// A block with stray bytes grows as it goes out, and a writer may pack it in pieces: runs of
// stray bytes of every length up to a block, from every offset of the first two blocks, after
// a first stray byte so that the whole message goes through the writer.
TEST_P(EncryptPath, MatchesPlainWithRunsOfStrayBytesAtEveryOffset) {
  const size_t blockBytes = GetParam().blockBytes;
  const std::vector<int32_t> shifts = {25, 3, 17, 0, 9, 12, 1};
  std::string base;
  while (base.size() < 4 * blockBytes) base += "Attack at dawn, zebra! ";
  base.resize(4 * blockBytes);
  for (size_t at = 1; at <= 2 * blockBytes; ++at) {
    for (size_t length = 1; length <= blockBytes; ++length) {
      std::string message = "\xFF" + base;
      message.replace(at, length, length, '\xFF');
      SCOPED_TRACE(testing::Message() << length << " stray bytes at " << at);
      if (!expectMatchesPlain(GetParam(), shifts, message)) return;
    }
  }
}

// The fast paths class letters by their own table; every code point from U+0080 on, each
// followed by an ASCII letter whose shift shows whether a key letter was used up.
TEST_P(EncryptPath, ClassesEveryCodePointAsPlainDoes) {
  std::string message;
  for (int32_t codePoint = 0x80; codePoint <= 0x10FFFF; ++codePoint) {
    if (codePoint >= 0xD800 && codePoint <= 0xDFFF) continue;
    appendCodePoint(message, codePoint);
    message += 'a';
  }
  expectMatchesPlain(GetParam(), {1, 2, 3}, message);
}

// Every pattern of letters and non-letters in 8 bytes, at every offset of the first two
// blocks after the start, so that the pattern lies within a word, straddles two words and
// straddles the blocks' edge: each letter takes its own key letter, and the key of 26 distinct
// shifts shows one taken from the wrong place. After an ASCII start the blocks are ASCII alone;
// after é the first is not, and takes the general shift.
TEST_P(EncryptPath, MatchesPlainForEveryLetterPatternAtEveryOffset) {
  std::vector<int32_t> shifts;
  for (int32_t at = 0; at < lettersInTheAlphabet; ++at) shifts.push_back((at * 7 + 25) % 26);
  const size_t blockBytes = GetParam().blockBytes;
  for (const std::string& start : {std::string("q"), std::string("\xC3\xA9")}) {
    for (size_t at = 0; at + 8 <= 2 * blockBytes; ++at) {
      for (unsigned pattern = 0; pattern < 256; ++pattern) {
        std::string message = start + std::string(3 * blockBytes, 'z');
        for (size_t byte = 0; byte < 8; ++byte) {
          message[start.size() + at + byte] = (pattern >> byte & 1) != 0 ? 'y' : '-';
        }
        SCOPED_TRACE(testing::Message()
                     << "pattern " << pattern << " at " << at << " after " << start);
        if (!expectMatchesPlain(GetParam(), shifts, message)) return;
      }
    }
  }
}

// A second byte that one lead shuts out (overlong forms, surrogates, values above U+10FFFF)
// inside a run of well-formed characters of two, three or four bytes, at every offset of the
// first blocks: all its bytes are stray, and the characters around it keep their bytes.
TEST_P(EncryptPath, MatchesPlainWithAShutOutSecondByteInsideARun) {
  const std::string runs[] = {"\xC3\xA9", "\xE4\xB8\xAD", "\xF0\x9D\x90\x80",
                              "\xCE\xA9z\xE3\x81\x82"};
  const std::string shutOut[] = {"\xE0\x80\x80",     "\xE0\x9F\xBF",     "\xED\xA0\x80",
                                 "\xED\xBF\xBF",     "\xF0\x80\x80\x80", "\xF0\x8F\xBF\xBF",
                                 "\xF4\x90\x80\x80", "\xF4\xBF\xBF\xBF"};
  const std::vector<int32_t> shifts = {3, 25, 8};
  for (const std::string& piece : runs) {
    std::string run;
    while (run.size() < 100) run += piece;
    for (const std::string& bad : shutOut) {
      for (size_t at = 0; at <= 96; ++at) {
        std::string message = run;
        message.insert(at, bad);
        message += "ab";
        SCOPED_TRACE(testing::Message()
                     << "run of " << piece.size() << "-byte pieces, shut-out sequence at " << at);
        if (!expectMatchesPlain(GetParam(), shifts, message)) return;
      }
    }
  }
}

// Every lead a block can hold and still pass a path's quick test (no lead whose second byte is
// narrowed, none that is never well-formed) cut after each of its bytes, then followed by an
// ASCII letter, a whole character of the same lead, or the end; once whole, by a continuation
// byte too. At every offset of the first two blocks of common text, so that the quick test,
// not the full reading, decides the block and each cut byte falls on each side of its edge.
TEST_P(EncryptPath, MatchesPlainWithQuickLeadsCutAfterEachByte) {
  const size_t blockBytes = GetParam().blockBytes;
  const std::vector<int32_t> shifts = {25, 3, 17, 0, 9, 12, 1};
  std::string common;
  while (common.size() < 4 * blockBytes) common += "Attack at dawn, zebra! ";
  for (unsigned lead = 0xC2; lead <= 0xF3; ++lead) {
    if (lead == 0xE0 || lead == 0xED || lead == 0xF0) continue;
    const size_t length = 2 + size_t{lead >= 0xE0} + size_t{lead >= 0xF0};
    std::string whole(1, static_cast<char>(lead));
    for (size_t at = 1; at < length; ++at) whole += static_cast<char>(0x80 | ((lead + at) & 0x3F));
    for (size_t kept = 1; kept <= length; ++kept) {
      std::vector<std::string> followers = {"Q", whole, ""};
      if (kept == length) followers.push_back("\x80");
      for (const std::string& follower : followers) {
        for (size_t at = 0; at < 2 * blockBytes; ++at) {
          std::string message = common.substr(0, at) + whole.substr(0, kept);
          if (!follower.empty()) message += follower + common.substr(0, 2 * blockBytes);
          SCOPED_TRACE(testing::Message()
                       << "lead " << std::hex << lead << std::dec << " cut to " << kept
                       << " bytes at " << at << ", then "
                       << (follower.empty() ? "the end" : hexBytes(follower, 0, 4)));
          if (!expectMatchesPlain(GetParam(), shifts, message)) return;
        }
      }
    }
  }
}

// Characters of every length cut by the end of the message, and crossing a block edge at each
// of their bytes: runs of one script cut to every length, behind ASCII of every length.
TEST_P(EncryptPath, MatchesPlainWithCharactersCutByBlockEdgesAndTheEnd) {
  const std::string pieces[] = {"\xC3\xA9", "\xE4\xB8\xAD", "\xF0\x9F\x98\x80", "\xF0\x90\x90\xA8"};
  const std::vector<int32_t> shifts = {1, 2, 3, 4, 5};
  const size_t blockBytes = GetParam().blockBytes;
  for (const std::string& piece : pieces) {
    for (size_t head = 0; head < blockBytes + 4; ++head) {
      std::string message(head, 'q');
      while (message.size() < 4 * blockBytes + 12) message += piece + "x";
      for (size_t length = head; length <= message.size(); ++length) {
        const std::string cut = message.substr(0, length);
        SCOPED_TRACE(testing::Message() << piece.size() << "-byte pieces after " << head
                                        << " ASCII bytes, cut at " << length);
        if (!expectMatchesPlain(GetParam(), shifts, cut)) return;
      }
    }
  }
}

// A well-formed message of every kind of character, long enough for many blocks.
std::string wellFormedText() {
  std::string message;
  while (message.size() < 1000) {
    message += "Attack at dawn, \xC3\xA9t\xC3\xA9 \xE4\xB8\xAD\xF0\x9F\x98\x80 zZ\n";
  }
  return message;
}

// The empty schedule, which the stage takes on its own though the tool refuses it before a
// letter, shifts nothing: well-formed UTF-8 comes back byte for byte, however long and whatever
// it holds, and stray bytes still become U+FFFD, as in the reference.
TEST_P(EncryptPath, EmptyScheduleShiftsNothing) {
  const std::string message = wellFormedText();
  if (!expectSameBytes(GetParam().name, encryptedOn(GetParam(), {}, message), "the message",
                       message)) {
    return;
  }
  expectMatchesPlain(GetParam(), {}, message + "\xFF yZ \xE2\x82");
}

// The last bytes go through a zero-padded copy, and only the message's own share of it may come
// back: a ciphertext that ends just short of a page, where its page-aligned buffer ends, shows
// one byte too many as a write past the buffer (which the sanitizers catch). Stray bytes
// first, so that the tail is written into the new buffer.
TEST_P(EncryptPath, PaddedTailStaysInsideTheBuffer) {
  const auto page = static_cast<size_t>(pageAllocator<char>::alignmentFor(1));
  const std::string strays(5, '\xFF');
  const std::vector<int32_t> shifts = {1, 2};
  for (size_t pages = 1; pages <= 2; ++pages) {
    for (size_t shortOfPage = 0; shortOfPage <= 2 * GetParam().blockBytes + 2; ++shortOfPage) {
      const size_t cipherLength = pages * page - shortOfPage;
      const std::string message = strays + std::string(cipherLength - 3 * strays.size(), 'a');
      SCOPED_TRACE(testing::Message()
                   << "ciphertext " << shortOfPage << " bytes short of page " << pages);
      if (!expectMatchesPlain(GetParam(), shifts, message)) return;
    }
  }
}

// The stage itself, on the path it picks for this processor.
TEST(Encrypt, EmptyScheduleLeavesWellFormedTextUnchanged) {
  const std::string message = wellFormedText();
  expectSameBytes("encryptMessage", encrypted({}, message), "the message", message);
}

TEST(Encrypt, HoldsAsciiLetterSeesOnlyAsciiLetters) {
  EXPECT_FALSE(holdsAsciiLetter(""));
  EXPECT_FALSE(holdsAsciiLetter("@[`{ 09 \xC3\xA9 \xFF"));
  EXPECT_TRUE(holdsAsciiLetter("\xC3\xA9z"));
}

}  // namespace
