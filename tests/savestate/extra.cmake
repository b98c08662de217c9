# The boot ROM and the frame-paced fixture for the save-then-continue runs.
if(TARGET mips_bootrom AND TARGET mips_frames)
  add_dependencies(${KV_TEST_TARGET} mips_bootrom mips_frames)
endif()
