# The compile tool's translator is tested in place, against the interpreter.
target_sources(${KV_TEST_TARGET} PRIVATE $<TARGET_OBJECTS:kv_overlay_translate>)
target_include_directories(${KV_TEST_TARGET} PRIVATE ${CMAKE_SOURCE_DIR}/tools/overlay_cc)
