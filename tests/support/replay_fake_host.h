// A fake replay host for tests and benchmarks: a "machine" whose RAM and
// cycle counter follow the input it is fed, so a recording played back
// reproduces it exactly unless a case changes it.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "psx_replay.h"
#include "psx_replay_file.h"

// A single global machine and a table of captureless callbacks that answer for it stand in for a
// real host. Feeding a frame changes one RAM byte and the cycle count, and the digest, RAM and
// cycle slots read those back, so equal inputs give equal answers. A test steers the rest through
// the machine's plain fields, which the slots read at the time of each call. The machine outlives
// a test case, so a case that needs a known start must assign a new one first.
struct FakeReplayMachine {
    std::vector<uint8_t> ram = std::vector<uint8_t>(REPLAY_RAM_BYTES, 0);
    uint64_t cycle = 0;
    int cycle_reads = 0;  // one a checkpoint
    uint64_t profile = 0x10;
    // Added to the av part of the digest alone, so a nonzero value makes that part differ while
    // core, aux and ext still agree.
    uint32_t av_offset = 0;
    // take_anchor returns 0 until this is set. Taking an anchor does not clear it, so later calls
    // keep handing out new ones.
    bool anchor_ready = false;
    bool capture_failed = false;
    std::vector<std::string> notices;

    // The frame's input moves the machine on.
    void run_frame(uint16_t buttons, uint64_t frame) {
        // Frame 10 with buttons 0x0F writes 0x0F ^ 0x0A = 0x05 at index 10 * 7 = 70. The index
        // pattern repeats after 4096 frames. The high byte of the buttons is lost in the cast.
        ram[size_t(frame % 4096) * 7 % ram.size()] = uint8_t(buttons ^ frame);
        // A frame costs 1000 to 1255 cycles by the low button byte, so inputs that differ only in
        // the high byte leave the same machine.
        cycle += 1000 + (buttons & 0xFF);
    }
    // Matches a whole notice exactly; part of one is not enough.
    bool noticed(const std::string& text) const {
        return std::find(notices.begin(), notices.end(), text) != notices.end();
    }
};

namespace replay_fake {

inline FakeReplayMachine g_m;

// Cuts text that is too long and still ends it with a zero; a null or zero-sized buffer is left
// alone.
inline void copy_text(char* out, size_t size, const char* s) {
    if (out && size) std::snprintf(out, size, "%s", s);
}

}  // namespace replay_fake

// The one machine the fake host table below answers for.
inline FakeReplayMachine& replay_fake_machine() { return replay_fake::g_m; }

// Every slot filled, over replay_fake_machine().
inline const ReplayHostOps kReplayFakeHost = {
    .osd = [](const char* m, uint32_t) { replay_fake::g_m.notices.emplace_back(m ? m : ""); },
    .identity =
        [](ReplayIdentity* out, char*, size_t) {
            *out = ReplayIdentity{};
            replay_fake::copy_text(out->build, sizeof out->build, std::string(40, '7').c_str());
            replay_fake::copy_text(out->serial, sizeof out->serial, "KVDM-00001");
            replay_fake::copy_text(out->bios_stem, sizeof out->bios_stem, "bootrom");
            replay_fake::copy_text(out->boot_mode, sizeof out->boot_mode, "lle");
            out->disc_digest_kind = 1;
            out->disc_digest[3] = 5;
            return 1;
        },
    .at_power_on = [] { return replay_frontend_frame() == 0; },
    .note_state_restored = [] {},
    .can_record = [](char*, size_t) { return true; },
    .input_contract =
        [](uint64_t* profile, char*, size_t) {
            *profile = replay_fake::g_m.profile;
            return true;
        },
    .settings_capture = [](char* b, size_t n) { replay_fake::copy_text(b, n, "cd_speed=2\n"); },
    .settings_apply = [](const char*, char* u, size_t n) { replay_fake::copy_text(u, n, ""); },
    .settings_restore = [] {},
    .product = [](char* b, size_t n) { replay_fake::copy_text(b, n, "platform=linux-x64\n"); },
    .state_digest =
        [](ReplayDigest* d) {
            // The low 32 bits of the cycle count. It is a sum over frames, so swapping two frames'
            // buttons leaves it unchanged.
            d->core = uint32_t(replay_fake::g_m.cycle);
            d->av = 2 + replay_fake::g_m.av_offset;
            d->aux = 3;
            d->ext = 4;
            return true;
        },
    .ram = [] { return static_cast<const uint8_t*>(replay_fake::g_m.ram.data()); },
    .cycle =
        [] {
            // Counts reads through this slot only; the digest takes the field directly and does
            // not add to it.
            ++replay_fake::g_m.cycle_reads;
            return replay_fake::g_m.cycle;
        },
    .cards_capture =
        [](uint8_t* b, uint32_t* mask) {
            // The buffer must have room for two cards.
            std::memset(b, 0x11, 2 * size_t(REPLAY_CARD_BYTES));
            *mask = 3;
            return true;
        },
    .cards_install = [](const uint8_t*, uint32_t) { return true; },
    .cards_restore = [] {},
    .boot_path = [](char* b, size_t n) { replay_fake::copy_text(b, n, ""); },
    .request_anchor = [] { return true; },
    .take_anchor =
        [](uint8_t** blob, size_t* len, uint8_t* cards, uint32_t* mask) {
            // The blob below is a new malloc block at each call and no pointer to it is kept here,
            // so releasing it falls to the caller.
            if (!replay_fake::g_m.anchor_ready) return 0;
            *blob = static_cast<uint8_t*>(std::malloc(16));
            std::memset(*blob, 0x42, 16);
            *len = 16;
            std::memset(cards, 0x11, 2 * size_t(REPLAY_CARD_BYTES));
            *mask = 3;
            return 1;
        },
    .load_anchor = [](const uint8_t*, size_t) { return true; },
    .anchor_load_failed = [] { return false; },
    .anchor_loaded = [] { return true; },
    .cancel_anchor_load = [] {},
    .finish_capture = [] { return replay_fake::g_m.capture_failed; },
    // No native code loader: no units, none present.
    .code_set =
        [](int* count) {
            *count = 0;
            return std::string();
        },
    .code_watch = [](void (*)(int, const char*)) {},
    .code_admit = [](bool) {},
    .code_admit_unit = [](const char*) { return true; },
    .code_unit = [](const char*, bool) { return 0; },
    .code_rescan = [] {},
    .code_capture_schedule = [](int) {},
    .code_capture = [] { return -1; },
};
