# SPDX-License-Identifier: MIT
# Which maintainers the package can name: "Name <address>" with a name and a mail address that
# could reach someone, never a placeholder copied from an example, which lintian rejects.
# Read by the configure step, for a maintainer given there, and by cpack, where none given is
# refused too.

# Stops with one line saying what to give when value cannot be the package's maintainer.
function(checkMaintainer value)
  set(problem "")
  set(name "")
  set(host "")
  if(value MATCHES "^([^<> ][^<>]*) <[^<>@ ]+@([^<>@ ]+\\.[^<>@ .]+)>$")
    set(name "${CMAKE_MATCH_1}")
    set(host "${CMAKE_MATCH_2}")
  endif()
  if(value STREQUAL "")
    set(problem "the package needs a maintainer, and VIGENERE_MAINTAINER is empty")
  elseif(host STREQUAL "")
    set(problem "VIGENERE_MAINTAINER \"${value}\" is not a name and a mail address in <>")
  elseif(name MATCHES "^(Your )?Name$" OR host MATCHES "(^|\\.)(your\\.domain|example\\.[^.]+)$")
    set(problem "VIGENERE_MAINTAINER \"${value}\" is a placeholder")
  endif()
  if(problem)
    # The leading blank keeps CMake from wrapping the line.
    message(FATAL_ERROR " ${problem}: configure with "
                        "-DVIGENERE_MAINTAINER=\"$(git config user.name) <$(git config user.email)>\""
                        " once git knows your name and mail address, or give them in that form")
  endif()
endfunction()
