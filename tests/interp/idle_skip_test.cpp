// Idle skip: a 600-vblank wait leaves the whole machine as it is without
// skipping, and the detector's rules on hand-made loops.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "interp_harness.h"
#include "psx_clock.h"
#include "psx_console.h"
#include "psx_bus_diag.h"
#include "psx_host_options.h"
#include "psx_idle_skip.h"
#include "psx_irq.h"
#include "psx_irq_events.h"
#include "psx_le.h"
#include "psx_memory.h"
#include "psx_scheduler.h"

namespace {

std::string idle_fixture_path(const char* name) { return std::string(KV_BINARY_DIR) + "/fixtures/" + name; }

struct WaitRun {
    std::vector<uint8_t> ram;
    CPUState cpu;
    uint64_t cycles, skips, skipped_cycles;
};

bool run_idle_wait(int32_t idle, WaitRun* out) {
    const std::string rom = idle_fixture_path("bootrom.rom");
    const std::vector<uint8_t> exe = kvtest::read_file(idle_fixture_path("idle_wait.exe"));
    if (exe.empty()) return false;
    char err[256] = {};
    const PsxConsoleConfig config = {.bios_path = rom.c_str(), .disc_path = nullptr};
    EXPECT_TRUE(psx_console_init(&config, err, sizeof err)) << err;
    EXPECT_TRUE(psx_console_load_exe(exe.data(), exe.size(), nullptr, err, sizeof err)) << err;
    g_idle_skip_enabled = idle;
    psx_idle_skip_reset(psx_get_cycle_count());
    const uint64_t skips0 = g_idle_skip_count, cycles0 = g_idle_skip_cycles;
    psx_scheduler_run(psx_console_cpu());
    psx_cyc_batch_flush();
    out->ram.assign(g_psx_ram, g_psx_ram + 0x200000);
    out->cpu = *psx_console_cpu();
    out->cycles = psx_get_cycle_count();
    out->skips = g_idle_skip_count - skips0;
    out->skipped_cycles = g_idle_skip_cycles - cycles0;
    psx_console_shutdown();
    g_idle_skip_enabled = 0;
    return true;
}

size_t first_difference(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    for (size_t i = 0; i < a.size(); ++i)
        if (a[i] != b[i]) return i;
    return a.size();
}

}  // namespace

TEST(IdleSkip, VblankWaitLeavesTheSameMachineAsRunningEveryIteration) {
    WaitRun plain, skipped;
    if (!run_idle_wait(0, &plain)) GTEST_SKIP() << "fixtures not built";
    ASSERT_TRUE(run_idle_wait(1, &skipped));

    EXPECT_EQ(psx_le32(&plain.ram[0x2004]), 600u);  // every frame waited
    EXPECT_EQ(plain.skips, 0u);
    // Each wait and each delay loop skips; most of the run's time is skipped.
    EXPECT_GE(skipped.skips, 1200u);
    EXPECT_GT(skipped.skipped_cycles, skipped.cycles / 2);

    EXPECT_EQ(first_difference(plain.ram, skipped.ram), plain.ram.size()) << "RAM differs";
    EXPECT_EQ(std::memcmp(plain.cpu.r, skipped.cpu.r, sizeof plain.cpu.r), 0);
    EXPECT_EQ(plain.cpu.hi, skipped.cpu.hi);
    EXPECT_EQ(plain.cpu.lo, skipped.cpu.lo);
    EXPECT_EQ(std::memcmp(plain.cpu.cop0, skipped.cpu.cop0, sizeof plain.cpu.cop0), 0);
    EXPECT_EQ(plain.cycles, skipped.cycles);
}

// ---- the detector on hand-made iterations ------------------------------------

namespace {

constexpr uint32_t kLoop = 0x80001000u;
constexpr uint32_t kCounter = 0x80003000u;

class IdleDetector : public ::testing::Test {
  protected:
    CPUState ctx;

    void SetUp() override {
        const std::string rom = idle_fixture_path("bootrom.rom");
        char err[256] = {};
        const PsxConsoleConfig config = {.bios_path = rom.c_str(), .disc_path = nullptr};
        ASSERT_TRUE(psx_console_init(&config, err, sizeof err)) << err;
        psx_cpu_reset(&ctx);
        psx_cpu_install_default_bus(&ctx);
        g_idle_skip_enabled = 1;
        g_idle_skip_ext = 0;
        psx_idle_skip_set_store_tracker(&g_psx_track_last_store, &g_guest_last_store_addr, &g_guest_last_store_val);
        psx_idle_skip_set_store_counter_sites(nullptr, 0);
        psx_idle_skip_reset(psx_get_cycle_count());
    }
    void TearDown() override {
        g_idle_skip_enabled = 0;
        g_idle_skip_ext = 0;
        g_psx_track_last_store = 0;
        psx_idle_skip_set_store_tracker(nullptr, nullptr, nullptr);
        psx_console_shutdown();
    }

