// The session datagrams byte for byte, the decoder's refusals, the input
// ring and the OS layer's text and random helpers.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "psx_mnet.h"

namespace {

// The tests pass the library's own magic to its encoders and decoder, and Wire writes the same
// constant. A changed kMNetMagic therefore moves both sides together and is not caught here, while
// a changed layout is.
constexpr uint32_t kMagic = kMNetMagic;
// The four bytes all differ, so a swapped byte order in the session field shows up in the
// comparison: it goes out as D4 C3 B2 A1.
constexpr uint32_t kSession = 0xA1B2C3D4u;

// A datagram written field by field from the wire table, with its own FNV.
struct Wire {
    // Holds the datagram so far, without its trailer until done() appends it.
    std::vector<uint8_t> b;
    // Keeps only the low 8 bits of v, which is what lets u16 and u32 pass their value down
    // unmasked.
    Wire& u8(uint32_t v) {
        b.push_back(uint8_t(v));
        return *this;
    }
    // Low byte first, so 0x0102 becomes 02 01. u32 builds on this and sends its low half first,
    // which makes 0x01020304 go out as 04 03 02 01.
    Wire& u16(uint32_t v) { return u8(v).u8(v >> 8); }
    Wire& u32(uint32_t v) { return u16(v).u16(v >> 16); }
    // Appends the characters without the terminating zero; the kinds that carry text send a length
    // field instead.
    Wire& bytes(const char* s) {
        for (; *s; ++s) u8(uint8_t(*s));
        return *this;
    }
    // The common header takes 10 bytes: magic at 0, kind at 4, session at 6. With the 4-byte
    // trailer, a body of 4 bytes gives an 18-byte datagram.
    Wire& head(uint16_t kind) { return u32(kMagic).u16(kind).u32(kSession); }
    // Ends the chain. The hash runs over the header and body before the trailer is appended, so
    // the trailer never covers itself. Call it once per Wire: a second call would hash the first
    // trailer as body and append another.
    std::vector<uint8_t> done() {
        uint32_t h = 0x811C9DC5u;
        for (uint8_t c : b) h = (h ^ c) * 0x01000193u;
        u32(h);
        return b;
    }
};

// One encoder's output beside the bytes the wire table demands. The bit-flip test reads only the
// expected side, so it does not depend on the encoders.
struct GoldenRow {
    const char* name;
    std::vector<uint8_t> encoded;
    std::vector<uint8_t> expected;
};

// An encoder's -1 becomes an empty vector, so a refusal shows up as a mismatch against the golden
// bytes instead of a copy with a negative length.
std::vector<uint8_t> enc(int n, const uint8_t* buf) {
    return n < 0 ? std::vector<uint8_t>{} : std::vector<uint8_t>(buf, buf + n);
}

std::vector<GoldenRow> golden_rows() {
    std::vector<GoldenRow> rows;
    // All rows share this buffer. That works because add copies the n encoded bytes out before the
    // next encoder overwrites them.
    uint8_t buf[kMNetMaxDatagram];
    auto add = [&](const char* name, int n, std::vector<uint8_t> expected) {
        rows.push_back({name, enc(n, buf), std::move(expected)});
    };
    // The body is 1, 2, 4 from the arguments and then a 3 that the encoder writes by itself.
    add("hello", mnet_proto_encode_hello(buf, 20, kMagic, kSession, 1, 2, 4),
        Wire().head(1).u8(1).u8(2).u8(4).u8(3).done());
    add("ready", mnet_proto_encode_ready(buf, 18, kMagic, kSession, 5), Wire().head(2).u8(5).u8(0).u16(0).done());
    add("start", mnet_proto_encode_start(buf, 20, kMagic, kSession, 0x01020304), Wire().head(3).u32(0x01020304).done());
    // One record with a payload and one with length 0, so the rows show that an empty record still
    // sends its tick and length, 6 bytes in all.
    MNetInputRecord recs[2] = {};
    recs[0].tick = 70;
    recs[0].len = 2;
    recs[0].payload[0] = 0xAA;
    recs[0].payload[1] = 0xBB;
    recs[1].tick = 71;
    recs[1].len = 0;
    // The sender and the record count come first, then the epoch 9 and the acknowledged tick 68.
    // Each record follows as tick, 16-bit length and just the payload bytes in use.
    add("input", mnet_proto_encode_input(buf, 64, kMagic, kSession, 1, 9, 68, recs, 2),
        Wire().head(4).u8(1).u8(2).u16(9).u32(68).u32(70).u16(2).u8(0xAA).u8(0xBB).u32(71).u16(0).done());
    // The middle value has all bits set, which checks that an ack travels as a plain 32-bit number
    // with no value filtered out.
    const uint32_t acks[3] = {5, 0xFFFFFFFFu, 7};
    add("input_acks", mnet_proto_encode_input_acks(buf, 64, kMagic, kSession, 2, 1, 3, recs + 1, 1, acks, 3),
        Wire().head(4).u8(2).u8(1).u16(1).u32(3).u32(71).u16(0).u8(3).u32(5).u32(0xFFFFFFFFu).u32(7).done());
    add("hello_caps", mnet_proto_encode_hello_caps(buf, 22, kMagic, kSession, 1, 2, 4, kMNetCapInputTail),
        Wire().head(1).u8(1).u8(2).u8(4).u8(3).u32(1).done());
    MNetInputTail tail{};
    tail.confirm_count = 1;
    tail.confirms[0][0] = 70;
    tail.confirms[0][1] = 0xC0FFEE01;
    tail.commit_count = 1;
    tail.commits[0][0] = 69;
    tail.commits[0][1] = 0xD16E5701;
    // The tail follows the last record directly when there is no ack block: tag 0x54, the two
    // counts, the confirm pairs, then the commit pairs.
    add("input_tail", mnet_proto_encode_input_tail(buf, 80, kMagic, kSession, 1, 9, 68, recs, 2, nullptr, 0, &tail),
        Wire()
            .head(4)
            .u8(1)
            .u8(2)
            .u16(9)
            .u32(68)
            .u32(70)
            .u16(2)
            .u8(0xAA)
            .u8(0xBB)
            .u32(71)
            .u16(0)
            .u8(0x54)
            .u8(1)
            .u8(1)
            .u32(70)
            .u32(0xC0FFEE01)
            .u32(69)
            .u32(0xD16E5701)
            .done());
    // The old commit pair stays in the array. Only the count is cleared, so the expected bytes
    // show that the encoder goes by the counts and not by what the arrays hold.
    tail.commit_count = 0;
    add("input_acks_tail",
        mnet_proto_encode_input_tail(buf, 80, kMagic, kSession, 2, 1, 3, recs + 1, 1, acks, 3, &tail),
        Wire()
            .head(4)
            .u8(2)
            .u8(1)
            .u16(1)
            .u32(3)
            .u32(71)
            .u16(0)
            .u8(3)
            .u32(5)
            .u32(0xFFFFFFFFu)
            .u32(7)
            .u8(0x54)
            .u8(1)
            .u8(0)
            .u32(70)
            .u32(0xC0FFEE01)
            .done());
    add("delay_sync", mnet_proto_encode_delay_sync(buf, 24, kMagic, kSession, 6, 1000),
        Wire().head(5).u8(6).u8(0).u16(0).u32(1000).done());
    add("input_confirm", mnet_proto_encode_input_confirm(buf, 28, kMagic, kSession, 1, 0x0102, 77, 0xDEADBEEF),
        Wire().head(6).u8(1).u16(0x0102).u8(0).u32(77).u32(0xDEADBEEF).done());
    add("bye", mnet_proto_encode_bye(buf, 18, kMagic, kSession, 3), Wire().head(7).u8(3).u8(0).u16(0).done());
    add("bye_reason", mnet_proto_encode_bye_reason(buf, 22, kMagic, kSession, 0, MNET_BYE_DIVERGED, 450),
        Wire().head(7).u8(0).u8(1).u16(0).u32(450).done());
    add("state_begin", mnet_proto_encode_state_begin(buf, 32, kMagic, kSession, 0, 2, 9, 0x11, 5000, 0x12345678),
        Wire().head(8).u8(0).u8(2).u8(9).u8(0).u32(0x11).u32(5000).u32(0x12345678).done());
    const uint8_t data[3] = {1, 2, 3};
    add("state_chunk", mnet_proto_encode_state_chunk(buf, 40, kMagic, kSession, 0, 0x11, 2240, data, 3),
        Wire().head(9).u8(0).u8(0).u16(0).u32(0x11).u32(2240).u16(3).u16(0).u8(1).u8(2).u8(3).done());
    add("state_ack", mnet_proto_encode_state_ack(buf, 26, kMagic, kSession, 1, 0x11, 1120),
        Wire().head(10).u8(1).u8(0).u16(0).u32(0x11).u32(1120).done());
    add("state_probe", mnet_proto_encode_state_probe_ex(buf, 28, kMagic, kSession, 0, 3, 4, 99, 0xCAFE, 0x06),
        Wire().head(11).u8(0).u8(3).u8(4).u8(6).u32(99).u32(0xCAFE).done());
    // The last argument is 7 but the wire byte is 1: any nonzero value is expected to shrink to a
    // flag here. The probe above, in contrast, sends its 6 unchanged.
    add("state_probe_reply", mnet_proto_encode_state_probe_reply(buf, 28, kMagic, kSession, 2, 3, 4, 99, 0xCAFE, 7),
        Wire().head(12).u8(2).u8(3).u8(4).u8(1).u32(99).u32(0xCAFE).done());
    add("sio_multi_xfer", mnet_proto_encode_sio_multi_xfer(buf, 24, kMagic, kSession, 1, 0x42, 0x01020304, 7, 8),
        Wire().head(13).u8(1).u8(0x42).u32(0x01020304).u16(7).u16(8).done());
    add("state_probe_done", mnet_proto_encode_state_probe_done(buf, 28, kMagic, kSession, 0, 3, 4, 99, 0xCAFE),
        Wire().head(14).u8(0).u8(3).u8(4).u8(0).u32(99).u32(0xCAFE).done());
    // The rollback kinds as the session sends them: tagged with epoch 0x0203.
    auto tagged = [&](const char* name, int n, Wire w) {
        // A failed encode is passed on as -1 and never reaches the tagging call. The tag grows the
        // datagram in place, hence the whole buffer size as its room.
        const int t = n < 0 ? -1 : mnet_proto_tag_rb_epoch(buf, n, sizeof buf, 0x0203);
        // The epoch sits between the body and a single trailer, so tagging has to replace the
        // encoder's checksum with one that covers the two new bytes. w is a copy, which leaves
        // done() free to modify it.
        add(name, t, w.u16(0x0203).done());
    };
    // Argument order and wire order differ: the three small values 2, 3, 4 come last in the call
    // but go out as bytes ahead of the four ticks-sized words.
    tagged("rb_sync", mnet_proto_encode_rb_sync(buf, 36, kMagic, kSession, 1, 10, 11, 12, 13, 2, 3, 4),
           Wire().head(20).u8(1).u8(2).u8(3).u8(4).u32(10).u32(11).u32(12).u32(13));
    // Rows are 10 bytes apart in memory but send 9 bytes each. The 0xEE in the tenth place must
    // not turn up in the datagram; it would if the encoder copied the rows as one block.
    const uint8_t seal[2][10] = {{1, 2, 3, 4, 5, 6, 7, 8, 9, 0xEE}, {9, 8, 7, 6, 5, 4, 3, 2, 1, 0xEE}};
    tagged("rb_seal_rows", mnet_proto_encode_rb_seal_rows(buf, 60, kMagic, kSession, 1, 20, 21, 22, 5, 300, seal, 2),
           Wire()
               .head(21)
               .u8(1)
               .u8(5)
               .u16(2)
               .u32(20)
               .u32(21)
               .u32(22)
               .u32(300)
               .u8(1)
               .u8(2)
               .u8(3)
               .u8(4)
               .u8(5)
               .u8(6)
               .u8(7)
               .u8(8)
               .u8(9)
               .u8(9)
               .u8(8)
               .u8(7)
               .u8(6)
               .u8(5)
               .u8(4)
               .u8(3)
               .u8(2)
               .u8(1));
    const uint32_t six[6] = {1, 2, 3, 4, 5, 6};
    tagged("rb_baseline", mnet_proto_encode_rb_baseline(buf, 40, kMagic, kSession, 1, six),
           Wire().head(22).u8(1).u8(0).u32(1).u32(2).u32(3).u32(4).u32(5).u32(6));
    // Takes the same six-word array as the baseline but sends only the first four words, after the
    // flag byte.
    tagged("rb_post", mnet_proto_encode_rb_post(buf, 32, kMagic, kSession, 1, six, 1),
           Wire().head(23).u8(1).u8(1).u32(1).u32(2).u32(3).u32(4));
    tagged("rb_frame_commit", mnet_proto_encode_rb_frame_commit(buf, 24, kMagic, kSession, 1, 7, 8),
           Wire().head(24).u8(1).u8(0).u32(7).u32(8));
    tagged("rb_resolved", mnet_proto_encode_rb_resolved(buf, 20, kMagic, kSession, 1, 99),
           Wire().head(25).u8(1).u8(0).u32(99));
    add("modset", mnet_proto_encode_modset(buf, 64, kMagic, kSession, 1, "abc"),
        Wire().head(26).u8(1).u8(0).u16(3).bytes("abc").done());
    add("modset_ack", mnet_proto_encode_modset_ack(buf, 64, kMagic, kSession, 1, 2, "ok"),
        Wire().head(27).u8(1).u8(2).u8(2).u8(0).bytes("ok").done());
    return rows;
}

TEST(NetplayWire, EveryKindEncodesToItsGoldenBytesAndDecodesAgain) {
    for (const GoldenRow& row : golden_rows()) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(row.encoded, row.expected);
        MNetMessage m;
        // This decodes the encoder's own output, not the golden bytes. After a refused encode the
        // vector is empty, the decode fails and the assertion ends the test.
        ASSERT_EQ(mnet_proto_decode(row.encoded.data(), int(row.encoded.size()), kMagic, &m), 0);
        EXPECT_EQ(m.session, kSession);
        // Reads the kind back from offsets 4 and 5, low byte first, so no row needs a separate
        // expected kind.
        EXPECT_EQ(m.kind, uint16_t(row.expected[4] | row.expected[5] << 8));
        if (mnet_proto_is_rb_control(m.kind)) { EXPECT_EQ(m.epoch, 0x0203); }
    }
}

