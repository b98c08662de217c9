// Where a snapshot resumes: a frame boundary's own pc may sit in an
// interrupt return path or an exception vector, so the engine picks a
// dispatchable PC from several candidates, keeps the last good block PC,
// recovers a null PC at a top-level resume, and writes the audit lines of
// replayed ticks.
#include <cstdio>
#include <cstring>

#include "mnet_input.h"
#include "mnet_rollback.h"
#include "psx_clock.h"
#include "psx_cpu.h"
#include "psx_host_hash.h"
#include "psx_irq_delivery.h"
#include "psx_memory.h"
#include "psx_netplay_digest.h"
#include "psx_scheduler.h"
#include "rollback/rb_engine_state.h"

namespace {

constexpr uint32_t kBiosBase = 0xBFC00000u;
constexpr uint32_t kBiosWindow = 0x100000u;

// Unsigned subtraction makes one comparison test both ends: a pc below kBiosBase wraps to a huge
// value and fails. 0xBFC00180 gives 0x180 and passes; 0x9FC00180 wraps to 0xE0000180 and does not,
// so only this one address form counts as BIOS.
bool in_bios(uint32_t pc) { return pc - kBiosBase < kBiosWindow; }

// The alias target of a title PC, or 0 when it has none.
uint32_t alias_of(uint32_t pc) {
    for (uint32_t i = 0; i < g_rb_aliases.n; ++i)
        if (g_rb_aliases.from[i] == pc) return g_rb_aliases.to[i];
    return 0;
}

// The mask drops the segment bits, so 0x80010000 and 0xA0010000 both test as 0x00010000. The first
// 4 KB never counts: 0x80000080 becomes 0x80, which has no bit in the page mask.
bool in_ram(uint32_t pc) {
    const uint32_t phys = pc & 0x1FFFFFFFu;
    return (phys & 0x1FFFF000u) != 0 && phys < g_psx_ram_size;
}

// An alias applied: its target must itself be dispatchable and in RAM.
uint32_t through_alias(uint32_t pc) {
    // Three outcomes: a pc without an alias comes back unchanged, a usable target replaces it, and
    // an unusable target gives 0 so that the caller drops the candidate.
    const uint32_t to = alias_of(pc);
    if (!to) return pc;
    return psx_is_dispatchable(to) && in_ram(to) ? to : 0;
}

// A pending save of tick 0 still counts as boot, even when the live tick is already past zero.
bool running_session() {
    const NetplayRbEngine& e = g_rbe;
    return e.bound && rbe_live_tick() != 0 && !(e.pending_save_valid && e.pending_save_tick == 0);
}

}  // namespace

void psx_netplay_rb_set_resume_pc_aliases(const uint32_t (*pairs)[2], size_t count) {
    // Each call replaces the whole table, and a null pairs leaves it empty. Pairs beyond
    // kRbMaxAliases are dropped, and for a repeated source the earlier pair wins because alias_of
    // stops at its first match.
    g_rb_aliases.n = 0;
    for (size_t i = 0; pairs && i < count && g_rb_aliases.n < kRbMaxAliases; ++i) {
        g_rb_aliases.from[g_rb_aliases.n] = pairs[i][0];
        g_rb_aliases.to[g_rb_aliases.n] = pairs[i][1];
        ++g_rb_aliases.n;
    }
}

uint32_t rbe_redirect_title_pc(uint32_t pc, bool* redirected) {
    // One lookup only, so a target that is itself an alias source is not followed further. The
    // target is returned unchecked; rbe_resume_pc_safe does the checking, given the redirected
    // flag.
    const uint32_t to = alias_of(pc);
    if (redirected) *redirected = to != 0;
    return to ? to : pc;
}

bool rbe_resume_pc_safe(uint32_t pc, bool redirected) {
    return psx_netplay_rb_pc_good(pc) && (!redirected || in_ram(pc));
}

int psx_netplay_rb_pc_good(uint32_t pc) {
    if (!psx_is_dispatchable(pc) || (pc & 3)) return 0;
    // The BIOS vector has to be named here because in_bios would accept it.
    if (pc == 0x80000000u || pc == 0x80000080u || pc == 0xBFC00180u) return 0;
    return in_bios(pc) || in_ram(pc);
}

// The candidate order is the priority: the first one to pass every test wins, and 0 means none
// did. The array holds exactly the seven possible entries, so a new source needs a larger one.
uint32_t psx_netplay_rb_pick_snap_resume_pc(const CPUState* cpu, uint32_t hint) {
    uint32_t cand[7];
    int n = 0;
    if (psx_irq_resume_context_snapshot_site()) cand[n++] = psx_irq_resume_context_snapshot_pc();
    cand[n++] = hint;
    cand[n++] = cpu ? cpu->pc : 0;
    cand[n++] = psx_compiled_irq_resume_pc();
    cand[n++] = psx_last_irq_check_pc();
    cand[n++] = g_rbe.last_good_bb_pc;
    cand[n++] = cpu ? cpu->r[31] : 0;
    const bool live = running_session();
    for (int i = 0; i < n; ++i) {
        uint32_t pc = cand[i];
        if (!pc) continue;
        if (live) {
            pc = through_alias(pc);
            if (!pc) continue;
        } else if (!in_bios(pc)) {
            // At boot only the BIOS is where both machines stand.
            continue;
        }
        // Tested after the alias is applied, so both checks see the address that would really be
        // resumed.
        if (psx_netplay_rb_pc_good(pc) && psx_irq_resume_context_snapshot_safe_at(pc)) return pc;
    }
    return 0;
}

