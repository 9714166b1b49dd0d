# SPDX-License-Identifier: MIT
# 64-bit ARM Linux, with Debian's g++-aarch64-linux-gnu; the tests run under qemu-user:
#   cmake -S . -B build-aarch64 --toolchain cmake/aarch64-linux-gnu.cmake
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(crossTriplet aarch64-linux-gnu)
set(crossEmulator qemu-aarch64)
include(${CMAKE_CURRENT_LIST_DIR}/linux_cross.cmake)
