// The execution entry's form of each opcode: the command runs on a register
// file decoded from, and stored back to, only the groups it reads and writes.
// The table is built where the commands are defined, so each command is
// inlined between its load and its store.
#pragma once

#include <cstdint>

#include "gte_internal.h"
#include "psx_clock_latency.h"

namespace PSXMorvek::GTE::detail {

// Register groups each command reads and writes. Only those are decoded and
// stored back (the words of the others stay as they are): most commands
// touch a few registers, and decoding the whole file would cost more than
// they do. The loaded groups include the stored ones, whose fields a command
// leaves alone are stored back unchanged, except groups a command writes
// whole. The exact-NCLIP layer is handed the state and sees the whole file.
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
        // RTPS, RTPT: the layers read the projection, the vertex's results and
        // the FIFOs; MAC, IR (IR0 with the last vertex) are all written.
        op[0x01] = op[0x30] = {kGroupV | kGroupRt | kGroupProj | kGroupSxy | kGroupSz,
                               kGroupIr | kGroupMac | kGroupMac0 | kGroupSxy | kGroupSz | kGroupFlag};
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
inline constexpr GroupTable kGroups;

// A command on a decoded file as gte_run_command runs it; false when the
// opcode is undefined.
using GteRunFn = bool (*)(GTEState*, uint32_t);

// How an entry runs its command: timed records the result latency (after
// waiting out the command before it); pc known names the guest address in
// the undefined-opcode report.
enum : uint32_t { kEntryTimed = 1u << 0, kEntryPcKnown = 1u << 1 };
// The entry's whole work for one opcode: decode, hooks, run, store back,
// latency, report. The callers tail-call it.
using GteEntryFn = void (*)(CPUState*, uint32_t command_word, uint32_t pc, uint32_t how);

// Counts (and reports once) an undefined opcode (gte_execute.cpp).
void gte_undefined_opcode(uint32_t command_word, uint32_t pc, bool pc_known);

template <uint32_t Op, uint32_t Load, uint32_t Store, GteRunFn Run>
inline void entry_in_groups(CPUState* cpu, uint32_t command_word, uint32_t pc, uint32_t how) {
    GTEState state;  // the command reads only the groups loaded
    load_groups<Load>(&state, cpu);
    g_gte_run.caller_ra = cpu->r[31];
    const bool defined = Run(&state, command_word);
    if (g_gte_tracking.pgxp_gte_op_end) g_gte_tracking.pgxp_gte_op_end(Op);
    store_groups<Store>(cpu, &state);
    if (how & kEntryTimed) psx_gte_set(cpu, psx_gte_cmd_latency(Op));
    if (!defined) gte_undefined_opcode(command_word, pc, (how & kEntryPcKnown) != 0);
}

template <uint32_t Op, GteRunFn Run>
inline void entry_op_body(CPUState* cpu, uint32_t command_word, uint32_t pc, uint32_t how) {
    constexpr CommandGroups g = kGroups.op[Op];
    if constexpr (Op == 0x06)
        if (g_gte_tracking.nclip_exact)
            return entry_in_groups<Op, kGroupAll, kGroupAll, Run>(cpu, command_word, pc, how);
    entry_in_groups<Op, g.load, g.store, Run>(cpu, command_word, pc, how);
}

// The cheap commands, where the entry's own cost shows most, are flattened:
// the command and its helpers inlined into the entry form (the decoded
// registers then stay out of memory between them). The others keep their
// calls: inlining them gains nothing measurable and grows the code.
constexpr bool gte_entry_flattened(uint32_t op) {
    switch (op) {
        case 0x06:  // NCLIP
        case 0x0C:  // OP
        case 0x10:  // DPCS
        case 0x11:  // INTPL
        case 0x28:  // SQR
        case 0x29:  // DCPL
        case 0x2A:  // DPCT
        case 0x2D:  // AVSZ3
        case 0x2E:  // AVSZ4
        case 0x3D:  // GPF
        case 0x3E: return true;  // GPL
        default: return false;
    }
}

template <uint32_t Op, GteRunFn Run>
void entry_op_called(CPUState* cpu, uint32_t command_word, uint32_t pc, uint32_t how) {
    entry_op_body<Op, Run>(cpu, command_word, pc, how);
}

// With the tracking operations detached the flattened form calls nothing on its
// hot path (the slot tests fold away); attached, the called form runs.
template <uint32_t Op, GteRunFn Run>
[[gnu::flatten]] void entry_op_flat(CPUState* cpu, uint32_t command_word, uint32_t pc, uint32_t how) {
    if (__builtin_expect(g_gte_tracking.pgxp_gte_op_end || g_gte_tracking.nclip_exact, 0))
        return entry_op_called<Op, Run>(cpu, command_word, pc, how);
    entry_op_body<Op, Run>(cpu, command_word, pc, how);
}

template <uint32_t Op, GteRunFn Run>
constexpr GteEntryFn entry_op() {
    if constexpr (gte_entry_flattened(Op)) return entry_op_flat<Op, Run>;
    else return entry_op_called<Op, Run>;
}

struct GteEntryTable {
    GteEntryFn op[64];
};
// Indexed by the command word's low 6 bits (gte_commands.cpp).
extern const GteEntryTable g_gte_entry;

}  // namespace PSXMorvek::GTE::detail
