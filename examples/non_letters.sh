# SPDX-License-Identifier: MIT
# Digits, blanks and punctuation keep their place and take no key letter, so the letters
# of both messages are enciphered alike.
printf 'ATTACKATDAWN\n' > plain.txt
printf 'Attack at dawn, 05:30!\n' > spaced.txt
vigenere -k LEMON -f plain.txt
cat output.txt
vigenere -k LEMON -f spaced.txt
cat output.txt