TEST(NetplayWire, DecodedFieldsMatchWhatWasSent) {
    uint8_t buf[kMNetMaxDatagram];
    MNetMessage m;
    MNetInputRecord r[1] = {};
    r[0].tick = 500;
    r[0].len = 8;
    std::memset(r[0].payload, 0x5A, 8);
    const uint32_t acks[4] = {1, 2, 3, 4};
    // Four acks and a single 8-byte record; the absence of a tail is checked as well, since the
    // byte after the records may open either an ack block or a tail.
    int n = mnet_proto_encode_input_acks(buf, sizeof buf, kMagic, kSession, 3, 7, 499, r, 1, acks, 4);
    ASSERT_EQ(mnet_proto_decode(buf, n, kMagic, &m), 0);
    EXPECT_EQ(m.h10, 3);
    EXPECT_EQ(m.epoch, 7);
    EXPECT_EQ(m.ack_tick, 499u);
    EXPECT_EQ(m.record_count, 1);
    EXPECT_EQ(m.records[0].tick, 500u);
    EXPECT_EQ(m.records[0].present, 1);
    EXPECT_EQ(m.ack_count, 4);
    EXPECT_EQ(m.acks[3], 4u);
    EXPECT_EQ(m.has_tail, 0);
    // The tail after the ack block, full to its limits.
    MNetInputTail tail{};
    // The checks on confirms[15] and commits[7] read the last pairs of a full tail: 600 + 15 = 615
    // and 400 + 7 = 407. An off-by-one in either loop, or commits read from the wrong offset,
    // changes them.
    tail.confirm_count = kMNetTailConfirms;
    tail.commit_count = kMNetTailCommits;
    for (int i = 0; i < kMNetTailConfirms; ++i) tail.confirms[i][0] = 600u + uint32_t(i), tail.confirms[i][1] = ~0u;
    for (int i = 0; i < kMNetTailCommits; ++i) tail.commits[i][0] = 400u + uint32_t(i), tail.commits[i][1] = 7;
    n = mnet_proto_encode_input_tail(buf, sizeof buf, kMagic, kSession, 3, 7, 499, r, 1, acks, 4, &tail);
    ASSERT_EQ(mnet_proto_decode(buf, n, kMagic, &m), 0);
    EXPECT_EQ(m.ack_count, 4);
    EXPECT_EQ(m.acks[3], 4u);
    ASSERT_EQ(m.has_tail, 1);
    EXPECT_EQ(m.tail.confirm_count, kMNetTailConfirms);
    EXPECT_EQ(m.tail.confirms[15][0], 615u);
    EXPECT_EQ(m.tail.commit_count, kMNetTailCommits);
    EXPECT_EQ(m.tail.commits[7][0], 407u);
    EXPECT_EQ(m.tail.commits[7][1], 7u);
    // One commit more than the array holds. The encoder has to refuse on the count, because
    // writing the pairs would read past the end of commits.
    tail.commit_count = kMNetTailCommits + 1;
    EXPECT_EQ(mnet_proto_encode_input_tail(buf, sizeof buf, kMagic, kSession, 3, 7, 499, r, 1, acks, 4, &tail), -1);
    // An empty tail is left off; the plain HELLO says no capability.
    tail = {};
    n = mnet_proto_encode_input_tail(buf, sizeof buf, kMagic, kSession, 3, 7, 499, r, 1, nullptr, 0, &tail);
    // Only the lengths are compared; the second call overwrites the first datagram in buf.
    EXPECT_EQ(n, mnet_proto_encode_input(buf, sizeof buf, kMagic, kSession, 3, 7, 499, r, 1));
    n = mnet_proto_encode_hello(buf, sizeof buf, kMagic, kSession, 0, 2, 2);
    ASSERT_EQ(mnet_proto_decode(buf, n, kMagic, &m), 0);
    EXPECT_EQ(m.hello_caps, 0u);
    // Sets the highest and the lowest bit, so a capability word cut to fewer bits or shifted would
    // not come back equal.
    n = mnet_proto_encode_hello_caps(buf, sizeof buf, kMagic, kSession, 0, 2, 2, 0x80000001u);
    ASSERT_EQ(mnet_proto_decode(buf, n, kMagic, &m), 0);
    EXPECT_EQ(m.hello_caps, 0x80000001u);
    // A BYE's reason and tick; the plain BYE, a reason without its tick and
    // one with a zero code read as a plain leave (as an older peer reads them all).
    n = mnet_proto_encode_bye_reason(buf, sizeof buf, kMagic, kSession, 1, MNET_BYE_DIVERGED, 0x01020304u);
    ASSERT_EQ(n, 22);
    ASSERT_EQ(mnet_proto_decode(buf, n, kMagic, &m), 0);
    EXPECT_EQ(m.h10, 1);
    EXPECT_EQ(m.bye_reason, MNET_BYE_DIVERGED);
    EXPECT_EQ(m.bye_tick, 0x01020304u);
    // A leave reason drops its tick and gives the length of the plain BYE. The second call writes
    // at buf + 64, clear of the first, so the order in which the two arguments are evaluated does
    // not matter.
    EXPECT_EQ(mnet_proto_encode_bye_reason(buf, sizeof buf, kMagic, kSession, 1, MNET_BYE_LEAVE, 7),
              mnet_proto_encode_bye(buf + 64, 18, kMagic, kSession, 1));
    // m still holds the diverged reason and its tick from the decode above. The zeros expected
    // here thus also prove that decoding resets both fields instead of leaving old values.
    for (const std::vector<uint8_t>& d :
         {Wire().head(7).u8(1).u8(0).u16(0).done(), Wire().head(7).u8(1).u8(1).u16(0).done(),
          Wire().head(7).u8(1).u8(0).u16(0).u32(450).done()}) {
        ASSERT_EQ(mnet_proto_decode(d.data(), int(d.size()), kMagic, &m), 0);
        EXPECT_EQ(m.kind, MNET_BYE);
        EXPECT_EQ(m.bye_reason, 0);
        EXPECT_EQ(m.bye_tick, 0u);
    }
    // Text that is too long is cut, not refused: 2000 characters become 1023, and 18 bytes of
    // framing bring the datagram to 1041.
    n = mnet_proto_encode_modset(buf, sizeof buf, kMagic, kSession, 0, std::string(2000, 'x').c_str());
    ASSERT_EQ(n, 18 + 1023);
    ASSERT_EQ(mnet_proto_decode(buf, n, kMagic, &m), 0);
    EXPECT_EQ(std::strlen(m.modset), 1023u);
}

