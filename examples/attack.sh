# SPDX-License-Identifier: MIT
# The README's first command: the shipped attack.txt, with its ö and its digit.
vigenere -k LEMON -f "$(dirname "$0")/attack.txt"
cat output.txt
