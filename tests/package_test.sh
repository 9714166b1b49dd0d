#!/bin/sh
# SPDX-License-Identifier: MIT
# Makes the Debian package with the README's own command, in a fresh clone of the last commit
# (not the working tree: commit first), and holds it to lintian as CI does; then makes it
# again in a second clone, elsewhere, later and under another umask, and checks that the two
# packages are the same bytes. Skips (77) without git, dpkg-dev, file or lintian, or outside a
# git clone.
# Usage: package_test.sh CMAKE SOURCE_DIRECTORY
set -u
cmake=$1
source=$2

skip() { echo "skipped: $*"; exit 77; }
fail() { echo "$*"; exit 1; }

command -v git >/dev/null || skip "no git"
command -v dpkg-shlibdeps >/dev/null || skip "no dpkg-dev"
command -v file >/dev/null || skip "no file"
command -v lintian >/dev/null || skip "no lintian"
git -C "$source" rev-parse --verify -q HEAD >/dev/null || skip "$source is not a git clone"
command=$(grep -E '^cmake -S \. -B build -DBUILD_TESTING=OFF -DVIGENERE_MAINTAINER=.*cpack ' \
  "$source/README.md")
[ "$(printf '%s\n' "$command" | grep -c .)" -eq 1 ] ||
  fail "README.md should give one package command, found: $command"

# The package's time must come from NEWS.md, not from the builder.
unset SOURCE_DATE_EPOCH
scratch=$(mktemp -d) || exit 1
trap 'rm -rf "$scratch"' EXIT
# The README's command runs the cmake and cpack on PATH: make them the ones this build uses.
PATH=$(dirname "$cmake"):$PATH
export PATH
# The command names the maintainer from git's settings; where git has none, as on a fresh CI
# machine, the last commit's author stands in, as in .ci/run.
if [ -z "$(git config user.name)" ] || [ -z "$(git config user.email)" ]; then
  GIT_CONFIG_COUNT=2
  GIT_CONFIG_KEY_0=user.name
  GIT_CONFIG_VALUE_0=$(git -C "$source" log -1 --format=%an)
  GIT_CONFIG_KEY_1=user.email
  GIT_CONFIG_VALUE_1=$(git -C "$source" log -1 --format=%ae)
  export GIT_CONFIG_COUNT GIT_CONFIG_KEY_0 GIT_CONFIG_VALUE_0 GIT_CONFIG_KEY_1 GIT_CONFIG_VALUE_1
fi

# Clones the source into $1 and makes the package there; prints the package's path. The
# package of an earlier version waits in build/, as an earlier run may leave one there: cpack
# must remove it, so that the README's install line cannot pick it up.
makePackage() {
  git clone -q "$source" "$1" || fail "cannot clone $source"
  mkdir "$1/build" && : >"$1/build/vigenere_0.9.0_amd64.deb" || fail "cannot leave an older package in $1/build"
  (cd "$1" && sh -c "$command") >"$1.log" 2>&1 || { cat "$1.log"; fail "the README's command failed in $1"; }
  set -- "$1"/build/vigenere_*.deb
  [ $# -eq 1 ] && [ -f "$1" ] || fail "expected one package, found: $*"
  echo "$1"
}

package=$(makePackage "$scratch/clone") || { echo "$package"; exit 1; }

# lintian leaves files in its temporary directory; this one goes with the scratch directory.
mkdir "$scratch/lintian-tmp"
TMPDIR="$scratch/lintian-tmp" lintian --fail-on error,warning "$package" >"$scratch/lintian.log" 2>&1 ||
  { cat "$scratch/lintian.log"; fail "lintian rejects the package made the README's way"; }

again=$(umask 027 && makePackage "$scratch/another/clone") || { echo "$again"; exit 1; }
first=$(sha256sum <"$package")
second=$(sha256sum <"$again")
[ "$first" = "$second" ] || {
  dpkg-deb -c "$package" >"$scratch/first.list"
  dpkg-deb -c "$again" >"$scratch/second.list"
  diff "$scratch/first.list" "$scratch/second.list"
  fail "two packages of one commit differ: $first, $second"
}
