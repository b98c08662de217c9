// The render transaction: checkpoint everything a pass's guest code can
// touch, run the draw with the guest clock frozen and a guest-cycle watchdog
// armed while the backend's pass collects the drawing, then put the machine
// back and (with PSX_RENDER_PASS_VERIFY) prove it is exactly as before.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "gl_renderer.h"
#include "psx_clock.h"
#include "psx_mod_hooks.h"
#include "psx_code_tracking.h"
#include "psx_cpu.h"
#include "psx_debug.h"
#include "psx_dispatch.h"
#include "psx_dma.h"
#include "psx_frame_trace.h"
#include "psx_gpu.h"
#include "psx_host_options.h"
#include "psx_interp.h"
#include "psx_irq.h"
#include "psx_irq_events.h"
#include "psx_memory.h"
#include "psx_mod_memory.h"
#include "psx_precise.h"
#include "psx_ram_journal.h"
#include "psx_render_pass.h"
#include "psx_host_time.h"
#include "psx_state_digest.h"
#include "psx_timers.h"
#include "render_pass_internal.h"

namespace {

constexpr uint64_t kDefaultWatchdog = 8000000;
// Compared with the sum of watchdog overruns, VRAM leaks and device reads, not with the number of
// failed passes, so one pass with eight device reads reaches it alone.
constexpr uint32_t kFaultLimit = 8;

// Everything a pass may change, saved before its draw.
struct Checkpoint {
    // The GPU state, RAM and mod arenas are not held here; their own modules save them and roll
    // them back. What is here stays valid after a restore, which is what lets a second eye reuse
    // it.
    CPUState cpu;
    std::vector<uint8_t> dma;
    uint8_t scratchpad[PSX_SCRATCHPAD_BYTES];
    uint32_t i_stat, i_mask, cycles_since_vblank;
    uint16_t t_counts[3], t_targets[3];
    uint32_t t_modes[3], t_toggles[3], t_remainders[3];
    uint64_t stores, mmio;
    uint32_t current_func, last_store_pc;
    ModFunctionEntryContext hooks;
    int32_t call_bail, host_store_depth, dma_depth, precise, interp_active, exec_phase;
    uint32_t safe_resume_pc, span_lo, span_hi;
};

struct RenderPassState {
    Checkpoint ck;
    RenderPassStats stats;
    uint32_t faults;
    int disabled, running, watchdog_fired;
    int running_kind;  // PSX_RP_KIND_* of the pass whose draw runs
    CPUState* pass_cpu;
    uint64_t plan_serial;
    int verify = -1;  // PSX_RENDER_PASS_VERIFY, read once
    uint64_t watchdog_budget;  // 0 until read
    // These cap the stderr reports, and a session reset leaves them alone, so the cap covers the
    // whole process.
    uint32_t watchdog_reported, faults_reported, mismatches_reported;
    int pair_eye;
    uint64_t checkpoint_hash;
    // The second eye of a pair keeps the first eye's checkpoint when nothing
    // ran since its restore (the stamp) and that eye passed.
    int reuse = -1;  // PSX_STEREO_BASELINE, read once a session
    // last_reused is -1 when the latest attempt took no checkpoint, 0 for a full one and 1 for a
    // reused one. baseline_ready says that the latest pass was an eye that succeeded.
    int baseline_ready, last_reused, stamp_valid;
    uint64_t stamp_serial, stamp_cycle, stamp_stores;
};
RenderPassState s_rp;

double ms_since(std::chrono::steady_clock::time_point t) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t).count();
}
// The first sample seeds the average so that it does not climb from zero. After that a sample
// weighs a tenth: 10 followed by 20 gives 11.
void average(double& avg, double sample, bool first) { avg = first ? sample : avg * 0.9 + sample * 0.1; }

uint64_t watchdog_budget() {
    if (!s_rp.watchdog_budget) {
        s_rp.watchdog_budget = kDefaultWatchdog;
        const char* v = psx_host_option("PSX_RENDER_PASS_WATCHDOG");
        char* end = nullptr;
        const unsigned long long n = v && *v ? std::strtoull(v, &end, 10) : 0;
        // The option can only lower the budget: the whole text must be a decimal number from 1000
        // up to just below the default. Anything else, "5000x" for example, leaves the default
        // stored above.
        if (end && *end == 0 && n >= 1000 && n < kDefaultWatchdog) {
            s_rp.watchdog_budget = n;
            std::fprintf(
                stderr, "psxmorvek: render pass watchdog lowered to %llu guest cycles (PSX_RENDER_PASS_WATCHDOG)\n", n);
        }
    }
    return s_rp.watchdog_budget;
}

