// Lid, disc roster and the pacing clamps after a state load.
#include "cdrom_fixture.h"

namespace {

using namespace cdrom_test;

// The volume id in sector 16 of the disc in the drive, read through the ports.
std::string volume_id(CdromTest& t) {
    // Reads one sector and returns its volume id without the padding. An unexpected interrupt
    // gives an empty string, which the callers' comparisons then report.
    uint8_t type = 0;
    t.run(0x0E, {0x80}, &type);
    t.run(0x02, {0x00, 0x02, 0x16}, &type);
    t.command(0x06);
    if (t.wait_irq() != 3) return "";
    t.response();
    t.ack();
    if (t.wait_irq() != 1) return "";
    t.response();
    // Bit 7 of the request register, reached through index 0, makes the sector's data readable at
    // the data port, so it has to be set before the first read.
    t.index(0);
    t.wr(kFlag, 0x80);
    std::string id;
    // In an ISO 9660 volume descriptor the volume id takes bytes 40 to 71. The port hands bytes
    // out in order, so the first 40 are read and dropped.
    for (int i = 0; i < 72; ++i) {
        const uint8_t b = t.rd(kData);
        if (i >= 40) id += char(b);
    }
    t.ack();
    t.run(0x09, {}, &type);
    t.wait_irq();
    t.ack();
    // The field is padded with spaces. If it is blank throughout, find_last_not_of gives npos, and
    // npos + 1 is 0, so the result is empty.
    return id.substr(0, id.find_last_not_of(' ') + 1);
}

TEST_F(CdromTest, RosterSwapShowsTheLidAndTheNewDisc) {
    disc_test::TempDir dir2;
    fx = disc_test::make_fixture(dir, 40, "one");
    disc_test::Fixture two;
    std::string err;
    std::vector<disc_fixture::FileSpec> files = disc_test::fixture_files();
    ASSERT_TRUE(disc_fixture::build_iso("Second Disc", files, &two.iso, &err)) << err;
    ASSERT_TRUE(disc_fixture::write_disc_set(dir2.str(), "two", two.iso, {}, &two.set, &err)) << err;
    // Disc numbers count the entries that are kept, from 1. With the null entry skipped, the third
    // path becomes disc 2, which is the number selected below.
    const char* paths[3] = {fx.set.cue_path.c_str(), nullptr, two.set.cue_path.c_str()};
    cdrom_disc_roster_set(paths, 3, 3);
    EXPECT_EQ(cdrom_disc_roster_count(), 2) << "the empty entry is skipped";
    EXPECT_EQ(cdrom_disc_selected(), 0) << "selected 3 is past the roster";
    EXPECT_EQ(cdrom_disc_save_scope(), 0);
    cdrom_disc_roster_set(paths, 3, 1);
    EXPECT_EQ(cdrom_disc_save_scope(), 1) << "the disc mounted at start scopes its states";
    cdrom_disc_roster_set(paths, 3, 3);
    mount(fx.set.cue_path);
    EXPECT_EQ(volume_id(*this), "KESTRAVO TEST");

    EXPECT_EQ(cdrom_disc_select(3), 0) << "outside the roster: refused";
    ASSERT_EQ(cdrom_disc_select(2), 1);
    EXPECT_EQ(wait_irq(), 5);
    // 0x11 is the status with the shell bit 0x10 and the error bit 0x01; 0x08 is the error code
    // for an opened lid.
    EXPECT_EQ(response(), (std::vector<uint8_t>{0x11, 0x08}));
    ack();
    uint8_t type = 0;
    EXPECT_EQ(run(0x01, {}, &type), (std::vector<uint8_t>{0x11})) << "open: shell and error";
    // Together the two steps are a little over two seconds at 33,868,800 cycles a second, enough
    // for the lid to close again.
    psx_advance_cycles(33868800);
    psx_advance_cycles(33868800 + 10);
    // The shell bit stays set after the lid has closed until a GetStat reports it. The first one
    // returns 0x12 and clears it, and the second returns 0x02, the motor bit alone.
    EXPECT_EQ(run(0x01, {}, &type), (std::vector<uint8_t>{0x12})) << "closed, the shell bit latched once";
    EXPECT_EQ(run(0x01, {}, &type), (std::vector<uint8_t>{0x02}));
    EXPECT_EQ(cdrom_disc_selected(), 2);
    EXPECT_EQ(cdrom_disc_save_scope(), 2);
    // The image was built with "Second Disc"; its id is stored in capitals.
    EXPECT_EQ(volume_id(*this), "SECOND DISC");
    // The roster is not part of the fixture object, so it is emptied here to keep this test's
    // paths out of later ones.
    cdrom_disc_roster_set(nullptr, 0, 0);
}

TEST_F(CdromTest, LidOpenedWhileAnInterruptIsArmedOwesItsInterrupt) {
    mount_fixture();
    const char* paths[1] = {fx.set.cue_path.c_str()};
    cdrom_disc_roster_set(paths, 1, 1);
    command(0x01);  // GetStat's INT3 stays unacknowledged
    ASSERT_EQ(wait_irq(), 3);
    // The lid opens while INT3 is still held. Its INT5 cannot be shown yet and must be kept, not
    // dropped, until the acknowledge below.
    ASSERT_EQ(cdrom_disc_select(1), 1);
    EXPECT_EQ(cdrom_disc_save_scope(), 0) << "a single disc has scope 0";
    response();
    ack();
    EXPECT_EQ(wait_irq(), 5) << "the owed lid interrupt follows the acknowledge";
    EXPECT_EQ(response(), (std::vector<uint8_t>{0x11, 0x08}));
    ack();
    // A temporary mount lasts from restore_begin to restore_end, and a second begin in between is
    // refused. Afterwards disc 1 is still the selected one.
    EXPECT_EQ(cdrom_disc_restore_begin(1), 1);
    EXPECT_EQ(cdrom_disc_restore_begin(1), 0) << "one temporary mount at a time";
    cdrom_disc_restore_end(0);
    EXPECT_EQ(cdrom_disc_selected(), 1);
    cdrom_disc_roster_set(nullptr, 0, 0);
}

// A swap while the head is on its way (a seek, a read's seek past the end, a
// TOC read) ends that work: the lid's INT5 is the last answer it gets, and
// the drive seeks again once the lid is closed.
TEST_F(CdromTest, SwapDuringASeekEndsIt) {
    struct Row {
        const char* label;
        uint8_t cmd;
        std::vector<uint8_t> setloc;
    };
    const Row rows[] = {
        {"SeekL", 0x15, {0x00, 0x02, 0x30}},
        {"SeekP", 0x16, {0x00, 0x02, 0x30}},
        {"ReadN past the end", 0x06, {0x20, 0x00, 0x00}},
        {"ReadTOC", 0x1E, {0x00, 0x02, 0x30}},
    };
    // Both roster entries name the same cue sheet, so the swap changes nothing but the lid.
    // Mounting again for each row gives it a fresh disc and roster.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        mount_fixture();
        const char* paths[2] = {fx.set.cue_path.c_str(), fx.set.cue_path.c_str()};
        cdrom_disc_roster_set(paths, 2, 1);
        uint8_t type = 0;
        run(0x02, row.setloc, &type);
        // run takes only the first answer, INT3. The second one is still to come when the disc is
        // swapped, and that is the state under test.
        run(row.cmd, {}, &type);
        ASSERT_EQ(type, 3);
        ASSERT_EQ(cdrom_disc_select(2), 1);
        EXPECT_EQ(wait_irq(), 5);
        EXPECT_EQ(response(), (std::vector<uint8_t>{0x11, 0x08}));
        ack();
        // A result of 0 means that the 60,000,000 cycles, about 1.8 seconds, passed without an
        // interrupt.
        EXPECT_EQ(wait_irq(60000000), 0) << "the work under way when the lid opened never answers";
        psx_advance_cycles(33868800);
        // This GetStat also clears the latched shell bit; without it the seek's answer below would
        // not be the plain 0x02.
        EXPECT_EQ(run(0x01, {}, &type), (std::vector<uint8_t>{0x12}));
        run(0x02, {0x00, 0x02, 0x16}, &type);
        command(0x15);
        EXPECT_EQ(wait_irq(), 3);
        response();
        ack();
        EXPECT_EQ(wait_irq(), 2) << "a seek after the lid closed completes";
        EXPECT_EQ(response(), (std::vector<uint8_t>{0x02}));
        ack();
    }
    cdrom_disc_roster_set(nullptr, 0, 0);
}

