# SPDX-License-Identifier: MIT
# Run by the uninstall target (cmake --build build --target uninstall) with RECORD, what the
# installs from this build made (packaging/install_record.cmake): removes each file it lists,
# but never one that a Debian package owns, then each directory it lists that is now empty,
# deepest first, but never a prefix or anything above one; then the record itself.
cmake_policy(VERSION 3.20)

if(NOT EXISTS "${RECORD}")
  message(STATUS "Nothing to uninstall: cmake --install has put nothing in place from this "
                 "build since the last uninstall (a package build installs only into its staging)")
  return()
endif()
include("${CMAKE_CURRENT_LIST_DIR}/install_record.cmake")
set(prefix "")
set(file "")
set(directory "")
vigenereReadInstallRecord("${RECORD}")

# Asked now, not when the build was configured: dpkg may have come since, or gone.
find_program(dpkgQuery dpkg-query)
foreach(installed IN LISTS file)
  if(NOT EXISTS "${installed}" AND NOT IS_SYMLINK "${installed}")
    continue()
  endif()
  if(dpkgQuery)
    vigenerePackagesOwning("${dpkgQuery}" "${installed}" owners status)
    if(status EQUAL 0)
      message(STATUS "Leaving ${installed}: the Debian package ${owners} owns it")
      continue()
    elseif(NOT status EQUAL 1)
      message(STATUS "Leaving ${installed}: dpkg-query -S cannot say whether a Debian package "
                     "owns it (${status}); remove it by hand if none does")
      continue()
    endif()
  endif()
  message(STATUS "Uninstalling: ${installed}")
  file(REMOVE "${installed}")
endforeach()

# A path sorts before every path below it, so the deepest come first and a directory is
# empty, if it will ever be, by the time its turn comes.
list(SORT directory ORDER DESCENDING)
foreach(made IN LISTS directory)
  if(NOT IS_DIRECTORY "${made}" OR IS_SYMLINK "${made}" OR made STREQUAL "/" OR made IN_LIST prefix)
    continue()
  endif()
  file(GLOB entries LIST_DIRECTORIES true "${made}/*" "${made}/.*")
  if(entries)
    continue()
  endif()
  message(STATUS "Removing empty directory: ${made}")
  # rmdir, not a recursive removal: whatever appears in the meantime stays.
  execute_process(COMMAND rmdir "${made}" RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(STATUS "Leaving ${made}: rmdir failed (${status})")
  endif()
endforeach()
file(REMOVE "${RECORD}")
