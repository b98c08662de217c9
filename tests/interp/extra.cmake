# Guest fixtures the interpreter tests boot.
if(TARGET mips_bootrom AND TARGET mips_interp_suite)
  add_dependencies(${KV_TEST_TARGET} mips_bootrom mips_interp_suite)
endif()
