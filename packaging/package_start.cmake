# SPDX-License-Identifier: MIT
# Read by cpack before it stages or makes anything. It removes the packages of earlier runs
# from the output directory, so that a run that fails leaves none that the README's install
# line could take for its own; it stops, one line for each, where the package cannot be made
# as it should (packaging/package_needs.cmake: no maintainer, no dpkg-shlibdeps, no file); and
# it sets the package's time: the release date in the first entry of NEWS.md (midnight UTC),
# as the configure step read and checked it, unless the builder sets SOURCE_DATE_EPOCH. cpack
# stamps every file and archive member with it, so that two builds of one commit, in any
# directory and at any hour, give the same package byte for byte.

# cpack -B names the output directory; by default it is the one cpack runs in.
if(CPACK_PACKAGE_DIRECTORY)
  file(GLOB olderPackages "${CPACK_PACKAGE_DIRECTORY}/${CPACK_PACKAGE_NAME}_*.deb")
  if(olderPackages)
    file(REMOVE ${olderPackages})
  endif()
endif()

include(${CPACK_VIGENERE_SOURCE_DIR}/packaging/package_needs.cmake)
packageProblems("${CPACK_PACKAGE_CONTACT}" problems)
if(problems)
  list(JOIN problems "\n " problems)
  message(FATAL_ERROR " ${problems}")
endif()

if("$ENV{SOURCE_DATE_EPOCH}" STREQUAL "")
  include(${CPACK_VIGENERE_SOURCE_DIR}/packaging/date_epoch.cmake)
  epochOfDate(${CPACK_VIGENERE_RELEASE_DATE} releaseEpoch)
  set(ENV{SOURCE_DATE_EPOCH} ${releaseEpoch})
endif()
