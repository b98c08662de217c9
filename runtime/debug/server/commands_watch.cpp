// Execution watch commands: the PC probe, the cycle watch, the dirty break,
// the instruction-log freeze with its target and gate, the ra-load and s3
// smear watches, the interpreter's call/return watch and the liveness
// snapshot freeze_check.
#include <algorithm>
#include <string>

#include "debug_server_internal.h"
#include "psx_clock.h"
#include "psx_debug.h"
#include "psx_debug_traces.h"
#include "psx_exec_watch.h"
#include "psx_interp.h"
#include "psx_interp_probes.h"
#include "psx_irq.h"
#include "psx_irq_delivery.h"
#include "psx_sio.h"

namespace debug_server_detail {

namespace {

using ull = unsigned long long;

// Bare success reply for the commands that have nothing to report beyond having run: the probe,
// cycle-watch and dirty-break clears.
void send_ok(int id) { debug_server_send_line("{\"id\":" + std::to_string(id) + ",\"ok\":true}"); }

// The reset runs first, then both sources of PCs add to the same probe: the set chosen by nd_intro
// and the pcs list. Arming comes last and fails when neither has added a slot. By then the reset
// has already run, so a refused request does not leave the earlier setup as it was.
void cmd_pc_probe_arm(const Request& r) {
    pc_probe_reset(req_int(r.body, "n", 32));
    // 0 is both the default and the sign for no intro set. Any other value is held within a
    // million either way, so 5000000 goes on as 1000000, and the reply echoes the held value.
    const int intro = std::clamp(req_int(r.body, "nd_intro", 0), -1000000, 1000000);
    if (intro != 0) pc_probe_add_intro_set(intro);
    const std::string pcs = req_str(r.body, "pcs", "", 511);
    if (!pcs.empty()) pc_probe_parse_list(pcs.c_str());
    // Returning the call is legal in a void function because reply_error yields void too. It sends
    // the error and leaves in one statement.
    if (!pc_probe_arm_if_any()) return reply_error(r.id, "pc_probe_arm needs pcs=... and/or nd_intro=1..5");
    std::string out;
    // n_pcs and sample_max are read back from the probe, so the client sees what is in force and
    // not what it asked for.
    append_fmt(out, "{\"id\":%d,\"ok\":true,\"armed\":1,\"n_pcs\":%d,\"sample_max\":%u,\"nd_intro\":%d}", r.id,
               int(pc_probe()->n), pc_probe()->sample_max, intro);
    debug_server_send_line(out);
}

// Reads the probe without disarming or resetting it, so a dump can be repeated while the probe
// runs. The reply holds two lists: slots gives the counters and last seen registers per PC,
// samples gives the single captures.
void cmd_pc_probe_dump(const Request& r) {
    const PsxPcProbe& p = *pc_probe();
    std::string out;
    append_fmt(out, "{\"id\":%d,\"ok\":true,\"armed\":%d,\"n_pcs\":%d,\"sample_max\":%u,\"samples_n\":%u,\"slots\":[",
               r.id, p.armed, int(p.n), p.sample_max, p.sample_n);
    for (uint32_t i = 0; i < p.n; ++i) {
        const PsxPcProbeSlot& s = p.slots[i];
        // The cast gives %llu exactly the type it expects. A 64-bit count may be plain unsigned
        // long on some platforms, and a printf-style call does not convert its arguments.
        append_fmt(out,
                   "%s{\"pc\":\"0x%08X\",\"count\":%llu,\"t0_zero\":%u,\"t0_nonzero\":%u,\"last_t0\":\"0x%08X\","
                   "\"last_fp\":\"0x%08X\",\"last_v0\":\"0x%08X\",\"last_mode\":\"0x%08X\",\"last_depth\":\"0x%08X\","
                   "\"last_ot_base\":\"0x%08X\",\"last_ot_index\":\"0x%08X\",\"last_frame\":%u}",
                   i ? "," : "", s.pc, ull(s.count), s.t0_zero, s.t0_nonzero, s.last_t0, s.last_fp, s.last_v0,
                   s.last_mode, s.last_depth, s.last_ot_base, s.last_ot_index, s.last_frame);
    }
    out += "],\"samples\":[";
    for (uint32_t i = 0; i < p.sample_n; ++i) {
        const PsxPcProbeSample& s = p.samples[i];
        append_fmt(out,
                   "%s{\"pc\":\"0x%08X\",\"frame\":%u,\"t0\":\"0x%08X\",\"fp\":\"0x%08X\",\"v0\":\"0x%08X\","
                   "\"mode\":\"0x%08X\",\"depth\":\"0x%08X\",\"ot_base\":\"0x%08X\",\"ot_index\":\"0x%08X\"}",
                   i ? "," : "", s.pc, s.frame, s.t0, s.fp, s.v0, s.mode, s.depth, s.ot_base, s.ot_index);
    }
    out += "]}";
    debug_server_send_line(out);
}

// Keeps the sample limit across the reset: the argument is worked out before pc_probe_reset is
// entered, so it still sees the old value. A limit of 100 stays 100, while a limit of 0 becomes
// 32, the default pc_probe_arm uses.
void cmd_pc_probe_clear(const Request& r) {
    pc_probe_reset(pc_probe()->sample_max ? int(pc_probe()->sample_max) : 32);
    send_ok(r.id);
}

// Writes the members shared by cyc_watch and its dump and leaves the object open with no trailing
// comma. The caller must go on with a comma and close the brace itself. region is 1 when the watch
// has a non-zero physical end, otherwise 0.
void cyc_watch_head(std::string& out, int id, const PsxCycWatch& w) {
    append_fmt(out,
               "{\"id\":%d,\"ok\":true,\"anchor\":\"0x%08X\",\"anchor_phys\":\"0x%08X\",\"end\":\"0x%08X\","
               "\"end_phys\":\"0x%08X\",\"region\":%d",
               id, w.anchor_raw, w.anchor_phys, w.end_raw, w.end_phys, w.end_phys != 0 ? 1 : 0);
}

void cmd_cyc_watch(const Request& r) {
    uint32_t pc = 0, end = 0;
    if (!req_addr(r.body, "pc", &pc)) return reply_error(r.id, "cyc_watch requires pc");
    // The result is ignored on purpose: end is optional, and a request without it passes the 0 set
    // above. With pc the result is checked, because there is no watch without an anchor.
    req_addr(r.body, "end", &end);
    cyc_watch_arm(pc, end, req_int(r.body, "n", 16));
    std::string out;
    cyc_watch_head(out, r.id, *cyc_watch());
    append_fmt(out, ",\"max_hits\":%u}", cyc_watch()->max_hits);
    debug_server_send_line(out);
}

// Reads the hits gathered so far and leaves the watch as it is. Without a hit, entries is an empty
// array.
void cmd_cyc_watch_dump(const Request& r) {
    const PsxCycWatch& w = *cyc_watch();
    std::string out;
    cyc_watch_head(out, r.id, w);
    append_fmt(out, ",\"armed\":%d,\"max_hits\":%u,\"hits\":%u,\"entries\":[", w.armed, w.max_hits, w.hits);
    // Entries are read from index 0 upward with no wrapping. The second bound holds the index at
    // 1023 or below whatever the counter says: with hits at 1500 the list would stop after 1024
    // entries while the hits member still read 1500.
    for (uint32_t i = 0; i < w.hits && i < 1024; ++i)
        append_fmt(out, "%s{\"hit_index\":%u,\"pc\":\"0x%08X\",\"cycles\":%llu}", i ? "," : "", w.ring[i].hit_index,
                   w.ring[i].pc, ull(w.ring[i].cycles));
    out += "]}";
    debug_server_send_line(out);
}

void cmd_cyc_watch_clear(const Request& r) {
    cyc_watch_clear();
    send_ok(r.id);
}

// Both bounds are required, and all checks come before the arm call, so a refused request leaves
// an earlier range in place.
void cmd_dirty_break_range(const Request& r) {
    uint32_t lo = 0, hi = 0;
    if (!req_addr(r.body, "lo", &lo)) return reply_error(r.id, "missing lo");
    if (!req_addr(r.body, "hi", &hi)) return reply_error(r.id, "missing hi");
    // The comparison is unsigned and also refuses equal bounds: lo=0x80010000 needs hi=0x80010001
    // or more.
    if (lo >= hi) return reply_error(r.id, "invalid range");
    debug_dirty_break_arm(lo, hi);
    std::string out;
    append_fmt(out, "{\"id\":%d,\"ok\":true,\"active\":true,\"lo\":\"0x%08X\",\"hi\":\"0x%08X\"}", r.id, lo, hi);
    debug_server_send_line(out);
}

void cmd_dirty_break_clear(const Request& r) {
    debug_dirty_break_clear();
    send_ok(r.id);
}

void cmd_dirty_break_state(const Request& r) {
    const PsxDirtyBreak& b = *debug_dirty_break();
    std::string out;
    // paused is fixed text in this reply, not a reading. To see whether the break was hit, look at
    // hits; target and the registers belong to the stored record.
    append_fmt(out,
               "{\"id\":%d,\"ok\":true,\"active\":%s,\"lo\":\"0x%08X\",\"hi\":\"0x%08X\",\"hits\":%llu,"
               "\"target\":\"0x%08X\",\"ra\":\"0x%08X\",\"a0\":\"0x%08X\",\"a1\":\"0x%08X\",\"a2\":\"0x%08X\","
               "\"a3\":\"0x%08X\",\"sp\":\"0x%08X\",\"frame\":%u,\"paused\":false}",
               r.id, b.active ? "true" : "false", b.lo, b.hi, ull(b.hits), b.target, b.ra, b.a0, b.a1, b.a2, b.a3, b.sp,
               b.frame);
    debug_server_send_line(out);
}

// The two parameters have different defaults. A request without addr keeps the present address,
// but one without nth goes back to 1: after nth=5, sending just a new addr freezes with nth=1.
// Sending neither is therefore not a plain query; insn_freeze_status is.
void cmd_insn_freeze(const Request& r) {
    uint32_t addr = g_insn_freeze_addr;
    req_addr(r.body, "addr", &addr);
    insn_freeze_set(addr, uint32_t(req_int(r.body, "nth", 1)));
    std::string out;
    // Printed from the globals after the set call, so the reply shows the stored values.
    append_fmt(out, "{\"id\":%d,\"ok\":true,\"freeze_addr\":\"0x%08X\",\"nth\":%u}", r.id, g_insn_freeze_addr,
               g_insn_freeze_nth);
    debug_server_send_line(out);
}

void cmd_insn_freeze_status(const Request& r) {
    std::string out;
    append_fmt(out,
               "{\"id\":%d,\"ok\":true,\"freeze_addr\":\"0x%08X\",\"nth\":%u,\"count\":%u,\"frozen\":%d,"
               "\"insn_log_seq\":%llu}",
               r.id, g_insn_freeze_addr, g_insn_freeze_nth, g_insn_freeze_count, int(g_insn_log_frozen),
               ull(g_dirty_ram_insn_log_seq));
    debug_server_send_line(out);
}

// Indexed by MIPS register number, so the order matters: t8 and t9 are 24 and 25 and come after
// s7, not after t7. sp is 29, fp is 30 and ra is 31.
constexpr const char* kRegNames[32] = {"zero", "at", "v0", "v1", "a0", "a1", "a2", "a3", "t0", "t1", "t2",
                                       "t3",   "t4", "t5", "t6", "t7", "s0", "s1", "s2", "s3", "s4", "s5",
                                       "s6",   "s7", "t8", "t9", "k0", "k1", "gp", "sp", "fp", "ra"};

// Must be the last thing added to a reply, because it closes the caller's object as well as its
// own. The caller has to end its part with a comma. Taking the array by reference to exactly 32
// elements makes a register file of another size a compile error.
void append_regs(std::string& out, const uint32_t (&gpr)[32]) {
    out += "\"regs\":{";
    for (int i = 0; i < 32; ++i) append_fmt(out, "%s\"%s\":\"0x%08X\"", i ? "," : "", kRegNames[i], gpr[i]);
    // The first brace ends regs, the second the whole reply.
    out += "}}";
}

// A request without target calls the setter again with the target just read, so the setter runs on
// every request. dirty_insn_gate differs: it skips its setter when no bound is given.
void cmd_insn_freeze_target(const Request& r) {
    uint32_t target = insn_freeze_target()->target;
    req_addr(r.body, "target", &target);
    insn_freeze_target_set(target);
    std::string out;
    append_fmt(out, "{\"id\":%d,\"ok\":true,\"freeze_on_target\":\"0x%08X\"}", r.id, target);
    debug_server_send_line(out);
}

void cmd_insn_freeze_snapshot(const Request& r) {
    const PsxFreezeTarget& f = *insn_freeze_target();
    std::string out;
    // The fields are printed whatever valid says. A client has to look at valid first, since with
    // 0 the rest does not describe a capture.
    append_fmt(out,
               "{\"id\":%d,\"ok\":true,\"valid\":%d,\"pc\":\"0x%08X\",\"insn\":\"0x%08X\",\"tcb\":\"0x%08X\","
               "\"target\":\"0x%08X\",",
               r.id, f.valid, f.pc, f.insn, f.tcb, f.target);
    append_regs(out, f.gpr);
    debug_server_send_line(out);
}

// Either bound can be moved alone, as both start from the present gate. With a gate of 0x80010000
// to 0x80020000, a request with just lo=0x80018000 gives 0x80018000 to 0x80020000. With neither
// bound the command is a query.
void cmd_dirty_insn_gate(const Request& r) {
    uint32_t lo = insn_gate()->lo, hi = insn_gate()->hi;
    // Both reads are done here as separate initialisers. Placed straight into the || below, the
    // second would be skipped whenever lo is present, and a new hi would be lost.
    const bool has_lo = req_addr(r.body, "lo", &lo), has_hi = req_addr(r.body, "hi", &hi);
    if (has_lo || has_hi) insn_gate_set(lo, hi);
    std::string out;
    append_fmt(out, "{\"id\":%d,\"ok\":true,\"gate_lo\":\"0x%08X\",\"gate_hi\":\"0x%08X\"}", r.id, lo, hi);
    debug_server_send_line(out);
}

// Sets and reports in one command: with value it changes the watch first, without it the call just
// reads. The record is fetched after the set, so the reply shows the state that follows it.
void cmd_ra_load_watch(const Request& r) {
    uint32_t value = 0;
    if (req_addr(r.body, "value", &value)) ra_load_watch_set(value);
    const PsxRaLoad& w = *ra_load_watch();
    std::string out;
    append_fmt(out,
               "{\"id\":%d,\"ok\":true,\"watch\":\"0x%08X\",\"valid\":%d,\"load_pc\":\"0x%08X\",\"insn\":\"0x%08X\","
               "\"before_ra\":\"0x%08X\",\"src_addr\":\"0x%08X\",",
               r.id, w.value, w.valid, w.pc, w.insn, w.before_ra, w.src_addr);
    append_regs(out, w.gpr);
    debug_server_send_line(out);
}

void cmd_s3_smear_watch(const Request& r) {
    uint32_t lo = 0;
    // lo decides whether this is a set or a query. hi or excl without lo is ignored. lo without hi
    // passes hi as 0, an empty range by the lo < hi test that the reply uses for armed.
    if (req_addr(r.body, "lo", &lo)) {
        uint32_t hi = 0, excl = 0;
        req_addr(r.body, "hi", &hi);
        req_addr(r.body, "excl", &excl);
        s3_smear_watch_set(lo, hi, excl);
    }
    const PsxS3Smear& w = *s3_smear_watch();
    std::string out;
    append_fmt(out,
               "{\"id\":%d,\"ok\":true,\"armed\":%s,\"lo\":\"0x%08X\",\"hi\":\"0x%08X\",\"excl\":\"0x%08X\","
               "\"valid\":%d,\"pc\":\"0x%08X\",\"insn\":\"0x%08X\",\"s3_old\":\"0x%08X\",\"s3_new\":\"0x%08X\","
               "\"call_target\":\"0x%08X\",\"frame\":%u}",
               r.id, w.lo < w.hi ? "true" : "false", w.lo, w.hi, w.excl, w.valid, w.pc, w.insn, w.old_s3, w.new_s3,
               w.call_target, w.frame);
    debug_server_send_line(out);
}

// The four request shapes of callret_watch: disarm, arm, a half window
// (refused or the old disarm spelling), or the dump.
void cmd_callret_watch(const Request& r) {
    const auto disarm = r.body.find("disarm");
    // Accepts JSON true or a non-zero number. is_boolean has to come before get<bool>, which
    // throws on a value of another type.
    const bool want_disarm =
        disarm != r.body.end() && ((disarm->is_boolean() && disarm->get<bool>()) || req_int(r.body, "disarm", 0) != 0);
    uint32_t lo = 0, hi = 0;
    const bool has_lo = req_addr(r.body, "lo", &lo), has_hi = req_addr(r.body, "hi", &hi);
    std::string out;
    // Disarm is tested first, so it wins over a window sent in the same request. lo=0 counts as
    // the old spelling just when hi is missing; lo=0 with a hi is an ordinary window and goes to
    // the next branch.
    if (want_disarm || (has_lo && !has_hi && lo == 0)) {
        callret_watch_set(0, 0);
        append_fmt(out, "{\"id\":%d,\"ok\":true,\"armed\":false,\"lo\":\"0x00000000\",\"hi\":\"0x00000000\"%s}", r.id,
                   want_disarm ? "" : ",\"note\":\"disarmed (legacy lo=0 spelling; prefer disarm=true)\"");
    } else if (has_lo && has_hi) {
        // The window is stored even when it is empty. lo=0x200 with hi=0x100 replaces the old
        // window, and the reply then says armed false with a note.
        callret_watch_set(lo, hi);
        append_fmt(out, "{\"id\":%d,\"ok\":true,\"lo\":\"0x%08X\",\"hi\":\"0x%08X\",\"armed\":%s%s}", r.id, lo, hi,
                   lo < hi ? "true" : "false", lo < hi ? "" : ",\"note\":\"empty window (hi <= lo) - NOT recording\"");
    } else if (has_lo) {
        // Nothing has been set on this path, so the reply shows the window still in force next to
        // the refusal.
        append_fmt(
            out,
            "{\"id\":%d,\"ok\":false,\"error\":\"lo without hi\",\"armed\":%s,\"lo\":\"0x%08X\",\"hi\":\"0x%08X\","
            "\"note\":\"pass BOTH lo and hi (hi > lo) to arm, or disarm=true to stop; window left unchanged\"}",
            r.id, callret_armed() ? "true" : "false", g_callret_lo, g_callret_hi);
    } else {
        // total is read once, so the reported count and the loop below agree. It counts all
        // records so far, while the ring holds the last 64.
        const uint64_t total = g_callret_seq, n = std::min<uint64_t>(total, 64);
        append_fmt(
            out, "{\"id\":%d,\"ok\":true,\"armed\":%s,\"lo\":\"0x%08X\",\"hi\":\"0x%08X\",\"total\":%llu,\"entries\":[",
            r.id, callret_armed() ? "true" : "false", g_callret_lo, g_callret_hi, ull(total));
        // Runs from oldest to newest. With total 100, s goes from 36 to 99, and the mask maps that
        // to slots 36 to 63 and then 0 to 35. With total 10 it is slots 0 to 9. The mask works as
        // a remainder because 64 is a power of two.
        for (uint64_t s = total - n; s < total; ++s) {
            const PsxCallRetRecord& c = g_callret_ring[s & 63u];
            // Keys ending in _a come from the record's end_ fields, those ending in _b from their
            // plain counterparts. By MIPS number, 2 is v0, 16 is s0, 19 is s3, 29 is sp and 31 is
            // ra. The first entry is known by s == total - n, as s seldom starts at 0.
            append_fmt(
                out,
                "%s{\"cyc\":%llu,\"f\":%u,\"pc\":\"0x%08X\",\"tgt\":\"0x%08X\",\"path\":%u,\"sp_b\":\"0x%08X\","
                "\"ra_b\":\"0x%08X\",\"s0_b\":\"0x%08X\",\"s3_b\":\"0x%08X\",\"pc_a\":\"0x%08X\",\"ra_a\":\"0x%08X\","
                "\"sp_a\":\"0x%08X\",\"s0_a\":\"0x%08X\",\"s3_a\":\"0x%08X\",\"v0_a\":\"0x%08X\",\"bail\":%u,"
                "\"rfe\":%u,\"esc\":%u,\"in_exc\":%u,\"dstatic\":%u,\"dblocks\":%u,\"dexc\":%u,"
                "\"last_func\":\"0x%08X\"}",
                s == total - n ? "" : ",", ull(c.cycle), c.frame, c.jalr_pc, c.target, c.reason, c.sp, c.r31, c.r16,
                c.r19, c.end_pc, c.end_r31, c.end_r29, c.end_r16, c.end_r19, c.end_r2, c.call_bail,
                c.rfe_escape_pending, c.escape_reason, c.in_handler, c.static_hits, c.interp_blocks, c.irq_deliveries,
                c.trace_func);
        }
        out += "]}";
    }
    debug_server_send_line(out);
}

// Liveness counters of the exception layer, the interpreter, the serial
// port and the interrupt controller. The function-entry store has no
// recorder in this build: the recent-function histogram is empty.
void cmd_freeze_check(const Request& r) {
    // Held to 1..65536 and echoed in the reply: a window of 0 comes back as 1.
    const int window = std::clamp(req_int(r.body, "window", 256), 1, 65536);
    uint64_t checks = 0, deliveries = 0, nested = 0;
    int32_t dispatch_count = 0, in_exc = 0, cooldown = 0;
    psx_get_freeze_diag(&checks, &dispatch_count, &in_exc, &cooldown, &deliveries, &nested);
    int32_t sio_pending = 0, sio_countdown = 0, card_active = 0;
    uint16_t sio_stat = 0, sio_ctrl = 0;
    sio_get_freeze_diag(&sio_pending, &sio_countdown, &sio_stat, &sio_ctrl, &card_active);
    const DirtyRamState& d = g_dirty_ram;
    std::string out;
    // First half of one object; it ends in a comma that the second call continues from. A negative
    // cooldown is shown as 0, so -3 reads as 0. async_rfe_set is fixed text, while the
    // async_rfe_fire next to it is a live counter.
    append_fmt(
        out,
        "{\"id\":%d,\"ok\":true,\"current_func\":\"0x%08X\",\"last_store_pc\":\"0x%08X\",\"total_checks\":%llu,"
        "\"dispatch_count\":%u,\"in_exception\":%d,\"post_exception_cooldown\":%d,\"exception_entries\":%llu,"
        "\"exception_reentry_blocks\":%llu,\"sio_irq_pending\":%d,\"sio_irq_countdown\":%d,"
        "\"sio_stat\":\"0x%04X\",\"sio_ctrl\":\"0x%04X\",\"sio_card_active\":%d,\"i_stat\":\"0x%08X\","
        "\"i_mask\":\"0x%08X\",\"async_rfe_resume_pc\":\"0x%08X\",\"dirty_safe_resume_pc\":\"0x%08X\","
        "\"async_rfe_set\":0,\"async_rfe_fire\":%llu,\"reach_dirty\":%llu,\"reach_traps\":%llu,"
        "\"reach_async\":\"0x%08X\",\"dirty_ram_blocks\":%llu,\"dirty_ram_insns\":%llu,\"dirty_ram_aborts\":%llu,"
        "\"dirty_ram_guard_yields\":%llu,",
        r.id, g_debug_current_func_addr, g_debug_last_store_pc, ull(checks), unsigned(dispatch_count), in_exc,
        std::max(cooldown, 0), ull(deliveries), ull(nested), sio_pending, sio_countdown, sio_stat, sio_ctrl,
        card_active, psx_irq_stat(), psx_irq_mask(), d.async_rfe_resume_pc, d.safe_resume_pc,
        ull(d.async_rfe_fire_count), ull(d.sentinel_reach_dirty), ull(d.sentinel_reach_traps), d.sentinel_reach_async,
        ull(d.blocks_run), ull(g_dirty_ram_insns_run), ull(g_dirty_ram_aborts), ull(d.guard_yields));
    // Many of these members are constants written into the format, such as the slice_, nestgate_
    // and mc_ groups and paused. A 0 there says nothing about the machine. The live values are the
    // cycle and frame counts and the pczero_ group; window is the request's own value.
    append_fmt(
        out,
        "\"slice_fired\":0,\"slice_irq_taken\":0,\"slice_block\":\"0x00000000\",\"slice_first_pc\":\"0x00000000\","
        "\"slice_first_insn\":\"0x00000000\",\"slice_committed\":\"0x00000000\",\"slice_istat\":\"0x00000000\","
        "\"slice_imask\":\"0x00000000\",\"slice_sr\":\"0x00000000\",\"slice_entry_deliverable\":0,"
        "\"fn_entry_total\":0,\"sio_irq_total\":0,\"sio_byte_seq\":0,\"mc_max_state\":0,\"mc_aborts\":0,"
        "\"mc_read_done\":0,\"tx_writes\":0,\"psx_cycle_count\":%llu,\"frame_count\":%llu,\"paused\":0,"
        "\"step_count\":0,\"run_to\":0,\"client_connected\":0,\"window\":%d,\"recent_func_min\":\"0x00000000\","
        "\"recent_func_max\":\"0x00000000\",\"recent_total\":0,\"pczero_count\":%llu,\"pczero_addr\":\"0x%08X\","
        "\"pczero_ra\":\"0x%08X\",\"pczero_in_exc\":%u,\"pczero_async_rfe\":\"0x%08X\","
        "\"pczero_dirty_safe\":\"0x%08X\",\"nestgate_depth\":0,\"nestgate_rfepend\":0,\"nestgate_escreason\":0,"
        "\"nestgate_iec\":0,\"hist\":[]}",
        ull(psx_get_cycle_count()), ull(s_frame_count), window, ull(d.pczero_count), d.pczero_addr, d.pczero_ra,
        d.pczero_in_exc, d.pczero_async_rfe, d.pczero_dirty_safe);
    debug_server_send_line(out);
}

}  // namespace

// The handlers have internal linkage, so this table is the way to reach them from outside. The row
// of two null pointers marks the end, so a new command goes above it. A const array at namespace
// scope is itself internal unless an extern declaration comes first.
const Command kWatchCommands[] = {
    {"pc_probe_arm", cmd_pc_probe_arm},
    {"pc_probe_dump", cmd_pc_probe_dump},
    {"pc_probe_clear", cmd_pc_probe_clear},
    {"cyc_watch", cmd_cyc_watch},
    {"cyc_watch_dump", cmd_cyc_watch_dump},
    {"cyc_watch_clear", cmd_cyc_watch_clear},
    {"dirty_break_range", cmd_dirty_break_range},
    {"dirty_break_clear", cmd_dirty_break_clear},
    {"dirty_break_state", cmd_dirty_break_state},
    {"insn_freeze", cmd_insn_freeze},
    {"insn_freeze_status", cmd_insn_freeze_status},
    {"callret_watch", cmd_callret_watch},
    {"insn_freeze_target", cmd_insn_freeze_target},
    {"insn_freeze_snapshot", cmd_insn_freeze_snapshot},
    {"dirty_insn_gate", cmd_dirty_insn_gate},
    {"ra_load_watch", cmd_ra_load_watch},
    {"s3_smear_watch", cmd_s3_smear_watch},
    {"freeze_check", cmd_freeze_check},
    {nullptr, nullptr},
};

}  // namespace debug_server_detail