// Flips one bit at a time of one datagram of every kind.
TEST(NetplayWire, EverySingleBitFlipIsRefused) {
    for (const GoldenRow& row : golden_rows()) {
        SCOPED_TRACE(row.name);
        std::vector<uint8_t> d = row.expected;
        MNetMessage m;
        // Covers the trailer too. Each FNV step is reversible for a given byte, so a single
        // changed byte always ends in a different hash, and no flip can slip through by collision.
        for (size_t bit = 0; bit < d.size() * 8; ++bit) {
            d[bit / 8] ^= uint8_t(1u << (bit % 8));
            EXPECT_EQ(mnet_proto_decode(d.data(), int(d.size()), kMagic, &m), -1) << "bit " << bit;
            // The same XOR again restores the bit, so each round differs from the golden datagram
            // in exactly one place.
            d[bit / 8] ^= uint8_t(1u << (bit % 8));
        }
    }
}

TEST(NetplayWire, MalformedDatagramsAreRefused) {
    MNetMessage m;
    uint8_t buf[kMNetMaxDatagram];
    const int hello = mnet_proto_encode_hello(buf, sizeof buf, kMagic, kSession, 0, 2, 2);
    // One byte below 18, the length of the shortest datagrams such as HELLO, READY and a plain
    // BYE.
    EXPECT_EQ(mnet_proto_decode(buf, 17, kMagic, &m), -1);
    EXPECT_EQ(mnet_proto_decode(buf, hello, kMagic + 1, &m), -1);
    EXPECT_EQ(mnet_proto_decode(nullptr, hello, kMagic, &m), -1);

    // A hand-built datagram and the result the decoder must give. name is a bare pointer, so it
    // has to point at a string literal that outlives the loops below.
    struct Case {
        const char* name;
        std::vector<uint8_t> d;
        int want;
    };
    // Appends one input record whose payload is zeros. The length written and the bytes appended
    // agree, so a refusal comes from the limit under test and not from a short datagram.
    auto entry = [](Wire& w, uint32_t tick, int len) {
        w.u32(tick).u16(uint32_t(len));
        for (int i = 0; i < len; ++i) w.u8(0);
    };
    // Every case ends in done() and so carries a correct checksum. The decoder gets past that
    // check, and the wanted -1 has to come from its checks on counts, lengths and kinds.
    std::vector<Case> cases;
    {
        Wire w;
        // One more than the 21 records a datagram may carry, all of them empty so that the total
        // length stays small.
        w.head(4).u8(0).u8(22).u16(0).u32(0);
        for (int i = 0; i < 22; ++i) entry(w, uint32_t(i), 0);
        cases.push_back({"22 entries", w.done(), -1});
    }
    {
        Wire w;
        w.head(4).u8(0).u8(1).u16(0).u32(0);
        // One byte over the 32 a record's payload can hold; accepting it would overrun the decoded
        // record.
        entry(w, 1, 33);
        cases.push_back({"33-byte entry", w.done(), -1});
    }
    // Both blocks carry as many acks as they state, so the count alone is at fault. Counts of 3
    // and 4 are accepted elsewhere in these tests.
    for (int m2 : {2, 9}) {
        Wire w;
        w.head(4).u8(0).u8(1).u16(0).u32(0);
        entry(w, 1, 0);
        w.u8(uint32_t(m2));
        for (int i = 0; i < m2; ++i) w.u32(0);
        cases.push_back({m2 == 2 ? "ack count 2" : "ack count 9", w.done(), -1});
    }
    {
        Wire w;
        w.head(4).u8(0).u8(1).u16(0).u32(0);
        entry(w, 1, 0);
        w.u8(3).u32(0).u32(0);  // says 3, carries 2
        cases.push_back({"ack count against length", w.done(), -1});
    }
    {
        Wire w;
        w.head(4).u8(0).u8(1).u16(0).u32(0);
        entry(w, 1, 0);
        // The accepted twin of the case above: the same count of 3, this time with all three
        // values. It shows that the refusal there was due to the length.
        w.u8(3).u32(0).u32(0).u32(0);
        cases.push_back({"ack block of 3", w.done(), 0});
    }
    // The tail: its tag, counts within their limits and not both 0, and
    // exactly its pairs before the trailer.
    struct TailCase {
        const char* name;
        uint32_t tag, confirms, commits;
        int pairs;
        bool acks;
        int want;
    };
    // In the row short of its counts, 2 + 1 = 3 pairs are announced and 2 follow, 16 bytes instead
    // of 24. The row past its counts announces 1 and carries 2, leaving 8 bytes over.
    const TailCase tails[] = {
        {"tail of 1 and 1", 0x54, 1, 1, 2, false, 0},           {"tail after an ack block", 0x54, 2, 0, 2, true, 0},
        {"tail with another tag", 0x55, 1, 0, 1, false, -1},    {"empty tail", 0x54, 0, 0, 0, false, -1},
        {"tail of 17 confirms", 0x54, 17, 0, 17, false, -1},    {"tail of 9 commits", 0x54, 0, 9, 9, false, -1},
        {"tail short of its counts", 0x54, 2, 1, 2, false, -1}, {"tail past its counts", 0x54, 1, 0, 2, false, -1},
    };
    for (const TailCase& t : tails) {
        Wire w;
        w.head(4).u8(0).u8(1).u16(0).u32(0);
        entry(w, 1, 0);
        if (t.acks) w.u8(3).u32(0).u32(0).u32(0);
        w.u8(t.tag).u8(t.confirms).u8(t.commits);
        for (int i = 0; i < t.pairs; ++i) w.u32(uint32_t(i)).u32(0);
        cases.push_back({t.name, w.done(), t.want});
    }
    {
        Wire w;
        w.head(4).u8(0).u8(1).u16(0).u32(0);
        entry(w, 1, 0);
        // The stray byte is the tail's own tag, but the two counts that must follow it are
        // missing. The decoder has to check the remaining length before it reads them.
        w.u8(3).u32(0).u32(0).u32(0).u8(0x54);
        cases.push_back({"ack block and a stray byte", w.done(), -1});
    }
    // An rb datagram may end right after its body or carry exactly two more bytes, the epoch. One
    // or three spare bytes are neither form and are refused.
    for (int spare : {0, 1, 2, 3}) {
        Wire w;
        w.head(25).u8(0).u8(0).u32(5);
        for (int i = 0; i < spare; ++i) w.u8(0x11);
        cases.push_back({spare == 0   ? "rb spare 0"
                         : spare == 1 ? "rb spare 1"
                         : spare == 2 ? "rb spare 2"
                                      : "rb spare 3",
                         w.done(), (spare == 0 || spare == 2) ? 0 : -1});
    }
    {
        Wire w;
        // The kinds in the golden rows run up to 14 and go on at 20, so 15 is an unknown kind in
        // an otherwise well-formed datagram.
        w.head(15).u8(0).u8(0).u16(0);
        cases.push_back({"kind 15", w.done(), -1});
    }
    {
        Wire w;
        // The stated size and the data agree at 1121, one byte above the limit of 1120 that the
        // chunk encoder keeps as well.
        w.head(9).u8(0).u8(0).u16(0).u32(1).u32(0).u16(1121).u16(0);
        for (int i = 0; i < 1121; ++i) w.u8(0);
        cases.push_back({"chunk of 1121", w.done(), -1});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(mnet_proto_decode(c.d.data(), int(c.d.size()), kMagic, &m), c.want);
        // With two spare bytes of 0x11 the datagram is 22 bytes long and the epoch reads 0x1111.
        // The untagged one has 20 bytes and must give epoch 0, not the value left in m by an
        // earlier case.
        if (c.want == 0 && mnet_proto_is_rb_control(m.kind)) { EXPECT_EQ(m.epoch, c.d.size() == 22 ? 0x1111 : 0); }
    }
}

