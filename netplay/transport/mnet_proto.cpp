// The session datagrams: a 14-byte header, a body per kind and an FNV-1a-32
// trailer, little-endian throughout. Encoders write only into the caller's
// buffer and the decoder only into the caller's message.
#include <cstring>

#include "psx_mnet.h"

namespace {

// Encodes and decodes the session datagrams and keeps a ring of 128 input records keyed by tick. A
// fixed-size encoder goes through room, header, its own fields and then seal, which must come last
// because the checksum covers all bytes before it. mnet_proto_decode checks the magic, the
// checksum and each length against the datagram before it gives 0. Fields are moved byte by byte
// with shifts, so neither host byte order nor alignment matters. The checksum code holds its
// running state in Fnv, which lets an INPUT be parsed and summed in one pass.
void put16(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}
void proto_put32(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
    p[2] = uint8_t(v >> 16);
    p[3] = uint8_t(v >> 24);
}
uint16_t get16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }
uint32_t proto_get32(const uint8_t* p) {
    // Each byte is widened to unsigned first; as an int, a top byte of 128 or more shifted by 24
    // would not fit.
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// Header with bytes 10-13 zero; the caller fills them.
void header(uint8_t* b, uint32_t magic, uint16_t kind, uint32_t session) {
    proto_put32(b, magic);
    put16(b + 4, kind);
    proto_put32(b + 6, session);
    proto_put32(b + 10, 0);
}

// Writes the trailer without a capacity check: the caller must have made sure that body_end + 4
// bytes fit. Gives the datagram's final length.
int seal(uint8_t* b, int body_end) {
    proto_put32(b + body_end, mnet_proto_checksum(b, size_t(body_end)));
    return body_end + 4;
}

// Fixed-size kinds: checks the capacity and clears the body.
bool room(uint8_t* buf, int cap, int need, int body_end) {
    // `need` includes the trailer, and for some kinds is more than is written: a probe asks for 28
    // bytes and comes out at 26.
    if (!buf || cap < need) return false;
    // Bytes that an encoder does not set go out as zero and not as leftovers of the caller's
    // buffer.
    std::memset(buf, 0, size_t(body_end));
    return true;
}

// The three probe kinds have one layout; only the use of byte 13 differs: a mask in a probe, the
// match flag in a reply, zero in a done.
int probe_like(uint8_t* buf, int cap, uint32_t magic, uint16_t kind, uint32_t session, uint8_t slot, uint8_t xkind,
               uint8_t tag, uint8_t b13, uint32_t size, uint32_t checksum) {
    if (!room(buf, cap, 28, 22)) return -1;
    header(buf, magic, kind, session);
    buf[10] = slot;
    buf[11] = xkind;
    buf[12] = tag;
    buf[13] = b13;
    proto_put32(buf + 14, size);
    proto_put32(buf + 18, checksum);
    return seal(buf, 22);
}

// Writes an INPUT up to the end of its records and gives that offset without sealing, so that
// callers can still append acks and a tail.
int input_body(uint8_t* buf, int cap, uint32_t magic, uint32_t session, uint8_t slot, uint16_t epoch, uint32_t ack_tick,
               const MNetInputRecord* records, int n) {
    if (!buf || !records || n < 1 || n > kMNetMaxInputEntries || cap < 32) return -1;
    // The first pass only measures, so a bad length or a short buffer is refused before a byte is
    // written. Records of 32 and 4 bytes end at 18 + 38 + 10 = 66 and need 70 with the trailer.
    int at = 18;
    for (int i = 0; i < n; ++i) {
        if (records[i].len > 32) return -1;
        at += 6 + records[i].len;
    }
    if (at + 4 > cap) return -1;
    header(buf, magic, MNET_INPUT, session);
    buf[10] = slot;
    buf[11] = uint8_t(n);
    put16(buf + 12, epoch);
    proto_put32(buf + 14, ack_tick);
    at = 18;
    for (int i = 0; i < n; ++i) {
        proto_put32(buf + at, records[i].tick);
        put16(buf + at + 4, records[i].len);
        std::memcpy(buf + at + 6, records[i].payload, records[i].len);
        at += 6 + records[i].len;
    }
    return at;
}

}  // namespace

