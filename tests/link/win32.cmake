# The serial component on the Win32 communications API. The cases on a live port need a COM
# port with a simulated unit behind it, named in KQT_TEST_COM_PORT (scripts/windows.sh maps one
# to the simulator's pseudo-terminal under Wine); without it they are skipped.
add_executable(test_link_win32 txcomm_win32_test.cpp)
target_include_directories(test_link_win32 PRIVATE ${PROJECT_SOURCE_DIR})
target_link_libraries(test_link_win32 PRIVATE rtu_link rtu_protocol rtu_test_support GTest::gmock)
gtest_discover_tests(test_link_win32 DISCOVERY_MODE PRE_TEST NO_PRETTY_VALUES)
