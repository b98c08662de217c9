// Execution entry of COP2 commands, the replay sandbox, the attached tables and
// the BIOS packet functions.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "gte_entry.h"
#include "gte_internal.h"
#include "psx_attach.h"
#include "psx_host_options.h"

using namespace PSXMorvek::GTE;

namespace PSXMorvek::GTE::detail {

// Slots start null, so code here tests each one before calling through it.
GtePrecisionOps g_gte_precision = {};
GteTrackingOps g_gte_tracking = {};
// Every other field starts at zero; -1 makes the first fail_fast() call read the host option.
GteRunState g_gte_run = {.fail_fast = -1};

}  // namespace PSXMorvek::GTE::detail

using namespace PSXMorvek::GTE::detail;

namespace {

// The answer is cached after the first call, so a later change of the option has no effect. Only a
// leading '1' turns it on: "1" does, "true" or an absent option does not.
bool fail_fast() {
    if (g_gte_run.fail_fast < 0) {
        const char* v = psx_host_option("PSX_FAIL_FAST_GTE");
        g_gte_run.fail_fast = (v && v[0] == '1') ? 1 : 0;
    }
    return g_gte_run.fail_fast == 1;
}

}  // namespace

void PSXMorvek::GTE::detail::gte_undefined_opcode(uint32_t command_word, uint32_t pc, bool pc_known) {
    ++g_gte_run.undefined_count;
    const bool stop = fail_fast();
    // With stop set the report is repeated even after the first one, so the opcode that ends the
    // process is named.
    if (!g_gte_run.undefined_reported || stop) {
        g_gte_run.undefined_reported = true;
        if (pc_known)
            std::fprintf(stderr, "psxmorvek: undefined GTE opcode 0x%02X (command 0x%08X) at pc=0x%08X%s\n",
                         command_word & 0x3F, command_word, pc, stop ? "; stopping (PSX_FAIL_FAST_GTE)" : "; ignored");
        else
            std::fprintf(stderr, "psxmorvek: undefined GTE opcode 0x%02X (command 0x%08X) at pc=unknown ra=0x%08X%s\n",
                         command_word & 0x3F, command_word, g_gte_run.caller_ra,
                         stop ? "; stopping (PSX_FAIL_FAST_GTE)" : "; ignored");
    }
    if (stop) std::exit(1);
}

namespace PSXMorvek::GTE {

bool gte_attach_precision(const GtePrecisionOps* ops) {
    return psx_ops_attach(g_gte_precision, ops, "GTE precision operations");
}

bool gte_attach_tracking(const GteTrackingOps* ops) {
    return psx_ops_attach(g_gte_tracking, ops, "GTE tracking operations");
}

}  // namespace PSXMorvek::GTE

// Each entry is one jump to its opcode's entry form.
void gte_execute(CPUState* cpu, uint32_t command_word) {
    // The mask keeps the index within the table's 64 entries: 0x4B400006 & 0x3F is 0x06, NCLIP.
    // The pc of 0 is a placeholder; without kEntryPcKnown the report prints caller_ra instead.
    g_gte_entry.op[command_word & 0x3F](cpu, command_word, 0, kEntryTimed);
}

void gte_execute_at(CPUState* cpu, uint32_t command_word, uint32_t guest_pc) {
    g_gte_entry.op[command_word & 0x3F](cpu, command_word, guest_pc, kEntryTimed | kEntryPcKnown);
}

void gte_execute_untimed_at(CPUState* cpu, uint32_t command_word, uint32_t guest_pc) {
    // Without kEntryTimed the entry skips psx_gte_set, so no result latency is recorded.
    g_gte_entry.op[command_word & 0x3F](cpu, command_word, guest_pc, kEntryPcKnown);
}

void psx_hle_gte_execute(CPUState* cpu, uint32_t command_word) {
    g_gte_entry.op[command_word & 0x3F](cpu, command_word, 0, 0);
}

// Overwrites the cached value; called before the first undefined opcode, it keeps the host option
// from being read at all.
void gte_set_fail_fast(int on) { g_gte_run.fail_fast = on ? 1 : 0; }
uint32_t gte_undefined_opcode_count() { return g_gte_run.undefined_count; }

// Returns 1 only to the call that opened the sandbox. No depth is counted, so a nested caller that
// got 0 must not call the end function: that would close the outer sandbox early.
uint32_t gte_replay_side_effects_begin() {
    if (g_gte_run.replay_sandbox) return 0;
    g_gte_run.replay_sandbox = 1;
    // Entries run during the replay overwrite caller_ra, so the end function puts this copy back.
    g_gte_run.saved_caller_ra = g_gte_run.caller_ra;
    if (g_gte_precision.pgxp_suppress_begin) g_gte_precision.pgxp_suppress_begin();
    return 1;
}

void gte_replay_side_effects_end() {
    if (!g_gte_run.replay_sandbox) return;
    if (g_gte_precision.pgxp_suppress_end) g_gte_precision.pgxp_suppress_end();
    g_gte_run.replay_sandbox = 0;
    g_gte_run.caller_ra = g_gte_run.saved_caller_ra;
}

int gte_replay_sandbox_active() { return g_gte_run.replay_sandbox != 0; }

uint32_t psx_hle_gte_packet_load(GTEState* state, const CPUState* cpu) {
    std::memset(state, 0, sizeof *state);
    gte_load_state(state, cpu);
    return state->FLAG;
}

// Works on the caller's decoded state between packet load and packet store, recording neither
// latency nor caller_ra. An opcode outside the list returns 0 with the state untouched.
uint32_t psx_hle_gte_packet_command(GTEState* state, uint32_t command_word) {
    const uint32_t opcode = command_word & 0x3F;
    switch (opcode) {
        case 0x06:
        case 0x10:
        case 0x12:
        case 0x2A:
        case 0x2D:
        case 0x2E: break;
        default: return 0;
    }
    gte_run_command(state, command_word);
    if (g_gte_tracking.pgxp_gte_op_end) g_gte_tracking.pgxp_gte_op_end(opcode);
    return 1;
}

void psx_hle_gte_packet_store(CPUState* cpu, const GTEState* state) { gte_store_state(cpu, state); }
