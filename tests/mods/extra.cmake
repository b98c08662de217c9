# The mod archive library's process checks run the built kv-vmod.
if(KV_TEST_TARGET STREQUAL "test_mods_vmod" AND TARGET kv-vmod)
  add_dependencies(${KV_TEST_TARGET} kv-vmod)
endif()
# The disc tests build their raw images with the disc fixture writer; the
# built-ins' option texts are checked against the registered plug-ins.
if(KV_TEST_TARGET STREQUAL "test_mods")
  target_link_libraries(${KV_TEST_TARGET} PRIVATE kv_disc_writer kv_mod_builtins)
endif()
# The title plug-ins' own reading of the layer is shown apart from a run.
if(KV_TEST_TARGET STREQUAL "test_mods_title")
  target_link_libraries(${KV_TEST_TARGET} PRIVATE kv_mod_title)
endif()
