# Guest programs the SPU tests run.
foreach(fixture mips_bootrom mips_spu_irq)
  if(TARGET ${fixture})
    add_dependencies(${KV_TEST_TARGET} ${fixture})
  endif()
endforeach()
