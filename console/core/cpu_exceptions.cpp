// Synchronous exceptions of guest code and targets without a translation.
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "psx_bios.h"
#include "psx_bus_hooks.h"
#include "psx_debug.h"
#include "psx_debug_traces.h"
#include "psx_exceptions.h"
#include "psx_host_options.h"
#include "psx_interp.h"
#include "psx_irq_delivery.h"
#include "psx_memory.h"
#include "psx_scheduler.h"

// Turns guest faults, SYSCALL and BREAK into console exceptions, and resolves jump targets that
// have no translation. Exceptions are delivered by setting Cause, EPC and SR and pointing ctx->pc
// at the vector; the dispatcher then runs the handler. Unknown targets are first matched against
// short jump stubs, and what matches none is recorded and then stops the program or is survived.
// Several paths hand control back with ctx->pc at 0, and some of them set g_pc0_reason to tell
// why. Fail-fast switches choose between a fatal report and carrying on, and the remaining state
// is diagnostic.
uint32_t g_pc0_reason = 0;
uint64_t g_psx_bail_anomaly = 0;
// Details of the first bail only. psx_bail_record latches them, and later bails leave them alone.
uint32_t g_bail_first_site_ra = 0, g_bail_first_wild_pc = 0, g_bail_first_site_sp = 0, g_bail_first_guest_sp = 0,
         g_bail_first_frame = 0, g_bail_first_in_exc = 0;
uint32_t g_ra_tw_latched = 0, g_ra_tw_site = 0, g_ra_tw_pc = 0, g_ra_tw_prev_ra = 0, g_ra_tw_frame = 0,
         g_ra_tw_in_exc = 0, g_ra_tw_sp = 0;

