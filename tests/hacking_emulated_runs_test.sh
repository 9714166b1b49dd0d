#!/bin/sh
# SPDX-License-Identifier: MIT
# docs/HACKING.md gives the commands that make each run of .ci/run's emulatedRuns table by
# hand, with the table's emulator and expected path, and none for a run the table lacks: so a
# new or changed row cannot leave them behind. The commands are the table's, written out the
# way .ci/run's loop runs them.
# Usage: hacking_emulated_runs_test.sh SOURCE_DIRECTORY
set -u
source=$1
hacking="$source/docs/HACKING.md"

fail() { echo "$*"; exit 1; }
rows=$(sed -n '/^emulatedRuns=(/,/^)/s/^ *"\(.*\)"$/\1/p' "$source/.ci/run")
[ -n "$rows" ] || fail "found no rows of emulatedRuns in .ci/run"
expected=$(printf '%s\n' "$rows" | while IFS='|' read -r toolBuild emulator path; do
  if [ "$toolBuild" = build ]; then
    echo "VIGENERE_EXPECT_PATH=$path $emulator build/tests/cipher_tests"
    echo "VIGENERE_TEST_EMULATOR=\"$emulator\" build/tests/cli_tests"
  else
    target=${toolBuild#build-}
    echo "cmake -S . -B $toolBuild --toolchain cmake/$target-linux-gnu.cmake && cmake --build $toolBuild -j4 --target vigenere fault_inject cipher_tests"
    echo "VIGENERE_EXPECT_PATH=$path ctest --test-dir $toolBuild --output-on-failure -j4"
    echo "VIGENERE_TEST_EMULATOR=\"$emulator\" VIGENERE_TEST_TOOL=$toolBuild/vigenere VIGENERE_TEST_FAULT_LIBRARY=$toolBuild/tests/libfault_inject.so build/tests/cli_tests"
  fi
done)

failed=0
missing=$(printf '%s\n' "$expected" | grep -vxF -f "$hacking")
if [ -n "$missing" ]; then
  printf 'docs/HACKING.md lacks, for the runs of .ci/run:\n%s\n' "$missing"
  failed=1
fi
stale=$(grep -E '^VIGENERE_(EXPECT_PATH|TEST_EMULATOR)=' "$hacking" | grep -vxF -- "$expected")
if [ -n "$stale" ]; then
  printf 'docs/HACKING.md gives runs that .ci/run does not make:\n%s\n' "$stale"
  failed=1
fi
exit "$failed"
