# SPDX-License-Identifier: MIT
# Run by the uninstall target (cmake --build build --target uninstall) with MANIFEST, the
# install_manifest.txt of the last install: removes every file it lists, then each directory
# that held one and is now empty, walking up, but never the prefix or anything above it.

if(NOT EXISTS "${MANIFEST}")
  message(FATAL_ERROR " Nothing to uninstall: ${MANIFEST} is missing; cmake --install writes it")
endif()
file(STRINGS "${MANIFEST}" installedFiles)
if(NOT installedFiles)
  message(STATUS "Nothing to uninstall: ${MANIFEST} lists no file")
  return()
endif()

# The prefix is the deepest directory that holds every listed file: the install puts files in
# both bin/ and share/ under it. "" stands for the root, so that "${prefix}/" is always a
# directory's path with its slash.
list(GET installedFiles 0 firstFile)
get_filename_component(prefix "${firstFile}" DIRECTORY)
foreach(installed IN LISTS installedFiles)
  while(NOT prefix STREQUAL "")
    string(FIND "${installed}" "${prefix}/" at)
    if(at EQUAL 0)
      break()
    endif()
    get_filename_component(prefix "${prefix}" DIRECTORY)
    if(prefix STREQUAL "/")
      set(prefix "")
    endif()
  endwhile()
endforeach()

foreach(installed IN LISTS installedFiles)
  if(EXISTS "${installed}" OR IS_SYMLINK "${installed}")
    message(STATUS "Uninstalling: ${installed}")
    file(REMOVE "${installed}")
  endif()
endforeach()

# Deepest first, so that a directory is empty by the time its turn comes.
set(heldFiles "")
foreach(installed IN LISTS installedFiles)
  get_filename_component(directory "${installed}" DIRECTORY)
  list(APPEND heldFiles "${directory}")
endforeach()
list(REMOVE_DUPLICATES heldFiles)
list(SORT heldFiles ORDER DESCENDING)
foreach(directory IN LISTS heldFiles)
  while(IS_DIRECTORY "${directory}" AND NOT IS_SYMLINK "${directory}")
    string(FIND "${directory}" "${prefix}/" at)
    if(NOT at EQUAL 0)
      break()
    endif()
    file(GLOB entries LIST_DIRECTORIES true "${directory}/*" "${directory}/.*")
    if(entries)
      break()
    endif()
    message(STATUS "Removing empty directory: ${directory}")
    file(REMOVE_RECURSE "${directory}")
    get_filename_component(directory "${directory}" DIRECTORY)
  endwhile()
endforeach()
