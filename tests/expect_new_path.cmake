# SPDX-License-Identifier: MIT
# The walk of adding a path as docs/HACKING.md tells it, done on a copy of src/: a copy of the
# AVX2 set under a new name (avx2next) that asks for AVX-512 F as well, its row in engine.hpp
# between avx2 and avx512, and its #include in engine.cpp; then engine.cpp is compiled. With
# MISTAKE=none it must compile. With one mistake (copiedProbe: the AVX2 set's list unchanged;
# noInclude; noRow)
# the compiler must reject it in one error that says EXPECT, with the new path named in what it
# reports, and this script then fails, for ctest's WILL_FAIL; any other outcome ends it with
# success, and so fails the test.
# -D COMPILER=... -D SOURCE_DIR=... -D WORK_DIR=... -D MISTAKE=... [-D EXPECT=...]
file(REMOVE_RECURSE "${WORK_DIR}")
file(COPY "${SOURCE_DIR}/" DESTINATION "${WORK_DIR}")

function(edit file from to)
  file(READ "${WORK_DIR}/${file}" text)
  string(FIND "${text}" "${from}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "the walk found no '${from}' in ${file}: the script needs updating")
  endif()
  string(REPLACE "${from}" "${to}" text "${text}")
  file(WRITE "${WORK_DIR}/${file}" "${text}")
endfunction()

file(READ "${WORK_DIR}/engine_avx2.hpp" set)
string(REPLACE "#define VIGENERE_SET_NAME avx2\n" "#define VIGENERE_SET_NAME avx2next\n" set "${set}")
string(REPLACE "avx2::" "avx2next::" set "${set}")
if(NOT MISTAKE STREQUAL "copiedProbe")
  string(REPLACE "next(BMI1, \"bmi\")" "next(BMI1, \"bmi\") next(AVX512F, \"avx512f\")" set "${set}")
endif()
file(WRITE "${WORK_DIR}/engine_avx2next.hpp" "${set}")
if(NOT MISTAKE STREQUAL "noRow")
  edit(engine.hpp "row(avx2)" "row(avx2) row(avx2next)")
endif()
if(NOT MISTAKE STREQUAL "noInclude")
  edit(engine.cpp "#include \"engine_avx2.hpp\"\n"
    "#include \"engine_avx2.hpp\"\n#include \"engine_avx2next.hpp\"\n")
endif()

execute_process(
  COMMAND "${COMPILER}" -std=c++20 -fsyntax-only "-I${WORK_DIR}" "${WORK_DIR}/engine.cpp"
  RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE out)
file(REMOVE_RECURSE "${WORK_DIR}")
if(MISTAKE STREQUAL "none")
  message("${out}")
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "the new path without a mistake did not compile")
  endif()
  return()
endif()
include("${CMAKE_CURRENT_LIST_DIR}/expect_one_error.cmake")
expectOneErrorSaying(status "${out}" "${EXPECT}" avx2next)
