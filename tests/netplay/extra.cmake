# The peer program the process test starts twice (a .cc file, so that the
# folder's glob does not take it into the test program).
if(NOT TARGET netplay_peer)
  add_executable(netplay_peer ${CMAKE_CURRENT_SOURCE_DIR}/netplay/netplay_peer.cc)
  target_link_libraries(netplay_peer PRIVATE kv_netplay kv_runtime kv_host)
endif()
if(KV_TEST_TARGET STREQUAL "test_netplay")
  add_dependencies(${KV_TEST_TARGET} netplay_peer)
  target_compile_definitions(${KV_TEST_TARGET} PRIVATE KV_NETPLAY_PEER="$<TARGET_FILE:netplay_peer>")
endif()
