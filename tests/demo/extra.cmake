# The boot ROM and the bundled demo disc the build makes.
find_package(ZLIB REQUIRED)
target_link_libraries(${KV_TEST_TARGET} PRIVATE ZLIB::ZLIB kv_disc_writer)
foreach(target mips_bootrom demo_disc)
  if(TARGET ${target})
    add_dependencies(${KV_TEST_TARGET} ${target})
  endif()
endforeach()
