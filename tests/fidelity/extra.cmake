# Guest programs these tests boot, and the disc writer for their fixture disc.
target_link_libraries(${KV_TEST_TARGET} PRIVATE kv_disc_writer)
foreach(fixture mips_bootrom mips_fid_gpu mips_fid_cdrom mips_fid_gte mips_fid_dma mips_fid_timers mips_fid_hblank mips_fid_cpu mips_fid_tty mips_fid_loads mips_fid_stores mips_fid_lanes)
  if(TARGET ${fixture})
    add_dependencies(${KV_TEST_TARGET} ${fixture})
  endif()
endforeach()
