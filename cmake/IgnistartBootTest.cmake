# One boot test of ignistart_add_boot_test(): boots IMAGE on the emulated
# BOARD with `ignistart-image run` and judges its status and the console. Run
# by CTest through a script that sets TOOL, NAME, IMAGE, BOARD, EXPECT,
# TIMEOUT and RUN_ARGS. The console and the tool's messages are passed on as
# they come; standard input is no terminal, so the tool never waits for a key.
if(NOT EXISTS "${IMAGE}")
  message(FATAL_ERROR "${NAME}: no image ${IMAGE}: build the project before testing it")
endif()
execute_process(
  COMMAND "${TOOL}" run "${IMAGE}" --board "${BOARD}" --timeout "${TIMEOUT}" ${RUN_ARGS}
  INPUT_FILE /dev/null
  OUTPUT_VARIABLE console ECHO_OUTPUT_VARIABLE
  ERROR_VARIABLE messages ECHO_ERROR_VARIABLE
  RESULT_VARIABLE status)

# The statuses of `ignistart-image run`.
if(status STREQUAL "3")
  message(FATAL_ERROR "${NAME}: the loader stopped on ${BOARD} (status 3)")
elseif(status STREQUAL "124")
  message(FATAL_ERROR "${NAME}: the board did not reset within ${TIMEOUT} seconds (status 124)")
elseif(NOT status STREQUAL "0")
  message(FATAL_ERROR "${NAME}: ignistart-image run ended with status ${status}")
endif()
if(NOT EXPECT STREQUAL "" AND NOT console MATCHES "${EXPECT}")
  message(FATAL_ERROR "${NAME}: the kernel reset the board, but the console shows nothing that "
                      "matches ${EXPECT}")
endif()
