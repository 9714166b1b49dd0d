#!/bin/sh
# Installs the build into a scratch prefix, enciphers a message with the installed binary
# and checks that the manual page landed where man looks for it, with the page's bytes.
# Usage: install_test.sh CMAKE BUILD_DIRECTORY MAN_PAGE_SOURCE
set -u
cmake=$1
build=$2
pageSource=$3

scratch=$(mktemp -d) || exit 1
trap 'rm -rf "$scratch"' EXIT
prefix="$scratch/prefix"

fail() { echo "$*"; exit 1; }

"$cmake" --install "$build" --prefix "$prefix" >"$scratch/install.log" 2>&1 ||
  { cat "$scratch/install.log"; fail "cmake --install failed"; }

[ -x "$prefix/bin/vigenere" ] || fail "no executable $prefix/bin/vigenere"
mkdir "$scratch/run"
printf 'Attack at dawn!\n' >"$scratch/run/message.txt"
(cd "$scratch/run" && "$prefix/bin/vigenere" -k LEMON -f message.txt) >"$scratch/printed" 2>&1 ||
  { cat "$scratch/printed"; fail "the installed binary failed"; }
[ -s "$scratch/printed" ] && { cat "$scratch/printed"; fail "the installed binary printed something"; }
printf 'Lxfopv ef rnhr!\n' >"$scratch/expected"
cmp "$scratch/expected" "$scratch/run/output.txt" || fail "output.txt is not the ciphertext"

pages="$prefix/share/man/man1"
if [ -f "$pages/vigenere.1.gz" ]; then
  gzip -dc "$pages/vigenere.1.gz" >"$scratch/page" || fail "the installed page does not decompress"
elif [ -f "$pages/vigenere.1" ]; then
  cp "$pages/vigenere.1" "$scratch/page"
else
  ls -R "$prefix"; fail "no manual page under $pages"
fi
cmp "$pageSource" "$scratch/page" || fail "the installed page differs from $pageSource"
