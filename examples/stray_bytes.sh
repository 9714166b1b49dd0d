# SPDX-License-Identifier: MIT
# A byte that is not part of well-formed UTF-8 (here é in Latin-1, the single byte E9)
# becomes U+FFFD, the bytes EF BF BD, and takes no key letter.
printf 'caf\351 ok\n' > latin1.txt
vigenere -k B -f latin1.txt
LC_ALL=C od -An -c output.txt  # C locale: bytes above 0x7F in octal
