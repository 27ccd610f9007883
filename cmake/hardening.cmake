# Compiler and linker hardening, as Debian builds its own packages (dpkg-buildflags with
# hardening=+all): for every program, library and test of the project, native and cross alike.
# Included by the top-level CMakeLists.txt before the modules.
#   optimised builds   CMake's own -O3: the simulated chip's speed depends on it, and Debian's
#                      -O2 is no hardening flag
#   compiling          -ffile-prefix-map=<source>=.  -fstack-protector-strong
#                      -Wformat -Werror=format-security  -D_FORTIFY_SOURCE=2 (optimised builds)
#   linking            -Wl,-z,relro -Wl,-z,now, and position-independent executables
# The ARM build's own start code (arm1176-start.S) reaches main, __dso_handle and the library
# through the global offset table and PC-relative words only, so it links into a PIE as well, and
# its one data word, __dso_handle, lies in .data.rel.ro, which relro protects after relocation.
# There the stack protector's guard word comes from the dynamic linker, ld-linux-armhf.so.3.

# The source tree's path stays out of the objects, so that the same source builds the same bytes
# wherever it lies. Source file names in messages are written with __FILE_NAME__, which this
# leaves alone.
add_compile_options(-ffile-prefix-map=${CMAKE_SOURCE_DIR}=.)
add_compile_options(-fstack-protector-strong -Wformat -Werror=format-security)

# The checked string and memory functions need the optimiser (the C library warns without it);
# under the sanitizers, which check every access themselves, they are left out.
if(NOT SANITIZE)
  add_compile_definitions($<$<NOT:$<CONFIG:Debug>>:_FORTIFY_SOURCE=2>)
endif()

add_link_options(LINKER:-z,relro LINKER:-z,now)

include(CheckPIESupported)
check_pie_supported(LANGUAGES C CXX)
set(CMAKE_POSITION_INDEPENDENT_CODE ON)
