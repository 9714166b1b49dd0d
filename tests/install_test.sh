#!/bin/sh
# SPDX-License-Identifier: MIT
# Installs the build into a scratch prefix, enciphers a message with the installed binary
# and checks that the manual page and the bash completion landed where man and bash look for
# them, with their bytes, and that nothing else was installed; then uninstalls as the README
# says and checks that exactly what the install made is gone: not a file that a Debian package
# owns, not a directory that was there before. First, a staging install as cpack makes one
# must leave the uninstall nothing to remove, and must not ask dpkg about its files; an
# install over a file that a Debian package owns must stop before it installs anything, unless
# the build was configured to overwrite such files, and then it installs every file.
# Usage: install_test.sh CMAKE SOURCE_DIRECTORY BUILD_DIRECTORY MAN_PAGE COMPLETION
set -u
cmake=$1
source=$2
build=$3
pageSource=$4
completionSource=$5

scratch=$(mktemp -d) || exit 1
# The build's install record is what a reader's uninstall (cmake --build build --target
# uninstall) removes, and the installs here add to it, so it waits aside until the end.
record="$build/install_record.txt"
if [ -f "$record" ]; then
  mv "$record" "$scratch/record" || exit 1
  trap 'mv -f "$scratch/record" "$record"; rm -rf "$scratch"' EXIT
else
  trap 'rm -f "$record"; rm -rf "$scratch"' EXIT
fi
trap 'exit 1' HUP INT TERM
prefix="$scratch/prefix"

fail() { echo "$*"; exit 1; }
uninstall() {
  "$cmake" --build "$build" --target uninstall >"$scratch/uninstall.log" 2>&1 ||
    { cat "$scratch/uninstall.log"; fail "the uninstall target failed"; }
}
expectNothingToUninstall() {
  uninstall
  grep -q 'Nothing to uninstall' "$scratch/uninstall.log" ||
    { cat "$scratch/uninstall.log"; fail "$1"; }
}

# A dpkg-query first on PATH that notes each path it is asked about in asked.log and says that
# the Debian package "vigenere" owns each path listed in owned (an empty file: none).
mkdir "$scratch/stubs" || fail "cannot make $scratch/stubs"
: >"$scratch/owned"
cat >"$scratch/stubs/dpkg-query" <<STUB || fail "cannot write the dpkg-query stub"
#!/bin/sh
echo "\$2" >>"$scratch/asked.log"
grep -qxF -- "\$2" "$scratch/owned" && { echo "vigenere: \$2"; exit 0; }
echo "dpkg-query: no path found matching pattern \$2" >&2
exit 1
STUB
chmod +x "$scratch/stubs/dpkg-query" || fail "cannot make the stub executable"
stubbed="$scratch/stubs:$PATH"

# What cpack does to stage the package, without dpkg-dev, a maintainer or root: the files land
# under DESTDIR, and CMake's own install_manifest.txt lists them as /usr paths. dpkg owns
# /usr/bin/vigenere, as where the package is installed, and is never asked.
echo /usr/bin/vigenere >"$scratch/owned"
DESTDIR="$scratch/staged" PATH=$stubbed "$cmake" --install "$build" --prefix /usr \
  >"$scratch/staged.log" 2>&1 || { cat "$scratch/staged.log"; fail "the staging install failed"; }
[ -x "$scratch/staged/usr/bin/vigenere" ] || fail "the staging install put no tool in place"
[ -e "$scratch/asked.log" ] &&
  { cat "$scratch/asked.log"; fail "the staging install asked dpkg-query about the paths above"; }
expectNothingToUninstall "after a staging install alone, the uninstall found something to remove"
[ -x "$scratch/staged/usr/bin/vigenere" ] || fail "the uninstall removed a staged file"

# An install over a file that a package owns stops with one line that names the file, the
# package and the way on, before it installs anything or writes a record; every destination is
# asked about until one is owned.
owned="$scratch/owned-prefix/share/bash-completion/completions/vigenere"
echo "$owned" >"$scratch/owned"
PATH=$stubbed "$cmake" --install "$build" --prefix "$scratch/owned-prefix" >"$scratch/refused.log" 2>&1 &&
  { cat "$scratch/refused.log"; fail "cmake --install replaced a packaged file"; }
sed 's/^ *//' "$scratch/refused.log" | grep -qxF -- "Not installing: $owned belongs to the Debian package vigenere; remove that package first, install under another prefix (--prefix), or reconfigure with -DVIGENERE_OVERWRITE_PACKAGED=ON to overwrite it on purpose" ||
  { cat "$scratch/refused.log"; fail "the refused install did not say why in one line"; }
