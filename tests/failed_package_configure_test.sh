#!/bin/sh
# SPDX-License-Identifier: MIT
# A package command that stops at its configure step must leave build/ fit for every command
# that makes no package. In a tree of links to the source (so that build/ is new and the
# source stays untouched), with git knowing no one, as on a fresh machine, the README's
# package command fails and says so; then, in the same build/, the README's quick start
# passes, and so does the configure step of its test command (whose build and run are this
# very suite).
# Usage: failed_package_configure_test.sh CMAKE SOURCE_DIRECTORY
set -u
cmake=$1
source=$2

fail() { echo "$*"; exit 1; }
readmeLine() {
  line=$(grep -E "$1" "$source/README.md")
  [ "$(printf '%s\n' "$line" | grep -c .)" -eq 1 ] || fail "README.md should give one $2, found: $line"
  printf '%s\n' "$line"
}
package=$(readmeLine '^cmake -S \. -B build -DBUILD_TESTING=OFF -DVIGENERE_MAINTAINER=.*cpack ' \
  "package command") || { echo "$package"; exit 1; }
quickStart=$(readmeLine '^cmake -S \. -B build -DBUILD_TESTING=OFF && .*vigenere -k ' \
  "quick start") || { echo "$quickStart"; exit 1; }
testCommand=$(readmeLine '^cmake -S \. -B build -DBUILD_TESTING=ON .*ctest ' "test command") ||
  { echo "$testCommand"; exit 1; }
testConfigure=${testCommand%% && *}

scratch=$(mktemp -d) || exit 1
trap 'rm -rf "$scratch"' EXIT
tree="$scratch/tree"
mkdir "$tree" || exit 1
for entry in "$source"/* "$source"/.[!.]*; do
  case ${entry##*/} in
    build* | .git | '.[!.]*') ;;
    *) ln -s "$entry" "$tree/" || fail "cannot link $entry" ;;
  esac
done
# The README's commands run the cmake on PATH: make it the one this build uses.
PATH=$(dirname "$cmake"):$PATH
export PATH

# No identity anywhere git looks, and no repository around the tree to find one in.
(cd "$tree" && HOME="$scratch" GIT_CONFIG_GLOBAL=/dev/null GIT_CONFIG_NOSYSTEM=1 \
  GIT_CEILING_DIRECTORIES="$scratch" GIT_CONFIG_COUNT=0 sh -c "$package") >"$scratch/package.log" 2>&1 &&
  { cat "$scratch/package.log"; fail "the package command passed with no one to name"; }
grep -q 'VIGENERE_MAINTAINER " <>" names no one' "$scratch/package.log" ||
  { cat "$scratch/package.log"; fail "the package command did not say that it names no one"; }

(cd "$tree" && sh -c "$quickStart") >"$scratch/quick.log" 2>&1 ||
  { cat "$scratch/package.log" "$scratch/quick.log"; fail "the quick start failed after the failed package command"; }
[ -s "$tree/build/output.txt" ] || fail "the quick start left no build/output.txt"
(cd "$tree" && sh -c "$testConfigure") >"$scratch/test.log" 2>&1 ||
  { cat "$scratch/test.log"; fail "the test command's configure step failed: $testConfigure"; }
