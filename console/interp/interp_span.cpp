// The span runner: host callers run a guest address range [start, end)
// through the dispatch until control reaches the end, leaving the span only
// for calls that come back into it.
#include "interp_block.h"
#include "interp_internal.h"
#include "psx_dispatch.h"
#include "psx_interp.h"

using namespace interp_detail;

namespace {

// Written on failure alone, so a successful run leaves the previous failure's record in place.
PsxSpanFailure s_span_failure;

// A load still in its delay when the span stops is completed here, so the host caller finds its
// value in the registers.
inline void span_land(CPUState* ctx) {
    if (g_interp.ld.armed) ld_delay_land(ctx->r);
}

}  // namespace

uint32_t dirty_ram_run_span(CPUState* ctx, uint32_t start, uint32_t end, uint64_t budget) {
    auto fail = [&](uint32_t reason, uint32_t pc, uint32_t ra, uint32_t extra, uint64_t insns) {
        s_span_failure = {reason, pc, start, end, ra, extra, insns};
        return 0u;
    };
    // Both ends must be word-aligned, in ascending physical order and alike in their top three
    // address bits: 0x80010000 to 0xA0010100 is refused, as the XOR is 0x20000100. A span already
    // active is refused too, and left untouched.
    if (!ctx || (start & 3u) || (end & 3u) || g_interp_span.lo < g_interp_span.hi ||
        (start & 0x1FFFFFFFu) >= (end & 0x1FFFFFFFu) || (start ^ end) > 0x1FFFFFFFu)
        return fail(6, start, 0, 0, 0);

    g_interp_span.lo = start & 0x1FFFFFFFu;
    g_interp_span.hi = end & 0x1FFFFFFFu;
    ctx->pc = start;
    uint64_t insns0 = g_dirty_ram_insns_run;
    uint32_t reason = 0, extra = 0;

    while (ctx->pc != end) {
        uint32_t pc = ctx->pc;
        if (pc == 0) {
            reason = 1;
            break;
        }
        if (g_psx_call_bail) {
            reason = 3;
            break;
        }
        uint32_t p = pc & 0x1FFFFFFFu;
        if (p >= g_interp_span.lo && p < g_interp_span.hi) {
            // Tested between dispatches only, so one dispatch may overrun the budget.
            if (g_dirty_ram_insns_run - insns0 > budget) {
                reason = 4;
                break;
            }
            if (!dirty_ram_dispatch(ctx, pc, end)) {
                reason = 5;
                break;
            }
            continue;
        }
        uint32_t ra = ctx->r[31];
        // A call at 0x80010010 links 0x80010018, past its delay slot, so the call word stands at
        // ra - 8. It must be JAL or JALR inside the span; ra may equal end when the call closes
        // it.
        uint32_t call_site = (ra - 8) & 0x1FFFFFFFu;
        uint32_t ra_p = ra & 0x1FFFFFFFu;
        bool call_out = false;
        if (call_site >= g_interp_span.lo && call_site < g_interp_span.hi &&
            ((ra_p >= g_interp_span.lo && ra_p < g_interp_span.hi) || ra == end)) {
            uint32_t cw = fetch_word(ra - 8);
            call_out = (cw >> 26) == 3 || ((cw >> 26) == 0 && (cw & 0x3F) == 9);
        }
        if (!call_out) {
            reason = 2;
            break;
        }
        ctx->pc = 0;
        psx_dispatch_call(ctx, pc, ra);
        if (g_psx_call_bail) {
            reason = 3;
            break;
        }
        // Zero, the value set before the call, counts as a return just as ra does.
        if (ctx->pc == ra || ctx->pc == 0) {
            ctx->pc = ra;
            continue;
        }
        reason = 7;
        extra = ctx->pc;
        break;
    }
    uint32_t fail_pc = ctx->pc;
    // Each exit from the loop passes here; a span left set would make the next run fail with
    // reason 6.
    g_interp_span.lo = g_interp_span.hi = 0;
    span_land(ctx);
    if (reason == 0) return 1;
    return fail(reason, fail_pc, ctx->r[31], extra, g_dirty_ram_insns_run - insns0);
}

void dirty_ram_span_get(uint32_t* lo, uint32_t* hi) {
    if (lo) *lo = g_interp_span.lo;
    if (hi) *hi = g_interp_span.hi;
}

void dirty_ram_span_set(uint32_t lo, uint32_t hi) {
    g_interp_span.lo = lo;
    g_interp_span.hi = hi;
}

void dirty_ram_span_last_failure(PsxSpanFailure* out) {
    if (out) *out = s_span_failure;
}
