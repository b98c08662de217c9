// MDEC serialised form, debug record and event ring.
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "mdec/mdec_internal.h"
#include "psx_le.h"
#include "psx_snapshot.h"

namespace {

// Size of the fixed part: 15 words (60), 8 flag bytes, two 64-byte tables, 64 scale halfwords
// (128), two counts (8) and the 64-bit age (8). The input halfwords and then the output bytes
// follow it.
constexpr size_t kHeader = 340;

// A ring: the event with sequence number s is looked up in slot s % MDEC_TRACE_SLOTS.
MdecTraceEvent mdec_trace[MDEC_TRACE_SLOTS];
uint64_t mdec_trace_seq = 0;

// Capacities count elements, not bytes, and double until they cover the need: from an empty buffer
// with first = 256, a need of 1000 gives 1024. When realloc fails the old block stays valid and
// buf and cap are unchanged. A buffer that is already large enough is kept, never shrunk.
bool grow_to(void*& buf, uint32_t& cap, uint64_t need, uint64_t first, size_t elem) {
    if (cap >= need) return true;
    uint64_t c = cap ? cap : first;
    while (c < need) c *= 2;
    void* p = std::realloc(buf, c * elem);
    if (!p) return false;
    buf = p;
    cap = static_cast<uint32_t>(c);
    return true;
}

}  // namespace

void mdec_trace_reset() {
    std::memset(mdec_trace, 0, sizeof(mdec_trace));
    mdec_trace_seq = 0;
}

// Returns 0 when the total does not fit in 32 bits, which mdec_snapshot_write takes as nothing to
// write. With 32 input halfwords and 768 output bytes the size is 340 + 64 + 768 = 1172.
size_t mdec_snapshot_bytes() {
    uint64_t n = kHeader + 2ull * mdec.input_count + mdec.output_size;
    return n > 0xFFFFFFFFull ? 0 : static_cast<size_t>(n);
}

// The buffer must have room for mdec_snapshot_bytes() bytes. The order of the writes is the
// format: mdec_snapshot_read takes the fields in the same order and mdec_snapshot_validate looks
// at fixed offsets, so the three change together.
void mdec_snapshot_write(uint8_t* buffer) {
    const size_t total = mdec_snapshot_bytes();
    if (!buffer || total == 0) return;
    PsxSnapCursor w = psx_snap_writer(buffer, total);
    // The leading 2 is the format version; the two closing zeros are words the reader skips.
    for (uint32_t v : {2u, mdec.command, mdec.expected_halfwords, mdec.last_status, mdec.decode_macroblocks,
                       mdec.decode_blocks, mdec.decode_stop_reason, mdec.decode_input_pos, mdec.decode_input_end,
                       mdec.dma_in_words, mdec.dma_out_words, mdec.dma_read_underflows, mdec.output_pos, 0u, 0u})
        pst_w_u32(&w, v);
    for (uint8_t v : {mdec.output_bit15, mdec.output_signed, mdec.output_depth, mdec.current_block, mdec.busy,
                      mdec.input_full, mdec.enable_dma_in, mdec.enable_dma_out})
        pst_w_u8(&w, v);
    pst_w_bytes(&w, mdec.quant_luma, 64);
    pst_w_bytes(&w, mdec.quant_chroma, 64);
    for (int i = 0; i < 64; ++i) pst_w_u16(&w, static_cast<uint16_t>(mdec.scale[i]));
    pst_w_u32(&w, mdec.input_count);
    pst_w_u32(&w, mdec.output_size);
    // Stored as an age, not a cycle number, so that the reader can place it relative to its own
    // clock.
    pst_w_u64(&w, mdec_color_age_cycles());
    // Without an input buffer zeros are written, so the length still matches the count stored
    // above.
    for (uint32_t i = 0; i < mdec.input_count; ++i) pst_w_u16(&w, mdec.input ? mdec.input[i] : 0);
    if (mdec.output_size) pst_w_bytes(&w, mdec.output, mdec.output_size);
}

