// The lockstep shadow: a recorded run of interpreted code replays clean, is
// fed its recorded loads, and an injected divergence is reported with its
// address; the function check's arming and counting.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "interp_harness.h"
#include "psx_bus_hooks.h"
#include "psx_debug.h"
#include "psx_precise.h"

using namespace mips;

namespace {

constexpr uint32_t kTable = 0x80020000u;

// Two loads, three stores and a byte load: the program whose traffic the
// shadow records. `bump` is the immediate added to the first word.
std::vector<uint32_t> program(int32_t bump, int32_t store_off) {
    return {
        lui(t1, 0x8002),
        lw(t2, 0, t1),
        nop(),
        addiu(t2, t2, bump),
        sw(t2, store_off, t1),
        lw(t3, 4, t1),
        nop(),
        addu(t3, t3, t2),
        sw(t3, 0x104, t1),
        sh(t3, 0x108, t1),
        lb(a0, 1, t1),
        nop(),
        nop(),
    };
}

struct Replay {
    int32_t ok, consumed, kind, pc, addr, expected, actual;
};

class LockstepShadow : public ::testing::Test {
  protected:
    CPUState ctx;
    uint32_t end = 0;

    void SetUp() override {
        ASSERT_TRUE(kvtest::machine_reset(&ctx));
        ls_reset_for_tests();
        kvtest::poke_word(kTable, 0x11111111u);
        kvtest::poke_word(kTable + 4, 0x22222222u);
    }
    void TearDown() override { ls_reset_for_tests(); }

    void load(const std::vector<uint32_t>& words) {
        kvtest::poke_words(kvtest::kCodeBase, words);
        end = kvtest::kCodeBase + 4 * (uint32_t)words.size() - 8;
    }
    void run() {
        for (uint32_t r : {t1, t2, t3, a0}) ctx.r[r] = 0;
        kvtest::step_until(&ctx, kvtest::kCodeBase, end);
    }
    Replay replay() {
        Replay r = {};
        EXPECT_EQ(ls_shadow_replay_begin(), 1);
        run();
        r.ok = ls_shadow_replay_end(&r.consumed, &r.kind, &r.pc, &r.addr, &r.expected, &r.actual);
        return r;
    }
    int32_t record() {
        EXPECT_EQ(ls_shadow_record_begin(), 1);
        run();
        int32_t n = 0, exc = -1;
        EXPECT_EQ(ls_shadow_record_end(&n, &exc), 1);
        EXPECT_EQ(exc, 0);
        return n;
    }
};

}  // namespace

TEST_F(LockstepShadow, RecordsEveryAccessWithItsValue) {
    load(program(5, 0x100));
    ASSERT_EQ(record(), 6);
    struct Want {
        uint8_t kind, width;
        uint32_t addr, value;
    };
    const Want want[] = {
        {0, 4, kTable, 0x11111111u},         {1, 4, kTable + 0x100, 0x11111116u}, {0, 4, kTable + 4, 0x22222222u},
        {1, 4, kTable + 0x104, 0x33333338u}, {1, 2, kTable + 0x108, 0x3338u},     {0, 1, kTable + 1, 0x11u},
    };
    for (int i = 0; i < 6; ++i) {
        SCOPED_TRACE(i);
        const PsxLsEntry* e = ls_trace_entry(i);
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(e->kind, want[i].kind);
        EXPECT_EQ(e->width, want[i].width);
        EXPECT_EQ(e->addr, want[i].addr);
        EXPECT_EQ(e->value & (e->width == 4 ? 0xFFFFFFFFu : (1u << (8 * e->width)) - 1), want[i].value);
    }
    EXPECT_EQ(kvtest::peek_word(kTable + 0x100), 0x11111116u);  // recording performs the accesses
}