TEST(NetplayWire, EpochTagNeedsRoomAndALongEnoughDatagram) {
    uint8_t buf[64] = {};
    const int n = mnet_proto_encode_rb_resolved(buf, sizeof buf, kMagic, kSession, 0, 1);
    ASSERT_EQ(n, 20);
    // 13 bytes cannot hold even the 10-byte header and the 4-byte trailer, so there is no checksum
    // to move.
    EXPECT_EQ(mnet_proto_tag_rb_epoch(buf, 13, 64, 1), -1);
    // The tag needs two more bytes: room for 21 is refused and room for 22 is just enough.
    EXPECT_EQ(mnet_proto_tag_rb_epoch(buf, n, n + 1, 1), -1);
    EXPECT_EQ(mnet_proto_tag_rb_epoch(buf, n, n + 2, 1), n + 2);
}

TEST(NetplayWire, EncodersRefuseWhatDoesNotFit) {
    uint8_t buf[kMNetMaxDatagram];
    MNetInputRecord r[22] = {};
    EXPECT_EQ(mnet_proto_encode_input(buf, sizeof buf, kMagic, kSession, 0, 0, 0, r, 22), -1);
    EXPECT_EQ(mnet_proto_encode_input(buf, sizeof buf, kMagic, kSession, 0, 0, 0, r, 0), -1);
    // A record's len may come from the caller unchecked, so the encoder must refuse 33 before it
    // copies from a 32-byte payload.
    r[0].len = 33;
    EXPECT_EQ(mnet_proto_encode_input(buf, sizeof buf, kMagic, kSession, 0, 0, 0, r, 1), -1);
    r[0].len = 32;
    // One full record needs 18 + 38 + 4 = 60 bytes, far more than the 31 offered.
    EXPECT_EQ(mnet_proto_encode_input(buf, 31, kMagic, kSession, 0, 0, 0, r, 1), -1);
    // The room demanded is 20 bytes, more than the 18 a HELLO takes up, so callers must size the
    // buffer by the demand and not by the returned length.
    EXPECT_EQ(mnet_proto_encode_hello(buf, 19, kMagic, kSession, 0, 2, 2), -1);
    EXPECT_EQ(mnet_proto_encode_bye_reason(buf, 21, kMagic, kSession, 0, MNET_BYE_DIVERGED, 1), -1);
    EXPECT_EQ(mnet_proto_encode_state_chunk(buf, sizeof buf, kMagic, kSession, 0, 1, 0, buf, 1121), -1);
    // A full chunk takes 30 bytes of framing and 1120 of data, 1150 together; the room is one byte
    // short.
    EXPECT_EQ(mnet_proto_encode_state_chunk(buf, 1149, kMagic, kSession, 0, 1, 0, buf + 1, 1120), -1);
    const uint32_t acks[8] = {};
    EXPECT_EQ(mnet_proto_encode_input_acks(buf, sizeof buf, kMagic, kSession, 0, 0, 0, r, 1, acks, 2), -1);
    // 21 full entries fill 18 + 21 x 38 + 4 = 820 bytes.
    for (auto& x : r) x.len = 32;
    EXPECT_EQ(mnet_proto_encode_input(buf, sizeof buf, kMagic, kSession, 0, 0, 0, r, 21), 820);
}

