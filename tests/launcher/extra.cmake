# The launcher's process cases start the built program from an install
# folder, as the start-up cases do, and share their helpers.
target_link_libraries(${KV_TEST_TARGET} PRIVATE kv_test_startup_shared kv_disc_writer)
target_include_directories(${KV_TEST_TARGET} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/startup/shared)
add_dependencies(${KV_TEST_TARGET} kestravo kv-mkdisc)
if(TARGET mips_bootrom)
  add_dependencies(${KV_TEST_TARGET} mips_bootrom mips_disc_frames demo_disc)
endif()
target_compile_definitions(${KV_TEST_TARGET} PRIVATE KV_KESTRAVO_BIN="$<TARGET_FILE:kestravo>")
# The stand-in game whose launcher runs over a fixture's mod provider.
if(NOT TARGET kestravo-launcher-host)
  # It hands the launcher the game's own card service over the case's cards.
  add_executable(kestravo-launcher-host ${CMAKE_CURRENT_SOURCE_DIR}/launcher/launcher_test_host.cc
                 ${PROJECT_SOURCE_DIR}/app/cards/card_drafts.cpp ${PROJECT_SOURCE_DIR}/app/cards/card_service_table.cpp)
  target_include_directories(kestravo-launcher-host PRIVATE ${PROJECT_SOURCE_DIR}/app/cards)
  target_link_libraries(kestravo-launcher-host PRIVATE kv_launcher kv_host)
  # Its own code is test code; the game's card service keeps the build's flags.
  set_source_files_properties(${CMAKE_CURRENT_SOURCE_DIR}/launcher/launcher_test_host.cc PROPERTIES
                              COMPILE_OPTIONS "${KV_TEST_CODE_OPTIONS}")
endif()
add_dependencies(${KV_TEST_TARGET} kestravo-launcher-host)
target_compile_definitions(${KV_TEST_TARGET} PRIVATE KV_LAUNCHER_HOST_BIN="$<TARGET_FILE:kestravo-launcher-host>")
if(TARGET kestravo-nptest)
  add_dependencies(${KV_TEST_TARGET} kestravo-nptest)
  target_compile_definitions(${KV_TEST_TARGET} PRIVATE KV_NPTEST_BIN="$<TARGET_FILE:kestravo-nptest>")
endif()
# LAN guests made by the tests name the program's build, as a real one would.
target_compile_definitions(${KV_TEST_TARGET} PRIVATE KESTRAVO_VERSION="${PROJECT_VERSION}")
# A launcher lobby against the lobby server program, with a lobby player as
# the other seat (both built in tests/netplay).
if(KV_TEST_TARGET STREQUAL "test_launcher_netplay")
  add_dependencies(${KV_TEST_TARGET} lobbypeer lobby_test_server test_gateway)
  target_compile_definitions(${KV_TEST_TARGET} PRIVATE KV_LOBBYPEER="$<TARGET_FILE:lobbypeer>"
                             KV_LOBBY_SERVER="$<TARGET_FILE:lobby_test_server>"
                             KV_TEST_GATEWAY="$<TARGET_FILE:test_gateway>")
endif()
# A title without a netplay profile: the program with the test plug-ins,
# which links no title profile.
if(TARGET kestravo-plugtest)
  add_dependencies(${KV_TEST_TARGET} kestravo-plugtest)
  target_compile_definitions(${KV_TEST_TARGET} PRIVATE KV_PLUGTEST_BIN="$<TARGET_FILE:kestravo-plugtest>")
endif()