namespace {

constexpr uint32_t kFnvPrime = 0x01000193u;
constexpr uint32_t kFnvBasis = 0x811C9DC5u;

// FNV-1a is one long chain of xor and multiply, four cycles a byte. Split
// h = 256 * hi + lo8: lo8' = 147 * (lo8 ^ b) mod 256 and
// hi' = hi * P + ((lo8 ^ b) * P >> 8) mod 2^24. The high part is then a sum
// over the bytes, eight at a time from these tables, and only the low byte
// stays a chain, itself shortened by running its low nibble ahead.
struct FnvTables {
    // e[k][x] is what the k-th byte of a block adds to the high part, already multiplied by the
    // prime for the 7 - k bytes that follow it. p8 is the prime to the eighth power, which carries
    // the old high part over a whole block.
    uint32_t e[8][256];
    uint32_t p8;
};

constexpr FnvTables make_fnv_tables() {
    FnvTables t{};
    // Powers of the prime modulo 2^32; the unsigned wrap is intended.
    uint32_t pk[9] = {1};
    for (int k = 1; k < 9; ++k) pk[k] = pk[k - 1] * kFnvPrime;
    for (uint32_t x = 0; x < 256; ++x)
        for (int k = 0; k < 8; ++k) t.e[k][x] = ((x * kFnvPrime) >> 8) * pk[7 - k];
    t.p8 = pk[8];
    return t;
}

constexpr FnvTables kFnv = make_fnv_tables();

// A checksum taken in pieces, so that the decoder can read a datagram's
// fields while the chain runs: whole 8-byte blocks first, the tail at the end.
struct Fnv {
    // These run wider than their meaning: only the low 8 bits of lo8, the low 4 of nib and the low
    // 24 of hi count. The surplus is masked or shifted out where they are used.
    uint32_t lo8 = kFnvBasis & 0xFF, nib = kFnvBasis & 0xFF, hi = kFnvBasis >> 8;
    // Bytes summed so far, a multiple of 8. Calls to `blocks` must pass the same buffer; a `to`
    // less than 8 bytes past `done` adds nothing.
    size_t done = 0;

    // Every whole block below `to`.
    void blocks(const uint8_t* p, size_t to) {
        // 144 * t mod 256 needs only t's low nibble; kept opaque so that the
        // compiler spends one multiply on it rather than two shift-adds.
        uint32_t k144 = 144;
        asm("" : "+r"(k144));
        uint32_t l = lo8, q = nib, h = hi;
        size_t i = done;
        for (; i + 8 <= to; i += 8) {
            uint32_t sum = 0;
#pragma GCC unroll 8
            for (int k = 0; k < 8; ++k) {
                const uint32_t b = p[i + k];
                // The low nibble of t equals that of y, and that is all the 144 term needs. As 147
                // mod 16 is 3, q can step by 3 alone without waiting for l, which shortens the
                // chain.
                const uint32_t t = q ^ b;
                q = t * 3;
                const uint32_t y = l ^ b;
                sum += kFnv.e[k][y & 0xFF];
                // 3 * y + 144 * t agrees with 147 * y modulo 256.
                l = y * 3 + t * k144;
            }
            // The eight bytes' shares are summed independently and joined to the old high part
            // once a block.
            h = h * kFnv.p8 + sum;
        }
        lo8 = l;
        nib = q;
        hi = h;
        done = i;
    }

    // The remainder is summed the plain way: 29 bytes are three blocks and 5 single steps. The
    // tail is not stored, so `done` stays at 24.
    uint32_t finish(const uint8_t* p, size_t n) {
        blocks(p, n);
        // Puts the two halves back into the ordinary 32-bit hash; the shift drops hi's surplus
        // bits.
        uint32_t h = hi << 8 | (lo8 & 0xFF);
        for (size_t i = done; i < n; ++i) {
            h ^= p[i];
            h *= kFnvPrime;
        }
        return h;
    }
};

}  // namespace

// For n = 0 the data is not read and the result is the FNV starting value.
uint32_t mnet_proto_checksum(const void* data, size_t n) {
    Fnv f;
    return f.finish(static_cast<const uint8_t*>(data), n);
}

uint32_t mnet_checksum(const void* data, size_t n) { return mnet_proto_checksum(data, n); }

const char* mnet_version_string() { return "0.1.0"; }

// A range test, so it depends on the rb kinds being numbered in one run between these two.
int mnet_proto_is_rb_control(int kind) { return kind >= MNET_RB_SYNC && kind <= MNET_RB_RESOLVED; }

// Takes a sealed datagram and puts the epoch where its trailer began, then seals it again 2 bytes
// longer. A 20-byte RB_RESOLVED has the epoch at 16, the new checksum at 18 and ends at 22. Tag
// once only: a second tag leaves 4 spare bytes, which the decoder refuses.
int mnet_proto_tag_rb_epoch(uint8_t* buf, int len, int capacity, uint16_t epoch) {
    if (!buf || len < 14 || capacity < len + 2) return -1;
    put16(buf + len - 4, epoch);
    proto_put32(buf + len - 2, mnet_proto_checksum(buf, size_t(len - 2)));
    return len + 2;
}

int mnet_proto_encode_hello(uint8_t* buf, int cap, uint32_t magic, uint32_t session, uint8_t slot, uint8_t slot_count,
                            uint8_t delay) {
    if (!room(buf, cap, 20, 14)) return -1;
    header(buf, magic, MNET_HELLO, session);
    buf[10] = slot;
    buf[11] = slot_count;
    buf[12] = delay;
    buf[13] = kMNetWireVersion;
    return seal(buf, 14);
}

