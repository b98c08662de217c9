// Fatal halts and the last-run report. The report is built in one static
// buffer with appenders that call nothing but memcpy-like code, so the fault
// handlers (process_handlers.cpp) can build it from a signal context; the
// file goes to a temporary name and is renamed into place.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <thread>

#include "psx_attach.h"
#include "psx_clock.h"
#include "psx_code_tracking.h"
#include "psx_cpu.h"
#include "psx_debug.h"
#include "psx_debug_traces.h"
#include "psx_exceptions.h"
#include "psx_exit_origin.h"
#include "psx_interp.h"
#include "psx_interp_probes.h"
#include "psx_kernel_bless.h"
#include "psx_le.h"
#include "psx_memory.h"
#include "psx_scheduler.h"
#include "psx_stack_profile.h"
#include "report_writer.h"

int g_plp_cycle_diag;
uint64_t s_frame_count;
uint32_t g_debug_current_func_addr;
uint32_t g_debug_last_store_pc;
CPUState* debug_cpu_ptr;
bool g_psx_diag_history = true;

void psx_diag_history_allow(int on) { g_psx_diag_history = on != 0; }

namespace {

// The reason is read by the heartbeat thread and the handlers too: a fixed
// buffer published by the atomic flag.
struct FatalState {
    // Read it through psx_fatal_reason, which tests the flag first; the text is written before the
    // flag is set.
    char reason[1024] = {};
    std::atomic<int> recorded{0};
    // Taken by the first psx_fatal_halt call, so the report and the attached dump run once even if
    // halts overlap or nest.
    std::atomic<int> halted{0};
    PsxFatalDumpOps dump = {};
    PsxFatalServerOps server = {};
};
FatalState s_fatal;

// The report's own buffer: pieces that do not fit are dropped whole.
char s_report_buf[1 << 20];

}  // namespace

