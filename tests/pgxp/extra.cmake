# The guest programs the same-results test runs with tracking off and on.
if(TARGET mips_bootrom AND TARGET mips_interp_suite AND TARGET mips_bench_mix)
  add_dependencies(${KV_TEST_TARGET} mips_bootrom mips_interp_suite mips_bench_mix)
endif()
