#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Sources the bash completion and checks what it offers for each command line, in a directory
# with known files; each row gives the words as bash splits them (the last one is the word
# being completed; "=" is a word of its own) and the offers, sorted and joined by "|".
# Usage: completion_test.sh COMPLETION_FILE
set -u
completion=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
scratch=$(mktemp -d) || exit 1
trap 'rm -rf "$scratch"' EXIT
cd "$scratch" || exit 1
touch alpha.txt amber.txt 'my notes.txt' output.txt
mkdir archive

# shellcheck source=/dev/null
source "$completion" || { echo "sourcing $completion failed"; exit 1; }
complete -p vigenere | grep -q -- '-F _vigenere' || { echo "vigenere is not bound to _vigenere"; exit 1; }

failed=0
check() {
  local name=$1 expected=$2
  shift 2
  COMP_WORDS=("$@")
  COMP_CWORD=$(($# - 1))
  COMP_LINE="$*"
  COMP_POINT=${#COMP_LINE}
  COMPREPLY=()
  _vigenere vigenere "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
  local actual
  actual=$(printf '%s\n' "${COMPREPLY[@]}" | LC_ALL=C sort | paste -sd'|')
  if [ "$actual" != "$expected" ]; then
    echo "$name: offered \"$actual\", expected \"$expected\""
    failed=1
  fi
}

check optionsAfterOneDash '-f|-h|-help|-k' vigenere -
check optionsAfterTwoDashes '--f|--h|--help|--k' vigenere --
check helpFormsByPrefix '--h|--help' vigenere --h
check nothingForABareWord '' vigenere ''
check filesAfterF 'alpha.txt|amber.txt|archive|my notes.txt|output.txt' vigenere -f ''
check filesByPrefix 'alpha.txt|amber.txt|archive' vigenere -f a
check fileNameWithABlank 'my notes.txt' vigenere -f my
check filesAfterTwoDashF 'output.txt' vigenere --f o
check filesAfterFEquals 'alpha.txt' vigenere -f = al
check noOffersForTheKey '' vigenere -k ''
check keyValueIsSkipped 'alpha.txt' vigenere -k LEMON -f al
check keyEqualsValueIsSkipped 'alpha.txt' vigenere -k = LEMON -f al
check dashWordAsKeyIsAValue '-f|-h|-help|-k' vigenere -k -f -
check nothingAfterDoubleDash '' vigenere -- -
check nothingAfterLoneDash '' vigenere - -
check nothingAfterAPlainWord '' vigenere notes.txt -
exit "$failed"
