# SPDX-License-Identifier: MIT
# Compiles engine_incomplete_set.cpp with one mistake (LEAVE_OUT names its macro), as ctest's
# WILL_FAIL test of it: this script fails (so the test passes) only when the compiler rejects
# the set in exactly one error, that error saying PIECE, and the set named in what it reports.
# A set that compiles, or an error that does not say them, ends this script with success, and
# so fails the test.
# -D COMPILER=... -D SOURCE=... -D INCLUDE=... -D LEAVE_OUT=... -D SET=... -D PIECE=...
execute_process(
  COMMAND "${COMPILER}" -std=c++20 -fsyntax-only "-I${INCLUDE}" "-D${LEAVE_OUT}" "${SOURCE}"
  RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE out)
include("${CMAKE_CURRENT_LIST_DIR}/expect_one_error.cmake")
expectOneErrorSaying(status "${out}" "${PIECE}" "${SET}")