// A bad pc leaves the earlier value in place. The alias target is stored without a check of its
// own, so code that resumes from or digests last_good_bb_pc must run psx_netplay_rb_pc_good on it
// first.
void psx_netplay_rb_note_good_bb_pc(uint32_t pc) {
    if (!psx_netplay_rb_pc_good(pc)) return;
    const uint32_t to = alias_of(pc);
    g_rbe.last_good_bb_pc = to ? to : pc;
}

// Returns 1 with *out set to the first good candidate, the return address being tried first. On
// failure *out is untouched and the top-level resume is cleared, so a further call returns 0 at
// once until it is active again.
int psx_netplay_rb_recover_null_pc(CPUState* cpu, uint32_t* out) {
    if (!cpu || !out || !psx_scheduler_top_level_resume_active()) return 0;
    const uint32_t ra = cpu->r[31], sticky = g_rbe.last_good_bb_pc;
    const uint32_t cand[4] = {ra, sticky, psx_last_irq_check_pc(), psx_compiled_irq_resume_pc()};
    for (uint32_t pc : cand) {
        if (!psx_netplay_rb_pc_good(pc)) continue;
        *out = pc;
        std::printf("psxmorvek: rb recover null-pc → 0x%08x (ra=0x%08x sticky=0x%08x)\n", pc, ra, sticky);
        std::fflush(stdout);
        if (in_ram(pc)) {
            // An alias with an unusable target gives 0 here, and the plain pc is kept instead.
            const uint32_t to = through_alias(pc);
            g_rbe.last_good_bb_pc = to ? to : pc;
        } else {
            g_rbe.last_good_bb_pc = pc;
        }
        return 1;
    }
    std::printf("psxmorvek: rb recover null-pc FAILED ra=0x%08x sticky=0x%08x\n", ra, sticky);
    std::fflush(stdout);
    psx_scheduler_top_level_resume_clear();
    return 0;
}

void psx_netplay_rb_log_resim_tick_audit(uint32_t sim, const char* name) {
    NetplayRbEngine& e = g_rbe;
    const bool arm = name && name[0] == 'a';
    uint32_t d = 0;
    // A name starting with 'a' reports the state the previous tick ended in: after another name
    // recorded sim=99, the 'a' line for sim=100 reuses that digest instead of computing one.
    if (arm && e.resim_audit_valid && e.resim_audit_sim + 1 == sim) {
        d = e.resim_audit_core;
    } else if (const CPUState* cpu = rbe_cpu()) {
        // The digest covers pc, so a pc that is no resume point is swapped for the last good one.
        // This is done on a copy, leaving the running CPU as it was.
        CPUState copy = *cpu;
        if (!psx_netplay_rb_pc_good(copy.pc) && psx_netplay_rb_pc_good(e.last_good_bb_pc)) copy.pc = e.last_good_bb_pc;
        d = netplay_core_digest(&copy);
    }
    if (!arm) {
        e.resim_audit_core = d;
        e.resim_audit_sim = sim;
        e.resim_audit_valid = 1;
        e.resim_audit_saved = 0;
    }
    std::printf("psxmorvek: rb audit %s sim=%u dig=%08x core=%08x av=00000000 cd=00000000 cyc=%llu", name ? name : "?",
                sim, d, d, static_cast<unsigned long long>(psx_cycle_count));
    for (int seat = 0; seat < rbe_seat_count(); ++seat) {
        MNetInputFrame f{};
        if (e.rb && mnet_rb_get_sealed_frame(e.rb, seat, sim, &f) && f.present)
            std::printf(" s%d=%04x%s:t%u:%02x%02x%02x%02x", seat, f.buttons, f.pad_type ? "A" : "", f.pad_type,
                        uint8_t(f.lx), uint8_t(f.ly), f.rx, f.ry);
        else std::printf(" s%d=----", seat);
    }
    std::printf("\n");
    std::fflush(stdout);
}

// Each register group gets its own checksum, so comparing the two sides' lines shows which group
// differs.
void psx_netplay_rb_log_cpu_digest_split(const CPUState* cpu, const char* name) {
    if (!cpu) return;
    const uint32_t gpr = crc32_compute(cpu->r, sizeof cpu->r);
    const uint32_t hilo_words[2] = {cpu->hi, cpu->lo};
    const uint32_t hi_lo = crc32_compute(hilo_words, sizeof hilo_words);
    const uint32_t cop0_words[3] = {cpu->cop0[PSX_COP0_SR], cpu->cop0[PSX_COP0_CAUSE], cpu->cop0[PSX_COP0_EPC]};
    const uint32_t cop0 = crc32_compute(cop0_words, sizeof cop0_words);
    uint32_t gte_words[64];
    for (int i = 0; i < 32; ++i) {
        gte_words[i] = cpu->gte_data[i];
        gte_words[32 + i] = cpu->gte_ctrl[i];
    }
    const uint32_t gte = crc32_compute(gte_words, sizeof gte_words);
    std::printf("psxmorvek: rb cpu-split %s raw_pc=%08x sticky=%08x gpr=%08x hi_lo=%08x cop0=%08x gte=%08x\n", name,
                cpu->pc, g_rbe.last_good_bb_pc, gpr, hi_lo, cop0, gte);
    const bool dump = name && (!std::strcmp(name, "fin") || !std::strcmp(name, "abort") || !std::strcmp(name, "post"));
    if (dump) {
        std::printf("psxmorvek: rb gpr-dump %s", name);
        for (int i = 0; i < 32; ++i) std::printf(" r%02d=%08x", i, cpu->r[i]);
        std::printf("\n");
    }
    std::fflush(stdout);
    if (dump) interrupts_log_last_vblank_irqctx(name);
}
