# The cross-compiled title executable the game.toml and PS-X EXE tests read.
if(TARGET mips_config_title)
  add_dependencies(${KV_TEST_TARGET} mips_config_title)
  target_compile_definitions(${KV_TEST_TARGET} PRIVATE KV_CONFIG_TITLE_EXE="${KV_FIXTURE_DIR}/config_title.exe")
endif()
