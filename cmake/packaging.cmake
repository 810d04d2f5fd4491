# The Debian package: the console as kqt5706-console, the simulated unit, a menu entry and an
# icon. Its dependencies are read from the programs by dpkg-shlibdeps, plus the Qt platform
# plugins that the console loads at run time and a font for its Chinese texts.
include(GNUInstallDirs)

install(PROGRAMS $<TARGET_FILE:rtutest> DESTINATION ${CMAKE_INSTALL_BINDIR} RENAME kqt5706-console)
if(TARGET kqt5706-sim)
  install(TARGETS kqt5706-sim RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()
install(TARGETS kqt5706 RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${PROJECT_SOURCE_DIR}/app/kqt5706-console.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${PROJECT_SOURCE_DIR}/app/kqt5706-console.svg
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
install(FILES ${PROJECT_SOURCE_DIR}/sim/README.md DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/kqt5706-console
        RENAME simulator.md)
# The operators' guide, in Chinese, with the loop check's page it links to and the pictures both show.
install(FILES ${PROJECT_SOURCE_DIR}/docs/使用说明.md ${PROJECT_SOURCE_DIR}/docs/loopcheck.md
        ${PROJECT_SOURCE_DIR}/docs/window-instruments.png ${PROJECT_SOURCE_DIR}/docs/window-buttons.png
        ${PROJECT_SOURCE_DIR}/docs/port-list.png ${PROJECT_SOURCE_DIR}/docs/open-failure.png
        ${PROJECT_SOURCE_DIR}/docs/find-device.png ${PROJECT_SOURCE_DIR}/docs/bus-overview.png
        ${PROJECT_SOURCE_DIR}/docs/loopcheck-window.png ${PROJECT_SOURCE_DIR}/docs/loopcheck-report.png
        ${PROJECT_SOURCE_DIR}/docs/diagnostics-line.png ${PROJECT_SOURCE_DIR}/docs/diagnostics-channels.png
        ${PROJECT_SOURCE_DIR}/docs/diagnostics-trend.png DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/kqt5706-console)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME kqt5706-console)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Test console for KQT5706 remote terminal units (Modbus RTU over a serial port)")
set(CPACK_PACKAGE_DESCRIPTION "Reads the unit's 24 status registers on demand or every 500 ms, shows them as a \
channel list, gauges, LEDs and rocker switches, switches its four relays and logs every frame as a \
time-stamped hex dump. Includes kqt5706-sim, a simulated unit on a pseudo-terminal.")
set(CPACK_PACKAGE_CONTACT "KQT5706 console developers")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION electronics)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-qpa-plugins")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "fonts-wqy-microhei | fonts-noto-cjk")
set(CPACK_STRIP_FILES ON)
include(CPack)
