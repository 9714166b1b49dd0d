// The fast in-place engine behind encryptMessage, and the ways it can run, exposed so that
// tests, benchmarks and the fuzzer can hold each one to the plain reference. Internal to the
// cipher library and its checks; the tool itself sees only cipher.hpp.
#pragma once

#include <vector>

#include "buffer.hpp"
#include "cipher.hpp"

// plain is the reference (encryptPlain); scalar works in place a character at a time; ssse3
// and avx2 add 16- and 32-byte blocks of ASCII. All give the same bytes.
enum class encryptPath { plain, scalar, ssse3, avx2 };

// True when this build and this processor can run path.
bool encryptPathSupported(encryptPath path);

// The fastest path this processor runs.
encryptPath fastestPath();

// encryptMessage on the given path, with the same contract. Precondition:
// encryptPathSupported(path).
messageText encryptMessageOn(encryptPath path, std::vector<keyLetter> keyWord,
                             messageText message);
