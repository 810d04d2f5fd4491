# The serial component on the Win32 communications API. The cases on a live port need a COM
# port with a simulated unit behind it, named in KQT_TEST_COM_PORT (scripts/dev/windows.sh maps one
# to the simulator's pseudo-terminal under Wine); without it they are skipped.

# The device itself, without Qt.
add_executable(test_win32comm win32comm_test.cpp ${PROJECT_SOURCE_DIR}/link/portsettings.cpp
  ${PROJECT_SOURCE_DIR}/link/linetiming.h ${PROJECT_SOURCE_DIR}/link/linetiming.cpp
  ${PROJECT_SOURCE_DIR}/link/writewait.h ${PROJECT_SOURCE_DIR}/link/writewait.cpp)
kqt_test_program(test_win32comm)
target_link_libraries(test_win32comm PRIVATE rtu_win32comm rtu_protocol GTest::gmock GTest::gtest_main)
gtest_discover_tests(test_win32comm DISCOVERY_MODE PRE_TEST NO_PRETTY_VALUES)

# What TXComm adds on top: the fixed settings, the errors of a closed port, notifications; and the
# network link's keep-alive on a loopback connection.
add_executable(test_link_win32 txcomm_win32_test.cpp netlink_win32_test.cpp)
kqt_test_program(test_link_win32)
target_link_libraries(test_link_win32 PRIVATE rtu_link rtu_protocol rtu_test_support GTest::gmock)
gtest_discover_tests(test_link_win32 DISCOVERY_MODE PRE_TEST NO_PRETTY_VALUES)
