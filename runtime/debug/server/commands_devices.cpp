// The DMA controller, the root counters, the interrupt controller and the
// vertical-blank pacing, read through their owners' accessors. Nothing here
// changes guest state (dma_trace_clear only empties the trace).
#include <algorithm>
#include <new>
#include <string>

#include "debug_server_internal.h"
#include "psx_cpu.h"
#include "psx_debug.h"
#include "psx_dma.h"
#include "psx_gpu.h"
#include "psx_io.h"
#include "psx_irq.h"
#include "psx_irq_delivery.h"
#include "psx_irq_events.h"
#include "psx_timers.h"

namespace debug_server_detail {

namespace {

// The fallback is clamped too, so the result is at least 1 and at most hi. The callers size their
// buffers from it and rely on both limits.
int clamp_count(const Request& r, const char* key, int fallback, int hi) {
    return std::clamp(req_int(r.body, key, fallback), 1, hi);
}

// A listing's own buffer: `cap` bytes reserved up front, so a failed
// allocation answers "oom" before anything is read.
bool reserve_or_oom(std::string& out, size_t cap, int id) {
    // On false the error has already been sent, so the caller must return without a second reply.
    try {
        out.reserve(cap);
        return true;
    } catch (const std::bad_alloc&) {
        reply_error(id, "oom");
        return false;
    }
}

// Negative bounds are open.
bool frame_in(uint32_t frame, int lo, int hi) {
    // Both ends are inclusive. The sign is tested before the cast, because -1 as unsigned would be
    // the largest frame number. With lo = 10 and hi = -1, frame 10 and later ones pass.
    return (lo < 0 || frame >= uint32_t(lo)) && (hi < 0 || frame <= uint32_t(hi));
}

// The trace stores the kind as a character code; a code without a name here is still listed, as
// "unknown".
const char* dma_kind_name(uint32_t kind) {
    switch (kind) {
        case 'S': return "start";
        case 'W': return "write";
        case 'C': return "complete";
        default: return "unknown";
    }
}

void cmd_dma_state(const Request& r) {
    // kStop lies 192 bytes below the reserved size. It stops further channel or cancel rows, while
    // the middle part and the closing brackets are appended regardless, so the JSON stays complete
    // even when rows are left out.
    constexpr size_t kCap = 4096, kStop = 3904;
    std::string out;
    if (!reserve_or_oom(out, kCap, r.id)) return;
    PsxDmaDebugState st{};
    dma_debug_get_state(&st);
    PsxGpuOtStats ot{};
    dma_debug_get_gpu_ot_stats(&ot);
    append_fmt(out, "{\"id\":%d,\"ok\":true,\"dpcr\":\"0x%08X\",\"dicr\":\"0x%08X\",\"channels\":[", r.id, st.dpcr,
               st.dicr);
    for (int c = 0; c < 7 && out.size() < kStop; ++c) {
        const PsxDmaDebugChannel& ch = st.ch[c];
        append_fmt(out,
                   "%s{\"ch\":%d,\"madr\":\"0x%08X\",\"bcr\":\"0x%08X\",\"chcr\":\"0x%08X\",\"active\":%u,"
                   "\"remaining_words\":%u,\"cycles_accum\":%u}",
                   c ? "," : "", c, ch.madr, ch.bcr, ch.chcr, ch.busy, ch.remaining, ch.pending_cycles);
    }
    // cancelled_count keeps growing while the ring has eight slots, so at most eight records can
    // be listed. With a count of 11 this is 8, and the loop below runs from 3 to 10, through slots
    // 3 to 7 and then 0 to 2. With a count of 0 it does not run.
    const uint32_t cancels = uint32_t(std::min<uint64_t>(ot.cancelled_count, 8));
    append_fmt(out,
               "],\"gpu_ot\":{\"starts\":%llu,\"starts_dropped\":%llu,\"completes\":%llu,\"cancels\":%llu,"
               "\"nodes_last\":%u,\"nodes_max\":%u,\"words_last\":%u,\"words_max\":%u,\"cycles_last\":%llu,"
               "\"cycles_max\":%llu,\"active\":%u},\"gpu_ot_chcr\":{\"reads_total\":%llu,\"reads_in_walk\":%llu,"
               "\"cancel_ring_count\":%u,\"initiator_pc\":\"0x%08X\"},\"gpu_ot_cancels\":[",
               (unsigned long long)ot.walks, (unsigned long long)ot.restarts, (unsigned long long)ot.completions,
               (unsigned long long)ot.cancellations, ot.last_nodes, ot.max_nodes, ot.last_steps, ot.max_steps,
               (unsigned long long)ot.last_cycles, (unsigned long long)ot.max_cycles, ot.running,
               (unsigned long long)dma_debug_gpu_chcr_reads(), (unsigned long long)ot.chcr_polls,
               uint32_t(ot.cancelled_count), g_dma_initiator_pc);
    // The cancel records are a ring of eight: oldest first.
    for (uint64_t s = ot.cancelled_count - cancels; s < ot.cancelled_count && out.size() < kStop; ++s) {
        const PsxGpuOtCancelled& c = ot.cancelled[s % 8];
        // The comma depends on the first sequence number listed rather than on zero, since the
        // list starts above zero once the ring has wrapped.
        append_fmt(out,
                   "%s{\"pc\":\"0x%08X\",\"chcr\":\"0x%08X\",\"nodes\":%u,\"words\":%u,\"cycles\":%u,\"polls\":%u}",
                   s == ot.cancelled_count - cancels ? "" : ",", c.initiator_pc, c.chcr, c.nodes, c.steps, c.cycles,
                   c.chcr_polls);
    }
    out += "]}";
    debug_server_send_line(out);
}

void cmd_dma_trace_dump(const Request& r) {
    const int count = clamp_count(r, "count", 256, int(PSX_DMA_TRACE_SLOTS));
    // Budget of 512 bytes for each row plus 256 for the head and tail. The loop below keeps to the
    // same figure.
    const size_t cap = size_t(count) * 512 + 256;
    std::string out;
    if (!reserve_or_oom(out, cap, r.id)) return;
    uint64_t total = 0;
    const PsxDmaTraceEntry* ring = dma_debug_get_trace(&total);
    // total counts the entries ever recorded, and a sequence number modulo the ring size gives its
    // slot. With N slots and a total of N + 3, entries 0 to 2 have been overwritten and oldest is
    // 3.
    const uint64_t oldest = total > PSX_DMA_TRACE_SLOTS ? total - PSX_DMA_TRACE_SLOTS : 0;
    // Starts at the last count entries, but not before the oldest one kept. The comparison comes
    // before the subtraction because these are unsigned: total 5 with count 256 has to give 0, not
    // a huge number.
    const uint64_t from = std::max<uint64_t>(oldest, total > uint64_t(count) ? total - uint64_t(count) : 0);
    append_fmt(out, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"oldest\":%llu,\"entries\":[", r.id,
               (unsigned long long)total, (unsigned long long)oldest);
    int emitted = 0;
    // Another row is begun only while 512 bytes are left below the reserved size; the list ends
    // early rather than growing past its budget.
    for (uint64_t s = from; s < total && out.size() + 512 < cap; ++s) {
        const PsxDmaTraceEntry& e = ring[s % PSX_DMA_TRACE_SLOTS];
        // A slot whose stored number differs from s does not hold the entry looked for and is
        // passed over. The emitted figure can therefore be below the requested count.
        if (e.count != s) continue;
        append_fmt(out,
                   "%s{\"seq\":%llu,\"frame\":%u,\"kind\":\"%s\",\"ch\":%u,\"words\":%u,\"madr\":\"0x%08X\","
                   "\"bcr\":\"0x%08X\",\"chcr\":\"0x%08X\",\"dpcr\":\"0x%08X\",\"dicr_before\":\"0x%08X\","
                   "\"dicr_after\":\"0x%08X\",\"i_stat_before\":\"0x%08X\",\"i_stat_after\":\"0x%08X\","
                   "\"func\":\"0x%08X\",\"pc\":\"0x%08X\"}",
                   emitted ? "," : "", (unsigned long long)s, e.frame, dma_kind_name(e.kind), e.channel, e.words,
                   e.madr, e.bcr, e.chcr, e.dpcr, e.dicr_before, e.dicr_after, e.istat_before, e.istat_after, e.func,
                   e.last_store_pc);
        ++emitted;
    }
    append_fmt(out, "],\"emitted\":%d}", emitted);
    debug_server_send_line(out);
}

void cmd_dma_trace_clear(const Request& r) {
    dma_debug_clear_trace();
    reply_ok(r.id, Json::object());
}

// n must not exceed 16, the length of the array; the caller limits it. A word takes up to 13
// characters with quotes and comma, and the loop stops 16 short of cap. The closing bracket is
// added even when words are cut off.
void append_words(std::string& out, const uint32_t (&words)[16], uint32_t n, size_t cap) {
    out += '[';
    for (uint32_t i = 0; i < n && out.size() + 16 < cap; ++i) append_fmt(out, "%s\"0x%08X\"", i ? "," : "", words[i]);
    out += ']';
}

// The sector fields are the drive's data buffer as the transfer began (its
// read position also as it ended).
void cmd_dma_cdrom_history(const Request& r) {
    const int count = clamp_count(r, "count", 256, int(PSX_CD_HISTORY_SLOTS));
    const int lo = req_int(r.body, "frame_lo", -1), hi = req_int(r.body, "frame_hi", -1);
    // Without this flag the listing starts at the oldest record kept and gives the first count
    // matches. With it, the start moves to count records before the end: total 1000 and count 10
    // start at 990. The frame filter runs after that choice, so a newest listing can hold fewer
    // records.
    const bool newest = req_int(r.body, "newest", 0) != 0;
    const size_t cap = size_t(count) * 1152 + 256;
    std::string out;
    if (!reserve_or_oom(out, cap, r.id)) return;
    uint64_t total = 0;
    const PsxCdDmaHistoryEntry* ring = dma_debug_get_cdrom_history(&total);
    const uint64_t oldest = total > PSX_CD_HISTORY_SLOTS ? total - PSX_CD_HISTORY_SLOTS : 0;
    uint64_t from = oldest;
    if (newest) from = std::max<uint64_t>(oldest, total > uint64_t(count) ? total - uint64_t(count) : 0);
    append_fmt(out, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"oldest\":%llu,\"entries\":[", r.id,
               (unsigned long long)total, (unsigned long long)oldest);
    int emitted = 0;
    // cap is at least 1152 + 256, because count is at least 1, so cap - 1152 cannot wrap. The test
    // leaves room for one full row, including its two word lists.
    for (uint64_t s = from; s < total && emitted < count && out.size() <= cap - 1152; ++s) {
        const PsxCdDmaHistoryEntry& e = ring[s % PSX_CD_HISTORY_SLOTS];
        // The frame range is matched against the starting frame alone: a transfer that began
        // before frame_lo and ended inside the range is not listed.
        if (e.seq != s || !frame_in(e.frame_start, lo, hi)) continue;
        // The drive's figures are kept as numbered words, so the order here gives them their
        // meaning: word 1 is the mode (low byte), 2 the lba, 3 the sector size, 4 the read
        // position and 5 the available flag. Words 2 to 4 are printed as signed, so 0xFFFFFFFF
        // shows as -1.
        append_fmt(out,
                   "%s{\"seq\":%llu,\"frame_start\":%u,\"frame_end\":%u,\"start_addr\":\"0x%08X\","
                   "\"final_addr\":\"0x%08X\",\"requested_words\":%u,\"moved_words\":%u,\"bcr\":\"0x%08X\","
                   "\"chcr\":\"0x%08X\",\"dpcr\":\"0x%08X\",\"dicr_start\":\"0x%08X\",\"dicr_end\":\"0x%08X\","
                   "\"i_stat_start\":\"0x%08X\",\"i_stat_end\":\"0x%08X\",\"func\":\"0x%08X\",\"pc\":\"0x%08X\","
                   "\"lba\":%d,\"sector_size\":%d,\"sector_read_pos_start\":%d,\"sector_read_pos_end\":%d,"
                   "\"mode\":\"0x%02X\",\"sector_available_start\":%u,\"sector_available_end\":%u,\"completed\":%u,"
                   "\"first_words\":",
                   emitted ? "," : "", (unsigned long long)s, e.frame_start, e.frame_end, e.start_addr, e.end_addr,
                   e.words_requested, e.words_moved, e.bcr, e.chcr, e.dpcr, e.dicr_start, e.dicr_end, e.istat_start,
                   e.istat_end, e.func, e.last_store_pc, int32_t(e.drive_start[2]), int32_t(e.drive_start[3]),
                   int32_t(e.drive_start[4]), int32_t(e.drive_end[4]), e.drive_start[1] & 0xFF, e.drive_start[5],
                   e.drive_end[5], e.completed);
        // Both lists have the same length, at most 16. A transfer of 3 words prints three entries
        // in each; one of 512 prints 16 in each.
        const uint32_t n = std::min<uint32_t>(e.words_moved, 16);
        append_words(out, e.first_words, n, cap);
        out += ",\"last_words\":";
        append_words(out, e.last_words, n, cap);
        out += '}';
        ++emitted;
    }
    append_fmt(out, "],\"emitted\":%d}", emitted);
    debug_server_send_line(out);
}

// Native lists count completed walks; words taken directly and through the
// bus are the two halves of its steps.
void cmd_dma_hold_stats(const Request& r) {
    PsxGpuHoldTotals t{};
    // The ring pointer is passed as null because this command reports totals alone;
    // cmd_dma_hold_ring asks for both.
    dma_debug_get_gpu_hold(&t, nullptr);
    uint64_t draw_words = 0, draw_nodes = 0;
    dma_debug_host_draw(&draw_words, &draw_nodes);
    PsxGpuNativeCounters n{};
    dma_debug_get_gpu_native(&n);
    std::string out;
    // The reply names differ from the fields: "words" prints steps, "steps" prints iterations, and
    // "native_words" prints the native steps. "native_fallbacks" is walks less completions, 10 and
    // 8 giving 2, and it is held at 0 when completions are not below walks, since the difference
    // is unsigned.
    append_fmt(out,
               "{\"id\":%d,\"ok\":true,\"frame\":%llu,\"count\":%llu,\"held_cycles\":%llu,\"host_us\":%llu,"
               "\"words\":%llu,\"steps\":%llu,\"exc_count\":%llu,\"exc_held_cycles\":%llu,\"exc_host_us\":%llu,"
               "\"host_draw_nodes\":%llu,\"host_draw_words\":%llu,\"native_lists\":%llu,\"native_nodes\":%llu,"
               "\"native_words\":%llu,\"native_direct_words\":%llu,\"native_observed_words\":%llu,"
               "\"native_service_requests\":%llu,\"native_fallbacks\":%llu}",
               r.id, (unsigned long long)s_frame_count, (unsigned long long)t.holds, (unsigned long long)t.cycles,
               (unsigned long long)t.host_us, (unsigned long long)t.steps, (unsigned long long)t.iterations,
               (unsigned long long)t.exc_holds, (unsigned long long)t.exc_cycles, (unsigned long long)t.exc_host_us,
               (unsigned long long)draw_nodes, (unsigned long long)draw_words, (unsigned long long)n.walks,
               (unsigned long long)n.nodes, (unsigned long long)n.steps, (unsigned long long)n.steps_direct,
               (unsigned long long)n.steps_bus, (unsigned long long)n.stepped_walks,
               (unsigned long long)(n.walks > n.completions ? n.walks - n.completions : 0));
    debug_server_send_line(out);
}

void cmd_dma_hold_ring(const Request& r) {
    const int count = clamp_count(r, "count", 256, int(PSX_GPU_HOLD_SLOTS));
    const int lo = req_int(r.body, "frame_lo", -1), hi = req_int(r.body, "frame_hi", -1);
    const size_t cap = size_t(count) * 260 + 256;
    std::string out;
    if (!reserve_or_oom(out, cap, r.id)) return;
    PsxGpuHoldTotals t{};
    const PsxGpuHoldRecord* ring = nullptr;
    dma_debug_get_gpu_hold(&t, &ring);
    // The smallest of the request, the holds made and the ring size. As it cannot exceed t.holds,
    // the start t.holds - take does not go below zero: 5 holds with count 256 give a take of 5 and
    // a start of 0. The casts give the list the single type that std::min needs.
    const uint64_t take = std::min<uint64_t>({uint64_t(count), t.holds, uint64_t(PSX_GPU_HOLD_SLOTS)});
    append_fmt(out, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"entries\":[", r.id, (unsigned long long)t.holds);
    int emitted = 0;
    // A null ring gives an empty list with the total still reported.
    for (uint64_t s = t.holds - take; ring && s < t.holds && out.size() + 260 < cap; ++s) {
        const PsxGpuHoldRecord& h = ring[s % PSX_GPU_HOLD_SLOTS];
        // The frame range filters within the newest take records and does not search further back
        // to make up the count.
        if (h.seq != s || !frame_in(h.frame, lo, hi)) continue;
        append_fmt(out,
                   "%s{\"seq\":%llu,\"cycle\":%llu,\"frame\":%u,\"held_cycles\":%u,\"words\":%u,\"steps\":%u,"
                   "\"host_us\":%u,\"kick_pc\":\"0x%08X\",\"madr\":\"0x%08X\",\"in_exc\":%u,\"still_active\":%u}",
                   emitted ? "," : "", (unsigned long long)s, (unsigned long long)h.start_cycle, h.frame, h.cycles,
                   h.steps, h.iterations, h.host_us, h.initiator_pc, h.madr, h.in_exception, h.still_running);
        ++emitted;
    }
    append_fmt(out, "],\"emitted\":%d}", emitted);
    debug_server_send_line(out);
}

void cmd_timers_state(const Request& r) {
    // One snapshot call fills the five arrays, so the three counters come from the same reading.
    // toggles is needed for the call but is not part of the reply.
    uint16_t counts[3], targets[3];
    uint32_t modes[3], toggles[3], fracs[3];
    timers_get_snapshot(counts, modes, targets, toggles, fracs);
    std::string out;
    append_fmt(out, "{\"id\":%d,\"ok\":true,\"timers\":[", r.id);
    // Mode bit 10 is the counter's interrupt line (high while no request).
    for (int i = 0; i < 3; ++i)
        append_fmt(out, "%s{\"ch\":%d,\"counter\":%u,\"mode\":\"0x%04X\",\"target\":%u,\"irq_line\":%d,\"frac\":%u}",
                   i ? "," : "", i, counts[i], modes[i] & 0x1FFFu, targets[i], int(modes[i] >> 10 & 1u), fracs[i]);
    out += "]}";
    debug_server_send_line(out);
}

void cmd_irq_state(const Request& r) {
    // Both registers are read once, so "pending" is exactly the AND of the two values printed
    // beside it.
    const uint32_t stat = psx_irq_stat(), mask = psx_irq_mask();
    // With no CPU attached SR reads as 0, and the three flags with it, so the interrupt
    // controller's side can still be reported. An SR of 0x00400401 shows IEc, IM2 and BEV as 1,
    // from bits 0, 10 and 22.
    const uint32_t sr = g_server.cpu ? g_server.cpu->cop0[PSX_COP0_SR] : 0;
    std::string out;
    append_fmt(out,
               "{\"id\":%d,\"ok\":true,\"i_stat\":\"0x%08X\",\"i_mask\":\"0x%08X\",\"pending\":\"0x%08X\","
               "\"cop0_sr\":\"0x%08X\",\"IEc\":%d,\"IM2\":%d,\"BEV\":%d,\"dpcr\":\"0x%08X\",\"dicr\":\"0x%08X\"}",
               r.id, stat, mask, stat & mask, sr, int(sr & 1u), int(sr >> 10 & 1u), int(sr >> 22 & 1u), dma_get_dpcr(),
               dma_get_dicr());
    debug_server_send_line(out);
}

void cmd_cycles_to_next_event(const Request& r) {
    // The four device figures are asked for with this one mask, so they can be compared with each
    // other. The overall figure comes from its own call, which is not given the mask.
    const uint32_t mask = psx_irq_mask();
    // The drive answers -1 for "none": reported as the largest count.
    const uint32_t cdrom = uint32_t(psx_io_cdrom_cycles_to_irq(mask));
    std::string out;
    append_fmt(out,
               "{\"id\":%d,\"ok\":true,\"i_stat\":\"0x%08X\",\"i_mask\":\"0x%08X\",\"cycles_to_next_event\":%u,"
               "\"timers\":%u,\"cdrom\":%u,\"dma\":%u,\"sio\":%u}",
               r.id, psx_irq_stat(), mask, cycles_to_next_event(), timers_cycles_to_irq(mask), cdrom,
               dma_cycles_to_irq(mask), psx_io_sio_cycles_to_irq(mask));
    debug_server_send_line(out);
}

void cmd_vblank_rate(const Request& r) {
    // The three structures start zeroed and are filled by the interrupt delivery and GPU code; the
    // rest of the reply is read from globals and accessors while it is being printed.
    PsxIrqDeliveryStats d{};
    psx_irq_delivery_stats(&d);
    GpuVblankFigures g{};
    gpu_get_vblank_figures(&g);
    GpuDeferredPresentStats p{};
    gpu_vblank_deferred_stats(&p);
    std::string out;
    // The figures come from different owners. "cycle_paced_raise" is the global raise count,
    // "delivered" comes from interrupt delivery and "pollhack_raise" from the GPU, so raises can
    // be set against deliveries in one reply. "present_deferred" prints the armed count.
    append_fmt(out,
               "{\"id\":%d,\"ok\":true,\"cycle_paced_raise\":%llu,\"delivered\":%llu,\"pollhack_raise\":%llu,"
               "\"doff_min\":%d,\"doff_max\":%d,\"doff_cnt\":%u,\"video_standard\":\"%s\",\"vblank_cycles\":%u,"
               "\"hblank_cycles\":%u,\"lines_per_frame\":%u,\"video_standard_changes\":%u,"
               "\"present_deferred\":%llu,\"present_flushed\":%llu,\"present_held_card\":%llu,"
               "\"present_held_pc\":%llu,\"present_dropped\":%llu,\"present_pending\":%d,"
               "\"netplay_vblank_holds\":%llu}",
               r.id, (unsigned long long)g_vblank_raise_count, (unsigned long long)d.vblank_deliveries,
               (unsigned long long)g.pollhack_raises, g.doff_min, g.doff_max, g.doff_count,
               psx_video_timing_is_pal() ? "PAL" : "NTSC", g_psx_vblank_cycles, g_psx_hblank_cycles,
               g_psx_lines_per_frame, psx_video_timing_generation(), (unsigned long long)p.armed,
               (unsigned long long)p.flushed, (unsigned long long)p.held_card, (unsigned long long)p.held_pc,
               (unsigned long long)p.dropped, gpu_vblank_present_pending(),
               (unsigned long long)psx_irq_netplay_holds());
    debug_server_send_line(out);
}

}  // namespace

// Closed by a null pair like the other command tables; a new row goes before it.
const Command kDeviceCommands[] = {
    {"dma_state", cmd_dma_state},
    {"dma_trace_dump", cmd_dma_trace_dump},
    {"dma_trace_clear", cmd_dma_trace_clear},
    {"dma_cdrom_history", cmd_dma_cdrom_history},
    {"dma_hold_stats", cmd_dma_hold_stats},
    {"dma_hold_ring", cmd_dma_hold_ring},
    {"timers_state", cmd_timers_state},
    {"irq_state", cmd_irq_state},
    {"cycles_to_next_event", cmd_cycles_to_next_event},
    {"vblank_rate", cmd_vblank_rate},
    {nullptr, nullptr},
};

}  // namespace debug_server_detail
