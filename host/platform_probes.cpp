/*
 * Answers questions about the machine and session: CPU vector features, the calling thread's
 * floating-point state, a random nonce and whether game mode applies. The floating-point setter
 * and checker work on the same thread registers, and the setter reports success only if the
 * checker agrees.
 */
#include <cfenv>
#include <cstring>

#include <SDL.h>

#include "psx_host_platform.h"

#if defined(__x86_64__) || defined(__i386__)
#include <xmmintrin.h>
#define KV_HAVE_MXCSR 1
#endif

#if defined(__linux__)
#include <sys/random.h>
#endif

namespace {
// Leaves out the six sticky exception flags in MXCSR's low bits, which ordinary arithmetic sets. A
// register of 0x1FA0, inexact flag raised, masks to 0x1F80 and still counts as default; 0x9F80,
// with flush-to-zero on, does not.
constexpr unsigned kMxcsrControlMask = 0xFFC0;
// All exceptions masked, round to nearest, flush-to-zero and denormals-are-zero off.
constexpr unsigned kMxcsrCanonical = 0x1F80;
}  // namespace

extern "C" {

void psx_host_cpu_unknown(PsxHostCpu* cpu) {
    if (!cpu) return;
    cpu->arch = 2;
    cpu->features_known = 0;
    cpu->features = 0;
}

// SDL's answers; a feature SDL cannot report reads as absent.
void psx_host_cpu_detect_sdl3(PsxHostCpu* cpu) {
    if (!cpu) return;
    psx_host_cpu_unknown(cpu);
    cpu->features_known = 1;
    const struct {
        SDL_bool (*has)();
        uint64_t bit;
    } probes[] = {{SDL_HasSSE2, PSX_HOST_CPU_SSE2},      {SDL_HasSSE3, PSX_HOST_CPU_SSE3},
                  {SDL_HasSSE41, PSX_HOST_CPU_SSE41},    {SDL_HasSSE42, PSX_HOST_CPU_SSE42},
                  {SDL_HasAVX, PSX_HOST_CPU_AVX},        {SDL_HasAVX2, PSX_HOST_CPU_AVX2},
                  {SDL_HasAVX512F, PSX_HOST_CPU_AVX512F}};
#if defined(__x86_64__) || defined(__i386__)
    for (const auto& p : probes)
        if (p.has()) cpu->features |= p.bit;
#else
    (void)probes;
    if (SDL_HasNEON()) cpu->features |= PSX_HOST_CPU_NEON;
#endif
}

int psx_host_fp_environment_is_default() {
    if (std::fegetround() != FE_TONEAREST) return 0;
#ifdef KV_HAVE_MXCSR
    if ((_mm_getcsr() & kMxcsrControlMask) != kMxcsrCanonical) return 0;
#endif
    return 1;
}

int psx_host_fp_environment_set_default() {
    if (std::fesetenv(FE_DFL_ENV) != 0) return 0;
#ifdef KV_HAVE_MXCSR
    _mm_setcsr((_mm_getcsr() & ~kMxcsrControlMask) | kMxcsrCanonical);
#endif
    return psx_host_fp_environment_is_default();
}

int psx_host_fp_environment_contract() { return psx_host_fp_environment_is_default() ? 2 : 0; }

int psx_host_session_nonce(uint8_t out[16]) {
    if (!out) return 0;
    uint8_t buf[16];
#if defined(__linux__)
    size_t got = 0;
    // getrandom may return fewer bytes than asked for, so the rest is requested until all 16 are
    // in.
    while (got < sizeof buf) {
        ssize_t n = getrandom(buf + got, sizeof buf - got, 0);
        if (n <= 0) return 0;
        got += size_t(n);
    }
#else
    return 0;
#endif
    bool all_zero = true;
    for (uint8_t b : buf) all_zero &= b == 0;
    if (all_zero) return 0;
    // out is written only here, so a failed call leaves the caller's bytes untouched.
    std::memcpy(out, buf, sizeof buf);
    return 1;
}

// The first source with an answer wins: command line, PSX_GAME_MODE, then signs of the session. A
// negative cli_choice falls through to the next source. reason may be null; otherwise it gets a
// string literal that needs no freeing.
int psx_game_mode_detect(const PsxGameModeInputs* in, const char** reason) {
    const char* why;
    int result;
    if (!in) {
        why = "no environment";
        result = 0;
    } else if (in->cli_choice >= 0) {
        why = in->cli_choice > 0 ? "--game-mode" : "--no-game-mode";
        result = in->cli_choice;
    } else if (in->psx_game_mode && *in->psx_game_mode) {
        why = "PSX_GAME_MODE";
        // Only the exact text "0" turns the mode off, so "00" and "false" turn it on; an empty
        // value falls through to the session checks.
        result = std::strcmp(in->psx_game_mode, "0") == 0 ? 0 : 1;
    } else if (in->xdg_current_desktop && std::strstr(in->xdg_current_desktop, "gamescope")) {
        why = "gamescope session";
        result = 1;
    } else if (in->gamescope_wayland_display && *in->gamescope_wayland_display) {
        why = "gamescope session";
        result = 1;
    } else if (in->steam_gamepad_ui && std::strcmp(in->steam_gamepad_ui, "1") == 0) {
        why = "Steam gamepad session";
        result = 1;
    } else {
        why = "desktop";
        result = 0;
    }
    if (reason) *reason = why;
    return result;
}

}  // extern "C"

#undef KV_HAVE_MXCSR
