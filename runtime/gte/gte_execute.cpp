// Execution entry of COP2 commands, the replay sandbox, the hook table and
// the BIOS packet functions.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "gte_internal.h"
#include "psx_clock_latency.h"

using namespace PSXMorvek::GTE;

namespace PSXMorvek::GTE::detail {

GteHooks g_hooks = {};
uint32_t s_gte_replay_sandbox = 0;

}  // namespace PSXMorvek::GTE::detail

using namespace PSXMorvek::GTE::detail;

namespace {

uint32_t s_gte_replay_saved_caller_ra = 0;

// Undefined opcodes: the console ignores them; we report the first one.
uint32_t s_undefined_count = 0;
bool s_undefined_reported = false;
int s_fail_fast = -1;  // -1: not read from the environment yet

bool fail_fast() {
    if (s_fail_fast < 0) {
        const char* v = std::getenv("PSX_FAIL_FAST_GTE");
        s_fail_fast = (v && v[0] == '1') ? 1 : 0;
    }
    return s_fail_fast == 1;
}

void undefined_opcode(uint32_t command_word, uint32_t pc, bool pc_known) {
    ++s_undefined_count;
    const bool stop = fail_fast();
    if (!s_undefined_reported || stop) {
        s_undefined_reported = true;
        if (pc_known)
            std::fprintf(stderr, "psxmorvek: undefined GTE opcode 0x%02X (command 0x%08X) at pc=0x%08X%s\n",
                         command_word & 0x3F, command_word, pc, stop ? "; stopping (PSX_FAIL_FAST_GTE)" : "; ignored");
        else
            std::fprintf(stderr, "psxmorvek: undefined GTE opcode 0x%02X (command 0x%08X) at pc=unknown ra=0x%08X%s\n",
                         command_word & 0x3F, command_word, s_gte_caller_ra,
                         stop ? "; stopping (PSX_FAIL_FAST_GTE)" : "; ignored");
    }
    if (stop) std::exit(1);
}

// Register groups each command reads and writes. Only those are decoded and
// stored back (the words of the others stay as they are): most commands
// touch a few registers, and decoding the whole file would cost more than
// they do. The loaded groups include the stored ones, whose fields a command
// leaves alone are stored back unchanged. Projection runs every layer, and
// the exact-NCLIP layer is handed the state: both see the whole file.
struct CommandGroups {
    uint32_t load, store;
};

struct GroupTable {
    CommandGroups op[64] = {};
    constexpr GroupTable() {
        constexpr uint32_t kColourOut = kGroupIr | kGroupMac | kGroupRgb | kGroupFlag;  // MAC0 untouched
        constexpr uint32_t kDepthCue = kGroupRgbc | kGroupLc | kGroupIr | kGroupRgb | kGroupMac;
        constexpr uint32_t kLightColour = kGroupLl | kGroupLc | kGroupRgbc | kGroupIr | kGroupRgb | kGroupMac;
        constexpr uint32_t kLight = kLightColour | kGroupV;
        for (CommandGroups& g : op) g = {0, kGroupFlag};  // undefined: FLAG cleared
        op[0x01] = op[0x30] = {kGroupAll, kGroupAll};  // RTPS, RTPT
        op[0x06] = {kGroupSxy | kGroupMac0, kGroupMac0 | kGroupFlag};  // NCLIP
        op[0x0C] = {kGroupRt | kGroupIr | kGroupMac, kGroupIr | kGroupMac | kGroupFlag};  // OP
        op[0x10] = op[0x11] = op[0x29] = op[0x2A] = {kDepthCue, kColourOut};  // DPCS, INTPL, DCPL, DPCT
        op[0x12] = {kGroupV | kGroupRt | kGroupLl | kGroupLc | kGroupRgbc | kGroupIr | kGroupMac,
                    kGroupIr | kGroupMac | kGroupFlag};  // MVMVA
        op[0x13] = op[0x16] = op[0x1B] = op[0x1E] = op[0x20] = op[0x3F] = {kLight, kColourOut};  // NC*
        op[0x14] = op[0x1C] = {kLightColour, kColourOut};  // CDP, CC
        op[0x28] = {kGroupIr | kGroupMac, kGroupIr | kGroupMac | kGroupFlag};  // SQR
        op[0x2D] = op[0x2E] = {kGroupSz | kGroupZsf | kGroupMac0 | kGroupOtz,
                               kGroupMac0 | kGroupOtz | kGroupFlag};  // AVSZ3, AVSZ4
        op[0x3D] = op[0x3E] = {kGroupRgbc | kGroupIr | kGroupRgb | kGroupMac, kColourOut};  // GPF, GPL
    }
};
constexpr GroupTable kGroups;

// One command with its groups fixed: decoding and storing them inline.
template <uint32_t Load, uint32_t Store>
inline bool run_in_groups(CPUState* cpu, uint32_t command_word, uint32_t opcode) {
    GTEState state;  // the command reads only the groups loaded
    load_groups<Load>(&state, cpu);
    s_gte_caller_ra = cpu->r[31];
    if (!sandbox_on() && (opcode == 0x01 || opcode == 0x30) && g_hooks.ws_note_gte_project)
        g_hooks.ws_note_gte_project(opcode == 0x01 ? 1u : 3u);
    const bool defined = gte_run_command(&state, command_word);
    if (g_hooks.pgxp_gte_op_end) g_hooks.pgxp_gte_op_end(opcode);
    store_groups<Store>(cpu, &state);
    return defined;
}

template <uint32_t Op>
inline bool run_op(CPUState* cpu, uint32_t command_word) {
    constexpr CommandGroups g = kGroups.op[Op];
    if constexpr (Op == 0x06)
        if (g_hooks.nclip_exact) return run_in_groups<kGroupAll, kGroupAll>(cpu, command_word, Op);
    return run_in_groups<g.load, g.store>(cpu, command_word, Op);
}

bool run_any(CPUState* cpu, uint32_t w) {
    switch (w & 0x3F) {
        case 0x01: return run_op<0x01>(cpu, w);
        case 0x06: return run_op<0x06>(cpu, w);
        case 0x0C: return run_op<0x0C>(cpu, w);
        case 0x10: return run_op<0x10>(cpu, w);
        case 0x11: return run_op<0x11>(cpu, w);
        case 0x12: return run_op<0x12>(cpu, w);
        case 0x13: return run_op<0x13>(cpu, w);
        case 0x14: return run_op<0x14>(cpu, w);
        case 0x16: return run_op<0x16>(cpu, w);
        case 0x1B: return run_op<0x1B>(cpu, w);
        case 0x1C: return run_op<0x1C>(cpu, w);
        case 0x1E: return run_op<0x1E>(cpu, w);
        case 0x20: return run_op<0x20>(cpu, w);
        case 0x28: return run_op<0x28>(cpu, w);
        case 0x29: return run_op<0x29>(cpu, w);
        case 0x2A: return run_op<0x2A>(cpu, w);
        case 0x2D: return run_op<0x2D>(cpu, w);
        case 0x2E: return run_op<0x2E>(cpu, w);
        case 0x30: return run_op<0x30>(cpu, w);
        case 0x3D: return run_op<0x3D>(cpu, w);
        case 0x3E: return run_op<0x3E>(cpu, w);
        case 0x3F: return run_op<0x3F>(cpu, w);
        default: return run_in_groups<0, kGroupFlag>(cpu, w, w & 0x3F);
    }
}

inline void execute_impl(CPUState* cpu, uint32_t command_word, bool record_latency, uint32_t pc, bool pc_known) {
    const bool defined = run_any(cpu, command_word);
    if (record_latency) psx_gte_set(cpu, psx_gte_cmd_latency(command_word));
    if (!defined) undefined_opcode(command_word, pc, pc_known);
}

}  // namespace

