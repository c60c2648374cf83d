# Images, boots and kernels in a CMake project (included by the package's
# IgnistartConfig.cmake, which sets IGNISTART_IMAGE_TOOL and the loaders).
#
#   ignistart_add_image(NAME LOADER armv7|armv6 LIST FILE OUTPUT FILE)
#   ignistart_add_image(NAME LOADER armv7|armv6 KERNEL <target|file>
#                       [OMBRA0 <target|file> [ARGS...]] [ROOTTASK <target|file> [ARGS...]]
#                       [MODULES <module>...] [LOADER_ARGS ...] [KERNEL_ARGS ...]
#                       OUTPUT FILE)
#
# A target NAME (built by default) that packs the loader and the modules into
# the image OUTPUT with `ignistart-image pack`. A relative OUTPUT lies in the
# current binary directory.
#
# LIST: the modules list file (relative: from the current source directory).
# The image is packed again whenever the list, a file it names, the loader or
# the tool changes; a change of the list also reconfigures, so that files it
# names afresh are followed too. Module files are relative to the list's
# directory, as the tool reads them. A module file that another target of the
# project builds needs add_dependencies(NAME that_target).
#
# KERNEL: the function writes the list itself. KERNEL, OMBRA0 and ROOTTASK
# each take a target of the project (its file is packed; defined before or
# after the call, in the same directory) or a file (relative: from the current
# source directory), optionally as NAME=<target|file> for the module's name;
# OMBRA0's and ROOTTASK's further words are their arguments. Each MODULES
# element is one data module, "[NAME=]<target|file> [ARGS...]" (quote it when
# it has arguments). LOADER_ARGS are the loader's options, KERNEL_ARGS the
# kernel's. The image is packed again whenever one of the targets is built
# anew or one of the files changes.
#
#   ignistart_add_run_target(NAME IMAGE BOARD [RUN_ARGS ...])
#
# A target NAME, not built by default, that boots IMAGE (a target of
# ignistart_add_image() or an image file) on the emulated BOARD with the
# console on the terminal: `cmake --build build --target NAME`.
#
#   ignistart_add_boot_test(NAME IMAGE BOARD [EXPECT REGEX] [TIMEOUT SECONDS]
#                           [RUN_ARGS ...])
#
# A CTest test NAME (after enable_testing()) that boots IMAGE on the emulated BOARD and passes when
# the kernel reset the board (status 0 of `ignistart-image run`) and, with
# EXPECT, the console matched REGEX. It fails when the loader stopped (status
# 3), when the board did not reset within TIMEOUT seconds (default 60) and on
# any other status; the console is shown either way.
#
#   ignistart_kernel_linker_script(TARGET [ADDRESS A])
#
# Links the kernel TARGET with the loader's layout (IgnistartKernel.ld.in):
# at address A (default 0x00100000), with the program headers of types 16 and
# 17 that name its KIP (section .kip) and its kernel options record (section
# .kernel_options).

set(_IGNISTART_PACKAGE_DIR "${CMAKE_CURRENT_LIST_DIR}")

# The module files a list names, as absolute paths: the word behind each
# role, or the part of NAME=FILE behind "=".
function(_ignistart_list_files list out_var)
  get_filename_component(dir "${list}" DIRECTORY)
  file(STRINGS "${list}" lines)
  set(files)
  foreach(line IN LISTS lines)
    string(REGEX REPLACE "#.*" "" line "${line}")
    if(NOT line MATCHES "^[ \t]*(kernel|ombra0|roottask|none)[ \t]+([^ \t]+)")
      continue()
    endif()
    set(file "${CMAKE_MATCH_2}")
    if(file MATCHES "^[^=]+=(.+)$")
      set(file "${CMAKE_MATCH_1}")
    endif()
    get_filename_component(file "${file}" ABSOLUTE BASE_DIR "${dir}")
    list(APPEND files "${file}")
  endforeach()
  set(${out_var} "${files}" PARENT_SCOPE)
endfunction()

function(_ignistart_loader_file name loader out_var)
  if(loader STREQUAL "armv7")
    set(${out_var} "${IGNISTART_LOADER_ARMV7}" PARENT_SCOPE)
  elseif(loader STREQUAL "armv6")
    set(${out_var} "${IGNISTART_LOADER_ARMV6}" PARENT_SCOPE)
  else()
    message(FATAL_ERROR "ignistart_add_image(${name}): LOADER is armv7 or armv6, not '${loader}'")
  endif()
