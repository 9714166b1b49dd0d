# SPDX-License-Identifier: MIT
# The classic: ATTACKATDAWN under the key LEMON. L shifts A by 11 to L, E shifts T by 4
# to X, and so on; after N the key starts again at L.
printf 'ATTACKATDAWN' > message.txt
vigenere -k LEMON -f message.txt
cat output.txt
echo
