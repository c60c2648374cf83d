# What `cmake --install` puts into a prefix, and the Debian package of the
# same files (`make deb`):
#
#   bin/ignistart-image                  the image tool
#   libexec/ignistart/ignistart-plan     its plan helper (the tool finds it there)
#   share/ignistart/                     both loaders (.elf and .bin), the AArch64 entry shims,
#                                        the firmware stand-in that run enters the boards with
#   include/ignistart/                   the headers for kernel authors
#   lib/cmake/Ignistart/                 the CMake package: find_package(Ignistart),
#                                        ignistart_add_image()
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

# The tool looks for its plan helper in ../libexec/ignistart/ from its own
# directory: these two stay fixed whatever GNUInstallDirs says.
set(IGNISTART_INSTALL_BINDIR bin)
set(IGNISTART_INSTALL_LIBEXECDIR libexec/ignistart)
set(IGNISTART_INSTALL_DATADIR ${CMAKE_INSTALL_DATADIR}/ignistart)
set(IGNISTART_INSTALL_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/Ignistart)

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
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/ignistart OPTIONAL)

configure_package_config_file(${CMAKE_SOURCE_DIR}/cmake/IgnistartConfig.cmake.in
  ${CMAKE_BINARY_DIR}/package/IgnistartConfig.cmake
  INSTALL_DESTINATION ${IGNISTART_INSTALL_CMAKEDIR}
  PATH_VARS IGNISTART_INSTALL_BINDIR CMAKE_INSTALL_INCLUDEDIR IGNISTART_INSTALL_DATADIR)
write_basic_package_version_file(${CMAKE_BINARY_DIR}/package/IgnistartConfigVersion.cmake
  VERSION ${IGNISTART_PACKAGE_VERSION} COMPATIBILITY SameMajorVersion ARCH_INDEPENDENT)
install(FILES
  ${CMAKE_BINARY_DIR}/package/IgnistartConfig.cmake
  ${CMAKE_BINARY_DIR}/package/IgnistartConfigVersion.cmake
  ${CMAKE_SOURCE_DIR}/cmake/IgnistartImage.cmake
  DESTINATION ${IGNISTART_INSTALL_CMAKEDIR})

# `make deb`: the same files under /usr.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ignistart)
set(CPACK_PACKAGE_VERSION ${IGNISTART_PACKAGE_VERSION})
set(CPACK_PACKAGE_VENDOR "Ignistart")
set(CPACK_PACKAGE_CONTACT "Ignistart developers <ignistart@example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
  "boot loader for 32-bit ARM Raspberry Pi boards, with its image tool")
set(CPACK_PACKAGE_DESCRIPTION
  "The loader parks the other CPUs, packs the modules of its image, loads the kernel, ombra0 and
the roottask from ELF files and jumps to the kernel. The package holds both loader variants
(ARMv7 and ARMv6), the AArch64 entry shims, the image tool ignistart-image, the headers for
kernel authors and a CMake package with ignistart_add_image().")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION devel)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
include(CPack)

if(EXISTS ${CMAKE_SOURCE_DIR}/tests/install/CMakeLists.txt)
  add_subdirectory(${CMAKE_SOURCE_DIR}/tests/install ${CMAKE_BINARY_DIR}/tests/install)
endif()