namespace {

// One ledger slot, keyed by site_ra and wild_pc together. The stack pointers and the frame come
// from the first sighting; repeats raise only the count. The used flag marks an occupied slot,
// since zero is a possible key value.
struct BailEntry {
    uint32_t site_ra, wild_pc, site_sp, guest_sp;
    uint64_t count;
    uint32_t frame;
    uint8_t used;
};
// The exception paths' own bookkeeping: the bail ledger, the guest breaks,
// the fail-fast switches and the counts by exception code.
struct ExceptionsState {
    BailEntry bail_ledger[1024];
    uint32_t bail_unique;
    uint32_t bail_first_latched;
    uint32_t break_guest_count;
    uint32_t break_guest_first_pc;
    uint32_t break_guest_first_code;
    // -1 means the host option has not been read yet. The first use settles both switches to 0 or
    // 1.
    int32_t fail_fast = -1;
    int32_t fail_fast_exc = -1;
    uint32_t adel_reports;
    uint64_t cpu_exceptions[32];
};
ExceptionsState s_exc;

// Widens a 16-bit immediate as the CPU does: 0xFFF0 becomes 0xFFFFFFF0, which adds as -16.
inline uint32_t sext16(uint32_t w) { return (uint32_t)(int32_t)(int16_t)(w & 0xFFFFu); }

// Pushes SR's three-level stack of mode and interrupt-enable bits. The current pair moves to
// previous, previous to old, and the new current pair is zero: kernel mode, interrupts off. SR
// 0x401 becomes 0x404, and the handler's RFE shifts the pairs back.
inline void sr_push(CPUState* ctx) {
    uint32_t sr = ctx->cop0[PSX_COP0_SR];
    ctx->cop0[PSX_COP0_SR] = (sr & ~0x3Fu) | ((sr << 2) & 0x3Cu);
}

// A branch or jump: the instruction after it runs in its delay slot.
inline bool is_transfer(uint32_t w) {
    uint32_t op = w >> 26;
    if (op >= 2 && op <= 7) return true;
    if (op == 1) return ((w >> 16) & 0xEu) == 0;  // BLTZ, BGEZ, BLTZAL, BGEZAL (REGIMM rt 0, 1, 16, 17)
    return op == 0 && ((w & 0x3Fu) == 8 || (w & 0x3Fu) == 9);
}

// Opt-in stop with the fatal report instead of the guest's exception.
bool fail_fast_cpu_exceptions() {
    // Off unless the option begins with '1'. The answer is cached, so a later change of the option
    // has no effect.
    if (s_exc.fail_fast_exc < 0) {
        const char* e = psx_host_option("PSX_FAIL_FAST_CPU_EXCEPTIONS");
        s_exc.fail_fast_exc = (e && e[0] == '1') ? 1 : 0;
    }
    return s_exc.fail_fast_exc != 0;
}

inline uint32_t frame32() { return (uint32_t)s_frame_count; }

// LUI rk, hi / ADDIU or ORI rk, rk, lo; returns true with the address and k.
bool address_load(uint32_t w0, uint32_t w1, uint32_t* target, uint32_t* k) {
    if ((w0 >> 26) != 0x0F) return false;
    uint32_t rk = (w0 >> 16) & 31u;
    uint32_t op1 = w1 >> 26;
    if ((op1 != 0x09 && op1 != 0x0D) || ((w1 >> 21) & 31u) != rk || ((w1 >> 16) & 31u) != rk) return false;
    // ADDIU sign-extends its half and ORI does not. With LUI 0x8002 and a low half of 0xFFF0,
    // ADDIU gives 0x8001FFF0 and ORI gives 0x8002FFF0.
    uint32_t hi = (w0 & 0xFFFFu) << 16;
    *target = op1 == 0x09 ? hi + sext16(w1) : (hi | (w1 & 0xFFFFu));
    *k = rk;
    return true;
}

// The mask blanks only the rs field, so the other bits must be exactly those of JR; rs is then
// compared on its own.
inline bool is_jr(uint32_t w, uint32_t rs) { return (w & 0xFC1FFFFFu) == 8u && ((w >> 21) & 31u) == rs; }

// Reports a jump to a misaligned address, then scans RAM for words equal to the target or its
// aligned form, which can show where the pointer was stored. The [[noreturn]] relies on trap_crash
// not coming back.
[[noreturn]] void misaligned_target(CPUState* ctx, uint32_t a, uint32_t f) {
    static char text[16384];
    int n =
        std::snprintf(text, sizeof text,
                      "DISPATCH FATAL: misaligned target 0x%08X\n  aligned form: 0x%08X\n  physical:     0x%08X\n"
                      "  cpu->pc:      0x%08X\n  $ra:          0x%08X\n  $t9:          0x%08X\n  $v0:          0x%08X\n"
                      "  $a0:          0x%08X\n  $a1:          0x%08X\n  $a2:          0x%08X\n  $a3:          0x%08X\n"
                      "  COP0_EPC:     0x%08X\n  COP0_SR:      0x%08X\n  COP0_Cause:   0x%08X\n",
                      a, a & ~3u, f, ctx->pc, ctx->r[31], ctx->r[25], ctx->r[2], ctx->r[4], ctx->r[5], ctx->r[6],
                      ctx->r[7], ctx->cop0[PSX_COP0_EPC], ctx->cop0[PSX_COP0_SR], ctx->cop0[PSX_COP0_CAUSE]);
    const uint32_t values[2] = {a, a & ~3u};
    uint8_t* ram = memory_get_ram_ptr();
    for (uint32_t v : values) {
        n += std::snprintf(text + n, sizeof text - n, "\n  RAM scan for 0x%08X:\n", v);
        int found = 0;
        if (ram && g_psx_ram_size >= 4) {
            // At most 16 hits are listed per value. The limit on n leaves 65 bytes, more than the
            // 33 characters of a hit line.
            for (uint32_t o = 0; o + 4 <= g_psx_ram_size && found < 16 && n <= 16319; o += 4) {
                uint32_t w;
                std::memcpy(&w, ram + o, 4);
                if (w == v) {
                    n += std::snprintf(text + n, sizeof text - n, "    RAM[0x%08X] = 0x%08X\n", 0x80000000u + o, w);
                    ++found;
                }
            }
        }
        if (!found) n += std::snprintf(text + n, sizeof text - n, "    (not found in live PSX RAM)\n");
    }
    std::fputs(text, stderr);
    std::fflush(stderr);
    trap_crash(text);
}

}  // namespace

