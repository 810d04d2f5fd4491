# The floors kept apart by the build: a target sees the headers of what it links and nothing else.
#
# The sources spell every include from the top of the tree ("protocol/frames.h"). Instead of the
# top of the tree itself, each target gets a folder of its own in the build tree that holds links
# to its headers at their usual paths:
#   ${CMAKE_BINARY_DIR}/include/<target>/protocol/frames.h -> <source tree>/protocol/frames.h
# A library gives that folder to whoever links it, so linking brings exactly the headers of what is
# linked, through the public links below it too; a header of a floor above is not in any folder the
# compiler is given, and an include of it fails to build.
include_guard(GLOBAL)

set(KQT_HEADER_ROOT ${CMAKE_BINARY_DIR}/include)

# kqt_stage_headers(<target> <PUBLIC|PRIVATE|INTERFACE> <header>...)
# Links each header (absolute, or relative to the calling folder) into the target's folder at its
# path from the top of the source tree, and gives the target that folder with the given scope.
function(kqt_stage_headers target scope)
  set(dir ${KQT_HEADER_ROOT}/${target})
  file(MAKE_DIRECTORY ${dir})
  foreach(header ${ARGN})
    get_filename_component(source ${header} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
    file(RELATIVE_PATH path ${PROJECT_SOURCE_DIR} ${source})
    if(path MATCHES "^\\.\\./")
      message(FATAL_ERROR "${target}: ${header} is not in the source tree")
    endif()
    set(staged ${dir}/${path})
    get_filename_component(parent ${staged} DIRECTORY)
    file(MAKE_DIRECTORY ${parent})
    # A link follows the header as it is edited; where the file system has none, a copy that
    # configure_file renews whenever the header changes.
    file(CREATE_LINK ${source} ${staged} RESULT failed SYMBOLIC)
    if(failed)
      configure_file(${source} ${staged} COPYONLY)
    endif()
  endforeach()
  target_include_directories(${target} ${scope} $<BUILD_INTERFACE:${dir}>)
endfunction()

# kqt_layered(<target> [HEADERS <header>...])
# The target's own headers, those among its sources and any HEADERS besides: a library shows them
# to whoever links it, a program keeps them to itself. A library that lists no header among its
# sources owns its folder: every header there is its own, and a new one joins at the next build.
# A folder staged before is emptied first, so a header taken out of the list is gone from it.
function(kqt_layered target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "HEADERS")
  file(REMOVE_RECURSE ${KQT_HEADER_ROOT}/${target})
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "INTERFACE_LIBRARY")
    set(scope INTERFACE)
    get_target_property(sources ${target} INTERFACE_SOURCES)
  elseif(type STREQUAL "EXECUTABLE")
    set(scope PRIVATE)
    get_target_property(sources ${target} SOURCES)
  else()
    set(scope PUBLIC)
    get_target_property(sources ${target} SOURCES)
  endif()
  set(headers "")
  foreach(source ${sources})
    if(source MATCHES "\\.h$")
      list(APPEND headers ${source})
    endif()
  endforeach()
  if(NOT headers AND NOT arg_HEADERS AND scope STREQUAL "PUBLIC")
    file(GLOB headers CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.h)
  endif()
  kqt_stage_headers(${target} ${scope} ${headers} ${arg_HEADERS})
endfunction()
