# The hardening the installed host programs are built with, the flags Debian
# builds its own packages with: a stack protector, the checked variants of the
# C library's string and memory functions, format checks, a read-only
# relocation table resolved at start and, where the program allows it, a
# position-independent executable.
#
#   ignistart_harden(<target> [NO_PIE])
#
# NO_PIE is for a program linked at a fixed address that it needs (the plan
# helper maps the board's RAM below its own image).
include(CheckPIESupported)
check_pie_supported(LANGUAGES CXX)

# The checked functions need the optimiser: -O2 comes with them.
set(IGNISTART_HARDENING_COMPILE_OPTIONS -O2
  -fstack-protector-strong -fstack-clash-protection -Wformat -Werror=format-security
  -U_FORTIFY_SOURCE -D_FORTIFY_SOURCE=2)
set(IGNISTART_HARDENING_LINK_OPTIONS -Wl,-z,relro -Wl,-z,now)

function(ignistart_harden target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "NO_PIE" "" "")
  target_compile_options(${target} PRIVATE ${IGNISTART_HARDENING_COMPILE_OPTIONS})
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "EXECUTABLE")
    target_link_options(${target} PRIVATE ${IGNISTART_HARDENING_LINK_OPTIONS})
  endif()
  if(NOT arg_NO_PIE)
    set_target_properties(${target} PROPERTIES POSITION_INDEPENDENT_CODE ON)
  endif()
endfunction()