namespace PSXMorvek::GTE {

void gte_set_hooks(const GteHooks* hooks) {
    if (hooks) g_hooks = *hooks;
    else g_hooks = GteHooks{};
}

const GteHooks* gte_get_hooks() { return &g_hooks; }

}  // namespace PSXMorvek::GTE

void gte_execute(CPUState* cpu, uint32_t command_word) { execute_impl(cpu, command_word, true, 0, false); }

void gte_execute_at(CPUState* cpu, uint32_t command_word, uint32_t guest_pc) {
    execute_impl(cpu, command_word, true, guest_pc, true);
}

void psx_hle_gte_execute(CPUState* cpu, uint32_t command_word) { execute_impl(cpu, command_word, false, 0, false); }

uint32_t gte_get_exec_count() { return 0; }

void gte_set_fail_fast(int on) { s_fail_fast = on ? 1 : 0; }
uint32_t gte_undefined_opcode_count() { return s_undefined_count; }

uint32_t gte_replay_side_effects_begin() {
    if (s_gte_replay_sandbox) return 0;
    s_gte_replay_sandbox = 1;
    s_gte_replay_saved_caller_ra = s_gte_caller_ra;
    if (g_hooks.pgxp_suppress_begin) g_hooks.pgxp_suppress_begin();
    return 1;
}

void gte_replay_side_effects_end() {
    if (!s_gte_replay_sandbox) return;
    if (g_hooks.pgxp_suppress_end) g_hooks.pgxp_suppress_end();
    s_gte_replay_sandbox = 0;
    s_gte_caller_ra = s_gte_replay_saved_caller_ra;
}

int gte_replay_sandbox_active() { return s_gte_replay_sandbox != 0; }

uint32_t psx_hle_gte_packet_load(GTEState* state, const CPUState* cpu) {
    std::memset(state, 0, sizeof *state);
    gte_load_state(state, cpu);
    return state->FLAG;
}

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
    if (g_hooks.pgxp_gte_op_end) g_hooks.pgxp_gte_op_end(opcode);
    return 1;
}

void psx_hle_gte_packet_store(CPUState* cpu, const GTEState* state) { gte_store_state(cpu, state); }
