file(REMOVE_RECURSE
  "CMakeFiles/test_protocol.dir/decoder_test.cpp.o"
  "CMakeFiles/test_protocol.dir/decoder_test.cpp.o.d"
  "CMakeFiles/test_protocol.dir/frames_test.cpp.o"
  "CMakeFiles/test_protocol.dir/frames_test.cpp.o.d"
  "CMakeFiles/test_protocol.dir/hextext_test.cpp.o"
  "CMakeFiles/test_protocol.dir/hextext_test.cpp.o.d"
  "CMakeFiles/test_protocol.dir/modbuscrc_test.cpp.o"
  "CMakeFiles/test_protocol.dir/modbuscrc_test.cpp.o.d"
  "CMakeFiles/test_protocol.dir/numbertext_test.cpp.o"
  "CMakeFiles/test_protocol.dir/numbertext_test.cpp.o.d"
  "test_protocol"
  "test_protocol.pdb"
)

# Per-language clean rules from dependency scanning.
foreach(lang CXX)
  include(CMakeFiles/test_protocol.dir/cmake_clean_${lang}.cmake OPTIONAL)
endforeach()