// The same HELLO with four more body bytes. The decoder tells the two apart by length alone, and
// the short one reads as caps 0.
int mnet_proto_encode_hello_caps(uint8_t* buf, int cap, uint32_t magic, uint32_t session, uint8_t slot,
                                 uint8_t slot_count, uint8_t delay, uint32_t caps) {
    if (!room(buf, cap, 22, 18)) return -1;
    header(buf, magic, MNET_HELLO, session);
    buf[10] = slot;
    buf[11] = slot_count;
    buf[12] = delay;
    buf[13] = kMNetWireVersion;
    proto_put32(buf + 14, caps);
    return seal(buf, 18);
}

// The shortest datagram, 18 bytes: a header with the slot in byte 10, and the trailer. It is also
// the least length the decoder accepts.
static int slot_only(uint8_t* buf, int cap, uint32_t magic, uint16_t kind, uint32_t session, uint8_t slot) {
    if (!room(buf, cap, 18, 14)) return -1;
    header(buf, magic, kind, session);
    buf[10] = slot;
    return seal(buf, 14);
}

int mnet_proto_encode_ready(uint8_t* buf, int cap, uint32_t magic, uint32_t session, uint8_t slot) {
    return slot_only(buf, cap, magic, MNET_READY, session, slot);
}

int mnet_proto_encode_bye(uint8_t* buf, int cap, uint32_t magic, uint32_t session, uint8_t slot) {
    return slot_only(buf, cap, magic, MNET_BYE, session, slot);
}

// A plain leave goes out in the short form, and its tick is dropped. Other reasons need the tick,
// because the decoder ignores a reason that comes without one.
int mnet_proto_encode_bye_reason(uint8_t* buf, int cap, uint32_t magic, uint32_t session, uint8_t slot, uint8_t reason,
                                 uint32_t tick) {
    if (reason == MNET_BYE_LEAVE) return mnet_proto_encode_bye(buf, cap, magic, session, slot);
    if (!room(buf, cap, 22, 18)) return -1;
    header(buf, magic, MNET_BYE, session);
    buf[10] = slot;
    buf[11] = reason;
    proto_put32(buf + 14, tick);
    return seal(buf, 18);
}

int mnet_proto_encode_start(uint8_t* buf, int cap, uint32_t magic, uint32_t session, uint32_t start_tick) {
    if (!room(buf, cap, 20, 14)) return -1;
    header(buf, magic, MNET_START, session);
    // The tick fills bytes 10 to 13, where other kinds keep their slot, so a START names no slot.
    proto_put32(buf + 10, start_tick);
    return seal(buf, 14);
}

int mnet_proto_encode_input(uint8_t* buf, int cap, uint32_t magic, uint32_t session, uint8_t slot, uint16_t epoch,
                            uint32_t ack_tick, const MNetInputRecord* records, int n) {
    const int at = input_body(buf, cap, magic, session, slot, epoch, ack_tick, records, n);
    return at < 0 ? -1 : seal(buf, at);
}

// Adds a count byte and m ticks after the records. A count outside 3 to 8 is refused here because
// the decoder knows an ack block by that range.
int mnet_proto_encode_input_acks(uint8_t* buf, int cap, uint32_t magic, uint32_t session, uint8_t slot, uint16_t epoch,
                                 uint32_t ack_tick, const MNetInputRecord* records, int n, const uint32_t* acks,
                                 int m) {
    if (!acks || m < 3 || m > 8) return -1;
    const int at = input_body(buf, cap, magic, session, slot, epoch, ack_tick, records, n);
    // This can fail after the records were written, so on -1 the buffer's contents are undefined
    // for the caller. One 32-byte record ends at 56; with 4 acks the datagram takes 56 + 17 + 4 =
    // 77 bytes.
    if (at < 0 || at + 1 + 4 * m + 4 > cap) return -1;
    buf[at] = uint8_t(m);
    for (int i = 0; i < m; ++i) proto_put32(buf + at + 1 + 4 * i, acks[i]);
    return seal(buf, at + 1 + 4 * m);
}

// The general form: m = 0 leaves the ack block out, and a null or empty tail leaves the tail out,
// so with neither the result is a plain INPUT.
int mnet_proto_encode_input_tail(uint8_t* buf, int cap, uint32_t magic, uint32_t session, uint8_t slot, uint16_t epoch,
                                 uint32_t ack_tick, const MNetInputRecord* records, int n, const uint32_t* acks, int m,
                                 const MNetInputTail* tail) {
    if (m != 0 && (!acks || m < 3 || m > 8)) return -1;
    const int confirms = tail ? tail->confirm_count : 0, commits = tail ? tail->commit_count : 0;
    if (confirms > kMNetTailConfirms || commits > kMNetTailCommits) return -1;
    int at = input_body(buf, cap, magic, session, slot, epoch, ack_tick, records, n);
    const int block = m ? 1 + 4 * m : 0;
    // Tag and two counts, then 8 bytes a pair: two confirms and one commit make 27. With no pairs
    // the three leading bytes are omitted too, since the decoder refuses an empty tail.
    const int tail_len = confirms + commits ? 3 + 8 * (confirms + commits) : 0;
    if (at < 0 || at + block + tail_len + 4 > cap) return -1;
    if (m) {
        buf[at] = uint8_t(m);
        for (int i = 0; i < m; ++i) proto_put32(buf + at + 1 + 4 * i, acks[i]);
        at += block;
    }
    if (tail_len) {
        buf[at] = kMNetInputTailTag;
        buf[at + 1] = uint8_t(confirms);
        buf[at + 2] = uint8_t(commits);
        at += 3;
        // Confirms go before commits, and the decoder relies on that order; the pairs carry no
        // mark of their own.
        for (int i = 0; i < confirms; ++i, at += 8) {
            proto_put32(buf + at, tail->confirms[i][0]);
            proto_put32(buf + at + 4, tail->confirms[i][1]);
        }
        for (int i = 0; i < commits; ++i, at += 8) {
            proto_put32(buf + at, tail->commits[i][0]);
            proto_put32(buf + at + 4, tail->commits[i][1]);
        }
    }
    return seal(buf, at);
}

