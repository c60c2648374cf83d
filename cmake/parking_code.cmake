# Writes the parking code's layout, read from the linked loaders' symbols,
# as a C header for the plan helper (tools/ignistart-plan). The first loader
# gives the link addresses; every loader must agree on the parking code's size
# and on its distance from the end-of-image slot, for the plan finds the code
# of any image through that slot.
#
#   cmake -DNM=<nm> -DOUTPUT=<header> -DLOADERS=<elf>[;<elf>...] -P parking_code.cmake
#
# The header is rewritten only when its content changes.

foreach(var NM OUTPUT LOADERS)
  if(NOT ${var})
    message(FATAL_ERROR "parking_code.cmake: ${var} is not set")
  endif()
endforeach()

# Sets <prefix>_<symbol> to the address of each symbol in <elf>.
function(read_symbols elf prefix)
  execute_process(COMMAND ${NM} ${elf} OUTPUT_VARIABLE listing RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "${NM} ${elf} failed: ${failed}")
  endif()
  foreach(sym crt_end_bin cpu_bootup_code_start cpu_bootup_code_end)
    if(NOT listing MATCHES "(^|\n)([0-9a-fA-F]+) [A-Za-z] ${sym}(\n|$)")
      message(FATAL_ERROR "${elf} has no symbol ${sym}")
    endif()
    set(${prefix}_${sym} 0x${CMAKE_MATCH_2} PARENT_SCOPE)
  endforeach()
endfunction()

set(first "")
foreach(elf ${LOADERS})
  read_symbols(${elf} s)
  math(EXPR behind "${s_cpu_bootup_code_start} - ${s_crt_end_bin}")
  math(EXPR size "${s_cpu_bootup_code_end} - ${s_cpu_bootup_code_start}")
  if(behind LESS_EQUAL 0 OR size LESS_EQUAL 0)
    message(FATAL_ERROR "${elf}: the parking code [${s_cpu_bootup_code_start}, "
      "${s_cpu_bootup_code_end}) does not lie behind the end-of-image slot ${s_crt_end_bin}")
  endif()
  if(NOT first)
    get_filename_component(first ${elf} NAME)
    set(first_behind ${behind})
    set(first_size ${size})
    set(start ${s_cpu_bootup_code_start})
    set(end ${s_cpu_bootup_code_end})
  elseif(NOT behind EQUAL first_behind OR NOT size EQUAL first_size)
    message(FATAL_ERROR "The loaders' parking code differs: ${first} has ${first_size} bytes "
      "${first_behind} bytes behind crt_end_bin, ${elf} has ${size} bytes ${behind} bytes behind it")
  endif()
endforeach()

math(EXPR first_size "${first_size}" OUTPUT_FORMAT HEXADECIMAL)
math(EXPR first_behind "${first_behind}" OUTPUT_FORMAT HEXADECIMAL)
set(content "/* Generated from the linked loaders' symbols: do not edit. */
#pragma once

/* The parking code, cpu_bootup_code_start to cpu_bootup_code_end: its size
   and its distance behind the end-of-image slot crt_end_bin, the same in
   every loader variant. */
#define IGNISTART_PARKING_CODE_SIZE ${first_size}
#define IGNISTART_PARKING_CODE_BEHIND_END_SLOT ${first_behind}

/* Where ${first} links it. */
#define IGNISTART_PARKING_CODE_START ${start}
#define IGNISTART_PARKING_CODE_END ${end}
")

if(EXISTS ${OUTPUT})
  file(READ ${OUTPUT} old)
endif()
if(NOT old STREQUAL content)
  file(WRITE ${OUTPUT} "${content}")
endif()
