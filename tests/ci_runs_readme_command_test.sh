#!/bin/sh
# SPDX-License-Identifier: MIT
# CI must run the very test command the README gives, so that what a reader types is what
# is checked: the README's one line that configures with the tests on must stand in .ci/run,
# and the line before it must export the path this processor must take, or the test of the
# engine's choice skips on the native run.
# Usage: ci_runs_readme_command_test.sh SOURCE_DIRECTORY
set -u
source=$1
command=$(grep -E '^cmake -S \. -B build -DBUILD_TESTING=ON .*ctest ' "$source/README.md")
[ "$(printf '%s\n' "$command" | grep -c .)" -eq 1 ] ||
  { echo "README.md should give one test command, found: $command"; exit 1; }
grep -qxF -- "$command" "$source/.ci/run" || { echo ".ci/run does not run: $command"; exit 1; }
before=$(grep -B1 -xF -- "$command" "$source/.ci/run" | head -n 1)
case $before in
  "export VIGENERE_EXPECT_PATH"*) ;;
  *) echo ".ci/run runs the test command without exporting VIGENERE_EXPECT_PATH on the line before: $before"; exit 1 ;;
esac
