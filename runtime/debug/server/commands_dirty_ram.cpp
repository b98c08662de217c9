// Interpreter statistics: run counters, the entered-PC table, the dirty-page
// and text-image bitmaps, the last unsupported instruction, and the
// last-event logs (no recorder fills those in this build: they list nothing).
#include <algorithm>
#include <string>

#include "debug_server_internal.h"
#include "psx_code_tracking.h"
#include "psx_interp.h"
#include "psx_interp_probes.h"
#include "psx_irq_poll.h"

namespace debug_server_detail {

namespace {

using ull = unsigned long long;

// Appends the words without the brackets, which the caller writes. The reader is passed as a
// function so that three bitmaps can share the loop. cap is measured on the whole reply, and the
// last word can run slightly past it, because the length is tested before the append.
void bitmap_list(std::string& out, uint32_t (*word)(uint32_t), uint32_t words, size_t cap) {
    for (uint32_t i = 0; i < words && out.size() <= cap; ++i) append_fmt(out, "%s\"0x%08X\"", i ? "," : "", word(i));
}

void cmd_dirty_ram_stats(const Request& r) {
    // The segment bits are dropped from the bounds and, below, from the row's pc, so 0x80010000
    // and 0x00010000 select the same code. hi is exclusive, and one such as 0x80000000 becomes 0
    // and matches nothing.
    const uint32_t lo = req_addr_or(r.body, "lo", 0) & 0x1FFFFFFFu,
                   hi = req_addr_or(r.body, "hi", 0x1FFFFFFFu) & 0x1FFFFFFFu;
    const int skip = std::max(req_int(r.body, "skip", 0), 0);
    std::string out;
    // Interrupt checks, and those the interpreter answered inline.
    uint64_t checks = 0;
    // Just the first of the six figures is wanted; the others are declined with null.
    psx_interrupt_check_path_diag(&checks, nullptr, nullptr, nullptr, nullptr, nullptr);
    append_fmt(out,
               "{\"id\":%d,\"ok\":true,\"blocks_run\":%llu,\"insns_run\":%llu,\"aborts\":%llu,\"guard_yields\":%llu,"
               "\"native_handoffs\":%llu,\"run_insns\":%llu,\"run_gte_steps\":%llu,\"run_compares\":%llu,"
               "\"irq_checks\":%llu,\"irq_quick\":%llu,\"dirty_bitmap\":\"0x%08X\",\"per_pc\":[",
               r.id, ull(g_dirty_ram.blocks_run), ull(g_dirty_ram_insns_run), ull(g_dirty_ram_aborts),
               ull(g_dirty_ram.guard_yields), ull(g_dirty_ram.native_handoffs), ull(psx_hr_runtime_run_insns),
               ull(psx_hr_runtime_run_gte), ull(psx_hr_runtime_run_compares), ull(checks),
               ull(g_psx_irq_poll.quick_none + g_psx_irq_poll.quick_masked), dirty_ram_get_bitmap_word(0));
    int matching = 0, emitted = 0;
    for (uint32_t i = 0; i < PSX_DIRTY_PC_ROWS; ++i) {
        const PsxDirtyPcRow& row = g_dirty_ram.pc_table[i];
        const uint32_t phys = row.pc & 0x1FFFFFFFu;
        // A row with no pc or no hits is not an entry, and it does not count as a match.
        if (!row.pc || !row.hits || phys < lo || phys >= hi) continue;
        // The increment is on the left of the test so that a match is counted even when it is
        // skipped or the reply is already full. With 5 matches and skip 2, the rows numbered 0 and
        // 1 are passed over and three are printed. The size limit is 1984 bytes below the bitmaps'
        // limit, which keeps some room for them.
        if (matching++ < skip || out.size() > 63487) continue;
        append_fmt(out,
                   "%s{\"pc\":\"0x%08X\",\"hits\":%llu,\"insns\":%llu,\"entries\":%llu,\"occ_crc\":\"0x%08X\","
                   "\"occ_ok\":%u,\"ext_ra\":\"0x%08X\"}",
                   emitted ? "," : "", row.pc, ull(row.hits), ull(row.insns), ull(row.entries), row.unit_crc,
                   unsigned(row.unit_valid), row.last_caller_ra);
        ++emitted;
    }
    // The reply carries what a client needs for paging: skipped plus emitted is the next skip, and
    // the listing is complete once that reaches the matching count. The min keeps the sum right
    // when skip is past the end: skip 10 with 5 matches reports 5.
    append_fmt(out, "],\"per_pc_matching\":%d,\"per_pc_skipped\":%d,\"per_pc_emitted\":%d,\"dirty_bitmap_words\":[",
               matching, std::min(skip, matching), emitted);
    bitmap_list(out, dirty_ram_get_bitmap_word, dirty_ram_get_bitmap_word_count(), 65471);
    uint64_t mismatches = 0;
    PsxTextMismatchRecord last = {};
    dirty_ram_text_exact_mismatch_stats(&mismatches, &last);
    append_fmt(
        out,
        "],\"text_native_blocked\":%llu,\"text_diverged_pages\":%u,\"text_exact_mismatches\":%llu,"
        "\"text_exact_last_range\":\"0x%08X\",\"text_exact_last_len\":%u,\"text_exact_last_mismatch\":\"0x%08X\","
        "\"text_exact_last_live\":%u,\"text_exact_last_ref\":%u,\"text_modified_bitmap_words\":[",
        ull(dirty_ram_text_native_blocked()), dirty_ram_text_diverged_pages(), ull(mismatches), last.range_lo,
        last.range_len, last.mismatch, last.live, last.ref);
    // 64 words are 2048 bits. This list and the next share the limit of the dirty bitmap above, so
    // a long reply can shorten them; the brackets are still written.
    bitmap_list(out, dirty_ram_text_modified_bitmap_word, 64, 65471);
    out += "],\"text_diverged_bitmap_words\":[";
    bitmap_list(out, dirty_ram_text_diverged_bitmap_word, 64, 65471);
    out += "]}";
    debug_server_send_line(out);
}

void cmd_dirty_ram_unsupported(const Request& r) {
    const DirtyRamState& d = g_dirty_ram;
    std::string out;
    append_fmt(out,
               "{\"id\":%d,\"ok\":true,\"aborts\":%llu,\"midblock\":%llu,\"entry\":\"0x%08X\",\"entry_ra\":\"0x%08X\","
               "\"entry_sp\":\"0x%08X\",\"entry_insns\":%u,\"last_pc\":\"0x%08X\",\"last_insn\":\"0x%08X\",\"reason\":",
               r.id, ull(g_dirty_ram_aborts), ull(d.unsupported_midblock), d.last_unsupported_entry,
               d.last_unsupported_entry_ra, d.last_unsupported_entry_sp, unsigned(d.last_unsupported_insns),
               d.last_unsupported_pc, d.last_unsupported_insn);
    // The reason is free text, so it goes through Json for quoting and escaping. A null pointer is
    // replaced by an empty string first, since a string cannot be built from null.
    out += Json(d.last_unsupported_reason ? d.last_unsupported_reason : "").dump();
    out += "}";
    debug_server_send_line(out);
}

// dirty_block_log / dirty_flow_log / dirty_insn_log: the range keys echoed,
// no record.
void log_reply(const Request& r, const char* lo_key, const char* hi_key, bool changed_only) {
    // The key names are parameters because they serve twice: to read the bounds and to name them
    // in the reply. An absent range covers the address space from 0 up to 0xFFFFFFFF.
    const uint32_t lo = req_addr_or(r.body, lo_key, 0), hi = req_addr_or(r.body, hi_key, 0xFFFFFFFFu);
    std::string out;
    append_fmt(out, "{\"id\":%d,\"ok\":true,\"total\":0,\"available\":0,\"%s\":\"0x%08X\",\"%s\":\"0x%08X\"", r.id,
               lo_key, lo, hi_key, hi);
    // The instruction log alone passes true here, so that its empty reply has the same members as
    // the one that lists a record.
    if (changed_only) append_fmt(out, ",\"changed_only\":%d", req_int(r.body, "changed_only", 0));
    out += ",\"entries\":[],\"emitted\":0}";
    debug_server_send_line(out);
}

void cmd_dirty_block_log(const Request& r) { log_reply(r, "target_lo", "target_hi", false); }
void cmd_dirty_flow_log(const Request& r) { log_reply(r, "target_lo", "target_hi", false); }
// The instruction log holds one record, the last one written (the gate of
// dirty_insn_gate writes it): listed when its pc is in [pc_lo, pc_hi) and,
// with changed_only, s0 changed across it.
void cmd_dirty_insn_log(const Request& r) {
    const uint64_t total = g_dirty_ram_insn_log_seq;
    // A sequence of 0 means that no record has been written, so the fields of the global record
    // are not looked at.
    if (total == 0) return log_reply(r, "pc_lo", "pc_hi", true);
    const uint32_t lo = req_addr_or(r.body, "pc_lo", 0), hi = req_addr_or(r.body, "pc_hi", 0xFFFFFFFFu);
    const int changed_only = req_int(r.body, "changed_only", 0);
    const PsxInsnLogRecord& e = g_dirty_ram_insn_log;
    const uint32_t* f = e.fields;
    std::string out;
    append_fmt(out,
               "{\"id\":%d,\"ok\":true,\"total\":%llu,\"available\":1,\"pc_lo\":\"0x%08X\",\"pc_hi\":\"0x%08X\","
               "\"changed_only\":%d,\"entries\":[",
               r.id, (unsigned long long)total, lo, hi, changed_only);
    // The pc is compared as stored, without dropping the segment bits as cmd_dirty_ram_stats does:
    // a range given as 0x00010000 does not find 0x80010000. Since pc_hi is exclusive, 0x80010000
    // to 0x80010004 selects one instruction. f[0] and f[1] are s0 before and after.
    const bool listed = e.pc >= lo && e.pc < hi && (!changed_only || f[0] != f[1]);
    if (listed)
        append_fmt(
            out,
            "{\"seq\":%llu,\"pc\":\"0x%08X\",\"insn\":\"0x%08X\",\"next_pc\":\"0x%08X\",\"target\":\"0x%08X\","
            "\"before_s0\":\"0x%08X\",\"after_s0\":\"0x%08X\",\"sp\":\"0x%08X\",\"ra\":\"0x%08X\",\"v0\":\"0x%08X\","
            "\"v1\":\"0x%08X\",\"a0\":\"0x%08X\",\"a1\":\"0x%08X\",\"a2\":\"0x%08X\",\"a3\":\"0x%08X\","
            "\"t0\":\"0x%08X\",\"t1\":\"0x%08X\",\"t2\":\"0x%08X\",\"at\":\"0x%08X\",\"k0\":\"0x%08X\","
            "\"k1\":\"0x%08X\",\"current_tcb\":\"0x%08X\",\"task_ptr\":\"0x%08X\",\"task_mode\":\"0x%08X\","
            "\"task_submode\":\"0x%08X\",\"frame\":%u,\"transferred\":%u}",
            (unsigned long long)e.seq, e.pc, e.word, e.a, e.b, f[0], f[1], f[2], f[3], f[4], f[5], f[6], f[7], f[8],
            f[9], f[10], f[11], f[12], f[13], f[14], f[15], f[16], f[17], f[18], f[19], e.frame, unsigned(e.tag));
    // A record that exists but fails the filter still gives total and available above zero, with
    // emitted 0. That tells it apart from a log that was never written.
    append_fmt(out, "],\"emitted\":%d}", listed ? 1 : 0);
    debug_server_send_line(out);
}

// The file holds an empty list (no record exists); written inside the
// output folder like every file a request names.
void dump_file_reply(const Request& r, const char* fallback) {
    const std::string path = req_str(r.body, "path", fallback, 511);
    const char* why = nullptr;
    static const char kEmpty[] = "[]\n";
    // The size less one leaves out the terminating zero, so three bytes are written. A refused
    // path and a failed write get the same answer.
    if (!debug_server_output_write(path.c_str(), kEmpty, sizeof kEmpty - 1, &why))
        return reply_error(r.id, "open failed");
    std::string out;
    // The path comes from the client, so it is printed through Json: a backslash or quote in it
    // would otherwise break the reply.
    append_fmt(out, "{\"id\":%d,\"ok\":true,\"file\":%s,\"entries\":0}", r.id, Json(path).dump().c_str());
    debug_server_send_line(out);
}

void cmd_dirty_block_dump_file(const Request& r) { dump_file_reply(r, "dirty_block_log.json"); }
// The instruction log's one record, when one was written, as a list.
void cmd_dirty_insn_dump_file(const Request& r) {
    // The same test as in cmd_dirty_insn_log: without a record the file gets the empty list.
    if (g_dirty_ram_insn_log_seq == 0) return dump_file_reply(r, "dirty_insn_log.json");
    const std::string path = req_str(r.body, "path", "dirty_insn_log.json", 511);
    const PsxInsnLogRecord& e = g_dirty_ram_insn_log;
    const uint32_t* f = e.fields;
    std::string text = "[\n";
    // Writes the record without regard to a pc range or changed_only. The member names match those
    // of cmd_dirty_insn_log, but the list ends at f[12]; f[13] to f[19], from at to task_submode,
    // appear in the log reply alone.
    append_fmt(text,
               "{\"seq\":%llu,\"pc\":\"0x%08X\",\"insn\":\"0x%08X\",\"next_pc\":\"0x%08X\",\"target\":\"0x%08X\","
               "\"before_s0\":\"0x%08X\",\"after_s0\":\"0x%08X\",\"sp\":\"0x%08X\",\"ra\":\"0x%08X\",\"v0\":\"0x%08X\","
               "\"v1\":\"0x%08X\",\"a0\":\"0x%08X\",\"a1\":\"0x%08X\",\"a2\":\"0x%08X\",\"a3\":\"0x%08X\","
               "\"t0\":\"0x%08X\",\"t1\":\"0x%08X\",\"t2\":\"0x%08X\",\"frame\":%u,\"transferred\":%u}",
               (unsigned long long)e.seq, e.pc, e.word, e.a, e.b, f[0], f[1], f[2], f[3], f[4], f[5], f[6], f[7], f[8],
               f[9], f[10], f[11], f[12], e.frame, unsigned(e.tag));
    text += "\n]\n";
    const char* why = nullptr;
    if (!debug_server_output_write(path.c_str(), text.data(), text.size(), &why))
        return reply_error(r.id, "open failed");
    std::string out;
    append_fmt(out, "{\"id\":%d,\"ok\":true,\"file\":%s,\"entries\":1}", r.id, Json(path).dump().c_str());
    debug_server_send_line(out);
}

}  // namespace

// The null pair ends the table. The two dump_file rows are the ones here that write to disk; the
// other handlers read the counters and records without changing them.
const Command kDirtyRamCommands[] = {
    {"dirty_ram_stats", cmd_dirty_ram_stats},
    {"dirty_ram_unsupported", cmd_dirty_ram_unsupported},
    {"dirty_block_log", cmd_dirty_block_log},
    {"dirty_flow_log", cmd_dirty_flow_log},
    {"dirty_insn_log", cmd_dirty_insn_log},
    {"dirty_block_dump_file", cmd_dirty_block_dump_file},
    {"dirty_insn_dump_file", cmd_dirty_insn_dump_file},
    {nullptr, nullptr},
};

}  // namespace debug_server_detail
