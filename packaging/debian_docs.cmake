# SPDX-License-Identifier: MIT
# Run by cpack while it stages the package: writes the two files Debian asks every package to
# carry, usr/share/doc/vigenere/copyright (machine-readable, the licence from LICENSE) and
# changelog.gz (NEWS.md's entries as a Debian changelog, signed by the maintainer).

set(source ${CPACK_VIGENERE_SOURCE_DIR})
# packaging/package_start.cmake has checked it before the staging began.
set(maintainer "${CPACK_PACKAGE_CONTACT}")
# cpack stages into DESTDIR under the packaging prefix (/usr); CMAKE_INSTALL_PREFIX here is
# still the configured one.
if("$ENV{DESTDIR}" STREQUAL "")
  message(FATAL_ERROR "debian_docs.cmake runs only inside cpack, which sets DESTDIR")
endif()
set(docPath "${CPACK_PACKAGING_INSTALL_PREFIX}/share/doc/vigenere")
set(docDir "$ENV{DESTDIR}${docPath}")
file(MAKE_DIRECTORY ${docDir})

# copyright: the header of the format, then the licence text, each line indented by one space
# and each empty line written as " .".
file(READ ${source}/LICENSE licence)
string(FIND "${licence}" "Permission is hereby granted" licenceStart)
string(SUBSTRING "${licence}" ${licenceStart} -1 licenceText)
string(STRIP "${licenceText}" licenceText)
string(REPLACE "\n\n" "\n.\n" licenceText "${licenceText}")
string(REPLACE "\n" "\n " licenceText "${licenceText}")
file(WRITE ${docDir}/copyright
"Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/
Upstream-Name: vigenere

Files: *
Copyright: 2026 the vigenere authors
License: MIT

License: MIT
 ${licenceText}
")

# changelog: each "## VERSION (YYYY-MM-DD)" entry of NEWS.md becomes one stanza; its "- " items
# become "  * " items, their continuation lines (two spaces) follow four spaces in.
include(${source}/packaging/date_epoch.cmake)
function(rfc2822Date isoDate outVar)
  epochOfDate(${isoDate} epoch)
  # The weekday and month names from string(TIMESTAMP), which reads SOURCE_DATE_EPOCH.
  set(savedEpoch "$ENV{SOURCE_DATE_EPOCH}")
  set(ENV{SOURCE_DATE_EPOCH} ${epoch})
  string(TIMESTAMP date "%a, %d %b %Y %H:%M:%S +0000" UTC)
  set(ENV{SOURCE_DATE_EPOCH} "${savedEpoch}")
  set(${outVar} "${date}" PARENT_SCOPE)
endfunction()

# Lines are read as a list; a semicolon in the text would split one, so it travels as the
# unit separator.
string(ASCII 31 unitSeparator)
file(READ ${source}/NEWS.md news)
string(REPLACE ";" "${unitSeparator}" news "${news}")
string(REPLACE "\n" ";" newsLines "${news}")
set(changelog "")
set(stanza "")
foreach(line IN LISTS newsLines)
  if(line MATCHES "^## ([0-9.]+) \\(([0-9-]+)\\)$")
    if(stanza)
      string(APPEND changelog "${stanza}\n -- ${maintainer}  ${stanzaDate}\n\n")
    endif()
    rfc2822Date(${CMAKE_MATCH_2} stanzaDate)
    set(stanza "vigenere (${CMAKE_MATCH_1}) unstable; urgency=medium\n\n")
  elseif(stanza AND line MATCHES "^- (.*)$")
    string(APPEND stanza "  * ${CMAKE_MATCH_1}\n")
  elseif(stanza AND line MATCHES "^  (.*)$")
    string(APPEND stanza "    ${CMAKE_MATCH_1}\n")
  endif()
endforeach()
if(stanza)
  string(APPEND changelog "${stanza}\n -- ${maintainer}  ${stanzaDate}\n")
endif()
string(REPLACE "${unitSeparator}" ";" changelog "${changelog}")
file(WRITE ${docDir}/changelog "${changelog}")
execute_process(COMMAND ${CPACK_VIGENERE_GZIP} -9 -n -f ${docDir}/changelog
                RESULT_VARIABLE gzipStatus)
if(NOT gzipStatus EQUAL 0)
  message(FATAL_ERROR "gzip of ${docDir}/changelog failed: ${gzipStatus}")
endif()
