# Cross toolchain for a kernel that the Ignistart loader boots: bare-metal
# 32-bit ARM with Debian's arm-none-eabi compiler, strict as a cross toolchain
# is (libraries, headers and packages only from the target's root), yet
# find_package(Ignistart) finds the package this file belongs to.
#
#   cmake -S . -B build -DCMAKE_TOOLCHAIN_FILE=P/lib/cmake/Ignistart/IgnistartKernelToolchain.cmake
#
# The code is ARMv6 (ARM state, no floating point) unless the project adds
# other -march flags: one kernel file then runs on every board from the
# ARM1176 to the Cortex-A72. With the MMU off an unaligned access faults, so
# the compiler merges no byte accesses (-mno-unaligned-access). Kernels link
# without the C library's start files; ignistart_kernel_linker_script() gives
# them the loader's layout.
set(CMAKE_SYSTEM_NAME Generic)
set(CMAKE_SYSTEM_PROCESSOR arm)

set(CMAKE_C_COMPILER arm-none-eabi-gcc)
set(CMAKE_CXX_COMPILER arm-none-eabi-g++)
set(CMAKE_ASM_COMPILER arm-none-eabi-gcc)
set(CMAKE_OBJCOPY arm-none-eabi-objcopy CACHE FILEPATH "")
# Without start files and a C library a test program cannot link.
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)

set(_ignistart_arch "-marm -march=armv6kz -mfloat-abi=soft")
set(CMAKE_C_FLAGS_INIT "${_ignistart_arch} -mno-unaligned-access -ffreestanding")
set(CMAKE_CXX_FLAGS_INIT
  "${_ignistart_arch} -mno-unaligned-access -ffreestanding -fno-exceptions -fno-rtti")
set(CMAKE_ASM_FLAGS_INIT "${_ignistart_arch}")
set(CMAKE_EXE_LINKER_FLAGS_INIT "${_ignistart_arch} -nostdlib -nostartfiles -Wl,--build-id=none")
unset(_ignistart_arch)

# The target's root: the cross compiler's own tree.
set(CMAKE_FIND_ROOT_PATH /usr/lib/arm-none-eabi)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The package is the host's, outside the target's root: find_package() takes
# it from Ignistart_DIR, which no root path mode re-roots. A toolchain file of
# one's own sets the same variable (-DIgnistart_DIR=P/lib/cmake/Ignistart).
if(NOT DEFINED Ignistart_DIR)
  set(Ignistart_DIR "${CMAKE_CURRENT_LIST_DIR}" CACHE PATH "The Ignistart package's directory")
endif()
