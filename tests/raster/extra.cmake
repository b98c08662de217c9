target_link_libraries(${KV_TEST_TARGET} PRIVATE kv_gr_replay)
# The scene process test runs the built program on a fixture disc
# (tests/fixtures/raster_classes) with the start-up tests' process helpers.
target_sources(${KV_TEST_TARGET} PRIVATE ${CMAKE_SOURCE_DIR}/tests/startup/shared/startup_process.cpp)
target_include_directories(${KV_TEST_TARGET} PRIVATE ${CMAKE_SOURCE_DIR}/tests/startup/shared
                           ${CMAKE_SOURCE_DIR}/tests/fixtures/raster_classes)
target_link_libraries(${KV_TEST_TARGET} PRIVATE kv_disc_writer)
add_dependencies(${KV_TEST_TARGET} kestravo)
foreach(fixture mips_bootrom mips_raster_classes mips_mask_sweep)
  if(TARGET ${fixture})
    add_dependencies(${KV_TEST_TARGET} ${fixture})
  endif()
endforeach()
target_compile_definitions(${KV_TEST_TARGET} PRIVATE KV_KESTRAVO_BIN="$<TARGET_FILE:kestravo>")
# The fixture captures are replayed by the built gr-replay tool.
add_dependencies(${KV_TEST_TARGET} gr-replay)
target_compile_definitions(${KV_TEST_TARGET} PRIVATE KV_GR_REPLAY_BIN="$<TARGET_FILE:gr-replay>")
