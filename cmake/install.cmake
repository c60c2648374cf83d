# What `cmake --install` puts into a prefix, and the Debian package of the
# same files (`make deb`):
#
#   bin/ignistart-image                  the image tool
#   libexec/ignistart/ignistart-plan     its plan helper (the tool finds it there)
#   lib/ignistart/                       the ARM files: both loaders (.elf and .bin),
#                                        the AArch64 entry shims and the firmware stand-in
#                                        that run enters the boards with (the tool finds them there)
#   share/ignistart/include/ignistart/   the headers for kernel authors, in a directory
#                                        of their own: no host header is found beside
#                                        them when a kernel includes <stdint.h>
#   lib/cmake/Ignistart/                 the CMake package: find_package(Ignistart),
#                                        ignistart_add_image() and the other functions,
#                                        a toolchain file and a linker script for kernels
#   share/man/man1/, man5/, man7/        the manual pages the build made (build/man/)
#   share/doc/ignistart/                 the READMEs, the picture the top one shows and
#                                        examples/hello-kernel
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

# The package version: the build number the banner and the tool show.
execute_process(COMMAND git -C ${CMAKE_SOURCE_DIR} rev-list --count HEAD
  OUTPUT_VARIABLE IGNISTART_PACKAGE_BUILD OUTPUT_STRIP_TRAILING_WHITESPACE
  RESULT_VARIABLE _git_failed ERROR_QUIET)
if(_git_failed OR IGNISTART_PACKAGE_BUILD STREQUAL "")
  set(IGNISTART_PACKAGE_BUILD 0)
endif()
set(IGNISTART_PACKAGE_VERSION 0.${IGNISTART_PACKAGE_BUILD})

# The tool looks for its plan helper in ../libexec/ignistart/ and for the
# shims in ../lib/ignistart/ from its own directory: these stay fixed whatever
# GNUInstallDirs says. The ARM files are for the boards, not for the host, but
# architecture-dependent all the same: lib/, not share/.
set(IGNISTART_INSTALL_BINDIR bin)
set(IGNISTART_INSTALL_LIBEXECDIR libexec/ignistart)
set(IGNISTART_INSTALL_DATADIR lib/ignistart)
set(IGNISTART_INSTALL_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/Ignistart)
# The kernel authors' headers go to the cross compiler's line (-isystem): the
# host's include directory (/usr/include for the Debian package) must not come
# with them, or a kernel's <stdint.h> is the host's C library's.
set(IGNISTART_INSTALL_INCLUDEDIR share/ignistart/include)

install(TARGETS ignistart-image RUNTIME DESTINATION ${IGNISTART_INSTALL_BINDIR})
if(TARGET ignistart-plan)
  install(TARGETS ignistart-plan RUNTIME DESTINATION ${IGNISTART_INSTALL_LIBEXECDIR})
endif()

# Built by the cross build (target/) into the build directory.
set(_loader_files)
foreach(name ignistart ignistart-armv6)
  list(APPEND _loader_files ${CMAKE_BINARY_DIR}/${name}.elf ${CMAKE_BINARY_DIR}/${name}.bin)
endforeach()
install(FILES ${_loader_files}
  ${CMAKE_BINARY_DIR}/bench-shim-svc.elf ${CMAKE_BINARY_DIR}/bench-shim-hyp.elf
  ${CMAKE_BINARY_DIR}/bench-fw-firmware.bin ${CMAKE_BINARY_DIR}/bench-fw-stub.bin
  DESTINATION ${IGNISTART_INSTALL_DATADIR})

# Whatever headers the directory holds when installing.
install(DIRECTORY ${CMAKE_SOURCE_DIR}/include/ignistart/
  DESTINATION ${IGNISTART_INSTALL_INCLUDEDIR}/ignistart OPTIONAL)

