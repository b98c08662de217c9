find_package(ZLIB REQUIRED)
# zlib is the independent CRC-32 reference.
target_link_libraries(${KV_TEST_TARGET} PRIVATE kv_psxexe ZLIB::ZLIB)
add_dependencies(${KV_TEST_TARGET} mips_tiny)
