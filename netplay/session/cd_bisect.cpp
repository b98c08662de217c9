// The CD bisect lines of a match (psx_netplay_diag.h): the drive's probe
// for its command lines and the per-tick crumb of the drive's, the MDEC's
// and the core's state, each inside the window of cd_bisect_window.cpp.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "psx_cdrom.h"
#include "psx_clock.h"
#include "psx_console.h"
#include "psx_cpu.h"
#include "psx_debug.h"
#include "psx_gpu.h"
#include "psx_irq.h"
#include "psx_irq_events.h"
#include "psx_mdec.h"
#include "psx_netplay_diag.h"
#include "psx_netplay_digest.h"
#include "psx_netplay_match.h"
#include "psx_netplay_rb.h"

int psx_netplay_cd_bisect_probe(uint32_t* sim, int* resimulating) {
    const NpCdBisectWindow& w = np_cd_bisect_window();
    if (!w.on) return 0;
    const bool in_match = psx_netplay_active() != 0;
    const uint32_t tick = psx_netplay_sim_tick();
    if (!np_cd_bisect_window_covers(w, in_match, tick)) return 0;
    if (sim) *sim = tick;
    if (resimulating) *resimulating = in_match && psx_netplay_is_resimulating() ? 1 : 0;
    return 1;
}

int psx_netplay_cd_bisect_active() { return psx_netplay_cd_bisect_probe(nullptr, nullptr); }

void np_cd_bisect_tick(uint32_t sim) {
    CdromDebugState cd{};
    cdrom_debug_snapshot(&cd);
    MdecDebugState md{};
    mdec_debug_get_state(&md);
    // The core parts of the CPU the present digest sees (its pending branch
    // cleared); the pc is the guest function running, the one place the
    // recompiled guest has.
    const CPUState* cpu = psx_console_cpu();
    CPUState view{};
    if (cpu) psx_netplay_rb_cpu_for_present_digest(&view, cpu);
    NetplayCoreDigestParts parts{};
    netplay_core_digest_parts(cpu ? &view : nullptr, &parts);
    const int32_t lba = (cd.read_min * 60 + cd.read_sec) * 75 + cd.read_sect - 150;
    std::fprintf(stderr,
                 "psxmorvek: rb cd-bisect sim=%u cyc=%llu csv=%u pc=%08x i_stat=%08x clk=%08x cd=%08x rd=%d reading=%d "
                 "present_d=%d pend=%d/%d pend_cmd=%02x div=%d lba=%d rMSF=%02d:%02d:%02d mode=%02x irq_f=%02x "
                 "irq_e=%02x sec_av=%d sec_pos=%d mdec_age=%llu mdec_busy=%u in=%u out=%u/%u depth24=%d xa=%d "
                 "fmv_pend=%d\n",
                 sim, (unsigned long long)psx_cycle_count, interrupts_get_cycles_since_vblank(),
                 g_debug_current_func_addr, psx_irq_stat(), parts.clk, netplay_cdrom_digest(), int(cd.read_delay),
                 int(cd.reading), int(cd.irq_present_in), int(cd.pending_active), int(cd.pending_due_in),
                 cd.pending_cmd, int(cd.speed_divisor), int(lba), int(cd.read_min), int(cd.read_sec), int(cd.read_sect),
                 cd.mode, cd.irq_flag, cd.irq_enable, int(cd.fifo_unread), int(cd.fifo_pos),
                 (unsigned long long)mdec_color_age_cycles(), md.busy, md.input_count, md.output_pos, md.output_size,
                 gpu_display_is_depth24(), cdrom_xa_stream_active(), cdrom_fmv_stream_pending());
    std::fflush(stderr);
}
