# The peer program the process test starts twice (a .cc file, so that the
# folder's glob does not take it into the test program).
if(NOT TARGET netplay_peer)
  add_executable(netplay_peer ${CMAKE_CURRENT_SOURCE_DIR}/netplay/netplay_peer.cc)
  target_link_libraries(netplay_peer PRIVATE kv_netplay kv_runtime kv_host)
endif()
# The rollback player on the toy console: the engine's objects from the
# netplay archive, with the toy console linked where the runtime and the
# console would be (the archive file itself, so that the runtime the netplay
# target carries is not linked). The toy keeps the real snapshot ring and
# its audit.
if(NOT TARGET rbpeer)
  add_library(kv_toy_console STATIC ${CMAKE_CURRENT_SOURCE_DIR}/netplay/rbpeer/toy_console.cc
              ${CMAKE_SOURCE_DIR}/runtime/rollback/snap_ring.cpp ${CMAKE_SOURCE_DIR}/runtime/rollback/netplay_snap_ring.cpp)
  target_include_directories(kv_toy_console PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/netplay/rbpeer
      $<TARGET_PROPERTY:kv_console,INTERFACE_INCLUDE_DIRECTORIES> $<TARGET_PROPERTY:kv_runtime,INTERFACE_INCLUDE_DIRECTORIES>
      $<TARGET_PROPERTY:kv_netplay,INTERFACE_INCLUDE_DIRECTORIES>)
  target_link_libraries(kv_toy_console PUBLIC kv_host)
  add_executable(rbpeer ${CMAKE_CURRENT_SOURCE_DIR}/netplay/rbpeer/rbpeer.cc)
  add_dependencies(rbpeer kv_netplay)
  target_link_libraries(rbpeer PRIVATE $<TARGET_FILE:kv_netplay> kv_toy_console kv_netplay_ice kv_netplay_services kv_host)
endif()
# Episodes on the toy console with a scripted peer: linked as rbpeer is,
# with the loopback peer session of the engine's cases.
if(NOT TARGET test_rbpeer_scenarios)
  add_executable(test_rbpeer_scenarios ${CMAKE_CURRENT_SOURCE_DIR}/netplay/rbpeer/rb_scenarios.cc
                 ${CMAKE_CURRENT_SOURCE_DIR}/rollback/rb_test_session.cpp)
  add_dependencies(test_rbpeer_scenarios kv_netplay)
  target_include_directories(test_rbpeer_scenarios PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/rollback
                             ${CMAKE_SOURCE_DIR}/netplay)
  target_compile_options(test_rbpeer_scenarios PRIVATE ${KV_TEST_CODE_OPTIONS})
  target_link_libraries(test_rbpeer_scenarios PRIVATE $<TARGET_FILE:kv_netplay> kv_toy_console kv_netplay_ice
                        kv_netplay_services kv_host GTest::gtest_main)
  gtest_discover_tests(test_rbpeer_scenarios DISCOVERY_TIMEOUT 120 WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
                       PROPERTIES TIMEOUT ${KV_TEST_TIMEOUT})
endif()
if(KV_TEST_TARGET STREQUAL "test_netplay")
  add_dependencies(${KV_TEST_TARGET} netplay_peer rbpeer)
  target_compile_definitions(${KV_TEST_TARGET} PRIVATE KV_NETPLAY_PEER="$<TARGET_FILE:netplay_peer>"
                             KV_RBPEER="$<TARGET_FILE:rbpeer>")
endif()
# The lobby player and the lobby server the lobby's process cases start.
find_package(OpenSSL REQUIRED)
if(NOT TARGET lobbypeer)
  add_executable(lobbypeer ${CMAKE_CURRENT_SOURCE_DIR}/netplay/lobbypeer.cc)
  target_link_libraries(lobbypeer PRIVATE kv_netplay_lobby kv_netplay kv_runtime kv_host)
  add_executable(lobby_test_server ${CMAKE_CURRENT_SOURCE_DIR}/support/lobby_server/lobby_test_server.cc)
  target_link_libraries(lobby_test_server PRIVATE OpenSSL::SSL OpenSSL::Crypto Threads::Threads)
  # Test code: built as the test programs' own code is.
  target_compile_options(lobbypeer PRIVATE ${KV_TEST_CODE_OPTIONS})
  target_compile_options(lobby_test_server PRIVATE ${KV_TEST_CODE_OPTIONS})
  # The home router a hosted room opens its port at, inside a test's namespace.
  add_executable(test_gateway ${CMAKE_CURRENT_SOURCE_DIR}/support/gateway/test_gateway.cc)
  target_compile_options(test_gateway PRIVATE ${KV_TEST_CODE_OPTIONS})
endif()
if(KV_TEST_TARGET STREQUAL "test_netplay_lobby")
  add_dependencies(${KV_TEST_TARGET} lobbypeer lobby_test_server)
  target_compile_definitions(${KV_TEST_TARGET} PRIVATE KV_LOBBYPEER="$<TARGET_FILE:lobbypeer>"
                             KV_LOBBY_SERVER="$<TARGET_FILE:lobby_test_server>")
endif()
