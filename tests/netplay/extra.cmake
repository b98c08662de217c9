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
# The lobby player and the lobby server the lobby's process cases start.
find_package(OpenSSL REQUIRED)
if(NOT TARGET lobbypeer)
  add_executable(lobbypeer ${CMAKE_CURRENT_SOURCE_DIR}/netplay/lobbypeer.cc)
  target_link_libraries(lobbypeer PRIVATE kv_netplay_lobby kv_netplay kv_runtime kv_host)
  add_executable(lobby_test_server ${CMAKE_CURRENT_SOURCE_DIR}/support/lobby_server/lobby_test_server.cc)
  target_link_libraries(lobby_test_server PRIVATE OpenSSL::SSL OpenSSL::Crypto Threads::Threads)
endif()
if(KV_TEST_TARGET STREQUAL "test_netplay_lobby")
  add_dependencies(${KV_TEST_TARGET} lobbypeer lobby_test_server)
  target_compile_definitions(${KV_TEST_TARGET} PRIVATE KV_LOBBYPEER="$<TARGET_FILE:lobbypeer>"
                             KV_LOBBY_SERVER="$<TARGET_FILE:lobby_test_server>")
endif()