int mnet_proto_encode_delay_sync(uint8_t* buf, int cap, uint32_t magic, uint32_t session, uint8_t delay,
                                 uint32_t tick) {
    if (!room(buf, cap, 24, 18)) return -1;
    header(buf, magic, MNET_DELAY_SYNC, session);
    buf[10] = delay;
    proto_put32(buf + 14, tick);
    return seal(buf, 18);
}

int mnet_proto_encode_input_confirm(uint8_t* buf, int cap, uint32_t magic, uint32_t session, uint8_t slot,
                                    uint16_t epoch, uint32_t tick, uint32_t digest) {
    if (!room(buf, cap, 28, 22)) return -1;
    header(buf, magic, MNET_INPUT_CONFIRM, session);
    buf[10] = slot;
    // The epoch sits at bytes 11 and 12 here, one lower than in an INPUT; the decoder reads it
    // from the same place.
    put16(buf + 11, epoch);
    proto_put32(buf + 14, tick);
    proto_put32(buf + 18, digest);
    return seal(buf, 22);
}

int mnet_proto_encode_state_begin(uint8_t* buf, int cap, uint32_t magic, uint32_t session, uint8_t slot, uint8_t kind,
                                  uint8_t tag, uint32_t id, uint32_t size, uint32_t checksum) {
    if (!room(buf, cap, 32, 26)) return -1;
    header(buf, magic, MNET_STATE_BEGIN, session);
    buf[10] = slot;
    buf[11] = kind;
    buf[12] = tag;
    proto_put32(buf + 14, id);
    proto_put32(buf + 18, size);
    proto_put32(buf + 22, checksum);
    return seal(buf, 26);
}

// Takes 1 to kMNetChunkBytes bytes and copies them behind a 26-byte head. `offset` is passed on as
// given, with no check against the size announced in STATE_BEGIN.
int mnet_proto_encode_state_chunk(uint8_t* buf, int cap, uint32_t magic, uint32_t session, uint8_t slot, uint32_t id,
                                  uint32_t offset, const void* data, int len) {
    if (!data || len < 1 || len > kMNetChunkBytes || !room(buf, cap, len + 30, 26)) return -1;
    header(buf, magic, MNET_STATE_CHUNK, session);
    buf[10] = slot;
    proto_put32(buf + 14, id);
    proto_put32(buf + 18, offset);
    put16(buf + 22, uint32_t(len));
    std::memcpy(buf + 26, data, size_t(len));
    return seal(buf, 26 + len);
}

int mnet_proto_encode_state_ack(uint8_t* buf, int cap, uint32_t magic, uint32_t session, uint8_t slot, uint32_t id,
                                uint32_t acked) {
    if (!room(buf, cap, 26, 22)) return -1;
    header(buf, magic, MNET_STATE_ACK, session);
    buf[10] = slot;
    proto_put32(buf + 14, id);
    proto_put32(buf + 18, acked);
    return seal(buf, 22);
}

int mnet_proto_encode_state_probe(uint8_t* buf, int cap, uint32_t magic, uint32_t session, uint8_t slot, uint8_t kind,
                                  uint8_t tag, uint32_t size, uint32_t checksum) {
    return probe_like(buf, cap, magic, MNET_STATE_PROBE, session, slot, kind, tag, 0, size, checksum);
}

// The plain probe with a mask in byte 13; a mask of 0 gives the identical datagram.
int mnet_proto_encode_state_probe_ex(uint8_t* buf, int cap, uint32_t magic, uint32_t session, uint8_t slot,
                                     uint8_t kind, uint8_t tag, uint32_t size, uint32_t checksum,
                                     uint8_t replied_mask) {
    return probe_like(buf, cap, magic, MNET_STATE_PROBE, session, slot, kind, tag, replied_mask, size, checksum);
}

int mnet_proto_encode_state_probe_reply(uint8_t* buf, int cap, uint32_t magic, uint32_t session, uint8_t slot,
                                        uint8_t kind, uint8_t tag, uint32_t size, uint32_t checksum, uint8_t match) {
    return probe_like(buf, cap, magic, MNET_STATE_PROBE_REPLY, session, slot, kind, tag, match ? 1 : 0, size, checksum);
}

