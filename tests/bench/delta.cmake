# The delta serial boot on the boards: `ignistart-image run BASE --send NEW`
# against a base that holds most of the new image, one that shares nothing,
# and an image with a 16 MiB module of random bytes (bench/delta_cases.py).
# The emulated UART moves some 50 KB a second: the random module's transfer
# takes minutes, the others less than a plain boot's limit.
add_case_table(${BENCH}/delta_cases.py ${BENCH}/delta_cases.py)
execute_process(COMMAND ${Python3_EXECUTABLE} ${BENCH}/delta_cases.py
  OUTPUT_VARIABLE delta_cases OUTPUT_STRIP_TRAILING_WHITESPACE)
string(REPLACE "\n" ";" delta_cases "${delta_cases}")
foreach(case ${delta_cases})
  if(case MATCHES "\\.random$")
    bench_timeout(limit 1200)
  else()
    bench_timeout(limit 400)
  endif()
  set_tests_properties(${case} PROPERTIES TIMEOUT ${limit})
endforeach()
