// SPDX-License-Identifier: MIT
// The benchmark corpora, made in memory: ASCII prose, mixed-script UTF-8, mostly CJK, and
// random bytes. The corpus files of the whole-run runner and the inputs of the encryption
// benchmark both come from here, so every benchmark measures the same kinds of text.
#pragma once

#include <cstddef>
#include <string>

enum class corpusKind { asciiProse, mixedScripts, cjk, randomBytes };

constexpr corpusKind corpusKinds[] = {corpusKind::asciiProse, corpusKind::mixedScripts,
                                      corpusKind::cjk, corpusKind::randomBytes};

// The short name that corpus files are called by: "ascii", "mixed", "cjk", "random".
const char* corpusName(corpusKind kind);

// The first size bytes of a corpus of that kind, the same bytes on every run and machine.
// Valid kinds are cut only between pieces (padded with newlines), so they stay valid UTF-8;
// about a third of the mixed corpus's bytes and nearly all of the CJK corpus's are non-ASCII.
std::string makeCorpus(corpusKind kind, size_t size);
