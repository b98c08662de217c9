/*
 * Boots a console on the fixture program and observes it through a vertical-blank hook. Each blank
 * counts a frame, folds the waiting SPU output into a running CRC and may call back into the test.
 * The counters are file-level statics, so one console is observed at a time, and boot_frames must
 * succeed before the other console helpers mean anything.
 */
#include "savestate_test_util.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "interp_harness.h"
#include "psx_console.h"
#include "psx_gpu.h"
#include "psx_memory.h"
#include "psx_savestate.h"
#include "psx_host_hash.h"
#include "psx_spu.h"

namespace sstest {
namespace {
uint32_t s_frames = 0;
uint32_t s_trigger = 0;
void (*s_at_frame)() = nullptr;
uint32_t s_entry = 0;

// Held in uninverted form so that later drains can continue it; with no samples the digest is
// ~0xFFFFFFFF = 0.
uint32_t s_audio_crc = 0xFFFFFFFFu;
uint64_t s_audio_frames = 0;
bool s_audio_loud = false;

void drain_audio() {
    int16_t pcm[2048];
    while (uint32_t n = spu_output_pop(pcm, 1024)) {
        // A frame is two 16-bit samples, so n frames are n * 4 bytes and 1024 frames fill pcm
        // exactly.
        s_audio_crc = crc32_update(s_audio_crc, pcm, n * 4);
        for (uint32_t i = 0; i < n * 2; ++i) s_audio_loud |= pcm[i] != 0;
        s_audio_frames += n;
    }
}

void vblank() {
    ++s_frames;
    drain_audio();
    // The count has already risen, so the first blank after a boot is frame 1. The test is for
    // equality: a trigger at or below the current count does not fire.
    if (s_at_frame && s_frames == s_trigger) s_at_frame();
}
}  // namespace

std::string fixture_path(const char* name) { return std::string(KV_BINARY_DIR) + "/fixtures/" + name; }

bool boot_frames(std::string* err) {
    const std::string rom = fixture_path("bootrom.rom");
    const std::vector<uint8_t> exe = kvtest::read_file(fixture_path("frames.exe"));
    if (exe.empty()) {
        *err = "fixtures not built";
        return false;
    }
    char e[256] = {};
    const PsxConsoleConfig config = {.bios_path = rom.c_str(), .disc_path = nullptr};
    if (!psx_console_init(&config, e, sizeof e)) {
        *err = e;
        return false;
    }
    PsxExeHeader h = {};
    if (!psx_console_load_exe(exe.data(), exe.size(), &h, e, sizeof e)) {
        *err = e;
        return false;
    }
    s_entry = h.pc;
    s_frames = 0;
    s_at_frame = nullptr;
    audio_restart();
    const GpuVblankOps vblank_ops = {.present = vblank};
    gpu_attach_vblank(&vblank_ops);
    savestate_uninstall();
    savestate_unconfigure();
    savestate_configure("", memory_get_bios_checksum(), s_entry, "", 0);
    savestate_install();
    return true;
}

uint32_t bios_checksum() { return memory_get_bios_checksum(); }
uint32_t entry_pc() { return s_entry; }
CPUState* cpu() { return psx_console_cpu(); }

Machine machine() {
    Machine m;
    m.ram.assign(memory_get_ram_ptr(), memory_get_ram_ptr() + memory_get_ram_bytes());
    const uint16_t* v = gpu_get_vram();
    m.vram.assign(v, v + 1024 * 512);
    m.spu_ram.assign(spu_get_ram_ptr(), spu_get_ram_ptr() + spu_get_ram_bytes());
    return m;
}

uint32_t ram_word(uint32_t addr) {
    // Drops the segment bits and aligns down to a word within 2 MB: 0x80030005 reads offset
    // 0x30004.
    const uint8_t* p = memory_get_ram_ptr() + (addr & 0x1FFFFCu);
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

void on_frame(uint32_t frame, void (*at_frame)()) {
    s_trigger = frame;
    s_at_frame = at_frame;
}
uint32_t frames_seen() { return s_frames; }

void audio_restart() {
    spu_output_flush();
    s_audio_crc = 0xFFFFFFFFu;
    s_audio_frames = 0;
    s_audio_loud = false;
}
bool audio_heard() { return s_audio_loud; }
uint32_t audio_digest() {
    drain_audio();
    return ~s_audio_crc;
}
uint64_t audio_frames() { return s_audio_frames; }

TempDir::TempDir() {
    char tmpl[] = "/tmp/kv_savestate_XXXXXX";
    const char* p = mkdtemp(tmpl);
    path = p ? p : "";
}
TempDir::~TempDir() {
    std::error_code ec;
    // The error_code overload reports a failed removal without throwing from the destructor; an
    // empty path means mkdtemp failed.
    if (!path.empty()) std::filesystem::remove_all(path, ec);
}

}  // namespace sstest
