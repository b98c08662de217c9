target_link_libraries(${KV_TEST_TARGET} PRIVATE kv_gr_replay)
