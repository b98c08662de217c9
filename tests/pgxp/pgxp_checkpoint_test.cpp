// Checkpoints put every shadow back exactly (the whole shadow's hash), the
// geometry-correction table's journal, and the arming of a game session from
// settings, environment overrides and mod requests.
#include <gtest/gtest.h>

#include <string>

#include "pgxp_test_util.h"

using namespace pgxptest;

namespace {

// Drives the shadow-tracking hooks directly with hand-made instruction words and compares the
// state before and after a checkpoint or a session start. The fixture seeds one precise vertex
// into two memory words and a register. Its tests then disturb that state inside a checkpoint and
// judge the rollback by a hash of the whole shadow or by single probes. The arming test needs no
// fixture: it feeds settings, environment and a mod request to psx_pgxp_session_arm, then checks
// both the returned plan and the layer's live getters. The layer's state is global, so
// layer_defaults() runs before and after the work.
constexpr uint32_t kA = 0x80040000u, kB = 0x80040010u, kScratchWord = 0x1F800020u;

// Guest-visible effects reduced to hook calls (the interpreter's calls).
void sw(uint32_t rt, uint32_t address, uint32_t value) { psx_pgxp_store(nullptr, mips::sw(rt, 0, 0), address, value); }
// The instruction word names just rt; base and offset stay 0 because the effective address is
// passed separately. The caller supplies the word the load would have read.
void lw(uint32_t rt, uint32_t address, uint32_t value) { psx_pgxp_load(nullptr, mips::lw(rt, 0, 0), address, value); }

// Seeds the state the tests start from: tracking and CPU mode on, the vertex (12.25, 34.125)
// shadowed at kA and kScratchWord, and the same shadow in register 8.
struct Checkpoints : ::testing::Test {
    void SetUp() override {
        layer_defaults();
        ASSERT_EQ(pgxp_set_enabled(1), 1);
        pgxp_set_cpu_mode(1);
        // A precise vertex in SXY2, stored to two words and loaded into a register.
        pgxp_gte_push_sxy(12 * 65536 + 0x4000, 34 * 65536 + 0x2000, 500, (34u << 16) | 12u);
        // 14 is the GTE data register number of SXY2, where the push has just put the vertex, so
        // the push has to come first.
        pgxp_store_gte_reg(kA, 14);
        pgxp_store_gte_reg(kScratchWord, 14);
        lw(8, kA, (34u << 16) | 12u);
    }
    void TearDown() override { layer_defaults(); }
};

// Disturbs registers, RAM, scratchpad, the GTE FIFO and the generation in one checkpoint, so that
// a kind of state left out of the rollback shows up in the hash.
TEST_F(Checkpoints, RollbackRestoresTheWholeShadow) {
    const uint64_t before = pgxp_test_shadow_hash();
    // An entry counts as current when its generation matches the global one. If rollback restored
    // the entries but not this counter, they would read as stale.
    const uint32_t gen = pgxp_test_generation();
    gte_precision_checkpoint_begin();
    sw(8, kB, (34u << 16) | 12u);  // a new entry
    // Two writes to one word: rollback must bring back what stood before the first, not the 7 in
    // between.
    sw(0, kA, 7);  // the same entry twice
    sw(0, kA, 9);
    pgxp_invalidate_word(kScratchWord);
    pgxp_gte_push_sxy(1, 2, 3, 4);
    lw(9, kB, (34u << 16) | 12u);
    psx_pgxp_alu(nullptr, mips::addu(10, 8, 9), 0, 0, 0);
    pgxp_invalidate_all();
    // Guards the comparison below, which would also hold if none of the calls had changed
    // anything.
    EXPECT_NE(pgxp_test_shadow_hash(), before);
    gte_precision_checkpoint_rollback();
    EXPECT_EQ(pgxp_test_shadow_hash(), before);
    EXPECT_EQ(pgxp_test_generation(), gen);
    int cur = 0;
    int32_t x = 0;
    // The first argument 0 selects memory words (1 selects registers). The x that comes back is
    // 16.16 fixed point, so 12 * 65536 + 0x4000 is 12.25.
    ASSERT_TRUE(pgxp_debug_shadow(0, kA, &cur, nullptr, nullptr, &x, nullptr, nullptr));
    EXPECT_TRUE(cur) << "written before the begin, current again";
    EXPECT_EQ(x, 12 * 65536 + 0x4000);
}

// The inner rollback just closes its level: the store of 1 is still visible after it, and the
// outer rollback undoes it. Begins and rollbacks must pair up, which the final depth of 0
// confirms.
TEST_F(Checkpoints, NestedCheckpointsActOnlyAtTheOutermostRollback) {
    const uint64_t before = pgxp_test_shadow_hash();
    gte_precision_checkpoint_begin();
    gte_precision_checkpoint_begin();
    sw(0, kA, 1);
    gte_precision_checkpoint_rollback();
    EXPECT_NE(pgxp_test_shadow_hash(), before);
    gte_precision_checkpoint_rollback();
    EXPECT_EQ(pgxp_test_shadow_hash(), before);
    EXPECT_EQ(pgxp_checkpoint_depth(), 0u);
}

TEST_F(Checkpoints, WordCaptureAndRelocatedRestoreInsideACheckpoint) {
    PGXPNativeWord rec{};
    // The capture is asked for a word together with the value expected there, here y = 34 in the
    // upper half and x = 12 in the lower.
    ASSERT_TRUE(pgxp_capture_word_shadow(kA, (34u << 16) | 12u, &rec));
    EXPECT_EQ(rec.state, 1u);
    // The record keeps the address without its segment bits: 0x80040000 & 0x1FFFFF is 0x00040000.
    EXPECT_EQ(rec.address, kA & 0x1FFFFFu);
    EXPECT_FALSE(pgxp_restore_word_shadow(kA, rec.value, &rec)) << "no checkpoint open";
    gte_precision_checkpoint_begin();
    // The plain restore accepts the word the record was captured from and no other; moving a
    // shadow to a different address takes the relocated call below.
    EXPECT_FALSE(pgxp_restore_word_shadow(kB, rec.value, &rec)) << "another word";
    EXPECT_TRUE(pgxp_restore_relocated_word_shadow(kB, rec.value, &rec));
    EXPECT_EQ(pgxp_probe_precise_vertex(kB, rec.value, 12, 34), 2);
    gte_precision_checkpoint_rollback();
    // The relocated shadow was written inside the checkpoint, so rollback removes it and the probe
    // that answered 2 now answers 0.
    EXPECT_EQ(pgxp_probe_precise_vertex(kB, rec.value, 12, 34), 0);
}

// Covers both things a journal must undo: keys that were added, and an existing key whose record
// was spoiled by a conflicting one.
TEST_F(Checkpoints, GeometryTableRecordsAreUndone) {
    gte_geometry_correction_set(1);
    pgxp_set_enabled(1);
    gte_geometry_correction_record(5, 6, 5 * 65536 + 10, 6 * 65536 + 20);
    gte_precision_checkpoint_begin();
    gte_geometry_correction_record(1, 1, 65536 + 1, 65536 + 2);
    gte_geometry_correction_record(2, 2, 2 * 65536 + 1, 2 * 65536 + 2);
    // Same screen position (5, 6) as the record made before the checkpoint but a different precise
    // x, so the table can no longer tell which is meant and the lookup refuses.
    gte_geometry_correction_record(5, 6, 5 * 65536 + 99, 6 * 65536 + 20);  // ambiguous now
    int32_t x = 0, y = 0;
    // The lookup key packs y above x, as the GTE's SXY words do: 0x00060005 is x = 5, y = 6.
    EXPECT_TRUE(gte_geometry_correction_lookup_probe(0x00010001u, &x, &y));
    EXPECT_FALSE(gte_geometry_correction_lookup_probe(0x00060005u, &x, &y));
    gte_precision_checkpoint_rollback();
    EXPECT_FALSE(gte_geometry_correction_lookup_probe(0x00010001u, &x, &y));
    EXPECT_FALSE(gte_geometry_correction_lookup_probe(0x00020002u, &x, &y));
    ASSERT_TRUE(gte_geometry_correction_lookup_probe(0x00060005u, &x, &y)) << "unambiguous again";
    EXPECT_EQ(x, 5 * 65536 + 10);
}

TEST_F(Checkpoints, GeometryTableLookupOutcomes) {
    gte_geometry_correction_set(1);
    // 0x3FF is 1023, the top of the range the GTE clamps screen coordinates to, so a point there
    // may have been cut off and its precise position can't be trusted.
    gte_geometry_correction_record(0x3FF, 0, 0x3FF * 65536, 0);  // saturated: never recorded
    gte_geometry_correction_record(7, 7, 7 * 65536 + 1, 7 * 65536);
    gte_geometry_correction_record(7, 7, 7 * 65536 + 2, 7 * 65536);
    gte_geometry_correction_record(8, 8, 8 * 65536 + 3, 8 * 65536);
    int32_t x = 0;
    EXPECT_FALSE(gte_geometry_correction_lookup(0x000003FFu, &x, nullptr));
    EXPECT_FALSE(gte_geometry_correction_lookup(0x00070007u, &x, nullptr));
    EXPECT_TRUE(gte_geometry_correction_lookup(0x00080008u, &x, nullptr));
    EXPECT_EQ(x, 8 * 65536 + 3);
    gte_precision_timeline_invalidate();
    EXPECT_FALSE(gte_geometry_correction_lookup(0x00080008u, &x, nullptr));
    uint32_t lookups, hits, unrec, ambig;
    gte_geometry_correction_stats(&lookups, &hits, &unrec, &ambig);
    // The four lookups so far: (0x3FF, 0) was not recorded, (7, 7) is ambiguous, (8, 8) hits, and
    // (8, 8) after the invalidation is unrecorded. That gives 1 hit, 2 unrecorded and 1 ambiguous.
    EXPECT_EQ(lookups, 4u);
    EXPECT_EQ(hits, 1u);
    EXPECT_EQ(unrec, 2u);
    EXPECT_EQ(ambig, 1u);

    // An invalidation during speculation is kept for the outermost end.
    gte_geometry_correction_record(9, 9, 9 * 65536 + 4, 9 * 65536);
    // A speculation with nothing in it is the control: the record survives it, so the miss at the
    // end must come from the invalidation.
    gte_precision_speculative_begin();
    gte_precision_speculative_end();
    EXPECT_TRUE(gte_geometry_correction_lookup(0x00090009u, &x, nullptr));
    gte_precision_speculative_begin();
    gte_precision_speculative_begin();
    gte_precision_timeline_invalidate();
    gte_precision_speculative_end();
    gte_precision_speculative_end();
    EXPECT_FALSE(gte_geometry_correction_lookup(0x00090009u, &x, nullptr));
}

// --- Session arming -----------------------------------------------------------------

struct ArmCase {
    const char* name;
    PGXPSessionSettings settings;
    // A nullptr means the variable is not set, which differs from an empty string: the empty one
    // counts as an override to 0.
    const char* env_geometry;
    const char* env_culling;
    // The CPU and culling wishes are passed on just when mod_request is nonzero.
    int mod_request, mod_cpu, mod_cull;
    // Expected result, in the order geometry, texture, CPU mode, culling.
    PGXPSessionPlan plan;
};

PGXPSessionSettings settings(int geometry, int texture, int cpu) {
    PGXPSessionSettings s{};
    s.geometry_correction = geometry;
    s.perspective_texturing = texture;
    s.cpu_mode = cpu;
    // Nothing marks this 0.25 as the player's explicit choice, so arming must ignore it; the loop
    // below expects the tolerance to be 0.5.
    s.tolerance = 0.25f;
    return s;
}

// Takes the settings by value and returns the changed copy, so calls can be nested to set several
// fields and the shared `all` stays as it is.
PGXPSessionSettings with(PGXPSessionSettings s, int PGXPSessionSettings::*field, int v) {
    s.*field = v;
    return s;
}

TEST(SessionArming, Matrix) {
    using S = PGXPSessionSettings;
    const S all = with(settings(1, 1, 1), &S::player_culling, 1);
    // The rows fix the precedence: environment beats settings and mod, an explicit player choice
    // beats the mod, and mod_only drops settings the player did not choose. A mod request turns on
    // texture along with geometry, which is why the last row expects {0, 1, 0, 0}: geometry is
    // held off by the player while texture still comes on.
    const ArmCase cases[] = {
        {"nothing asked: the settings", settings(1, 0, 1), nullptr, nullptr, 0, 0, 0, {1, 0, 1, 0}},
        {"all off", settings(0, 0, 0), nullptr, nullptr, 0, 0, 0, {0, 0, 0, 0}},
        {"player culling with geometry", all, nullptr, nullptr, 0, 0, 0, {1, 1, 1, 1}},
        {"netplay turns culling off", with(all, &S::netplay, 1), nullptr, nullptr, 0, 0, 0, {1, 1, 1, 0}},
        {"culling needs geometry",
         with(settings(0, 1, 0), &S::player_culling, 1),
         nullptr,
         nullptr,
         0,
         0,
         0,
         {0, 1, 0, 0}},
        {"environment geometry override", settings(1, 1, 0), "0", nullptr, 0, 0, 0, {0, 1, 0, 0}},
        {"environment empty reads as 0", settings(1, 0, 0), "", nullptr, 0, 0, 0, {0, 0, 0, 0}},
        {"a mod asks: geometry, cpu and culling", settings(0, 0, 0), nullptr, nullptr, 1, 1, 1, {1, 1, 1, 1}},
        {"culling env 0 beats the mod", settings(0, 0, 0), nullptr, "0", 1, 1, 1, {1, 1, 1, 0}},
        {"culling env 1 without a mod", settings(1, 0, 0), nullptr, "1", 0, 0, 0, {1, 0, 0, 1}},
        {"mod only without a mod: nothing",
         with(settings(1, 1, 1), &S::mod_only, 1),
         nullptr,
         nullptr,
         0,
         0,
         0,
         {0, 0, 0, 0}},
        {"mod only, player's explicit choices stand",
         with(with(with(with(settings(1, 1, 1), &S::mod_only, 1), &S::player_geometry_set, 1), &S::player_texture_set,
                   1),
              &S::player_cpu_set, 1),
         nullptr,
         nullptr,
         0,
         0,
         0,
         {1, 1, 1, 0}},
        {"player's explicit off beats the mod",
         with(settings(0, 0, 0), &S::player_geometry_set, 1),
         nullptr,
         nullptr,
         1,
         0,
         0,
         {0, 1, 0, 0}},
    };
    for (const ArmCase& k : cases) {
        layer_defaults();
        set_env("PSX_GEOMETRY_CORRECTION", k.env_geometry);
        // No row uses these two variables, so they are cleared to keep a value from the
        // surrounding environment out of the result.
        set_env("PSX_PERSPECTIVE_TEXTURING", nullptr);
        set_env("PSX_PGXP_CPU_MODE", nullptr);
        set_env("PSX_PGXP_CULLING", k.env_culling);
        // The request has to be in place before arming, which consumes it.
        if (k.mod_request) pgxp_mod_request(1, k.mod_cpu, k.mod_cull);
        // Starts at -1, a value no row expects, so a member that arming fails to write is caught.
        PGXPSessionPlan plan{-1, -1, -1, -1};
        PGXPSessionReport report{};
        ASSERT_EQ(psx_pgxp_session_arm(&plan, &k.settings, &report), &plan);
        EXPECT_EQ(plan.geometry, k.plan.geometry) << k.name;
        EXPECT_EQ(plan.texture, k.plan.texture) << k.name;
        EXPECT_EQ(plan.cpu_mode, k.plan.cpu_mode) << k.name;
        EXPECT_EQ(plan.culling, k.plan.culling) << k.name;
        // Applied, and the mod request taken.
        EXPECT_EQ(gte_geometry_correction_enabled(), k.plan.geometry) << k.name;
        EXPECT_EQ(gpu_texture_correction_enabled(), k.plan.texture) << k.name;
        EXPECT_EQ(pgxp_cpu_mode(), k.plan.cpu_mode) << k.name;
        EXPECT_EQ(pgxp_culling(), k.plan.culling) << k.name;
        // Tracking is on when geometry or texture needs it; the {0, 1, 0, 0} rows expect 1 here.
        EXPECT_EQ(pgxp_enabled(), k.plan.geometry || k.plan.texture) << k.name;
        EXPECT_FLOAT_EQ(pgxp_tolerance(), 0.5f) << k.name << ": tolerance not set explicitly";
        EXPECT_EQ(pgxp_mod_requested(nullptr, nullptr), 0) << k.name;
        // The report gives -1 for an unset variable and otherwise whether the text starts with
        // '1', so "" is reported as 0.
        EXPECT_EQ(report.env_geometry, k.env_geometry ? (k.env_geometry[0] == '1') : -1) << k.name;
        EXPECT_EQ(report.mod_requested, k.mod_request) << k.name;
    }
    // The environment outlives the test, so overrides from the last rows must not reach tests that
    // run later in the process.
    set_env("PSX_GEOMETRY_CORRECTION", nullptr);
    set_env("PSX_PGXP_CULLING", nullptr);
    layer_defaults();
}

}  // namespace