// Checks the bytes without touching the device. Bytes beyond the declared contents are accepted.
bool mdec_snapshot_validate(const uint8_t* buffer, size_t size) {
    if (!buffer || size < kHeader) return false;
    const uint32_t version = psx_le32(buffer);
    if (version != 1 && version != 2) return false;
    const uint32_t expected = psx_le32(buffer + 8);
    const uint32_t out_pos = psx_le32(buffer + 48);
    const uint32_t in_n = psx_le32(buffer + 324);
    const uint32_t out_n = psx_le32(buffer + 328);
    // The expected count is bounded too, because reading sizes the input buffer by the larger of
    // the two.
    if (in_n > 0x400000u || expected > 0x400000u) return false;
    if (out_n > 0x800000u || out_n < out_pos) return false;
    // The subtraction cannot wrap, since sizes below kHeader were refused first; the sum is 64-bit
    // for the same reason.
    if (uint64_t(size - kHeader) < uint64_t(out_n) + 2ull * in_n) return false;
    // Fields the device can never hold: a depth beyond 15-bit, and scale
    // entries outside the range an upload produces (which the vector IDCT
    // relies on to stay exact).
    if (buffer[62] > 3) return false;
    for (int i = 0; i < 64; ++i) {
        int16_t s = static_cast<int16_t>(psx_le16(buffer + 196 + 2 * i));
        if (s < -4096 || s > 4095) return false;
    }
    return true;
}

// Parses into a copy and assigns it to mdec only once nothing can fail any more, so a refused
// snapshot leaves the registers, tables and counts as they were.
bool mdec_snapshot_read(const uint8_t* buffer, size_t size) {
    if (!mdec_snapshot_validate(buffer, size)) return false;
    PsxSnapCursor r = psx_snap_reader(buffer, size);
    uint32_t version = 0;
    // Starting from the live state carries over the buffer pointers and capacities, which are not
    // in the snapshot.
    MdecState next = mdec;
    uint32_t skip;
    uint8_t flags[8];
    uint8_t scale_raw[128];
    if (!pst_r_u32(&r, &version) || !pst_r_u32(&r, &next.command) || !pst_r_u32(&r, &next.expected_halfwords) ||
        !pst_r_u32(&r, &next.last_status) || !pst_r_u32(&r, &next.decode_macroblocks) ||
        !pst_r_u32(&r, &next.decode_blocks) || !pst_r_u32(&r, &next.decode_stop_reason) ||
        !pst_r_u32(&r, &next.decode_input_pos) || !pst_r_u32(&r, &next.decode_input_end) ||
        !pst_r_u32(&r, &next.dma_in_words) || !pst_r_u32(&r, &next.dma_out_words) ||
        !pst_r_u32(&r, &next.dma_read_underflows) || !pst_r_u32(&r, &next.output_pos) || !pst_r_u32(&r, &skip) ||
        !pst_r_u32(&r, &skip) || !pst_r_bytes(&r, flags, 8) || !pst_r_bytes(&r, next.quant_luma, 64) ||
        !pst_r_bytes(&r, next.quant_chroma, 64) || !pst_r_bytes(&r, scale_raw, 128))
        return false;
    next.output_bit15 = flags[0];
    next.output_signed = flags[1];
    next.output_depth = flags[2];
    next.current_block = flags[3];
    next.busy = flags[4];
    next.input_full = flags[5];
    next.enable_dma_in = flags[6];
    next.enable_dma_out = flags[7];
    for (int i = 0; i < 64; ++i) next.scale[i] = static_cast<int16_t>(psx_le16(scale_raw + 2 * i));
    uint32_t in_n = 0, out_n = 0;
    uint64_t age = 0;
    if (!pst_r_u32(&r, &in_n) || !pst_r_u32(&r, &out_n) || !pst_r_u64(&r, &age)) return false;
    if (in_n > 0x400000u || next.expected_halfwords > 0x400000u || out_n > 0x800000u || out_n < next.output_pos)
        return false;
    // The payload is later read straight through r.pos, without the cursor's checks, so its full
    // length has to be confirmed here.
    if (psx_snap_left(&r) < uint64_t(out_n) + 2ull * in_n) return false;

    // Room first: a failed allocation leaves the device as it was.
    uint64_t in_need = in_n > next.expected_halfwords ? in_n : next.expected_halfwords;
    // A need of 0 would make grow_to succeed without allocating; asking for 256 ensures an input
    // buffer exists afterwards.
    if (in_need == 0 && !mdec.input) in_need = 256;
    void* in_buf = mdec.input;
    uint32_t in_cap = mdec.input_capacity;
    if (!grow_to(in_buf, in_cap, in_need, 256, sizeof(uint16_t))) return false;
    // Stored at once, because realloc may have released the old block: if growing the output fails
    // next, mdec must already hold the new pointer.
    mdec.input = static_cast<uint16_t*>(in_buf);
    mdec.input_capacity = in_cap;
    void* out_buf = mdec.output;
    uint32_t out_cap = mdec.output_capacity;
    if (!grow_to(out_buf, out_cap, out_n ? out_n : 1, 4096, 1)) return false;
    mdec.output = static_cast<uint8_t*>(out_buf);
    mdec.output_capacity = out_cap;

    // The copy was taken before the buffers grew, so its pointers may be stale and are replaced
    // before it becomes the live state.
    next.input = mdec.input;
    next.input_capacity = mdec.input_capacity;
    next.output = mdec.output;
    next.output_capacity = mdec.output_capacity;
    next.input_count = in_n;
    next.output_size = out_n;
    for (uint32_t i = 0; i < in_n; ++i) next.input[i] = psx_le16(r.pos + 2 * i);
    r.pos += 2ull * in_n;
    if (out_n) std::memcpy(next.output, r.pos, out_n);
    // Output that has been read to its end is restored as empty: position 768 of 768 becomes 0 of
    // 0.
    if (next.output_pos >= next.output_size) next.output_pos = next.output_size = 0;
    mdec = next;

    const uint64_t now = mdec_now_cycles();
    // An age of all ones means never decoded, as does exactly 1000 in version 1. An age greater
    // than the current clock would give a negative cycle, so it is treated alike. With now = 5000,
    // an age of 1200 gives cycle 3800.
    if (age == ~uint64_t(0) || (version == 1 && age == 1000) || age > now)
        mdec_last_color_decode_cycle = MDEC_NEVER_DECODED;
    else mdec_last_color_decode_cycle = static_cast<int64_t>(now - age);
    return true;
}

