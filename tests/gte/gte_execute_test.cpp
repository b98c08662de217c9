// Execution entry: store-back in canonical form, result latency, the replay
// sandbox and the BIOS packet functions.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "gte/gte_internal.h"
#include "gte_test_util.h"
#include "psx_clock.h"

using namespace gte_test;
using namespace PSXMorvek::GTE;

namespace {

// Drives GTE commands through the execution entries and checks what they leave behind: register
// words, hook calls and cycle numbers. Plain callback functions are attached as hook tables and
// count their calls in one shared global, which the fixture's set-up zeroes before each test. The
// fixture tests read those counts after running a command, some of them inside the replay sandbox,
// where most side effects must stay silent. The last test stands apart from the fixture and
// compares the entry with a full decode, run and store for each of the 64 opcodes.
struct Calls {
    int push = 0;
    int op_end = 0;
    // Opcodes are six bits wide, so 0xFF cannot be mistaken for a reported command.
    uint32_t last_op = 0xFF;
    int mvmva = 0;
    int suppress_begin = 0, suppress_end = 0;
    int timeline = 0;
    int geometry = 0;
    int nclip = 0;
} g_calls;

void on_push(int32_t, int32_t, uint32_t, uint32_t) { ++g_calls.push; }
void on_op_end(uint32_t op) {
    ++g_calls.op_end;
    g_calls.last_op = op;
}
// These checks fit one set-up only: control register 13 holding 7 and a command selecting
// translation 1. The record carries the translation with 12 fraction bits, 7 * 0x1000 = 28672.
// Another MVMVA run in this fixture fails here unless it uses the same values.
void on_mvmva(const PGXPMvmva* r) {
    ++g_calls.mvmva;
    EXPECT_EQ(r->tx, 1u);
    EXPECT_EQ(r->t[0], int64_t(7) * 0x1000);
}
int on_suppress_begin() { return ++g_calls.suppress_begin; }
int on_suppress_end() { return ++g_calls.suppress_end; }
void on_timeline() { ++g_calls.timeline; }
void on_geometry(int32_t, int32_t, int64_t, int64_t) { ++g_calls.geometry; }
// Only a zero MAC0 is replaced, so a result of -2 proves that the hook's return value reached the
// register.
int32_t on_nclip(const GTEState*, int32_t mac0) {
    ++g_calls.nclip;
    return mac0 == 0 ? -2 : mac0;
}

class GteExecute : public ::testing::Test {
  protected:
    // Also called by hand in the middle of the sandbox test, so it must rebuild everything from
    // scratch: module, counters, hooks and CPU state.
    void SetUp() override {
        reset_gte_module();
        g_calls = Calls{};
        GtePrecisionOps precision = quiet_precision_ops();
        precision.pgxp_gte_push_sxy = on_push;
        precision.pgxp_gte_mvmva = on_mvmva;
        precision.pgxp_suppress_begin = on_suppress_begin;
        precision.pgxp_suppress_end = on_suppress_end;
        precision.precision_timeline_invalidate = on_timeline;
        precision.geometry_record = on_geometry;
        ASSERT_TRUE(gte_attach_precision(&precision));
        const GteTrackingOps tracking = {
            .pgxp_gte_op_end = on_op_end,
            .nclip_exact = on_nclip,
        };
        ASSERT_TRUE(gte_attach_tracking(&tracking));
        cpu = zero_cpu();
        // Identity rotation: 0x1000 is 1.0, and control words 0, 2 and 4 hold the diagonal. H is
        // 0x100, equal to the first vertex's depth.
        gte_write_ctrl(&cpu, 0, 0x1000);
        gte_write_ctrl(&cpu, 2, 0x1000);
        gte_write_ctrl(&cpu, 4, 0x1000);
        gte_write_ctrl(&cpu, 26, 0x100);
        // Three vertices in register pairs 0/1, 2/3 and 4/5: (10, -5, 0x100), (20, -5, 0x200) and
        // (30, -5, 0x300).
        for (uint8_t k = 0; k < 3; ++k) {
            gte_write_data(&cpu, static_cast<uint8_t>(2 * k), xy(static_cast<int16_t>(10 * (k + 1)), -5));
            gte_write_data(&cpu, static_cast<uint8_t>(2 * k + 1), 0x100u * (k + 1));
        }
    }
    void TearDown() override { reset_gte_module(); }
    CPUState cpu;
};

TEST_F(GteExecute, StoreBackIsCanonicalAndMatchesTheDecodedState) {
    // Written straight into the array, because going through gte_write_data would not leave such a
    // word behind.
    cpu.gte_data[15] = 0xDEAD;  // left non-canonical by some earlier writer
    cpu.gte_data[9] = 0xFFFF0100;
    psx_hle_gte_execute(&cpu, 0x28);  // SQR does not touch SXYP
    // Register 15 reads as a mirror of 14, so the store must refresh it even after a command that
    // computes no screen coordinates.
    EXPECT_EQ(cpu.gte_data[15], cpu.gte_data[14]);

    psx_hle_gte_execute(&cpu, 0x30 | SF);
    GTEState s{};
    gte_load_state(&s, &cpu);
    // Two separate demands: the accessors agree with the decoded state, and the raw array words
    // already equal what the accessors return.
    for (uint8_t n = 0; n < 32; ++n) {
        EXPECT_EQ(gte_read_data(&cpu, n), gte_mfc2(&s, n)) << "data " << int(n);
        EXPECT_EQ(gte_read_ctrl(&cpu, n), gte_cfc2(&s, n)) << "ctrl " << int(n);
        EXPECT_EQ(gte_read_data(&cpu, n), cpu.gte_data[n]) << "canonical data " << int(n);
        EXPECT_EQ(gte_read_ctrl(&cpu, n), cpu.gte_ctrl[n]) << "canonical ctrl " << int(n);
    }
    EXPECT_EQ(cpu.gte_data[28], gte_orgb(s.IR[1], s.IR[2], s.IR[3]));
}

TEST_F(GteExecute, SideEffectsOutsideAndInsideTheSandbox) {
    cpu.r[31] = 0x80040000;
    gte_execute(&cpu, 0x30 | SF);
    // RTPT projects three vertices, hence three pushes and three geometry records but a single
    // command end.
    EXPECT_EQ(g_calls.push, 3);
    EXPECT_EQ(g_calls.geometry, 3);
    EXPECT_EQ(g_calls.op_end, 1);
    EXPECT_EQ(g_calls.last_op, 0x30u);
    EXPECT_EQ(PSXMorvek::GTE::detail::g_gte_run.caller_ra, 0x80040000u);
    std::vector<uint32_t> outside(cpu.gte_data, cpu.gte_data + 32);

    // Gives the sandboxed run the same inputs and zeroed counters, so its registers can be
    // compared word for word with the first run.
    SetUp();
    // A known value to restore. The run below uses a different r[31], so a missing restore would
    // show up as 0x80050000.
    PSXMorvek::GTE::detail::g_gte_run.caller_ra = 0x80040000;
    ASSERT_EQ(gte_replay_side_effects_begin(), 1u);
    // A nested begin is refused with 0 and must not call the suppress hook a second time.
    EXPECT_EQ(gte_replay_side_effects_begin(), 0u);
    EXPECT_EQ(g_calls.suppress_begin, 1);
    cpu.r[31] = 0x80050000;
    gte_execute(&cpu, 0x30 | SF);
    EXPECT_EQ(g_calls.push, 0);
    EXPECT_EQ(g_calls.geometry, 0);
    EXPECT_EQ(g_calls.op_end, 1) << "the command end runs in the sandbox too";
    for (uint8_t n = 0; n < 32; ++n) EXPECT_EQ(cpu.gte_data[n], outside[n]) << int(n);
    gte_replay_side_effects_end();
    EXPECT_FALSE(gte_replay_sandbox_active());
    EXPECT_EQ(g_calls.suppress_end, 1);
    EXPECT_EQ(PSXMorvek::GTE::detail::g_gte_run.caller_ra, 0x80040000u) << "the caller address is restored";
    gte_replay_side_effects_end();  // not in the sandbox: nothing
    EXPECT_EQ(g_calls.suppress_end, 1);
}

TEST_F(GteExecute, MvmvaRecordOutsideTheSandboxOnly) {
    // Supplies the translation that on_mvmva checks.
    gte_write_ctrl(&cpu, 13, 7);
    psx_hle_gte_execute(&cpu, mvmva(1, 0, 0, 1, 0));
    EXPECT_EQ(g_calls.mvmva, 1);
    gte_replay_side_effects_begin();
    psx_hle_gte_execute(&cpu, mvmva(1, 0, 0, 1, 0));
    gte_replay_side_effects_end();
    EXPECT_EQ(g_calls.mvmva, 1);
}

TEST_F(GteExecute, NclipHookMayReplaceMac0) {
    gte_write_data(&cpu, 12, xy(0, 0));
    // With the first point at the origin, the sum is 0*(1-2) + 1*(2-0) + 2*(0-1) = 0.
    gte_write_data(&cpu, 13, xy(1, 1));
    gte_write_data(&cpu, 14, xy(2, 2));  // collinear: plain MAC0 = 0
    psx_hle_gte_execute(&cpu, 0x06);
    EXPECT_EQ(g_calls.nclip, 1);
    EXPECT_EQ(static_cast<int32_t>(gte_read_data(&cpu, 24)), -2);
}

TEST_F(GteExecute, CanonicalizeStartsANewPrecisionTimeline) {
    gte_canonicalize_cpu_state(&cpu);
    // The counter was zeroed before the hooks were attached, so 1 also shows that set-up itself
    // invalidates nothing.
    EXPECT_EQ(g_calls.timeline, 1);
}

TEST_F(GteExecute, ResultLatency) {
    psx_cycles_reset_for_boot();
    const uint64_t t0 = psx_get_cycle_count();
    // No result is pending, so the first command starts at t0 without waiting.
    cpu.gte_ready_cycle = 0;
    gte_execute(&cpu, 0x30 | SF);
    // Issuing a command moves only the ready cycle. The clock catches up when a later command has
    // to wait: 5 cycles pass, 22 - 5 = 17 remain, and the second result is due at 22 + 22 = 44.
    EXPECT_EQ(cpu.gte_ready_cycle, t0 + 22);
    psx_advance_cycles(5);
    gte_execute(&cpu, 0x0280030);  // bits above the opcode are ignored
    EXPECT_EQ(psx_get_cycle_count(), t0 + 22) << "the second RTPT waits 17 cycles";
    EXPECT_EQ(cpu.gte_ready_cycle, t0 + 44);
    // BIOS emulation runs untimed.
    psx_hle_gte_execute(&cpu, 0x30 | SF);
    EXPECT_EQ(cpu.gte_ready_cycle, t0 + 44);
}

TEST_F(GteExecute, BiosPackets) {
    GTEState s{};
    gte_write_ctrl(&cpu, 31, 0x00002000);
    // Bit 13 is one of the error flags summarised in bit 31, so the load returns 0x2000 with bit
    // 31 added.
    EXPECT_EQ(psx_hle_gte_packet_load(&s, &cpu), 0x80002000u);
    const GTEState before = s;
    EXPECT_EQ(psx_hle_gte_packet_command(&s, 0x01 | SF), 0u);
    EXPECT_EQ(std::memcmp(&before, &s, sizeof s), 0) << "RTPS is not a packet command";
    EXPECT_EQ(g_calls.op_end, 0);
    s.SZ[1] = s.SZ[2] = s.SZ[3] = 0x100;
    s.ZSF3 = 0x1000;
    // AVSZ3: 0x1000 * (3 * 0x100) = 0x300000, and dropping 12 bits gives OTZ = 0x300.
    EXPECT_EQ(psx_hle_gte_packet_command(&s, 0x2D), 1u);
    EXPECT_EQ(s.OTZ, 0x300);
    EXPECT_EQ(g_calls.op_end, 1);
    psx_hle_gte_packet_store(&cpu, &s);
    EXPECT_EQ(gte_read_data(&cpu, 7), 0x300u);
    // The flags loaded at the start are gone, since the accepted command begins with a clear FLAG
    // and raises nothing.
    EXPECT_EQ(gte_read_ctrl(&cpu, 31), 0u);
}

// An exact-NCLIP layer that reads registers NCLIP itself does not use.
int32_t nclip_reading_state(const GTEState* s, int32_t mac0) {
    // XOR lets a wrong value in any of these registers change MAC0, so an entry that decoded only
    // NCLIP's own inputs would differ from the full run.
    return mac0 ^ s->H ^ s->RT[1][2] ^ static_cast<int32_t>(s->RGB[2]) ^ s->IR[3];
}

// The entry decodes and stores only the registers a command uses. Every
// opcode, defined or not, with random command bits on random register files
// must leave the words exactly as decoding, running and storing the whole
// file does (also with a layer that is handed the state, and with a
// field-of-view scale, which the projections' word-to-word form applies).
TEST(GteExecuteGroups, EveryOpcodeMatchesTheWholeFileRoundTrip) {
    reset_gte_module();
    // The fixed seed repeats the same register files and commands on each run, so a reported
    // failure can be reproduced.
    std::mt19937 rng(40);
    auto random_word = [&]() -> uint32_t {
        switch (rng() % 4) {
            case 0: return rng() & 0xFFF;  // small: results stay in range
            case 1: return static_cast<uint32_t>(-static_cast<int32_t>(rng() & 0xFFF));
            default: return rng();
        }
    };
    for (int mode = 0; mode < 3; ++mode) {
        const bool hooked = mode == 1;
        const char* what = mode == 0 ? "" : hooked ? " (layer attached)" : " (field-of-view scale)";
        GteTrackingOps tracking = quiet_tracking_ops();
        tracking.nclip_exact = nclip_reading_state;
        // Null detaches the layer again, so mode 2 runs without the hook from mode 1.
        gte_attach_tracking(hooked ? &tracking : nullptr);
        // Set only in the last mode, so the other two run unscaled.
        if (mode == 2) gte_set_fov_scale(5, 4);
        for (int round = 0; round < 200; ++round) {
            CPUState start = zero_cpu();
            for (uint8_t n = 0; n < 32; ++n) {
                gte_write_data(&start, n, random_word());
                gte_write_ctrl(&start, n, random_word());
            }
            for (uint32_t op = 0; op < 64; ++op) {
                // The mask keeps random bits 6 to 24, and the opcode fills bits 0 to 5.
                const uint32_t w = (static_cast<uint32_t>(rng()) & 0x1FFFFC0u) | op;
                // Both copies start from the same words, so one command's results never feed the
                // next.
                CPUState entry = start, whole = start;
                psx_hle_gte_execute(&entry, w);
                GTEState s;
                gte_load_state(&s, &whole);
                gte_run_command(&s, w);
                gte_store_state(&whole, &s);
                for (int n = 0; n < 32; ++n) {
                    ASSERT_EQ(entry.gte_data[n], whole.gte_data[n])
                        << "data " << n << " command 0x" << std::hex << w << what;
                    ASSERT_EQ(entry.gte_ctrl[n], whole.gte_ctrl[n])
                        << "ctrl " << n << " command 0x" << std::hex << w << what;
                }
            }
        }
    }
    reset_gte_module();
}

}  // namespace