// The core's bail stops the guest at its next block boundary without
// jumping over host frames; the restore puts the bail word back.
void watchdog_overrun() {
    s_rp.stats.watchdog++;
    s_rp.watchdog_fired = 1;
    // This runs as a callback while the draw is still on the stack, so it only asks the guest to
    // stop. render_transaction sees watchdog_fired once the draw returns and rejects the pass.
    if (s_rp.running) g_psx_call_bail = 1;
    if (s_rp.watchdog_reported++ < 4) {
        const CPUState* c = s_rp.pass_cpu;
        std::fprintf(stderr, "psxmorvek: render pass watchdog pc=0x%08X function=0x%08X ra=0x%08X last_store=0x%08X\n",
                     c ? c->pc : 0, g_debug_current_func_addr, c ? c->r[31] : 0, g_debug_last_store_pc);
    }
}

void note_fault(const char* reason) {
    s_rp.faults++;
    s_rp.stats.aborted++;
    if (s_rp.faults_reported++ < 4) std::fprintf(stderr, "psxmorvek: render pass rolled back (%s)\n", reason);
    // The caller must add the pass's leaks and device reads to the stats before calling, or this
    // sum misses them. Once the limit is reached, `disabled` stays set until
    // render_pass_reset_session.
    const uint64_t counted = s_rp.stats.watchdog + s_rp.stats.vram_leaks + s_rp.stats.device_reads;
    if (counted >= kFaultLimit && !s_rp.disabled) {
        s_rp.disabled = 1;
        std::fprintf(stderr, "psxmorvek: render passes disabled for this session after %u faults\n", kFaultLimit);
    }
}

// For refusals before any guest code has run. The caller passes the counter for its kind of
// refusal and can return the result directly, as it is always 0.
int fail(const char* reason, int status, uint64_t& counter) {
    s_rp.stats.last_failure.reason = reason;
    s_rp.stats.last_failure.status = status;
    counter++;
    return 0;
}

bool stereo_baseline_on() {
    if (s_rp.reuse < 0) {
        const char* v = psx_host_option("PSX_STEREO_BASELINE");
        // On unless the value starts with 0, so unset and empty both mean on. A verify mismatch on
        // a reused checkpoint also sets this to 0 for the rest of the session.
        s_rp.reuse = !(v && v[0] == '0');
    }
    return s_rp.reuse != 0;
}

// Nothing has run since the last restore.
bool machine_at_stamp() {
    // The serial ties the stamp to the latest transaction, while the cycle and store counts reveal
    // guest code that ran after it.
    return s_rp.stamp_valid && s_rp.stamp_serial == s_rp.plan_serial && s_rp.stamp_cycle == psx_cycle_count &&
           s_rp.stamp_stores == g_guest_store_count;
}

// The host nesting a pass must leave as it found it.
bool nesting_balanced() {
    // Must be called before the restore, which overwrites these same values with the saved ones
    // and would make the comparison pass every time.
    const Checkpoint& ck = s_rp.ck;
    uint32_t lo = 0, hi = 0;
    dirty_ram_span_get(&lo, &hi);
    return g_host_store_depth == ck.host_store_depth && g_dma_exec_depth == ck.dma_depth &&
           g_precise_mode == ck.precise && g_dirty_ram.interp_active == ck.interp_active &&
           g_dirty_ram.exec_phase == ck.exec_phase && lo == ck.span_lo && hi == ck.span_hi;
}

// The GPU's drawing commands and the renderer's textured draws so far (an
// eye's share is the difference).
struct DrawCounts {
    uint64_t prims, textured;
};
DrawCounts draw_counts() {
    uint64_t nop = 0, fill = 0, draw = 0, env = 0, copy = 0, kinds[5] = {};
    gpu_get_gp0_stats(&nop, &fill, &draw, &env, &copy);
    return {draw, gl_renderer_textured_gpu_draws(kinds)};
}

}  // namespace

