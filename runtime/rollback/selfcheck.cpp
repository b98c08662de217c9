// The determinism self-check (see psx_selfcheck.h): windows, passes and
// verdicts.
#include "psx_selfcheck.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "psx_attach.h"
#include "psx_boot_state.h"
#include "psx_cdrom.h"
#include "psx_clock.h"
#include "psx_code_tracking.h"
#include "psx_cpu.h"
#include "psx_debug.h"
#include "psx_debug_traces.h"
#include "psx_func_override.h"
#include "psx_gpu.h"
#include "psx_host_options.h"
#include "psx_idle_skip.h"
#include "psx_interp.h"
#include "psx_irq_delivery.h"
#include "psx_irq_events.h"
#include "psx_kernel_bless.h"
#include "psx_memory.h"
#include "psx_netplay_state.h"
#include "psx_overlay_freeze.h"
#include "psx_savestate.h"
#include "psx_scheduler.h"
#include "psx_services.h"
#include "psx_spu_cd_audio.h"
#include "psx_netplay_digest.h"

namespace {

// Checks that emulation repeats exactly: it records a span of frames after a snapshot, then
// reloads that snapshot several times and compares digests frame by frame.
// psx_selfcheck_finish_frame advances the phase at frame boundaries; psx_selfcheck_poll takes the
// snapshot between them, and psx_selfcheck_flush_load does the requested reloads. Optional warm
// passes are followed by three counted ones: pass 1 is compared with the recording, pass 2 with
// pass 1, and pass 3 with pass 2, which alone decides the verdict. State lives in the single s_sc,
// and overlay loading stays frozen from arming until the window ends.
constexpr uint32_t kMaxSpan = 120;
constexpr uint32_t kFirstWindow = 900;
// Boundaries that ARMED or RELOAD may wait for their chance. Armed at boundary 900, the deadline
// is 910 and the window is aborted at 911.
constexpr uint32_t kWait = 10;

// The numeric order matters: tests such as phase >= ARMED or phase >= RECORD pick out ranges of
// phases, so a new phase must be placed where those tests still hold.
enum Phase : uint32_t { OFF = 0, IDLE = 1, ARMED = 2, RECORD = 3, RELOAD = 4, REPLAY = 5 };

// One port's pad as last noted during a frame. valid is 0 when nothing was noted for the port, and
// feed() then leaves that port alone.
struct PortInput {
    uint16_t buttons;
    uint8_t sticks[4];
    uint8_t type;
    uint8_t valid;
};

// One frame's inputs and state digests. The inputs are kept for feeding back and take no part in
// the comparison; see part().
struct Record {
    PortInput inputs[8];
    NetplayCoreDigestParts core;
    uint32_t av, aux, cdrom, spad, dma;
    NetplaySioDigestParts sio;
};

// Raw registers and counters kept beside the digests, so that a difference can be logged with
// actual values. They do not affect the counts or the verdict.
struct Regs {
    uint32_t gpr[32];
    uint64_t cyc;
    uint32_t csv;
    uint32_t pc;
};

// Parts compared, in order.
constexpr int kParts = 14;
// Must stay in the same order as the cases in part(), because a differing index is turned into its
// name here.
const char* const kPartNames[kParts] = {"cpu", "clk",  "tim", "ram",  "dirty", "av",   "aux",
                                        "cd",  "spad", "dma", "sioR", "sioP",  "sioM", "sioT"};

// Indices 10 to 13 fall through to the four serial parts: i = 12 reads sio.part[2], which is named
// sioM. An index outside 0 to 13 would read past that array.
uint32_t part(const Record& r, int i) {
    switch (i) {
        case 0: return r.core.cpu;
        case 1: return r.core.clk;
        case 2: return r.core.timers;
        case 3: return r.core.ram;
        case 4: return r.core.dirty;
        case 5: return r.av;
        case 6: return r.aux;
        case 7: return r.cdrom;
        case 8: return r.spad;
        case 9: return r.dma;
        default: return r.sio.part[i - 10];
    }
}

// The names of the differing parts joined by ","; true when any differ.
bool diff_parts(const Record& a, const Record& b, char* out, size_t cap) {
    // Leaves an empty string when nothing differs, so out must have room for at least one byte.
    out[0] = 0;
    size_t len = 0;
    bool any = false;
    for (int i = 0; i < kParts; ++i) {
        if (part(a, i) == part(b, i)) continue;
        const int n = std::snprintf(out + len, cap - len, "%s%s", any ? "," : "", kPartNames[i]);
        any = true;
        // A full buffer ends the list but not the result: any is already true here, so the caller
        // still learns that the records differ.
        if (n < 0 || size_t(n) >= cap - len) {
            out[cap - 1] = 0;
            break;
        }
        len += size_t(n);
    }
    return any;
}

// The whole state of the check. rec holds the recorded frames, prev the frames of the last counted
// pass, and ref the state right after the first counted load.
struct Selfcheck {
    CPUState* cpu = nullptr;
    uint32_t bios = 0, entry = 0;
    SelfcheckSettings set{};
    uint32_t phase = OFF;
    uint32_t boundary = 0, next_window = 0, win = 0, deadline = 0;
    // Owned here and released with std::free; it is null outside the stretch from a successful
    // snapshot to the end of the window.
    uint8_t* snap = nullptr;
    size_t snap_len = 0;
    uint32_t snap_boundary = 0, snap_csv = 0;
    uint64_t snap_host_f = 0;
    uint32_t snap_pc = 0;
    PortInput staged[8]{};
    PortInput last[8]{};  // the pads as last noted, in any phase
    PortInput snap_inputs[8]{};  // ... when the snapshot was taken
    Record rec[kMaxSpan]{};
    Record prev[kMaxSpan]{};
    Regs prev_regs[kMaxSpan]{};
    Record ref{};
    Regs ref_regs{};
    uint64_t ref_host_f = 0;
    uint32_t pass = 0, warm_left = 0, idx = 0;
    bool warm = false;
    // Three separate tallies with the first frame index of each: mismatched for pass 2 against 3,
    // cold for pass 1 against 2, drift for the recording against pass 1.
    uint32_t mismatched = 0, first_mis = 0;
    uint32_t cold = 0, first_cold = 0;
    uint32_t drift = 0, first_drift = 0;
    char drift_parts[128] = "";
    uint32_t pass_count = 0, fail_count = 0;
    bool load_after_present = false;
    SelfcheckMash mash{};
    // The boundary at which the mash word was last stepped. The starting value differs from
    // boundary 0, so the first request makes a step.
    uint32_t mash_latched = 0xFFFFFFFFu;
    SelfcheckFrontendOps fe{};
    void (*probe)(void) = nullptr;
};
Selfcheck s_sc;

void say(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void say(const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    std::vfprintf(stderr, fmt, ap);
    va_end(ap);
    std::fflush(stderr);
}

// Text with no leading number gives the fallback, while "12abc" gives 12. Values above 32 bits
// saturate at 0xFFFFFFFF instead of wrapping, which lets the caller's clamp bring them to its
// upper limit.
uint32_t read_u32(const char* name, uint32_t fallback) {
    const char* v = psx_host_option(name);
    if (!v || !*v) return fallback;
    char* end = nullptr;
    const unsigned long long n = std::strtoull(v, &end, 10);
    if (end == v) return fallback;
    return n > 0xFFFFFFFFull ? 0xFFFFFFFFu : uint32_t(n);
}

uint32_t clampu(uint32_t v, uint32_t lo, uint32_t hi) { return v < lo ? lo : v > hi ? hi : v; }

uint32_t xorshift(uint32_t* s) {
    uint32_t x = *s;
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    // Zero maps to itself under these shifts, so a zero state would stay zero for good; a nonzero
    // state cannot reach zero.
    if (x == 0) x = 0xA5A5A5A5u;
    *s = x;
    return x;
}

void free_snap() {
    std::free(s_sc.snap);
    s_sc.snap = nullptr;
    s_sc.snap_len = 0;
}

// The common exit for finished and aborted windows. It must lift the overlay load freeze set on
// arming. The interval runs from the end of the window: ending at boundary 1100 with interval 600
// makes 1700 the next one.
void end_window() {
    free_snap();
    overlay_loader_set_load_freeze(0);
    s_sc.load_after_present = false;
    s_sc.warm = false;
    s_sc.phase = IDLE;
    s_sc.next_window = s_sc.boundary + s_sc.set.interval;
}

void abort_window(const char* why) {
    say("psxmorvek: selfcheck win#%u aborted (%s)\n", s_sc.win, why);
    end_window();
}

// Captures the current frame from s_sc.staged and the live machine, so replay must put the
// recorded inputs into staged beforehand.
void take(Record* r) {
    std::memcpy(r->inputs, s_sc.staged, sizeof r->inputs);
    // The digest call gets a copy, so the live register values stay as they are whatever it does
    // with its argument.
    CPUState copy = *s_sc.cpu;
    netplay_core_digest_parts(&copy, &r->core);
    r->av = netplay_av_digest();
    r->aux = netplay_aux_digest();
    r->cdrom = netplay_cdrom_digest();
    r->spad = netplay_spad_digest();
    r->dma = netplay_dma_digest();
    netplay_sio_digest_parts(&r->sio);
}

void take_regs(Regs* g) {
    std::memcpy(g->gpr, s_sc.cpu->r, sizeof g->gpr);
    g->cyc = psx_cycle_count;
    g->csv = interrupts_get_cycles_since_vblank();
    g->pc = s_sc.cpu->pc;
}

// Lists at most 12 registers as saved/now, so n=12 means twelve or more. An entry takes up to 22
// characters, 264 in total, which fits the buffer.
void gpr_diff_line(const char* label, const uint32_t* saved, const uint32_t* now) {
    char list[512] = "";
    size_t len = 0;
    int n = 0;
    for (int i = 0; i < 32 && n < 12; ++i) {
        if (saved[i] == now[i]) continue;
        const int w =
            std::snprintf(list + len, sizeof list - len, "%sr%d=%08x/%08x", n ? " " : "", i, saved[i], now[i]);
        if (w > 0 && size_t(w) < sizeof list - len) len += size_t(w);
        ++n;
    }
    say("psxmorvek: selfcheck %s gpr_diff n=%d %s%s\n", label, n, n ? list : "(none)", n == 12 ? " ..." : "");
}

// Asks for a reload without doing it: the load happens in psx_selfcheck_flush_load, and the window
// is aborted if that does not come before the deadline.
void request_reload() {
    s_sc.phase = RELOAD;
    s_sc.load_after_present = true;
    s_sc.deadline = s_sc.boundary + kWait;
}

// Decides whether a snapshot can restart at this address. It must be nonzero, word aligned and
// dispatchable, and then lie in boot ROM or pass the stricter RAM tests.
bool pc_qualifies(uint32_t pc) {
    if (!pc || (pc & 3u) || !psx_is_dispatchable(pc)) return false;
    // Exception vectors are refused. This has to precede the ROM test, since 0xBFC00180 lies
    // inside the ROM range and would be accepted there.
    if (pc == 0x80000000u || pc == 0x80000080u || pc == 0xBFC00180u) return false;
    // Unsigned subtraction checks both ends at once: an address below 0xBFC00000 wraps to a huge
    // value and fails.
    if (pc - 0xBFC00000u < 0x100000u) return true;
    // Drops the segment bits so that mirrors are checked alike: 0x80010000 and 0xA0010000 both
    // become 0x00010000.
    const uint32_t phys = pc & 0x1FFFFFFFu;
    return phys >= 0x1000u && phys < memory_get_ram_bytes() && (pc >> 29) != 0x7u && savestate_resume_pc_ok(pc) &&
           psx_irq_resume_context_snapshot_safe_at(pc);
}

// True while host code is in the middle of something a guest snapshot would not contain, such as a
// nested host call or an active override; snapshots wait until it is false.
bool host_continuation_open() {
    return psx_snapshot_host_call_depth() != 0 || func_override_active() || g_psx_guest_time_frozen;
}

void take_snapshot(CPUState* cpu, uint32_t hint) {
    // Returning without a phase change leaves the window ARMED, so the next poll tries again until
    // the deadline. The same holds when no candidate address qualifies.
    if (host_continuation_open()) return;
    // Tried in this order, with the address given by the poll first. The log adds "(picked)" when
    // another one was used.
    const uint32_t cands[5] = {hint, psx_last_irq_check_pc(), psx_compiled_irq_resume_pc(), cpu->r[31], cpu->pc};
    uint32_t pc = 0;
    for (uint32_t c : cands)
        if (pc_qualifies(c)) {
            pc = c;
            break;
        }
    if (!pc) return;
    // The chosen address goes into a copy, so the snapshot resumes there while the running CPU
    // keeps its own pc.
    CPUState copy = *cpu;
    copy.pc = pc;
    free_snap();
    uint8_t* buf = nullptr;
    size_t len = 0;
    if (!boot_state_save_buffer_raw(&copy, s_sc.bios, s_sc.entry, &buf, &len) || !buf) {
        abort_window("snap save failed");
        return;
    }
    s_sc.snap = buf;
    s_sc.snap_len = len;
    s_sc.snap_pc = pc;
    // The host's pads are not machine state: a reload puts these back.
    std::memcpy(s_sc.snap_inputs, s_sc.last, sizeof s_sc.snap_inputs);
    // The origin for numbering recorded frames. The next boundary is one higher and fills rec[0].
    s_sc.snap_boundary = s_sc.boundary;
    // This counter and the host frame count are kept beside the blob and put back by hand in
    // do_load.
    s_sc.snap_csv = interrupts_get_cycles_since_vblank();
    s_sc.snap_host_f = s_frame_count;
    s_sc.phase = RECORD;
    say("psxmorvek: selfcheck win#%u snap boundary=%u pc=0x%08x bytes=%zu span=%u csv=%u host_f=%llu%s\n", s_sc.win,
        s_sc.snap_boundary, pc, len, s_sc.set.span, s_sc.snap_csv, (unsigned long long)s_sc.snap_host_f,
        pc != hint ? " (picked)" : "");
}

void feed(const PortInput* inputs) {
    if (!s_sc.fe.apply_pad) return;
    for (int p = 0; p < 8; ++p) {
        const PortInput& in = inputs[p];
        // A port with nothing noted keeps whatever the front end last had for it.
        if (!in.valid) continue;
        // Records hold eight ports, but the front end receives just the first two. A pad type of 4
        // or more is passed on as 0.
        if (p < 2) s_sc.fe.apply_pad(p, in.buttons, in.sticks, in.type < 4 ? in.type : 0);
    }
}

// Restores the snapshot and starts the next replay pass. A failure before the resume ends the
// window through abort_window. On success, the host-side state is brought into line, the pass is
// numbered, its starting state is logged, and execution restarts at the restored pc.
void do_load(const char* via) {
    Selfcheck& s = s_sc;
    if (!s.cpu) {
        abort_window("load with null cpu");
        return;
    }
    if (!s.snap || !s.snap_len) {
        abort_window("no snap blob");
        return;
    }
    s.load_after_present = false;
    // Warm passes are logged as pass 0; a counted pass is logged with the number it is about to
    // get.
    const int shown = s.warm ? 0 : int(s.pass + 1);
    uint64_t kb[8] = {};
    psx_kernel_bless_stats(kb);
    say("psxmorvek: selfcheck win#%u load ambient pre pass=%d via=%s dirty_resume=%08x irq_resume=%08x irq_chk_pc=%08x "
        "irq_chk_cyc=%llu tot_chk=%llu fast_m=%u code_gen=%u stores=%llu irqctx=%llu ls_sup=%d ls_mode=%d "
        "idle_skip=%d ovl=%d txt_div=%u kb_clean=%llu kb_mism=%llu\n",
        s.win, shown, via, 0u, psx_compiled_irq_resume_pc(), psx_last_irq_check_pc(),
        (unsigned long long)psx_last_irq_check_cycle(), (unsigned long long)psx_interrupt_total_checks(),
        psx_interrupt_fast_maintenance(), g_dirty_ram_code_gen, (unsigned long long)g_guest_store_count,
        (unsigned long long)g_irqctx_seq, g_ls_suppress_record, g_ls_mode, int(g_idle_skip_enabled),
        int(overlay_loader_registered_count()), g_text_diverged_pages, (unsigned long long)kb[1],
        (unsigned long long)kb[2]);
    char reason[256] = "";
    if (!boot_state_load_ex(s.snap, s.snap_len, s.bios, s.entry, s.cpu, savestate_resume_pc_ok, true, reason,
                            sizeof reason)) {
        abort_window("snap load failed");
        return;
    }
    // Timing kept outside the restored image still reflects the moment before the load, so it is
    // resynchronised before the guest runs again.
    psx_cycles_resync_after_restore(s.cpu);
    interrupts_resync_after_restore();
    cdrom_resync_deadlines_after_restore();
    dirty_ram_irq_ambient_resync_after_restore();
    // Set after the resync calls so that the saved count is the one that stands when replay
    // begins.
    interrupts_set_cycles_since_vblank(s.snap_csv);
    s_frame_count = s.snap_host_f;
    overlay_loader_clear_lazy_miss();
    // CD audio is reset only when the load did not restore it and no stream is active or pending.
    // The flag is then cleared so that it speaks for the next load alone.
    if (!g_spu_cd_restored && !cdrom_xa_stream_active() && !cdrom_fmv_stream_pending()) spu_cd_audio_reset();
    g_spu_cd_restored = 0;
    if (s.fe.snap_loaded) s.fe.snap_loaded();
    feed(s.snap_inputs);  // the rest of the snapshot's frame sees the pads it saw
    s.idx = 0;
    const uint32_t pc = s.cpu->pc;
    if (s.warm) {
        s.phase = REPLAY;
        say("psxmorvek: selfcheck win#%u ambient-prime begin pc=0x%08x span=%u via=%s\n", s.win, pc, s.set.span, via);
    } else {
        // Tallies are cleared on the first counted pass, so warm passes and earlier windows leave
        // nothing behind in the verdict.
        if (s.pass == 0) {
            s.mismatched = s.cold = s.drift = 0;
            s.first_mis = s.first_cold = s.first_drift = 0;
            s.drift_parts[0] = 0;
        }
        ++s.pass;
        s.phase = REPLAY;
        Record now{};
        // Digests the state before a single replayed frame has run. This separates a load that
        // restores differently from a replay that diverges later.
        take(&now);
        Regs regs{};
        take_regs(&regs);
        if (s.pass == 1) {
            // The first counted load is the reference for passes 2 and 3. A difference found there
            // is logged but does not change the tallies.
            s.ref = now;
            s.ref_regs = regs;
            s.ref_host_f = s_frame_count;
            say("psxmorvek: selfcheck win#%u replay#1 begin pc=0x%08x span=%u post_load core=%08x ram=%08x cpu=%08x "
                "clk=%08x cyc=%llu host_f=%llu ovl=%d freeze=%d\n",
                s.win, pc, s.set.span, now.core.core, now.core.ram, now.core.cpu, now.core.clk,
                (unsigned long long)regs.cyc, (unsigned long long)s_frame_count, int(overlay_loader_registered_count()),
                overlay_loader_load_frozen());
        } else {
            char parts[128];
            const bool differ = diff_parts(s.ref, now, parts, sizeof parts);
            say("psxmorvek: selfcheck win#%u replay#%d begin pc=0x%08x span=%u post_load %s parts=%s core=%08x/%08x "
                "ram=%08x/%08x cpu=%08x/%08x clk=%08x/%08x cyc=%llu/%llu host_f=%llu/%llu ovl=%d freeze=%d\n",
                s.win, int(s.pass), pc, s.set.span, differ ? "MISMATCH" : "MATCH", differ ? parts : "-",
                s.ref.core.core, now.core.core, s.ref.core.ram, now.core.ram, s.ref.core.cpu, now.core.cpu,
                s.ref.core.clk, now.core.clk, (unsigned long long)s.ref_regs.cyc, (unsigned long long)regs.cyc,
                (unsigned long long)s.ref_host_f, (unsigned long long)s_frame_count,
                int(overlay_loader_registered_count()), overlay_loader_load_frozen());
            char label[64];
            if (differ) {
                std::snprintf(label, sizeof label, "win#%u post_load", s.win);
                gpr_diff_line(label, s.ref_regs.gpr, regs.gpr);
            } else if (std::memcmp(s.ref_regs.gpr, regs.gpr, sizeof regs.gpr) != 0) {
                std::snprintf(label, sizeof label, "win#%u post_load_gpr", s.win);
                gpr_diff_line(label, s.ref_regs.gpr, regs.gpr);
            }
            if (s.ref_regs.pc != regs.pc)
                say("psxmorvek: selfcheck win#%u post_load PC 0x%08x vs 0x%08x\n", s.win, s.ref_regs.pc, regs.pc);
        }
    }
    // Kept last because the resume rewinds by longjmp, as the message in psx_selfcheck_init says;
    // work placed after it might not run.
    psx_scheduler_resume_at(pc);
}

// Passes or fails on mismatched alone. With cold = 3, drift = 5 and mismatched = 0 the window
// still passes, and the other two are reported for information.
void verdict() {
    Selfcheck& s = s_sc;
    const uint32_t span = s.set.span;
    char drift[256];
    if (s.drift)
        std::snprintf(drift, sizeof drift, "restore-drift %u/%u (first idx=%u parts=%s)", s.drift, span, s.first_drift,
                      s.drift_parts);
    else std::snprintf(drift, sizeof drift, "restore-drift 0/%u", span);
    char mash[32] = "";
    if (s.set.mash) std::snprintf(mash, sizeof mash, " mash_edges=%u", s.mash.edges);
    if (s.mismatched) {
        ++s.fail_count;
        say("psxmorvek: selfcheck win#%u FAIL warm-resim(#2vs#3) mismatched=%u/%u first_idx=%u; cold(#1vs#2) "
            "mismatched=%u/%u first_idx=%u; %s (pass=%u fail=%u)%s\n",
            s.win, s.mismatched, span, s.first_mis, s.cold, span, s.first_cold, drift, s.pass_count, s.fail_count,
            mash);
    } else {
        ++s.pass_count;
        char cold_at[32] = "";
        if (s.cold) std::snprintf(cold_at, sizeof cold_at, " first_idx=%u", s.first_cold);
        say("psxmorvek: selfcheck win#%u PASS warm-resim(#2vs#3) %u/%u; cold(#1vs#2) mismatched=%u/%u%s; %s "
            "(pass=%u fail=%u)%s\n",
            s.win, span, span, s.cold, span, cold_at, drift, s.pass_count, s.fail_count, mash);
    }
    end_window();
}

// Handles one boundary of a replay: feeds back the recorded pads, digests the frame and compares
// it as the pass requires. At the end of the span it asks for another load or gives the verdict.
void replay_frame() {
    Selfcheck& s = s_sc;
    const uint32_t span = s.set.span;
    // A user savestate request takes priority, and the window is given up rather than continued
    // around it.
    if (savestate_pending()) {
        abort_window("user savestate during replay");
        return;
    }
    const uint32_t i = s.idx;
    feed(s.rec[i].inputs);
    // take() copies its inputs from staged, so the replayed record carries the recorded pads and
    // not live ones.
    std::memcpy(s.staged, s.rec[i].inputs, sizeof s.staged);
    Record r{};
    take(&r);
    // Warm passes run the same span but drop the digests. With prime = 1 and span = 32, one
    // uncounted pass of 32 frames comes before the three counted ones, making four loads.
    if (s.warm) {
        if (++s.idx < span) return;
        --s.warm_left;
        if (s.warm_left) {
            say("psxmorvek: selfcheck win#%u ambient-prime pass done (%u left)\n", s.win, s.warm_left);
        } else {
            say("psxmorvek: selfcheck win#%u ambient-prime done — starting counted resims\n", s.win);
            s.warm = false;
            // Makes the next load start at pass 1 and clear the tallies.
            s.pass = 0;
        }
        request_reload();
        return;
    }
    Regs g{};
    take_regs(&g);
    char parts[128];
    if (s.pass == 1) {
        // Pass 1 becomes the baseline for pass 2, even for frames that differ from the recording.
        s.prev[i] = r;
        s.prev_regs[i] = g;
        if (diff_parts(s.rec[i], r, parts, sizeof parts)) {
            // Details are kept for the first differing frame only; later ones just raise the
            // count.
            if (!s.drift) {
                s.first_drift = i;
                std::snprintf(s.drift_parts, sizeof s.drift_parts, "%s", parts);
            }
            ++s.drift;
        }
    } else if (s.pass == 2) {
        if (diff_parts(s.prev[i], r, parts, sizeof parts)) {
            if (!s.cold) {
                s.first_cold = i;
                say("psxmorvek: selfcheck win#%u COLD idx=%u parts=%s raw_pc=%08x/%08x\n", s.win, i, parts,
                    s.prev_regs[i].pc, g.pc);
                char label[64];
                std::snprintf(label, sizeof label, "win#%u cold idx=%u", s.win, i);
                gpr_diff_line(label, s.prev_regs[i].gpr, g.gpr);
                interrupts_log_last_vblank_irqctx(label);
            }
            ++s.cold;
        }
        // Replaces the pass 1 entry after the comparison, so that pass 3 is measured against pass
        // 2.
        s.prev[i] = r;
        s.prev_regs[i] = g;
    } else {
        if (diff_parts(s.prev[i], r, parts, sizeof parts)) {
            const Record& p = s.prev[i];
            const Regs& pg = s.prev_regs[i];
            // The cycle difference is printed as signed: a pass that is 10 cycles behind shows
            // d_cyc=-10, not a huge unsigned number.
            say("psxmorvek: selfcheck win#%u DIVERGE idx=%u parts=%s core=%08x/%08x ram=%08x/%08x cpu=%08x/%08x "
                "clk=%08x/%08x av=%08x/%08x cd=%08x/%08x sioT=%08x/%08x cyc=%llu/%llu d_cyc=%lld csv=%u/%u "
                "host_f=%llu raw_pc=%08x/%08x\n",
                s.win, i, parts, p.core.core, r.core.core, p.core.ram, r.core.ram, p.core.cpu, r.core.cpu, p.core.clk,
                r.core.clk, p.av, r.av, p.cdrom, r.cdrom, p.sio.part[3], r.sio.part[3], (unsigned long long)pg.cyc,
                (unsigned long long)g.cyc, (long long)(g.cyc - pg.cyc), pg.csv, g.csv,
                (unsigned long long)s_frame_count, pg.pc, g.pc);
            if (!s.mismatched) {
                s.first_mis = i;
                char label[64];
                std::snprintf(label, sizeof label, "win#%u idx=%u", s.win, i);
                gpr_diff_line(label, pg.gpr, g.gpr);
                interrupts_log_last_vblank_irqctx(label);
            }
            ++s.mismatched;
        }
    }
    if (++s.idx < span) return;
    if (s.pass == 1 && s.set.fault) {
        s.prev[span / 2].core.ram ^= 1u;
        say("psxmorvek: selfcheck win#%u fault injected idx=%u\n", s.win, span / 2);
    }
    if (s.pass < 3) request_reload();
    else verdict();
}

void service_poll(CPUState* cpu, uint32_t pc) { psx_selfcheck_poll(cpu, pc); }
// ARMED waits to save and RELOAD waits to load; these are the two phases with a request
// outstanding.
int service_pending() { return s_sc.phase == ARMED || s_sc.phase == RELOAD ? 1 : 0; }
int service_active() { return psx_selfcheck_defer_present(); }
// RECORD is left out because its frames are live play; resimulation begins once the snapshot is to
// be reloaded.
int service_resimulating() { return s_sc.phase == RELOAD || s_sc.phase == REPLAY ? 1 : 0; }

void install_service(bool on) {
    // Static storage keeps the table valid for as long as the service registry may hold its
    // address.
    static const PsxService kService = {.safe_point = service_poll,
                                        .request_pending = service_pending,
                                        .active = service_active,
                                        .resimulating = service_resimulating};
    psx_services_register(PSX_SERVICE_SELFCHECK, on ? &kService : nullptr);
}

}  // namespace

bool psx_selfcheck_attach_frontend(const SelfcheckFrontendOps* ops) {
    return psx_ops_attach(s_sc.fe, ops, "self-check: front end");
}

SelfcheckSettings psx_selfcheck_read_settings() {
    SelfcheckSettings s{};
    s.interval = clampu(read_u32("PSX_RB_SELFCHECK_INTERVAL", 600), 120, 1000000);
    // The upper limit equals the size of the record arrays, so a larger span would write past
    // them.
    s.span = clampu(read_u32("PSX_RB_SELFCHECK_SPAN", 32), 4, kMaxSpan);
    s.fault = read_u32("PSX_RB_SELFCHECK_FAULT", 0) != 0;
    s.prime = clampu(read_u32("PSX_RB_SELFCHECK_PRIME", 1), 0, 4);
    s.mash = read_u32("PSX_RB_SELFCHECK_MASH", 0) != 0;
    s.rate = clampu(read_u32("PSX_RB_SELFCHECK_MASH_RATE", 75), 1, 100);
    s.seed = read_u32("PSX_RB_SELFCHECK_MASH_SEED", 12648430u);
    // Keeps the reported seed equal to the one in use, since the generator cannot run from zero.
    if (s.seed == 0) s.seed = 1;
    return s;
}

void psx_selfcheck_mash_reset(SelfcheckMash* m, uint32_t seed) {
    m->state = seed ? seed : 1;
    m->word = 0xFFFF;
    m->hold = 0;
    m->edges = 0;
}

// Produces the next random pad word, where a 0 bit means pressed and 0xFFFF means nothing held.
// The same seed and rate give the same sequence, which depends on the order of the draws, so
// adding or moving one changes what follows.
void psx_selfcheck_mash_step(SelfcheckMash* m, uint32_t rate) {
    static const uint16_t kButtons[12] = {0x0010, 0x0040, 0x0080, 0x0020, 0x1000, 0x2000,
                                          0x4000, 0x8000, 0x0400, 0x0800, 0x0100, 0x0200};
    if (m->hold) {
        --m->hold;
        return;
    }
    const uint16_t before = m->word;
    // With rate 75, draws 0 to 74 press buttons and 75 to 99 release them. A release lasts one to
    // three steps, counting this one.
    if (xorshift(&m->state) % 100 >= rate) {
        m->word = 0xFFFF;
        m->hold = xorshift(&m->state) % 3;
    } else {
        const uint32_t n = xorshift(&m->state) % 3;
        uint16_t set = kButtons[xorshift(&m->state) % 12];
        // Up to two extra picks are merged with OR, so a repeated pick adds nothing. Picks 0x0010
        // and 0x0040 give 0x0050, stored inverted as 0xFFAF.
        for (uint32_t k = 0; k < n; ++k) set |= kButtons[xorshift(&m->state) % 12];
        if (xorshift(&m->state) % 100 < 8) set |= 0x0008;
        m->word = uint16_t(~set);
        m->hold = xorshift(&m->state) % 3 + 1;
    }
    // Counts changes of the whole word, so several buttons changing together are one edge.
    if (m->word != before) ++m->edges;
}

void psx_selfcheck_init(CPUState* cpu, uint32_t bios_identity, uint32_t entry_pc) {
    const char* arm = psx_host_option("PSX_RB_SELFCHECK");
    // Unset, empty or starting with '0' leaves the check off.
    if (!arm || !*arm || arm[0] == '0') return;
    if (!psx_hle_scheduler_enabled()) {
        say("psxmorvek: selfcheck disabled — requires the HLE scheduler (rewind longjmp)\n");
        return;
    }
    Selfcheck& s = s_sc;
    s.cpu = cpu;
    s.bios = bios_identity;
    s.entry = entry_pc;
    s.set = psx_selfcheck_read_settings();
    psx_selfcheck_mash_reset(&s.mash, s.set.seed);
    s.mash_latched = 0xFFFFFFFFu;
    s.phase = IDLE;
    s.boundary = 0;
    s.next_window = kFirstWindow;
    s.win = s.pass_count = s.fail_count = 0;
    if (psx_idle_skip_is_enabled()) say("psxmorvek: selfcheck — idle_skip forced off\n");
    // Idle skipping is turned off for the session, after the message above has looked at its
    // earlier setting.
    g_idle_skip_enabled = 0;
    install_service(true);
    say("psxmorvek: selfcheck enabled interval=%u span=%u fault=%d prime=%u mash=%d rate=%u seed=%u\n", s.set.interval,
        s.set.span, s.set.fault, s.set.prime, s.set.mash, s.set.rate, s.set.seed);
}

// Unregisters the service before clearing the state its callbacks read, then lifts the load freeze
// if a window was open.
void psx_selfcheck_shutdown() {
    install_service(false);
    free_snap();
    if (s_sc.phase >= ARMED) overlay_loader_set_load_freeze(0);
    const SelfcheckFrontendOps fe = s_sc.fe;
    s_sc.phase = OFF;
    s_sc.cpu = nullptr;
    s_sc.fe = fe;
}

int psx_selfcheck_enabled() { return s_sc.phase != OFF; }
int psx_selfcheck_defer_present() { return s_sc.phase >= ARMED ? 1 : 0; }
int psx_selfcheck_resim_active() { return s_sc.phase >= RECORD ? 1 : 0; }
bool psx_selfcheck_input_locked() { return s_sc.phase >= RECORD; }
int psx_selfcheck_replay_input() { return s_sc.phase >= RELOAD ? 1 : 0; }

void psx_selfcheck_note_pad(int port, uint16_t buttons, uint8_t s0, uint8_t s1, uint8_t s2, uint8_t s3, int type) {
    if (s_sc.phase == OFF || port < 0 || port > 7) return;
    const PortInput in = {buttons, {s0, s1, s2, s3}, uint8_t(type), 1};
    // Kept up to date in every active phase because take_snapshot copies it. staged is narrower:
    // during replay it holds recorded pads that live input must not overwrite.
    s_sc.last[port] = in;
    if (s_sc.phase != ARMED && s_sc.phase != RECORD) return;
    s_sc.staged[port] = in;
}

int psx_selfcheck_mash_override(uint16_t* buttons) {
    Selfcheck& s = s_sc;
    // Mashing stops at RELOAD, since replays must use the recorded words and not fresh random
    // ones.
    if (!s.set.mash || s.phase < IDLE || s.phase > RECORD || !buttons) return 0;
    // Steps once per boundary, so repeated calls within a frame return the same word.
    if (s.mash_latched != s.boundary) {
        s.mash_latched = s.boundary;
        psx_selfcheck_mash_step(&s.mash, s.set.rate);
    }
    *buttons = s.mash.word;
    return 1;
}

// Called once per frame boundary; it moves the phase forward and records or replays the frame just
// finished. hold blocks the opening of a new window but does not stop one already under way.
void psx_selfcheck_finish_frame(int hold) {
    Selfcheck& s = s_sc;
    if (s.phase == OFF) return;
    // A running netplay match turns the check off until psx_selfcheck_init is called again.
    if (psx_netplay_match_running()) {
        say("psxmorvek: selfcheck off (netplay active)\n");
        free_snap();
        overlay_loader_set_load_freeze(0);
        install_service(false);
        s.phase = OFF;
        return;
    }
    // Reaching a boundary shows that the resumed run had something to execute, so the null-pc
    // recovery, which requires this flag, is no longer offered for it.
    if (s.phase == REPLAY) psx_scheduler_top_level_resume_clear();
    ++s.boundary;
    if (s.probe && s.phase >= RECORD) s.probe();
    switch (s.phase) {
        case IDLE:
            if (s.boundary >= s.next_window && !hold && fntrace_is_game_started() && !gpu_display_is_depth24() &&
                !savestate_pending()) {
                ++s.win;
                // Removes pads left from an earlier window; otherwise ports not noted this time
                // would be recorded as valid.
                std::memset(s.staged, 0, sizeof s.staged);
                overlay_loader_set_load_freeze(1);
                s.phase = ARMED;
                s.deadline = s.boundary + kWait;
            }
            break;
        case ARMED:
            std::memset(s.staged, 0, sizeof s.staged);
            if (s.boundary > s.deadline) abort_window("no BB-edge save opportunity");
            break;
        case RECORD: {
            if (savestate_pending()) {
                abort_window("user savestate during record");
                break;
            }
            // Counted from the snapshot's boundary. With span 32, k runs from 1 to 32, fills
            // rec[0] to rec[31], and the last one requests the first reload.
            const uint32_t k = s.boundary - s.snap_boundary;
            if (k >= 1 && k <= s.set.span) take(&s.rec[k - 1]);
            std::memset(s.staged, 0, sizeof s.staged);
            if (k >= s.set.span) {
                s.pass = 0;
                s.warm_left = s.set.prime;
                s.warm = s.warm_left != 0;
                request_reload();
            }
            break;
        }
        case RELOAD:
            if (s.boundary > s.deadline) abort_window("no BB-edge load opportunity");
            break;
        case REPLAY: replay_frame(); break;
        default: break;
    }
}

// Runs the reload asked for at the last boundary and does nothing in other phases. do_load resumes
// the guest, so callers should not rely on control coming back.
void psx_selfcheck_flush_load() {
    if (s_sc.phase == RELOAD && s_sc.load_after_present) do_load("present");
}

void psx_selfcheck_poll(CPUState* cpu, uint32_t pc) {
    Selfcheck& s = s_sc;
    if (!cpu || psx_netplay_match_running()) return;
    // Each poll while ARMED is another attempt at the snapshot; success moves the phase to RECORD.
    if (s.phase == ARMED) {
        take_snapshot(cpu, pc);
    } else if (s.phase == RELOAD && !s.load_after_present) {
        if (host_continuation_open()) return;
        do_load("poll");
    }
}

void psx_selfcheck_set_frame_probe(void (*probe)(void)) { s_sc.probe = probe; }

void psx_selfcheck_set_first_window(uint32_t boundary) {
    // Takes effect only between windows, so it must follow psx_selfcheck_init, which sets its own
    // first window.
    if (s_sc.phase == IDLE) s_sc.next_window = boundary;
}

// Lends the internal buffer. It is freed when the window ends, so callers must neither free nor
// keep it; without a snapshot the result is null with length 0.
uint8_t* psx_selfcheck_snapshot(size_t* len) {
    if (len) *len = s_sc.snap_len;
    return s_sc.snap;
}
