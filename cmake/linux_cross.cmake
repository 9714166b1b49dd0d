# SPDX-License-Identifier: MIT
# What every cross build for Linux shares, read by the toolchain files beside it once they have
# set crossTriplet (aarch64-linux-gnu, ...) and crossEmulator (the qemu-user program for it).
set(CMAKE_SYSTEM_NAME Linux)
# GoogleTest's own project enables C as well.
set(CMAKE_C_COMPILER ${crossTriplet}-gcc)
set(CMAKE_CXX_COMPILER ${crossTriplet}-g++)

# Debian's cross compilers bring the target's C and C++ libraries under /usr/<triplet>: the
# target's libraries and headers are looked for there, the build's programs on the host.
set(CMAKE_FIND_ROOT_PATH /usr/${crossTriplet})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Test discovery and ctest run the target's programs through qemu-user, whose -L names where
# the target's loader and libraries live.
set(CMAKE_CROSSCOMPILING_EMULATOR ${crossEmulator} -L /usr/${crossTriplet})
