# Cross build for the Raspberry Pi 1 and Zero (BCM2835, ARM1176JZF-S: ARMv6KZ with VFPv2,
# hard-float, ARM state) with Debian's arm-linux-gnueabihf compiler, linked dynamically against the
# system library; the programs and tests run on the build machine through qemu-user.
#   cmake -S . -B build-arm -DCMAKE_TOOLCHAIN_FILE=cmake/arm-linux-gnueabihf.cmake
# Given -DCMAKE_SYSROOT=<a copy of the Pi's root file system>, it links against the Pi's own
# libraries and start files instead of Debian's armhf ones (ARMv7, run on qemu's default processor).
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR arm)

set(CMAKE_C_COMPILER arm-linux-gnueabihf-gcc)
set(CMAKE_CXX_COMPILER arm-linux-gnueabihf-g++)

# Debian's compiler defaults to ARMv7-A in Thumb-2, which the ARM1176 does not run.
set(CMAKE_C_FLAGS_INIT "-march=armv6kz+fp -mtune=arm1176jzf-s -mfpu=vfp -mfloat-abi=hard -marm")
set(CMAKE_CXX_FLAGS_INIT "${CMAKE_C_FLAGS_INIT}")

if(CMAKE_SYSROOT)
  set(CMAKE_FIND_ROOT_PATH "${CMAKE_SYSROOT}")
else()
  set(CMAKE_FIND_ROOT_PATH /usr/arm-linux-gnueabihf)
  # Debian's start files (crt1.o, crti.o, crtbegin.o, ...) and its static atexit are ARMv7 Thumb-2:
  # every program starts with ARM1176 code of its own instead (cmake/arm1176-start.S).
  set(start_object "${CMAKE_BINARY_DIR}/CMakeFiles/arm1176-start.o")
  file(MAKE_DIRECTORY "${CMAKE_BINARY_DIR}/CMakeFiles")
  separate_arguments(arch_flags UNIX_COMMAND "${CMAKE_C_FLAGS_INIT}")
  execute_process(
    COMMAND ${CMAKE_C_COMPILER} ${arch_flags} -c "${CMAKE_CURRENT_LIST_DIR}/arm1176-start.S"
            -o "${start_object}"
    RESULT_VARIABLE start_result)
  if(NOT start_result EQUAL 0)
    message(FATAL_ERROR "Can't assemble ${CMAKE_CURRENT_LIST_DIR}/arm1176-start.S")
  endif()
  set(CMAKE_EXE_LINKER_FLAGS_INIT "-nostartfiles ${start_object}")
endif()
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# CTest runs the unit tests through this; the script tests prefix the programs with it ($EMU).
# Debian's armhf libraries are ARMv7, so they run on qemu's default processor; a Pi's own
# libraries run on the emulated ARM1176 itself, which faults on any ARMv7 instruction.
if(CMAKE_SYSROOT)
  set(CMAKE_CROSSCOMPILING_EMULATOR "qemu-arm-static;-cpu;arm1176;-L;${CMAKE_SYSROOT}")
else()
  set(CMAKE_CROSSCOMPILING_EMULATOR "qemu-arm-static;-L;${CMAKE_FIND_ROOT_PATH}")
endif()