TEST_F(LockstepShadow, ReplayIsFedTheRecordedLoadsAndReportsTheFirstDivergence) {
    load(program(5, 0x100));
    ASSERT_EQ(record(), 6);
    // Memory changed after the recording: the replay still sees the recorded
    // values, and performs no store.
    kvtest::poke_word(kTable, 0x99999999u);
    kvtest::poke_word(kTable + 0x100, 0);
    Replay same = replay();
    EXPECT_EQ(same.ok, 1);
    EXPECT_EQ(same.consumed, 6);
    EXPECT_EQ(ctx.r[t2], 0x11111116u);
    EXPECT_EQ(kvtest::peek_word(kTable + 0x100), 0u);

    struct Case {
        const char* name;
        int32_t bump, store_off;
        int32_t kind;
        uint32_t addr, expected, actual;
        int32_t consumed;
    };
    const Case cases[] = {
        // Another value stored at the right place: later operations still match.
        {"store of another value", 6, 0x100, 3, kTable + 0x100, 0x11111117u, 0x11111116u, 6},
        // A store at another address: the cursor stays at the recorded store.
        {"store at another address", 5, 0x10C, 2, kTable + 0x10C, kTable + 0x10C, kTable + 0x100, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        load(program(c.bump, c.store_off));
        Replay r = replay();
        EXPECT_EQ(r.ok, 0);
        EXPECT_EQ(r.kind, c.kind);
        EXPECT_EQ((uint32_t)r.addr, c.addr);
        EXPECT_EQ((uint32_t)r.expected, c.expected);
        EXPECT_EQ((uint32_t)r.actual, c.actual);
        EXPECT_EQ(r.consumed, c.consumed);
    }

    // One load more than recorded: the overrun fails the replay, the load reads 0.
    std::vector<uint32_t> longer = program(5, 0x100);
    longer.insert(longer.end() - 2, {lw(v0, 0, t1), nop()});
    load(longer);
    ctx.r[v0] = 0xDEADBEEFu;
    Replay over = replay();
    EXPECT_EQ(over.ok, 0);
    EXPECT_EQ(over.consumed, 6);
    EXPECT_EQ(ctx.r[v0], 0u);
}

TEST_F(LockstepShadow, ModesRefuseEachOther) {
    EXPECT_EQ(ls_shadow_replay_end(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr), 0);  // none ran
    EXPECT_EQ(ls_shadow_record_end(nullptr, nullptr), 0);
    ASSERT_EQ(ls_shadow_record_begin(), 1);
    EXPECT_EQ(ls_shadow_record_begin(), 0);
    EXPECT_EQ(ls_shadow_replay_begin(), 0);
    ls_shadow_record_unreplayable();  // an isolated-cache store was seen
    EXPECT_EQ(ls_shadow_record_end(nullptr, nullptr), 0);
    EXPECT_EQ(ls_shadow_replay_begin(), 0);  // never replayed
    ASSERT_EQ(ls_shadow_record_begin(), 1);
    ASSERT_EQ(ls_shadow_record_end(nullptr, nullptr), 1);
    ASSERT_EQ(ls_shadow_replay_begin(), 1);
    EXPECT_EQ(ls_shadow_record_begin(), 0);
    ls_shadow_abort();
    EXPECT_EQ(g_ls_mode, 0);
    EXPECT_EQ(g_ls_replay_active, 0);
    EXPECT_EQ(ls_shadow_record_begin(), 1);
    ls_shadow_abort();
}

TEST_F(LockstepShadow, FunctionCheckArmsAndCountsInItsWindow) {
    ls_func_set_window(10, 20);
    const uint64_t frame0 = s_frame_count;
    s_frame_count = 15;
    ls_func_enter(0x80010000u, &ctx);
    EXPECT_NE(g_psx_debug_block_interest & 4u, 0u);
    ls_func_exit(0x80010000u, &ctx, 1);  // no recording was started for it
    EXPECT_EQ(g_psx_debug_block_interest & 4u, 0u);
    s_frame_count = 25;
    ls_func_enter(0x80010000u, &ctx);
    ls_func_exit(0x80010000u, &ctx, 1);
    s_frame_count = frame0;

    PsxLsFuncCounters c = {};
    ls_func_counters(&c);
    EXPECT_EQ(c.skipped_unhandled, 1u);
    EXPECT_EQ(c.skipped_disabled, 1u);
    char buf[1024];
    const int32_t n = ls_get_func_json(buf, sizeof buf);
    EXPECT_EQ(n, (int32_t)std::string(buf).size());
    const std::string j = buf;
    EXPECT_NE(j.find("\"found\":0,\"kind\":\"none\""), std::string::npos) << j;
    EXPECT_NE(j.find("\"skipped_unhandled\":1,"), std::string::npos) << j;
    EXPECT_NE(j.find("\"skipped_disabled\":1,\"window\":[10,20]"), std::string::npos) << j;
    // A short buffer holds a cut, terminated text.
    EXPECT_EQ(ls_get_diverge_json(buf, 16), 15);
    EXPECT_EQ(std::string(buf), "{\"found\":0,\"kin");
}

TEST_F(LockstepShadow, AnEscapeEndsAnArmedCheckAndARunningSlice) {
    ls_func_set_window(1, 100);
    const uint64_t frame0 = s_frame_count;
    s_frame_count = 5;
    ls_func_enter(0x80010000u, &ctx);  // the call's host frames are then abandoned
    g_precise_mode = 1;
    psx_precise_reset_after_escape();
    EXPECT_EQ(g_precise_mode, 0);
    EXPECT_EQ(g_psx_debug_block_interest & 4u, 0u);
    ls_func_enter(0x80010000u, &ctx);  // armed again, not a conflict
    ls_func_exit(0x80010000u, &ctx, 1);
    s_frame_count = frame0;
    PsxLsFuncCounters c = {};
    ls_func_counters(&c);
    EXPECT_EQ(c.skipped_conflict, 0u);
    EXPECT_EQ(c.skipped_unhandled, 1u);
}
