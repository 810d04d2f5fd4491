# CMake generated Testfile for 
# Source directory: /work/main/tests/protocol
# Build directory: /work/main/build/dev/tests/protocol
# 
# This file includes the relevant testing commands required for 
# testing this directory and lists subdirectories to be tested as well.
include("/work/main/build/dev/tests/protocol/test_protocol[1]_include.cmake")
