# The cross-compiled title executable the game.toml and PS-X EXE tests read.
if(TARGET mips_config_title)
  add_dependencies(${KV_TEST_TARGET} mips_config_title)
  target_compile_definitions(${KV_TEST_TARGET} PRIVATE KV_CONFIG_TITLE_EXE="${KV_FIXTURE_DIR}/config_title.exe")
endif()

# Guest code whose disassembly gives the site tests their addresses and words.
find_program(KV_MIPS_OBJDUMP mipsel-linux-gnu-objdump)
find_program(KV_PYTHON3 python3)
if(TARGET mips_config_sites AND KV_MIPS_OBJDUMP)
  add_dependencies(${KV_TEST_TARGET} mips_config_sites)
  target_compile_definitions(${KV_TEST_TARGET} PRIVATE KV_CONFIG_SITES_ELF="${KV_FIXTURE_DIR}/config_sites.elf"
                                                       KV_MIPS_OBJDUMP="${KV_MIPS_OBJDUMP}")
endif()
if(KV_PYTHON3)
  target_compile_definitions(${KV_TEST_TARGET} PRIVATE KV_PYTHON3="${KV_PYTHON3}")
endif()
