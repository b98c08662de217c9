// The session datagram decoder, which reads whatever arrives on the netplay
// socket (INPUT's ack block and tail, HELLO's capability word and BYE's
// reason included): any bytes decode or are refused, and what decodes
// encodes again to a datagram that decodes to the same message.
#include <cstring>
#include <memory>

#include "fuzz_support.h"
#include "psx_mnet.h"

namespace {

// Decodes a datagram, encodes the message again with the encoder of its kind, decodes the result
// and compares the two messages byte for byte. An input goes through this as it stands and, if its
// length allows, once more with a computed checksum appended. A datagram refused at the first
// decode ends the check quietly; after that, a failed encode, a failed second decode or a
// difference traps.
constexpr uint32_t kMagic = kMNetMagic;

// Returns the datagram's length, or a negative value on failure. A kind without a case gives -1,
// which check treats as a trap, so a kind the decoder starts to accept needs a case here too. Most
// kinds return straight from their encoder; the RB kinds set n and break, so that they all pass
// through the epoch tagging at the end.
int reencode(const MNetMessage& m, uint8_t* b, int cap) {
    const uint32_t sid = m.session;
    int n = -1;
    switch (m.kind) {
        case MNET_HELLO:
            // The plain encoder takes no capability word, so it serves the messages whose
            // hello_caps is zero.
            if (m.hello_caps)
                return mnet_proto_encode_hello_caps(b, cap, kMagic, sid, m.h10, m.h11, m.h12, m.hello_caps);
            return mnet_proto_encode_hello(b, cap, kMagic, sid, m.h10, m.h11, m.h12);
        case MNET_READY: return mnet_proto_encode_ready(b, cap, kMagic, sid, m.h10);
        case MNET_BYE: return mnet_proto_encode_bye_reason(b, cap, kMagic, sid, m.h10, m.bye_reason, m.bye_tick);
        case MNET_START: return mnet_proto_encode_start(b, cap, kMagic, sid, m.start_tick);
        case MNET_INPUT:
            // The tail is tested before the acks because its encoder takes both. With the order
            // swapped, a message that has acks and a tail would be encoded without its tail and
            // fail the comparison.
            if (m.has_tail)
                return mnet_proto_encode_input_tail(b, cap, kMagic, sid, m.h10, m.epoch, m.ack_tick, m.records,
                                                    m.record_count, m.acks, m.ack_count, &m.tail);
            if (m.ack_count)
                return mnet_proto_encode_input_acks(b, cap, kMagic, sid, m.h10, m.epoch, m.ack_tick, m.records,
                                                    m.record_count, m.acks, m.ack_count);
            return mnet_proto_encode_input(b, cap, kMagic, sid, m.h10, m.epoch, m.ack_tick, m.records, m.record_count);
        case MNET_DELAY_SYNC: return mnet_proto_encode_delay_sync(b, cap, kMagic, sid, m.delay, m.delay_tick);
        case MNET_INPUT_CONFIRM:
            return mnet_proto_encode_input_confirm(b, cap, kMagic, sid, m.h10, m.epoch, m.confirm_tick,
                                                   m.confirm_digest);
        case MNET_STATE_BEGIN:
            return mnet_proto_encode_state_begin(b, cap, kMagic, sid, m.h10, m.xfer_kind, m.xfer_tag, m.xfer_id,
                                                 m.xfer_size, m.xfer_checksum);
        case MNET_STATE_CHUNK:
            return mnet_proto_encode_state_chunk(b, cap, kMagic, sid, m.h10, m.xfer_id, m.chunk_offset, m.chunk,
                                                 m.chunk_len);
        case MNET_STATE_ACK: return mnet_proto_encode_state_ack(b, cap, kMagic, sid, m.h10, m.xfer_id, m.acked);
        case MNET_STATE_PROBE:
            return mnet_proto_encode_state_probe_ex(b, cap, kMagic, sid, m.h10, m.xfer_kind, m.xfer_tag, m.xfer_size,
                                                    m.xfer_checksum, m.probe_replied);
        case MNET_STATE_PROBE_REPLY:
            return mnet_proto_encode_state_probe_reply(b, cap, kMagic, sid, m.h10, m.xfer_kind, m.xfer_tag, m.xfer_size,
                                                       m.xfer_checksum, m.probe_match);
        case MNET_STATE_PROBE_DONE:
            return mnet_proto_encode_state_probe_done(b, cap, kMagic, sid, m.h10, m.xfer_kind, m.xfer_tag, m.xfer_size,
                                                      m.xfer_checksum);
        case MNET_SIO_MULTI_XFER:
            return mnet_proto_encode_sio_multi_xfer(b, cap, kMagic, sid, m.h10, m.sio_code, m.sio_value, m.sio_first,
                                                    m.sio_second);
        case MNET_RB_SYNC:
            n = mnet_proto_encode_rb_sync(b, cap, kMagic, sid, m.h10, m.rb_words[0], m.rb_words[1], m.rb_words[2],
                                          m.rb_words[3], m.rb_seat, m.rb_kind, m.rb_flags);
            break;
        case MNET_RB_SEAL_ROWS:
            n = mnet_proto_encode_rb_seal_rows(b, cap, kMagic, sid, m.h10, m.rb_words[0], m.rb_words[1], m.rb_words[2],
                                               m.seal_value, m.seal_first_tick, m.seal_rows, m.seal_count);
            break;
        case MNET_RB_BASELINE: n = mnet_proto_encode_rb_baseline(b, cap, kMagic, sid, m.h10, m.rb_words); break;
        case MNET_RB_POST: n = mnet_proto_encode_rb_post(b, cap, kMagic, sid, m.h10, m.rb_words, m.post_flag); break;
        case MNET_RB_FRAME_COMMIT:
            n = mnet_proto_encode_rb_frame_commit(b, cap, kMagic, sid, m.h10, m.rb_words[0], m.rb_words[1]);
            break;
        case MNET_RB_RESOLVED: n = mnet_proto_encode_rb_resolved(b, cap, kMagic, sid, m.h10, m.rb_words[0]); break;
        case MNET_MODSET: return mnet_proto_encode_modset(b, cap, kMagic, sid, m.h10, m.modset);
        case MNET_MODSET_ACK:
            return mnet_proto_encode_modset_ack(b, cap, kMagic, sid, m.h10, m.modset_status, m.modset_ack);
        default: return -1;
    }
    // The RB encoders are not given the epoch, so it is added to the finished datagram in b. A
    // failed encode stops here, since n is passed on as that datagram's length.
    return n < 0 ? -1 : mnet_proto_tag_rb_epoch(b, n, cap, m.epoch);
}

// What a re-encoding keeps: header bytes 11-13 are the kind's own fields,
// and a text ends at its first NUL.
void normalise(MNetMessage& m) {
    // h10 is left alone, so it has to survive the round trip.
    m.h11 = m.h12 = m.h13 = 0;
    if (m.kind == MNET_MODSET || m.kind == MNET_MODSET_ACK) {
        char* text = m.kind == MNET_MODSET ? m.modset : m.modset_ack;
        const size_t cap = m.kind == MNET_MODSET ? sizeof m.modset : sizeof m.modset_ack;
        // Clears what follows the first NUL and sets the length to match: "ab", NUL, "cd" becomes
        // "ab" and zeros, with modset_len 2. Without a NUL, strnlen stops at cap and there is
        // nothing to clear.
        const size_t n = strnlen(text, cap);
        std::memset(text + n, 0, cap - n);
        m.modset_len = uint16_t(n);
    }
}

// Decodes one datagram; what decodes must encode to the same message.
void check(const uint8_t* data, size_t size) {
    // Allocated once and kept between calls, so each message still holds the previous datagram
    // until it is reset below.
    static auto first = std::make_unique<MNetMessage>();
    static auto second = std::make_unique<MNetMessage>();
    // An INPUT leaves what lies past its own fields as it was.
    *first = MNetMessage{};
    *second = MNetMessage{};
    // The length is passed as an int, so it is capped before the cast. The trap below tests the
    // real size: a datagram over kMNetMaxDatagram must not decode.
    if (mnet_proto_decode(data, int(size > 100000 ? 100000 : size), kMagic, first.get()) != 0) return;
    if (size > size_t(kMNetMaxDatagram)) __builtin_trap();
    uint8_t buf[kMNetMaxDatagram];
    const int n = reencode(*first, buf, sizeof buf);
    if (n < 0) __builtin_trap();
    if (mnet_proto_decode(buf, n, kMagic, second.get()) != 0) __builtin_trap();
    normalise(*first);
    normalise(*second);
    // Covers the whole struct, so a field added to MNetMessage is compared without a change here.
    // If its encoder does not carry it, normalise has to even it out, or good datagrams would
    // trap.
    if (std::memcmp(first.get(), second.get(), sizeof(MNetMessage)) != 0) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    check(data, size);
    // The same bytes with a trailer that fits them, so that the fuzzer gets
    // past the checksum into each kind's body.
    if (size >= 14 && size + 4 <= size_t(kMNetMaxDatagram)) {
        // The test above leaves room for the input and four checksum bytes: an input of
        // kMNetMaxDatagram - 4 bytes fills the array exactly.
        uint8_t sealed[kMNetMaxDatagram];
        std::memcpy(sealed, data, size);
        const uint32_t h = mnet_proto_checksum(data, size);
        // The checksum covers the input alone and is stored low byte first, so 0x11223344 is
        // appended as 44 33 22 11.
        for (int i = 0; i < 4; ++i) sealed[size + size_t(i)] = uint8_t(h >> (8 * i));
        check(sealed, size + 4);
    }
    return 0;
}

void kv_fuzz_seeds(std::vector<KvFuzzSeed>& out) {
    uint8_t b[kMNetMaxDatagram];
    auto add = [&](const char* name, int n) {
        // An encoder that fails adds no seed. The bytes are copied out of b, so the next encoder
        // can write over it.
        if (n > 0) out.push_back({name, std::vector<uint8_t>(b, b + n)});
    };
    add("hello", mnet_proto_encode_hello(b, sizeof b, kMagic, 1, 0, 2, 2));
    MNetInputRecord r[3] = {};
    // Three records for ticks 0, 1 and 2, each declaring 8 bytes that stay zero.
    for (int i = 0; i < 3; ++i) {
        r[i].tick = uint32_t(i);
        r[i].len = 8;
    }
    add("input", mnet_proto_encode_input(b, sizeof b, kMagic, 1, 1, 0, 0, r, 3));
    const uint32_t acks[3] = {1, 2, 3};
    add("input_acks", mnet_proto_encode_input_acks(b, sizeof b, kMagic, 1, 1, 0, 0, r, 2, acks, 3));
    add("hello_caps", mnet_proto_encode_hello_caps(b, sizeof b, kMagic, 1, 0, 2, 2, kMNetCapInputTail));
    MNetInputTail tail{};
    // The counts say how many entries are in use: two confirms and one commit. The same tail goes
    // into both seeds below, once without acks and once with three, so both forms of the tail
    // encoder's input are covered.
    tail.confirm_count = 2;
    tail.confirms[0][0] = 1;
    tail.confirms[1][0] = 2;
    tail.commit_count = 1;
    tail.commits[0][0] = 0;
    add("input_tail", mnet_proto_encode_input_tail(b, sizeof b, kMagic, 1, 1, 0, 0, r, 3, nullptr, 0, &tail));
    add("input_acks_tail", mnet_proto_encode_input_tail(b, sizeof b, kMagic, 1, 1, 0, 0, r, 2, acks, 3, &tail));
    const uint8_t chunk[40] = {7};
    add("chunk", mnet_proto_encode_state_chunk(b, sizeof b, kMagic, 1, 0, 5, 0, chunk, 40));
    // Only the first row is filled; the second is all zeros but is still sent, as the count passed
    // is 2.
    const uint8_t rows[2][10] = {{1, 2, 3, 4, 5, 6, 7, 8, 9, 0}};
    const int seal = mnet_proto_encode_rb_seal_rows(b, sizeof b, kMagic, 1, 0, 1, 2, 3, 4, 5, rows, 2);
    // Tags the datagram that the line above left in b, so nothing else may write to b between the
    // two calls.
    add("seal_rows_tagged", mnet_proto_tag_rb_epoch(b, seal, sizeof b, 3));
    add("modset", mnet_proto_encode_modset(b, sizeof b, kMagic, 1, 0, "mods"));
    add("bye_reason", mnet_proto_encode_bye_reason(b, sizeof b, kMagic, 1, 0, MNET_BYE_DIVERGED, 450));
}
