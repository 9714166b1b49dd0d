# SPDX-License-Identifier: MIT
# Read by cpack before it makes the package. The package's time is the release date in the
# first entry of NEWS.md (midnight UTC), unless the builder sets SOURCE_DATE_EPOCH: cpack
# stamps every file and archive member with it, so that two builds of one commit, in any
# directory and at any hour, give the same package byte for byte.

if("$ENV{SOURCE_DATE_EPOCH}" STREQUAL "")
  file(STRINGS ${CPACK_VIGENERE_SOURCE_DIR}/NEWS.md newsHeading REGEX "^## " LIMIT_COUNT 1)
  if(NOT newsHeading MATCHES "^## [0-9.]+ \\(([0-9-]+)\\)$")
    message(FATAL_ERROR " NEWS.md must open with \"## VERSION (YYYY-MM-DD)\"; it opens with \"${newsHeading}\"")
  endif()
  include(${CPACK_VIGENERE_SOURCE_DIR}/packaging/date_epoch.cmake)
  epochOfDate(${CMAKE_MATCH_1} releaseEpoch)
  set(ENV{SOURCE_DATE_EPOCH} ${releaseEpoch})
endif()
