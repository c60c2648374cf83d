# The loader built for the host: its own sources, not copies, in the target's
# data model (32-bit long and pointers, unsigned char). The unit tests, the
# plan helper and the fuzz targets all link this one definition, each with
# its own compiler flags and build line.
#
#   ignistart_host_loader(<name> COMPILER_VERSION <text> [BUILD_DATE <text>])
#
# makes the static library <name>; a program pulls in only the units it uses.
# Whatever links it is compiled and linked in the same model, and the loader's
# ends of the program (exit, _exit) and its entry point `_start` are wrapped:
# the program supplies __wrap_exit, __wrap__exit and __wrap__start (the
# board's load address). Optimisation, sanitizers and warnings are the
# caller's.

get_filename_component(IGNISTART_TOP ${CMAKE_CURRENT_LIST_DIR} DIRECTORY)

# Units that only make sense on the board: they drive the devices and the
# processor, or hook the C library into the console. Every other unit of the
# loader is built for the host, new ones included; of ARCH-arm/ only the reset
# at the end of the fatal paths is, the entry code and vectors never are. A
# unit named here that is gone stops the configuration.
set(IGNISTART_BOARD_ONLY_SOURCES
  server/src/libc_support+.cc         # the C library's streams and ends
  server/src/platform/rpi.cc          # console start-up, watchdog reset
  server/src/platform/rpi_mbox.cc     # the mailbox behind the data cache
  server/src/platform/rpi_memory.cc   # the RAM map asked of the firmware
  server/src/platform/rpi_serial_boot.cc  # serial boot's timer, window and jump
  server/src/arch/arm/cache.cc        # the CP15 cache and TLB operations
  server/src/platform/mmio_16550.cc)  # the 16550 console's registers

function(ignistart_host_loader name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "COMPILER_VERSION;BUILD_DATE" "")
  if(NOT arg_COMPILER_VERSION)
    message(FATAL_ERROR "ignistart_host_loader(${name}): COMPILER_VERSION is missing")
  endif()
  if(NOT arg_BUILD_DATE)
    set(arg_BUILD_DATE "Thu Jan 01 00:00:00 UTC 1970")
  endif()

  set(top ${IGNISTART_TOP})
  file(GLOB sources CONFIGURE_DEPENDS
    ${top}/server/src/*.cc ${top}/server/src/platform/*.cc ${top}/server/src/arch/arm/*.cc
    ${top}/uart/src/*.cc ${top}/cxx/lib/*/src/*.cc)
  list(APPEND sources ${top}/server/src/ARCH-arm/reboot.cc)
  foreach(unit ${IGNISTART_BOARD_ONLY_SOURCES})
    if(NOT EXISTS ${top}/${unit})
      message(FATAL_ERROR "board-only loader unit ${unit} does not exist")
    endif()
    list(REMOVE_ITEM sources ${top}/${unit})
  endforeach()

  # The banner's build line, fixed for the host build.
  set(generated ${CMAKE_CURRENT_BINARY_DIR}/${name}-generated)
  file(CONFIGURE OUTPUT ${generated}/build_info.h CONTENT [[
#pragma once
#define IGNISTART_BUILD_NUMBER "0"
#define IGNISTART_BUILD_DATE "@arg_BUILD_DATE@"
#define IGNISTART_COMPILER_VERSION "@arg_COMPILER_VERSION@"
]] @ONLY)

  add_library(${name} STATIC ${sources})
  target_include_directories(${name} PRIVATE ${generated})
  target_include_directories(${name} PUBLIC
    ${top}/server/src ${top}/uart/include ${top}/include ${top}/cxx)
  target_compile_options(${name} PUBLIC -m32 -funsigned-char)
  # Assertion texts name the file relative to the tree, as the cross build's
  # do, so that the plan prints what the board prints.
  target_compile_options(${name} PRIVATE -ffile-prefix-map=${top}/=)
  target_link_options(${name} INTERFACE -m32
    -Wl,--wrap=exit -Wl,--wrap=_exit -Wl,--wrap=_start)
endfunction()
