// Recovery of a top-level resume whose dispatch came back with nothing to
// run. Only a rollback resume (a netplay session or the self-check running)
// may recover; otherwise a run that comes back with nothing to run ends.
#include <cstdio>

#include "psx_cpu.h"
#include "psx_irq_delivery.h"
#include "psx_scheduler.h"
#include "psx_services.h"

int psx_scheduler_recover_null_pc(CPUState* ctx, uint32_t* out_pc) {
    if (!psx_services_lockstep()) return 0;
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
