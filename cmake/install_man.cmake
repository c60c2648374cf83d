# Installs every build/man/NAME.N as DESTINATION/manN/NAME.N.gz (an install
# script: run by `cmake --install` with IGNISTART_MAN_SOURCE and
# IGNISTART_MAN_DESTINATION, the man directory, set). gzip -9n: the best compression, and no name
# or time stamp in the file, so that the same page gives the same bytes.
file(GLOB pages "${IGNISTART_MAN_SOURCE}/*.[1-8]")
if(IS_ABSOLUTE "${IGNISTART_MAN_DESTINATION}")
  set(dir "$ENV{DESTDIR}${IGNISTART_MAN_DESTINATION}")
else()
  set(dir "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/${IGNISTART_MAN_DESTINATION}")
endif()
foreach(page IN LISTS pages)
  get_filename_component(name "${page}" NAME)
  string(REGEX REPLACE ".*\\." "" section "${name}")
  set(out "${dir}/man${section}/${name}.gz")
  message(STATUS "Installing: ${out}")
  file(MAKE_DIRECTORY "${dir}/man${section}")
  execute_process(COMMAND gzip -9nc "${page}" OUTPUT_FILE "${out}" RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "gzip ${page}: ${failed}")
  endif()
  file(CHMOD "${out}" PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
  list(APPEND CMAKE_INSTALL_MANIFEST_FILES "${out}")
endforeach()