// The file is written and closed before the halt, so the report is on disk by then. If it cannot
// be opened, the halt still gets the message.
void trap_crash(const char* message) {
    if (FILE* f = std::fopen("psx_crash.txt", "w")) {
        std::fprintf(f, "%s\n", message);
        std::fclose(f);
    }
    psx_fatal_halt(message);
}

void trap_crashf(const char* format, ...) {
    char buf[1024];
    va_list ap;
    va_start(ap, format);
    std::vsnprintf(buf, sizeof buf, format, ap);
    va_end(ap);
    trap_crash(buf);
}

// $a0 selects the service. Functions 1 and 2 are done here without running guest code and return 0
// with ctx->pc at 0; anything but 1 to 3 goes to the guest's vector and returns 1.
int psx_syscall(CPUState* ctx, uint32_t) {
    uint32_t fn = ctx->r[4];
    uint32_t pc = ctx->pc;
    uint32_t sr = ctx->cop0[PSX_COP0_SR];
    switch (fn) {
        case 1:
            // The saved resume address is pc + 4, so the program continues after the SYSCALL and
            // does not repeat it.
            psx_save_critical_context(ctx, pc + 4, 1);
            // $v0 reports whether interrupts were enabled before this call, taken from the SR read
            // on entry.
            ctx->r[2] = sr & 1u;
            ctx->cop0[PSX_COP0_SR] = sr & ~1u;
            g_pc0_reason = 3;
            ctx->pc = 0;
            return 0;
        case 2:
            psx_save_critical_context(ctx, pc + 4, 2);
            // Sets bit 0, the current interrupt enable, and bit 10, the mask bit of the hardware
            // interrupt line. Either one alone would let no hardware interrupt through.
            ctx->cop0[PSX_COP0_SR] = sr | 0x401u;
            g_pc0_reason = 3;
            ctx->pc = 0;
            return 0;
        case 3: return psx_change_thread(ctx);
        default: break;
    }
    // A zero first word at the vector means no handler is installed, so entering it would run
    // empty memory.
    if (ctx->read_word(0x80000080u) == 0) trap_crashf("SYSCALL %u with no handler @ PC=0x%08X", fn, pc);
    // The console's entry: BD (and EPC at the branch) only for a SYSCALL in
    // a delay slot, never a BD left by an earlier exception. The caller
    // leaves and its dispatcher runs the vector: a nested run here would
    // carry the rest of the program (and every later SYSCALL) one host level
    // deeper, without the caller's return address.
    psx_raise_cpu_exception(ctx, 8, pc, 0);
    return 1;
}

void psx_break(CPUState* ctx, uint32_t code, uint32_t pc) {
    (void)ctx;
    trap_crashf("BREAK @ PC=0x%08X, code=0x%05X", pc, code);
}

// Enters the guest's own handler for a BREAK, but only if the RAM vector holds an address load
// followed by JR to it. Each refusal returns 0 before ctx is written, so the caller can still
// treat the BREAK another way.
int psx_break_enter_guest_vector(CPUState* ctx, uint32_t pc) {
    // Refuses while a handler is running, or while SR's BEV bit sends exceptions to the ROM vector
    // instead of 0x80000080.
    if (psx_get_in_exception() || (ctx->cop0[PSX_COP0_SR] & 0x00400000u)) return 0;
    uint32_t w0 = ctx->read_word(0x80000080u), w1 = ctx->read_word(0x80000084u);
    uint32_t w2 = ctx->read_word(0x80000088u);
    uint32_t target, k;
    if (!address_load(w0, w1, &target, &k) || !is_jr(w2, k)) return 0;
    uint32_t phys = target & 0x1FFFFFFFu;
    // The handler must lie in the 2 MiB of RAM above the first 64 KiB. A target of 0x80010000
    // passes, 0x80000C80 does not.
    if (phys < 0x10000u || phys > 0x1FFFFFu) return 0;
    ctx->cop0[PSX_COP0_EPC] = pc;
    ctx->pc = 0x80000080u;
    // The mask clears BD (bit 31) and the exception code (bits 2 to 6) and keeps the rest. 0x24 is
    // code 9, breakpoint, shifted left by 2.
    ctx->cop0[PSX_COP0_CAUSE] = (ctx->cop0[PSX_COP0_CAUSE] & 0x7FFFFF83u) | 0x24u;
    sr_push(ctx);
    if (s_exc.break_guest_count == 0) {
        s_exc.break_guest_first_pc = pc;
        // BREAK carries its 20-bit code in bits 6 to 25 of the instruction.
        s_exc.break_guest_first_code = (ctx->read_word(pc) >> 6) & 0xFFFFFu;
    }
    if (s_exc.break_guest_count != 0xFFFFFFFFu) ++s_exc.break_guest_count;
    return 1;
}

