# kv_add_area(<target> [DEPS <targets>...] [EXCLUDE <regex>...])
# Builds one static library from every C/C++ source below the calling folder,
# so adding a file never needs a CMake edit (a shared one in the sanitizer
# build, KV_KIND_OF_AREA).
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
    add_library(${target} ${KV_KIND_OF_AREA} ${srcs})
    target_include_directories(${target} PUBLIC ${public} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
    target_link_libraries(${target} PUBLIC ${A_DEPS} Threads::Threads)
  else()
    add_library(${target} INTERFACE)
    target_include_directories(${target} INTERFACE ${public})
    target_link_libraries(${target} INTERFACE ${A_DEPS})
  endif()
endfunction()

# kv_unity_by_folder(<target>): an optimised build's batches that never mix
# the library's subfolders, so a program that links only some layers of it
# takes their objects without another folder's files and what those need.
function(kv_unity_by_folder target)
  if(NOT CMAKE_UNITY_BUILD)
    return()
  endif()
  get_target_property(srcs ${target} SOURCES)
  get_target_property(dir ${target} SOURCE_DIR)
  set_target_properties(${target} PROPERTIES UNITY_BUILD_MODE GROUP)
  set(keys)
  foreach(src ${srcs})
    file(RELATIVE_PATH rel ${dir} ${src})
    get_filename_component(sub "${rel}" DIRECTORY)
    string(MAKE_C_IDENTIFIER "f_${sub}" key)
    if(NOT key IN_LIST keys)
      list(APPEND keys ${key})
      set(n_${key} 0)
    endif()
    math(EXPR batch "${n_${key}} / ${CMAKE_UNITY_BUILD_BATCH_SIZE}")
    math(EXPR n_${key} "${n_${key}} + 1")
    set_source_files_properties(${src} TARGET_DIRECTORY ${target} PROPERTIES UNITY_GROUP "${key}_${batch}")
  endforeach()
endfunction()
