# The parking code's layout as the build reads it from the loaders' symbols
# (cmake/parking_code.cmake): symbol listings stand in for the linked loaders,
# with `cat` as nm. Variants that disagree must stop the build.
#
#   cmake -DTOP=<source dir> -DWORK=<scratch dir> -P parking_code_layout.cmake

set(script ${TOP}/cmake/parking_code.cmake)
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})

# A listing: the end-of-image slot, the parking code's start and end.
function(listing name slot start end)
  file(WRITE ${WORK}/${name}
    "01000000 T _start\n${slot} T crt_end_bin\n${start} T cpu_bootup_code_start\n"
    "${end} T cpu_bootup_code_end\n0100be00 B _end\n")
endfunction()
listing(armv7 010002a0 010002a8 010002f8)
listing(armv6 010002e0 010002e8 01000338)
listing(longer 010002e0 010002e8 0100033c)
listing(farther 010002e0 010002ec 0100033c)
file(WRITE ${WORK}/no_end "010002a0 T crt_end_bin\n010002a8 T cpu_bootup_code_start\n")

set(failures "")
# case: loaders,...|expected: "ok" or a part of the error message.
foreach(case
    "armv7,armv6|ok"
    "armv7,longer|parking code differs: armv7 has 80 bytes 8 bytes behind crt_end_bin"
    "armv7,farther|parking code differs"
    "armv7,no_end|has no symbol cpu_bootup_code_end")
  string(REPLACE "|" ";" parts "${case}")
  list(GET parts 0 loaders)
  list(GET parts 1 expected)
  string(REPLACE "," ";" names "${loaders}")
  list(TRANSFORM names PREPEND ${WORK}/)
  set(header ${WORK}/parking_code.h)
  file(REMOVE ${header})
  execute_process(COMMAND ${CMAKE_COMMAND} -DNM=cat -DOUTPUT=${header} "-DLOADERS=${names}"
      -P ${script}
    RESULT_VARIABLE failed ERROR_VARIABLE err)
  string(REGEX REPLACE "[ \n]+" " " err "${err}")
  if(expected STREQUAL "ok")
    if(failed)
      string(APPEND failures "${loaders}: failed: ${err}\n")
      continue()
    endif()
    file(READ ${header} text)
    foreach(line "IGNISTART_PARKING_CODE_SIZE 0x50" "IGNISTART_PARKING_CODE_BEHIND_END_SLOT 0x8"
        "IGNISTART_PARKING_CODE_START 0x010002a8" "IGNISTART_PARKING_CODE_END 0x010002f8")
      string(FIND "${text}" "#define ${line}\n" at)
      if(at EQUAL -1)
        string(APPEND failures "${loaders}: no \"${line}\" in\n${text}\n")
      endif()
    endforeach()
  elseif(NOT failed)
    string(APPEND failures "${loaders}: passed, expected \"${expected}\"\n")
  elseif(EXISTS ${header})
    string(APPEND failures "${loaders}: failed but wrote the header\n")
  else()
    string(FIND "${err}" "${expected}" at)
    if(at EQUAL -1)
      string(APPEND failures "${loaders}: expected \"${expected}\", got: ${err}\n")
    endif()
  endif()
endforeach()

if(failures)
  message(FATAL_ERROR "${failures}")
endif()
