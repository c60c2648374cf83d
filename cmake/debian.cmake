# `make deb`: the Debian package of what `cmake --install` installs, under
# /usr, with what a Debian package carries beside it: the copyright file, the
# changelog and lintian's overrides, each with the reason it holds.
set(IGNISTART_DEBIAN_DIR ${CMAKE_BINARY_DIR}/package/debian)
set(IGNISTART_CONTACT "Ignistart developers <ignistart@example.org>")

# The changelog of a native package: one entry for this build, dated by the
# build stamp (SOURCE_DATE_EPOCH when set), gzipped without a time stamp.
execute_process(COMMAND date -u -R -d @${IGNISTART_BUILD_EPOCH}
  OUTPUT_VARIABLE IGNISTART_CHANGELOG_DATE OUTPUT_STRIP_TRAILING_WHITESPACE
  COMMAND_ERROR_IS_FATAL ANY)
file(CONFIGURE OUTPUT ${IGNISTART_DEBIAN_DIR}/changelog CONTENT [[
ignistart (@IGNISTART_PACKAGE_VERSION@) unstable; urgency=medium

  * Build @IGNISTART_PACKAGE_BUILD@ of the Ignistart boot loader and its image tool.

 -- @IGNISTART_CONTACT@  @IGNISTART_CHANGELOG_DATE@
]] @ONLY)
execute_process(COMMAND gzip -9nc ${IGNISTART_DEBIAN_DIR}/changelog
  OUTPUT_FILE ${IGNISTART_DEBIAN_DIR}/changelog.gz COMMAND_ERROR_IS_FATAL ANY)

# Run by CPack alone, in its staging directory once the install is there: a
# plain `cmake --install` into a prefix of one's own gets none of this. The
# host programs are stripped as Debian strips its own (the ARM files under
# lib/ignistart/ keep their symbols: the tool reads the loaders').
file(CONFIGURE OUTPUT ${IGNISTART_DEBIAN_DIR}/add_files.cmake CONTENT [[
set(usr "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/usr")
file(GLOB programs "${usr}/bin/*" "${usr}/libexec/ignistart/*")
execute_process(COMMAND "@CMAKE_STRIP@" --remove-section=.comment --remove-section=.note
  --strip-unneeded ${programs} COMMAND_ERROR_IS_FATAL ANY)
file(MAKE_DIRECTORY "${usr}/share/doc/ignistart" "${usr}/share/lintian/overrides")
file(COPY_FILE "@CMAKE_SOURCE_DIR@/cmake/debian/copyright" "${usr}/share/doc/ignistart/copyright")
file(COPY_FILE "@IGNISTART_DEBIAN_DIR@/changelog.gz" "${usr}/share/doc/ignistart/changelog.gz")
file(COPY_FILE "@CMAKE_SOURCE_DIR@/cmake/debian/lintian-overrides"
  "${usr}/share/lintian/overrides/ignistart")
]] @ONLY)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ignistart)
set(CPACK_PACKAGE_VERSION ${IGNISTART_PACKAGE_VERSION})
set(CPACK_PACKAGE_VENDOR "Ignistart")
set(CPACK_PACKAGE_CONTACT ${IGNISTART_CONTACT})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
  "boot loader for 32-bit ARM Raspberry Pi boards, with its image tool")
# Debian's limit: 80 columns a line, the leading blank included.
set(CPACK_PACKAGE_DESCRIPTION
"The loader parks the other CPUs, packs the modules of its image, loads the
kernel, ombra0 and the roottask from ELF files and jumps to the kernel. The
package holds both loader variants (ARMv7 and ARMv6), the AArch64 entry shims,
the image tool ignistart-image, which packs, checks, plans and boots images on
emulated boards, the headers for kernel authors and a CMake package for
kernel projects.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_PRE_BUILD_SCRIPTS ${IGNISTART_DEBIAN_DIR}/add_files.cmake)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION devel)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# `ignistart-image run` boots images in the emulator and attaches the debugger;
# the kernel toolchain file (IgnistartKernelToolchain.cmake) compiles with
# arm-none-eabi-gcc.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "qemu-system-arm, gdb-multiarch, gcc-arm-none-eabi")
include(CPack)
