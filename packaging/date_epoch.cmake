# SPDX-License-Identifier: MIT
# The seconds from 1970-01-01 to midnight UTC of a YYYY-MM-DD date, for the package's time and
# its changelog's dates; CMake has no date arithmetic of its own.

function(epochOfDate isoDate outVar)
  if(NOT isoDate MATCHES "^([0-9][0-9][0-9][0-9])-([0-9][0-9])-([0-9][0-9])$")
    message(FATAL_ERROR " \"${isoDate}\" is not a date YYYY-MM-DD")
  endif()
  math(EXPR year "${CMAKE_MATCH_1}")
  math(EXPR month "${CMAKE_MATCH_2}")
  math(EXPR day "${CMAKE_MATCH_3}")
  # Days since 1970-01-01 by the civil-calendar count, in years that start in March, so that
  # the leap day comes last.
  if(month LESS_EQUAL 2)
    math(EXPR year "${year} - 1")
    math(EXPR monthIndex "${month} + 9")
  else()
    math(EXPR monthIndex "${month} - 3")
  endif()
  math(EXPR era "${year} / 400")
  math(EXPR yearOfEra "${year} - ${era} * 400")
  math(EXPR dayOfYear "(153 * ${monthIndex} + 2) / 5 + ${day} - 1")
  math(EXPR dayOfEra "${yearOfEra} * 365 + ${yearOfEra} / 4 - ${yearOfEra} / 100 + ${dayOfYear}")
  math(EXPR days "${era} * 146097 + ${dayOfEra} - 719468")
  math(EXPR epoch "${days} * 86400")
  set(${outVar} ${epoch} PARENT_SCOPE)
endfunction()
