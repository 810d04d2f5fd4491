
# Consider dependencies only in project.
set(CMAKE_DEPENDS_IN_PROJECT_ONLY OFF)

# The set of languages for which implicit dependencies are needed:
set(CMAKE_DEPENDS_LANGUAGES
  )

# The set of dependency files which are needed:
set(CMAKE_DEPENDS_DEPENDENCY_FILES
  "/work/main/tests/protocol/decoder_test.cpp" "tests/protocol/CMakeFiles/test_protocol.dir/decoder_test.cpp.o" "gcc" "tests/protocol/CMakeFiles/test_protocol.dir/decoder_test.cpp.o.d"
  "/work/main/tests/protocol/frames_test.cpp" "tests/protocol/CMakeFiles/test_protocol.dir/frames_test.cpp.o" "gcc" "tests/protocol/CMakeFiles/test_protocol.dir/frames_test.cpp.o.d"
  "/work/main/tests/protocol/hextext_test.cpp" "tests/protocol/CMakeFiles/test_protocol.dir/hextext_test.cpp.o" "gcc" "tests/protocol/CMakeFiles/test_protocol.dir/hextext_test.cpp.o.d"
  "/work/main/tests/protocol/modbuscrc_test.cpp" "tests/protocol/CMakeFiles/test_protocol.dir/modbuscrc_test.cpp.o" "gcc" "tests/protocol/CMakeFiles/test_protocol.dir/modbuscrc_test.cpp.o.d"
  "/work/main/tests/protocol/numbertext_test.cpp" "tests/protocol/CMakeFiles/test_protocol.dir/numbertext_test.cpp.o" "gcc" "tests/protocol/CMakeFiles/test_protocol.dir/numbertext_test.cpp.o.d"
  )

# Targets to which this target links.
set(CMAKE_TARGET_LINKED_INFO_FILES
  "/work/main/build/dev/protocol/CMakeFiles/rtu_protocol.dir/DependInfo.cmake"
  )

# Fortran module output directory.
set(CMAKE_Fortran_TARGET_MODULE_DIR "")