namespace report_detail {

// len stays at or below cap - 1, so the subtraction cannot wrap and the terminator has room. With
// cap 320 and len 300, 19 bytes fit and 20 set full. A shorter piece can still be added after one
// was dropped.
void Writer::raw(const char* s, size_t n) {
    if (n > cap - 1 - len) {
        full = true;
        return;
    }
    std::memcpy(buf + len, s, n);
    len += n;
    buf[len] = 0;
}

void Writer::str(const char* s) { raw(s, std::strlen(s)); }

// Digits are filled in from the right; the largest 64-bit value needs 20 of the 24 places. The
// loop runs at least once, so 0 prints as "0".
void Writer::u64(unsigned long long v) {
    char t[24];
    int i = 24;
    do {
        t[--i] = char('0' + v % 10);
        v /= 10;
    } while (v);
    raw(t + i, size_t(24 - i));
}

void Writer::i64(long long v) {
    if (v < 0) {
        str("-");
        // Negating as unsigned also works for the lowest value, whose positive counterpart does
        // not fit in a long long.
        u64(0ull - (unsigned long long)v);
    } else {
        u64((unsigned long long)v);
    }
}

// digits is a minimum width, and a wider value is not cut: 0x1F with 5 digits gives 0x0001F, while
// 0x123456 keeps all six.
void Writer::hex(unsigned long long v, int digits) {
    static const char kHex[] = "0123456789ABCDEF";
    char t[18];
    int n = 0;
    for (int d = 15; d >= 0; --d) {
        const int nib = int((v >> (4 * d)) & 15);
        if (n || nib || d < digits) t[n++] = kHex[nib];
    }
    str("0x");
    raw(t, size_t(n));
}

void Writer::hex32q(uint32_t v) {
    str("\"");
    hex(v, 8);
    str("\"");
}

void Writer::field_hex(const char* prefix, uint32_t v) {
    str(prefix);
    hex32q(v);
}

void Writer::field_u64(const char* prefix, unsigned long long v) {
    str(prefix);
    u64(v);
}

// The limit counts output bytes and is tested before each input character, so an escape pair can
// pass it by one: with 382, a pair begun after 381 bytes ends at 383. max_out must be at least 1,
// or max_out - 1 wraps. A null text writes nothing.
void Writer::escaped(const char* s, size_t max_out) {
    const size_t start = len;
    for (; s && *s; ++s) {
        if (len - start > max_out - 1) break;
        const unsigned char c = (unsigned char)*s;
        if (c == '"' || c == '\\') {
            const char pair[2] = {'\\', char(c)};
            raw(pair, 2);
        } else if (c == '\n') {
            raw("\\n", 2);
        } else if (c < 0x20) {
            continue;  // other control characters are dropped
        } else {
            raw(reinterpret_cast<const char*>(&c), 1);
        }
    }
}

// Writes beside the target, syncs, then renames, so a failed write leaves an earlier report at
// path untouched.
bool write_file(const char* path, const char* data, size_t n) {
    char tmp[256];
    const size_t pl = std::strlen(path);
    // The 5 covers ".tmp" and its terminator, which makes 251 characters the longest path
    // accepted.
    if (pl + 5 > sizeof tmp) return false;
    std::memcpy(tmp, path, pl);
    std::memcpy(tmp + pl, ".tmp", 5);
    // The temporary's name is fixed, so something else may sit there: a link
    // is not followed out, and a FIFO or device is refused, never waited on
    // (an exit would hang in the open for good).
    int fd = open(tmp, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0644);
    struct stat st;
    // ELOOP is the answer to a link under O_NOFOLLOW, and ENXIO to a FIFO nobody reads. A FIFO
    // that has a reader does open, so the file type is checked as well. Other open errors return
    // false further down without a message.
    const bool other = fd < 0 ? errno == ELOOP || errno == ENXIO : fstat(fd, &st) != 0 || !S_ISREG(st.st_mode);
    if (other) {
        // Whatever occupies the temporary name is left in place, not unlinked, since it is not
        // this function's file.
        if (fd >= 0) close(fd);
        char text[320];
        Writer line{text, sizeof text};
        line.str("psxmorvek: last-run report not written: ");
        line.str(tmp);
        line.str(" is not a regular file\n");
        const ssize_t said = write(2, line.buf, line.len);
        (void)said;
        return false;
    }
    if (fd < 0) return false;
    size_t done = 0;
    while (done < n) {
        // A write may take only part of the data, so each round continues at done. An error or a
        // zero result ends the loop with done short of n, which fails the whole file.
        const ssize_t w = write(fd, data + done, n - done);
        if (w <= 0) break;
        done += size_t(w);
    }
    const bool ok = done == n && fsync(fd) == 0;
    // close comes first in the condition so that it runs on every path; rename is reached only
    // when the data is complete and synced.
    if (close(fd) != 0 || !ok || rename(tmp, path) != 0) {
        unlink(tmp);
        return false;
    }
    return true;
}

// Guest memory for the report, without the bus and never faulting.
uint32_t crash_peek_guest(uint32_t addr, uint8_t* dst, uint32_t n) {
    // Dropping the top three bits maps the cached and uncached views onto one physical address:
    // 0x80165000 and 0xA0165000 both become 0x00165000.
    const uint32_t phys = addr & 0x1FFFFFFFu;
    // One unsigned comparison checks both ends, because an address below the scratchpad wraps to a
    // huge value.
    if (phys - 0x1F800000u < 1024u) {
        if (!g_psx_scratchpad) return 0;
        const uint32_t off = phys - 0x1F800000u, take = n < 1024u - off ? n : 1024u - off;
        std::memcpy(dst, g_psx_scratchpad + off, take);
        return take;
    }
    // RAM and its mirrors lie in the low 8 MB of the physical space. An address with any of these
    // bits set, such as the I/O register at 0x1F801000, yields no bytes.
    if (addr & 0x1F800000u) return 0;
    if (!g_psx_ram || !g_psx_ram_size) return 0;
    const uint32_t off = phys & g_psx_ram_mask;
    if (off >= g_psx_ram_size) return 0;
    // The copy stops at the end of RAM instead of wrapping, so callers must use the returned count
    // and not n.
    const uint32_t take = n < g_psx_ram_size - off ? n : g_psx_ram_size - off;
    std::memcpy(dst, g_psx_ram + off, take);
    return take;
}

// An unreadable address still produces its entry, with len 0 and an empty hex string, so the key
// stays in the report. Requests above 1024 bytes are shortened to the local buffer.
void peek_window(Writer& w, const char* name, uint32_t addr, uint32_t n, bool first) {
    uint8_t bytes[1024];
    const uint32_t got = crash_peek_guest(addr, bytes, n > sizeof bytes ? uint32_t(sizeof bytes) : n);
    if (!first) w.str(",");
    w.str("\"");
    w.str(name);
    w.field_hex("\":{\"addr\":", addr);
    w.field_u64(",\"len\":", got);
    w.str(",\"hex\":\"");
    static const char kHex[] = "0123456789abcdef";
    for (uint32_t i = 0; i < got; ++i) {
        const char pair[2] = {kHex[bytes[i] >> 4], kHex[bytes[i] & 15]};
        w.raw(pair, 2);
    }
    w.str("\"}");
}

// The interpreter's usage report: the text guard, the run counters, the
// entered-PC table and the split at the game's entry.
void interp_detail_row(Writer& w) {
    static PsxInterpReport rep;
    static char text[16384];
    // The record is static, so values from an earlier report would remain without this reset.
    rep = PsxInterpReport{};
    rep.guard_armed = dirty_ram_text_image_range(&rep.guard_lo, &rep.guard_hi) ? 1 : 0;
    rep.native_blocked = dirty_ram_text_native_blocked();
    rep.diverged_pages = dirty_ram_text_diverged_pages();
    PsxTextMismatchRecord last{};
    dirty_ram_text_exact_mismatch_stats(&rep.exact_mismatches, &last);
    rep.mismatch_range = last.range_lo;
    rep.mismatch_len = last.range_len;
    rep.mismatch_addr = last.mismatch;
    rep.mismatch_live = last.live;
    rep.mismatch_image = last.ref;
    // The same bounds the table's split at the game's entry uses.
    rep.kernel_end = 0x10000u;
    rep.text_lo = g_text_image_lo;
    rep.text_hi = g_overlay_region_floor;
    // The counters are passed by position alone, so this order must match the one
    // psx_interp_report_json expects.
    const uint64_t now[PSX_INTERP_COUNTERS] = {g_dirty_ram.blocks_run, g_dirty_ram_insns_run, g_dirty_ram_aborts,
                                               g_dirty_ram.guard_yields, g_dirty_ram.native_handoffs};
    for (int i = 0; i < PSX_INTERP_COUNTERS; ++i) rep.interp[i] = now[i];
    rep.rows = g_dirty_ram.pc_table;
    rep.row_count = PSX_DIRTY_PC_ROWS;
    rep.preload = s_pc_table_preload;  // no overlay loader: its miss counters stay 0
    w.str("  \"interp_detail\": ");
    // A result of 0 or less becomes an empty object, because the key is already written and needs
    // a value.
    w.str(psx_interp_report_json(text, int32_t(sizeof text), &rep) > 0 ? text : "{}");
    w.str(",\n");
}

// The interpreter's re-entry counters (their own keys), the host stack
// profile and the boundary probe, each skipped when empty. Static buffers:
// the report may be written from a signal handler.
void probe_rows(Writer& w) {
    static char re954[8192], stack[24576], xprobe[1 << 20];
    interp_detail_row(w);
    // The text is inserted as it is, so it must bring its trailing comma along with its keys.
    if (dirty_ram_title_sites_json(re954, int32_t(sizeof re954)) > 0) w.str(re954);
    if (stack_profile_json(stack, int(sizeof stack)) > 0) {
        w.str("  \"stack_profile\": ");
        w.str(stack);
        w.str(",\n");
    }
    if (dirty_ram_xprobe_json(xprobe, int32_t(sizeof xprobe)) > 0) {
        w.str("  \"xprobe\": ");
        w.str(xprobe);
        w.str(",\n");
    }
}

// The report's guest-side rows, shared by every way the process ends.
void guest_rows(Writer& w) {
    // Each row ends with a comma and a newline, which lets the groups follow one another freely;
    // psx_crash_trace_dump writes the one row that closes the object.
    w.field_u64("  \"cycle\": ", psx_get_cycle_count());
    w.field_u64(",\n  \"frame\": ", s_frame_count);
    w.field_hex(",\n  \"guest_function\": ", g_debug_current_func_addr);
    w.field_hex(",\n  \"last_func_addr\": ", g_debug_current_func_addr);
    w.field_hex(",\n  \"last_store_pc\": ", g_debug_last_store_pc);
    w.str(",\n");
    const DirtyRamState& d = g_dirty_ram;
    w.field_u64("  \"interp_unsupported\": {\n    \"midblock_count\": ", d.unsupported_midblock);
    w.field_hex(",\n    \"pc\": ", d.last_unsupported_pc);
    w.field_hex(",\n    \"insn\": ", d.last_unsupported_insn);
    w.str(",\n    \"reason\": \"");
    w.escaped(d.last_unsupported_reason ? d.last_unsupported_reason : "(none)", 382);
    w.field_hex("\",\n    \"block_entry\": ", d.last_unsupported_entry);
    w.field_hex(",\n    \"entry_ra\": ", d.last_unsupported_entry_ra);
    w.field_hex(",\n    \"entry_sp\": ", d.last_unsupported_entry_sp);
    w.field_u64(",\n    \"insns_into_block\": ", d.last_unsupported_insns);
    w.str("\n  },\n");
    uint32_t ct[6] = {};
    psx_changethread_in_handler_stats(ct);
    w.field_u64("  \"changethread_in_handler\": {\n    \"switches\": ", ct[0]);
    w.field_u64(",\n    \"same_thread\": ", ct[1]);
    w.field_u64(",\n    \"not_taken\": ", ct[2]);
    w.field_hex(",\n    \"first_epc\": ", ct[3]);
    // The indices are out of step with the output order here: the frame is element 5 and the
    // target element 4.
    w.field_u64(",\n    \"first_frame\": ", ct[5]);
    w.field_hex(",\n    \"first_target\": ", ct[4]);
    w.str("\n  },\n");
    PsxBreakGuestStats br = {};
    psx_break_guest_vector_stats(&br);
    w.field_u64("  \"break_guest_vector\": {\n    \"count\": ", br.count);
    w.field_hex(",\n    \"first_pc\": ", br.first_pc);
    w.str(",\n    \"first_code\": \"");
    w.hex(br.first_code, 5);
    w.str("\"\n  },\n");
    uint64_t kb[8] = {};
    psx_kernel_bless_stats(kb);
    static const char* const kBless[8] = {"table_entries", "clean",         "mismatch",     "native_hits",
                                          "verifies",      "invalidations", "patch_ranges", "patch_skips"};
    w.str("  \"kbless\": {");
    // Names and counters are paired by index, so kBless must follow the order in which
    // psx_kernel_bless_stats fills kb.
    for (int i = 0; i < 8; ++i) {
        w.str(i ? ", \"" : "\"");
        w.str(kBless[i]);
        w.field_u64("\": ", kb[i]);
    }
    w.str("},\n");
    const CPUState* cpu = debug_cpu_ptr;
    // Without a CPU the separate pc, ra and sp keys are absent, and only a null cpu is written.
    if (cpu) {
        w.field_hex("  \"pc\": ", cpu->pc);
        w.field_hex(",\n  \"ra\": ", cpu->r[31]);
        w.field_hex(",\n  \"sp\": ", cpu->r[29]);
        w.field_hex(",\n  \"cpu\": {\"pc\": ", cpu->pc);
        w.field_hex(", \"hi\": ", cpu->hi);
        w.field_hex(", \"lo\": ", cpu->lo);
        w.field_hex(", \"sr\": ", cpu->cop0[12]);
        w.field_hex(", \"cause\": ", cpu->cop0[13]);
        w.field_hex(", \"epc\": ", cpu->cop0[14]);
        // Bit 0 of the status register is the current interrupt enable. Bit 10 is the mask for the
        // hardware line that carries the console's interrupt controller.
        w.field_u64(", \"iec\": ", cpu->cop0[12] & 1u);
        w.field_u64(", \"im2\": ", (cpu->cop0[12] >> 10) & 1u);
        w.str(", \"gpr\": [");
        for (int i = 0; i < 32; ++i) { w.field_hex(i ? "," : "", cpu->r[i]); }
        w.str("]},\n");
    } else {
        w.str("  \"cpu\": null,\n");
    }
    // Clearing the low two bits aligns both values to words. With no CPU both are 0, and the two
    // windows show the start of RAM.
    const uint32_t ra = cpu ? cpu->r[31] & ~3u : 0, s0 = cpu ? cpu->r[16] & ~3u : 0;
    w.str("  \"ram_peeks\": {");
    // The window starts 32 bytes early to show the code on both sides of the return address:
    // 0x80010040 gives 0x80010020 to 0x8001005F. A value below 32 is used unchanged, since
    // subtracting would wrap.
    peek_window(w, "ra", ra >= 32 ? ra - 32 : ra, 64, true);
    peek_window(w, "s0", s0 >= 16 ? s0 - 16 : s0, 48, false);
    uint8_t word[4] = {};
    uint32_t target = 0;
    // A MIPS call returns past its delay slot, so the calling instruction sits 8 bytes before ra.
    if (cpu && ra >= 8 && crash_peek_guest(ra - 8, word, 4) == 4) {
        const uint32_t insn = psx_le32(word);
        // Opcodes 2 and 3 are J and JAL, which hold a word index and take the top four address
        // bits from their own location. With ra 0x80010008 and the word 0x0C004000, the index
        // 0x4000 becomes 0x10000 and the target 0x80010000. A call through a register leaves
        // target at 0, and the empty window is written instead.
        if ((insn >> 26) == 2 || (insn >> 26) == 3) target = ((insn & 0x03FFFFFFu) << 2) | ((ra - 8) & 0xF0000000u);
    }
    if (target) peek_window(w, "jal_target", target, 64, false);
    else w.str(",\"jal_target\":{\"addr\":\"0x00000000\",\"len\":0,\"hex\":\"\"}");
    peek_window(w, "overlay_80165000", 0x80165000u, 64, false);
    peek_window(w, "scratchpad", 0x1F800000u, 1024, false);
    w.str("},\n");
    // The live dispatch tail (the newest the ring holds).
    const uint64_t total = g_disp_tail_seq, cap = PSX_DISP_TAIL, n = total < cap ? total : cap;
    w.field_u64("  \"dispatch_tail\": {\n    \"total\": ", total);
    w.field_u64(",\n    \"count\": ", n);
    w.str(",\n    \"addrs\": [");
    // The loop walks sequence numbers from oldest to newest and masks each into its slot, so the
    // order holds after the ring has wrapped. With a total of 3 it visits 0, 1 and 2.
    for (uint64_t s = total - n; s < total; ++s) {
        w.field_hex(s != total - n ? "," : "", g_disp_tail[s & (PSX_DISP_TAIL - 1)].target);
    }
    w.str("]\n  },\n");
    const uint64_t ut = g_unknown_dispatch_seq, un = ut < 50 ? ut : 50;
    w.field_u64("  \"unknown_dispatch_tail\": {\n    \"total\": ", ut);
    w.field_u64(",\n    \"count\": ", un);
    w.str(",\n    \"entries\": [");
    // Covers the newest 50 at most: a total of 120 lists sequence numbers 70 to 119.
    for (uint64_t s = ut - un; s < ut; ++s) {
        const PsxUnknownDispatchRecord& e = g_unknown_dispatch_ring[s & 65535u];
        w.str(s != ut - un ? ",{\"seq\":" : "{\"seq\":");
        w.u64(e.seq);
        w.field_hex(",\"addr\":", e.target);
        w.field_hex(",\"phys\":", e.phys);
        w.field_hex(",\"ra\":", e.ra);
        w.field_hex(",\"a0\":", e.a0);
        w.field_hex(",\"a1\":", e.a1);
        w.field_u64(",\"frame\":", e.frame);
        w.str("}");
    }
    w.field_u64("]\n  },\n  \"segment_misses\": {\n    \"total\": ", g_segment_miss_seq);
    w.str("\n  },\n");
    probe_rows(w);
    w.str(
        "  \"ce_profile\": {\"cur_frame\":4294967295,\"cur_entries\":0,\"cur_max_kb\":0,\"trip\":{\"frame\":0,"
        "\"kb\":0,\"base\":\"0x0\",\"dealloc\":\"0x0\",\"sp\":\"0x0\"},\"frames\":[]},\n");
}

}  // namespace report_detail

