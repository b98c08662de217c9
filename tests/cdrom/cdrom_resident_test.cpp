// Resident sector loads: accepted only in a quiet double-speed read, and only
// with the disc's own bytes.
#include "cdrom_fixture.h"
#include "psx_iso.h"

namespace {

using namespace cdrom_test;

uint8_t bcd(uint32_t v) { return uint8_t((v / 10) << 4 | (v % 10)); }

// Reads through a separate iso handle, not the drive, so the expected bytes do not depend on the
// code under test.
std::vector<uint8_t> user_data(const std::string& cue, uint32_t lba) {
    std::vector<uint8_t> out(2048);
    IsoHandle h = iso_open(cue.c_str());
    EXPECT_TRUE(h && iso_read_sector(h, lba, out.data(), 2048));
    iso_close(h);
    return out;
}

// Setmode, Setloc to `lba` and ReadN; returns after ReadN's INT3 was acknowledged.
void start_read(CdromTest& t, uint8_t mode, uint32_t lba) {
    uint8_t type = 0;
    t.run(0x0E, {mode}, &type);
    // Setloc takes absolute time, 150 sectors ahead of the LBA: 16 becomes 166, sent as 00:02:16.
    const uint32_t a = lba + 150;
    t.run(0x02, {bcd(a / 4500), bcd((a / 75) % 60), bcd(a % 75)}, &type);
    t.command(0x06);
    EXPECT_EQ(t.wait_irq(), 3);
    t.response();
    t.ack();
}

TEST_F(CdromTest, ResidentFeedDeliversTheNextSectorNow) {
    mount_fixture();
    start_read(*this, 0x80, 16);
    EXPECT_EQ(cdrom_resident_feed_sector(16, user_data(fx.set.cue_path, 16).data()), 1) << "quiet: fed at once";
    // wait_irq steps 2,000 cycles at a time, so a limit of 6,000 covers the 5,000 between arming
    // and presentation.
    EXPECT_EQ(wait_irq(6000), 1) << "presented like any DataReady, long before the disc's 451,584 cycles";
    response();
    std::vector<uint8_t> got = [] {
        CdromTest::index(0);
        CdromTest::wr(kFlag, 0x80);
        std::vector<uint8_t> v;
        for (int i = 0; i < 2048; ++i) v.push_back(CdromTest::rd(kData));
        return v;
    }();
    EXPECT_EQ(got, user_data(fx.set.cue_path, 16));
    // Starts as the correct sector 17, so the first refusal can only come from the pending INT1;
    // the flip below is undone later.
    std::vector<uint8_t> wrong = user_data(fx.set.cue_path, 17);
    EXPECT_EQ(cdrom_resident_feed_sector(17, wrong.data()), 0) << "INT1 still unacknowledged";
    ack();
    wrong[100] ^= 1;
    EXPECT_EQ(cdrom_resident_feed_sector(17, wrong.data()), 0) << "one byte differs";
    wrong[100] ^= 1;
    EXPECT_EQ(cdrom_resident_feed_sector(18, user_data(fx.set.cue_path, 18).data()), 0) << "not the next sector";
    // The same buffer is accepted now, which shows that the refusals left the stream waiting for
    // sector 17.
    EXPECT_EQ(cdrom_resident_feed_sector(17, wrong.data()), 1);
}

TEST_F(CdromTest, ResidentCompletionEndsTheReadAtItsLastSector) {
    mount_fixture();
    auto yes = [](void*) { return 1; };
    auto no = [](void*) { return 0; };
    start_read(*this, 0x00, 20);  // single speed: never
    EXPECT_EQ(cdrom_resident_complete_read(20, 3, user_data(fx.set.cue_path, 22).data(), yes, nullptr), 0);
    // Mounting again drops the single-speed read, so the double-speed case starts from a fresh
    // drive.
    cdrom_init(fx.set.cue_path.c_str());
    start_read(*this, 0x80, 20);
    // Three sectors from 20 end at 20 + 3 - 1 = 22, whose bytes the call is given.
    const std::vector<uint8_t> last = user_data(fx.set.cue_path, 22);
    EXPECT_EQ(cdrom_resident_complete_read(20, 3, last.data(), no, nullptr), 0) << "the callback refused";
    EXPECT_EQ(cdrom_resident_complete_read(20, 3, last.data(), yes, nullptr), 1);
    EXPECT_EQ(cdrom_data_read_active(), 0) << "the drive stopped after the last sector";
    EXPECT_EQ(cdrom_get_delivered_lba(), 22);
    uint8_t type = 0;
    const std::vector<uint8_t> loc = run(0x11, {}, &type);  // GetlocP: the position after the read
    ASSERT_EQ(loc.size(), 8u);
    // The head rests one past the last sector: 23 + 150 = 173, and 173 % 75 = 23, so the absolute
    // frame byte is 0x23.
    EXPECT_EQ(loc[7], bcd((23 + 150) % 75));
}

}  // namespace
