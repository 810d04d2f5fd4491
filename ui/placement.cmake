# Where a tool window opens beside the console: plain geometry, used by every tool window's room.
find_package(Qt6 REQUIRED COMPONENTS Widgets)
add_library(rtu_placement STATIC ${CMAKE_CURRENT_LIST_DIR}/placement.h ${CMAKE_CURRENT_LIST_DIR}/placement.cpp)
kqt_layered(rtu_placement)
target_link_libraries(rtu_placement PUBLIC Qt6::Widgets)