using namespace report_detail;

// Null until a reason is recorded. The acquire load pairs with the release in the writers, so a
// caller that sees the flag also sees the finished text.
const char* psx_fatal_reason(void) {
    return s_fatal.recorded.load(std::memory_order_acquire) ? s_fatal.reason : nullptr;
}

// An earlier reason is kept. A null argument records an empty text, after which psx_fatal_reason
// returns "" and no longer null. Longer texts are cut at 1023 characters.
void psx_fatal_reason_set_if_unset(const char* reason) {
    int expected = 0;
    if (!s_fatal.recorded.load(std::memory_order_acquire)) {
        size_t i = 0;
        for (; reason && reason[i] && i + 1 < sizeof s_fatal.reason; ++i) s_fatal.reason[i] = reason[i];
        s_fatal.reason[i] = 0;
        s_fatal.recorded.compare_exchange_strong(expected, 1, std::memory_order_acq_rel);
    }
}

// Assembles the whole report in s_report_buf before touching the disk. host_exception is only
// tested for null, and its row comes last because it has no trailing comma and closes the object.
void psx_crash_trace_dump(const char* reason, const void* host_exception) {
    Writer w{s_report_buf, sizeof s_report_buf};
    w.str("{\n  \"reason\": \"");
    const size_t at = w.len;
    w.escaped(reason, 382);
    // Covers a null or empty reason, and one made up entirely of dropped control characters.
    if (w.len == at) w.str("(unknown)");
    w.str("\",\n");
    std::string start;
    psx_crash_trace_append_start(start);
    // These rows go in as one piece, so if they did not fit they would all be missing together.
    w.raw(start.data(), start.size());
    char stamp[32] = "";
    const std::time_t now = std::time(nullptr);
    std::tm tm = {};
    if (gmtime_r(&now, &tm)) std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%SZ", &tm);
    w.str("  \"timestamp\": \"");
    w.str(stamp);
    w.str("\",\n");
    guest_rows(w);
    w.str(host_exception ? "  \"host_exception\": true\n}\n" : "  \"host_exception\": false\n}\n");
    // The name is relative, so the report lands in the process's current directory. A failed write
    // is not passed on to the caller.
    write_file("psx_last_run_report.json", w.buf, w.len);
}

