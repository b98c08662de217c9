# The compile tool's translator is tested in place, against the interpreter.
target_sources(${KV_TEST_TARGET} PRIVATE ${CMAKE_SOURCE_DIR}/tools/overlay_cc/overlay_translate.cpp)
target_include_directories(${KV_TEST_TARGET} PRIVATE ${CMAKE_SOURCE_DIR}/tools/overlay_cc)
