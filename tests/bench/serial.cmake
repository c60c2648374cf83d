# Serial boot on the boards: a base image with "-serialboot" and the bench's
# sender on the console pipe, one CTest test per case of bench/serial_cases.py.
# A transfer runs at the emulated UART's pace: more time than a plain boot.
add_case_table(${BENCH}/serial_cases.py ${BENCH}/serial_cases.py)
execute_process(COMMAND ${Python3_EXECUTABLE} ${BENCH}/serial_cases.py
  OUTPUT_VARIABLE serial_cases OUTPUT_STRIP_TRAILING_WHITESPACE)
string(REPLACE "\n" ";" serial_cases "${serial_cases}")
bench_timeout(serial_timeout 120)
set_tests_properties(${serial_cases} PROPERTIES TIMEOUT ${serial_timeout})
