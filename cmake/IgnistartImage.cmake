# Images, boots and kernels in a CMake project (included by the package's
# IgnistartConfig.cmake, which sets IGNISTART_IMAGE_TOOL, the loaders and the
# boards).
#
#   ignistart_add_image(NAME LOADER armv7|armv6 LIST FILE OUTPUT FILE [STRICT])
#   ignistart_add_image(NAME LOADER armv7|armv6 KERNEL <target|file> [ARGS...]
#                       [OMBRA0 <target|file> [ARGS...]] [ROOTTASK <target|file> [ARGS...]]
#                       [MODULES <module>...] [LOADER_ARGS ...] OUTPUT FILE [STRICT])
#
# A target NAME (built by default) that packs the loader and the modules into
# the image OUTPUT with `ignistart-image pack`. A relative OUTPUT lies in the
# current binary directory. The tool's warnings (a loader option the loader
# ignores, a kernel that can never boot, ...) name this call's file and line;
# with STRICT, or with the cache variable IGNISTART_STRICT on, each of them is
# an error that fails the build (`pack --strict`: no image is written).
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
# source directory), optionally as NAME=<target|file> for the module's name,
# followed by the module's arguments, as a list line has them: inline
# (ROOTTASK init rom/init.cfg) or as one quoted string. Each MODULES element is
# one data module, "[NAME=]<target|file> [ARGS...]" (quote it when it has
# arguments). LOADER_ARGS are the loader's options. KERNEL_ARGS, the kernel's
# arguments apart from its file, is still read, with a deprecation warning.
# The image is packed again whenever one of the targets is built anew or one
# of the files changes.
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
# BOARD is one of IGNISTART_BOARDS, the boards the emulator models; any other
# name is a configure error that lists them (a board that only `plan` knows,
# such as raspi4b-4g, names the emulated board to use).
#
#   ignistart_kernel_linker_script(TARGET [ADDRESS A])
#
# Links the kernel TARGET with the loader's layout (IgnistartKernel.ld.in):
# at address A (default 0x00100000), with the program headers of types 16 and
# 17 that name its KIP (section .kip) and its kernel options record (section
# .kernel_options). A C compiler that makes no bare-metal ARM code (the
# host's, without the kernel toolchain file) is a configure error that names
# the toolchain file.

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
  cmake_parse_arguments(PARSE_ARGV 1 arg "STRICT" "LOADER;LIST;OUTPUT" "KERNEL;${list_args}")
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
  _ignistart_call_origin(ignistart_add_image "${name}" origin)
  set(strict "")
  if(arg_STRICT OR IGNISTART_STRICT)
    set(strict --strict)
  endif()

  if(arg_LIST)
    foreach(word IN LISTS list_args)
      if(DEFINED arg_${word} OR word IN_LIST arg_KEYWORDS_MISSING_VALUES)
        message(FATAL_ERROR "ignistart_add_image(${name}): ${word} belongs to the KERNEL form, "
                            "not to LIST")
      endif()
    endforeach()
    _ignistart_add_list_image(${name} "${loader}" "${arg_LIST}" "${output}" "${origin}"
                              "${strict}")
  else()
    if(DEFINED arg_KERNEL_ARGS)
      list(JOIN arg_KERNEL " " kernel)
      list(JOIN arg_KERNEL_ARGS " " kernel_args)
      message(DEPRECATION "ignistart_add_image(${name}): KERNEL_ARGS is deprecated: write the "
                          "kernel's arguments behind its file, as for OMBRA0 and ROOTTASK: "
                          "KERNEL ${kernel} ${kernel_args}")
      list(APPEND arg_KERNEL ${arg_KERNEL_ARGS})
    endif()
    _ignistart_add_kernel_image(${name} "${loader}" "${output}" "${origin}" "${strict}")
  endif()
  set_target_properties(${name} PROPERTIES IGNISTART_IMAGE_FILE "${output}")
endfunction()

