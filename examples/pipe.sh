# SPDX-License-Identifier: MIT
# Any file that reads to an end will do, a pipe included: /dev/stdin is the pipe.
printf 'Attack at dawn!\n' | vigenere -k LEMON -f /dev/stdin
cat output.txt
