# The A/B cases run the built gr-replay tool as a process.
add_dependencies(${KV_TEST_TARGET} gr-replay)
target_compile_definitions(${KV_TEST_TARGET} PRIVATE KV_GR_REPLAY_BIN="$<TARGET_FILE:gr-replay>")
