# Board bench: packed images booted with the checking kernel on every board,
# one CTest test per case of bench/boot_cases.py (boot.<board>.<mode>.<what>).
add_case_table(${BENCH}/boot_cases.py ${BENCH}/boot_case.py)

# The report parser's self-test on a recorded boot.
add_test(NAME bench.kernel_report
  COMMAND ${Python3_EXECUTABLE} -m unittest discover -s ${CMAKE_CURRENT_SOURCE_DIR}
          -p test_kernel_report.py)
set_tests_properties(bench.kernel_report PROPERTIES TIMEOUT 60 LABELS bench)
