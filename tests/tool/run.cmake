# "ignistart-image run" boots the demo image on every emulated board, each in
# the mode its firmware enters (the 64-bit boards in HYP, one also in SVC).
find_package(Python3 REQUIRED COMPONENTS Interpreter)
bench_timeout(run_timeout 120)
bench_timeout(run_send_timeout 150)
foreach(case raspi2b raspi3b raspi3ap raspi4b raspi0 raspi1ap raspi3b.svc raspi4b.svc)
  string(REPLACE "." ";" parts ${case})
  add_test(NAME tool.run.${case}
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/run_case.py ${CMAKE_BINARY_DIR} ${parts})
  set_tests_properties(tool.run.${case} PROPERTIES TIMEOUT ${run_timeout} LABELS bench)
endforeach()

# The machine-readable output: list --json, plan --json and the SVG memory map,
# rendered with rsvg-convert.
add_test(NAME tool.machine_output
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/test_machine_output.py)
set_tests_properties(tool.machine_output PROPERTIES TIMEOUT 120
  ENVIRONMENT BUILD_DIR=${CMAKE_BINARY_DIR})

# "run --send": a base image with "-serialboot" takes a second image over the
# console (skipped while the build's loader cannot).
foreach(board raspi2b raspi3b)
  add_test(NAME tool.run_send.${board}
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/run_send_case.py ${CMAKE_SOURCE_DIR}
            ${CMAKE_BINARY_DIR} ${board})
  set_tests_properties(tool.run_send.${board} PROPERTIES TIMEOUT ${run_send_timeout} LABELS bench
    SKIP_RETURN_CODE 77)
endforeach()

# The same with a base image that trusts a key: a second image signed with it
# boots; one not signed, or signed with another key, is refused with its
# reason, and the base image's modules boot.
foreach(board_keys raspi2b:signed raspi0:signed raspi2b:unsigned raspi4b:other-key)
  string(REPLACE ":" ";" board_keys ${board_keys})
  list(GET board_keys 0 board)
  list(GET board_keys 1 keys)
  add_test(NAME tool.run_send_${keys}.${board}
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/run_send_case.py ${CMAKE_SOURCE_DIR}
            ${CMAKE_BINARY_DIR} ${board} ${keys})
  set_tests_properties(tool.run_send_${keys}.${board} PROPERTIES TIMEOUT 150 LABELS bench
    SKIP_RETURN_CODE 77)
endforeach()
