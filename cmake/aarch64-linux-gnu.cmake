# Cross build for 64-bit Raspberry Pi OS (the Pi 3, 3+, Zero 2 W, 4, 400 and CM4: Cortex-A53 and
# Cortex-A72, ARMv8-A) with Debian's aarch64-linux-gnu compiler, linked dynamically against the
# system library; the programs and tests run on the build machine through qemu-user.
#   cmake -S . -B build-a64 -DCMAKE_TOOLCHAIN_FILE=cmake/aarch64-linux-gnu.cmake
# Debian's arm64 libraries and start files are plain ARMv8-A, which every one of these boards runs;
# given -DCMAKE_SYSROOT=<a copy of the Pi's root file system>, it links against the Pi's own.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)

set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)

if(CMAKE_SYSROOT)
  set(CMAKE_FIND_ROOT_PATH "${CMAKE_SYSROOT}")
else()
  set(CMAKE_FIND_ROOT_PATH /usr/aarch64-linux-gnu)
endif()
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# CTest runs the unit tests through this; the script tests prefix the programs with it ($EMU).
set(CMAKE_CROSSCOMPILING_EMULATOR "qemu-aarch64-static;-L;${CMAKE_FIND_ROOT_PATH}")
