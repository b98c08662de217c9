/*
 * Boots the demo disc and runs the console's scheduler in bounded stretches. boot_demo has to come
 * first: it sets up the console and clears the shared s_run. run_frames then sets the stop count
 * and hook and enters the scheduler, which on_vblank leaves through an escape once the count is
 * reached. The frame count carries on between runs until the next boot.
 */
#include "demo_machine.h"

#include <cstdio>
#include <filesystem>
#include <string>

#include "psx_cdrom.h"
#include "psx_console.h"
#include "psx_debug_traces.h"
#include "psx_gpu.h"
#include "psx_memcard.h"
#include "psx_scheduler.h"
#include "psx_sio.h"
#include "psx_spu.h"

namespace rbtest {
namespace {

struct Run {
    uint32_t frames = 0, stop = 0;
    void (*hook)() = nullptr;
};
Run s_run;

void on_vblank() {
    spu_catch_up();
    int16_t buf[2048];
    while (spu_output_pop(buf, 1024)) {}
    ++s_run.frames;
    if (s_run.hook) s_run.hook();
    // Tested after the hook, so the hook also sees the last frame; a run of 0 frames still takes
    // one blank.
    if (s_run.frames >= s_run.stop) {
        g_sched_escape.mode = PSX_SCHED_END;
        psx_scheduler_escape();
    }
}

}  // namespace

bool boot_demo() {
    const std::string rom = std::string(KV_BINARY_DIR) + "/fixtures/bootrom.rom";
    const std::string disc = std::string(KV_BINARY_DIR) + "/demo_disc/kestravo_demo.cue";
    if (!std::filesystem::exists(rom) || !std::filesystem::exists(disc)) return false;
    const PsxConsoleConfig cfg{rom.c_str(), disc.c_str()};
    char err[256] = {};
    if (!psx_console_init(&cfg, err, sizeof err)) return false;
    const MemcardSlotPath none[2] = {{nullptr, 0}, {nullptr, 0}};
    memcard_init_slots(nullptr, none);
    sio_set_pad_connected(0, 1);
    sio_set_pad_state_slot(0, 0xFFFF);
    // The title starts at the disc program's entry, as the title's
    // configuration tells a real run.
    std::FILE* f = std::fopen((std::string(KV_BINARY_DIR) + "/fixtures/demo_disc.exe").c_str(), "rb");
    uint8_t head[20] = {};
    const bool got = f && std::fread(head, 1, sizeof head, f) == sizeof head;
    if (f) std::fclose(f);
    // Bytes 16 to 19 are the entry address, low byte first: 00 00 01 80 gives 0x80010000. Without
    // the file, boot still succeeds and no range is set.
    if (got)
        fntrace_set_game_range(uint32_t(head[16]) | uint32_t(head[17]) << 8 | uint32_t(head[18]) << 16 |
                               uint32_t(head[19]) << 24);
    s_run = Run{};
    return true;
}

void run_frames(uint32_t frames, void (*at_vblank)()) {
    // Relative to the frames already seen: after 60, asking for 30 stops at 90.
    s_run.stop = s_run.frames + frames;
    s_run.hook = at_vblank;
    const GpuVblankOps ops = {.present = on_vblank};
    gpu_attach_vblank(&ops);
    psx_scheduler_run(psx_console_cpu());
    gpu_attach_vblank(nullptr);
}

uint32_t frames_seen() { return s_run.frames; }

void shutdown_demo() {
    psx_console_shutdown();
    cdrom_shutdown();
}

}  // namespace rbtest
