# The Debian package: the console as kqt5706-console, the simulated unit, a menu entry and an
# icon, the manual pages, the copyright file and the changelog. Its dependencies are read from the
# programs by dpkg-shlibdeps, plus the Qt platform plugins that the console loads at run time and a
# font for its Chinese texts.
include(GNUInstallDirs)

set(KQT_PACKAGE kqt5706-console)
set(KQT_MAINTAINER "KQT5706 console developers <kqt5706-console@example.org>")
set(KQT_DOC_DIR ${CMAKE_INSTALL_DATADIR}/doc/${KQT_PACKAGE})
set(KQT_DEBIAN_DIR ${PROJECT_BINARY_DIR}/debian)
find_program(KQT_GZIP gzip REQUIRED)

install(PROGRAMS $<TARGET_FILE:rtutest> DESTINATION ${CMAKE_INSTALL_BINDIR} RENAME kqt5706-console)
set(KQT_MAN_PAGES ${PROJECT_SOURCE_DIR}/app/kqt5706-console.1)
install(TARGETS kqt5706-sim RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
list(APPEND KQT_MAN_PAGES ${PROJECT_SOURCE_DIR}/sim/kqt5706-sim.1)
install(TARGETS kqt5706 RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
list(APPEND KQT_MAN_PAGES ${PROJECT_SOURCE_DIR}/cli/kqt5706.1)
# A stripping install (CPACK_STRIP_FILES) strips the programs as Debian does, the compiler's notes
# too. The console, installed under another name, is not one of the targets it strips by itself.
install(CODE "
  if(CMAKE_INSTALL_DO_STRIP)
    foreach(program kqt5706-console kqt5706 kqt5706-sim)
      execute_process(COMMAND \"${CMAKE_STRIP}\" --remove-section=.comment --remove-section=.note
        \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/\${program}\"
        COMMAND_ERROR_IS_FATAL ANY)
    endforeach()
  endif()")

# Debian keeps manual pages and changelogs compressed at gzip's best, without a name or a time in
# the header, so that the same source gives the same package.
set(kqt_compressed "")
foreach(page ${KQT_MAN_PAGES})
  get_filename_component(name ${page} NAME)
  add_custom_command(OUTPUT ${KQT_DEBIAN_DIR}/${name}.gz
    COMMAND ${CMAKE_COMMAND} -E copy ${page} ${KQT_DEBIAN_DIR}/${name}
    COMMAND ${KQT_GZIP} -9nf ${KQT_DEBIAN_DIR}/${name}
    DEPENDS ${page} VERBATIM)
  list(APPEND kqt_compressed ${KQT_DEBIAN_DIR}/${name}.gz)
  install(FILES ${KQT_DEBIAN_DIR}/${name}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endforeach()
add_custom_command(OUTPUT ${KQT_DEBIAN_DIR}/changelog.gz
  COMMAND ${CMAKE_COMMAND} -DINPUT=${PROJECT_SOURCE_DIR}/CHANGELOG.md -DOUTPUT=${KQT_DEBIAN_DIR}/changelog
    -DPACKAGE=${KQT_PACKAGE} -DVERSION=${PROJECT_VERSION} -DMAINTAINER=${KQT_MAINTAINER}
    -P ${PROJECT_SOURCE_DIR}/cmake/debian-changelog.cmake
  COMMAND ${KQT_GZIP} -9nf ${KQT_DEBIAN_DIR}/changelog
  DEPENDS ${PROJECT_SOURCE_DIR}/CHANGELOG.md ${PROJECT_SOURCE_DIR}/cmake/debian-changelog.cmake VERBATIM)
list(APPEND kqt_compressed ${KQT_DEBIAN_DIR}/changelog.gz)
add_custom_target(debian_files ALL DEPENDS ${kqt_compressed})
install(FILES ${KQT_DEBIAN_DIR}/changelog.gz DESTINATION ${KQT_DOC_DIR})

# The copyright file in Debian's machine-readable form, from the licence at the project's root.
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/LICENSE)
file(STRINGS ${PROJECT_SOURCE_DIR}/LICENSE kqt_license_lines)
list(FILTER kqt_license_lines INCLUDE REGEX "^Copyright \\(c\\) ")
if(NOT kqt_license_lines)
  message(FATAL_ERROR "LICENSE names no copyright holder (a line \"Copyright (c) YEAR HOLDER\")")
endif()
string(REGEX REPLACE "^Copyright \\(c\\) " "" kqt_copyright "${kqt_license_lines}")
file(READ ${PROJECT_SOURCE_DIR}/LICENSE kqt_license)
# The permission and the disclaimer: what follows the copyright line, each line indented by one
# space and each empty line a lone " .".
string(REGEX REPLACE "^.*Copyright \\(c\\) [^\n]*\n\n" "" kqt_license "${kqt_license}")
string(REGEX REPLACE "\n+$" "" kqt_license "${kqt_license}")
string(REPLACE "\n\n" "\n.\n" kqt_license "${kqt_license}")
string(REPLACE "\n" "\n " kqt_license " ${kqt_license}")
file(WRITE ${KQT_DEBIAN_DIR}/copyright.new
  "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n"
  "Upstream-Name: ${KQT_PACKAGE}\n"
  "Upstream-Contact: ${KQT_MAINTAINER}\n"
  "\n"
  "Files: *\n"
  "Copyright: ${kqt_copyright}\n"
  "License: Expat\n"
  "${kqt_license}\n")
file(COPY_FILE ${KQT_DEBIAN_DIR}/copyright.new ${KQT_DEBIAN_DIR}/copyright ONLY_IF_DIFFERENT)
install(FILES ${KQT_DEBIAN_DIR}/copyright DESTINATION ${KQT_DOC_DIR})

install(FILES ${PROJECT_SOURCE_DIR}/app/kqt5706-console.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${PROJECT_SOURCE_DIR}/app/kqt5706-console.svg
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
install(FILES ${PROJECT_SOURCE_DIR}/sim/README.md DESTINATION ${KQT_DOC_DIR} RENAME simulator.md)
# The operators' guide, in Chinese, with the loop check's page it links to and the pictures both show.
install(FILES ${PROJECT_SOURCE_DIR}/docs/使用说明.md ${PROJECT_SOURCE_DIR}/docs/loopcheck.md
        ${PROJECT_SOURCE_DIR}/docs/window-instruments.png ${PROJECT_SOURCE_DIR}/docs/window-buttons.png
        ${PROJECT_SOURCE_DIR}/docs/port-list.png ${PROJECT_SOURCE_DIR}/docs/open-failure.png
        ${PROJECT_SOURCE_DIR}/docs/find-device.png ${PROJECT_SOURCE_DIR}/docs/bus-overview.png
        ${PROJECT_SOURCE_DIR}/docs/loopcheck-window.png ${PROJECT_SOURCE_DIR}/docs/loopcheck-report.png
        ${PROJECT_SOURCE_DIR}/docs/diagnostics-line.png ${PROJECT_SOURCE_DIR}/docs/diagnostics-channels.png
        ${PROJECT_SOURCE_DIR}/docs/diagnostics-trend.png DESTINATION ${KQT_DOC_DIR})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ${KQT_PACKAGE})
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Test console for KQT5706 remote terminal units (Modbus RTU over a serial port)")
# Debian shows the description as it stands: lines of at most 80 columns.
set(CPACK_PACKAGE_DESCRIPTION "Reads the unit's 24 status registers on demand or every 500 ms, shows them
as a channel list, gauges, LEDs and rocker switches, switches its four relays
and logs every frame as a time-stamped hex dump. Includes kqt5706-sim, a
simulated unit on a pseudo-terminal.")
set(CPACK_PACKAGE_CONTACT "${KQT_MAINTAINER}")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION electronics)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-qpa-plugins")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "fonts-wqy-microhei | fonts-noto-cjk")
set(CPACK_STRIP_FILES ON)
include(CPack)
