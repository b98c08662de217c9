// Host platform probes: CPU features, floating-point environment, session
// nonce, game-mode detection, and fibers (the guest-thread scheduler's host
// mode).
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {

enum : uint64_t {
    PSX_HOST_CPU_SSE2 = 0x1,
    PSX_HOST_CPU_SSE3 = 0x2,
    PSX_HOST_CPU_SSE41 = 0x4,
    PSX_HOST_CPU_SSE42 = 0x8,
    PSX_HOST_CPU_AVX = 0x10,
    PSX_HOST_CPU_AVX2 = 0x20,
    PSX_HOST_CPU_AVX512F = 0x40,
    PSX_HOST_CPU_NEON = 0x80,
    PSX_HOST_CPU_ALTIVEC = 0x100,
    PSX_HOST_CPU_LSX = 0x200,
    PSX_HOST_CPU_LASX = 0x400,
};

struct PsxHostCpu {
    uint32_t arch;  // netplay capability code; 2 = unknown
    uint32_t features_known;  // 0 unknown, 1 probed
    uint64_t features;  // PSX_HOST_CPU_* bits
};

void psx_host_cpu_unknown(PsxHostCpu* cpu);
void psx_host_cpu_detect_sdl3(PsxHostCpu* cpu);

int psx_host_fp_environment_is_default();
int psx_host_fp_environment_set_default();
int psx_host_fp_environment_contract();

int psx_host_session_nonce(uint8_t out[16]);

struct PsxGameModeInputs {
    const char* psx_game_mode;
    const char* xdg_current_desktop;
    const char* gamescope_wayland_display;
    const char* steam_gamepad_ui;
    int32_t cli_choice;  // -1 none, 0 --no-game-mode, >0 --game-mode
};

int psx_game_mode_detect(const PsxGameModeInputs* inputs, const char** reason);

typedef struct PsxFiber* psx_fiber_t;
typedef void (*psx_fiber_entry)(void* param);

psx_fiber_t psx_fiber_convert_thread();
psx_fiber_t psx_fiber_current();
// The entry must never return: it switches away for good instead.
psx_fiber_t psx_fiber_create(size_t stack_size, psx_fiber_entry entry, void* param);
void psx_fiber_switch(psx_fiber_t fiber);
void psx_fiber_destroy(psx_fiber_t fiber);

}  // extern "C"
