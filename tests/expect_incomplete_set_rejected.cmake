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
message("${out}")
if(status EQUAL 0)
  message("the set with ${LEAVE_OUT} compiled")
  return()
endif()
# A semicolon in a message would split the list of errors.
string(REPLACE ";" "," flat "${out}")
string(REGEX MATCHALL "error:[^\n]*" errors "${flat}")
list(LENGTH errors errorCount)
string(FIND "${out}" "${SET}" setAt)
string(FIND "${errors}" "${PIECE}" pieceAt)
if(NOT errorCount EQUAL 1 OR setAt EQUAL -1 OR pieceAt EQUAL -1)
  message("rejected, but not in one error naming ${SET} and ${PIECE} (${errorCount} errors)")
  return()
endif()
message(FATAL_ERROR "rejected in one error naming ${SET} and ${PIECE}, as it should be")
