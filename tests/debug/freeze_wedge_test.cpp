// The freeze heartbeat's wedge classification and its dump budget.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "psx_freeze.h"

namespace {

// 20 samples (two seconds): frames advance by `step` each, exception
// re-entries by `reentry`, and the function/store/interpreter values move
// unless `pinned`.
std::vector<WedgeWindowRecord> window(uint64_t step, uint64_t reentry, bool pinned) {
    std::vector<WedgeWindowRecord> w;
    // Twenty samples span nineteen steps, so the frame counter rises by 19 * step from first to
    // last: 57 frames for a step of 3. The fourth value is the same in both modes; only the third
    // and fifth move when not pinned.
    for (uint32_t i = 0; i < 20; ++i)
        w.push_back({100 + i * step, i * reentry, pinned ? 5u : 5u + i, 0x80010000u, pinned ? 0x80010040u : i});
    return w;
}

bool mdec_active(uint32_t) { return true; }
bool mdec_idle(uint32_t) { return false; }

// A diversity of -1 means that no count is available, and it does not prevent a spin verdict.
// Neither does a count of 3, but 9 does, because a loop stuck in one place would not run so many
// functions.
TEST(FreezeWedge, ClassifiesTheWindow) {
    struct Case {
        const char* name;
        std::vector<WedgeWindowRecord> w;
        int diversity;
        bool (*mdec)(uint32_t);
        uint32_t kind;
    };
    std::vector<WedgeWindowRecord> back = window(1, 0, false);
    back.back().frame = 50;
    // 19 * 36842 is 699,998 re-entries, and over 30 frames that is about 23,333 a frame, above the
    // limit of 20,000. The case with 60,000 per 3 frames lands exactly on the limit and must pass
    // as healthy.
    std::vector<WedgeWindowRecord> storm = window(1, 36842, false);  // 700,000 re-entries...
    storm.back().frame = storm.front().frame + 30;  // ...over 30 frames
    std::vector<WedgeWindowRecord> five = window(0, 0, false);
    five.back().frame += 5;
    const Case cases[] = {
        {"no frames for two seconds", window(0, 0, false), -1, mdec_idle, WEDGE_HARD_FREEZE},
        {"the frame counter went back", back, -1, mdec_idle, WEDGE_HARD_FREEZE},
        {"five frames in two seconds", five, -1, mdec_idle, WEDGE_SLOW_FRAMES},
        {"30 frames, 700,000 re-entries", storm, -1, mdec_idle, WEDGE_REENTRY_STORM},
        {"exactly 20,000 a frame is no storm", window(3, 60000, false), -1, mdec_idle, WEDGE_NONE},
        {"healthy", window(3, 0, false), -1, mdec_idle, WEDGE_NONE},
        {"pinned with frames: a spin", window(3, 0, true), 3, mdec_idle, WEDGE_SPIN_FREEZE},
        {"pinned, nine functions ran", window(3, 0, true), 9, mdec_idle, WEDGE_NONE},
        {"pinned while a movie plays", window(3, 0, true), -1, mdec_active, WEDGE_NONE},
        {"pinned, no MDEC probe", window(3, 0, true), -1, nullptr, WEDGE_SPIN_FREEZE},
    };
    for (const Case& c : cases)
        EXPECT_EQ(freeze_wedge_classify(c.w.data(), int(c.w.size()), c.diversity, c.mdec), c.kind) << c.name;
    // A null window is classified as no wedge even when the sample count is not zero.
    EXPECT_EQ(freeze_wedge_classify(nullptr, 20, -1, nullptr), uint32_t(WEDGE_NONE));
    EXPECT_STREQ(freeze_wedge_kind_name(WEDGE_SPIN_FREEZE), "spin_freeze");
    EXPECT_STREQ(freeze_wedge_kind_name(99), "unknown");
}

// The profile samples the diversity count walks: function i % `fns` at
// index i; every `exc`-th (0: none) taken in an exception; below `held`
// not found.
struct FakeProfile {
    uint32_t fns = 1, exc = 0;
    uint64_t held = 0;
};
// Kept at file scope because the sample callback has no context argument through which a case
// could pass its profile.
FakeProfile s_profile;
int fake_sample(uint64_t i, uint32_t* fn, int* in_exc) {
    // Returns before writing either output, so the caller may use them only when the result is 1.
    if (i < s_profile.held) return 0;
    *fn = 0x80010000u + uint32_t(i % s_profile.fns) * 4;
    *in_exc = s_profile.exc && i % s_profile.exc == 0;
    return 1;
}

TEST(FreezeWedge, CountsTheFunctionsOfTheWindow) {
    struct Case {
        const char* name;
        FakeProfile p;
        uint64_t first, end, oldest;
        int want;
    };
    // The window runs from first up to but not including end, so 50 to 50 is empty. The count
    // stops at 9, which stands for more than eight, and is -1 when no sample was usable. With ten
    // functions and every second sample in an exception, only indices 1, 3, 5, 7 and 9 modulo 10
    // remain, giving 5. Starting at 95 leaves samples 95 to 99, and holding from 97 leaves three.
    const Case cases[] = {
        {"one function", {1, 0, 0}, 0, 100, 0, 1},
        {"eight functions", {8, 0, 0}, 0, 100, 0, 8},
        {"a ninth stops the count", {1000, 0, 0}, 0, 100, 0, 9},
        {"no samples in the window", {1, 0, 0}, 50, 50, 0, -1},
        {"every sample in an exception", {3, 1, 0}, 0, 10, 0, -1},
        {"exception samples skipped: only the odd functions", {10, 2, 0}, 0, 100, 0, 5},
        {"samples overwritten before `oldest` are not walked", {1000, 0, 0}, 0, 100, 95, 5},
        {"samples not found are skipped", {1000, 0, 97}, 0, 100, 0, 3},
    };
    for (const Case& c : cases) {
        s_profile = c.p;
        EXPECT_EQ(freeze_window_fn_diversity(c.first, c.end, c.oldest, fake_sample), c.want) << c.name;
    }
    EXPECT_EQ(freeze_window_fn_diversity(0, 10, 0, nullptr), -1);
}

// Feeds ticks: 'h' healthy, 'H' hard freeze, 'S' slow frames; a dump the
// policy asks for succeeds. Returns the dumps written.
uint32_t run(FreezeDumpPolicy& p, const std::string& ticks, int repeat_healthy = 0) {
    uint32_t dumps = 0;
    for (char t : ticks) {
        const uint32_t kind = t == 'H' ? WEDGE_HARD_FREEZE : t == 'S' ? WEDGE_SLOW_FRAMES : WEDGE_NONE;
        // Only healthy ticks are stretched, so "HhH" with 600 means one hard freeze, 600 healthy
        // ticks and another hard freeze. With 0, each letter is a single tick.
        const int n = t == 'h' && repeat_healthy ? repeat_healthy : 1;
        for (int i = 0; i < n; ++i)
            if (freeze_dump_policy_observe(&p, kind, 0)) {
                // The policy learns the outcome only from this call, so it must follow each
                // observe that asks for a dump.
                freeze_dump_policy_record_result(&p, 1);
                ++dumps;
            }
    }
    return dumps;
}

TEST(FreezeWedge, DumpBudgetAndRefill) {
    struct Case {
        const char* name;
        std::string ticks;
        int healthy_run;
        uint32_t dumps;
    };
    // A continuing episode is dumped once. Thirty healthy ticks do not restore the budget but 600
    // do, and only one such refill is granted. A hard freeze after slow frames earns a second dump
    // without any healthy ticks between.
    const Case cases[] = {
        {"one episode, one dump", "HHHHH", 0, 1},
        {"two hard freezes 30 healthy ticks apart", "HhH", 30, 1},
        {"two hard freezes 600 healthy ticks apart", "HhH", 600, 2},
        {"a third after a second refill window: never", "HhHhH", 600, 2},
        {"slow frames escalating to a hard freeze", "SSH", 0, 2},
    };
    for (const Case& c : cases) {
        FreezeDumpPolicy p = {};
        EXPECT_EQ(run(p, c.ticks, c.healthy_run), c.dumps) << c.name;
    }
    // One policy is carried through the checks below, so their order matters. The suppressed tick
    // must not use up the dump, which the next tick still gets, and the failed attempt is counted
    // but leaves the episode open for another try.
    FreezeDumpPolicy p = {};
    EXPECT_EQ(freeze_dump_policy_observe(&p, WEDGE_HARD_FREEZE, 1), 0) << "a fatal reason suppresses dumps";
    EXPECT_EQ(freeze_dump_policy_observe(&p, WEDGE_HARD_FREEZE, 0), 1);
    freeze_dump_policy_record_result(&p, 0);
    EXPECT_EQ(p.failed_dumps, 1u);
    EXPECT_EQ(freeze_dump_policy_observe(&p, WEDGE_HARD_FREEZE, 0), 1) << "a failed dump is retried";
}

TEST(FreezeWedge, DumpFileNames) {
    char name[128];
    ASSERT_TRUE(freeze_dump_format_path(name, sizeof name, "psx-runtime", 1700000000, 0));
    EXPECT_STREQ(name, "psx_freeze_dump_psx-runtime_1700000000_0.json");
    // The fixed prefix "psx_freeze_dump_" alone fills all 16 bytes and leaves no room for a
    // terminator, so formatting has to report failure.
    char small[16];
    EXPECT_FALSE(freeze_dump_format_path(small, sizeof small, "psx-runtime", 1700000000, 1));
}

}  // namespace
