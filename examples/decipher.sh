# SPDX-License-Identifier: MIT
# Deciphering is enciphering with the inverse key: each key letter k becomes (26 - k) mod 26,
# so A stays A and B..Z become Z..B. This one line computes it from any key word, keeping
# only its ASCII letters upper-cased, as the tool does:
inverseKey() { printf %s "$1" | tr -cd A-Za-z | tr a-z A-Z | tr A-Z AZYXWVUTSRQPONMLKJIHGFEDCB; }

inverseKey LEMON; echo
inverseKey 'l-e m0on'; echo

printf 'Attack at dawn! Crème brûlée für 東京.\n' > message.txt
vigenere -k LEMON -f message.txt
cat output.txt
vigenere -k "$(inverseKey LEMON)" -f output.txt
cat output.txt

# With the whole alphabet as the key every letter's inverse gets its turn.
alphabet=ABCDEFGHIJKLMNOPQRSTUVWXYZ
inverseKey "$alphabet"; echo
printf 'The quick brown fox jumps over the lazy dog.\n' > pangram.txt
vigenere -k "$alphabet" -f pangram.txt
vigenere -k "$(inverseKey "$alphabet")" -f output.txt
cmp pangram.txt output.txt && echo restored
