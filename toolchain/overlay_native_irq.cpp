// Interrupt checks and the cycle charge for compiled overlay code. A check
// from native code may be thinned out (suppressed with a rate limit, held to
// a cycle budget, skipped while only the CD-ROM line waits or inside a call
// the interpreter handed over); whatever it skips, the interpreter's own
// check at the call's return still makes. A loop back inside a compiled
// function stays native only while the interpreter's boundary there would
// have nothing to do and its native slice lasts.
#include "psx_overlay_native_irq.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "psx_bios.h"
#include "psx_clock.h"
#include "psx_host_options.h"
#include "psx_idle_skip.h"
#include "psx_interp.h"
#include "psx_interp_probes.h"
#include "psx_irq.h"
#include "psx_irq_delivery.h"
#include "psx_irq_poll.h"
#include "psx_services.h"

namespace {

constexpr uint32_t kCdromBit = 1u << PSX_IRQ_CDROM;
constexpr uint64_t kNever = ~0ull;

struct IrqState {
    bool suppress = false;
    uint32_t rate_limit = 0;
    OverlayIrqConfig cfg;
    uint64_t last_check = kNever;
    uint32_t unit_depth = 0;
    OverlayIrqCounters n = {};
    int (*diff_running)() = nullptr;
    int (*in_running_ranges)(uint32_t pc) = nullptr;
    int (*poll_call)(uint32_t pc) = nullptr;
    uint64_t slice_start = 0;  // g_dirty_ram_insns_run as the native slice began
};
IrqState irq;

// Steps 1-3 of a check: whether it is skipped before anything is looked at.
bool skipped() {
    if (irq.cfg.unit_defer && irq.unit_depth > 0) {
        ++irq.n.skip_unit;
        return true;
    }
    const bool diff = irq.diff_running && irq.diff_running();
    bool supp = diff;
    if (!supp && irq.suppress) {
        ++irq.n.calls;
        supp = irq.rate_limit == 0 || irq.n.calls % irq.rate_limit != 0;
    }
    if (!supp && irq.cfg.cdrom_only) supp = (psx_irq_stat() & psx_irq_mask() & PSX_IRQ_LINES_MASK) == kCdromBit;
    if (supp) {
        ++irq.n.skip_supp;
        ++irq.n.suppressed;
        return true;
    }
    if (irq.cfg.budget_cycles) {
        const uint64_t now = psx_get_cycle_count();
        if (irq.last_check != kNever && now - irq.last_check < irq.cfg.budget_cycles) {
            ++irq.n.suppressed;
            return true;
        }
        irq.last_check = now;
    }
    return false;
}

// Step 4: nothing the delivery would act on.
bool nothing_to_deliver(const CPUState* cpu) {
    if ((psx_irq_stat() & psx_irq_mask() & PSX_IRQ_LINES_MASK) == 0) {
        ++irq.n.skip_none;
        return true;
    }
    if ((cpu->cop0[PSX_COP0_SR] & 0x401u) != 0x401u) {
        ++irq.n.skip_sr;
        return true;
    }
    // A handler already runs: the delivery would not nest into it.
    if (psx_get_in_exception()) {
        ++irq.n.skip_deliv;
        return true;
    }
    return false;
}

// Out of line: the common check after a transfer saves no registers for it.
__attribute__((noinline)) void check(CPUState* cpu, bool at, uint32_t resume) {
    if (skipped() || nothing_to_deliver(cpu)) return;
    ++irq.n.enter;
    const bool hide = irq.cfg.defer_cdrom && (psx_irq_stat() & kCdromBit) != 0;
    if (hide) psx_irq_set_stat(psx_irq_stat() & ~kCdromBit);
    if (at) {
        // A resume inside the running code is no idle loop's.
        const bool quiet = resume == cpu->r[31] || (irq.in_running_ranges && irq.in_running_ranges(resume));
        if (quiet) ++g_idle_note_suppress;
        psx_check_interrupts_at(cpu, resume);
        if (quiet) --g_idle_note_suppress;
    } else {
        psx_check_interrupts(cpu);
    }
    if (hide) psx_irq_set_stat(psx_irq_stat() | kCdromBit);
}

bool env_on(const char* name) {
    const char* v = psx_host_option(name);
    return v && *v && *v != '0';
}

}  // namespace

void overlay_ci_wrapper(CPUState* cpu) { check(cpu, false, 0); }
uint32_t g_overlay_native_exec_pc = 0;

