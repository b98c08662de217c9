target_link_libraries(${KV_TEST_TARGET} PRIVATE kv_disc_writer)
