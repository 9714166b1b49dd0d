# SPDX-License-Identifier: MIT
# What the configure step says of a maintainer: each placeholder is refused with the rule that
# makes it one, so that the reader need not look it up; a real name and address pass.
# Usage: cmake -D SOURCE=SOURCE_DIRECTORY -P maintainer_check_test.cmake
cmake_policy(VERSION 3.20)
include("${SOURCE}/packaging/package_needs.cmake")

set(rule "is a placeholder (the names \"Name\" and \"Your Name\" and hosts at your.domain or example.* are)")
set(failed FALSE)
# Each case: the maintainer, then what its problem line says ("" for none).
foreach(case IN ITEMS
    "Your Name <you@example.com>|${rule}"
    "Name <name@mail.org>|${rule}"
    "Ann Lee <ann@your.domain>|${rule}"
    "Ann Lee <ann@lists.example.net>|${rule}"
    "Ann Lee <ann@mail.org>|"
    "Ann Lee|is not a name and a mail address in <>")
  string(FIND "${case}" "|" bar)
  string(SUBSTRING "${case}" 0 ${bar} maintainer)
  math(EXPR after "${bar} + 1")
  string(SUBSTRING "${case}" ${after} -1 expected)
  packageProblems("${maintainer}" problems)
  # Only the maintainer's line: this machine may lack dpkg-dev or file too.
  set(said "")
  foreach(problem IN LISTS problems)
    if(problem MATCHES "^VIGENERE_MAINTAINER ")
      set(said "${problem}")
    endif()
  endforeach()
  if(expected STREQUAL "")
    if(NOT said STREQUAL "")
      message(SEND_ERROR "${maintainer} was refused: ${said}")
    endif()
  else()
    string(FIND "${said}" "VIGENERE_MAINTAINER \"${maintainer}\" ${expected}" at)
    if(NOT at EQUAL 0)
      message(SEND_ERROR "${maintainer} should be refused as one that ${expected}; said: ${said}")
    endif()
  endif()
endforeach()
