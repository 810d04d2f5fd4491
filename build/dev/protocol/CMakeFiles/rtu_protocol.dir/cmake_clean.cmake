file(REMOVE_RECURSE
  "CMakeFiles/rtu_protocol.dir/decoder.cpp.o"
  "CMakeFiles/rtu_protocol.dir/decoder.cpp.o.d"
  "CMakeFiles/rtu_protocol.dir/frames.cpp.o"
  "CMakeFiles/rtu_protocol.dir/frames.cpp.o.d"
  "CMakeFiles/rtu_protocol.dir/hextext.cpp.o"
  "CMakeFiles/rtu_protocol.dir/hextext.cpp.o.d"
  "CMakeFiles/rtu_protocol.dir/modbuscrc.cpp.o"
  "CMakeFiles/rtu_protocol.dir/modbuscrc.cpp.o.d"
  "CMakeFiles/rtu_protocol.dir/numbertext.cpp.o"
  "CMakeFiles/rtu_protocol.dir/numbertext.cpp.o.d"
  "librtu_protocol.a"
  "librtu_protocol.pdb"
)

# Per-language clean rules from dependency scanning.
foreach(lang CXX)
  include(CMakeFiles/rtu_protocol.dir/cmake_clean_${lang}.cmake OPTIONAL)
endforeach()
