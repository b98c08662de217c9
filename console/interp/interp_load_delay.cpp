// Load-delay emulation: the one pending delayed load of the system, its
// landing, the entry points for natively compiled overlay code and the
// record exchanged with save states and render-transaction checkpoints.
#include "interp_internal.h"

using namespace interp_detail;

void ld_delay_land(uint32_t* regs) {
    LoadDelay& d = g_interp.ld;
    if (d.armed && d.age == 1 && d.rt != 0 && d.rt < 32) regs[d.rt] = d.val;
    if (d.armed && g_pgxp_active) psx_pgxp_load_delay_end(d.rt, 0);
    d.armed = 0;
    d.age = 0;
    regs[0] = 0;
}

uint32_t* dirty_ram_ld_delay_flush(uint32_t* regs) {
    if (g_interp.ld.armed) ld_delay_land(regs);
    return regs;
}

void dirty_ram_ld_delay_stage(uint32_t* regs, uint32_t reg, uint32_t value, uint32_t next_pc) {
    if (!regs || reg == 0 || reg > 31) return;
    LoadDelay& d = g_interp.ld;
    if (d.armed) ld_delay_land(regs);
    uint32_t old = regs[reg];
    regs[reg] = value;
    if (value == old) return;
    ++d.step;
    d.armed = 1;
    d.age = 0;
    d.rt = reg;
    d.val = value;
    d.old = old;
    d.next = next_pc;
    d.seq = d.step;
}

uint64_t dirty_ram_ld_delay_begin(uint32_t* regs, uint32_t pc, uint32_t w) {
    if (!regs) return 0;
    g_interp.ld.in_delay_slot = 0;
    uint32_t same_old;
    bool same = false;
    return ld_entry(regs, pc, w, &same_old, &same);
}

uint32_t* dirty_ram_ld_delay_end(uint32_t* regs, uint64_t token, uint32_t w) {
    if (!regs) return regs;
    ld_exit(regs, token, w);
    if (token && g_pgxp_active) psx_pgxp_load_delay_end(g_interp.pgxp.hidden, insn_writes_reg(w, g_interp.pgxp.hidden));
    return regs;
}

void dirty_ram_ld_delay_discard(void) {
    LoadDelay& d = g_interp.ld;
    if (d.from_state) {
        d.from_state = 0;
        return;
    }
    d.armed = d.age = d.rt = d.val = d.old = d.next = d.seq = 0;
    d.in_delay_slot = 0;
    psx_pgxp_load_delay_discard();
}

void dirty_ram_ld_delay_save(PsxLoadDelayRecord* out) {
    if (!out) return;
    const LoadDelay& d = g_interp.ld;
    *out = {d.rt, d.val, d.age, d.armed, d.old, d.next, d.seq};
}

namespace {

// A record from outside (a save state, a checkpoint) must name a real
// register and a known age before it may drive a register write.
bool record_valid(const PsxLoadDelayRecord* r) {
    if (!r) return false;
    if (r->armed > 1 || r->age > 2 || r->reg > 31) return false;
    if (r->armed && r->reg == 0) return false;
    return true;
}

void take(const PsxLoadDelayRecord* r) {
    LoadDelay& d = g_interp.ld;
    d.in_delay_slot = 0;
    d.rt = r->reg;
    d.val = r->value;
    d.age = r->age;
    d.armed = r->armed;
    d.old = r->old_value;
    d.next = r->next_pc;
    d.seq = r->seq;
}

}  // namespace

int dirty_ram_ld_delay_restore(const PsxLoadDelayRecord* rec) {
    if (!record_valid(rec)) return 0;
    take(rec);
    return 1;
}

int dirty_ram_ld_delay_restore_from_state(const PsxLoadDelayRecord* rec) {
    if (!record_valid(rec)) return 0;
    take(rec);
    LoadDelay& d = g_interp.ld;
    d.from_state = 1;
    ++d.step;
    d.seq = d.step;
    return 1;
}

int dirty_ram_ld_delay_armed(void) { return (int)g_interp.ld.armed; }