    // Puts the vertical blank `cycles` away from now, devices synced.
    void vblank_in(uint32_t cycles) {
        psx_devices_service_to_now();
        psx_write_word(0x1F801070u, 0);  // acknowledge every line
        interrupts_set_cycles_since_vblank(interrupts_get_cycles_since_vblank() + interrupts_cycles_to_vblank() -
                                           cycles);
    }
};

struct LoopCase {
    const char* name;
    std::function<uint32_t(CPUState*, int)> body;  // one iteration; returns its cycles
    int iterations;
    uint64_t skips;
};

}  // namespace

TEST_F(IdleDetector, PollLoopSkipsToTheVblankAfterFourIdenticalIterations) {
    vblank_in(6 * 40 + 100000);
    const uint64_t skips = g_idle_skip_count;
    for (int i = 0; i < 5; ++i) {  // watch, snapshot, three compared iterations
        psx_advance_cycles(40);
        psx_idle_note_check(&ctx, kLoop);
    }
    EXPECT_EQ(g_idle_skip_count, skips);
    psx_advance_cycles(40);
    const uint64_t before = psx_get_cycle_count();
    psx_idle_note_check(&ctx, kLoop);  // the fourth compared iteration
    EXPECT_EQ(g_idle_skip_count, skips + 1);
    EXPECT_EQ(g_idle_skip_last_quantum, 40u);
    EXPECT_EQ(psx_get_cycle_count() - before, 100000u);  // 2,500 iterations
    EXPECT_NE(psx_irq_stat() & 1u, 0u);  // raised by the service the skip caused
}

TEST_F(IdleDetector, LoopsThatAreNotIdleAreNeverSkipped) {
    const LoopCase cases[] = {
        {"I/O access every iteration",
         [](CPUState* c, int) {
             (void)c->read_word(0x1F801074u);
             return 40u;
         },
         40, 0},
        {"40 and 44 cycles in turn", [](CPUState*, int i) { return i & 1 ? 44u : 40u; }, 40, 0},
        {"40,000-cycle iteration", [](CPUState*, int) { return 40000u; }, 12, 0},
        {"two registers move",
         [](CPUState* c, int) {
             --c->r[8], --c->r[9];
             return 40u;
         },
         40, 0},
        {"register moves by two",
         [](CPUState* c, int) {
             c->r[8] -= 2;
             return 40u;
         },
         40, 0},
        {"HI changes",
         [](CPUState* c, int) {
             ++c->hi;
             return 40u;
         },
         40, 0},
        {"RAM counter, store-counter loops off",
         [](CPUState* c, int i) {
             c->write_word(kCounter, 1000u - (uint32_t)i);
             return 40u;
         },
         40, 0},
        {"plain poll loop (control)", [](CPUState*, int) { return 40u; }, 6, 1},
    };
    for (const LoopCase& lc : cases) {
        SCOPED_TRACE(lc.name);
        psx_idle_skip_reset(psx_get_cycle_count());
        ctx.r[8] = ctx.r[9] = 1000;
        vblank_in(400000);
        const uint64_t skips = g_idle_skip_count;
        for (int i = 0; i < lc.iterations; ++i) {
            psx_advance_cycles(lc.body(&ctx, i));
            psx_idle_note_check(&ctx, kLoop);
        }
        EXPECT_EQ(g_idle_skip_count - skips, lc.skips);
    }
}

TEST_F(IdleDetector, CountedLoopsLeaveTheirLastIteration) {
    // A register counted down by one: at 6 when the skip is computed, five
    // iterations are skipped and the loop runs its last one itself.
    ctx.r[8] = 12;
    vblank_in(400000);
    const uint64_t skips0 = g_idle_skip_count;
    const uint64_t before = psx_get_cycle_count();
    for (int i = 0; i < 6; ++i) {
        --ctx.r[8];
        psx_advance_cycles(40);
        psx_idle_note_check(&ctx, kLoop);
    }
    EXPECT_EQ(g_idle_skip_count - skips0, 1u);
    EXPECT_EQ(ctx.r[8], 1u);
    EXPECT_EQ(psx_get_cycle_count() - before, 6u * 40 + 5u * 40);

    // A RAM counter at an audited site, store-counter loops on: the word is
    // moved down through the host writer.
    g_idle_skip_ext = 1;
    const uint32_t site = kLoop + 0x100;
    psx_idle_skip_set_store_counter_sites(&site, 1);
    psx_idle_skip_reset(psx_get_cycle_count());
    vblank_in(400000);
    ctx.write_word(kCounter, 21);
    const uint64_t skips = g_idle_skip_count;
    for (int i = 0; i < 6; ++i) {
        ctx.write_word(kCounter, ctx.read_word(kCounter) - 1);
        psx_advance_cycles(40);
        psx_idle_note_check(&ctx, site);
    }
    EXPECT_EQ(g_idle_skip_count - skips, 1u);
    EXPECT_EQ(psx_read_word(kCounter), 1u);  // 15 when skipping: 14 skipped
}

