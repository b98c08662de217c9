# Guest fixtures the interpreter tests boot.
if(TARGET mips_bootrom AND TARGET mips_interp_suite AND TARGET mips_bench_mix AND TARGET mips_patch_sites)
  add_dependencies(${KV_TEST_TARGET} mips_bootrom mips_interp_suite mips_bench_mix mips_bench_sites mips_tiny mips_idle_wait mips_patch_sites)
endif()
# The dispatcher's fixture title, for mixed translated and interpreted runs.
if(TARGET mips_dispatch_title)
  target_sources(${KV_TEST_TARGET} PRIVATE ${CMAKE_SOURCE_DIR}/tests/dispatch/fixture_title.cpp)
  add_dependencies(${KV_TEST_TARGET} mips_dispatch_title)
  target_compile_definitions(${KV_TEST_TARGET} PRIVATE
      KV_DISPATCH_TITLE_EXE="${KV_FIXTURE_DIR}/dispatch_title.exe")
endif()
