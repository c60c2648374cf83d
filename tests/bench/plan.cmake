# The plan against the boards: "ignistart-image plan" must print what each
# emulated board prints, for a table of images (bench/plan_case.py), in the
# plan modes of the board table; and the cost of "-verify" in guest
# instructions per MiB against the MD5 limit (bench/perf.py), counted under
# -icount while the other CPUs park.
board_modes(plan_modes plan-modes)
add_board_cases(plan ${BENCH}/plan_case.py 300 ${plan_modes})

add_test(NAME perf.verify_cost
  COMMAND ${Python3_EXECUTABLE} ${BENCH}/perf.py ${CMAKE_BINARY_DIR} verify)
set_tests_properties(perf.verify_cost PROPERTIES TIMEOUT 120 LABELS "bench;perf")
