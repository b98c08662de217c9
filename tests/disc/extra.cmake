target_link_libraries(${KV_TEST_TARGET} PRIVATE kv_disc_writer)
add_dependencies(${KV_TEST_TARGET} disc-probe kv-mkdisc)
