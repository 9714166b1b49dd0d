#!/bin/sh
# SPDX-License-Identifier: MIT
# Prints the path the engine must take on this processor, told from the flags the kernel lists
# in /proc/cpuinfo, not from the C library's probe that the engine itself asks: the independent
# answer that VIGENERE_EXPECT_PATH wants. Each FLAG given is taken as absent, as a processor or
# system without it would be (the probe test masks a feature in the C library and expects this).
# Usage: tools/expected_path.sh [FLAG...]
set -eu

# Each row is a path and the flags it needs, fastest first; the first row whose flags are all
# there names the path, and a processor with none of them takes the portable path.
x86Paths='avx512|avx512f avx512bw avx512vl avx512vbmi avx512_vbmi2 avx512_bitalg avx2 popcnt bmi1 bmi2
avx2|avx2 popcnt bmi1
ssse3|ssse3 popcnt'

# Every 64-bit ARM processor has NEON; a big-endian one (aarch64_be) and every other processor
# take the portable path.
case $(uname -m) in
  x86_64) ;;
  aarch64) echo neon; exit 0 ;;
  *) echo portable; exit 0 ;;
esac

flags=" $(grep -m1 '^flags' /proc/cpuinfo | cut -d: -f2) "
for absent in "$@"; do
  flags=$(printf '%s' "$flags" | sed "s/ $absent / /")
done
pathFor() {
  printf '%s\n' "$x86Paths" | while IFS='|' read -r path needs; do
    for flag in $needs; do
      case $flags in *" $flag "*) ;; *) continue 2 ;; esac
    done
    echo "$path"
    return
  done
}
found=$(pathFor | head -n 1)
echo "${found:-portable}"
