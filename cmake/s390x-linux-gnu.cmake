# SPDX-License-Identifier: MIT
# 64-bit IBM Z Linux, big-endian, with Debian's g++-s390x-linux-gnu; the tests run under
# qemu-user:
#   cmake -S . -B build-s390x --toolchain cmake/s390x-linux-gnu.cmake
set(CMAKE_SYSTEM_PROCESSOR s390x)
set(crossTriplet s390x-linux-gnu)
set(crossEmulator qemu-s390x)
include(${CMAKE_CURRENT_LIST_DIR}/linux_cross.cmake)
