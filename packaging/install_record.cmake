# SPDX-License-Identifier: MIT
# Read by cmake --install: what an install into a prefix made, for the uninstall target to
# take away again. CMake's own install_manifest.txt cannot serve: every install writes it, the
# staging install of cpack too, and with DESTDIR set it lists the paths without DESTDIR, so a
# package build alone would leave a list of /usr paths to remove. An install with DESTDIR set
# puts nothing in the record.
cmake_policy(VERSION 3.20)

# Sets outVar to path as an install into the prefix whose path is "${below}/" places it: an
# absolute path stays as it is.
function(vigenereInstalledPath below path outVar)
  if(IS_ABSOLUTE "${path}")
    set(${outVar} "${path}" PARENT_SCOPE)
  else()
    set(${outVar} "${below}/${path}" PARENT_SCOPE)
  endif()
endfunction()

# Before the first file is installed: notes, in VIGENERE_NEW_DIRECTORIES, each directory on the
# way to one of the destinations (relative to the prefix of this install, cmake --install
# --prefix included) that does not exist yet, so that the install is what makes it. The prefix
# and whatever lies above it are never noted. A relative prefix is taken from the current
# directory, as the install takes it, so that the record names the places the files went.
function(vigenereNoteNewDirectories destinations)
  if(CMAKE_INSTALL_PREFIX STREQUAL "")
    set(prefix /)  # the install script drops the root's slash
  else()
    get_filename_component(prefix "${CMAKE_INSTALL_PREFIX}" ABSOLUTE)
  endif()
  set(VIGENERE_INSTALL_PREFIX "${prefix}" PARENT_SCOPE)
  string(REGEX REPLACE "/$" "" below "${prefix}")  # so that "${below}/" is the prefix's path
  set(newDirectories "")
  if("$ENV{DESTDIR}" STREQUAL "")
    foreach(destination IN LISTS destinations)
      vigenereInstalledPath("${below}" "${destination}" directory)
      while(NOT directory STREQUAL prefix AND NOT directory STREQUAL "/")
        string(FIND "${directory}" "${below}/" at)
        if(NOT at EQUAL 0)
          break()
        endif()
        if(NOT EXISTS "${directory}" AND NOT IS_SYMLINK "${directory}")
          list(APPEND newDirectories "${directory}")
        endif()
        get_filename_component(directory "${directory}" DIRECTORY)
      endwhile()
    endforeach()
  endif()
  set(VIGENERE_NEW_DIRECTORIES "${newDirectories}" PARENT_SCOPE)
endfunction()

# Sets outVar to the Debian packages that own path, as dpkg-query -S names them ("a, b"), and
# statusVar to its status: 0 when one does, 1 when none does, anything else when it cannot say.
function(vigenerePackagesOwning dpkgQuery path outVar statusVar)
  execute_process(COMMAND "${dpkgQuery}" -S "${path}" RESULT_VARIABLE status
                  OUTPUT_VARIABLE owners ERROR_QUIET)
  if(status EQUAL 0)
    # "package[, package...]: path", for the first line that names it.
    string(REGEX MATCH "^[^\n]*" owners "${owners}")
    string(REGEX REPLACE ": [^:]*$" "" owners "${owners}")
  endif()
  set(${outVar} "${owners}" PARENT_SCOPE)
  set(${statusVar} "${status}" PARENT_SCOPE)
endfunction()

# Before the first file is installed: stops the install, with nothing installed, when a Debian
# package owns one of the files (relative to the prefix, as vigenereNoteNewDirectories takes
# them), unless overwrite is true: an install over the package's own file would leave dpkg a
# file it no longer knows, which only a reinstall of the package mends. A staging install
# (DESTDIR set, as cpack's into /usr) writes no file of the system's, so it is never refused,
# and a package can be made where the package is installed. The destination is asked as it
# stands and through its directory's real path too, since /bin and /usr/bin are one directory
# on a merged /usr while dpkg knows each file by one of the two names.
function(vigenereRefusePackagedFiles files overwrite)
  if(overwrite OR NOT "$ENV{DESTDIR}" STREQUAL "")
    return()
  endif()
  # Asked at each install, not when the build was configured: dpkg may have come since, or gone.
  find_program(dpkgQuery dpkg-query)
  if(NOT dpkgQuery)
    return()
  endif()
  vigenereNoteNewDirectories("")
  string(REGEX REPLACE "/$" "" below "${VIGENERE_INSTALL_PREFIX}")
  string(CONCAT goOn "remove that package first, install under another prefix (--prefix), or "
                     "reconfigure with -DVIGENERE_OVERWRITE_PACKAGED=ON to overwrite it on purpose")
  foreach(file IN LISTS files)
    vigenereInstalledPath("${below}" "${file}" destination)
    get_filename_component(directory "${destination}" DIRECTORY)
    get_filename_component(name "${destination}" NAME)
    file(REAL_PATH "${directory}" realDirectory)
    set(asked "${destination}")
    if(NOT "${realDirectory}/${name}" STREQUAL destination)
      list(APPEND asked "${realDirectory}/${name}")
    endif()
    foreach(path IN LISTS asked)
      vigenerePackagesOwning("${dpkgQuery}" "${path}" owners status)
      if(status EQUAL 0)
        set(known "")
        if(NOT path STREQUAL destination)
          set(known " (as ${path})")
        endif()
        # The leading blank keeps CMake from wrapping the line.
        message(FATAL_ERROR " Not installing: ${destination}${known} belongs to the Debian "
                            "package ${owners}; ${goOn}")
      elseif(NOT status EQUAL 1)
        message(FATAL_ERROR " Not installing: dpkg-query -S cannot say whether a Debian package "
                            "owns ${destination} (${status}); ${goOn}")
      endif()
    endforeach()
  endforeach()
endfunction()

# Appends each line of record, if there is one, to the list its first word names: prefix,
# file or directory, in the caller's scope (a macro, so the lists are the caller's own). The
# uninstall reads the record the same way.
macro(vigenereReadInstallRecord record)
  if(EXISTS "${record}")
    file(STRINGS "${record}" recordLines)
    foreach(recordLine IN LISTS recordLines)
      if(recordLine MATCHES "^(prefix|file|directory) (.+)$")
        list(APPEND ${CMAKE_MATCH_1} "${CMAKE_MATCH_2}")
      endif()
    endforeach()
  endif()
endmacro()

# After the last file is installed: adds this install's prefix, files and new directories to
# the record, one "prefix ", "file " or "directory " line each. An install into a prefix that
# an earlier one already filled merges with it, so a second install, which finds the
# directories there, does not make the uninstall forget that the first one made them.
function(vigenereWriteInstallRecord record)
  if(NOT "$ENV{DESTDIR}" STREQUAL "")
    return()
  endif()
  set(prefix "${VIGENERE_INSTALL_PREFIX}")
  set(file "${CMAKE_INSTALL_MANIFEST_FILES}")
  set(directory "${VIGENERE_NEW_DIRECTORIES}")
  vigenereReadInstallRecord("${record}")
  set(content "")
  foreach(kind IN ITEMS prefix file directory)
    list(REMOVE_DUPLICATES ${kind})
    foreach(path IN LISTS ${kind})
      string(APPEND content "${kind} ${path}\n")
    endforeach()
  endforeach()
  file(WRITE "${record}" "${content}")
endfunction()
