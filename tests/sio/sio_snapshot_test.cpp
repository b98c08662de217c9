// The port snapshot: layout facts, a card write restored mid-byte that
// continues exactly as the original did, older layouts with their defaults,
// and hostile blocks refused whole with the port left as it was.
#include <cstring>

#include "card_scripts.h"
#include "psx_le.h"

namespace {

using namespace cardtest;
using namespace siotest;

// Taken as a save state takes it: with the devices caught up.
Bytes snapshot() {
    psx_devices_mmio_sync();
    Bytes b(sio_snapshot_bytes());
    EXPECT_EQ(sio_snapshot_write(b.data()), 1);
    return b;
}

// What the rest of a selection looks like from the driver's side: the byte
// in flight finished first, then the remaining bytes, then the deselect.
struct Continuation {
    Bytes reply;
    std::string acks;
    std::vector<uint64_t> irq_after;
    uint32_t seq_delta;
    Bytes file;
};

Continuation continue_from(const Bytes& rest, const std::filesystem::path& file) {
    Continuation c;
    const uint32_t seq0 = sio_get_seq();
    auto take = [&](const ByteSeen& s) {
        c.reply.push_back(s.reply);
        c.acks += s.irq ? '1' : '0';
        c.irq_after.push_back(s.irq ? s.irq_after : 0);
    };
    take(finish_byte(psx_get_cycle_count()));
    for (uint8_t b : rest) take(exchange_byte(b));
    wr(kCtrl, 0);
    c.seq_delta = sio_get_seq() - seq0;
    c.file = file_bytes(file);
    return c;
}

class SioSnapshot : public CardPortTest {
  protected:
    Bytes cmd = write_cmd(77, pattern(128, 77));
    static constexpr size_t kSent = 60;  // bytes completed before the snapshot
    // A card write in its data phase with the next byte on the wire.
    void start_write() {
        sio_set_pad_connected(0, 1);
        wr(kCtrl, kPollCtrl);
        for (size_t i = 0; i < kSent; ++i) exchange_byte(cmd[i]);
        wr(kData, cmd[kSent]);
        psx_advance_cycles(300);
        ASSERT_TRUE(sio_card_protocol_active());
    }
    Bytes rest() const { return Bytes(cmd.begin() + kSent + 1, cmd.end()); }
};

TEST_F(SioSnapshot, SizeAndSectionEnds) {
    EXPECT_EQ(sio_snapshot_bytes(), 655u);
    SioSnapshotSections s;
    sio_snapshot_section_ends(&s);
    EXPECT_EQ(std::vector<uint32_t>(s.end, s.end + 5), (std::vector<uint32_t>{16, 44, 481, 539, 655}));
    EXPECT_EQ(sio_snapshot_write(nullptr), 0);
    for (size_t n : {655u, 571u, 567u, 563u, 547u}) {
        const Bytes b = snapshot();
        EXPECT_EQ(sio_snapshot_validate(b.data(), n), 1) << n;
    }
}

TEST_F(SioSnapshot, RestoredMidByteAWriteContinuesIdentically) {
    start_write();
    const Bytes snap = snapshot();
    Bytes image(MEMCARD_SIZE);
    memcard_export_raw(0, image.data());
    const Continuation first = continue_from(rest(), card(1));
    EXPECT_EQ(first.reply.back(), 0x47);
    // Something else happens on the port in between.
    card_transfer(identify_cmd(), kSlot2);
    card_transfer({0x01, 0x42, 0x00, 0x00, 0x00});
    ASSERT_EQ(memcard_import_raw(0, image.data()), 0);
    ASSERT_EQ(sio_snapshot_read(snap.data(), snap.size()), 1);
    EXPECT_EQ(snapshot(), snap);
    const Continuation second = continue_from(rest(), card(1));
    EXPECT_EQ(second.reply, first.reply);
    EXPECT_EQ(second.acks, first.acks);
    EXPECT_EQ(second.irq_after, first.irq_after);
    EXPECT_EQ(second.seq_delta, first.seq_delta);
    EXPECT_EQ(second.file, first.file);
    // The first continuation's bytes after the snapshot are what the card
    // protocol would answer anyway.
    const Bytes whole = write_replies(77, 0x08, 0x47);
    EXPECT_EQ(first.reply, Bytes(whole.begin() + kSent, whole.end()));
}

struct Hostile {
    const char* name;
    std::function<void(Bytes&)> mutate;
    size_t length = 655;
};

void put32(Bytes& b, size_t off, int64_t v) { psx_put_le32(b.data() + off, (uint32_t)v); }

TEST_F(SioSnapshot, HostileBlocksAreRefusedWholeAndChangeNothing) {
    start_write();
    const Bytes good = snapshot();
    PadInputHistory h0;
    sio_get_resolved_digital_pad(0, &h0);
    const std::vector<Hostile> rows = {
        {"empty", [](Bytes&) {}, 0},
        {"one byte short", [](Bytes&) {}, 654},
        {"one byte long", [](Bytes& b) { b.push_back(0); }, 656},
        {"older layout cut short", [](Bytes&) {}, 546},
        {"selected slot 2", [](Bytes& b) { put32(b, 23, 2); }},
        {"pad state 3", [](Bytes& b) { put32(b, 19, 3); }},
        {"pad response index past its length",
         [](Bytes& b) {
             b[35] = 4;
             b[36] = 5;
         }},
        {"pad type 7", [](Bytes& b) { b[16] = 7; }},
        {"pad type request 0x10", [](Bytes& b) { psx_put_le16(b.data() + 40, 0x0010); }},
        {"configuration mode 2", [](Bytes& b) { b[38] = 2; }},
        {"pad connected bit 7", [](Bytes& b) { b[18] = 0x80; }},
        {"card state 23", [](Bytes& b) { put32(b, 44, 23); }},
        {"card state -1", [](Bytes& b) { put32(b, 44, -1); }},
        {"card slot 2", [](Bytes& b) { put32(b, 48, 2); }},
        {"card data index 129", [](Bytes& b) { put32(b, 185, 129); }},
        {"card data index -1", [](Bytes& b) { put32(b, 185, -1); }},
        {"card data index 128 while receiving data", [](Bytes& b) { put32(b, 185, 128); }},
        {"slot 0 saved state 99", [](Bytes& b) { put32(b, 191, 99); }},
        {"slot 1 saved data index 200", [](Bytes& b) { put32(b, 334 + 137, 200); }},
        {"active device 3", [](Bytes& b) { put32(b, 477, 3); }},
        {"timing flag 2", [](Bytes& b) { put32(b, 481, 2); }},
        {"shift without pacing", [](Bytes& b) { put32(b, 481, 0); }},
        {"shift remaining 2^31-1", [](Bytes& b) { put32(b, 490, 0x7FFFFFFF); }},
        {"buffered byte with nothing shifting",
         [](Bytes& b) {
             put32(b, 485, 0);
             put32(b, 494, 1);
         }},
        {"ACK remaining -5", [](Bytes& b) { put32(b, 511, -5); }},
        {"bus owner 4", [](Bytes& b) { put32(b, 519, 4); }},
        {"interrupt countdown -1", [](Bytes& b) { put32(b, 531, -1); }},
        {"ACK visible for 3 reads", [](Bytes& b) { put32(b, 535, 3); }},
    };
    for (const Hostile& r : rows) {
        SCOPED_TRACE(r.name);
        Bytes b = good;
        r.mutate(b);
        const size_t n = r.length == 655 ? b.size() : r.length;
        EXPECT_EQ(sio_snapshot_validate(b.data(), n), 0);
        EXPECT_EQ(sio_snapshot_read(b.data(), n), 0);
        EXPECT_EQ(snapshot(), good);
        PadInputHistory h;
        sio_get_resolved_digital_pad(0, &h);
        EXPECT_EQ(h.generation, h0.generation);  // a restore would have reset it
    }
    EXPECT_EQ(sio_snapshot_read(nullptr, 655), 0);
    EXPECT_EQ(sio_snapshot_validate(nullptr, 655), 0);
    // The port still finishes its command.
    EXPECT_EQ(continue_from(rest(), card(1)).reply.back(), 0x47);
}

TEST_F(SioSnapshot, OlderLayoutsAndCleanUps) {
    sio_set_pad_connected(1, 1);
    sio_set_pad_type(1, SIO_PAD_JOGCON, 0x80, 0x80, 0x80, 0x80);
    Bytes cur = snapshot();
    std::memset(cur.data() + 547, 0x5A, 655 - 547);

    ASSERT_EQ(sio_snapshot_read(cur.data(), 547), 1);
    Bytes after = snapshot();
    const uint8_t map[6] = {0x00, 0x01, 0xFF, 0xFF, 0xFF, 0xFF};
    EXPECT_EQ(0, std::memcmp(after.data() + 547, map, 6));
    EXPECT_EQ(0, std::memcmp(after.data() + 553, map, 6));
    EXPECT_EQ(after[567], 0);  // mode locks cleared
    EXPECT_EQ(after[569], 1);  // port 0: DualShock-style analog device
    EXPECT_EQ(after[570], 2);  // port 1 keeps its JogCon

    Bytes kinds = snapshot();
    kinds[571] = 2;
    kinds[572] = 3;
    ASSERT_EQ(sio_snapshot_read(kinds.data(), kinds.size()), 1);
    after = snapshot();
    EXPECT_EQ(after[571], 0);
    EXPECT_EQ(after[572], 3);

    Bytes reply = snapshot();
    put32(reply, 19, 2);
    reply[35] = 35;
    ASSERT_EQ(sio_snapshot_read(reply.data(), reply.size()), 1);
    after = snapshot();
    EXPECT_EQ(psx_le32(after.data() + 19), 0u);
    EXPECT_EQ(after[35], 0);
    // An older block can only carry eight reply bytes.
    reply[35] = 9;
    ASSERT_EQ(sio_snapshot_read(reply.data(), 571), 1);
    EXPECT_EQ(snapshot()[35], 0);

    // The byte trace continues from the restored interrupt's byte number.
    Bytes seq = snapshot();
    put32(seq, 543, 123456);
    ASSERT_EQ(sio_snapshot_read(seq.data(), seq.size()), 1);
    EXPECT_EQ(sio_get_seq(), 123456u);
}

}  // namespace
