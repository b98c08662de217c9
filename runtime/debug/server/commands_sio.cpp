// Controller port and memory-card commands: the port's registers and
// counters, the SIO diagnostic rings, the card images and the card recorders.
// Listings are built as text (a ring holds up to a million records) and stop
// adding entries once the text nears kListBudget, so the JSON always closes.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <vector>

#include "debug_server_internal.h"
#include "psx_debug.h"
#include "psx_memcard.h"
#include "psx_sio.h"

namespace debug_server_detail {

namespace {

// Answers the controller-port and memory-card debug commands by reading state kept elsewhere and
// writing each reply as a single line of JSON text. Ring listings fetch the ring with its running
// total, limit the requested count to what is held, and print from oldest to newest. Window
// commands select by an anchor sequence number instead and keep what falls around it. Some
// commands have no records behind them and answer a constant empty form, and the reset commands
// clear a recorder before answering.
constexpr size_t kListBudget = 48u << 20;  // under the mailbox's reply limit

// The object is left open on purpose: the caller appends its fields, each starting with a comma,
// and must write the closing brace itself.
std::string head(int id) { return "{\"id\":" + std::to_string(id) + ",\"ok\":true"; }

// Tells an absent key from one set to 0, which req_int with a default of 0 cannot do. Sequence 0
// is a valid anchor, so the window commands need the difference.
bool has_key(const Request& r, const char* key) { return r.body.find(key) != r.body.end(); }

// Both bounds are inclusive. Callers that pass 1 as the lower bound still list nothing from an
// empty ring, because they take the minimum with the total afterwards.
int clamp_count(int v, int lo, int hi) { return v < lo ? lo : v > hi ? hi : v; }

// The sequence window [lo, hi] around an anchor: a negative `before` counts
// as 0, a negative `after` ends the window at the anchor itself.
void anchor_window(int64_t anchor, int before, int after, int64_t* lo, int64_t* hi) {
    *lo = std::max<int64_t>(0, anchor - std::max(before, 0));
    *hi = after < 0 ? anchor : anchor + after;
}

// Writes one complete object without a comma, so the plain listing and the window can share it and
// separate entries themselves. The JSON keys differ from the field names in places: guest_byte
// goes out as ctr here and as counter_7514 in append_irq.
void append_trace(std::string& out, const SioTraceEntry& e) {
    append_fmt(out,
               "{\"seq\":%u,\"tx\":\"0x%02X\",\"rx\":\"0x%02X\",\"mc_pre\":%d,\"mc_post\":%d,\"dev_pre\":%d,"
               "\"dev_post\":%d,\"ctrl\":\"0x%04X\",\"func\":\"0x%08X\",\"abort\":%d,\"irq_cd\":%d,\"in_exc\":%d,"
               "\"ctr\":%d,\"sr\":\"0x%08X\",\"slot0\":%d,\"slot1\":%d}",
               e.seq, e.byte, e.reply, e.card_state_before, e.card_state_after, e.device_before, e.device_after, e.ctrl,
               e.func, e.aborted, e.countdown, e.in_exception, e.guest_byte, e.sr, e.slot0_state, e.slot1_state);
}

// These numbers are also what the src filter of the interrupt commands compares with, so src 1
// keeps the card entries and src 2 the pad entries.
const char* irq_source_name(uint8_t s) { return s == 1 ? "card" : s == 2 ? "pad" : "unknown"; }

// Carries two sequence numbers: seq from the entry itself and byte_seq, which is the one
// sio_irq_window matches against its anchor.
void append_irq(std::string& out, const SioIrqEntry& e) {
    append_fmt(out,
               "{\"seq\":%u,\"src\":\"%s\",\"slot\":%u,\"delay\":%u,\"byte_seq\":%u,\"mc_state\":%u,"
               "\"active_device\":%u,\"ctrl\":\"0x%04X\",\"func\":\"0x%08X\",\"counter_7514\":%u,"
               "\"i_stat_before\":\"0x%08X\",\"i_stat_after\":\"0x%08X\"}",
               e.seq, irq_source_name(e.source), e.slot, e.delay, e.byte_seq, e.card_state, e.active_device, e.ctrl,
               e.func, e.guest_byte, e.i_stat_before, e.i_stat_after);
}

// Takes the number of entries already written. In a filtered listing that must be the emitted
// count and not the loop index, or a skipped first entry would leave a comma right after the
// bracket.
void sep(std::string& out, int n) {
    if (n) out += ',';
}

// The counters are cast to int to match their %d formats, since variadic arguments are not
// converted to fit. The two control values masked with 0xFFFF keep their hex fields at four
// digits.
void cmd_sio_state(const Request& r) {
    std::string t = head(r.id);
    append_fmt(t,
               ",\"sio_stat\":\"0x%04X\",\"sio_ctrl\":\"0x%04X\",\"sio_rx\":\"0x%02X\",\"pad_buttons\":\"0x%04X\","
               "\"mc_probes\":%d,\"mc_acks\":%d,\"mc_cmds\":%d,\"mc_reads\":%d,\"mc_read_done\":%d,"
               "\"mc_last_caller\":\"0x%08X\",\"mc_aborts\":%d,\"mc_abort_state\":%d,\"mc_abort_ctrl\":\"0x%04X\","
               "\"mc_max_state\":%d,\"tx_writes\":%d,\"tx_gated\":%d,\"last_ctrl_on_tx\":\"0x%04X\"}",
               sio_peek_stat(), sio_peek_ctrl(), sio_peek_rx_data(), sio_get_pad_buttons(),
               int(sio_get_mc_probe_count()), int(sio_get_mc_ack_count()), int(sio_get_mc_cmd_count()),
               int(sio_get_mc_read_count()), int(sio_get_mc_read_done()), sio_get_mc_last_caller(),
               int(sio_get_mc_abort_count()), int(sio_get_mc_abort_state()), sio_get_mc_abort_ctrl() & 0xFFFFu,
               int(sio_get_mc_max_state()), int(sio_get_tx_writes()), int(sio_get_tx_gated()),
               sio_get_last_ctrl_on_tx() & 0xFFFFu);
    debug_server_send_line(t);
}

void cmd_sio_trace(const Request& r) {
    const SioTraceEntry* ring = nullptr;
    uint32_t idx = 0;
    const uint32_t total = sio_get_trace(&ring, &idx);
    const uint32_t want = uint32_t(clamp_count(req_int(r.body, "count", 64), 1, int(SIO_TRACE_RING)));
    // An empty ring brings n to 0 here even though want is at least 1.
    const uint32_t n = std::min<uint32_t>({want, total, SIO_TRACE_RING});
    std::string t = head(r.id);
    append_fmt(t, ",\"total\":%u,\"count\":%u,\"entries\":[", total, n);
    // The budget is tested before each entry, so the list can end early and hold fewer entries
    // than the count already written in the header. As the oldest go first, it is the newest that
    // are dropped.
    for (uint32_t i = 0; i < n && t.size() < kListBudget; ++i) {
        sep(t, int(i));
        // idx is the slot after the newest record. Adding the ring size before the modulo undoes
        // the unsigned wrap when idx is smaller than n: with a ring of 8, idx 2 and n 4, the slots
        // read are 6, 7, 0 and 1.
        append_trace(t, ring[(idx - n + i + SIO_TRACE_RING) % SIO_TRACE_RING]);
    }
    t += "]}";
    debug_server_send_line(t);
}

void cmd_sio_trace_window(const Request& r) {
    // The anchor has no sensible default, so a request without it is refused before anything is
    // read.
    if (!has_key(r, "seq")) return reply_error(r.id, "missing seq");
    const SioTraceEntry* ring = nullptr;
    const uint32_t total = sio_get_trace(&ring, nullptr);
    const int anchor = req_int(r.body, "seq", 0);
    // The lowest sequence still held: with a ring of 8 and a total of 10, records 0 and 1 are
    // overwritten and this gives 2. The subtraction is done in 64 bits.
    const int64_t oldest = total > SIO_TRACE_RING ? int64_t(total) - SIO_TRACE_RING : 0;
    int64_t lo, hi;
    // With the defaults, an anchor of 100 asks for 92 to 116, both ends included.
    anchor_window(anchor, req_int(r.body, "before", 8), req_int(r.body, "after", 16), &lo, &hi);
    lo = std::max(lo, oldest);
    // When nothing has been recorded this makes hi -1, so the loop below does not run.
    hi = std::min<int64_t>(hi, int64_t(total) - 1);
    std::string t = head(r.id);
    append_fmt(t, ",\"total\":%u,\"oldest\":%u,\"seq\":%d,\"entries\":[", total, uint32_t(oldest), anchor);
    int emitted = 0;
    for (int64_t s = lo; s <= hi && t.size() < kListBudget; ++s) {
        const SioTraceEntry& e = ring[uint64_t(s) % SIO_TRACE_RING];
        // A slot is listed only if it holds the very sequence asked for, so a record left from
        // another lap of the ring is never shown under the wrong number.
        if (e.seq != uint32_t(s)) continue;
        sep(t, emitted++);
        append_trace(t, e);
    }
    append_fmt(t, "],\"emitted\":%d}", emitted);
    debug_server_send_line(t);
}

void cmd_sio_irq_dump(const Request& r) {
    const SioIrqEntry* ring = nullptr;
    uint32_t idx = 0;
    const uint32_t total = sio_get_irq_ring(&ring, &idx);
    const uint32_t want = uint32_t(clamp_count(req_int(r.body, "count", 64), 1, int(SIO_IRQ_RING)));
    // Any negative src, including the default, turns the filter off.
    const int src = req_int(r.body, "src", -1);
    const uint32_t n = std::min<uint32_t>({want, total, SIO_IRQ_RING});
    std::string t = head(r.id);
    // shown is the number of entries examined, before the source filter; emitted, written at the
    // end, is the number actually listed.
    append_fmt(t, ",\"total\":%u,\"shown\":%u,\"src_filter\":%d,\"entries\":[", total, n, src);
    int emitted = 0;
    for (uint32_t i = 0; i < n && t.size() < kListBudget; ++i) {
        const SioIrqEntry& e = ring[(idx - n + i + SIO_IRQ_RING) % SIO_IRQ_RING];
        // The filter runs after the newest n were chosen. A count of 64 with src 1 therefore looks
        // at the last 64 interrupts and lists the card ones among them, not the last 64 card
        // interrupts.
        if (src >= 0 && e.source != src) continue;
        sep(t, emitted++);
        append_irq(t, e);
    }
    append_fmt(t, "],\"emitted\":%d}", emitted);
    debug_server_send_line(t);
}

void cmd_sio_irq_window(const Request& r) {
    if (!has_key(r, "byte_seq")) return reply_error(r.id, "missing byte_seq");
    const SioIrqEntry* ring = nullptr;
    uint32_t idx = 0;
    const uint32_t total = sio_get_irq_ring(&ring, &idx);
    const int anchor = req_int(r.body, "byte_seq", 0);
    const int src = req_int(r.body, "src", -1);
    int64_t lo, hi;
    // The range is not cut to what the ring holds, as the trace window does, because each entry is
    // compared with it below.
    anchor_window(anchor, req_int(r.body, "before", 8), req_int(r.body, "after", 16), &lo, &hi);
    const uint32_t avail = std::min<uint32_t>(total, SIO_IRQ_RING);
    std::string t = head(r.id);
    append_fmt(t, ",\"total\":%u,\"available\":%u,\"byte_seq\":%d,\"src_filter\":%d,\"entries\":[", total, avail,
               anchor, src);
    int emitted = 0;
    // byte_seq does not determine an entry's slot, so the whole held part of the ring is scanned
    // instead of being indexed by sequence.
    for (uint32_t i = 0; i < avail && t.size() < kListBudget; ++i) {
        const SioIrqEntry& e = ring[(idx - avail + i + SIO_IRQ_RING) % SIO_IRQ_RING];
        // The unsigned byte_seq is widened to 64 bits so that comparing it with the signed limits
        // cannot wrap.
        if (int64_t(e.byte_seq) < lo || int64_t(e.byte_seq) > hi || (src >= 0 && e.source != src)) continue;
        sep(t, emitted++);
        append_irq(t, e);
    }
    append_fmt(t, "],\"emitted\":%d}", emitted);
    debug_server_send_line(t);
}

void cmd_sio_arm_audit(const Request& r) {
    // Three groups of seven counters in the order of kNames: card takes a[0] to a[6], pad a[7] to
    // a[13], none a[14] to a[20]. The buffer size, the stride of 7 and the order of the names
    // depend on one another.
    uint32_t a[21];
    sio_get_card_arm_audit(a);
    static const char* const kNames[3] = {"card", "pad", "none"};
    std::string t = head(r.id);
    append_fmt(t, ",\"countdown_after_last_card\":%d,\"by_device\":{", int(sio_get_card_arm_countdown_after()));
    for (int i = 0; i < 3; ++i) {
        const uint32_t* o = a + 7 * i;
        sep(t, i);
        append_fmt(t,
                   "\"%s\":{\"tx_total\":%u,\"armed\":%u,\"no_ack\":%u,\"no_ackirqen\":%u,\"ctrl_last\":\"0x%04X\","
                   "\"stat_pre_last\":\"0x%04X\",\"stat_post_last\":\"0x%04X\"}",
                   kNames[i], o[0], o[1], o[2], o[3], o[4], o[5], o[6]);
    }
    t += "}}";
    debug_server_send_line(t);
}

// The state arrives as a plain array, so the meaning of a value rests on its index alone, and
// reordering it would silently mislabel fields. v[0] decides both the model name and
// timing_active, and v[7] is turned into the owner's name.
void cmd_pace_state(const Request& r) {
    SioPaceState p{};
    sio_get_pace_state(&p);
    // %llu needs exactly unsigned long long in a variadic call, whatever type the array elements
    // have.
    const auto u = [&](int i) { return (unsigned long long)p.v[i]; };
    const char* owner = p.v[7] == 0 ? "none" : p.v[7] == 1 ? "card" : p.v[7] == 2 ? "pad" : "unknown";
    std::string t = head(r.id);
    append_fmt(t,
               ",\"sio_model\":\"%s\",\"sio_quantum_cycles\":%llu,\"timing_active\":%d,\"shift_active\":%llu,"
               "\"shift_remaining\":%llu,\"tx_buffered\":%llu,\"ack_active\":%llu,\"ack_remaining\":%llu,"
               "\"bus_owner\":\"%s\",\"bus_byte_index\":%llu,\"tx_writes_buffered\":%llu,"
               "\"tx_writes_dropped_busy\":%llu,\"tx_writes_dropped_cross_device\":%llu,\"tx_buffer_promoted\":%llu,"
               "\"tx_buffer_promoted_during_card\":%llu,\"pad_byte_processed_in_card_data\":%llu,"
               "\"cross_device_pad_during_card\":%llu}",
               p.v[0] ? "cycle_paced" : "access_legacy", u(1), p.v[0] ? 1 : 0, u(2), u(3), u(4), u(5), u(6), owner,
               u(8), u(9), u(10), u(11), u(12), u(13), u(14), u(15));
    debug_server_send_line(t);
}

// The port keeps no burst statistics: the zero form.
void cmd_sio_burst_stats(const Request& r) {
    debug_server_send_line(head(r.id) +
                           ",\"calls\":0,\"iters_total\":0,\"iter_max\":0,\"break_idle\":0,\"break_mode_clear\":0,"
                           "\"break_capped\":0,\"fires_in_burst\":0,\"last_iters\":0,\"last_break_reason\":\"n/a\"}");
}

// Rings nothing in the program records into answer their empty form; an
// anchored one still insists on its anchor.
void cmd_sio_ctrl_reg_trace(const Request& r) {
    debug_server_send_line(head(r.id) + ",\"total\":0,\"available\":0,\"entries\":[]}");
}

void cmd_sio_ctrl_reg_window(const Request& r) {
    if (!has_key(r, "byte_seq")) return reply_error(r.id, "missing byte_seq");
    std::string t = head(r.id);
    // The requested byte_seq is echoed, so the empty reply can still be matched to its question.
    append_fmt(t, ",\"total\":0,\"available\":0,\"byte_seq\":%d,\"entries\":[],\"emitted\":0}",
               req_int(r.body, "byte_seq", 0));
    debug_server_send_line(t);
}

// Closes the head at once, giving a reply with only id and ok. The two clear commands in the table
// come straight here, as their listings are constant and have nothing to empty; the reset commands
// call it after clearing their recorder.
void cmd_plain_ok(const Request& r) { debug_server_send_line(head(r.id) + "}"); }

void cmd_sio_pc_trace(const Request& r) {
    debug_server_send_line(head(r.id) + ",\"total\":0,\"available\":0,\"entries\":[]}");
}

void cmd_sio_pc_window(const Request& r) {
    if (!has_key(r, "byte_seq")) return reply_error(r.id, "missing byte_seq");
    std::string t = head(r.id);
    append_fmt(t, ",\"total\":0,\"available\":0,\"byte_seq\":%d,\"entries\":[],\"emitted\":0}",
               req_int(r.body, "byte_seq", 0));
    debug_server_send_line(t);
}

void cmd_chain_trace(const Request& r) {
    debug_server_send_line(head(r.id) + ",\"total\":0,\"available\":0,\"entries\":[]}");
}

// ---- Memory cards ----------------------------------------------------------

void append_slot(std::string& t, int slot) {
    // Writes a single named member without a leading comma, so the caller places the commas
    // between slots. A null path is reported as an empty string.
    const char* path = nullptr;
    uint8_t magic[2] = {0, 0};
    int present = 0, dirty = 0;
    memcard_debug_info(slot, &path, magic, &present, &dirty);
    std::string p = path ? path : "";
    // The cut counts bytes and may split a multi-byte UTF-8 character, which the replace handler
    // below copes with.
    if (p.size() > 1023) p.resize(1023);
    // Bytes outside printable ASCII become a question mark, so m is always valid text. What that
    // hides is still visible in magic_hex: a zero byte shows as ? here and as 00 there.
    const auto shown = [](uint8_t c) { return c >= 32 && c <= 126 ? char(c) : '?'; };
    const std::string m{shown(magic[0]), shown(magic[1])};
    append_fmt(t, "\"slot%d\":{\"present\":%s,\"dirty\":%s,\"path\":", slot, present ? "true" : "false",
               dirty ? "true" : "false");
    // A path need not be valid UTF-8. By default dump throws on bad bytes; this mode writes a
    // replacement character instead.
    t += Json(p).dump(-1, ' ', false, Json::error_handler_t::replace);
    t += ",\"magic\":";
    t += Json(m).dump();
    append_fmt(t, ",\"magic_hex\":\"%02X%02X\",\"flush_result\":%d}", magic[0], magic[1],
               memcard_last_flush_result(slot));
}

void cmd_mc_status(const Request& r) {
    std::string t = head(r.id) + ',';
    append_slot(t, 0);
    t += ',';
    append_slot(t, 1);
    t += '}';
    debug_server_send_line(t);
}

// The window is cut to the image: a dump near the end returns what is there.
void cmd_card_buffer_dump(const Request& r) {
    const int slot = req_int(r.body, "slot", 0);
    const int offset = req_int(r.body, "offset", 0);
    int len = req_int(r.body, "len", 256);
    if (slot != 0 && slot != 1) return reply_error(r.id, "bad slot");
    // An offset equal to the image size passes this check. The length is then cut to 0 and the
    // request ends in the read-failed reply further down.
    if (offset < 0 || offset > int(MEMCARD_SIZE)) return reply_error(r.id, "bad offset");
    if (len <= 0) return reply_error(r.id, "bad len");
    // The offset is already known to lie within the image, so the difference cannot be negative,
    // and a huge len is reduced before it sizes any buffer.
    len = std::min(len, int(MEMCARD_SIZE) - offset);
    std::vector<uint8_t> buf;
    std::string t;
    try {
        // The extra byte keeps the buffer non-empty even when len was cut to 0.
        buf.resize(size_t(len) + 1);
        t.reserve(size_t(len) * 2 + 96);
    } catch (const std::bad_alloc&) { return reply_error(r.id, "alloc failed"); }
    // With a len of 0 the card is not read at all.
    const uint32_t n = len ? memcard_debug_read_buffer(slot, uint32_t(offset), uint32_t(len), buf.data()) : 0;
    if (!n) return reply_error(r.id, "slot empty or read failed");
    t = head(r.id);
    // len reports the bytes really read, which is also half the number of hex digits that follow.
    append_fmt(t, ",\"slot\":%d,\"offset\":%d,\"len\":%u,\"hex\":\"", slot, offset, n);
    for (uint32_t i = 0; i < n; ++i) append_hex(t, buf[i]);
    t += "\"}";
    debug_server_send_line(t);
}

// The position in the table is the outcome number, so a new outcome must be added in the same
// order and the bound of 8 raised with it. Values from 8 up give unknown instead of reading past
// the end.
const char* txn_end_reason(uint8_t o) {
    static const char* const kReasons[] = {"open",       "success",       "abort_reselect", "abort_reset",
                                           "abort_slot", "abort_bad_cmd", "abort_other",    "card_rejected"};
    return o < 8 ? kReasons[o] : "unknown";
}

// Used for closed transactions and for the one in progress. With live set, the end reason is
// always open, whatever the outcome field holds. The sector is narrowed to 16 bits to fit four hex
// digits, so a -1 would print as 0xFFFF.
void emit_card_txn_json(std::string& t, const SioCardTxn& x, bool live) {
    append_fmt(t,
               "{\"txn_seq\":%u,\"slot\":%u,\"cmd\":\"0x%02X\",\"sector\":\"0x%04X\",\"bytes\":%u,\"acks\":%u,"
               "\"start_byte_seq\":%u,\"end_byte_seq\":%u,\"start_func\":\"0x%08X\",\"end_func\":\"0x%08X\","
               "\"end_reason\":\"%s\",\"terminal_state\":%u,\"live\":%s,\"tx\":[",
               x.number, x.slot, x.command, unsigned(uint16_t(x.sector)), x.byte_count, x.acked_probes, x.first_seq,
               x.last_seq, x.opener, x.closer, txn_end_reason(live ? uint8_t(SIO_TXN_OPEN) : x.outcome),
               x.state_at_close, live ? "true" : "false");
    // A transaction can count more bytes than it stores, so the lists stop at SIO_TXN_BYTES while
    // the bytes field gives the full count. Both lists use the same n, so sent byte i and reply
    // byte i belong together.
    const unsigned n = std::min<unsigned>(x.byte_count, SIO_TXN_BYTES);
    for (unsigned i = 0; i < n; ++i) append_fmt(t, "%s\"0x%02X\"", i ? "," : "", x.sent[i]);
    t += "],\"rx\":[";
    for (unsigned i = 0; i < n; ++i) append_fmt(t, "%s\"0x%02X\"", i ? "," : "", x.replies[i]);
    t += "]}";
}

void cmd_card_txn_dump(const Request& r) {
    const SioCardTxn* ring = nullptr;
    uint32_t idx = 0;
    int open = 0;
    const uint32_t total = sio_get_card_txns(&ring, &idx, &open);
    const uint32_t want = uint32_t(clamp_count(req_int(r.body, "count", 16), 1, int(SIO_TXN_RING)));
    const int slot = req_int(r.body, "slot", -1);
    const uint32_t n = std::min<uint32_t>({want, total, SIO_TXN_RING});
    const SioCardTxn* live = sio_get_card_txn_live();
    std::string t = head(r.id);
    // open follows the live pointer, and the number filled into the local of that name is not
    // reported. count is the number of closed transactions examined before the slot filter.
    append_fmt(t, ",\"total_closed\":%u,\"open\":%s,\"slot_filter\":%d,\"count\":%u,\"entries\":[", total,
               live ? "true" : "false", slot, n);
    int emitted = 0;
    for (uint32_t i = 0; i < n && t.size() < kListBudget; ++i) {
        const SioCardTxn& x = ring[(idx - n + i + SIO_TXN_RING) % SIO_TXN_RING];
        // As with the interrupt dump, the slot filter thins out the newest n and does not look
        // further back for more matches.
        if (slot >= 0 && x.slot != slot) continue;
        sep(t, emitted++);
        emit_card_txn_json(t, x, false);
    }
    // The transaction in progress is not in the ring. It goes last, as the newest, passes the same
    // slot filter and comes on top of count, so a count of 16 can emit 17 entries.
    if (live && (slot < 0 || live->slot == slot)) {
        sep(t, emitted++);
        emit_card_txn_json(t, *live, true);
    }
    append_fmt(t, "],\"emitted\":%d}", emitted);
    debug_server_send_line(t);
}

void cmd_card_handoff(const Request& r) {
    uint32_t idx = 0, total = 0;
    const CardHandoffEntry* ring = sio_get_card_handoff(&idx, &total);
    const uint32_t cap = sio_card_handoff_cap();
    // The lower bound is 0 here, so a count of 0 asks for just the armed flag and the total. The
    // upper bound already covers a part-filled ring, and a capacity of 0 gives n 0, so the modulo
    // by cap is never reached.
    const uint32_t n = uint32_t(clamp_count(req_int(r.body, "count", 64), 0, int(std::min(cap, total))));
    // Indexed by the entry's kind; 0 and anything above 5 print as a question mark.
    static const char* const kKinds[] = {"?", "probe_abort", "b7_set", "b7_clear", "tx", "card_ack"};
    std::string t = head(r.id);
    append_fmt(t, ",\"armed\":%d,\"total\":%d,\"count\":%u,\"entries\":[", sio_card_handoff_armed(), int(total), n);
    for (uint32_t i = 0; i < n; ++i) {
        const CardHandoffEntry& e = ring[(idx - n + i + cap) % cap];
        sep(t, int(i));
        append_fmt(t,
                   "{\"kind\":\"%s\",\"byte\":\"0x%02X\",\"imask\":\"0x%03X\",\"pc\":\"0x%08X\",\"func\":\"0x%08X\","
                   "\"ctrl\":\"0x%04X\",\"stat\":\"0x%04X\",\"card_state\":%u,\"cyc\":%llu}",
                   e.kind <= 5 ? kKinds[e.kind] : "?", e.value, e.i_mask, e.store_pc, e.func, e.ctrl & 0xFFFFu,
                   e.stat & 0xFFFFu, e.mc_state, (unsigned long long)e.cycle);
    }
    t += "]}";
    debug_server_send_line(t);
}

// The entries form a plain array filled from index 0, so no wrap arithmetic is needed. The command
// is shown without its top bit, so 0xD2 would print as 0x52, and dest_ram is a constant zero that
// says nothing about the read.
void cmd_card_read_summary(const Request& r) {
    const CardReadSummaryEntry* e = nullptr;
    const uint32_t n = card_read_summary_get(&e, nullptr);
    std::string t = head(r.id);
    append_fmt(t, ",\"count\":%u,\"cap\":%u,\"entries\":[", n, CARD_READ_SUMMARY_CAP);
    // The size is tested before an entry is added, so the last one may carry the text past the
    // limit. count still gives the number recorded, which can be more than the entries listed.
    for (uint32_t i = 0; i < n && t.size() <= 15871; ++i) {
        char peek[33];
        // Each call writes two digits and a terminator, and the next overwrites that terminator.
        // The last starts at 30 and ends at 32, filling the 33 characters exactly.
        for (int b = 0; b < 16; ++b) std::snprintf(peek + 2 * b, 3, "%02X", e[i].first_data[b]);
        // The records are the first reads since the reset, so the sequence
        // is the index; nothing reports where a sector landed.
        append_fmt(t,
                   "%s{\"seq\":%u,\"cyc\":%llu,\"slot\":%u,\"cmd\":\"0x%02X\",\"sector\":%u,\"checksum\":\"0x%02X\","
                   "\"data_idx\":%u,\"current_func\":\"0x%08X\",\"last_store_pc\":\"0x%08X\",\"dest_ram\":"
                   "\"0x00000000\",\"data_peek\":\"%s\"}",
                   i ? "," : "", i, (unsigned long long)e[i].cycle, e[i].slot, e[i].command & 0x7Fu, e[i].sector,
                   e[i].checksum, e[i].data_index, e[i].func, e[i].store_pc, peek);
    }
    t += "]}";
    debug_server_send_line(t);
}

void cmd_card_read_summary_reset(const Request& r) {
    card_read_summary_reset();
    cmd_plain_ok(r);
}

void cmd_card_data_writes(const Request& r) {
    const CardDataWriteEntry* ring = nullptr;
    const uint64_t total = card_data_writes_get(&ring);
    // The minimum is taken in 64 bits and narrowed afterwards, so a total beyond 32 bits still
    // gives the right count.
    const uint32_t avail = uint32_t(std::min<uint64_t>(total, CARD_DATA_WRITE_RING));
    const uint32_t want = uint32_t(clamp_count(req_int(r.body, "count", 256), 1, int(CARD_DATA_WRITE_RING)));
    const uint32_t n = std::min(want, avail);
    std::string t = head(r.id);
    append_fmt(t, ",\"total_seq\":%llu,\"avail\":%u,\"count\":%u,\"entries\":[", (unsigned long long)total, avail, n);
    // Once the text reaches this limit the rest is left out, and that is the newest part; a
    // smaller count brings those records into view.
    for (uint32_t i = 0; i < n && t.size() < 65024; ++i) {
        // The true sequence number, from which the slot follows directly: with a total of 10 and n
        // 4 it runs from 6 to 9. n never exceeds the total, so the subtraction cannot wrap.
        const uint64_t s = total - n + i;
        const CardDataWriteEntry& e = ring[s % CARD_DATA_WRITE_RING];
        append_fmt(t,
                   "%s{\"seq\":%llu,\"cyc\":%llu,\"addr\":\"0x%08X\",\"value\":\"0x%08X\",\"width\":%u,\"mc_state\":%u,"
                   "\"mc_idx\":%u,\"slot\":%u,\"store_pc\":\"0x%08X\",\"func\":\"0x%08X\"}",
                   i ? "," : "", (unsigned long long)s, (unsigned long long)e.cycle, e.ram_offset, e.value, e.width,
                   e.card_state, e.data_index, e.slot, e.store_pc, e.func);
    }
    t += "]}";
    debug_server_send_line(t);
}

void cmd_card_data_writes_reset(const Request& r) {
    card_data_writes_reset();
    cmd_plain_ok(r);
}

void cmd_card_trace_dump(const Request& r) {
    // Only records whether an address bound was given. The bounds themselves are not read, as the
    // list is always empty.
    const bool filtered = has_key(r, "addr_lo") || has_key(r, "addr_hi");
    std::string t = head(r.id);
    append_fmt(t, ",\"total\":0,\"count\":0,\"filtered\":%d,\"entries\":[]}", filtered ? 1 : 0);
    debug_server_send_line(t);
}

void cmd_card_mgr_trace(const Request& r) {
    debug_server_send_line(head(r.id) + ",\"total\":0,\"oldest\":0,\"entries\":[]}");
}

}  // namespace

// Maps the names clients send to their handlers. The null pair marks the end, so new commands
// belong above it.
const Command kSioCommands[] = {
    {"sio_state", cmd_sio_state},
    {"sio_trace", cmd_sio_trace},
    {"sio_trace_window", cmd_sio_trace_window},
    {"sio_irq_dump", cmd_sio_irq_dump},
    {"sio_irq_window", cmd_sio_irq_window},
    {"sio_arm_audit", cmd_sio_arm_audit},
    {"pace_state", cmd_pace_state},
    {"sio_burst_stats", cmd_sio_burst_stats},
    {"sio_ctrl_reg_trace", cmd_sio_ctrl_reg_trace},
    {"sio_ctrl_reg_window", cmd_sio_ctrl_reg_window},
    {"sio_ctrl_reg_clear", cmd_plain_ok},
    {"sio_pc_trace", cmd_sio_pc_trace},
    {"sio_pc_window", cmd_sio_pc_window},
    {"chain_trace", cmd_chain_trace},
    {"mc_status", cmd_mc_status},
    {"card_buffer_dump", cmd_card_buffer_dump},
    {"card_txn_dump", cmd_card_txn_dump},
    {"card_handoff", cmd_card_handoff},
    {"card_read_summary", cmd_card_read_summary},
    {"card_read_summary_reset", cmd_card_read_summary_reset},
    {"card_data_writes", cmd_card_data_writes},
    {"card_data_writes_reset", cmd_card_data_writes_reset},
    {"card_trace_dump", cmd_card_trace_dump},
    {"card_mgr_trace", cmd_card_mgr_trace},
    {"card_mgr_clear", cmd_plain_ok},
    {nullptr, nullptr},
};

}  // namespace debug_server_detail
