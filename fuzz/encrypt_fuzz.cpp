// SPDX-License-Identifier: MIT
// libFuzzer target for the cipher: a key word and a message from the input, enciphered by the
// real stages and checked against the naive reading, for UTF-8 and for the length it must have;
// and every path of the engine this machine runs against the plain reference.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cipher.hpp"
#include "engine.hpp"
#include "reference_cipher.hpp"

namespace {

// The shifts the key word's ASCII letters stand for, upper- and lower-case alike; read byte
// by byte here, apart from validateKeyWord and initKeyWord.
std::vector<int32_t> shiftsOf(std::string_view key) {
  std::vector<int32_t> shifts;
  for (const char byte : key) {
    if (byte >= 'A' && byte <= 'Z') shifts.push_back(byte - 'A');
    if (byte >= 'a' && byte <= 'z') shifts.push_back(byte - 'a');
  }
  return shifts;
}

void check(bool holds) {
  if (!holds) std::abort();
}

}  // namespace

// The first byte gives the key word's length (up to 255), the key word follows, then the
// message takes the rest.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const size_t keyLength = std::min<size_t>(static_cast<unsigned char>(input[0]), size - 1);
  const std::string key(input.substr(1, keyLength));
  const std::string message(input.substr(1 + keyLength));

  std::vector<keyLetter> keyWord = initKeyWord(validateKeyWord(key));
  std::vector<int32_t> shifts = shiftsOf(key);
  check(keyWord.size() == shifts.size());
  for (size_t i = 0; i < keyWord.size(); ++i) {
    check(keyWord[i].position.value() == shifts[i]);
    check(keyWord[i].upperCase == std::string(1, static_cast<char>('A' + shifts[i])));
  }
  // The tool refuses an empty schedule when the message holds a letter; on its own the stage
  // then shifts by nothing, as a schedule of one A would.
  if (shifts.empty()) shifts.push_back(0);

  // Every path this machine runs gives the reference's bytes, which the naive reading checks.
  const std::string plain(encryptMessageOn(encryptPath::plain, keyWord, messageText(message)));
  for (const pathRow& row : encryptPaths) {
    if (row.path == encryptPath::plain || !encryptPathSupported(row.path)) continue;
    check(std::string(encryptMessageOn(row.path, keyWord, messageText(message))) == plain);
  }
  const std::string cipherText(encryptMessage(std::move(keyWord), messageText(message)));
  check(cipherText == plain);
  check(cipherText == naiveEncrypt(shifts, message));
  check(isWellFormedUtf8(cipherText));
  // Letters of other scripts keep their bytes too, so the length rule holds for every message.
  check(cipherText.size() == expectedLength(message));
  return 0;
}