int mnet_proto_encode_state_probe_done(uint8_t* buf, int cap, uint32_t magic, uint32_t session, uint8_t slot,
                                       uint8_t kind, uint8_t tag, uint32_t size, uint32_t checksum) {
    return probe_like(buf, cap, magic, MNET_STATE_PROBE_DONE, session, slot, kind, tag, 0, size, checksum);
}

int mnet_proto_encode_sio_multi_xfer(uint8_t* buf, int cap, uint32_t magic, uint32_t session, uint8_t slot,
                                     uint8_t code, uint32_t value, uint16_t first, uint16_t second) {
    if (!room(buf, cap, 24, 20)) return -1;
    header(buf, magic, MNET_SIO_MULTI_XFER, session);
    buf[10] = slot;
    buf[11] = code;
    // The value starts at byte 12 and so takes over the header's last two bytes.
    proto_put32(buf + 12, value);
    put16(buf + 16, first);
    put16(buf + 18, second);
    return seal(buf, 20);
}

int mnet_proto_encode_rb_sync(uint8_t* buf, int cap, uint32_t magic, uint32_t session, uint8_t slot, uint32_t epoch_id,
                              uint32_t w1, uint32_t w2, uint32_t w3, uint8_t seat, uint8_t kind, uint8_t flags) {
    if (!room(buf, cap, 36, 30)) return -1;
    header(buf, magic, MNET_RB_SYNC, session);
    buf[10] = slot;
    buf[11] = seat;
    buf[12] = kind;
    buf[13] = flags;
    // This 32-bit id is the first of four words and is decoded into rb_words[0]. It is apart from
    // the 16-bit epoch that mnet_proto_tag_rb_epoch may append.
    proto_put32(buf + 14, epoch_id);
    proto_put32(buf + 18, w1);
    proto_put32(buf + 22, w2);
    proto_put32(buf + 26, w3);
    return seal(buf, 30);
}

// Sends at most 24 rows and silently leaves out the rest, so a caller with more has to split them
// and advance first_tick. A full one is 30 + 216 + 4 = 250 bytes.
int mnet_proto_encode_rb_seal_rows(uint8_t* buf, int cap, uint32_t magic, uint32_t session, uint8_t slot, uint32_t w0,
                                   uint32_t w1, uint32_t w2, uint8_t value, uint32_t first_tick,
                                   const uint8_t (*rows)[10], int n) {
    if (n < 0) n = 0;
    if (n > 24) n = 24;
    if (n > 0 && !rows) return -1;
    const int body = 30 + 9 * n;
    if (!room(buf, cap, body + 4, body)) return -1;
    header(buf, magic, MNET_RB_SEAL_ROWS, session);
    buf[10] = slot;
    buf[11] = value;
    put16(buf + 12, uint32_t(n));
    proto_put32(buf + 14, w0);
    proto_put32(buf + 18, w1);
    proto_put32(buf + 22, w2);
    proto_put32(buf + 26, first_tick);
    // Rows are 10 bytes apart in memory but 9 on the wire; the tenth byte is not sent.
    for (int i = 0; i < n; ++i) std::memcpy(buf + 30 + 9 * i, rows[i], 9);
    return seal(buf, body);
}

int mnet_proto_encode_rb_baseline(uint8_t* buf, int cap, uint32_t magic, uint32_t session, uint8_t slot,
                                  const uint32_t words[6]) {
    if (!words || !room(buf, cap, 40, 36)) return -1;
    header(buf, magic, MNET_RB_BASELINE, session);
    buf[10] = slot;
    // The six words begin at byte 12 and run to 36, where the decoder expects the body to end or
    // an epoch tag to follow.
    for (int i = 0; i < 6; ++i) proto_put32(buf + 12 + 4 * i, words[i]);
    return seal(buf, 36);
}

int mnet_proto_encode_rb_post(uint8_t* buf, int cap, uint32_t magic, uint32_t session, uint8_t slot,
                              const uint32_t words[4], uint8_t flag) {
    if (!words || !room(buf, cap, 32, 28)) return -1;
    header(buf, magic, MNET_RB_POST, session);
    buf[10] = slot;
    buf[11] = flag ? 1 : 0;
    for (int i = 0; i < 4; ++i) proto_put32(buf + 12 + 4 * i, words[i]);
    return seal(buf, 28);
}

int mnet_proto_encode_rb_frame_commit(uint8_t* buf, int cap, uint32_t magic, uint32_t session, uint8_t slot,
                                      uint32_t w0, uint32_t w1) {
    if (!room(buf, cap, 24, 20)) return -1;
    header(buf, magic, MNET_RB_FRAME_COMMIT, session);
    buf[10] = slot;
    proto_put32(buf + 12, w0);
    proto_put32(buf + 16, w1);
    return seal(buf, 20);
}

