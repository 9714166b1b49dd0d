#!/bin/sh
# SPDX-License-Identifier: MIT
# Installs the build into a scratch prefix, enciphers a message with the installed binary
# and checks that the manual page and the bash completion landed where man and bash look for
# them, with their bytes, and that nothing else was installed; then uninstalls as the README
# says and checks that only the prefix and what was there besides remain.
# Usage: install_test.sh CMAKE BUILD_DIRECTORY MAN_PAGE COMPLETION
set -u
cmake=$1
build=$2
pageSource=$3
completionSource=$4

scratch=$(mktemp -d) || exit 1
# cmake --install rewrites the build's install_manifest.txt, which a reader's uninstall
# (cmake --build build --target uninstall) relies on, so the test puts back what was there.
manifest="$build/install_manifest.txt"
if [ -f "$manifest" ]; then
  cp -p "$manifest" "$scratch/manifest"
  trap 'mv -f "$scratch/manifest" "$manifest"; rm -rf "$scratch"' EXIT
else
  trap 'rm -f "$manifest"; rm -rf "$scratch"' EXIT
fi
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
completion="$prefix/share/bash-completion/completions/vigenere"
cmp "$completionSource" "$completion" || fail "the installed completion differs from $completionSource"

installed=$(cd "$prefix" && find . -type f | LC_ALL=C sort | paste -sd' ')
case $installed in
  "./bin/vigenere ./share/bash-completion/completions/vigenere ./share/man/man1/vigenere.1.gz" | \
    "./bin/vigenere ./share/bash-completion/completions/vigenere ./share/man/man1/vigenere.1") ;;
  *) fail "installed more or less than the binary, the page and the completion: $installed" ;;
esac

# A file of someone else's beside ours: its directories must stay, and so must the prefix.
mkdir -p "$prefix/share/man/man5" && : >"$prefix/share/man/man5/other.5" || fail "cannot add a file"
"$cmake" --build "$build" --target uninstall >"$scratch/uninstall.log" 2>&1 ||
  { cat "$scratch/uninstall.log"; fail "the uninstall target failed"; }
left=$(cd "$prefix" && find . | LC_ALL=C sort | paste -sd' ')
[ "$left" = ". ./share ./share/man ./share/man/man5 ./share/man/man5/other.5" ] ||
  { cat "$scratch/uninstall.log"; fail "the uninstall left: $left"; }
