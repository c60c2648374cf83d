# The boards' table (tools/boards.tsv) as a C++ header: one line per board,
#   IGNISTART_BOARD(NAME, MACHINE, QEMU, CPU, CPUS, RAM, CONSOLE, ENTRY, REVISION, RUN)
# inside IGNISTART_BOARDS(IGNISTART_BOARD), for the tool and the plan helper to
# expand as each needs. CPU is a token (Cortex_A7), CONSOLE Pl011 or Mini_uart,
# ENTRY Svc or Hyp, RUN true or false. Rewritten only when the table changes.
function(ignistart_board_table table header)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${table})
  file(STRINGS ${table} lines REGEX "^[^#]")
  set(rows "")
  foreach(line IN LISTS lines)
    string(REGEX REPLACE "[ \t]+" ";" f "${line}")
    list(LENGTH f n)
    if(NOT n EQUAL 10)
      message(FATAL_ERROR "${table}: a row needs 10 columns: ${line}")
    endif()
    list(GET f 0 name)
    list(GET f 1 machine)
    list(GET f 2 qemu)
    list(GET f 3 cpu)
    list(GET f 4 cpus)
    list(GET f 5 ram)
    list(GET f 6 console)
    list(GET f 7 entry)
    list(GET f 8 revision)
    list(GET f 9 run)
    string(REPLACE "-" "_" cpu "${cpu}")
    set(console_pl011 Pl011)
    set(console_mini-uart Mini_uart)
    set(entry_svc Svc)
    set(entry_hyp Hyp)
    set(run_yes true)
    set(run_no false)
    foreach(v console entry run)
      if(NOT DEFINED ${v}_${${v}})
        message(FATAL_ERROR "${table}: ${name}: unknown ${v} '${${v}}'")
      endif()
      set(${v} ${${v}_${${v}}})
    endforeach()
    string(APPEND rows " \\\n  BOARD(\"${name}\", \"${machine}\", \"${qemu}\", ${cpu}, ${cpus},"
      " ${ram}, ${console}, ${entry}, ${revision}, ${run})")
  endforeach()
  file(CONFIGURE OUTPUT ${header} CONTENT
"/* Made by CMake from tools/boards.tsv: edit the table, not this file. */
#pragma once

#define IGNISTART_BOARDS(BOARD)${rows}
" @ONLY)
endfunction()