// RAM is not copied here: the journal saves each page before the pass's
// first store to it, and the restore puts back only those.
const char* render_pass_checkpoint_save(CPUState* cpu, int reuse) {
    Checkpoint& ck = s_rp.ck;
    if (!gpu_pass_checkpoint_save()) return "checkpoint_gpu";
    if (!psx_ram_journal_open()) return "checkpoint_ram";
    // The GPU checkpoint and the journal above are still opened for a reused pass, because this
    // pass's own drawing and stores have to be undone too.
    if (reuse) return nullptr;  // the rest is what the last restore put back
    ck.cpu = *cpu;
    std::memcpy(ck.scratchpad, g_psx_scratchpad, PSX_SCRATCHPAD_BYTES);
    ck.i_stat = psx_irq_stat();
    ck.i_mask = psx_irq_mask();
    ck.cycles_since_vblank = interrupts_get_cycles_since_vblank();
    timers_get_snapshot(ck.t_counts, ck.t_modes, ck.t_targets, ck.t_toggles, ck.t_remainders);
    // The size has to be set before the write, which fills the buffer in place; the restore hands
    // the same size back.
    ck.dma.resize(dma_snapshot_bytes());
    dma_snapshot_write(ck.dma.data());
    ck.stores = g_guest_store_count;
    ck.mmio = g_mmio_access_count;
    ck.current_func = g_debug_current_func_addr;
    ck.last_store_pc = g_debug_last_store_pc;
    ck.call_bail = g_psx_call_bail;
    ck.host_store_depth = g_host_store_depth;
    ck.dma_depth = g_dma_exec_depth;
    ck.precise = g_precise_mode;
    ck.interp_active = g_dirty_ram.interp_active;
    ck.exec_phase = g_dirty_ram.exec_phase;
    ck.safe_resume_pc = g_dirty_ram.safe_resume_pc;
    dirty_ram_span_get(&ck.span_lo, &ck.span_hi);
    mod_runtime_function_entry_context_save(&ck.hooks);
    return nullptr;
}

void render_pass_checkpoint_restore(CPUState* cpu) {
    const Checkpoint& ck = s_rp.ck;
    gpu_pass_checkpoint_restore();
    *cpu = ck.cpu;
    psx_ram_journal_rollback();
    std::memcpy(g_psx_scratchpad, ck.scratchpad, PSX_SCRATCHPAD_BYTES);
    render_pass_mod_arenas_rollback();
    psx_irq_set_stat(ck.i_stat);
    psx_irq_set_mask(ck.i_mask);
    interrupts_set_cycles_since_vblank(ck.cycles_since_vblank);
    timers_set_snapshot(ck.t_counts, ck.t_modes, ck.t_targets, ck.t_toggles, ck.t_remainders);
    dma_snapshot_read(ck.dma.data(), ck.dma.size());
    // The counters go back after RAM, interrupts, timers and DMA, so anything those steps might
    // have counted is overwritten. The state hash includes both counts, so leaving one out would
    // fail verification.
    g_guest_store_count = ck.stores;
    g_mmio_access_count = ck.mmio;
    g_debug_current_func_addr = ck.current_func;
    g_debug_last_store_pc = ck.last_store_pc;
    g_psx_call_bail = ck.call_bail;
    g_host_store_depth = ck.host_store_depth;
    g_dma_exec_depth = ck.dma_depth;
    g_precise_mode = ck.precise;
    g_dirty_ram.interp_active = ck.interp_active;
    g_dirty_ram.exec_phase = ck.exec_phase;
    g_dirty_ram.safe_resume_pc = ck.safe_resume_pc;
    dirty_ram_span_set(ck.span_lo, ck.span_hi);
    mod_runtime_function_entry_context_restore(&ck.hooks);
    // The IP2 bit of the COP0 cause register follows I_STAT and I_MASK, so it is refreshed only
    // after both of them and the CPU registers are back.
    psx_irq_refresh_cause_ip2();
}

int render_pass_disabled() { return s_rp.disabled; }
void render_pass_set_pair_eye(int on) { s_rp.pair_eye = on; }
// Makes the first eye of a new pair take a full checkpoint, even if nothing has run since the last
// pair.
void render_pass_pair_start() { s_rp.baseline_ready = 0; }
int render_pass_last_checkpoint_reused() { return s_rp.last_reused; }
uint64_t render_pass_last_checkpoint_hash() { return s_rp.checkpoint_hash; }
int render_pass_running() { return s_rp.running; }
// `running` has to be tested as well, because running_kind keeps its value after the draw ends.
int psx_mod_local_view_scope() { return s_rp.running && s_rp.running_kind == PSX_RP_KIND_LOCAL_VIEW; }

int render_pass_verification_enabled() {
    if (s_rp.verify < 0) {
        const char* v = psx_host_option("PSX_RENDER_PASS_VERIFY");
        // Off when unset, empty or starting with 0. A session reset keeps the answer.
        s_rp.verify = v && v[0] && v[0] != '0';
    }
    return s_rp.verify;
}

