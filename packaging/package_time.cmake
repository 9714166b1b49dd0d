# SPDX-License-Identifier: MIT
# Read by cpack before it makes the package. The package's time is the release date in the
# first entry of NEWS.md (midnight UTC), as the configure step read and checked it, unless the
# builder sets SOURCE_DATE_EPOCH: cpack stamps every file and archive member with it, so that
# two builds of one commit, in any directory and at any hour, give the same package byte for
# byte.

if("$ENV{SOURCE_DATE_EPOCH}" STREQUAL "")
  include(${CPACK_VIGENERE_SOURCE_DIR}/packaging/date_epoch.cmake)
  epochOfDate(${CPACK_VIGENERE_RELEASE_DATE} releaseEpoch)
  set(ENV{SOURCE_DATE_EPOCH} ${releaseEpoch})
endif()
