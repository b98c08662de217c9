# The boot ROMs, the event-call program and the program a disc boots.
target_link_libraries(${KV_TEST_TARGET} PRIVATE kv_disc_writer)
foreach(fixture mips_bootrom mips_bootrom_shell mips_bios_events mips_disc_hello)
  if(TARGET ${fixture})
    add_dependencies(${KV_TEST_TARGET} ${fixture})
  endif()
endforeach()
