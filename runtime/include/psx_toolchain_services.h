// What the execution core needs of the native-code toolchain (overlay loader,
// shadow comparison, data shards, setup host). No overlay library is loaded
// in this build: the loader is off and no shadow run is ever active.
#pragma once

#include <cstdint>

extern uint32_t g_call_unit_depth;  // nesting of overlay call units

bool overlay_loader_shadow_native_thread_switch_bail();
void overlay_loader_shadow_escape_fixup(uint64_t epoch, uint64_t host_value);
void overlay_loader_shadow_scheduler_escape_fixup();
int psx_overlay_shadow_diff_active();
void ds_note_thread_switch();

// Code-generation setup host.
void psxmorvek_codegen_host_apply(void* launcher_game_info, const void* config);
void psxmorvek_codegen_host_relaunch_or_exit(const char* argument);
void psxmorvek_codegen_host_forward_if_built(const void* config, int argc, char** argv);