// Does not return. The first call records the reason and writes the report; later calls only print
// their message and then exit or wait like the first. The exit status is 1 without a debug server
// and 0 after a stop signal.
void psx_fatal_halt(const char* message) {
    if (!message) message = "(fatal)";
    if (!s_fatal.halted.exchange(1)) {
        size_t i = 0;
        // Replaces a reason left by psx_fatal_reason_set_if_unset: the halt message takes
        // precedence.
        for (; message[i] && i + 1 < sizeof s_fatal.reason; ++i) s_fatal.reason[i] = message[i];
        s_fatal.reason[i] = 0;
        // Published before the dumps run, so code called from them can already read the reason.
        s_fatal.recorded.store(1, std::memory_order_release);
        psx_crash_trace_dump(message, nullptr);
        if (s_fatal.dump.dump) s_fatal.dump.dump(message);
    }
    std::fprintf(stderr, "psxmorvek: FATAL: %s\n", message);
    const PsxFatalServerOps server = s_fatal.server;
    // With no server there is nobody to query the halted state, so the process ends at once. _Exit
    // skips the normal stream cleanup, hence the explicit flushes.
    if (!server.poll) {
        std::fflush(stderr);
        std::fflush(stdout);
        std::_Exit(1);
    }
    // The server stays up on the halted state until a client quits or a
    // stop signal comes.
    std::fprintf(stderr,
                 "FATAL: %s \xE2\x80\x94 emulation halted; TCP debug server stays live on port %d for post-mortem ring "
                 "queries.\n",
                 s_fatal.reason, server.port());
    std::fflush(stderr);
    for (;;) {
        server.poll();
        if (psx_stop_signal_pending()) {
            psx_stop_signal_take_origin();
            std::fflush(stdout);
            std::_Exit(0);
        }
        // The pause keeps the halted process from using a full core between polls.
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

bool psx_fatal_attach_dump(const PsxFatalDumpOps* ops) { return psx_ops_attach(s_fatal.dump, ops, "fatal halt: dump"); }

// psx_fatal_halt tests poll alone and then calls port as well, so operations that supply poll must
// supply port.
bool psx_fatal_attach_server(const PsxFatalServerOps* ops) {
    return psx_ops_attach(s_fatal.server, ops, "fatal halt: debug server");
}
