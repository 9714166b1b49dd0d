# SPDX-License-Identifier: MIT
# What making the package needs: a maintainer to name, "Name <address>" with a name and a mail
# address that could reach someone, never a placeholder copied from an example, which lintian
# rejects; dpkg-shlibdeps (dpkg-dev), without which cpack would make a package that names no
# dependency; and file, with which cpack finds the binaries to hand it. Read by the configure
# step, for a maintainer given there, and by cpack before it starts, where none given is
# refused too.

# Sets outVar to one line for each need that is not met, saying what to do; to nothing when the
# package can be made.
function(packageProblems maintainer outVar)
  set(problems "")
  set(name "")
  set(host "")
  if(maintainer MATCHES "^([^<> ][^<>]*) <[^<>@ ]+@([^<>@ ]+\\.[^<>@ .]+)>$")
    set(name "${CMAKE_MATCH_1}")
    set(host "${CMAKE_MATCH_2}")
  endif()
  set(problem "")
  if(maintainer STREQUAL "")
    set(problem "the package needs a maintainer, and VIGENERE_MAINTAINER is empty")
  elseif(maintainer MATCHES "^ *<>$")
    # What "$(git config user.name) <$(git config user.email)>" gives where git knows neither.
    string(CONCAT problem "VIGENERE_MAINTAINER \"${maintainer}\" names no one, as git knows no "
                          "user.name and user.email here (or there is no git: apt-get install -y git)")
  elseif(host STREQUAL "")
    set(problem "VIGENERE_MAINTAINER \"${maintainer}\" is not a name and a mail address in <>")
  elseif(name MATCHES "^(Your )?Name$" OR host MATCHES "(^|\\.)(your\\.domain|example\\.[^.]+)$")
    string(CONCAT problem "VIGENERE_MAINTAINER \"${maintainer}\" is a placeholder (the names "
                          "\"Name\" and \"Your Name\" and hosts at your.domain or example.* are)")
  endif()
  if(problem)
    string(CONCAT problem "${problem}: tell git who you are (git config --global user.name and "
                          "user.email) and configure with "
                          "-DVIGENERE_MAINTAINER=\"$(git config user.name) <$(git config user.email)>\""
                          ", or give your name and address in that form")
    list(APPEND problems "${problem}")
  endif()
  find_program(DPKG_SHLIBDEPS_PROGRAM dpkg-shlibdeps)
  if(NOT DPKG_SHLIBDEPS_PROGRAM)
    list(APPEND problems "no dpkg-shlibdeps, which gives the package its dependencies with their versions: install dpkg-dev (apt-get install -y dpkg-dev)")
  endif()
  find_program(FILE_PROGRAM file)
  if(NOT FILE_PROGRAM)
    list(APPEND problems "no file program, with which cpack finds the binaries to give dpkg-shlibdeps: install file (apt-get install -y file)")
  endif()
  set(${outVar} "${problems}" PARENT_SCOPE)
endfunction()