# The boards of tools/boards.tsv, for the functions' configure-time checks:
# those the emulator models, and the others with the board that models them.
file(STRINGS ${CMAKE_SOURCE_DIR}/tools/boards.tsv _board_rows REGEX "^[^#]")
set(IGNISTART_PACKAGE_BOARDS "")
set(IGNISTART_PACKAGE_PLAN_ONLY_BOARDS "")
foreach(_row IN LISTS _board_rows)
  string(REGEX MATCHALL "[^ \t]+" _f "${_row}")
  list(GET _f 0 _name)
  list(GET _f 1 _machine)
  list(GET _f 9 _run)
  if(_run STREQUAL "yes")
    list(APPEND IGNISTART_PACKAGE_BOARDS ${_name})
  else()
    list(APPEND IGNISTART_PACKAGE_PLAN_ONLY_BOARDS ${_name}=${_machine})
  endif()
endforeach()

configure_package_config_file(${CMAKE_SOURCE_DIR}/cmake/IgnistartConfig.cmake.in
  ${CMAKE_BINARY_DIR}/package/IgnistartConfig.cmake
  INSTALL_DESTINATION ${IGNISTART_INSTALL_CMAKEDIR}
  PATH_VARS IGNISTART_INSTALL_BINDIR IGNISTART_INSTALL_INCLUDEDIR IGNISTART_INSTALL_DATADIR)
write_basic_package_version_file(${CMAKE_BINARY_DIR}/package/IgnistartConfigVersion.cmake
  VERSION ${IGNISTART_PACKAGE_VERSION} COMPATIBILITY SameMajorVersion ARCH_INDEPENDENT)
install(FILES
  ${CMAKE_BINARY_DIR}/package/IgnistartConfig.cmake
  ${CMAKE_BINARY_DIR}/package/IgnistartConfigVersion.cmake
  ${CMAKE_SOURCE_DIR}/cmake/IgnistartImage.cmake
  ${CMAKE_SOURCE_DIR}/cmake/IgnistartBootTest.cmake
  ${CMAKE_SOURCE_DIR}/cmake/IgnistartKernelToolchain.cmake
  ${CMAKE_SOURCE_DIR}/cmake/IgnistartKernel.ld.in
  ${CMAKE_SOURCE_DIR}/cmake/IgnistartPack.sh
  DESTINATION ${IGNISTART_INSTALL_CMAKEDIR})

# The manual pages, gzipped as Debian keeps them: whatever build/man/ holds
# when installing, so that a page the build adds is installed with the rest.
set(IGNISTART_INSTALL_MANDIR ${CMAKE_INSTALL_MANDIR})
install(CODE "
  set(IGNISTART_MAN_SOURCE \"${CMAKE_BINARY_DIR}/man\")
  set(IGNISTART_MAN_DESTINATION \"${IGNISTART_INSTALL_MANDIR}\")
  include(\"${CMAKE_SOURCE_DIR}/cmake/install_man.cmake\")")

# The documentation, laid out as in the tree so that the READMEs' links hold.
set(IGNISTART_INSTALL_DOCDIR share/doc/ignistart)
install(FILES ${CMAKE_SOURCE_DIR}/README.md DESTINATION ${IGNISTART_INSTALL_DOCDIR})
install(FILES ${CMAKE_SOURCE_DIR}/tools/ignistart-image/README.md
  DESTINATION ${IGNISTART_INSTALL_DOCDIR}/tools/ignistart-image)
install(FILES ${CMAKE_SOURCE_DIR}/docs/demo-map.png DESTINATION ${IGNISTART_INSTALL_DOCDIR}/docs)
install(DIRECTORY ${CMAKE_SOURCE_DIR}/examples/hello-kernel
  DESTINATION ${IGNISTART_INSTALL_DOCDIR}/examples)

include(${CMAKE_SOURCE_DIR}/cmake/debian.cmake)

if(EXISTS ${CMAKE_SOURCE_DIR}/tests/install/CMakeLists.txt)
  add_subdirectory(${CMAKE_SOURCE_DIR}/tests/install ${CMAKE_BINARY_DIR}/tests/install)
endif()
