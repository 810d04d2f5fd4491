# The whole console on Windows against a simulated unit behind the COM port named in
# KQT_TEST_COM_PORT, started with `--ai 4,20,12.5,0,0,0,0,0 --di 1,0,0,1` (scripts/dev/windows.sh
# maps the port to the simulator's pseudo-terminal under Wine); without it the cases are skipped.
find_package(Qt6 REQUIRED COMPONENTS Widgets Test)

add_executable(test_e2e_win32 ${PROJECT_SOURCE_DIR}/tests/ui/main.cpp console_win32_test.cpp)
kqt_test_program(test_e2e_win32)
target_link_libraries(test_e2e_win32 PRIVATE rtu_ui rtu_link rtu_protocol Qt6::Test GTest::gmock)
gtest_discover_tests(test_e2e_win32 DISCOVERY_MODE PRE_TEST NO_PRETTY_VALUES
  PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen" RUN_SERIAL TRUE TIMEOUT 120)
