# The plan against the boards: "ignistart-image plan" must print what each
# emulated board prints, for a table of images (bench/plan_case.py); and the
# cost of "-verify" in guest instructions per MiB against the MD5 limit
# (bench/perf.py), counted under -icount while the other CPUs park.
add_board_cases(plan ${BENCH}/plan_case.py 300
  raspi2b.link raspi3b.svc raspi3b.hyp raspi3ap.svc raspi4b.hyp raspi4b.svc raspi0.kernel
  raspi1ap.kernel)

add_test(NAME bench.verify_cost
  COMMAND ${Python3_EXECUTABLE} ${BENCH}/perf.py ${CMAKE_BINARY_DIR} verify)
set_tests_properties(bench.verify_cost PROPERTIES TIMEOUT 120 LABELS bench)