// The checksum runs its bytes eight at a time; it must equal the plain
// byte-by-byte FNV-1a at every length (each tail size and block count) and
// for any contents, including all-zero and all-ones blocks.
TEST(NetplayWire, ChecksumEqualsPlainFnvAtEveryLength) {
    // Nine bytes beyond the largest datagram, so the lengths run past it by a full block of eight
    // and one byte more.
    std::vector<uint8_t> data(kMNetMaxDatagram + 9);
    // The xorshift generator must start from a nonzero value, since zero would stay zero. It also
    // advances during the two constant passes, and passes 2 and 3 get different bytes because it
    // is never reset.
    uint32_t x = 0x2545F491u;
    for (int pass = 0; pass < 4; ++pass) {
        for (size_t i = 0; i < data.size(); ++i) {
            x ^= x << 13;
            x ^= x >> 17;
            x ^= x << 5;
            data[i] = pass == 0 ? 0 : pass == 1 ? 0xFF : uint8_t(x);
        }
        // plain holds the hash of the first n bytes at the top of each round, so each length costs
        // one step and no rehash. At n = 0 it is the starting value, which pins the checksum of no
        // data.
        uint32_t plain = 0x811C9DC5u;
        for (size_t n = 0; n <= data.size(); ++n) {
            ASSERT_EQ(mnet_proto_checksum(data.data(), n), plain) << "pass " << pass << " length " << n;
            if (n < data.size()) plain = (plain ^ data[n]) * 0x01000193u;
        }
    }
    EXPECT_EQ(mnet_checksum("a", 1), 0xE40C292Cu);  // the published FNV-1a-32 of "a"
}

