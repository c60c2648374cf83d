# ignistart_add_image(NAME LOADER armv7|armv6 LIST FILE OUTPUT FILE)
#
# A target NAME (built by default) that packs the loader and the modules of
# the list into the image OUTPUT with `ignistart-image pack`. The image is
# packed again whenever the list, a file it names, the loader or the tool
# changes; a change of the list also reconfigures, so that files it names
# afresh are followed too. A relative LIST is taken from the current source
# directory, a relative OUTPUT in the current binary directory; module files
# are relative to the list's directory, as the tool reads them. A module file
# that another target of the project builds needs
# add_dependencies(NAME that_target).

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

function(ignistart_add_image name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "LOADER;LIST;OUTPUT" "")
  if(arg_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "ignistart_add_image(${name}): unknown arguments: ${arg_UNPARSED_ARGUMENTS}")
  endif()
  foreach(required LOADER LIST OUTPUT)
    if(NOT arg_${required})
      message(FATAL_ERROR "ignistart_add_image(${name}): ${required} is missing")
    endif()
  endforeach()
  if(arg_LOADER STREQUAL "armv7")
    set(loader "${IGNISTART_LOADER_ARMV7}")
  elseif(arg_LOADER STREQUAL "armv6")
    set(loader "${IGNISTART_LOADER_ARMV6}")
  else()
    message(FATAL_ERROR
      "ignistart_add_image(${name}): LOADER is armv7 or armv6, not '${arg_LOADER}'")
  endif()

  get_filename_component(list "${arg_LIST}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
  get_filename_component(output "${arg_OUTPUT}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_BINARY_DIR}")
  if(NOT EXISTS "${list}")
    message(FATAL_ERROR "ignistart_add_image(${name}): no list file ${list}")
  endif()
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${list}")
  _ignistart_list_files("${list}" modules)

  add_custom_command(OUTPUT "${output}"
    COMMAND "${IGNISTART_IMAGE_TOOL}" pack "${loader}" "${list}" -o "${output}"
    DEPENDS "${IGNISTART_IMAGE_TOOL}" "${loader}" "${list}" ${modules}
    COMMENT "Packing the Ignistart image ${arg_OUTPUT}"
    VERBATIM)
  add_custom_target(${name} ALL DEPENDS "${output}")
endfunction()
