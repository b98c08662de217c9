# Guest programs the bus and DMA tests run.
foreach(fixture mips_bootrom mips_dma_ll)
  if(TARGET ${fixture})
    add_dependencies(${KV_TEST_TARGET} ${fixture})
  endif()
endforeach()
