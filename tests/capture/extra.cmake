# The boot ROM and the pad-reading fixture for the whole headless run.
if(TARGET mips_bootrom AND TARGET mips_capture_pad)
  add_dependencies(${KV_TEST_TARGET} mips_bootrom mips_capture_pad)
endif()
