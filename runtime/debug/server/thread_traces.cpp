// Guest thread, restore and interrupt-context records: the execution core's
// thread-context ring, the interrupt-delivery ring, the I_MASK write trace
// and the watched-word ring are read as they stand. The saved-register,
// thread-event and restore-event traces have no recorder in this build
// (nothing in the core reports those events), so their commands answer the
// empty forms.
#include <algorithm>
#include <cstdint>

#include "debug_server_internal.h"
#include "psx_bus_diag.h"
#include "psx_clock.h"
#include "psx_debug.h"
#include "psx_irq_delivery.h"
#include "psx_scheduler.h"

namespace debug_server_detail {

namespace {

// The fixed replies keep the keys of a filled answer, with zero totals and empty lists, so a
// client can parse them without a special case.
void cmd_sreg_trace_dump(const Request& r) {
    reply_fixed(r.id, "\"total\":0,\"available\":0,\"oldest_seq\":0,\"entries\":[],\"emitted\":0");
}

void cmd_sreg_trace_find(const Request& r) { reply_fixed(r.id, "\"found\":false,\"total\":0,\"entries\":[]"); }

void cmd_sreg_trace_stats(const Request& r) { reply_fixed(r.id, "\"total\":0,\"available\":0,\"capacity\":262144"); }

void cmd_thread_trace(const Request& r) {
    reply_fixed(r.id, "\"total\":0,\"available\":0,\"entries\":[],\"emitted\":0,\"oldest_seq\":0");
}

void cmd_restore_trace(const Request& r) { reply_fixed(r.id, "\"total\":0,\"available\":0,\"entries\":[]"); }

void cmd_restore_trace_window(const Request& r) {
    // -1 stands for a missing argument, so a negative byte_seq is refused with the same error. A
    // valid one is echoed back beside the empty list.
    const int64_t byte_seq = req_i64(r.body, "byte_seq", -1);
    if (byte_seq < 0) return reply_error(r.id, "missing byte_seq");
    std::string out;
    append_fmt(out, "{\"id\":%d,\"ok\":true,\"total\":0,\"available\":0,\"byte_seq\":%d,\"entries\":[],\"emitted\":0}",
               r.id, int(byte_seq));
    debug_server_send_line(out);
}

void cmd_thread_ctx_ring(const Request& r) {
    const uint64_t total = g_thread_ctx_ring_seq;
    const uint64_t available = std::min<uint64_t>(total, 256);
    // A count of 0 is allowed and gives an empty list with the totals, a cheap way to ask how far
    // the ring has moved. The second limit keeps slots that were never written out of the reply.
    const uint64_t n = std::min<uint64_t>(uint64_t(std::clamp(req_int(r.body, "count", 64), 0, 256)), available);
    std::string out;
    if (!reserve_reply(out, size_t(n) * 240 + 256, r.id)) return;
    append_fmt(out, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"available\":%llu,\"entries\":[", r.id,
               (unsigned long long)total, (unsigned long long)available);
    for (uint64_t i = 0; i < n; ++i) {
        // g_thread_ctx_ring_seq counts all records ever written, so the newest sits at total - 1.
        // With total 300 and n 64 the walk starts at slot 236, wraps after 255 and ends at slot
        // 43, oldest first.
        const PsxThreadCtxRecord& e = g_thread_ctx_ring[(total - n + i) % 256];
        append_fmt(out,
                   "%s{\"seq\":%u,\"frame\":%u,\"op\":\"%s\",\"tcb\":\"0x%08X\",\"resume_pc\":\"0x%08X\","
                   "\"sp\":\"0x%08X\",\"ra\":\"0x%08X\",\"sr\":\"0x%08X\",\"epc\":\"0x%08X\"}",
                   i ? "," : "", e.seq, e.frame, e.kind ? "restore" : "save", e.tcb, e.resume_pc, e.sp, e.ra, e.sr,
                   e.epc);
    }
    out += "]}\n";
    debug_server_send_line(out);
}

void cmd_irqctx_ring(const Request& r) {
    // Either bound may be left out; a negative value disables it. Both ends are included, so
    // frame_lo 100 with frame_hi 100 selects frame 100 alone.
    const int frame_lo = req_int(r.body, "frame_lo", -1), frame_hi = req_int(r.body, "frame_hi", -1);
    const uint64_t total = g_irqctx_seq;
    // The frame bounds are applied after this choice, so they search only the newest n deliveries.
    // To reach an older frame the client must raise count, up to the ring's 4096.
    const uint64_t n = std::min<uint64_t>(uint64_t(std::clamp(req_int(r.body, "count", 128), 1, 4096)),
                                          std::min<uint64_t>(total, 4096));
    std::string out;
    if (!reserve_reply(out, size_t(n) * 480 + 512, r.id)) return;
    append_fmt(out, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"entries\":[", r.id, (unsigned long long)total);
    int emitted = 0;
    // Stops once the text reaches 480 bytes for each requested entry, header included. Since the
    // walk runs from old to new, it is the newest deliveries that would be missing.
    for (uint64_t i = 0; i < n && out.size() < size_t(n) * 480; ++i) {
        const PsxIrqCtxRecord& e = g_irqctx_ring[(total - n + i) % 4096];
        // Widening to int64_t keeps the comparison signed; a plain comparison with int would
        // convert the bound to unsigned.
        if (frame_lo >= 0 && int64_t(e.frame) < frame_lo) continue;
        if (frame_hi >= 0 && int64_t(e.frame) > frame_hi) continue;
        // Several reply keys differ from the field they carry: d44 is title_word, take_pc is
        // candidate, real_epc is epc, the _saved values are the _entry fields, redirects is
        // restore_escapes and pump_site is site_kind. Arguments must stay in the order of the
        // format string.
        append_fmt(
            out,
            "%s{\"seq\":%llu,\"cycle\":%llu,\"frame\":%u,\"vblank\":%u,\"d44\":\"0x%08X\",\"cdrom_active\":%u,"
            "\"dma_depth\":%d,\"sr\":\"0x%08X\",\"istat\":\"0x%08X\",\"imask\":\"0x%08X\",\"take_pc\":\"0x%08X\","
            "\"real_epc\":\"0x%08X\",\"exit_pc\":\"0x%08X\",\"exit_reason\":%u,\"same_thread\":%u,"
            "\"restored\":%u,\"v0_exit\":\"0x%08X\",\"v0_saved\":\"0x%08X\",\"v1_exit\":\"0x%08X\","
            "\"v1_saved\":\"0x%08X\",\"ra_exit\":\"0x%08X\",\"ra_saved\":\"0x%08X\",\"redirects\":%u,"
            "\"entry_sp\":\"0x%08X\",\"pump_site\":%u,\"exit_cycle\":%llu}",
            emitted ? "," : "", (unsigned long long)e.seq, (unsigned long long)e.cycle_entry, e.frame, e.vblank,
            e.title_word, e.cdrom_dma, int32_t(e.dma_depth), e.sr, e.i_stat, e.i_mask, e.candidate, e.epc, e.exit_pc,
            e.reason, e.same_thread, e.restored, e.v0_exit, e.v0_entry, e.v1_exit, e.v1_entry, e.ra_exit, e.ra_entry,
            e.restore_escapes, e.sp_entry, e.site_kind, (unsigned long long)e.cycle_exit);
        ++emitted;
    }
    append_fmt(out, "],\"emitted\":%d}", emitted);
    debug_server_send_line(out);
}

// A delivery with several lines pending counts for each; "sw" is one that
// found none pending at entry.
void cmd_irq_exc_stats(const Request& r) {
    // The order is the index into line_deliveries and line_cycles, with "sw" in the twelfth slot.
    // Some names differ from those of the device trace, which says timer0 and pio where this says
    // tmr0 and lightpen.
    static const char* const kSources[] = {"vblank", "gpu",  "cdrom", "dma", "tmr0",     "tmr1",
                                           "tmr2",   "sio0", "sio1",  "spu", "lightpen", "sw"};
    PsxIrqDeliveryStats d{};
    psx_irq_delivery_stats(&d);
    std::string out;
    // deliveries comes from the ring's counter and goes up once per delivery, so the n values
    // below can add up to more: one delivery with vblank and cdrom pending adds 1 to each of the
    // two.
    append_fmt(out,
               "{\"id\":%d,\"ok\":true,\"cycle\":%llu,\"frame\":%llu,\"deliveries\":%llu,\"exits\":%llu,"
               "\"exc_cycles\":%llu,\"src\":{",
               r.id, (unsigned long long)psx_get_cycle_count(), (unsigned long long)s_frame_count,
               (unsigned long long)g_irqctx_seq, (unsigned long long)d.exits, (unsigned long long)d.exc_cycles);
    for (int i = 0; i < 12; ++i)
        append_fmt(out, "%s\"%s\":{\"n\":%llu,\"cyc\":%llu}", i ? "," : "", kSources[i],
                   (unsigned long long)d.line_deliveries[i], (unsigned long long)d.line_cycles[i]);
    out += "}}";
    debug_server_send_line(out);
}

void cmd_imask_trace(const Request& r) {
    int32_t head = 0;
    uint32_t total = 0;
    const PsxImaskTraceRecord* ring = memory_get_imask_trace(&head, &total);
    const uint32_t kept = std::min<uint32_t>(total, PSX_IMASK_TRACE_SLOTS);
    const uint32_t n =
        std::max<uint32_t>(1, std::min<uint32_t>(uint32_t(std::max(req_int(r.body, "count", 64), 0)), kept));
    // The filter applies to the n chosen records, so count can be higher than the number of
    // entries listed.
    const bool only_b7c = req_int(r.body, "only_b7c", 0) != 0;
    std::string out;
    append_fmt(
        out, "{\"id\":%d,\"ok\":true,\"bit7_sets\":%d,\"bit7_clears\":%d,\"total\":%d,\"count\":%d,\"entries\":[", r.id,
        int(memory_get_imask_bit7_set_count()), int(memory_get_imask_bit7_clear_count()), int(total), int(n));
    // The comma depends on what was printed, not on i, because the filter may skip the first
    // records.
    bool first = true;
    for (uint32_t i = 0; ring && i < n; ++i) {
        // head is the slot after the newest record. Adding the ring size before subtracting n
        // keeps the unsigned sum from dropping below zero: with head 3 and n 5 the walk starts two
        // slots before the end of the ring and finishes at slot 2.
        const PsxImaskTraceRecord& e = ring[(uint32_t(head) + PSX_IMASK_TRACE_SLOTS - n + i) % PSX_IMASK_TRACE_SLOTS];
        if (only_b7c && !e.bit7_cleared) continue;
        append_fmt(out,
                   "%s{\"old\":\"0x%03X\",\"new\":\"0x%03X\",\"func\":\"0x%08X\",\"pc\":\"0x%08X\",\"w\":%d,\"b7s\":%d,"
                   "\"b7c\":%d,\"exc\":%d}",
                   first ? "" : ",", e.old, e.new_mask, e.function, e.pc, e.width, e.bit7_set, e.bit7_cleared,
                   e.in_exception);
        first = false;
    }
    out += "]}\n";
    debug_server_send_line(out);
}

void cmd_d44_ring(const Request& r) {
    const uint64_t total = g_d44_seq, n = std::min<uint64_t>(total, 32);
    std::string out;
    append_fmt(out, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"entries\":[", r.id, (unsigned long long)total);
    // This ring has 32 slots and takes no count, so all records held are offered, oldest first,
    // until the text reaches 7936 bytes. No entry is filtered, so i can decide the comma.
    for (uint64_t i = 0; i < n && out.size() < 7936; ++i) {
        const PsxWatchedWordRecord& e = g_d44_ring[(total - n + i) % 32];
        append_fmt(out,
                   "%s{\"seq\":%llu,\"frame\":%u,\"old\":\"0x%08X\",\"new\":\"0x%08X\",\"store_pc\":\"0x%08X\","
                   "\"dma_depth\":%d,\"dma_ch\":%d,\"dma_madr\":\"0x%08X\",\"dma_bcr\":\"0x%08X\"}",
                   i ? "," : "", (unsigned long long)e.sequence, e.frame, e.old, e.value, e.pc, int32_t(e.dma_depth),
                   int32_t(e.dma_channel), e.dma_madr, e.dma_bcr);
    }
    out += "]}";
    debug_server_send_line(out);
}

}  // namespace

// The strings are the command names clients send. The clear commands only acknowledge, because
// their traces hold nothing to clear. The null pair closes the table, so new commands go above it.
const Command kThreadCommands[] = {
    {"sreg_trace_dump", cmd_sreg_trace_dump},
    {"sreg_trace_find", cmd_sreg_trace_find},
    {"sreg_trace_stats", cmd_sreg_trace_stats},
    {"sreg_trace_clear", [](const Request& r) { reply_plain_ok(r.id); }},
    {"thread_trace", cmd_thread_trace},
    {"thread_trace_clear", [](const Request& r) { reply_plain_ok(r.id); }},
    {"restore_trace", cmd_restore_trace},
    {"restore_trace_window", cmd_restore_trace_window},
    {"restore_trace_clear", [](const Request& r) { reply_plain_ok(r.id); }},
    {"thread_ctx_ring", cmd_thread_ctx_ring},
    {"irqctx_ring", cmd_irqctx_ring},
    {"irq_exc_stats", cmd_irq_exc_stats},
    {"imask_trace", cmd_imask_trace},
    {"d44_ring", cmd_d44_ring},
    {nullptr, nullptr},
};

}  // namespace debug_server_detail