int mnet_proto_encode_rb_resolved(uint8_t* buf, int cap, uint32_t magic, uint32_t session, uint8_t slot,
                                  uint32_t tick) {
    if (!room(buf, cap, 20, 16)) return -1;
    header(buf, magic, MNET_RB_RESOLVED, session);
    buf[10] = slot;
    proto_put32(buf + 12, tick);
    return seal(buf, 16);
}

// Null counts as an empty text. A text over 1,023 bytes is cut, possibly within a multi-byte
// character; the length goes ahead of it and no terminator is sent.
int mnet_proto_encode_modset(uint8_t* buf, int cap, uint32_t magic, uint32_t session, uint8_t slot, const char* text) {
    size_t n = text ? std::strlen(text) : 0;
    if (n > 1023) n = 1023;
    if (!room(buf, cap, int(18 + n), 14)) return -1;
    header(buf, magic, MNET_MODSET, session);
    buf[10] = slot;
    put16(buf + 12, uint32_t(n));
    if (n) std::memcpy(buf + 14, text, n);
    return seal(buf, int(14 + n));
}

int mnet_proto_encode_modset_ack(uint8_t* buf, int cap, uint32_t magic, uint32_t session, uint8_t slot, uint8_t status,
                                 const char* text) {
    size_t n = text ? std::strlen(text) : 0;
    // Kept to 95 bytes because the receiver refuses 96 or more.
    if (n > 95) n = 95;
    if (!room(buf, cap, int(18 + n), 14)) return -1;
    header(buf, magic, MNET_MODSET_ACK, session);
    buf[10] = slot;
    buf[11] = status;
    buf[12] = uint8_t(n);
    if (n) std::memcpy(buf + 14, text, n);
    return seal(buf, int(14 + n));
}

