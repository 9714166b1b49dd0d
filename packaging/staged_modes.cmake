# SPDX-License-Identifier: MIT
# Run by cpack once the package's files are staged, before it packs them. The staged modes
# follow the builder's umask where the install did not set them (the directories, the files
# debian_docs.cmake writes): every directory becomes 0755 and every file 0644, or 0755 where
# it is executable, so that the package is the same for every builder and open to every user.

execute_process(COMMAND chmod -R u=rwX,go=rX ${CPACK_TEMPORARY_DIRECTORY} RESULT_VARIABLE chmodStatus)
if(NOT chmodStatus EQUAL 0)
  message(FATAL_ERROR "chmod of the staged files in ${CPACK_TEMPORARY_DIRECTORY} failed: ${chmodStatus}")
endif()
