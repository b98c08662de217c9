# The mod archive library's process checks run the built kv-vmod.
if(KV_TEST_TARGET STREQUAL "test_mods_vmod" AND TARGET kv-vmod)
  add_dependencies(${KV_TEST_TARGET} kv-vmod)
endif()
