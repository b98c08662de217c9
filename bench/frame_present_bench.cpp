// Frame pass and software present: the host's per-frame cost without the
// guest, and the SDL software present of 320x240 and 640x480 pictures.
#include <SDL.h>
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "psx_console.h"
#include "psx_frame_pacing.h"
#include "psx_frame_pass.h"
#include "psx_frame_present.h"
#include "psx_gpu.h"

namespace {

// Times the host side of showing a frame: the whole frame pass, the software draw alone and the
// staging of the display. An Offscreen gives the present code a renderer that draws into a memory
// surface, so no window is needed. Benchmarks that read the guest display first need console_up,
// then program the display registers through show_display. Attached renderer, frame pass
// configuration and cadence are global state, so each benchmark puts back what it changed.
struct Offscreen {
    SDL_Surface* surface = SDL_CreateRGBSurfaceWithFormat(0, 640, 480, 32, SDL_PIXELFORMAT_ARGB8888);
    SDL_Renderer* renderer = surface ? SDL_CreateSoftwareRenderer(surface) : nullptr;
    ~Offscreen() {
        // Detach first, so the present code no longer holds the renderer when it is destroyed. The
        // surface goes last because the renderer draws into it.
        host_present_attach(nullptr, 0, 0);
        if (renderer) SDL_DestroyRenderer(renderer);
        if (surface) SDL_FreeSurface(surface);
    }
};

bool console_up() {
    // The console is initialised on the first call only, and a failure is remembered too: later
    // benchmarks then skip without another try.
    static bool up = [] {
        const std::string rom = std::string(KV_BINARY_DIR) + "/fixtures/bootrom.rom";
        char e[256] = {};
        const PsxConsoleConfig config = {.bios_path = rom.c_str(), .disc_path = nullptr};
        return psx_console_init(&config, e, sizeof e);
    }();
    return up;
}

void show_display(uint32_t mode) {
    gpu_write_gp1(0x08000000u | mode);
    gpu_write_gp1(0x05000000u);
    // The horizontal range runs from 0x260 to 0xC60, 2560 video clocks: 320 pixels at 8 clocks
    // each, or 640 at 4. The vertical range below it, 0x10 to 0x100, is 240 lines.
    gpu_write_gp1(0x06000000u | (0xC60u << 12) | 0x260u);
    gpu_write_gp1(0x07000000u | (0x100u << 10) | 0x010u);
    // A zero parameter turns the display on.
    gpu_write_gp1(0x03000000u);
}

// One whole pass, headless: what every frame of a flat-out run pays.
void BM_FramePass_Headless(benchmark::State& state) {
    if (!console_up()) return state.SkipWithError("boot ROM not built");
    // Works on a copy of the current configuration, so only the headless flag changes.
    FramePassConfig fp = *frame_pass_config();
    fp.headless = 1;
    frame_pass_configure(&fp);
    present_session_reset();
    for (auto _ : state) sdl_vblank_present();
    // The configuration outlives this benchmark; with the flag left on, the windowed one would run
    // headless.
    fp.headless = 0;
    frame_pass_configure(&fp);
}
BENCHMARK(BM_FramePass_Headless)->Unit(benchmark::kNanosecond);

// One whole windowed pass without pacing, presenting a 320x240 display
// through the software renderer.
void BM_FramePass_Windowed320(benchmark::State& state) {
    if (!console_up()) return state.SkipWithError("boot ROM not built");
    Offscreen off;
    if (!off.renderer) return state.SkipWithError("no software renderer");
    host_present_attach(off.renderer, 640, 1);
    show_display(0x01);
    cadence_reset();
    // Set after cadence_reset so that the reset cannot overwrite it.
    g_cadence.frame_period_ms = 0;  // uncapped: measure the work, not the wait
    present_session_reset();
    for (auto _ : state) sdl_vblank_present();
    cadence_reset();
}
BENCHMARK(BM_FramePass_Windowed320)->Unit(benchmark::kMicrosecond);

void BM_SoftwarePresent(benchmark::State& state) {
    Offscreen off;
    if (!off.renderer) return state.SkipWithError("no software renderer");
    const int w = int(state.range(0)), h = int(state.range(1));
    std::vector<uint32_t> px(size_t(w) * h);
    // The shift binds tighter than the OR, so alpha stays 0xFF over 24 scrambled bits: pixel 1
    // becomes 0xFF9E3779.
    for (size_t i = 0; i < px.size(); ++i) px[i] = 0xFF000000u | uint32_t(i * 2654435761u) >> 8;
    host_present_attach(off.renderer, 640, 1);
    for (auto _ : state) benchmark::DoNotOptimize(host_present_draw(px.data(), w, h, 1));
    state.SetItemsProcessed(int64_t(state.iterations()) * w * h);
}
BENCHMARK(BM_SoftwarePresent)->Args({320, 240})->Args({640, 480})->Unit(benchmark::kMicrosecond);

// Staging the display at 1x through the display readers.
void BM_StageDisplay(benchmark::State& state) {
    if (!console_up()) return state.SkipWithError("boot ROM not built");
    // Mode 0x27 selects 640 pixels, 480 lines and interlace; 0x01 selects 320 by 240.
    show_display(state.range(0) == 640 ? 0x27 : 0x01);
    GpuDisplayInfo info{};
    gpu_get_display_info(&info);
    // Takes the larger of the two heights, so the buffer holds the picture whichever of them the
    // staging fills.
    std::vector<uint32_t> px(size_t(info.width) * (info.height > info.frame_height ? info.height : info.frame_height));
    int w = 0, h = 0;
    for (auto _ : state) benchmark::DoNotOptimize(present_stage_display(&info, px.data(), 1, &w, &h));
    state.SetItemsProcessed(int64_t(state.iterations()) * info.width * info.height);
}
BENCHMARK(BM_StageDisplay)->Arg(320)->Arg(640)->Unit(benchmark::kMicrosecond);

}  // namespace