[ -e "$scratch/owned-prefix" ] && { find "$scratch/owned-prefix"; fail "the refused install installed the above"; }
[ -e "$record" ] && { cat "$record"; fail "the refused install wrote a record"; }
grep -qxF -- "$scratch/owned-prefix/bin/vigenere" "$scratch/asked.log" ||
  { cat "$scratch/asked.log"; fail "the refused install did not ask about the tool"; }

# Where bin/ is a link to usr/bin/, as on a merged /usr, dpkg knows the tool by the other name,
# and is asked by that one too.
mkdir -p "$scratch/merged/usr/bin" || fail "cannot make $scratch/merged/usr/bin"
ln -s usr/bin "$scratch/merged/bin" || fail "cannot link $scratch/merged/bin"
known="$(cd "$scratch/merged/usr/bin" && pwd -P)/vigenere"
echo "$known" >"$scratch/owned"
PATH=$stubbed "$cmake" --install "$build" --prefix "$scratch/merged" >"$scratch/refused.log" 2>&1 &&
  { cat "$scratch/refused.log"; fail "cmake --install replaced a packaged file through a merged /usr"; }
grep -qF -- "Not installing: $scratch/merged/bin/vigenere (as $known) belongs to the Debian package vigenere;" \
  "$scratch/refused.log" || { cat "$scratch/refused.log"; fail "the install through a merged /usr did not name the file both ways"; }
[ -e "$known" ] && fail "the refused install through a merged /usr installed the tool"

# Configured to overwrite, the same install puts every file in place: a build directory of its
# own, configured so, with the built files copied in (cmake --install builds nothing).
overwriting="$scratch/overwriting"
"$cmake" -S "$source" -B "$overwriting" -DBUILD_TESTING=OFF -DVIGENERE_OVERWRITE_PACKAGED=ON \
  >"$scratch/configure.log" 2>&1 || { cat "$scratch/configure.log"; fail "cannot configure $overwriting"; }
for built in vigenere vigenere.1.gz; do
  [ ! -e "$build/$built" ] || cp -p "$build/$built" "$overwriting/$built" || fail "cannot copy $built"
done
PATH=$stubbed "$cmake" --install "$overwriting" --prefix "$scratch/owned-prefix" \
  >"$scratch/overwrite.log" 2>&1 || { cat "$scratch/overwrite.log"; fail "the install configured to overwrite failed"; }
overwritten=$(cd "$scratch/owned-prefix" && find . -type f | LC_ALL=C sort | paste -sd' ')
case $overwritten in
  "./bin/vigenere ./share/bash-completion/completions/vigenere ./share/man/man1/vigenere.1"*) ;;
  *) fail "the install configured to overwrite installed: $overwritten" ;;
esac
rm -f "$scratch/owned"
: >"$scratch/owned"

# The prefix has bin/ and share/man/ already, empty, as a system's /usr/local has: they are
# not the install's to remove.
mkdir -p "$prefix/bin" "$prefix/share/man" || fail "cannot make the prefix"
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
  page="$pages/vigenere.1.gz"
  gzip -dc "$page" >"$scratch/page" || fail "the installed page does not decompress"
elif [ -f "$pages/vigenere.1" ]; then
  page="$pages/vigenere.1"
  cp "$page" "$scratch/page"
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

# A second install finds every directory in place, and must not make the uninstall forget
# those the first one made.
"$cmake" --install "$build" --prefix "$prefix" >"$scratch/install.log" 2>&1 ||
  { cat "$scratch/install.log"; fail "the second cmake --install failed"; }

# A Debian package that owns the installed manual page, as dpkg-query tells: the page stays,
# and so does the directory it keeps from being empty. dpkg-query is looked for only when the
# uninstall runs, so the stub first on PATH is the one asked.
echo "$page" >"$scratch/owned"
PATH=$stubbed uninstall
grep -qxF -- "-- Leaving $page: the Debian package vigenere owns it" "$scratch/uninstall.log" ||
  { cat "$scratch/uninstall.log"; fail "the uninstall did not say it leaves $page"; }
left=$(cd "$prefix" && find . | LC_ALL=C sort | paste -sd' ')
[ "$left" = ". ./bin ./share ./share/man ./share/man/man1 ./share/man/man1/${page##*/}" ] ||
  { cat "$scratch/uninstall.log"; fail "the uninstall left: $left"; }
expectNothingToUninstall "a second uninstall found something to remove"
