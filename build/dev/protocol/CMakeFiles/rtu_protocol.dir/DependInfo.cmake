
# Consider dependencies only in project.
set(CMAKE_DEPENDS_IN_PROJECT_ONLY OFF)

# The set of languages for which implicit dependencies are needed:
set(CMAKE_DEPENDS_LANGUAGES
  )

# The set of dependency files which are needed:
set(CMAKE_DEPENDS_DEPENDENCY_FILES
  "/work/main/protocol/decoder.cpp" "protocol/CMakeFiles/rtu_protocol.dir/decoder.cpp.o" "gcc" "protocol/CMakeFiles/rtu_protocol.dir/decoder.cpp.o.d"
  "/work/main/protocol/frames.cpp" "protocol/CMakeFiles/rtu_protocol.dir/frames.cpp.o" "gcc" "protocol/CMakeFiles/rtu_protocol.dir/frames.cpp.o.d"
  "/work/main/protocol/hextext.cpp" "protocol/CMakeFiles/rtu_protocol.dir/hextext.cpp.o" "gcc" "protocol/CMakeFiles/rtu_protocol.dir/hextext.cpp.o.d"
  "/work/main/protocol/modbuscrc.cpp" "protocol/CMakeFiles/rtu_protocol.dir/modbuscrc.cpp.o" "gcc" "protocol/CMakeFiles/rtu_protocol.dir/modbuscrc.cpp.o.d"
  "/work/main/protocol/numbertext.cpp" "protocol/CMakeFiles/rtu_protocol.dir/numbertext.cpp.o" "gcc" "protocol/CMakeFiles/rtu_protocol.dir/numbertext.cpp.o.d"
  )

# Targets to which this target links.
set(CMAKE_TARGET_LINKED_INFO_FILES
  )

# Fortran module output directory.
set(CMAKE_Fortran_TARGET_MODULE_DIR "")