// Gives 0 for a good datagram and -1 otherwise, when *m may be partly filled and only the return
// value counts. After an INPUT the fields from `delay` on keep what they held before, so a reused
// message must be read by its kind.
int mnet_proto_decode(const uint8_t* buf, int len, uint32_t magic, MNetMessage* m) {
    // 18 bytes are a header and a trailer, so the reads of bytes 0 to 13 below need no further
    // check.
    if (!m || !buf || len < 18 || len > kMNetMaxDatagram) return -1;
    // Clearing all 3.5 KB took a third of an INPUT's decode.
    std::memset(m, 0, get16(buf + 4) == MNET_INPUT ? offsetof(MNetMessage, delay) : sizeof *m);
    if (proto_get32(buf) != magic) return -1;
    m->kind = get16(buf + 4);
    m->session = proto_get32(buf + 6);
    const int body_end = len - 4;
    // INPUT, the datagram of every tick, is read while its checksum runs and
    // refused at the end when the checksum fails; the others check it first.
    Fnv sum;
    // For kinds other than INPUT, nothing of the body is used before the checksum matches.
    if (m->kind != MNET_INPUT && proto_get32(buf + body_end) != sum.finish(buf, size_t(body_end))) return -1;
    m->h10 = buf[10];
    m->h11 = buf[11];
    m->h12 = buf[12];
    m->h13 = buf[13];
    int rb_end = -1;  // where an rb kind's body ends, for the epoch-tag rule
    switch (m->kind) {
        case MNET_HELLO:
            // A HELLO without caps has its trailer at byte 14, and those four bytes must not be
            // taken for caps.
            if (body_end >= 18) m->hello_caps = proto_get32(buf + 14);
            break;
        case MNET_READY: break;
        case MNET_BYE:
            // A reason without its tick is a plain leave.
            if (buf[11] && body_end >= 18) {
                m->bye_reason = buf[11];
                m->bye_tick = proto_get32(buf + 14);
            }
            break;
        case MNET_START: m->start_tick = proto_get32(buf + 10); break;
        case MNET_INPUT: {
            m->epoch = 0;
            // 18 fixed bytes and the trailer; with that, the epoch and the ack tick can be read.
            if (len < 22) return -1;
            const int n = buf[11];
            if (n < 1 || n > kMNetMaxInputEntries) return -1;
            m->epoch = get16(buf + 12);
            m->ack_tick = proto_get32(buf + 14);
            int at = 18;
            for (int i = 0; i < n; ++i) {
                // Carries the checksum up to the record about to be read, in whole blocks: at = 18
                // covers bytes 0 to 15, and the rest waits for a later call or for finish.
                sum.blocks(buf, size_t(at < body_end ? at : body_end));
                // The 6 bytes of tick and length must lie before the trailer before the length can
                // be read; the next test then does the same for the payload.
                if (at + 6 > body_end) return -1;
                const uint16_t l = get16(buf + at + 4);
                if (l > 32 || at + 6 + l > body_end) return -1;
                MNetInputRecord& r = m->records[i];
                r.tick = proto_get32(buf + at);
                r.len = l;
                // A full pad report is the common case: a fixed-size copy
                // the compiler inlines.
                if (l == 32) std::memcpy(r.payload, buf + at + 6, 32);
                else std::memcpy(r.payload, buf + at + 6, l);
                // Not on the wire; mnet_ring_store ignores a record without it.
                r.present = 1;
                at += 6 + l;
            }
            m->record_count = uint8_t(n);
            // An ack block is known only by its count, so kMNetInputTailTag has to stay outside 3
            // to 8, or a tail would be read as acks.
            if (at != body_end && buf[at] >= 3 && buf[at] <= 8) {
                const int acks = buf[at];
                if (body_end - (at + 1) < 4 * acks) return -1;
                m->ack_count = uint8_t(acks);
                for (int i = 0; i < acks; ++i) m->acks[i] = proto_get32(buf + at + 1 + 4 * i);
                at += 1 + 4 * acks;
            }
            // The tail, exact to the trailer; a peer that announced no
            // tail never gets one, and an empty one is never sent.
            if (at != body_end) {
                if (body_end - at < 3 || buf[at] != kMNetInputTailTag) return -1;
                const int confirms = buf[at + 1], commits = buf[at + 2];
                // The pairs must end exactly at the trailer: one confirm and two commits need 24
                // bytes after the three leading ones, no more and no fewer.
                if (confirms > kMNetTailConfirms || commits > kMNetTailCommits || confirms + commits == 0 ||
                    body_end - (at + 3) != 8 * (confirms + commits))
                    return -1;
                at += 3;
                MNetInputTail& tail = m->tail;
                tail.confirm_count = uint8_t(confirms);
                tail.commit_count = uint8_t(commits);
                for (int i = 0; i < confirms; ++i, at += 8) {
                    tail.confirms[i][0] = proto_get32(buf + at);
                    tail.confirms[i][1] = proto_get32(buf + at + 4);
                }
                for (int i = 0; i < commits; ++i, at += 8) {
                    tail.commits[i][0] = proto_get32(buf + at);
                    tail.commits[i][1] = proto_get32(buf + at + 4);
                }
                m->has_tail = 1;
            }
            // The fields above came from unproven bytes, so on a mismatch the whole message is
            // wiped. Only the kind and session are put back, and these are no more proven than the
            // rest.
            if (proto_get32(buf + body_end) != sum.finish(buf, size_t(body_end))) {
                const uint16_t kind = m->kind;
                const uint32_t session = m->session;
                std::memset(m, 0, sizeof *m);
                m->kind = kind;
                m->session = session;
                return -1;
            }
            break;
        }
        case MNET_DELAY_SYNC:
            if (len < 22) return -1;
            m->delay = buf[10];
            m->delay_tick = proto_get32(buf + 14);
            break;
        case MNET_INPUT_CONFIRM:
            if (len < 26) return -1;
            m->epoch = get16(buf + 11);
            m->confirm_tick = proto_get32(buf + 14);
            m->confirm_digest = proto_get32(buf + 18);
            break;
        case MNET_STATE_BEGIN:
            if (len < 30) return -1;
            m->xfer_kind = buf[11];
            m->xfer_tag = buf[12];
            m->xfer_id = proto_get32(buf + 14);
            m->xfer_size = proto_get32(buf + 18);
            m->xfer_checksum = proto_get32(buf + 22);
            break;
        case MNET_STATE_CHUNK: {
            if (len < 30) return -1;
            const uint16_t l = get16(buf + 22);
            // The length must fit between the 26-byte head and the trailer: a 130-byte datagram
            // can carry at most 100. The first two tests keep the copy within kMNetChunkBytes.
            if (l < 1 || l > kMNetChunkBytes || l > len - 30) return -1;
            m->xfer_id = proto_get32(buf + 14);
            m->chunk_offset = proto_get32(buf + 18);
            m->chunk_len = l;
            std::memcpy(m->chunk, buf + 26, l);
            break;
        }
        case MNET_STATE_ACK:
            if (len < 26) return -1;
            m->xfer_id = proto_get32(buf + 14);
            m->acked = proto_get32(buf + 18);
            break;
        case MNET_STATE_PROBE:
        case MNET_STATE_PROBE_REPLY:
        case MNET_STATE_PROBE_DONE:
            if (len < 26) return -1;
            m->xfer_kind = buf[11];
            m->xfer_tag = buf[12];
            // Byte 13 means something else in each kind, so it goes to a different field; a
            // PROBE_DONE's is ignored.
            if (m->kind == MNET_STATE_PROBE_REPLY) m->probe_match = buf[13] ? 1 : 0;
            else if (m->kind == MNET_STATE_PROBE) m->probe_replied = buf[13];
            m->xfer_size = proto_get32(buf + 14);
            m->xfer_checksum = proto_get32(buf + 18);
            break;
        case MNET_SIO_MULTI_XFER:
            if (len < 24) return -1;
            m->sio_code = buf[11];
            m->sio_value = proto_get32(buf + 12);
            m->sio_first = get16(buf + 16);
            m->sio_second = get16(buf + 18);
            break;
        case MNET_RB_SYNC:
            if (len < 34) return -1;
            m->rb_seat = buf[11];
            m->rb_kind = buf[12];
            m->rb_flags = buf[13];
            for (int i = 0; i < 4; ++i) m->rb_words[i] = proto_get32(buf + 14 + 4 * i);
            rb_end = 30;
            break;
        case MNET_RB_SEAL_ROWS: {
            if (len < 34) return -1;
            const uint16_t n = get16(buf + 12);
            // The row count is bounded before it is trusted as a size: 3 rows need 27 bytes past
            // the 34 of head and trailer.
            if (n > 24 || 9 * n > len - 34) return -1;
            m->seal_value = buf[11];
            m->seal_count = n;
            for (int i = 0; i < 3; ++i) m->rb_words[i] = proto_get32(buf + 14 + 4 * i);
            m->seal_first_tick = proto_get32(buf + 26);
            for (int i = 0; i < n; ++i) std::memcpy(m->seal_rows[i], buf + 30 + 9 * i, 9);
            // The body's end moves with the row count, and the epoch tag is looked for there.
            rb_end = 30 + 9 * n;
            break;
        }
        case MNET_RB_BASELINE:
            if (len < 40) return -1;
            for (int i = 0; i < 6; ++i) m->rb_words[i] = proto_get32(buf + 12 + 4 * i);
            rb_end = 36;
            break;
        case MNET_RB_POST:
            if (len < 32) return -1;
            m->post_flag = buf[11] ? 1 : 0;
            for (int i = 0; i < 4; ++i) m->rb_words[i] = proto_get32(buf + 12 + 4 * i);
            rb_end = 28;
            break;
        case MNET_RB_FRAME_COMMIT:
            if (len < 24) return -1;
            m->rb_words[0] = proto_get32(buf + 12);
            m->rb_words[1] = proto_get32(buf + 16);
            rb_end = 20;
            break;
        case MNET_RB_RESOLVED:
            if (len < 20) return -1;
            m->rb_words[0] = proto_get32(buf + 12);
            rb_end = 16;
            break;
        case MNET_MODSET: {
            const uint16_t n = get16(buf + 12);
            // At most 1,023, so that the terminator below lands at index 1,023 or lower.
            if (n >= 1024 || n > len - 18) return -1;
            m->modset_len = n;
            std::memcpy(m->modset, buf + 14, n);
            m->modset[n] = 0;
            break;
        }
        case MNET_MODSET_ACK: {
            const uint8_t n = buf[12];
            if (n >= 96 || n > len - 18) return -1;
            m->modset_status = buf[11];
            m->modset_len = n;
            std::memcpy(m->modset_ack, buf + 14, n);
            m->modset_ack[n] = 0;
            break;
        }
        default: return -1;
    }
    // An rb body is followed by nothing or by a 2-byte epoch; other lengths are refused. Without a
    // tag `epoch` stays 0 from the clearing above, so an untagged datagram and one tagged with
    // epoch 0 look alike.
    if (rb_end >= 0) {
        const int spare = body_end - rb_end;
        if (spare == 2) m->epoch = get16(buf + rb_end);
        else if (spare != 0) return -1;
    }
    return 0;
}