// Folds the machine state into one word so that render_transaction can compare before and after.
// Each word is mixed in by XOR and multiply, so the order counts as well as the values. Returns 0
// when there is no CPU or no digest.
uint64_t render_pass_state_hash(const CPUState* cpu) {
    PsxStateDigest d{};
    if (!cpu || !psx_state_digest(cpu, &d)) return 0;
    uint64_t h = 0xCBF29CE484222325ull;
    const uint64_t words[] = {d.core,
                              d.av,
                              d.aux,
                              d.ext,
                              psx_irq_stat(),
                              psx_irq_mask(),
                              g_guest_store_count,
                              g_mmio_access_count,
                              interrupts_get_cycles_since_vblank(),
                              gpu_pass_state_hash(),
                              render_pass_mod_arenas_hash()};
    for (uint64_t w : words) h = (h ^ w) * 0x100000001B3ull;
    // Packs a COP0 register into the high half and the general register of the same index into the
    // low half, covering both sets in 32 steps.
    for (uint32_t i = 0; i < 32; ++i) h = (h ^ (uint64_t(cpu->cop0[i]) << 32 | cpu->r[i])) * 0x100000001B3ull;
    return h;
}

int psx_mod_run_guest_span(CPUState* cpu, uint32_t start, uint32_t stop) {
    // Guest code may run here only inside a pass's draw, where the checkpoint undoes its effects.
    // A call refused here counts as neither a span nor a span failure.
    if (!s_rp.running || !cpu) return 0;
    const int ok = dirty_ram_run_span(cpu, start, stop, 1000000) != 0;
    ++(ok ? s_rp.stats.spans : s_rp.stats.span_failures);
    return ok;
}

void render_pass_reset_session() {
    const int verify = s_rp.verify;
    const uint64_t budget = s_rp.watchdog_budget;
    s_rp.stats = RenderPassStats{};
    s_rp.faults = 0;
    s_rp.disabled = s_rp.running = s_rp.watchdog_fired = 0;
    s_rp.pass_cpu = nullptr;
    s_rp.plan_serial = 0;
    s_rp.verify = verify;
    s_rp.watchdog_budget = budget;
    s_rp.pair_eye = 0;
    s_rp.checkpoint_hash = 0;
    // Makes the next eye pass read PSX_STEREO_BASELINE again, which also lifts a shutdown caused
    // by a verify mismatch.
    s_rp.reuse = -1;
    s_rp.baseline_ready = s_rp.last_reused = s_rp.stamp_valid = 0;
    render_stereo_reset_session();
    psx_frame_trace_configure_from_env();
    // Static so that the pointer given to the frame trace stays valid after this function returns.
    static const FrameTraceClockOps kHostClock = {.now_ms = psx_host_mono_ms};
    psx_frame_trace_attach_clock(&kHostClock);
    psx_frame_trace_reset();
    for (uint64_t& d : g_render_pass_dropped_writes) d = 0;
    g_render_pass_device_reads = 0;
}

void render_pass_get_stats(RenderPassStats* out) {
    if (!out) return;
    *out = s_rp.stats;
    // The dropped writes and the two flags live outside `stats`, so they are filled into the
    // caller's copy here.
    std::memcpy(out->dropped, g_render_pass_dropped_writes, sizeof out->dropped);
    out->disabled = s_rp.disabled;
    out->watchdog_fired = s_rp.watchdog_fired;
}

