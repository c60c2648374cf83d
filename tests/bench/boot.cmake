# Board bench: packed images booted with the checking kernel on every board,
# one CTest test per case of bench/boot_cases.py (boot.<board>.<mode>.<what>).
execute_process(
  COMMAND ${Python3_EXECUTABLE} ${BENCH}/boot_cases.py
  OUTPUT_VARIABLE BOOT_CASES OUTPUT_STRIP_TRAILING_WHITESPACE
  RESULT_VARIABLE BOOT_CASES_RESULT)
if(NOT BOOT_CASES_RESULT EQUAL 0)
  message(FATAL_ERROR "bench/boot_cases.py failed: ${BOOT_CASES_RESULT}")
endif()
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${BENCH}/boot_cases.py)
string(REPLACE "\n" ";" BOOT_CASES "${BOOT_CASES}")
foreach(case ${BOOT_CASES})
  add_test(NAME ${case}
    COMMAND ${Python3_EXECUTABLE} ${BENCH}/boot_case.py ${CMAKE_BINARY_DIR} ${case})
  set_tests_properties(${case} PROPERTIES TIMEOUT 60 LABELS bench)
endforeach()

# The report parser's self-test on a recorded boot.
add_test(NAME bench.kernel_report
  COMMAND ${Python3_EXECUTABLE} -m unittest discover -s ${CMAKE_CURRENT_SOURCE_DIR}
          -p test_kernel_report.py)
set_tests_properties(bench.kernel_report PROPERTIES TIMEOUT 60 LABELS bench)
