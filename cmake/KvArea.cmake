# kv_add_area(<target> [DEPS <targets>...] [EXCLUDE <regex>...])
# Builds one static library from every C/C++ source below the calling folder,
# so adding a file never needs a CMake edit.
#
# An area's headers live in its own include/ folder. The library publishes
# only that folder to whatever links it (its source folder, for its internal
# headers, stays private), so an area sees only its own headers and those of
# the areas in its DEPS: including a higher area's header does not build.
function(kv_add_area target)
  cmake_parse_arguments(A "" "" "DEPS;EXCLUDE" ${ARGN})
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS
       ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.c)
  foreach(ex ${A_EXCLUDE})
    list(FILTER srcs EXCLUDE REGEX "${ex}")
  endforeach()
  set(public)
  if(IS_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/include)
    set(public ${CMAKE_CURRENT_SOURCE_DIR}/include)
  endif()
  if(srcs)
    add_library(${target} STATIC ${srcs})
    target_include_directories(${target} PUBLIC ${public} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
    target_link_libraries(${target} PUBLIC ${A_DEPS} Threads::Threads)
  else()
    add_library(${target} INTERFACE)
    target_include_directories(${target} INTERFACE ${public})
    target_link_libraries(${target} INTERFACE ${A_DEPS})
  endif()
endfunction()
