#!/bin/sh
# SPDX-License-Identifier: MIT
# Formats the manual page the way man does and fails on any warning the formatter gives;
# also checks that the page names the version being built.
# Usage: man_page_test.sh PAGE VERSION
# Exits 77 (skipped) when neither groff nor man is installed, except under CI=true.
set -u
page=$1
version=$2
failed=0
checked=0

if command -v groff >/dev/null 2>&1; then
  checked=1
  warnings=$(groff -man -ww -z -Tutf8 "$page" 2>&1 >/dev/null)
  if [ -n "$warnings" ]; then
    echo "groff warns:"; echo "$warnings"; failed=1
  fi
fi
if command -v man >/dev/null 2>&1; then
  checked=1
  # A UTF-8 locale, as a reader's terminal has; C.UTF-8 exists wherever libc does.
  warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null)
  if [ -n "$warnings" ]; then
    echo "man warns:"; echo "$warnings"; failed=1
  fi
fi
if [ "$checked" -eq 0 ]; then
  echo "neither groff nor man is installed"
  [ "${CI:-}" = true ] && exit 1
  exit 77
fi

if ! grep -q "^\.TH VIGENERE 1 [0-9-]* \"vigenere $version\"" "$page"; then
  echo "the .TH line does not name version $version:"; grep '^\.TH' "$page"; failed=1
fi
exit "$failed"
