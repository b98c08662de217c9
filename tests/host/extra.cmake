target_link_libraries(${KV_TEST_TARGET} PRIVATE kv_psxexe)
add_dependencies(${KV_TEST_TARGET} mips_tiny)