int overlay_ci_at_wrapper(CPUState* cpu, uint32_t resume) {
    // The common check after a transfer: nothing thins checks out and no
    // line is raised, so it only counts what check() would have counted.
    if (__builtin_expect(!irq.cfg.unit_defer && !irq.suppress && !irq.cfg.cdrom_only && irq.cfg.budget_cycles == 0 &&
                             (psx_irq_stat() & psx_irq_mask() & PSX_IRQ_LINES_MASK) == 0,
                         1)) {
        if (irq.diff_running && irq.diff_running()) {
            ++irq.n.skip_supp;
            ++irq.n.suppressed;
        } else {
            ++irq.n.skip_none;
        }
    } else {
        check(cpu, true, resume);
    }
    // Past a transfer forward (or not taken) code goes on to a label anyway.
    return resume <= g_overlay_native_exec_pc ? overlay_native_may_go_on(cpu, resume) : 0;
}

int overlay_native_may_go_on(CPUState* cpu, uint32_t resume) {
    const uint32_t sr = cpu->cop0[PSX_COP0_SR];
    const uint32_t lines = psx_irq_stat() & psx_irq_mask() & PSX_IRQ_LINES_MASK;
    // The word tests first; the queries that call out last.
    const bool go = (cpu->pc == 0 || cpu->pc == resume) && g_psx_clock_hold == 0 &&
                    psx_cycle_count + g_psx_cyc_batch < psx_next_service_cycle &&
                    ((uint32_t)g_psx_call_bail | g_rfe_escape_pending | (uint32_t)psx_defer_switch_pending) == 0 &&
                    (sr & cpu->cop0[PSX_COP0_CAUSE] & 0x300u) == 0 && (lines == 0 || (sr & 0x401u) != 0x401u) &&
                    g_dirty_ram_insns_run - irq.slice_start < kNativeSliceInsns &&
                    psx_services_request_pending() == 0 && !(irq.diff_running && irq.diff_running()) &&
                    !(irq.poll_call && irq.poll_call(resume));
    ++(go ? irq.n.go_on : irq.n.stop);
    return go ? 1 : 0;
}

uint64_t overlay_irq_slice_begin() {
    const uint64_t previous = irq.slice_start;
    irq.slice_start = g_dirty_ram_insns_run;
    return previous;
}

void overlay_irq_slice_end(uint64_t previous) {
    // A run that spent its slice gives the host its poll, as the block loop
    // does every 4,096 steps.
    if (g_dirty_ram_insns_run - irq.slice_start >= kNativeSliceInsns) psx_services_host_poll();
    irq.slice_start = previous;
}

void overlay_cpu_charge(uint32_t cycles) { psx_cpu_charge(cycles); }

void overlay_dispatch_call_probed(CPUState* cpu, uint32_t target, uint32_t ret) {
    dirty_ram_xprobe_call_note(cpu, target, ret, 0);
    const int32_t phase = g_dirty_ram.exec_phase;
    g_dirty_ram.exec_phase = 3;
    psx_dispatch_call(cpu, target, ret);
    g_dirty_ram.exec_phase = phase;
    dirty_ram_xprobe_call_note(cpu, target, ret, 1);
}

void psx_native_bad_entry(CPUState*, uint32_t owner, uint32_t pc) {
    ++irq.n.bad_entries;
    irq.n.bad_owner = owner;
    irq.n.bad_pc = pc;
}

void overlay_post_dispatch_irq_pump(CPUState* cpu) {
    if (!irq.cfg.post_pump || (irq.diff_running && irq.diff_running())) return;
    if (irq.cfg.budget_cycles) {
        const uint64_t now = psx_get_cycle_count();
        if (irq.last_check != kNever && now - irq.last_check < irq.cfg.budget_cycles) {
            ++irq.n.suppressed;
            return;
        }
        irq.last_check = now;
    }
    if (cpu->pc != 0) {
        psx_check_interrupts_at(cpu, cpu->pc);
    } else {
        psx_check_interrupts(cpu);
    }
}

void overlay_loader_set_irq_suppress(int on, int rate_limit) {
    irq.suppress = on != 0;
    irq.rate_limit = rate_limit > 0 ? uint32_t(rate_limit) : 0;
    irq.n.calls = 0;
    irq.n.suppressed = 0;
}

void overlay_loader_get_irq_suppress(int* on, int* rate_limit, uint64_t* suppressed) {
    *on = irq.suppress ? 1 : 0;
    *rate_limit = int(irq.rate_limit);
    *suppressed = irq.n.suppressed;
}

void overlay_irq_configure(const OverlayIrqConfig& c) {
    irq.cfg = c;
    irq.last_check = kNever;
}