function(_ignistart_add_list_image name loader list output origin strict)
  get_filename_component(list "${list}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
  if(NOT EXISTS "${list}")
    message(FATAL_ERROR "ignistart_add_image(${name}): no list file ${list}")
  endif()
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${list}")
  _ignistart_list_files("${list}" modules)
  _ignistart_pack_command(${name} "${loader}" "${list}" "${output}" "${origin}" "${strict}" ""
                          ${modules})
  add_custom_target(${name} ALL DEPENDS "${output}")
endfunction()

# The KERNEL form: the target now, so that the project can name it at once;
# the list and the packing command at the end of the directory, when every
# target a module may name is defined.
function(_ignistart_add_kernel_image name loader output origin strict)
  add_custom_target(${name} ALL DEPENDS "${output}")
  set_target_properties(${name} PROPERTIES
    _IGNISTART_ORIGIN "${origin}"
    _IGNISTART_STRICT "${strict}"
    _IGNISTART_LOADER "${loader}"
    _IGNISTART_KERNEL "${arg_KERNEL}"
    _IGNISTART_OMBRA0 "${arg_OMBRA0}"
    _IGNISTART_ROOTTASK "${arg_ROOTTASK}"
    _IGNISTART_MODULES "${arg_MODULES}"
    _IGNISTART_LOADER_ARGS "${arg_LOADER_ARGS}")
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
  foreach(p LOADER KERNEL OMBRA0 ROOTTASK MODULES LOADER_ARGS ORIGIN STRICT)
    get_target_property(${p} ${name} _IGNISTART_${p})
    if(${p} MATCHES "-NOTFOUND$")
      set(${p} "")
    endif()
  endforeach()
  get_target_property(output ${name} IGNISTART_IMAGE_FILE)

  # The list's lines, and for the tool's messages which role each stands for.
  set(text "# Written by ignistart_add_image(${name}).\n")
  set(line_no 1)
  set(roles)
  set(deps)
  if(LOADER_ARGS)
    list(JOIN LOADER_ARGS " " words)
    string(APPEND text "loader ${words}\n")
    math(EXPR line_no "${line_no} + 1")
    list(APPEND roles "${line_no}=LOADER_ARGS")
  endif()
  # A base role's words: its file and its arguments, inline or quoted alike.
  foreach(role KERNEL OMBRA0 ROOTTASK)
    if(${role})
      # One quoted element is the file and its arguments, unless it names a file.
      list(LENGTH ${role} n)
      get_filename_component(whole "${${role}}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
      if(n EQUAL 1 AND whole MATCHES "[ \t]" AND EXISTS "${whole}")
        message(FATAL_ERROR "ignistart_add_image(${name}): ${role} ${whole}: a modules list "
                            "cannot name a path with blanks")
      endif()
      list(JOIN ${role} " " words)
      string(REGEX MATCHALL "[^ \t]+" args "${words}")
      list(POP_FRONT args ref)
      string(TOLOWER ${role} keyword)
      _ignistart_module_line(${name} ${keyword} "${ref}" "${args}" line deps)
      string(APPEND text "${line}\n")
      math(EXPR line_no "${line_no} + 1")
      list(APPEND roles "${line_no}=${role} ${ref}")
    endif()
  endforeach()
  # A data module is one element: its words are the file and its arguments.
  foreach(module IN LISTS MODULES)
    string(REGEX MATCHALL "[^ \t]+" args "${module}")
    list(POP_FRONT args ref)
    _ignistart_module_line(${name} none "${ref}" "${args}" line deps)
    string(APPEND text "${line}\n")
    math(EXPR line_no "${line_no} + 1")
    list(APPEND roles "${line_no}=MODULES ${ref}")
  endforeach()

  set(list "${CMAKE_CURRENT_BINARY_DIR}/${name}.list")
  file(GENERATE OUTPUT "${list}" CONTENT "${text}")
  _ignistart_pack_command(${name} "${LOADER}" "${list}" "${output}" "${ORIGIN}" "${STRICT}"
                          "${roles}" ${deps})
endfunction()

# "FILE:LINE" of the call of COMMAND(NAME ...) in the current list file (a
# function cannot see its caller's line: the file is searched for the call),
# or the file alone when no call names NAME as written.
function(_ignistart_call_origin command name out_var)
  set(file "${CMAKE_CURRENT_LIST_FILE}")
  file(READ "${file}" text)
  set(line 1)
  set(found "")
  while(text MATCHES "(^|\n)([ \t]*${command}[ \t]*\\([ \t\r\n]*)([^ \t\r\n)]+)")
    string(FIND "${text}" "${CMAKE_MATCH_0}" at)
    set(written "${CMAKE_MATCH_3}")
    string(LENGTH "${CMAKE_MATCH_1}${CMAKE_MATCH_2}" head)
    math(EXPR at "${at} + ${head}")
    string(SUBSTRING "${text}" 0 ${at} before)
    string(REGEX MATCHALL "\n" newlines "${before}")
    list(LENGTH newlines n)
    math(EXPR line "${line} + ${n}")
    # NAME as written may hold variables: ${loader} matches any word.
    string(REGEX REPLACE "([][+.*?^$()|\\])" "\\\\\\1" pattern "${written}")
    string(REGEX REPLACE "\\\\\\$\\{[^}]*\\}" ".+" pattern "${pattern}")
    if(name STREQUAL written OR name MATCHES "^${pattern}$")
      set(found ":${line}")
      break()
    endif()
    string(SUBSTRING "${text}" ${at} -1 text)
  endwhile()
  set(${out_var} "${file}${found}" PARENT_SCOPE)
endfunction()

# The command that packs OUTPUT, its messages prefixed with ORIGIN and the
# call, each line of a generated list named by its role (ROLES: "LINE=ROLE").
function(_ignistart_pack_command name loader list output origin strict roles)
  set(caller "${origin}: ignistart_add_image(${name})")
  if(strict)
    string(APPEND caller " STRICT")
  endif()
  # sed's text: the list's path and the replacements literally.
  string(REGEX REPLACE "([][.*^$\\|/])" "\\\\\\1" list_re "${list}")
  string(REGEX REPLACE "([\\|&])" "\\\\\\1" caller_text "${caller}")
  set(sed "")
  foreach(entry IN LISTS roles)
    string(REGEX MATCH "^([0-9]+)=(.*)$" _ "${entry}")
    set(line_no "${CMAKE_MATCH_1}")
    string(REGEX REPLACE "([\\|&])" "\\\\\\1" role_text "${CMAKE_MATCH_2}")
    string(APPEND sed "s|^ignistart-image: \\(warning: \\)\\{0,1\\}${list_re}:${line_no}: "
                      "|${caller_text}: \\1${role_text}: |\nt\n")
  endforeach()
  string(APPEND sed "s|^\\(ignistart-image: \\)\\{0,1\\}|${caller_text}: |\n")
  set(sed_script "${CMAKE_CURRENT_BINARY_DIR}/${name}.pack-messages.sed")
  file(WRITE "${sed_script}" "${sed}")

  # A refused image leaves no file behind, so that the next build packs again.
  add_custom_command(OUTPUT "${output}"
    COMMAND "${CMAKE_COMMAND}" -E rm -f "${output}"
    COMMAND sh "${_IGNISTART_PACKAGE_DIR}/IgnistartPack.sh" "${sed_script}"
            "${IGNISTART_IMAGE_TOOL}" pack "${loader}" "${list}" -o "${output}" ${strict}
    DEPENDS "${IGNISTART_IMAGE_TOOL}" "${loader}" "${list}" "${sed_script}" ${ARGN}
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

# BOARD of the run target and the boot test: one the emulator models.
function(_ignistart_check_board caller board)
  if(board IN_LIST IGNISTART_BOARDS)
    return()
  endif()
  foreach(entry IN LISTS _IGNISTART_PLAN_ONLY_BOARDS)
    string(FIND "${entry}" "=" eq)
    string(SUBSTRING "${entry}" 0 ${eq} known)
    if(board STREQUAL known)
      math(EXPR eq "${eq} + 1")
      string(SUBSTRING "${entry}" ${eq} -1 machine)
      message(FATAL_ERROR "${caller}: the ${board} is not emulated (QEMU models only its SoC, as "
                          "the ${machine}): boot the image on ${machine}, and 'ignistart-image "
                          "plan IMAGE.bin --board ${board}' tells what this board prints")
    endif()
  endforeach()
  list(JOIN IGNISTART_BOARDS " " boards)
  message(FATAL_ERROR "${caller}: unknown board '${board}'; the emulated boards are: ${boards}")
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
  _ignistart_check_board("${caller}" "${arg_BOARD}")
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
  _ignistart_check_board("${caller}" "${arg_BOARD}")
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

# A kernel is bare-metal ARM code: the host's compiler (a project configured
# without the kernel toolchain file) would fail later, in its assembler or
# linker, with messages that do not say why.
function(_ignistart_check_kernel_compiler caller)
  get_property(languages GLOBAL PROPERTY ENABLED_LANGUAGES)
  if(NOT "C" IN_LIST languages)
    return()
  endif()
  if(NOT DEFINED _IGNISTART_BARE_METAL_ARM)
    include(CheckCSourceCompiles)
    set(CMAKE_REQUIRED_QUIET ON)
    set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)
    check_c_source_compiles([[
#if !defined(__arm__) || defined(__linux__) || defined(__unix__) || defined(_WIN32)
#error not a bare-metal 32-bit ARM compiler
#endif
int ignistart_kernel_compiler;
]] _IGNISTART_BARE_METAL_ARM)
  endif()
  if(NOT _IGNISTART_BARE_METAL_ARM)
    get_filename_component(toolchain "${_IGNISTART_PACKAGE_DIR}/IgnistartKernelToolchain.cmake"
                           ABSOLUTE)
    message(FATAL_ERROR "${caller}: the C compiler ${CMAKE_C_COMPILER} (${CMAKE_C_COMPILER_ID} "
                        "${CMAKE_C_COMPILER_VERSION}) makes no bare-metal 32-bit ARM code. "
                        "Configure again, in a new build directory, with the kernel toolchain file: "
                        "-DCMAKE_TOOLCHAIN_FILE=${toolchain} "
                        "(it needs Debian's gcc-arm-none-eabi)")
  endif()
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
  _ignistart_check_kernel_compiler("${caller}")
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
