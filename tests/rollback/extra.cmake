# The boot ROM, the frame-paced fixture and the demo disc for the machine cases.
foreach(target mips_bootrom mips_frames demo_disc)
  if(TARGET ${target})
    add_dependencies(${KV_TEST_TARGET} ${target})
  endif()
endforeach()