void psx_break_guest_vector_stats(PsxBreakGuestStats* out) {
    if (out) *out = {s_exc.break_guest_count, s_exc.break_guest_first_pc, s_exc.break_guest_first_code};
}

// Looks at the word just before pc. If that word cannot be peeked, the answer is 0.
int psx_insn_in_delay_slot(uint32_t pc) {
    uint32_t w;
    return psx_peek_word(pc - 4u, &w) && is_transfer(w);
}

namespace {

// Performs the CPU's exception entry. The caller has already chosen epc and bd, and the two must
// agree: with bd set, epc is the branch and not the faulting instruction.
void enter_exception(CPUState* ctx, uint32_t code, uint32_t epc, uint32_t badvaddr, bool bd) {
    uint32_t cause = (ctx->cop0[PSX_COP0_CAUSE] & 0x7FFFFF83u) | ((code & 31u) << 2);
    if (bd) cause |= 0x80000000u;
    // Only address errors, 4 for loads and fetches and 5 for stores, update BadVaddr; other codes
    // leave its earlier value readable.
    if (code == 4 || code == 5) ctx->cop0[8] = badvaddr;  // BadVaddr
    ctx->cop0[PSX_COP0_EPC] = epc;
    uint32_t sr = ctx->cop0[PSX_COP0_SR];
    ctx->cop0[PSX_COP0_SR] = (sr & ~0x3Fu) | ((sr << 2) & 0x3Cu);
    ctx->cop0[PSX_COP0_CAUSE] = cause;
    // BEV selects the ROM vector over the RAM one. It lies outside the six bits shifted above, so
    // the push does not disturb it.
    ctx->pc = (sr & 0x00400000u) ? 0xBFC00180u : 0x80000080u;
    // Faults other than SYSCALL usually mean trouble: say so once per kind.
    if (s_exc.cpu_exceptions[code & 31u]++ == 0 && code != 8)
        std::fprintf(stderr,
                     "psxmorvek: guest exception %u at EPC=0x%08X (BadVaddr 0x%08X) enters the guest's handler; "
                     "logged once (PSX_FAIL_FAST_CPU_EXCEPTIONS=1 stops instead)\n",
                     code, epc, ctx->cop0[8]);
}

}  // namespace

// A fault at 0x80010008 with a J at 0x80010004 gives EPC 0x80010004 and BD set. Without the step
// back, the return would run the slot and then fall through, losing the jump.
void psx_raise_cpu_exception(CPUState* ctx, uint32_t code, uint32_t pc, uint32_t badvaddr) {
    // In a delay slot the exception belongs to the branch: the handler's
    // return re-runs the branch and its slot.
    if (psx_insn_in_delay_slot(pc)) enter_exception(ctx, code, pc - 4u, badvaddr, true);
    else enter_exception(ctx, code, pc, badvaddr, false);
}

uint64_t psx_cpu_exceptions_raised(uint32_t code) { return s_exc.cpu_exceptions[code & 31u]; }

// Replaces the cached value, so the host option is no longer consulted.
void psx_set_fail_fast_cpu_exceptions(int on) { s_exc.fail_fast_exc = on ? 1 : 0; }

