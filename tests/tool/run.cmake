# "ignistart-image run" boots the demo image on every emulated board, each in
# the mode its firmware enters (the 64-bit boards in HYP, one also in SVC);
# ".wake": the kernel wakes CPU 1 through its mailbox 3 from the firmware
# stand-in's stub; ".stop": an image whose loader stops ends the run with 3.
find_package(Python3 REQUIRED COMPONENTS Interpreter)
bench_timeout(run_timeout 120)
bench_timeout(run_send_timeout 480) # above run_send_case.py's board limit
bench_timeout(run_gdb_timeout 200)
foreach(case raspi2b raspi3b raspi3ap raspi4b raspi0 raspi1ap raspi3b.svc raspi4b.svc
    raspi2b.wake raspi3b.wake raspi4b.wake raspi2b.stop raspi4b.stop raspi0.stop)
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

# The README's picture, docs/demo-map.png: the demo image's memory map as the
# build draws it. `cmake --build build --target demo-map` (make demo-map) draws
# it again; docs.demo_map fails while the picture is not what the build draws.
add_custom_target(demo-map
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/scripts/demo-map.py ${CMAKE_BINARY_DIR}
    ${CMAKE_SOURCE_DIR}/docs/demo-map.png
  DEPENDS ignistart-image ignistart-plan target
  COMMENT "Drawing docs/demo-map.png" VERBATIM)
add_test(NAME docs.demo_map
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/scripts/demo-map.py ${CMAKE_BINARY_DIR}
    --check ${CMAKE_SOURCE_DIR}/docs/demo-map.png)
set_tests_properties(docs.demo_map PROPERTIES TIMEOUT 120)

# "run --send": a base image with "-serialboot" takes a second image over the
# console (skipped while the build's loader cannot).
foreach(board raspi2b raspi3b)
  add_test(NAME tool.run_send.${board}
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/run_send_case.py ${CMAKE_SOURCE_DIR}
            ${CMAKE_BINARY_DIR} ${board})
  set_tests_properties(tool.run_send.${board} PROPERTIES TIMEOUT ${run_send_timeout} LABELS bench
    SKIP_RETURN_CODE 77)
endforeach()

# The same with a base image that trusts a key and a second image signed with
# it: the loader checks the signature before it enters the image. Refused
# after their transfer, and the base image boots its own modules: a small
# image without a signature, one signed with another key, one packed with the
# other loader variant.
foreach(board raspi2b raspi3b raspi4b raspi0)
  add_test(NAME tool.run_send_signed.${board}
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/run_send_case.py ${CMAKE_SOURCE_DIR}
            ${CMAKE_BINARY_DIR} ${board} signed)
  set_tests_properties(tool.run_send_signed.${board} PROPERTIES TIMEOUT ${run_send_timeout}
    LABELS bench SKIP_RETURN_CODE 77)
  foreach(refused unsigned other-key other-variant)
    add_test(NAME tool.run_send.${board}.${refused}
      COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/run_send_case.py
              ${CMAKE_SOURCE_DIR} ${CMAKE_BINARY_DIR} ${board} ${refused})
    set_tests_properties(tool.run_send.${board}.${refused} PROPERTIES
      TIMEOUT ${run_send_timeout} LABELS bench SKIP_RETURN_CODE 77)
  endforeach()
endforeach()

# "run --gdb": the printed gdb-multiarch line attaches, breaks at the kernel's
# entry and reads its AArch32 registers (skipped without gdb-multiarch).
add_test(NAME tool.run_gdb.raspi2b
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/run_gdb_case.py ${CMAKE_BINARY_DIR})
set_tests_properties(tool.run_gdb.raspi2b PROPERTIES TIMEOUT ${run_gdb_timeout} LABELS bench
  SKIP_RETURN_CODE 77)
