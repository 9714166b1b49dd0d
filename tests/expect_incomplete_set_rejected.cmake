# SPDX-License-Identifier: MIT
# Compiles engine_incomplete_set.cpp with one piece left out, as ctest's WILL_FAIL test of it:
# this script fails (so the test passes) only when the compiler rejects the set in exactly one
# error that names both the set and the piece. A set that compiles, or an error that does not
# name them, ends this script with success, and so fails the test.
# -D COMPILER=... -D SOURCE=... -D INCLUDE=... -D LEAVE_OUT=... -D SET=... -D PIECE=...
execute_process(
  COMMAND "${COMPILER}" -std=c++20 -fsyntax-only "-I${INCLUDE}" "-D${LEAVE_OUT}" "${SOURCE}"
  RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE out)
message("${out}")
if(status EQUAL 0)
  message("the set without ${PIECE} compiled")
  return()
endif()
string(REGEX MATCHALL "error:" errors "${out}")
list(LENGTH errors errorCount)
string(FIND "${out}" "${SET}" setAt)
string(FIND "${out}" "${PIECE}" pieceAt)
if(NOT errorCount EQUAL 1 OR setAt EQUAL -1 OR pieceAt EQUAL -1)
  message("rejected, but not in one error naming ${SET} and ${PIECE} (${errorCount} errors)")
  return()
endif()
message(FATAL_ERROR "rejected in one error naming ${SET} and ${PIECE}, as it should be")
