# The boot ROM and the picture fixture for the present runs.
if(TARGET mips_bootrom AND TARGET mips_present_picture)
  add_dependencies(${KV_TEST_TARGET} mips_bootrom mips_present_picture)
endif()
