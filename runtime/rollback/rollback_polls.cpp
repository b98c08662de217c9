// The rollback engine's services to the execution core: self-check (off until
// the engine exists) and the recovery of a top-level resume whose dispatch
// came back with nothing to run.
#include <cstdio>

#include "psx_cpu.h"
#include "psx_irq_delivery.h"
#include "psx_netplay.h"
#include "psx_rollback_services.h"
#include "psx_scheduler.h"

bool psx_selfcheck_enabled() { return false; }

void psx_selfcheck_poll(CPUState*, uint32_t) {}

int psx_netplay_rb_recover_null_pc(CPUState* ctx, uint32_t* out_pc) {
    // Recovery belongs to rollback resumes; without a netplay or self-check
    // session a run that comes back with nothing to run simply ends.
    if (!psx_netplay_active() && !psx_selfcheck_enabled()) return 0;
    if (!psx_scheduler_top_level_resume_active()) return 0;
    uint32_t ra = ctx->r[31];
    uint32_t sticky = psx_last_irq_check_pc();
    const uint32_t candidates[3] = {ra, sticky, psx_compiled_irq_resume_pc()};
    for (uint32_t pc : candidates) {
        if (psx_is_dispatchable(pc) && (pc & 3u) == 0) {
            std::printf("psxmorvek: rb recover null-pc \xE2\x86\x92 0x%08x (ra=0x%08x sticky=0x%08x)\n", pc, ra,
                        sticky);
            if (out_pc) *out_pc = pc;
            // One recovery per resume: a guest that keeps coming back with
            // nothing to run must end the session, not spin here.
            psx_scheduler_top_level_resume_clear();
            return 1;
        }
    }
    psx_scheduler_top_level_resume_clear();
    std::printf("psxmorvek: rb recover null-pc FAILED ra=0x%08x sticky=0x%08x\n", ra, sticky);
    return 0;
}
