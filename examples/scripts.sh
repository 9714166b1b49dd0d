# SPDX-License-Identifier: MIT
# Accented letters and letters of other scripts stay as they are but each uses up a key
# letter: in "Crème", è takes the M of LEMON, so the m after it is shifted by O.
printf 'Crème brûlée für 東京, Ωmega!\n' > message.txt
vigenere -k LEMON -f message.txt
cat output.txt