// Copies scalar state only; the tables and the buffer contents are left out. A null destination is
// ignored.
void mdec_debug_get_state(MdecDebugState* out) {
    if (!out) return;
    out->command = mdec.command;
    out->expected_halfwords = mdec.expected_halfwords;
    out->input_count = mdec.input_count;
    out->output_size = mdec.output_size;
    out->output_pos = mdec.output_pos;
    out->output_depth = mdec.output_depth;
    out->output_signed = mdec.output_signed;
    out->output_bit15 = mdec.output_bit15;
    out->busy = mdec.busy;
    out->input_full = mdec.input_full;
    out->enable_dma_in = mdec.enable_dma_in;
    out->enable_dma_out = mdec.enable_dma_out;
    out->last_status = mdec.last_status;
    out->decode_macroblocks = mdec.decode_macroblocks;
    out->decode_blocks = mdec.decode_blocks;
    out->decode_stop_reason = mdec.decode_stop_reason;
    out->decode_input_pos = mdec.decode_input_pos;
    out->decode_input_end = mdec.decode_input_end;
    out->dma_in_words = mdec.dma_in_words;
    out->dma_out_words = mdec.dma_out_words;
    out->dma_read_underflows = mdec.dma_read_underflows;
}

// This is one past the newest sequence number, so it can serve directly as seq_hi below.
uint64_t mdec_debug_get_event_total() { return mdec_trace_seq; }

// Copies events from seq_lo up to but not including seq_hi, oldest first, limited to those the
// ring still holds. If the ring had 4 slots and 10 events were counted, only 6 to 9 could be
// returned. When max cuts the copy short, the newest events are the ones left out; an empty or
// inverted range returns 0.
uint32_t mdec_debug_copy_events(uint64_t seq_lo, uint64_t seq_hi, MdecTraceEvent* out, uint32_t max) {
    if (!out || max == 0) return 0;
    const uint64_t total = mdec_trace_seq;
    uint64_t lo = total > MDEC_TRACE_SLOTS ? total - MDEC_TRACE_SLOTS : 0;
    if (seq_lo > lo) lo = seq_lo;
    const uint64_t hi = seq_hi < total ? seq_hi : total;
    uint32_t n = 0;
    for (uint64_t s = lo; s < hi && n < max; ++s) out[n++] = mdec_trace[s % MDEC_TRACE_SLOTS];
    return n;
}

// Numbering restarts at 0, so sequence numbers a caller kept from before no longer apply.
void mdec_debug_clear() { mdec_trace_reset(); }

const char* mdec_trace_kind_name(uint32_t kind) {
    static const char* const names[] = {"unknown",       "reset",       "ctrl_write",     "cmd_begin",
                                        "cmd_done",      "decode_done", "dma_in_start",   "dma_in_end",
                                        "dma_out_start", "dma_out_end", "output_drained", "read_underflow"};
    // The bound must follow the table: a new kind needs both a name at its index and a higher
    // limit here. The strings are static, so callers may keep the pointer.
    return kind >= 1 && kind <= 11 ? names[kind] : "unknown";
}
