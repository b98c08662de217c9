# The boot ROM and the program the debug-server client test drives.
foreach(fixture mips_bootrom mips_debug_guest)
  if(TARGET ${fixture})
    add_dependencies(${KV_TEST_TARGET} ${fixture})
  endif()
endforeach()
