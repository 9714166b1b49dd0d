#!/bin/sh
# SPDX-License-Identifier: MIT
# The paths are one list, encryptPaths in src/engine.hpp, and the build's in-process suite runs
# an instance of its tests on each fast path the build has. Every other place that names the
# paths is held to that list here, so that a path added to it without them fails and names the
# place: the manual page's paragraph on processors, the README's table of paths, its table of
# emulated processors and its skip table, HACKING's list of paths, the table of /proc/cpuinfo
# flags per probed x86 path in tools/expected_path.sh (one row for each, fastest first), and
# .ci/run's check that every path ran, which must name none of them.
# Usage: path_names_test.sh SOURCE_DIRECTORY CIPHER_TESTS
set -u
source=$1
cipherTests=$2

failed=0
complain() { echo "$*"; failed=1; }

# Every path's name, each row(NAME) of the list's definitions up to the enum they make, whatever
# the build; plain is the reference, the rest are the fast paths.
rows=$(sed -n '/^#define VIGENERE_[A-Z0-9_]*PATHS(row)/,/^enum class encryptPath/p' "$source/src/engine.hpp" |
  grep -o 'row([A-Za-z0-9_]*)' | sed 's/^row(\(.*\))$/\1/' | awk '!seen[$0]++')
[ -n "$rows" ] || { echo "found no rows of encryptPaths in src/engine.hpp"; exit 1; }
fastPaths=$(printf '%s\n' "$rows" | grep -vx plain)
# The fast paths this build lists (its FastPaths/EncryptPath instances), slowest first.
listed=$("$cipherTests" --gtest_list_tests |
  awk '/^[^ ]/ { fast = $1 == "FastPaths/EncryptPath." }
       fast && /^  / { n = split($1, p, "/"); if (!seen[p[n]]++) print p[n] }')
[ -n "$listed" ] || { echo "$cipherTests lists no FastPaths/EncryptPath tests"; exit 1; }
for path in $listed; do
  printf '%s\n' "$fastPaths" | grep -qxF -- "$path" ||
    { echo "the build lists the $path path, which this test does not find among the rows of encryptPaths in src/engine.hpp: read them as the list is written now"; exit 1; }
done

# The lines of FILE from the first that matches START (an extended regular expression) up to
# the first after it that matches END, END's line left out.
section() {
  start=$2 end=$3 awk 'on && $0 ~ ENVIRON["end"] { exit } $0 ~ ENVIRON["start"] { on = 1 } on' "$1"
}
# Holds that TEXT names every path of PATHS, its words compared without case, hyphens or roff's
# escapes (AVX\-512 names avx512), or in code quotes when QUOTED is "quoted".
expectNames() {
  place=$1 text=$2 paths=$3 quoted=$4
  [ -n "$text" ] || { complain "found no $place"; return; }
  words=$(printf '%s\n' "$text" | sed 's/\\-//g; s/-//g' | tr '[:upper:]' '[:lower:]')
  for path in $paths; do
    if [ "$quoted" = quoted ]; then
      case $words in *"\`$path\`"*) continue ;; esac
    else
      printf '%s\n' "$words" | grep -qw -- "$path" && continue
    fi
    complain "$place does not name the $path path"
  done
}

expectNames "man/vigenere.1.in's paragraph on processors" \
  "$(section "$source/man/vigenere.1.in" '^The ciphertext is the same on every processor' '^[.][PS]')" \
  "$fastPaths" words
readme="$source/README.md"
expectNames "the README's table of paths (| Processor | Path |)" \
  "$(section "$readme" '^[|] Processor [|] Path [|]$' '^[^|]')" "$fastPaths" words
expectNames "the README's table of emulated processors (| Processor | Emulated by | Path the tool takes |)" \
  "$(section "$readme" '^[|] Processor [|] Emulated by [|]' '^[^|]' | sed 's/.*| *\([^|]*\) *|$/\1/')" \
  "$fastPaths" quoted
expectNames "docs/HACKING.md's list of paths (- **The paths** are one list ...)" \
  "$(section "$source/docs/HACKING.md" '^- [*][*]The paths[*][*]' '^$|^- |^  To add a path')" "$rows" quoted

# Only x86 paths are probed from /proc/cpuinfo's flags, and only an x86 build lists them: all
# its fast paths but portable, which every processor runs.
case $(uname -m) in
  x86_64)
    probed=$(printf '%s\n' "$listed" | grep -vx portable)
    skipRow=$(grep -F 'names ending in' "$readme")
    for path in $probed; do
      case $skipRow in *"\`/$path\`"*) ;; *) complain "the README's skip table (the row of tests whose names end in a path) does not name /$path" ;; esac
    done
    fastestFirst=$(printf '%s\n' "$probed" | sed -n '1!G;h;$p')
    flagRows=$(sed -n "/^x86Paths='/,/'\$/s/^\(x86Paths='\)\{0,1\}\([^|]*\)|.*\$/\2/p" "$source/tools/expected_path.sh")
    [ "$flagRows" = "$fastestFirst" ] ||
      complain "tools/expected_path.sh's x86Paths should hold one row for each probed x86 path, fastest first:" \
        "$(printf '%s\n' "$fastestFirst" | paste -sd' '); it holds: $(printf '%s\n' "$flagRows" | paste -sd' ')"
    ;;
  *) echo "not an x86-64 build: the x86 paths' places are not checked here" ;;
esac

# The skip table tells where the path this processor must take comes from, not a value that is
# wrong on other processors.
# shellcheck disable=SC2016 # the quotes are the README's
expectRow=$(grep -F '`Encrypt.FastestPathIsTheOneThisProcessorCallsFor`' "$readme")
case $expectRow in
  *'tools/expected_path.sh'*) ;;
  *) complain "the README's skip table does not point to tools/expected_path.sh for VIGENERE_EXPECT_PATH" ;;
esac
printf '%s\n' "$expectRow" | grep -q 'VIGENERE_EXPECT_PATH=[a-z]' &&
  complain "the README's skip table names a fixed VIGENERE_EXPECT_PATH: $expectRow"

# .ci/run's check that every path ran takes the paths from each build's listing; a path named
# there by hand is one that the next path must remember.
check=$(section "$source/.ci/run" '^# ---- Every path ran' '^# ---- [^E]' | grep -v '^ *#')
for path in $rows; do
  printf '%s\n' "$check" | grep -qw -- "$path" &&
    complain ".ci/run's check that every path ran names the $path path by hand"
done
exit "$failed"
