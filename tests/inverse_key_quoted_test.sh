#!/bin/sh
# SPDX-License-Identifier: MIT
# The inverse-key pipeline is run by examples/decipher.sh; the README and the manual page
# quote it for readers to copy, so both must hold exactly the line that is run.
# Usage: inverse_key_quoted_test.sh SOURCE_DIRECTORY
set -u
source=$1
pipeline=$(sed -n 's/^inverseKey() { printf %s "\$1" | \(.*\); }$/\1/p' "$source/examples/decipher.sh")
[ -n "$pipeline" ] || { echo "no inverseKey line in examples/decipher.sh"; exit 1; }
failed=0
grep -qF -- "$pipeline" "$source/README.md" || { echo "README.md lacks: $pipeline"; failed=1; }
sed 's/\\-/-/g' "$source/man/vigenere.1.in" | grep -qF -- "$pipeline" ||
  { echo "man/vigenere.1.in lacks: $pipeline"; failed=1; }
exit "$failed"
