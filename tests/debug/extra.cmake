# The boot ROM and the program the debug-server client test drives; the
# device-command test runs the built program on the demo disc.
foreach(fixture mips_bootrom mips_debug_guest mips_guest_calls mips_disc_files demo_disc kv-mkdisc)
  if(TARGET ${fixture})
    add_dependencies(${KV_TEST_TARGET} ${fixture})
  endif()
endforeach()
add_dependencies(${KV_TEST_TARGET} kestravo)
target_compile_definitions(${KV_TEST_TARGET} PRIVATE KV_KESTRAVO_BIN="$<TARGET_FILE:kestravo>")
# The plug-in services' process checks run the program with the test plug-ins.
if(TARGET kestravo-plugtest)
  add_dependencies(${KV_TEST_TARGET} kestravo-plugtest)
  target_compile_definitions(${KV_TEST_TARGET} PRIVATE KV_PLUGTEST_BIN="$<TARGET_FILE:kestravo-plugtest>")
endif()
# The spectator's match runs through the lobby server's input relay.
add_dependencies(${KV_TEST_TARGET} lobby_test_server)
target_compile_definitions(${KV_TEST_TARGET} PRIVATE KV_LOBBY_SERVER="$<TARGET_FILE:lobby_test_server>")
