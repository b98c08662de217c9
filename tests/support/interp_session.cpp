/*
 * Runs one whole guest program under the interpreter back end and reports what it cost. The order
 * matters: machine reset, interrupt setup, optional timer double, EXE load, parameter words, CPU
 * reset, back end activation, then the scheduler. Each setup failure returns early with ok false
 * and a reason in error.
 */
#include "interp_session.h"

#include <chrono>
#include <cstring>

#include "clock_test_device.h"
#include "interp_harness.h"
#include "psx_clock.h"
#include "psx_console.h"
#include "psx_interp.h"
#include "psx_irq.h"
#include "psx_irq_events.h"
#include "psx_memory.h"
#include "psx_scheduler.h"

namespace kvtest {

SessionResult run_session(CPUState* ctx, const std::vector<uint8_t>& rom, const std::vector<uint8_t>& exe,
                          const SessionOptions& opt) {
    SessionResult res;
    // The size test comes first, so the signature compare never reads past a short buffer.
    if (rom.empty() || exe.size() < 0x800 || std::memcmp(exe.data(), "PS-X EXE", 8) != 0) {
        res.error = "missing fixture";
        return res;
    }
    if (!machine_reset(ctx, &rom)) {
        res.error = "memory_init failed";
        return res;
    }
    interrupts_init();
    interrupts_events_init();
    clock_test_device_detach(PSX_CLOCK_SRC_TIMERS);
    if (opt.timer_period) {
        ClockTestDevice* d = clock_test_device_attach(PSX_CLOCK_SRC_TIMERS);
        d->record_advances = false;
        d->set_period(opt.timer_period);
        // The callback pointer is captured by value, so the handler does not depend on opt.
        d->on_event = [at = opt.at_timer_event](uint64_t) {
            psx_irq_raise(PSX_IRQ_TIMER2, 0);
            if (at) at();
        };
    }
    char err[128] = {};
    if (!psx_console_load_exe(exe.data(), exe.size(), nullptr, err, sizeof err)) {
        res.error = err;
        return res;
    }
    // Written after the reset and the EXE load, either of which could overwrite these words.
    poke_word(0x800001ECu, opt.arm_timer ? 1u : 0u);
    poke_word(0x800001D8u, opt.program_arg);

    psx_cpu_reset(ctx);
    psx_cpu_install_default_bus(ctx);
    memory_set_sr_ptr(&ctx->cop0[PSX_COP0_SR]);
    psx_irq_set_cause_ptr(&ctx->cop0[PSX_COP0_CAUSE]);

    const char* why = nullptr;
    if (!interp_bios_backend_activate(&why)) {
        res.error = why ? why : "activation failed";
        return res;
    }
    if (opt.before_run) opt.before_run();
    uint64_t insns0 = g_dirty_ram_insns_run;
    auto t0 = std::chrono::steady_clock::now();
    psx_scheduler_run(ctx);
    psx_cyc_batch_flush();
    res.run_seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    // The instruction counter runs on across sessions, so the start value is subtracted; the cycle
    // count needs no such step because machine_reset restarted the clock.
    res.insns = g_dirty_ram_insns_run - insns0;
    res.cycles = psx_get_cycle_count();
    res.irq_count = peek_word(0x800001E0u);
    res.exc_count = peek_word(0x800001E8u);
    clock_test_device_detach(PSX_CLOCK_SRC_TIMERS);
    // Both pointers lead into the caller's ctx, which may not outlive this call.
    memory_set_sr_ptr(nullptr);
    psx_irq_set_cause_ptr(nullptr);
    res.ok = true;
    return res;
}

}  // namespace kvtest
