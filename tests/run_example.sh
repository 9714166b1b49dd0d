#!/bin/sh
# SPDX-License-Identifier: MIT
# Runs one shell script from examples/ in a fresh directory, with the built tool first on
# PATH, and compares what it prints, byte for byte, with the expected output beside it.
# Usage: run_example.sh TOOL_DIRECTORY EXAMPLE.sh EXAMPLE.expected
set -u
toolDirectory=$1
script=$2
expected=$3
# The example runs elsewhere, so relative paths are pinned to where we were started.
absolute() { case $1 in /*) echo "$1" ;; *) echo "$PWD/$1" ;; esac; }
toolDirectory=$(absolute "$toolDirectory")
script=$(absolute "$script")
expected=$(absolute "$expected")

scratch=$(mktemp -d) || exit 1
trap 'rm -rf "$scratch"' EXIT
mkdir "$scratch/run"

PATH="$toolDirectory:$PATH"
export PATH
# Standard error goes into the comparison too, so an example cannot fail quietly.
(cd "$scratch/run" && sh "$script") >"$scratch/actual" 2>&1
status=$?

if [ ! -f "$expected" ]; then
  echo "no expected output $expected; this run printed:"
  cat "$scratch/actual"
  exit 1
fi
if ! cmp -s "$expected" "$scratch/actual"; then
  diff -u "$expected" "$scratch/actual"
  exit 1
fi
if [ "$status" -ne 0 ]; then
  echo "$script ended with status $status"
  exit 1
fi