TEST_F(IdleDetector, StandsStillWhereTheGuestCouldTellOrNobodyAsked) {
    struct Gate {
        const char* name;
        int32_t* flag;
    };
    const Gate gates[] = {{"disabled", &g_idle_skip_enabled}, {"suppressed", &g_idle_note_suppress}};
    for (const Gate& g : gates) {
        SCOPED_TRACE(g.name);
        const int32_t saved = *g.flag;
        *g.flag = g.flag == &g_idle_skip_enabled ? 0 : 1;
        psx_idle_skip_reset(psx_get_cycle_count());
        vblank_in(400000);
        const uint64_t skips = g_idle_skip_count;
        for (int i = 0; i < 20; ++i) {
            psx_advance_cycles(40);
            psx_idle_note_check(&ctx, kLoop);
        }
        EXPECT_EQ(g_idle_skip_count, skips);
        *g.flag = saved;
    }
}

TEST_F(IdleDetector, ConfigureLetsTheEnvironmentWinAndSaysSo) {
    struct Case {
        const char* env_skip;  // null: unset
        const char* env_ext;
        int title_skip, title_ext, sites;
        int32_t enabled, ext;
        const char* out;
    };
    const Case cases[] = {
        {nullptr, nullptr, 1, 0, 0, 1, 0, "psxmorvek: idle_skip enabled\n"},
        {"true", nullptr, 1, 0, 0, 0, 0, "psxmorvek: idle_skip disabled (environment override)\n"},
        {"1", nullptr, 0, 1, 2, 1, 1,
         "psxmorvek: idle_skip enabled (environment override)\n"
         "psxmorvek: idle_skip store-counter loops on, 2 audited site(s)\n"},
        {nullptr, "1", 1, 0, 0, 1, 1,
         "psxmorvek: idle_skip enabled\n"
         "psxmorvek: idle_skip store-counter loops on (environment override), 0 audited site(s) -- none listed, so "
         "nothing is skipped\n"},
    };
    const uint32_t sites[2] = {0x80010000u, 0x80010040u};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.out);
        if (c.env_skip) psx_host_option_set("PSX_IDLE_SKIP", c.env_skip);
        if (c.env_ext) psx_host_option_set("PSX_IDLE_SKIP_EXT", c.env_ext);
        testing::internal::CaptureStdout();
        psx_idle_skip_configure(c.title_skip, c.title_ext, sites, c.sites);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.out);
        EXPECT_EQ(g_idle_skip_enabled, c.enabled);
        EXPECT_EQ(g_idle_skip_ext, c.ext);
        psx_host_option_set("PSX_IDLE_SKIP", nullptr);
        psx_host_option_set("PSX_IDLE_SKIP_EXT", nullptr);
    }
    psx_clock_attach_idle_skip(nullptr);
}

TEST_F(IdleDetector, StateRestoreStartsTheWatchOver) {
    static const PsxClockIdleSkipOps kOps = {.reset = psx_idle_skip_reset};
    psx_clock_attach_idle_skip(&kOps);
    vblank_in(400000);
    for (int i = 0; i < 5; ++i) {  // one compared iteration short of a skip
        psx_advance_cycles(40);
        psx_idle_note_check(&ctx, kLoop);
    }
    psx_cycles_resync_after_restore(&ctx);
    const uint64_t skips = g_idle_skip_count;
    for (int i = 0; i < 5; ++i) {
        psx_advance_cycles(40);
        psx_idle_note_check(&ctx, kLoop);
    }
    EXPECT_EQ(g_idle_skip_count, skips);  // watched from scratch
    psx_advance_cycles(40);
    psx_idle_note_check(&ctx, kLoop);
    EXPECT_EQ(g_idle_skip_count, skips + 1);
    psx_clock_attach_idle_skip(nullptr);
}

TEST_F(IdleDetector, LoopWithInnerCheckPointStopsShortOfTheEvent) {
    // Audited loop head A with a second audited check point B inside the
    // loop, the counter in RAM: the skip leaves the loop before the event,
    // since B would have seen it first.
    g_idle_skip_ext = 1;
    const uint32_t sites[2] = {kLoop, kLoop + 0x20};
    psx_idle_skip_set_store_counter_sites(sites, 2);
    psx_idle_skip_reset(psx_get_cycle_count());
    ctx.write_word(kCounter, 100000);
    // The sixth pass of A (5 x 40 + 20 cycles in) skips; the event is then
    // 10,000 cycles away.
    vblank_in(5 * 40 + 20 + 10000);
    const uint64_t skips = g_idle_skip_count;
    for (int i = 0; i < 6; ++i) {
        psx_advance_cycles(20);
        psx_idle_note_check(&ctx, sites[0]);
        ctx.write_word(kCounter, ctx.read_word(kCounter) - 1);
        psx_advance_cycles(20);
        psx_idle_note_check(&ctx, sites[1]);
    }
    EXPECT_EQ(g_idle_skip_count - skips, 1u);
    EXPECT_EQ(psx_read_word(kCounter), 100000u - 6 - 249);  // (10,000 - 1) / 40 iterations skipped
    EXPECT_EQ(psx_irq_stat() & 1u, 0u);  // short of the vertical blank
}