void overlay_irq_configure_from_env() {
    OverlayIrqConfig c;
    if (env_on("PSX_OVERLAY_IRQ_SUPPRESS")) {
        overlay_loader_set_irq_suppress(1, 0);
        std::fprintf(stderr, "PSX_OVERLAY_IRQ_SUPPRESS set: native overlay IRQ checks suppressed from boot\n");
    } else if (const char* v = psx_host_option("PSX_OVERLAY_IRQ_RATELIMIT"); v && *v) {
        const long n = std::strtol(v, nullptr, 0);
        overlay_loader_set_irq_suppress(1, n > 0 ? int(n) : 1);
        std::fprintf(stderr, "PSX_OVERLAY_IRQ_RATELIMIT set: native overlay IRQ checks every %u call(s)\n",
                     irq.rate_limit);
    }
    if (const char* v = psx_host_option("PSX_OVERLAY_IRQ_BUDGET"); v && *v) {
        c.budget_cycles = std::strtoull(v, nullptr, 0);
        std::fprintf(stderr, "PSX_OVERLAY_IRQ_BUDGET set: native overlay IRQ checks every %u guest cycle(s)\n",
                     unsigned(c.budget_cycles));
    }
    if ((c.cdrom_only = env_on("PSX_OVERLAY_IRQ_NO_CDROM")))
        std::fprintf(stderr, "PSX_OVERLAY_IRQ_NO_CDROM set: native overlay CDROM-only IRQ checks suppressed\n");
    if ((c.defer_cdrom = env_on("PSX_OVERLAY_IRQ_DEFER_CDROM")))
        std::fprintf(stderr, "PSX_OVERLAY_IRQ_DEFER_CDROM set: native overlay CDROM IRQ delivery deferred\n");
    if ((c.post_pump = env_on("PSX_OVERLAY_IRQ_POST_PUMP")))
        std::fprintf(stderr, "PSX_OVERLAY_IRQ_POST_PUMP set: native overlay dispatch-return IRQ pump enabled\n");
    const char* u = psx_host_option("PSX_OVERLAY_UNIT_IRQ_DEFER");
    c.unit_defer = u && (*u == 'Y' || *u == 'y' || *u == '1');
    overlay_irq_configure(c);
}

void overlay_irq_set_queries(int (*diff_running)(), int (*in_running_ranges)(uint32_t pc),
                             int (*poll_call)(uint32_t pc)) {
    irq.diff_running = diff_running;
    irq.in_running_ranges = in_running_ranges;
    irq.poll_call = poll_call;
}

void overlay_irq_set_unit_depth(uint32_t n) { irq.unit_depth = n; }
uint32_t overlay_irq_unit_depth() { return irq.unit_depth; }

void overlay_irq_reset() {
    const auto diff = irq.diff_running;
    const auto ranges = irq.in_running_ranges;
    const auto polls = irq.poll_call;
    irq = IrqState{};
    irq.diff_running = diff;
    irq.in_running_ranges = ranges;
    irq.poll_call = polls;
}

OverlayIrqCounters overlay_irq_counters() { return irq.n; }
uint64_t overlay_irq_bad_entry_count() { return irq.n.bad_entries; }

void overlay_irq_status(std::string& out) {
    char b[640];
    std::snprintf(b, sizeof b,
                  "\"irq_suppress\":%d,\"irq_ratelimit\":%u,\"irq_suppressed\":%llu,\"irq_budget\":%llu,"
                  "\"ci_enter\":%llu,\"ci_skip_deliv\":%llu,\"ci_skip_sr\":%llu,\"ci_skip_none\":%llu,"
                  "\"ci_skip_supp\":%llu,\"ci_skip_unit\":%llu,\"bad_entries\":%llu,\"bad_entry_pc\":\"0x%08X\","
                  "\"ci_go_on\":%llu,\"ci_stop\":%llu",
                  irq.suppress ? 1 : 0, irq.rate_limit, (unsigned long long)irq.n.suppressed,
                  (unsigned long long)irq.cfg.budget_cycles, (unsigned long long)irq.n.enter,
                  (unsigned long long)irq.n.skip_deliv, (unsigned long long)irq.n.skip_sr,
                  (unsigned long long)irq.n.skip_none, (unsigned long long)irq.n.skip_supp,
                  (unsigned long long)irq.n.skip_unit, (unsigned long long)irq.n.bad_entries, irq.n.bad_pc,
                  (unsigned long long)irq.n.go_on, (unsigned long long)irq.n.stop);
    out += b;
}