TEST(NetplayRing, TicksShareEntriesModulo128) {
    MNetInputRing ring;
    mnet_ring_clear(&ring);
    // An empty ring and a ring holding only tick 0 both answer 0, so a caller cannot tell the two
    // apart by this result.
    EXPECT_EQ(mnet_ring_highest_valid(&ring), 0u);
    MNetInputRecord r{};
    r.tick = 0;
    r.present = 1;
    mnet_ring_store(&ring, &r);
    EXPECT_EQ(mnet_ring_highest_valid(&ring), 0u);
    r.tick = 72;
    mnet_ring_store(&ring, &r);
    // 200 = 128 + 72 lands in the entry of tick 72 and replaces it. A lookup must compare the
    // stored tick, or asking for 72 would return the input of 200.
    r.tick = 200;
    mnet_ring_store(&ring, &r);
    MNetInputRecord out;
    EXPECT_EQ(mnet_ring_get(&ring, 72, &out), 0);
    EXPECT_EQ(mnet_ring_get(&ring, 200, &out), 1);
    EXPECT_EQ(mnet_ring_highest_valid(&ring), 200u);
    r.tick = 328;  // the next lap's tick in 200's entry
    mnet_ring_store(&ring, &r);
    r.tick = 72;  // a lower tick in the highest one's entry
    mnet_ring_store(&ring, &r);
    // 328 is gone, so the answer has to fall back to 72. A maximum that was only ever raised on
    // store would still say 328.
    EXPECT_EQ(mnet_ring_highest_valid(&ring), 72u);
    r.tick = 5;
    r.present = 0;
    mnet_ring_store(&ring, &r);
    EXPECT_EQ(mnet_ring_get(&ring, 5, &out), 0);
    EXPECT_EQ(mnet_ring_highest_valid(&ring), 72u);
    mnet_ring_clear(&ring);
    EXPECT_EQ(mnet_ring_highest_valid(&ring), 0u);
}

