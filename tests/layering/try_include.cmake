# cmake -DKV_DIR=<work folder> -DKV_HEADER=<header> -DKV_EXPECT=pass|fail
#       -DKV_CXX=<compiler> -DKV_GENERATOR=<generator> -P try_include.cmake
# Builds a tiny project whose one source includes KV_HEADER with the include
# folders listed in KV_DIR/include_dirs.txt, and checks the outcome.
file(STRINGS ${KV_DIR}/include_dirs.txt dirs)
# A folder of this run's own: two runs on one build folder do not meet.
string(RANDOM LENGTH 10 run)
set(work ${KV_DIR}/run-${run})
set(src ${work}/src)
file(REMOVE_RECURSE ${work})
file(WRITE ${src}/probe.cpp "#include \"${KV_HEADER}\"\nint kv_layering_probe;\n")
string(REPLACE ";" " " dir_words "${dirs}")
file(WRITE ${src}/CMakeLists.txt
     "cmake_minimum_required(VERSION 3.25)\n"
     "project(kv_layering_probe LANGUAGES CXX)\n"
     "set(CMAKE_CXX_STANDARD 20)\n"
     "add_library(probe OBJECT probe.cpp)\n"
     "target_include_directories(probe PRIVATE ${dir_words})\n")
execute_process(COMMAND ${CMAKE_COMMAND} -S ${src} -B ${work}/build -G ${KV_GENERATOR}
                        -DCMAKE_CXX_COMPILER=${KV_CXX}
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(NOT rc EQUAL 0)
  file(REMOVE_RECURSE ${work})
  message(FATAL_ERROR "the probe project does not configure:\n${out}")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} --build ${work}/build
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
file(REMOVE_RECURSE ${work})
if(KV_EXPECT STREQUAL "pass")
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${KV_HEADER} should build here:\n${out}")
  endif()
else()
  if(rc EQUAL 0)
    message(FATAL_ERROR "${KV_HEADER} is visible here; it belongs to a higher area")
  endif()
  # Fails for the right reason: the header is not found, nothing else.
  if(NOT out MATCHES "${KV_HEADER}: No such file|'${KV_HEADER}' file not found")
    message(FATAL_ERROR "the probe failed for another reason:\n${out}")
  endif()
endif()
message(STATUS "${KV_HEADER}: ${KV_EXPECT}s as expected")
