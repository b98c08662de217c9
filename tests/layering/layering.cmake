# Layering: an area sees only its own headers and those of the areas it links.
# Each row builds a one-line source that includes `header` with the include
# folders `area` compiles with, as a tiny project of its own, and expects the
# build to pass or to fail for want of the header.
#   name | area | header | expect
set(kv_layering_rows
    "HostDoesNotSeeTheApp|kv_host|psx_frame_pass.h|fail"
    "AppSeesItsOwnHeader|kv_app|psx_frame_pass.h|pass"
    "HostDoesNotSeeTheConsole|kv_host|psx_mod_memory.h|fail"
    "RuntimeDoesNotSeeTheLauncher|kv_runtime|morvek_launcher_game.h|fail"
    "LauncherSeesTheHost|kv_launcher|psx_host_time.h|pass"
    "BindingsSeeTheHost|kv_launcher_bindings|psx_host_input.h|pass"
    "BindingsDoNotSeeTheRuntime|kv_launcher_bindings|gl_renderer.h|fail"
    "BindingsDoNotSeeTheConsole|kv_launcher_bindings|psx_mod_memory.h|fail"
    "BindingsDoNotSeeTheApp|kv_launcher_bindings|psx_frame_pass.h|fail"
    "ModsDoNotSeeNetplay|kv_mods|psx_netplay_config.h|fail"
    "ModsSeeTheOneZipReader|kv_mods|morvek_vmod_zip.h|pass"
    "VmodDoesNotSeeTheModManager|kv_vmod|psx_mod_state.h|fail"
    "VmodDoesNotSeeTheRuntime|kv_vmod|gl_renderer.h|fail"
    "VmodSeesTheUtf8Rules|kv_vmod|psx_utf8.h|pass"
    "VmodSeesTheHost|kv_vmod|psx_host_atomic_file.h|pass"
    "NetplayDoesNotSeeTheApp|kv_netplay|psx_user_settings.h|fail"
    "AppDoesNotSeeTheTransportInternals|kv_app|transport/mnet_internal.h|fail"
    "NetplaySeesItsOwnInternals|kv_netplay|transport/mnet_internal.h|pass"
    "LobbySeesItsOwnHeader|kv_netplay_lobby|psx_lobby.h|pass"
    "LobbyDoesNotSeeTheApp|kv_netplay_lobby|psx_user_settings.h|fail"
    "LobbyDoesNotSeeTheMatch|kv_netplay_lobby|psx_netplay_match.h|fail"
    "NetplayDoesNotSeeTheLobby|kv_netplay|psx_lobby.h|fail"
    "LanLobbySeesItsOwnHeader|kv_netplay_lan|psx_lan.h|pass"
    "LanLobbyDoesNotSeeTheApp|kv_netplay_lan|psx_user_settings.h|fail"
    "LanLobbyDoesNotSeeTheLobbyClient|kv_netplay_lan|psx_lobby.h|fail"
    "NetplayDoesNotSeeTheLanLobby|kv_netplay|psx_lan.h|fail"
    "AppDoesNotSeeTheLobbyInternals|kv_app|lobby/lobby_client.h|fail"
    "SessionSeesTheIceAgent|kv_netplay|mnet_ice.h|pass"
    "IceDoesNotSeeTheSession|kv_netplay_ice|psx_mnet.h|fail"
    "IceDoesNotSeeTheLobby|kv_netplay_ice|psx_lobby.h|fail"
    "ServicesSeeTheirOwnHeader|kv_netplay_services|mnet_services.h|pass"
    "ServicesDoNotSeeTheMatch|kv_netplay_services|psx_netplay_match.h|fail"
    "ServicesDoNotSeeTheLobby|kv_netplay_services|psx_lobby.h|fail"
    "LobbySeesTheIceAgentAndServices|kv_netplay_lobby|mnet_services.h|pass"
    "LauncherSeesTheModerationList|kv_launcher|mnet_moderation.h|pass"
    "AppDoesNotSeeConsoleInternals|kv_app|gpu/gpu_internal.h|fail"
    "AppDoesNotSeeRuntimeInternals|kv_app|gl/gl_internal.h|fail"
    "RuntimeSeesItsOwnInternals|kv_runtime|gl/gl_internal.h|pass"
    "ConsoleSeesItsOwnInternals|kv_console|gpu/gpu_internal.h|pass"
    "ConsoleSeesTheWidescreenHooks|kv_console|psx_ws_hooks.h|pass"
    "ConsoleDoesNotSeeTheGlRenderer|kv_console|gl_renderer.h|fail"
    "ConsoleDoesNotSeeRewind|kv_console|psx_rewind.h|fail"
    "ConsoleDoesNotSeeTheDebugServer|kv_console|psx_debug_server.h|fail"
    "ConsoleDoesNotSeeWidescreen|kv_console|psx_ws_engine.h|fail"
    "ConsoleDoesNotSeeRuntimeInternals|kv_console|gl/gl_internal.h|fail")

foreach(row ${kv_layering_rows})
  string(REPLACE "|" ";" f "${row}")
  list(GET f 0 name)
  list(GET f 1 area)
  list(GET f 2 header)
  list(GET f 3 expect)
  set(dir ${CMAKE_CURRENT_BINARY_DIR}/layering/${name})
  file(GENERATE OUTPUT ${dir}/include_dirs.txt
       CONTENT "$<JOIN:$<TARGET_PROPERTY:${area},INCLUDE_DIRECTORIES>,\n>\n")
  add_test(NAME Layering.${name}
           COMMAND ${CMAKE_COMMAND} -DKV_DIR=${dir} -DKV_HEADER=${header} -DKV_EXPECT=${expect}
                   -DKV_CXX=${CMAKE_CXX_COMPILER} -DKV_GENERATOR=${CMAKE_GENERATOR}
                   -P ${CMAKE_CURRENT_LIST_DIR}/try_include.cmake)
endforeach()

# The console names no service: nothing kv_console uses may be defined in any
# library above it (an include check cannot see a declaration written by
# hand). The object libraries are read object by object.
set(kv_above_console kv_runtime kv_title kv_mods kv_vmod kv_netplay kv_netplay_lan kv_netplay_lobby
    kv_netplay_ice kv_netplay_services kv_launcher kv_launcher_bindings kv_toolchain kv_app)
set(kv_above_files)
foreach(lib ${kv_above_console})
  list(APPEND kv_above_files $<TARGET_FILE:${lib}>)
endforeach()
foreach(lib kv_mod_builtins kv_mod_title)
  list(APPEND kv_above_files $<TARGET_OBJECTS:${lib}>)
endforeach()
add_test(NAME Layering.ConsoleNamesNoService
         COMMAND ${CMAKE_COMMAND} -DKV_NM=${CMAKE_NM} -DKV_CONSOLE=$<TARGET_FILE:kv_console>
                 "-DKV_ABOVE=$<JOIN:${kv_above_files},|>" -P ${CMAKE_CURRENT_LIST_DIR}/console_symbols.cmake)
