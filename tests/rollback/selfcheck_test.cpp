// The self-check's settings, its generated input, and whole windows on the
// demo machine in this process: a deterministic run passes, host-time noise
// planted in guest RAM fails naming ram, code rewritten between the snapshot
// and its load replays as loaded, and refused reloads abort.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "demo_machine.h"
#include "psx_code_tracking.h"
#include "psx_console.h"
#include "psx_host_options.h"
#include "psx_host_time.h"
#include "psx_memory.h"
#include "psx_savestate.h"
#include "psx_selfcheck.h"
#include "psx_sio.h"

namespace {

void set(const char* name, const char* value) { psx_host_option_set(name, value); }

void clear_settings() {
    for (const char* n : {"PSX_RB_SELFCHECK", "PSX_RB_SELFCHECK_INTERVAL", "PSX_RB_SELFCHECK_SPAN",
                          "PSX_RB_SELFCHECK_FAULT", "PSX_RB_SELFCHECK_PRIME", "PSX_RB_SELFCHECK_MASH",
                          "PSX_RB_SELFCHECK_MASH_RATE", "PSX_RB_SELFCHECK_MASH_SEED"})
        set(n, nullptr);
}

}  // namespace

TEST(SelfcheckSettings, ValuesAreClamped) {
    struct Case {
        const char* name;
        const char* value;
        uint32_t SelfcheckSettings::*field;
        uint32_t expect;
    };
    const Case cases[] = {
        {"PSX_RB_SELFCHECK_INTERVAL", "50", &SelfcheckSettings::interval, 120},
        {"PSX_RB_SELFCHECK_INTERVAL", "5000000", &SelfcheckSettings::interval, 1000000},
        {"PSX_RB_SELFCHECK_INTERVAL", nullptr, &SelfcheckSettings::interval, 600},
        {"PSX_RB_SELFCHECK_SPAN", "500", &SelfcheckSettings::span, 120},
        {"PSX_RB_SELFCHECK_SPAN", "2", &SelfcheckSettings::span, 4},
        {"PSX_RB_SELFCHECK_PRIME", "9", &SelfcheckSettings::prime, 4},
        {"PSX_RB_SELFCHECK_PRIME", "0", &SelfcheckSettings::prime, 0},
        {"PSX_RB_SELFCHECK_MASH_RATE", "0", &SelfcheckSettings::rate, 1},
        {"PSX_RB_SELFCHECK_MASH_RATE", "250", &SelfcheckSettings::rate, 100},
        {"PSX_RB_SELFCHECK_MASH_SEED", "0", &SelfcheckSettings::seed, 1},
        {"PSX_RB_SELFCHECK_MASH_SEED", nullptr, &SelfcheckSettings::seed, 12648430},
    };
    for (const Case& c : cases) {
        clear_settings();
        set(c.name, c.value);
        const SelfcheckSettings s = psx_selfcheck_read_settings();
        EXPECT_EQ(s.*c.field, c.expect) << c.name << "=" << (c.value ? c.value : "(unset)");
    }
    clear_settings();
}

TEST(SelfcheckMash, TheGeneratorsFirstWords) {
    struct Case {
        uint32_t seed;
        uint16_t words[8];
    };
    const Case cases[] = {
        {1, {0xF5FF, 0xF5FF, 0xF5FF, 0xFFFF, 0xFDDF, 0xFDDF, 0xFDDF, 0xFDDF}},
        {12648430, {0x7F7F, 0x7F7F, 0xFCBF, 0xFCBF, 0xFCBF, 0xFCBF, 0xF9FF, 0xF9FF}},
    };
    for (const Case& c : cases) {
        SelfcheckMash m;
        psx_selfcheck_mash_reset(&m, c.seed);
        for (int i = 0; i < 8; ++i) {
            psx_selfcheck_mash_step(&m, 75);
            EXPECT_EQ(m.word, c.words[i]) << "seed " << c.seed << " word " << i;
        }
    }
    SelfcheckMash zero, one;
    psx_selfcheck_mash_reset(&zero, 0);
    psx_selfcheck_mash_reset(&one, 1);
    for (int i = 0; i < 50; ++i) {
        psx_selfcheck_mash_step(&zero, 75);
        psx_selfcheck_mash_step(&one, 75);
        ASSERT_EQ(zero.word, one.word) << "a seed of 0 is 1";
    }
    SelfcheckMash seldom;
    psx_selfcheck_mash_reset(&seldom, 7);
    for (int i = 0; i < 200; ++i) psx_selfcheck_mash_step(&seldom, 1);
    EXPECT_LT(seldom.edges, 20u) << "a 1% rate presses seldom";
}