endfunction()

function(ignistart_add_image name)
  set(list_args OMBRA0 ROOTTASK MODULES LOADER_ARGS KERNEL_ARGS)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "LOADER;LIST;KERNEL;OUTPUT" "${list_args}")
  if(arg_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "ignistart_add_image(${name}): unknown arguments: ${arg_UNPARSED_ARGUMENTS}")
  endif()
  foreach(required LOADER OUTPUT)
    if(NOT arg_${required})
      message(FATAL_ERROR "ignistart_add_image(${name}): ${required} is missing")
    endif()
  endforeach()
  if(arg_LIST AND arg_KERNEL)
    message(FATAL_ERROR "ignistart_add_image(${name}): LIST or KERNEL, not both")
  elseif(NOT arg_LIST AND NOT arg_KERNEL)
    message(FATAL_ERROR "ignistart_add_image(${name}): LIST or KERNEL is missing")
  endif()
  _ignistart_loader_file(${name} "${arg_LOADER}" loader)
  get_filename_component(output "${arg_OUTPUT}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_BINARY_DIR}")

  if(arg_LIST)
    foreach(word IN LISTS list_args)
      if(DEFINED arg_${word} OR word IN_LIST arg_KEYWORDS_MISSING_VALUES)
        message(FATAL_ERROR "ignistart_add_image(${name}): ${word} belongs to the KERNEL form, "
                            "not to LIST")
      endif()
    endforeach()
    _ignistart_add_list_image(${name} "${loader}" "${arg_LIST}" "${output}")
  else()
    _ignistart_add_kernel_image(${name} "${loader}" "${output}")
  endif()
  set_target_properties(${name} PROPERTIES IGNISTART_IMAGE_FILE "${output}")
endfunction()