void psx_arith_overflow(CPUState* ctx) {
    // Without the instruction's address the guest's handler would return to 0.
    if (fail_fast_cpu_exceptions() || ctx->pc == 0) trap_crashf("OVERFLOW @ PC=0x%08X", ctx->pc);
    psx_raise_cpu_exception(ctx, 12, ctx->pc, 0);
}

void psx_unaligned_access(CPUState* ctx, uint32_t address, uint32_t pc) {
    if (!fail_fast_cpu_exceptions()) {
        // Load or store, from the instruction itself (SB..SWR, SWC0..3 store).
        uint32_t w = 0;
        // Store opcodes have bits 0x28 both set: SH (0x29) does, LW (0x23) does not. An
        // instruction that cannot be peeked counts as a load, code 4.
        bool store = psx_peek_word(pc, &w) && ((w >> 26) & 0x28u) == 0x28u;
        psx_raise_cpu_exception(ctx, store ? 5 : 4, pc, address);
        return;
    }
    char buf[1024];
    int n =
        std::snprintf(buf, sizeof buf, "ADEL: addr=0x%08X PC=0x%08X ra=0x%08X v0=0x%08X a0=0x%08X t9=0x%08X (hit #%d)",
                      address, pc, ctx->r[31], ctx->r[2], ctx->r[4], ctx->r[25], (int)++s_exc.adel_reports);
    // The title's callback table and mask, printed for diagnosis.
    const PsxIrqTitleProfile* t = psx_irq_title_profile();
    if (t && t->adel_callback_table) {
        uint32_t table = t->adel_callback_table;
        n += std::snprintf(buf + n, sizeof buf - n, "\n  Callback table at 0x%08X:", table);
        // snprintf returns the length it wanted, so n can pass the buffer's end; testing it before
        // each append keeps the remaining size from wrapping.
        for (int i = 0; i < 11 && n < (int)sizeof buf; ++i)
            n += std::snprintf(buf + n, sizeof buf - n, " [%d]=0x%08X", i, ctx->read_word(table + 4u * i));
        if (n < (int)sizeof buf)
            std::snprintf(buf + n, sizeof buf - n, "\n  Mask=0x%08X s0=0x%08X s1=0x%08X s2=0x%08X",
                          ctx->read_word(t->adel_mask_word), ctx->r[16], ctx->r[17], ctx->r[18]);
    }
    trap_crash(buf);
}