// Runs one draw as a transaction: check the request, begin the backend pass, checkpoint, draw, end
// the backend pass, restore, then verify. Returns 1 only if the picture was kept and no check
// failed. Once the draw has run, the machine is restored whether it succeeded or not, so a failure
// from there on must clear `result` and carry on, not return early.
int render_transaction(CPUState* cpu, const PsxRenderPassRequest* request, PsxRenderPassDraw draw, void* user,
                       int mode) {
    RenderPassStats& st = s_rp.stats;
    RenderPassFailure& f = st.last_failure;
    f = RenderPassFailure{};
    s_rp.last_reused = -1;  // no checkpoint taken (yet)
    f.attempt = ++st.pass_attempts;
    f.plan_serial = s_rp.plan_serial;
    f.guest_cycle = psx_cycle_count;
    if (request) {
        f.struct_size = request->struct_size, f.alpha_q16 = request->alpha_q16;
        f.x = request->x, f.y = request->y, f.w = request->w, f.h = request->h;
    }
    if (!request || request->struct_size <= 15 || !cpu || !draw || !request->w || !request->h)
        return fail("arguments", 0, st.argument_refused);
    // The local view mode is compared first, before any bits are read. Otherwise bit 1 picks the
    // local pair and bit 0 the eye, so mode 3 is eye 1 of a local pair and mode 0 is eye 0 of a
    // stereo pair.
    const int kind = mode == PSX_RP_MODE_LOCAL_VIEW ? PSX_RP_KIND_LOCAL_VIEW
                     : (mode & 2)                   ? PSX_RP_KIND_LOCAL_PAIR
                                                    : PSX_RP_KIND_STEREO;
    if (const int status = render_pass_transaction_status(kind)) return fail("status", status, st.status_refused);

    const auto t0 = std::chrono::steady_clock::now();
    const bool eye_pass = s_rp.pair_eye && mode >= 0;
    // Sampled once, before the backend begins, so that the backend and the reuse decision work
    // from the same answer.
    const bool at_stamp = machine_at_stamp();
    const bool reuse = eye_pass && s_rp.baseline_ready && at_stamp && stereo_baseline_on();
    const int begun = !eye_pass ? gl_renderer_transaction_begin(request->x, request->y, request->w, request->h, kind)
                      : kind == PSX_RP_KIND_LOCAL_PAIR
                          ? gl_renderer_local_pair_begin(request->x, request->y, request->w, request->h, at_stamp)
                          : gl_renderer_stereo_begin(request->x, request->y, request->w, request->h, at_stamp);
    if (!begun) {
        const char* why = gl_renderer_pass_begin_reason();
        return fail(why ? why : "gl_begin", 0, st.begin_refused);
    }
    // Both are running totals, so the pass's own share is found later by subtracting these
    // starting values.
    const uint64_t leaks0 = gl_renderer_pass_leaks(), reads0 = g_render_pass_device_reads;
    const auto ts = std::chrono::steady_clock::now();
    if (const char* why = render_pass_checkpoint_save(cpu, reuse)) {
        // The backend pass has already begun and must be closed, with 0 so that nothing is kept.
        // The guest has not run yet, so the machine needs no restore.
        gl_renderer_transaction_restore_ex(0);
        return fail(why, 0, st.checkpoint_refused);
    }
    s_rp.last_reused = reuse ? 1 : 0;
    const bool verify = render_pass_verification_enabled();
    const uint64_t hash0 = verify ? render_pass_state_hash(cpu) : 0;
    s_rp.checkpoint_hash = hash0;
    // begin_ms includes the snapshot time, and with verification on both include the first hash.
    const double begin_ms = ms_since(t0), snapshot_ms = ms_since(ts);

    const auto t1 = std::chrono::steady_clock::now();
    PsxClockSaveRecord clock{};
    psx_cycle_freeze_begin(&clock, watchdog_budget(), watchdog_overrun);
    const uint64_t cycle0 = psx_cycle_count;
    // These must be set before the draw: the watchdog raises the bail only while `running` is set,
    // and psx_mod_run_guest_span refuses to work without it.
    s_rp.running = 1;
    s_rp.running_kind = kind;
    s_rp.watchdog_fired = 0;
    s_rp.pass_cpu = cpu;
    const DrawCounts drawn0 = draw_counts();
    int result = draw(cpu, user, request->alpha_q16) != 0;
    // A draw that returns 0 has declined its picture. That is counted as discarded, not as a
    // fault, and does not move the session towards being disabled.
    if (!result) st.discarded++;
    st.guest_cycles_last = psx_cycle_count - cycle0;
    if (!nesting_balanced()) {
        std::fprintf(stderr, "psxmorvek: RENDER PASS VERIFY mismatch (host nesting not balanced after the pass)\n");
        st.verify_mismatch++;
        st.nesting_repairs++;
        result = 0;
    }
    s_rp.running = 0;
    s_rp.pass_cpu = nullptr;
    const double guest_ms = ms_since(t1);

    const uint64_t new_reads = g_render_pass_device_reads - reads0;
    const bool fired = s_rp.watchdog_fired != 0;
    // Settled before the backend pass ends, because `result` tells the backend whether to keep the
    // picture.
    if (fired || new_reads) result = 0;
    const auto t2 = std::chrono::steady_clock::now();
    const int kept = eye_pass ? gl_renderer_stereo_end(mode & 1, result) : gl_renderer_transaction_restore_ex(result);
    const uint64_t new_leaks = gl_renderer_pass_leaks() - leaks0;
    // The leak total is read again only after the backend has ended its pass, so a leak can change
    // the return value but not what the backend was told.
    if (new_leaks) result = 0;
    if (result && !kept) result = 0;
    const double end_ms = ms_since(t2);
    const DrawCounts drawn1 = draw_counts();
    const auto t3 = std::chrono::steady_clock::now();
    render_pass_checkpoint_restore(cpu);
    psx_cycle_freeze_end(&clock);
    s_rp.plan_serial++;
    // Stamped after the restore and the end of the clock freeze, so it holds the counts that the
    // next machine_at_stamp will compare against.
    s_rp.stamp_serial = s_rp.plan_serial, s_rp.stamp_cycle = psx_cycle_count, s_rp.stamp_stores = g_guest_store_count;
    s_rp.stamp_valid = 1;
    const double restore_ms = ms_since(t3);
    bool verified = true;

    if (verify) {
        st.verify_checks++;
        const uint64_t hash1 = render_pass_state_hash(cpu);
        // VRAM is checked separately by the renderer, so equal state hashes alone are not enough.
        if (hash1 != hash0 || !gl_renderer_pass_verify_vram()) {
            if (++st.verify_mismatch <= 8)
                std::fprintf(stderr, "psxmorvek: RENDER PASS VERIFY mismatch (state %016llx -> %016llx)\n",
                             (unsigned long long)hash0, (unsigned long long)hash1);
            result = 0;
            verified = false;
            // Only a reused checkpoint puts the blame on reuse; a mismatch after a full checkpoint
            // leaves the setting alone.
            if (reuse && s_rp.reuse == 1) {
                s_rp.reuse = 0;
                std::fprintf(stderr, "psxmorvek: pair baseline reuse disabled after a restore-verify mismatch\n");
            }
        }
    }
    // With verification off, `verified` stays true and success alone is enough. A pass that is not
    // an eye clears the baseline, since it has overwritten the checkpoint.
    s_rp.baseline_ready = eye_pass && result && verified;
    if (new_reads) {
        st.device_reads += new_reads;
        st.last_device_read = g_render_pass_last_device_read;
        st.last_device_read_width = g_render_pass_last_device_read_width;
        f.reason = "device_read";
    }
    st.vram_leaks += new_leaks;
    // One pass reports one fault, with leaks ahead of the watchdog and the watchdog ahead of
    // device reads, though each kind has already been added to its own total.
    if (new_leaks) note_fault("VRAM write outside the pass rect");
    else if (fired) note_fault("guest-cycle watchdog");
    else if (new_reads) note_fault("read from an uncheckpointed device");
    if (result) st.passes++;
    if (eye_pass) {
        // Relies on each eye having four consecutive stages in the order begin, guest, end,
        // restore: eye 1 starts at offset 4 and its restore is at offset 7.
        const int eye = mode & 1, stage = FRAME_TRACE_EYE_BEGIN_L + 4 * eye;
        psx_frame_trace_add(stage, render_pass_trace_us(begin_ms));
        psx_frame_trace_add(stage + 1, render_pass_trace_us(guest_ms));
        psx_frame_trace_add(stage + 2, render_pass_trace_us(end_ms));
        psx_frame_trace_add(stage + 3, render_pass_trace_us(restore_ms));
        psx_frame_trace_add(FRAME_TRACE_SNAPSHOT_EXTRACT, render_pass_trace_us(snapshot_ms));
        psx_frame_trace_draw(eye, uint32_t(drawn1.prims - drawn0.prims), uint32_t(drawn1.textured - drawn0.textured));
        psx_frame_trace_eye_cycles(eye, uint32_t(st.guest_cycles_last));
        psx_frame_trace_gpu(0, uint32_t(new_leaks));
        if (reuse) psx_frame_trace_flag(FRAME_TRACE_BASELINE_REUSED);
    }

    // True for the first attempt that got as far as drawing: with 5 attempts and 4 refusals, the
    // difference is 1 and this pass seeds the averages.
    const bool first =
        st.pass_attempts - st.argument_refused - st.status_refused - st.begin_refused - st.checkpoint_refused == 1;
    st.last_pass_ms = ms_since(t0);
    average(st.avg_pass_ms, st.last_pass_ms, first);
    average(st.avg_begin_ms, begin_ms, first);
    average(st.avg_guest_ms, guest_ms, first);
    average(st.avg_end_ms, end_ms, first);
    average(st.avg_restore_ms, restore_ms, first);
    return result;
}