function(_ignistart_add_list_image name loader list output)
  get_filename_component(list "${list}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
  if(NOT EXISTS "${list}")
    message(FATAL_ERROR "ignistart_add_image(${name}): no list file ${list}")
  endif()
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${list}")
  _ignistart_list_files("${list}" modules)

  add_custom_command(OUTPUT "${output}"
    COMMAND "${IGNISTART_IMAGE_TOOL}" pack "${loader}" "${list}" -o "${output}"
    DEPENDS "${IGNISTART_IMAGE_TOOL}" "${loader}" "${list}" ${modules}
    COMMENT "Packing the Ignistart image ${output}"
    VERBATIM)
  add_custom_target(${name} ALL DEPENDS "${output}")
endfunction()

# The KERNEL form: the target now, so that the project can name it at once;
# the list and the packing command at the end of the directory, when every
# target a module may name is defined.
function(_ignistart_add_kernel_image name loader output)
  add_custom_target(${name} ALL DEPENDS "${output}")
  set_target_properties(${name} PROPERTIES
    _IGNISTART_LOADER "${loader}"
    _IGNISTART_KERNEL "${arg_KERNEL}"
    _IGNISTART_OMBRA0 "${arg_OMBRA0}"
    _IGNISTART_ROOTTASK "${arg_ROOTTASK}"
    _IGNISTART_MODULES "${arg_MODULES}"
    _IGNISTART_LOADER_ARGS "${arg_LOADER_ARGS}"
    _IGNISTART_KERNEL_ARGS "${arg_KERNEL_ARGS}")
  cmake_language(EVAL CODE "cmake_language(DEFER CALL _ignistart_write_image [[${name}]])")
endfunction()

# One module line of the list: "ROLE [NAME=]FILE [ARGS...]", with FILE the
# target's file or the absolute path; the target or the file goes to the
# dependencies in deps_var.
function(_ignistart_module_line name role ref args line_var deps_var)
  set(module_name "")
  if(ref MATCHES "^([^=$<>]+)=(.+)$")
    set(module_name "${CMAKE_MATCH_1}=")
    set(ref "${CMAKE_MATCH_2}")
  endif()
  if(TARGET "${ref}")
    set(file "$<TARGET_FILE:${ref}>")
    set(dep "${ref}")
  else()
    get_filename_component(file "${ref}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
    if(file MATCHES "[ \t]")
      message(FATAL_ERROR "ignistart_add_image(${name}): ${role} ${file}: a modules list cannot "
                          "name a path with blanks")
    endif()
    set(dep "${file}")
  endif()
  list(JOIN args " " words)
  string(STRIP "${role} ${module_name}${file} ${words}" line)
  set(deps ${${deps_var}})
  list(APPEND deps "${dep}")
  set(${line_var} "${line}" PARENT_SCOPE)
  set(${deps_var} "${deps}" PARENT_SCOPE)
endfunction()

function(_ignistart_write_image name)
  foreach(p LOADER KERNEL OMBRA0 ROOTTASK MODULES LOADER_ARGS KERNEL_ARGS)
    get_target_property(${p} ${name} _IGNISTART_${p})
    if(${p} MATCHES "-NOTFOUND$")
      set(${p} "")
    endif()
  endforeach()
  get_target_property(output ${name} IGNISTART_IMAGE_FILE)

  set(text "# Written by ignistart_add_image(${name}).\n")
  set(deps)
  if(LOADER_ARGS)
    list(JOIN LOADER_ARGS " " words)
    string(APPEND text "loader ${words}\n")
  endif()
  _ignistart_module_line(${name} kernel "${KERNEL}" "${KERNEL_ARGS}" line deps)
  string(APPEND text "${line}\n")
  foreach(role OMBRA0 ROOTTASK)
    if(${role})
      string(TOLOWER ${role} keyword)
      set(args ${${role}})
      list(POP_FRONT args ref)
      _ignistart_module_line(${name} ${keyword} "${ref}" "${args}" line deps)
      string(APPEND text "${line}\n")
    endif()
  endforeach()
  # A data module is one element: its words are the file and its arguments.
  foreach(module IN LISTS MODULES)
    string(REGEX MATCHALL "[^ \t]+" args "${module}")
    list(POP_FRONT args ref)
    _ignistart_module_line(${name} none "${ref}" "${args}" line deps)
    string(APPEND text "${line}\n")
  endforeach()

  set(list "${CMAKE_CURRENT_BINARY_DIR}/${name}.list")
  file(GENERATE OUTPUT "${list}" CONTENT "${text}")
  add_custom_command(OUTPUT "${output}"
    COMMAND "${IGNISTART_IMAGE_TOOL}" pack "${LOADER}" "${list}" -o "${output}"
    DEPENDS "${IGNISTART_IMAGE_TOOL}" "${LOADER}" "${list}" ${deps}
    COMMENT "Packing the Ignistart image ${output}"
    VERBATIM)
endfunction()

# IMAGE of the run target and the boot test: a target of
# ignistart_add_image(), or an image file (relative: in the current binary
# directory).
function(_ignistart_image_file caller image file_var target_var)
  set(${target_var} "" PARENT_SCOPE)
  if(TARGET "${image}")
    get_target_property(file "${image}" IGNISTART_IMAGE_FILE)
    if(NOT file)
      message(FATAL_ERROR "${caller}: ${image} is a target, but not one of ignistart_add_image()")
    endif()
    set(${target_var} "${image}" PARENT_SCOPE)
  else()
    get_filename_component(file "${image}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_BINARY_DIR}")
  endif()
  set(${file_var} "${file}" PARENT_SCOPE)
endfunction()

function(ignistart_add_run_target name)
  set(caller "ignistart_add_run_target(${name})")
  if(ARGC LESS 3)
    message(FATAL_ERROR "${caller}: IMAGE and BOARD are missing")
  endif()
  set(arg_IMAGE "${ARGV1}")
  set(arg_BOARD "${ARGV2}")
  cmake_parse_arguments(PARSE_ARGV 3 arg "" "" "RUN_ARGS")
  if(arg_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "${caller}: unknown arguments: ${arg_UNPARSED_ARGUMENTS}")
  endif()
  _ignistart_image_file("${caller}" "${arg_IMAGE}" file image_target)
  add_custom_target(${name}
    COMMAND "${IGNISTART_IMAGE_TOOL}" run "${file}" --board "${arg_BOARD}" ${arg_RUN_ARGS}
    COMMENT "Booting ${file} on the emulated ${arg_BOARD}"
    USES_TERMINAL VERBATIM)
  if(image_target)
    add_dependencies(${name} ${image_target})
  endif()
endfunction()

function(ignistart_add_boot_test name)
  set(caller "ignistart_add_boot_test(${name})")
  if(ARGC LESS 3)
    message(FATAL_ERROR "${caller}: IMAGE and BOARD are missing")
  endif()
  set(arg_IMAGE "${ARGV1}")
  set(arg_BOARD "${ARGV2}")
  cmake_parse_arguments(PARSE_ARGV 3 arg "" "EXPECT;TIMEOUT" "RUN_ARGS")
  if(arg_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "${caller}: unknown arguments: ${arg_UNPARSED_ARGUMENTS}")
  endif()
  if(NOT DEFINED arg_TIMEOUT)
    set(arg_TIMEOUT 60)
  elseif(NOT arg_TIMEOUT MATCHES "^[1-9][0-9]*$")
    message(FATAL_ERROR "${caller}: TIMEOUT is a number of seconds, not '${arg_TIMEOUT}'")
  endif()
  _ignistart_image_file("${caller}" "${arg_IMAGE}" file image_target)

  # The test's values in a script of its own: a regular expression passes
  # through no command line.
  string(MAKE_C_IDENTIFIER "${name}" script_name)
  set(script "${CMAKE_CURRENT_BINARY_DIR}/ignistart-boot-tests/${script_name}.cmake")
  set(IGNISTART_TEST_NAME "${name}")
  set(IGNISTART_TEST_IMAGE "${file}")
  set(IGNISTART_TEST_BOARD "${arg_BOARD}")
  set(IGNISTART_TEST_EXPECT "${arg_EXPECT}")
  set(IGNISTART_TEST_TIMEOUT "${arg_TIMEOUT}")
  set(IGNISTART_TEST_RUN_ARGS "${arg_RUN_ARGS}")
  file(CONFIGURE OUTPUT "${script}" CONTENT [==[
set(TOOL [=[@IGNISTART_IMAGE_TOOL@]=])
set(NAME [=[@IGNISTART_TEST_NAME@]=])
set(IMAGE [=[@IGNISTART_TEST_IMAGE@]=])
set(BOARD [=[@IGNISTART_TEST_BOARD@]=])
set(EXPECT [=[@IGNISTART_TEST_EXPECT@]=])
set(TIMEOUT [=[@IGNISTART_TEST_TIMEOUT@]=])
set(RUN_ARGS [=[@IGNISTART_TEST_RUN_ARGS@]=])
include([=[@_IGNISTART_PACKAGE_DIR@/IgnistartBootTest.cmake]=])
]==] @ONLY)
  # enable_testing() sets this variable in the directory that called it.
  if(NOT CMAKE_TESTING_ENABLED)
    message(WARNING "${caller}: testing is off here: call enable_testing() or include(CTest) "
                    "before, else CTest does not see the test")
  endif()
  add_test(NAME "${name}" COMMAND "${CMAKE_COMMAND}" -P "${script}")
  # The tool ends the emulator after TIMEOUT; CTest's limit only backs it up.
  math(EXPR ctest_timeout "${arg_TIMEOUT} + 30")
  set_tests_properties("${name}" PROPERTIES TIMEOUT ${ctest_timeout} LABELS ignistart)
endfunction()

function(ignistart_kernel_linker_script target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "ADDRESS" "")
  set(caller "ignistart_kernel_linker_script(${target})")
  if(arg_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "${caller}: unknown arguments: ${arg_UNPARSED_ARGUMENTS}")
  endif()
  if(NOT TARGET "${target}")
    message(FATAL_ERROR "${caller}: no target ${target}")
  endif()
  if(NOT DEFINED arg_ADDRESS)
    set(arg_ADDRESS 0x00100000)
  elseif(NOT arg_ADDRESS MATCHES "^(0[xX][0-9a-fA-F]+|[0-9]+)$")
    message(FATAL_ERROR "${caller}: ADDRESS is a number, not '${arg_ADDRESS}'")
  endif()
  set(IGNISTART_KERNEL_ADDRESS "${arg_ADDRESS}")
  set(script "${CMAKE_CURRENT_BINARY_DIR}/${target}.ld")
  configure_file("${_IGNISTART_PACKAGE_DIR}/IgnistartKernel.ld.in" "${script}" @ONLY)
  target_link_options(${target} PRIVATE "-T${script}")
  set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS "${script}")
endfunction()
