# The address conversion is plain C++ and is tested on its own.
add_library(rtu_slaveaddress STATIC ${CMAKE_CURRENT_LIST_DIR}/slaveaddress.h ${CMAKE_CURRENT_LIST_DIR}/slaveaddress.cpp)
target_include_directories(rtu_slaveaddress PUBLIC ${PROJECT_SOURCE_DIR})
