// Plug-ins calling guest functions and replacing them by host functions.
// A guest call runs inside a host call (no save state is taken meanwhile)
// and puts every register back but v0, which it returns; an uncharged one
// also keeps the guest clock and the instruction stream's timing as they
// were unless it outruns its limit. Replacements are keyed by physical
// address; the console asks for one at every dispatch while any exist.
#include <cstring>

#include "psx_bios.h"
#include "psx_clock.h"
#include "psx_cpu.h"
#include "psx_irq_delivery.h"
#include "psx_mod_hooks.h"
#include "psx_mod_services.h"

namespace {

struct Replacement {
    uint32_t address;  // physical
    PsxModReplacementFn fn;
};

struct Replacements {
    Replacement entries[PSX_MOD_REPLACEMENTS_MAX];
    uint32_t count = 0;
};
Replacements s_rep;

void publish() { psx_mod_arm_function_replacements(s_rep.count); }

// Registers a guest call puts back.
struct SavedRegisters {
    uint32_t r[32], pc, hi, lo;
    explicit SavedRegisters(const CPUState* cpu) : pc(cpu->pc), hi(cpu->hi), lo(cpu->lo) {
        std::memcpy(r, cpu->r, sizeof r);
    }
    void put_back(CPUState* cpu) const {
        std::memcpy(cpu->r, r, sizeof r);
        cpu->pc = pc;
        cpu->hi = hi;
        cpu->lo = lo;
    }
};

// The instruction stream's cycle-stamped timing an uncharged span restores.
struct SavedTiming {
    uint64_t muldiv, gte;
    uint8_t countdown[33], current, last, pending;
    uint32_t pending_count;
    explicit SavedTiming(const CPUState* cpu)
        : muldiv(cpu->muldiv_ready_cycle),
          gte(cpu->gte_ready_cycle),
          current(cpu->load_current),
          last(cpu->load_last),
          pending(cpu->load_pending),
          pending_count(cpu->load_pending_count) {
        std::memcpy(countdown, cpu->load_countdown, sizeof countdown);
    }
    void put_back(CPUState* cpu) const {
        cpu->muldiv_ready_cycle = muldiv;
        cpu->gte_ready_cycle = gte;
        std::memcpy(cpu->load_countdown, countdown, sizeof countdown);
        cpu->load_current = current;
        cpu->load_last = last;
        cpu->load_pending = pending;
        cpu->load_pending_count = pending_count;
    }
};

uint32_t run_call(CPUState* cpu, uint32_t pc, uint32_t return_address, uint32_t a0, uint32_t a1, uint32_t a2,
                  uint32_t a3) {
    const SavedRegisters saved(cpu);
    cpu->r[4] = a0;
    cpu->r[5] = a1;
    cpu->r[6] = a2;
    cpu->r[7] = a3;
    cpu->r[31] = return_address;
    psx_snapshot_host_call_begin();
    psx_dispatch_call(cpu, pc, return_address);
    const uint32_t v0 = cpu->r[2];
    saved.put_back(cpu);
    psx_snapshot_host_call_end();
    return v0;
}

}  // namespace

uint32_t psx_mod_call_guest(CPUState* cpu, uint32_t pc, uint32_t return_address, uint32_t a0, uint32_t a1, uint32_t a2,
                            uint32_t a3) {
    if (!cpu || !pc || psx_mod_host_output_scope()) return 0;
    return run_call(cpu, pc, return_address, a0, a1, a2, a3);
}

uint32_t psx_mod_call_guest_uncharged_counted(CPUState* cpu, uint32_t pc, uint32_t return_address, uint32_t a0,
                                              uint32_t a1, uint32_t a2, uint32_t a3, uint64_t cycle_limit, int* charged,
                                              uint64_t* cycles) {
    if (charged) *charged = 0;
    if (cycles) *cycles = 0;
    if (!cpu || !pc || psx_mod_host_output_scope()) return 0;
    PsxClockSaveRecord rec{};
    // An open span already holds the clock: the call just runs inside it.
    if (!psx_cycle_uncharged_begin(&rec, cycle_limit)) return run_call(cpu, pc, return_address, a0, a1, a2, a3);
    const SavedTiming timing(cpu);
    const uint32_t v0 = run_call(cpu, pc, return_address, a0, a1, a2, a3);
    if (cycles) *cycles = psx_cycle_uncharged_counted();
    if (psx_cycle_uncharged_end(&rec)) timing.put_back(cpu);
    else if (charged) *charged = 1;
    return v0;
}

uint32_t psx_mod_call_guest_uncharged(CPUState* cpu, uint32_t pc, uint32_t return_address, uint32_t a0, uint32_t a1,
                                      uint32_t a2, uint32_t a3, uint64_t cycle_limit, int* charged) {
    return psx_mod_call_guest_uncharged_counted(cpu, pc, return_address, a0, a1, a2, a3, cycle_limit, charged, nullptr);
}

int psx_mod_set_function_replacement(uint32_t address, PsxModReplacementFn fn) {
    if (address == 0 || (address & 3)) return 0;
    const uint32_t phys = address & 0x1FFFFFFFu;
    for (uint32_t i = 0; i < s_rep.count; ++i) {
        if (s_rep.entries[i].address != phys) continue;
        if (fn) s_rep.entries[i].fn = fn;
        else s_rep.entries[i] = s_rep.entries[--s_rep.count];  // the last takes its place
        publish();
        return 1;
    }
    if (!fn) return 1;
    if (s_rep.count >= PSX_MOD_REPLACEMENTS_MAX) return 0;
    s_rep.entries[s_rep.count++] = {phys, fn};
    publish();
    return 1;
}

int psx_mod_function_replacement_at(uint32_t index, uint32_t* address) {
    if (index >= s_rep.count) return 0;
    if (address) *address = s_rep.entries[index].address;
    return 1;
}

void psx_mod_clear_function_replacements() {
    s_rep.count = 0;
    publish();
}

uint32_t psx_mod_function_replacement_depth() { return uint32_t(g_psx_mod_hook_context.replacement_depth); }
void psx_mod_function_replacement_restore_depth(uint32_t depth) {
    g_psx_mod_hook_context.replacement_depth = int32_t(depth);
}

int mod_run_function_replacement(CPUState* cpu, uint32_t address) {
    const uint32_t phys = address & 0x1FFFFFFFu;
    PsxModReplacementFn fn = nullptr;
    for (uint32_t i = 0; i < s_rep.count && !fn; ++i)
        if (s_rep.entries[i].address == phys) fn = s_rep.entries[i].fn;
    if (!fn) return 0;
    const uint32_t ra = cpu->r[31];
    ModFunctionEntryContext saved;
    mod_runtime_function_entry_context_save(&saved);
    ++g_psx_mod_hook_context.replacement_depth;
    g_psx_mod_hook_context.cpu = cpu;
    int r = 0;
    try {
        r = fn(cpu, address);
    } catch (...) {
        mod_runtime_function_entry_context_restore(&saved);
        throw;
    }
    mod_runtime_function_entry_context_restore(&saved);
    if (!r) return 0;
    cpu->pc = ra;  // the guest function returns at once
    return 1;
}