// Decides where a target without a translation leads. Special values come first, then alignment,
// then the stub patterns, and last the unknown case. Alignment must be settled before the words at
// the target are read. A match only sets ctx->pc for the dispatcher, apart from the one delay-slot
// load handled below.
void psx_unknown_dispatch(CPUState* ctx, uint32_t a, uint32_t f) {
    if (a == 0) {
        g_pc0_reason = 4;
        ctx->pc = 0;
        return;
    }
    if (a == PSX_EXC_SENTINEL) {
        if (psx_get_in_exception()) {
            // Set before the long jump, because control does not continue here after it.
            ctx->pc = 0;
            psx_exception_longjmp();
        }
        // The interpreter's counters: one count of sentinel reaches outside
        // a handler wherever they happen.
        ++g_dirty_ram.sentinel_reach_traps;
        g_dirty_ram.sentinel_reach_async = g_dirty_ram.async_rfe_resume_pc;
    }
    if (f == 0xE10u) {
        ctx->pc = 0;
        return;
    }
    if (a & 3u) {
        // The console faults on fetching it: address error with EPC and
        // BadVaddr at the target. The report stops the program on request.
        if (fail_fast_cpu_exceptions()) misaligned_target(ctx, a, f);
        // The fault belongs to the fetch at the target and not to the jump, so EPC is the target
        // itself and BD stays clear.
        enter_exception(ctx, 4, a, a, false);
        return;
    }

    uint32_t w0 = ctx->read_word(a), w1 = ctx->read_word(a + 4), w2 = ctx->read_word(a + 8);
    uint32_t op0 = w0 >> 26;
    if (op0 == 2) {  // J
        // The target keeps the top four address bits: 0x08004000 found at 0x80012340 leads to
        // 0x80010000.
        ctx->pc = (a & 0xF0000000u) | ((w0 << 2) & 0x0FFFFFFCu);
        return;
    }
    if (op0 == 0 && (w0 & 0x3Fu) == 8) {  // JR
        ctx->pc = ctx->r[(w0 >> 21) & 31u];
        return;
    }
    // BIOS call stub: ADDIU rt, r0, imm / JR rt [/ ADDIU rt2, r0, imm2]
    if (op0 == 0x09 && ((w0 >> 21) & 31u) == 0) {
        uint32_t rt = (w0 >> 16) & 31u;
        if (rt != 0 && is_jr(w1, rt)) {
            if ((w2 >> 26) == 0x09 && ((w2 >> 21) & 31u) == 0) {
                uint32_t rt2 = (w2 >> 16) & 31u;
                // The JR is not executed here, so the load in its delay slot is applied by hand.
                // BIOS stubs commonly pass the function number this way.
                if (rt2 != 0) ctx->r[rt2] = sext16(w2);
            }
            // The immediate is the whole address: ADDIU $t2, $zero, 0xA0 leads to 0xA0.
            ctx->pc = sext16(w0);
            return;
        }
    }
    uint32_t tgt, k;
    if (address_load(w0, w1, &tgt, &k)) {
        if (is_jr(w2, k)) {
            ctx->pc = tgt;
            return;
        }
        // Jump table: SLL rx, ry, 2 / ADDU rk, rk, rx / LW rk, off(rk) / [NOP] / JR rk
        if ((w2 & 0xFC0007FFu) == 0x80u) {
            uint32_t rx = (w2 >> 11) & 31u, ry = (w2 >> 16) & 31u;
            uint32_t w3 = ctx->read_word(a + 12), w4 = ctx->read_word(a + 16);
            uint32_t w5 = ctx->read_word(a + 20);
            bool add_ok = (w3 & 0xFC0007FEu) == 0x20u && ((w3 >> 21) & 31u) == k && ((w3 >> 11) & 31u) == k &&
                          ((w3 >> 16) & 31u) == rx;
            // Multiplying k by 0x210000 puts it in both the base and the destination field; k = 2
            // requires 0x8C42 in the upper half.
            bool lw_ok = (w4 & 0xFFFF0000u) == (0x8C000000u | (k * 0x210000u));
            // A zero word is the NOP filling the load delay, so the JR is then looked for one word
            // further on.
            uint32_t jw = w5 != 0 ? w5 : ctx->read_word(a + 24);
            if (add_ok && lw_ok && is_jr(jw, k)) {
                // With the table at 0x80010000, index 3 and offset 0x10, the new PC is read from
                // 0x8001001C.
                ctx->pc = ctx->read_word(tgt + 4u * ctx->r[ry] + sext16(w4));
                return;
            }
        }
    }

    // Recorded before the fail-fast decision, so both outcomes leave a trace.
    psx_unknown_dispatch_record(a, f, ctx->r[31], ctx->r[4], ctx->r[5]);
    if (s_exc.fail_fast < 0) {
        const char* e = psx_host_option("PSX_FAIL_FAST_UNKNOWN_DISPATCH");
        // Stopping is the default; only an option beginning with '0' selects survival. The CPU
        // exception switch defaults the other way.
        s_exc.fail_fast = (e && e[0] == '0') ? 0 : 1;
    }
    if (s_exc.fail_fast) {
        psx_crash_trace_dump("fail_fast_unknown_dispatch", nullptr);
        // Wider than the historical 256 bytes, which cut the hint off.
        char buf[640];
        std::snprintf(buf, sizeof buf,
                      "FAIL-FAST unknown dispatch: addr=0x%08X phys=0x%08X ra=0x%08X a0=0x%08X a1=0x%08X "
                      "\xE2\x80\x94 see psx_last_run_report.json\n(recompiler discovery gap: if addr is BIOS "
                      "ROM, seed it \xE2\x80\x94 recompiler/seeds/ \xE2\x80\x94 and regen; "
                      "PSX_FAIL_FAST_UNKNOWN_DISPATCH=0 to survive-and-log instead)\n",
                      a, f, ctx->r[31], ctx->r[4], ctx->r[5]);
        trap_crash(buf);
    }
    // Survival gives the dispatcher the same result as a jump to address 0.
    g_pc0_reason = 4;
    ctx->pc = 0;
}

