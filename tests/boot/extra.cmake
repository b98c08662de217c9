# The boot ROM and the program its disc boot starts; discs are written per test.
target_link_libraries(${KV_TEST_TARGET} PRIVATE kv_disc_writer)
foreach(fixture mips_bootrom mips_disc_hello)
  if(TARGET ${fixture})
    add_dependencies(${KV_TEST_TARGET} ${fixture})
  endif()
endforeach()