namespace {

std::string s_err;

void frame_step() {
    psx_selfcheck_finish_frame(0);
    psx_selfcheck_flush_load();
}

// Host time written into guest RAM: different on every replay.
void plant_noise() {
    const uint64_t t = psx_host_perf_counter();
    std::memcpy(memory_get_ram_ptr() + 0x180000, &t, sizeof t);
}

// The demo's vertical-blank wait polls I_STAT: "lw v0,0x1070(s0)", its
// load-delay nop, "andi v0,v0,1". Its RAM offset (0 when not found).
uint32_t find_poll_slot() {
    const uint8_t* ram = memory_get_ram_ptr();
    for (uint32_t at = 0x10000; at + 12 <= 0x200000; at += 4) {
        uint32_t w[3];
        std::memcpy(w, ram + at, sizeof w);
        if (w[0] == 0x8E021070u && w[1] == 0 && w[2] == 0x30420001u) return at + 4;
    }
    return 0;
}

uint32_t s_poll_slot = 0;

// Code the guest runs every frame rewritten once the window's snapshot is
// taken, as a loader would (its page marked written): the poll's delay slot
// becomes "sw sp,0x7F00(zero)" and stays so for the rest of the pass, long
// enough for the interpreter to trust its decoded run by the page alone.
void rewrite_code() {
    if (!s_poll_slot) s_poll_slot = find_poll_slot();
    if (!s_poll_slot) return;
    constexpr uint32_t kStore = 0xAC1D7F00u;
    uint8_t* at = memory_get_ram_ptr() + s_poll_slot;
    uint32_t now;
    std::memcpy(&now, at, sizeof now);
    if (now == kStore) return;
    std::memcpy(at, &kStore, sizeof kStore);
    dirty_ram_note_write(s_poll_slot, 4);
}

void damage_snapshot() {
    size_t len = 0;
    if (uint8_t* img = psx_selfcheck_snapshot(&len); img && len > 16) std::memset(img, 0, 4);  // no magic
}

void apply_pad(int port, uint16_t buttons, const uint8_t sticks[4], int) {
    sio_set_pad_state_slot(port, buttons);
    sio_set_pad_sticks(port, sticks[0], sticks[1], sticks[2], sticks[3]);
}

// One window of 8 frames, no warm-up, on the demo; its log lines.
std::string run_window(void (*probe)(), uint32_t frames = 120, bool save_states = false) {
    if (!rbtest::boot_demo()) return "";
    clear_settings();
    set("PSX_RB_SELFCHECK", "1");
    set("PSX_RB_SELFCHECK_INTERVAL", "120");
    set("PSX_RB_SELFCHECK_SPAN", "8");
    set("PSX_RB_SELFCHECK_PRIME", "0");
    static const SelfcheckFrontendOps kOps = {.apply_pad = apply_pad, .snap_loaded = [] {}};
    psx_selfcheck_attach_frontend(&kOps);
    if (save_states) {
        savestate_configure("", memory_get_bios_checksum(), 0x80010000u, "", 0);
        savestate_install();
    }
    testing::internal::CaptureStderr();
    psx_selfcheck_init(psx_console_cpu(), memory_get_bios_checksum(), 0x80010000u);
    psx_selfcheck_set_first_window(60);
    psx_selfcheck_set_frame_probe(probe);
    rbtest::run_frames(frames, frame_step);
    psx_selfcheck_set_frame_probe(nullptr);
    psx_selfcheck_shutdown();
    psx_selfcheck_attach_frontend(nullptr);
    clear_settings();
    if (save_states) {
        savestate_uninstall();
        savestate_unconfigure();
    }
    rbtest::shutdown_demo();
    return testing::internal::GetCapturedStderr();
}

}  // namespace

TEST(SelfcheckWindow, TheDemoReplaysExactly) {
    const std::string log = run_window(nullptr);
    if (log.empty()) GTEST_SKIP() << "fixtures not built";
    EXPECT_NE(log.find("psxmorvek: selfcheck win#1 PASS warm-resim(#2vs#3) 8/8; cold(#1vs#2) mismatched=0/8; "
                       "restore-drift 0/8 (pass=1 fail=0)"),
              std::string::npos)
        << log;
    EXPECT_EQ(log.find("FAIL"), std::string::npos);
}

TEST(SelfcheckWindow, HostTimeInGuestRamFailsNamingRam) {
    const std::string log = run_window(plant_noise);
    if (log.empty()) GTEST_SKIP() << "fixtures not built";
    EXPECT_NE(log.find("psxmorvek: selfcheck win#1 FAIL warm-resim(#2vs#3) mismatched=8/8 first_idx=0"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("DIVERGE idx=0 parts=ram "), std::string::npos) << log;
}

// The load puts back the code the snapshot holds: every replay runs that,
// not what the interpreter decoded from the words the load overwrote.
TEST(SelfcheckWindow, CodeRewrittenAfterTheSnapshotReplaysAsLoaded) {
    s_poll_slot = 0;
    const std::string log = run_window(rewrite_code);
    if (log.empty()) GTEST_SKIP() << "fixtures not built";
    ASSERT_NE(s_poll_slot, 0u) << "the demo's vertical-blank poll was not found";
    EXPECT_NE(log.find("psxmorvek: selfcheck win#1 PASS warm-resim(#2vs#3) 8/8; cold(#1vs#2) mismatched=0/8; "
                       "restore-drift 0/8 (pass=1 fail=0)"),
              std::string::npos)
        << log;
}

// A save asked for while a window records or replays, and a reload the
// loader refuses, end the window; no pass runs after a refused load.
TEST(SelfcheckWindow, EachAbortReason) {
    struct Case {
        void (*probe)();
        const char* reason;
    };
    static bool s_asked = false;
    const Case cases[] = {
        {damage_snapshot, "snap load failed"},
        {[] {
             if (!s_asked && !psx_selfcheck_replay_input()) s_asked = savestate_request_save(0);
         },
         "user savestate during record"},
        {[] {
             if (!s_asked && psx_selfcheck_replay_input()) s_asked = savestate_request_save(0);
         },
         "user savestate during replay"},
    };
    for (const Case& c : cases) {
        s_asked = false;
        const std::string log = run_window(c.probe, 120, true);
        if (log.empty()) GTEST_SKIP() << "fixtures not built";
        EXPECT_NE(log.find(std::string("psxmorvek: selfcheck win#1 aborted (") + c.reason + ")"), std::string::npos)
            << c.reason << "\n"
            << log;
        EXPECT_EQ(log.find("PASS"), std::string::npos) << c.reason;
        if (std::string(c.reason) == "snap load failed") {
            EXPECT_EQ(log.find("replay#1 begin"), std::string::npos) << "no pass ran on a half-loaded machine";
        }
    }
}
