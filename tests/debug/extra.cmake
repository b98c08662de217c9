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
# A preloaded shim that makes the kernel's receive buffer look small.
if(NOT TARGET kv_rcvbuf_shim)
  add_library(kv_rcvbuf_shim MODULE ${CMAKE_CURRENT_SOURCE_DIR}/debug/shims/rcvbuf_shim.c)
  target_link_libraries(kv_rcvbuf_shim PRIVATE ${CMAKE_DL_LIBS})
endif()
add_dependencies(${KV_TEST_TARGET} kv_rcvbuf_shim)
target_compile_definitions(${KV_TEST_TARGET} PRIVATE KV_RCVBUF_SHIM="$<TARGET_FILE:kv_rcvbuf_shim>")