TEST(NetplayOs, HostPortTexts) {
    struct Case {
        const char* text;
        int want;
        const char* host;
        uint16_t port;
    };
    const Case cases[] = {
        {":7777", 0, "0.0.0.0", 7777},
        {"127.0.0.1:0", 0, "127.0.0.1", 0},
        {"h:", -1, "", 0},
        {"h:70000", -1, "", 0},
        {"h:12a", -1, "", 0},
        {"nocolon", -1, "", 0},
        {"[::1]:9000", 0, "[::1]", 9000},
        {"fe80::1:5", 0, "fe80::1", 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        char host[64] = "";
        // Starts at 1, which no row expects, so the row with port 0 passes only if the parser
        // really stores the port.
        uint16_t port = 1;
        ASSERT_EQ(mnet_os_parse_hostport(c.text, host, sizeof host, &port), c.want);
        if (c.want == 0) {
            EXPECT_STREQ(host, c.host);
            EXPECT_EQ(port, c.port);
        }
    }
    // Four bytes hold three characters and the terminating zero: abc just fits, and abcd must be
    // refused rather than cut short.
    char small[4];
    uint16_t port;
    EXPECT_EQ(mnet_os_parse_hostport("abcd:1", small, sizeof small, &port), -1);
    EXPECT_EQ(mnet_os_parse_hostport("abc:1", small, sizeof small, &port), 0);
}

TEST(NetplayOs, RandomBytesAndResolve) {
    // A null buffer is fine as long as no bytes are asked for.
    EXPECT_EQ(mnet_os_random_bytes(nullptr, 0), 0);
    EXPECT_EQ(mnet_os_random_bytes(nullptr, 4), -1);
    uint8_t a[32] = {}, b[32] = {};
    ASSERT_EQ(mnet_os_random_bytes(a, sizeof a), 0);
    ASSERT_EQ(mnet_os_random_bytes(b, sizeof b), 0);
    // Both arrays start as zeros, so a call that reports success without writing anything fails
    // here too. Two real 32-byte draws are equal with a chance of 1 in 2^256.
    EXPECT_NE(std::memcmp(a, b, sizeof a), 0);
    MNetAddr addr;
    ASSERT_EQ(mnet_os_resolve_sockaddr("127.0.0.1", 7777, &addr), 0);
    // The port is stored high byte first, unlike the little-endian datagram fields: 7777 is 30 x
    // 256 + 97, so the bytes are 30 and 97. The IPv4 address follows from byte 4.
    EXPECT_EQ(addr.bytes[2], 7777 >> 8);
    EXPECT_EQ(addr.bytes[3], 7777 & 255);
    EXPECT_EQ(addr.bytes[4], 127);
    ASSERT_EQ(mnet_os_resolve_sockaddr("", 1, &addr), 0);
    EXPECT_EQ(addr.bytes[4], 0);
    EXPECT_EQ(std::string(mnet_version_string()), "0.1.0");
}

}  // namespace
