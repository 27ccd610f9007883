# Install rules and the Debian package: the three programs in the prefix's bin directory, their
# manual pages, gzipped, in section 1, and the package's copyright file and changelog (sources in
# packaging/) in its documentation directory. Included by the top-level CMakeLists.txt.
#   cmake --install build --prefix /usr/local        cpack --config build/CPackConfig.cmake
include(GNUInstallDirs)

install(TARGETS tonebake zarn zarn-sim RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

find_program(GZIP_PROGRAM gzip REQUIRED)
set(man_pages tonebake.1 zarn.1 zarn-sim.1)
set(man_gz "")
foreach(page ${man_pages})
  set(src ${CMAKE_SOURCE_DIR}/man/${page})
  set(out ${CMAKE_BINARY_DIR}/man/${page}.gz)
  # -n keeps the name and time out of the archive, so the same page gives the same bytes.
  add_custom_command(OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/man
    COMMAND ${GZIP_PROGRAM} -9nc ${src} > ${out}
    DEPENDS ${src} VERBATIM)
  list(APPEND man_gz ${out})
endforeach()
add_custom_target(man_pages ALL DEPENDS ${man_gz})
install(FILES ${man_gz} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

# A native package's changelog is changelog.gz; its newest entry names the version packaged.
set(changelog ${CMAKE_SOURCE_DIR}/packaging/changelog)
file(STRINGS ${changelog} changelog_head LIMIT_COUNT 1)
string(REPLACE "." "\\." version_re ${PROJECT_VERSION})
if(NOT changelog_head MATCHES "^tonebake-zarn \\(${version_re}\\) ")
  message(FATAL_ERROR "packaging/changelog begins \"${changelog_head}\", "
                      "not with an entry for version ${PROJECT_VERSION}")
endif()
set(changelog_gz ${CMAKE_BINARY_DIR}/packaging/changelog.gz)
add_custom_command(OUTPUT ${changelog_gz}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/packaging
  COMMAND ${GZIP_PROGRAM} -9nc ${changelog} > ${changelog_gz}
  DEPENDS ${changelog} VERBATIM)
add_custom_target(package_changelog ALL DEPENDS ${changelog_gz})
set(package_docdir ${CMAKE_INSTALL_DATAROOTDIR}/doc/tonebake-zarn)
install(FILES ${CMAKE_SOURCE_DIR}/packaging/copyright ${changelog_gz} DESTINATION ${package_docdir})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tonebake-zarn)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT
  "tonebake and zarn developers <maintainers@users.noreply.c-seed-2a38a816.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "AX.25 packet to modem audio, and WAV to FM from a Raspberry Pi's GPIO 4")
set(CPACK_PACKAGE_DESCRIPTION "tonebake turns one AX.25 packet written as monitor text into a WAV file of
modem audio: Bell 202 AFSK at 1200 bit/s, 1600/1800 Hz AFSK at 300 bit/s, or
G3RUH-scrambled baseband at 9600 bit/s.

zarn plays a 16-bit mono WAV file as narrow-band FM from general-purpose
clock 0 on GPIO 4 of a Raspberry Pi with a BCM283x chip: the Pi 1, Zero and
Zero W (BCM2835), Pi 2 (BCM2836), Pi 3, 3+ and Zero 2 W (BCM2837), and Pi 4,
400 and CM4 (BCM2711); not the Pi 5. zarn-sim runs the same transmitter on a
simulated chip of any of these models and writes what a receiver would hear.")
set(CPACK_DEBIAN_PACKAGE_SECTION hamradio)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/packages)
set(CPACK_STRIP_FILES ON)

if(CMAKE_CROSSCOMPILING)
  # dpkg-shlibdeps can't read foreign libraries: the libraries the programs link against are named
  # here, each at the version that brought the newest symbol version the programs need from it
  # (.ci/cross checks them).
  if(CMAKE_SYSTEM_PROCESSOR MATCHES "^arm")
    # 32-bit Raspberry Pi OS: GLIBC_2.34 (the start code's __libc_start_main), GCC_3.5 (ARM's
    # run-time helpers) and CXXABI_1.3.9 (sized delete, libstdc++ of GCC 5).
    set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE armhf)
    set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6 (>= 2.34), libgcc-s1 (>= 3.5), libstdc++6 (>= 5)")
  elseif(CMAKE_SYSTEM_PROCESSOR STREQUAL "aarch64")
    # 64-bit Raspberry Pi OS: GLIBC_2.34 (the start files' __libc_start_main; 2.33 brought the
    # stat functions), GCC_3.0 (the unwinder) and CXXABI_1.3.9 (sized delete, as on armhf).
    set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE arm64)
    set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6 (>= 2.34), libgcc-s1 (>= 3.0), libstdc++6 (>= 5)")
  else()
    message(FATAL_ERROR "No Debian architecture known for ${CMAKE_SYSTEM_PROCESSOR}")
  endif()
else()
  execute_process(COMMAND dpkg --print-architecture OUTPUT_VARIABLE deb_arch
    OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE deb_arch_rc)
  if(deb_arch_rc EQUAL 0)
    set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE ${deb_arch})
  endif()
  find_program(DPKG_SHLIBDEPS_PROGRAM dpkg-shlibdeps)
  if(DPKG_SHLIBDEPS_PROGRAM)
    set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  else()
    set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6, libgcc-s1, libstdc++6")
  endif()
endif()

include(CPack)
