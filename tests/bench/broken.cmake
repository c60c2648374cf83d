# Board bench: images broken on purpose, one CTest test per case of
# bench/broken_cases.py (broken.<board>.<mode>.<what>).
execute_process(
  COMMAND ${Python3_EXECUTABLE} ${BENCH}/broken_cases.py
  OUTPUT_VARIABLE BROKEN_CASES OUTPUT_STRIP_TRAILING_WHITESPACE
  RESULT_VARIABLE BROKEN_CASES_RESULT)
if(NOT BROKEN_CASES_RESULT EQUAL 0)
  message(FATAL_ERROR "bench/broken_cases.py failed: ${BROKEN_CASES_RESULT}")
endif()
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${BENCH}/broken_cases.py)
string(REPLACE "\n" ";" BROKEN_CASES "${BROKEN_CASES}")
foreach(case ${BROKEN_CASES})
  add_test(NAME ${case}
    COMMAND ${Python3_EXECUTABLE} ${BENCH}/broken_cases.py ${CMAKE_BINARY_DIR} ${case})
  set_tests_properties(${case} PROPERTIES TIMEOUT 60 LABELS bench)
endforeach()