// Counts a bail in a fixed open-addressed table. Entries are not removed one by one, so the first
// unused slot proves the pair is new.
void psx_bail_record(uint32_t r, uint32_t s, uint32_t w, uint32_t g) {
    if (!s_exc.bail_first_latched) {
        s_exc.bail_first_latched = 1;
        g_bail_first_site_ra = r;
        g_bail_first_wild_pc = w;
        g_bail_first_site_sp = s;
        g_bail_first_guest_sp = g;
        g_bail_first_frame = frame32();
        g_bail_first_in_exc = (uint32_t)psx_get_in_exception();
    }
    uint32_t h = ((r * 0x9E3779B1u) ^ (w * 0x9E37u)) & 0x3FFu;
    for (uint32_t i = 0; i < 16; ++i) {
        // The mask wraps the probe round the table's end: home slot 0x3FE with i = 3 looks at slot
        // 1.
        BailEntry& e = s_exc.bail_ledger[(h + i) & 0x3FFu];
        if (e.used && e.site_ra == r && e.wild_pc == w) {
            ++e.count;
            return;
        }
        if (!e.used) {
            e = {r, w, s, g, 1, frame32(), 1};
            ++s_exc.bail_unique;
            return;
        }
    }
    // With all 16 probed slots held by other pairs, the bail is added to the home slot's count, so
    // totals survive but that count is not purely its own pair's.
    ++s_exc.bail_ledger[h].count;
}

// Finds the most frequent pair by scanning the whole table; on a tie the lower slot wins. Null
// outputs are skipped, and an empty ledger gives zeros.
void psx_bail_ledger_top(uint32_t* site_ra, uint32_t* wild_pc, uint32_t* site_sp, uint32_t* guest_sp, uint64_t* count,
                         uint32_t* unique) {
    const BailEntry* best = nullptr;
    for (const BailEntry& e : s_exc.bail_ledger)
        if (e.used && (!best || e.count > best->count)) best = &e;
    if (site_ra) *site_ra = best ? best->site_ra : 0;
    if (wild_pc) *wild_pc = best ? best->wild_pc : 0;
    if (site_sp) *site_sp = best ? best->site_sp : 0;
    if (guest_sp) *guest_sp = best ? best->guest_sp : 0;
    if (count) *count = best ? best->count : 0;
    if (unique) *unique = s_exc.bail_unique;
}

void psx_ra_tripwire(CPUState* ctx, uint32_t prev_ra, uint32_t pc, uint32_t site) {
    // Fires when $ra has just become 1 from some other value, and only once until reset, so the
    // globals describe the first occurrence.
    if (g_ra_tw_latched || ctx->r[31] != 1 || prev_ra == 1) return;
    g_ra_tw_latched = 1;
    g_ra_tw_site = site;
    g_ra_tw_prev_ra = prev_ra;
    g_ra_tw_pc = pc;
    g_ra_tw_frame = frame32();
    g_ra_tw_in_exc = (uint32_t)psx_get_in_exception();
    g_ra_tw_sp = ctx->r[29];
}

void psx_exceptions_reset_for_tests() {
    // Back to unread, so the next use takes the host options afresh, even after
    // psx_set_fail_fast_cpu_exceptions.
    s_exc.fail_fast = -1;
    s_exc.fail_fast_exc = -1;
    std::memset(s_exc.bail_ledger, 0, sizeof s_exc.bail_ledger);
    s_exc.bail_unique = 0;
    s_exc.bail_first_latched = 0;
    s_exc.break_guest_count = s_exc.break_guest_first_pc = s_exc.break_guest_first_code = 0;
    g_ra_tw_latched = 0;
}
