// The cipher: the key schedule made from a key word, the encryption of a message with it,
// the UTF-8 and letter-class building blocks both rest on, and the two helpers for filling
// large strings that the encryption shares with the driver's read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// One entry of the key schedule: the key letter ('A'..'Z') and its shift (0..25).
struct keyLetter {
  std::string upperCase;
  int32_t position;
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

// One record per character of a normalised key word, in order; position = code - 'A'.
// Never fails; the empty key gives the empty schedule.
std::vector<keyLetter> initKeyWord(std::string key);

// Shifts each ASCII letter by the next key letter, within its own alphabet; every other
// character is copied and takes no key letter, except that a letter of another script uses
// up a key letter while it is copied unchanged. Each byte that is not part of well-formed
// UTF-8 becomes U+FFFD, so the result is always well-formed UTF-8.
// An empty schedule shifts nothing; callers refuse it first when the message holds a letter.
std::string encryptMessage(std::vector<keyLetter> keyWord, std::string message);

// The ways encryptMessage can run, exposed so tests and benchmarks can compare them: plain is
// the reference (decode, class, append into a new buffer); scalar works in place a character
// at a time; ssse3 and avx2 add 16- and 32-byte blocks of ASCII. All give the same bytes.
enum class encryptPath { plain, scalar, ssse3, avx2 };

// True when this build and this processor can run path.
bool encryptPathSupported(encryptPath path);

// encryptMessage on the given path. Precondition: encryptPathSupported(path).
std::string encryptMessageOn(encryptPath path, std::vector<keyLetter> keyWord,
                             std::string message);

// True when text holds a byte 'A'..'Z' or 'a'..'z'.
bool holdsAsciiLetter(std::string_view text);

// Reads the character at offset and moves offset past it. A byte that does not start a
// well-formed UTF-8 sequence reads as U+FFFD and moves offset by exactly one.
// Precondition: offset < text.size().
int32_t readCodePoint(std::string_view text, size_t& offset);

// Appends the shortest UTF-8 form of codePoint; a value that is no Unicode scalar value
// (negative, a surrogate, above U+10FFFF) is appended as U+FFFD.
void appendCodePoint(std::string& text, int32_t codePoint);

// Sets text to size bytes that fill(data, size) writes, and then to the count fill returns.
// Without resize_and_overwrite the bytes are zeroed first: the same result, one more pass.
// The room libstdc++ 12 passes can exceed the size asked for, so fill is told the size itself.
template <typename Fill>
void overwrite(std::string& text, size_t size, Fill fill) {
#if defined(__cpp_lib_string_resize_and_overwrite)
  text.resize_and_overwrite(size, [&](char* data, size_t) { return fill(data, size); });
#else
  text.resize(size);
  text.resize(fill(text.data(), size));
#endif
}

// Asks the kernel to back size bytes at data, not yet touched, with huge pages and to map them
// all at once, which is much cheaper than faulting them in one 4 KiB page at a time. Only a
// hint: if refused, nothing changes but the speed.
void prepareBuffer(char* data, size_t size);

// Letter classes by Unicode 13.0.0 General Category: L* / Ll / Lu.
bool isLetter(int32_t codePoint);
bool isLowerCase(int32_t codePoint);
bool isUpperCase(int32_t codePoint);