TEST_F(CdromTest, StateLoadBoostCapsEveryDelay) {
    mount_fixture();
    uint8_t type = 0;
    run(0x02, {0x00, 0x02, 0x16}, &type);
    const uint64_t at = command(0x06);  // normal speed: 903,168 cycles to the first sector
    ASSERT_EQ(wait_irq(), 3);
    response();
    ack();
    // The call comes after the read was accepted, so the delay to cap is one that is already
    // running and not only those set later.
    cdrom_accelerate_after_savestate();
    EXPECT_EQ(cdrom_savestate_boost_vblanks_remaining(), 180);
    EXPECT_EQ(cdrom_savestate_cd_wait_active(), 1);
    const uint64_t from = psx_cycle_count;
    ASSERT_EQ(wait_irq(), 1);
    // The bound adds up to 11,096 cycles, against the 903,168 that the sector would take at normal
    // speed.
    EXPECT_LE(psx_cycle_count - from, 4096u + 2000u + 5000u) << "the sector came within the cap (plus presentation)";
    EXPECT_LT(psx_cycle_count - at, 903168u);
    // The boost is counted in vertical blanks, one for each call, so 180 calls use it up.
    for (int i = 0; i < 180; ++i) cdrom_savestate_boost_vblank();
    EXPECT_EQ(cdrom_savestate_boost_vblanks_remaining(), 0);
    EXPECT_EQ(cdrom_savestate_cd_wait_active(), 0);
}

}  // namespace
