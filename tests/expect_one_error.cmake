# SPDX-License-Identifier: MIT
# The verdict of the compile tests that expect a mistake to be rejected, as ctest's WILL_FAIL
# takes it: included after the compile, with its status and output.
# Fails the script (so the test passes) only when the compiler rejected the source in exactly
# one error that says SAYS, with NAMED somewhere in what it reported; returns from the script
# with success otherwise, which fails the test, saying why.
macro(expectOneErrorSaying status out says named)
  message("${out}")
  if(${status} EQUAL 0)
    message("the source compiled")
    return()
  endif()
  # A semicolon in a message would split the list of errors.
  string(REPLACE ";" "," flat "${out}")
  string(REGEX MATCHALL "error:[^\n]*" errors "${flat}")
  list(LENGTH errors errorCount)
  string(FIND "${errors}" "${says}" saysAt)
  string(FIND "${out}" "${named}" namedAt)
  if(NOT errorCount EQUAL 1 OR saysAt EQUAL -1 OR namedAt EQUAL -1)
    message("rejected, but not in one error saying '${says}' that names ${named} (${errorCount} errors)")
    return()
  endif()
  message(FATAL_ERROR "rejected in one error saying '${says}' that names ${named}, as it should be")
endmacro()
