// Card commands through the port as a title's card driver sends them: every
// reply byte, which bytes raised IRQ 7, and what reached the card file.
#include <cstring>

#include "card_scripts.h"
#include "psx_gpu.h"
#include "psx_services.h"

namespace {

using namespace cardtest;
using namespace siotest;

// Sends memory card commands through the serial port and compares the reply bytes, the ACK seen
// for each byte and the resulting card file. One test writes a whole save, a table replays single
// commands from a fresh port and folder, and the others cover FLAG per slot, a read cut short and
// the hold on presenting. Most tests use card_transfer, which leaves no command open when it
// returns. The hold tests write kCtrl and exchange bytes themselves, because they must stop in the
// middle of a command.
Bytes sector_of(const Bytes& image, uint16_t s) {
    return Bytes(image.begin() + s * 128, image.begin() + (s + 1) * 128);
}

TEST_F(CardPortTest, SixtyFourSectorSaveLandsInCardOneByteForByte) {
    Bytes expect = blank_card();
    ASSERT_EQ(file_bytes(card(1)), expect);
    // FLAG stays 0x08 until a write has gone through, so only sector 64 expects it and the other
    // 63 expect 0x00.
    uint8_t flag = 0x08;
    for (uint16_t s = 64; s < 128; ++s) {
        const Bytes data = pattern(128, s);
        const TransferSeen t = card_transfer(write_cmd(s, data));
        ASSERT_EQ(t.reply, write_replies(s, flag, 0x47)) << "sector " << s;
        ASSERT_EQ(t.acks, acks_all_but_last(138)) << "sector " << s;
        // Sector 64 starts at byte 8192 and sector 127 ends at byte 16383, so the loop fills
        // exactly 8 KB of the expected image.
        std::memcpy(expect.data() + s * 128, data.data(), 128);
        flag = 0x00;
        // Checked inside the loop: each sector must be flushed before the next command, not merely
        // by the end of the save.
        EXPECT_EQ(memcard_last_flush_result(0), 0);
        EXPECT_EQ(memcard_is_dirty(0), 0);
    }
    // Comparing the whole image also catches a write that strays outside sectors 64 to 127.
    EXPECT_EQ(file_bytes(card(1)), expect);
    // FLAG reads 0x00 on the next command of card 1; card 2 never wrote.
    EXPECT_EQ(card_transfer(identify_cmd()).reply[1], 0x00);
    EXPECT_EQ(card_transfer(identify_cmd(), kSlot2).reply[1], 0x08);
    // The save reads back through the port.
    const Bytes back = sector_of(expect, 100);
    EXPECT_EQ(card_transfer(read_cmd(100)).reply, read_replies(100, back, 0x00));
    EXPECT_EQ(file_bytes(card(2)), blank_card());
}

struct Row {
    const char* name;
    // Runs after the port and cards are initialised, so it can change or replace what the row
    // starts with.
    std::function<void(const std::filesystem::path& dir)> setup;
    Bytes out;
    // 0 addresses card 1; kSlot2 addresses the second slot.
    uint16_t ctrl_extra;
    std::function<void(size_t)> between;  // after byte i
    Bytes in;
    // One digit per byte sent, '1' where the byte raised IRQ 7. The last byte of a command gets
    // none, hence "11111110" for eight bytes.
    std::string acks;
    // Runs after the transfer has been compared, so it may send further commands of its own.
    std::function<void(const std::filesystem::path& dir)> check;
};

std::vector<Row> rows() {
    const Bytes blank = blank_card();
    const Bytes header = sector_of(blank, 0);
    const Bytes ff(128, 0xFF);
    const Bytes data = pattern(128, 7);
    // Captures the image by value because the lambda is stored in a row that outlives this
    // function's locals.
    auto card1_blank = [blank](const std::filesystem::path& d) { EXPECT_EQ(file_bytes(d / "card1.mcd"), blank); };
    Bytes header_expect = {'M', 'C'};
    header_expect.resize(127, 0x00);
    // The frame's last byte is the XOR of the 127 before it: 0x4D ^ 0x43 = 0x0E, and the zeros
    // change nothing.
    header_expect.push_back(0x0E);
    return {
        {"blank card read of sector 0 answers the header frame",
         {},
         read_cmd(0),
         0,
         {},
         read_replies(0, header_expect, 0x08),
         acks_all_but_last(140),
         card1_blank},
        {"identify", {}, identify_cmd(), 0, {}, {0xFF, 0x08, 0x5A, 0x5D, 0x04, 0x00, 0x00, 0x80}, "11111110", {}},
        {"read of sector 1024 delivers 0xFF data and end status 0xFF",
         {},
         read_cmd(1024),
         0,
         {},
         read_replies(1024, ff, 0x08, 0xFF),
         acks_all_but_last(140),
         {}},
        {"write of sector 1024 ends 0xFF and changes nothing",
         {},
         write_cmd(1024, data),
         0,
         {},
         write_replies(1024, 0x08, 0xFF),
         acks_all_but_last(138),
         card1_blank},
        {"bad checksum ends 0x4E, nothing written, FLAG still cleared",
         {},
         write_cmd(5, data, xor_sum(5, data) ^ 1),
         0,
         {},
         write_replies(5, 0x08, 0x4E),
         acks_all_but_last(138),
         [card1_blank](const std::filesystem::path& d) {
             card1_blank(d);
             // A second command is needed here: the rejected write itself still answers with the
             // old FLAG, 0x08.
             EXPECT_EQ(card_transfer(identify_cmd()).reply[1], 0x00);
         }},
        {"card swapped mid-write: 0x4E and nothing written",
         {},
         write_cmd(5, data),
         0,
         [](size_t i) {
             // Six command and address bytes come first, so byte 20 falls inside the 128 data
             // bytes.
             if (i == 20) sio_cards_replaced();
         },
         write_replies(5, 0x08, 0x4E),
         acks_all_but_last(138),
         card1_blank},
        {"card swapped mid-read: 0xFF data and end status 0xFF",
         {},
         read_cmd(0),
         0,
         [](size_t i) {
             // Byte 3 comes just before the two sector address bytes, so the swap happens before
             // any data is delivered.
             if (i == 3) sio_cards_replaced();
         },
         read_replies(0, ff, 0x08, 0xFF),
         acks_all_but_last(140),
         {}},
        {"swap before the command: the next command works again",
         [](const std::filesystem::path&) { sio_cards_replaced(); },
         identify_cmd(),
         0,
         {},
         {0xFF, 0x08, 0x5A, 0x5D, 0x04, 0x00, 0x00, 0x80},
         "11111110",
         {}},
        {"unknown command: 0xFF without ACK, the command ends",
         {},
         {0x81, 'X', 0, 0},
         0,
         {},
         {0xFF, 0xFF, 0xFF, 0xFF},
         "1000",
         {}},
        {"no card in slot 2: 0xFF without ACK",
         [](const std::filesystem::path& d) {
             // Initialises the slots again over the table's default cards, this time with slot 2
             // switched off.
             const MemcardSlotPath b[2] = {{nullptr, 1}, {nullptr, 0}};
             memcard_init_slots(d.c_str(), b);
         },
         identify_cmd(),
         kSlot2,
         {},
         Bytes(8, 0xFF),
         "00000000",
         {}},
        {"the card file cannot be written: the write ends 0x47 (the disk is not waited on), the sector stays in the "
         "image and the card dirty",
         [](const std::filesystem::path& d) {
             std::filesystem::remove(d / "card1.mcd");
             // A directory at the card's path makes writing the file fail. The old file has to go
             // first, since the directory cannot be created over it.
             std::filesystem::create_directory(d / "card1.mcd");
         },
         write_cmd(9, data),
         0,
         {},
         write_replies(9, 0x08, 0x47),
         acks_all_but_last(138),
         [data](const std::filesystem::path& d) {
             EXPECT_TRUE(std::filesystem::is_directory(d / "card1.mcd"));
             EXPECT_EQ(memcard_last_flush_result(0), -1);
             EXPECT_EQ(memcard_is_dirty(0), 1);
             Bytes img(MEMCARD_SIZE);
             // The file is unreadable here, so the written sector can only be checked in the
             // memory image.
             ASSERT_EQ(memcard_export_raw(0, img.data()), 0);
             EXPECT_EQ(sector_of(img, 9), data);
         }},
    };
}

// Every row gets a new port state and a new folder, so rows may be reordered and a write in one
// cannot clear the FLAG another expects.
TEST_F(CardPortTest, CommandTable) {
    for (const Row& r : rows()) {
        SCOPED_TRACE(r.name);
        sio_init();
        dir = fresh_folder("table");
        memcard_init(dir.c_str());
        if (r.setup) r.setup(dir);
        testing::internal::CaptureStderr();
        const TransferSeen t = card_transfer(r.out, r.ctrl_extra, r.between);
        testing::internal::GetCapturedStderr();
        EXPECT_EQ(t.reply, r.in);
        EXPECT_EQ(t.acks, r.acks);
        // Holds for every row, including those where the card never answered or was swapped
        // midway.
        EXPECT_FALSE(sio_card_protocol_active());
        if (r.check) r.check(dir);
    }
}

TEST_F(CardPortTest, EachSlotKeepsItsOwnFlagAcrossPadTraffic) {
    card_transfer(write_cmd(3, pattern(128, 1)));
    // A pad poll between card commands does not disturb either FLAG byte.
    card_transfer({0x01, 0x42, 0x00, 0x00, 0x00});
    EXPECT_EQ(card_transfer(identify_cmd()).reply[1], 0x00);
    EXPECT_EQ(card_transfer(identify_cmd(), kSlot2).reply[1], 0x08);
    // sio_init keeps the live FLAG byte but gives both slots 0x08 again.
    sio_init();
    EXPECT_EQ(card_transfer(identify_cmd()).reply[1], 0x08);
}

TEST_F(CardPortTest, DeselectMidReadEndsTheCommandAndTheNextStartsIdle) {
    const Bytes r = read_cmd(0);
    // Stops after 20 of the 140 bytes, ten bytes into the sector data.
    card_transfer(Bytes(r.begin(), r.begin() + 20));
    EXPECT_FALSE(sio_card_protocol_active());
    EXPECT_EQ(card_transfer(identify_cmd()).reply, (Bytes{0xFF, 0x08, 0x5A, 0x5D, 0x04, 0x00, 0x00, 0x80}));
}

TEST_F(CardPortTest, PresentHoldWaitsForTheCardButNotForeverOnSilence) {
    EXPECT_EQ(sio_hold_present_for_card(), 0);
    wr(kCtrl, kPollCtrl);
    const Bytes r = read_cmd(0);
    // Twelve bytes leave the read open and the port selected, which is the state the hold looks
    // for.
    for (int i = 0; i < 12; ++i) exchange_byte(r[i]);
    ASSERT_TRUE(sio_card_protocol_active());
    EXPECT_EQ(sio_hold_present_for_card(), 1);
    psx_advance_cycles(PSX_SIO_CARD_HOLD_CYCLES - 1);
    EXPECT_EQ(sio_hold_present_for_card(), 1);
    exchange_byte(r[12]);  // bytes flowed: the hold re-arms
    EXPECT_EQ(sio_hold_present_for_card(), 1);
    // Without the re-arm, this second wait would run far past the limit. The hold must last
    // exactly PSX_SIO_CARD_HOLD_CYCLES from the latest byte.
    psx_advance_cycles(PSX_SIO_CARD_HOLD_CYCLES - 1);
    EXPECT_EQ(sio_hold_present_for_card(), 1);
    psx_advance_cycles(1);
    EXPECT_EQ(sio_hold_present_for_card(), 0);
    wr(kCtrl, 0);
    EXPECT_EQ(sio_hold_present_for_card(), 0);
}

int s_card_presents;
int card_match_active() { return 1; }

// A match's owed present is held while a card command runs (the guest
// times its bytes), then runs at the next check past it.
TEST_F(CardPortTest, AMatchsOwedPresentWaitsOutACardCommand) {
    // Static, because the registration keeps being used after this statement; the same goes for
    // kOps below.
    static const PsxService kMatch = {.active = card_match_active};
    psx_services_register(PSX_SERVICE_NETPLAY, &kMatch);
    static const GpuVblankOps kOps = {.present = [] { ++s_card_presents; }};
    gpu_attach_vblank(&kOps);
    s_card_presents = 0;
    GpuDeferredPresentStats before{}, after{};
    // The counters are compared as a difference, so presents held by earlier tests do not matter.
    gpu_vblank_deferred_stats(&before);
    wr(kCtrl, kPollCtrl);
    const Bytes r = read_cmd(0);
    for (int i = 0; i < 12; ++i) exchange_byte(r[i]);
    gpu_vblank_tick();
    // The tick leaves a present owed, and this flush must hold it back because the read is only 12
    // bytes in.
    gpu_vblank_flush_present();
    EXPECT_EQ(s_card_presents, 0) << "the card command still runs";
    for (size_t i = 12; i < r.size(); ++i) exchange_byte(r[i]);
    wr(kCtrl, 0);
    gpu_vblank_flush_present();
    EXPECT_EQ(s_card_presents, 1);
    gpu_vblank_deferred_stats(&after);
    // Exactly one hold is counted, for the flush made during the command.
    EXPECT_EQ(after.held_card - before.held_card, 1u);
    // Both registrations are global, so they are withdrawn to keep later tests from seeing a
    // running match.
    gpu_attach_vblank(nullptr);
    psx_services_register(PSX_SERVICE_NETPLAY, nullptr);
}

}  // namespace