void mnet_ring_clear(MNetInputRing* ring) {
    if (ring) std::memset(ring, 0, sizeof *ring);
}

// The entry is chosen by tick modulo 128 and replaced whatever it held: tick 130 evicts tick 2.
// Late ticks are stored too, so an old record can push out a newer one.
void mnet_ring_store(MNetInputRing* ring, const MNetInputRecord* record) {
    if (!ring || !record || !record->present) return;
    MNetInputRecord& slot = ring->rec[record->tick % 128];
    // Must be worked out before the copy, which may destroy the highest record.
    const bool was_highest = slot.present && slot.tick == ring->highest;
    slot = *record;
    // Equality belongs here: it covers a repeat of the highest tick and a first record at tick 0.
    if (record->tick >= ring->highest) {
        ring->highest = record->tick;
    } else if (was_highest) {
        // A lower tick took the highest one's entry: look again.
        uint32_t best = 0;
        // Runs only in the rare case that, say, tick 72 replaces a highest tick of 200, both being
        // entry 72. The new record is already in place and takes part in the search.
        for (const MNetInputRecord& r : ring->rec)
            if (r.present && r.tick > best) best = r.tick;
        ring->highest = best;
    }
}

// The stored tick is compared because ticks 128 apart share an entry; an overwritten one reads as
// absent. `out` may be null to test for presence only.
int mnet_ring_get(const MNetInputRing* ring, uint32_t tick, MNetInputRecord* out) {
    if (!ring) return 0;
    const MNetInputRecord& r = ring->rec[tick % 128];
    if (!r.present || r.tick != tick) return 0;
    if (out) *out = r;
    return 1;
}

// 0 stands for an empty ring as well as for a highest tick of 0; mnet_ring_get for tick 0 tells
// them apart.
uint32_t mnet_ring_highest_valid(const MNetInputRing* ring) { return ring ? ring->highest : 0; }
