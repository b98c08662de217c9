// The toolchain's services to the execution core while no overlay library is
// loaded and no setup host is configured.
#include <cstdio>

#include "psx_toolchain_services.h"

uint32_t g_call_unit_depth = 0;

bool overlay_loader_shadow_native_thread_switch_bail() { return false; }

void overlay_loader_shadow_escape_fixup(uint64_t, uint64_t) {}
void overlay_loader_shadow_scheduler_escape_fixup() {}

int psx_overlay_shadow_diff_active() { return 0; }

void ds_note_thread_switch() {}

// Without a configuration (no generated codegen record) there is nothing to apply.
void psxmorvek_codegen_host_apply(void* launcher_game_info, const void* config) {
    (void)launcher_game_info;
    (void)config;
}

void psxmorvek_codegen_host_relaunch_or_exit(const char*) {
    std::fprintf(stderr, "psxmorvek: codegen: no setup host is configured in this build; nothing to relaunch\n");
}

void psxmorvek_codegen_host_forward_if_built(const void*, int, char**) {}
