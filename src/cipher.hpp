// SPDX-License-Identifier: MIT
// The cipher's contract: the key schedule made from a key word, the encryption of a message
// with it, and the UTF-8 and letter-class rules both rest on.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "buffer.hpp"

struct keyLetter;
std::vector<keyLetter> initKeyWord(std::string key);

// A key letter's shift, 0..25. Only initKeyWord makes one, from an upper-case letter, so every
// schedule handed to the engine holds shifts in range: the fast paths add a shift to a
// lower-cased letter in one byte and take 26 away at most once, which a shift of 26 or more
// would break without a word.
class keyShift {
 public:
  constexpr uint8_t value() const { return positionInAlphabet; }

 private:
  constexpr explicit keyShift(uint8_t position) : positionInAlphabet(position) {}
  uint8_t positionInAlphabet;

  friend std::vector<keyLetter> initKeyWord(std::string key);
};

// One entry of the key schedule: the key letter ('A'..'Z') and its shift.
struct keyLetter {
  std::string upperCase;
  keyShift position;
};

constexpr int32_t lettersInTheAlphabet = 26;
constexpr int32_t startUpperCase = 65;  // 'A'
constexpr int32_t endUpperCase = 91;    // one past 'Z'
constexpr int32_t startLowerCase = 97;  // 'a'
constexpr int32_t endLowerCase = 123;   // one past 'z'

constexpr int32_t replacementCharacter = 0xFFFD;

// Keeps the ASCII letters of the key word, in order, upper-cased; drops every other byte.
// Never fails: a key word without ASCII letters gives the empty text.
std::string validateKeyWord(std::string inputKey);

// One record per upper-case letter of a normalised key word, in order; position = code - 'A'.
// Anything else a key word might hold makes no record. Never fails; the empty key gives the
// empty schedule.
std::vector<keyLetter> initKeyWord(std::string key);

// Shifts each ASCII letter by the next key letter, within its own alphabet; every other
// character is copied and takes no key letter, except that a letter of another script uses
// up a key letter while it is copied unchanged. Each byte that is not part of well-formed
// UTF-8 becomes U+FFFD, so the result is always well-formed UTF-8.
// keyWord is a schedule as initKeyWord makes it (shifts 0..25). An empty schedule shifts
// nothing; callers refuse it first when the message holds a letter.
messageText encryptMessage(std::vector<keyLetter> keyWord, messageText message);

// The same encryption as the reference reads it: decode, class, shift, append, one character
// at a time into a new buffer. Every faster way gives exactly its bytes.
// Precondition: keyWord is not empty; an empty schedule is given its shift 0 before any way
// of encrypting runs.
messageText encryptPlain(const std::vector<keyLetter>& keyWord, std::string_view message);

// True when text holds a byte 'A'..'Z' or 'a'..'z'.
bool holdsAsciiLetter(std::string_view text);

// Reads the character at offset and moves offset past it. A byte that does not start a
// well-formed UTF-8 sequence reads as U+FFFD and moves offset by exactly one.
// Precondition: offset < text.size().
int32_t readCodePoint(std::string_view text, size_t& offset);

// Appends the shortest UTF-8 form of codePoint; a value that is no Unicode scalar value
// (negative, a surrogate, above U+10FFFF) is appended as U+FFFD.
void appendCodePoint(std::string& text, int32_t codePoint);
void appendCodePoint(messageText& text, int32_t codePoint);

// Letter classes by Unicode 13.0.0 General Category: L* / Ll / Lu.
bool isLetter(int32_t codePoint);
bool isLowerCase(int32_t codePoint);
bool isUpperCase(int32_t codePoint);
