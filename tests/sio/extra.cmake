# Guest programs the controller-port tests run.
foreach(fixture mips_bootrom mips_pad_poll)
  if(TARGET ${fixture})
    add_dependencies(${KV_TEST_TARGET} ${fixture})
  endif()
endforeach()
