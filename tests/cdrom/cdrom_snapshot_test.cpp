// The drive's snapshot block: a save taken mid-read continues in a fresh drive
// exactly as the straight run, older layouts read, and damaged blocks are
// refused without changing the drive.
#include <cstring>

#include "cdrom_fixture.h"

namespace {

using namespace cdrom_test;

struct Event {
    uint64_t at;  // cycles after the snapshot point
    uint8_t type;
    std::vector<uint8_t> response, data;
};

// The stream's next `sectors` INT1s, each acknowledged; with `held`, the
// first is the sector whose INT1 is already flagged.
std::vector<Event> read_sectors(uint64_t from, int sectors, bool held) {
    std::vector<Event> out;
    for (int i = 0; i < sectors; ++i) {
        Event e;
        if (i == 0 && held) {
            CdromTest::index(1);
            e.type = uint8_t(CdromTest::rd(kFlag) & 7);
        } else {
            e.type = CdromTest::wait_irq();
        }
        e.at = psx_cycle_count - from;
        e.response = CdromTest::response();
        CdromTest::index(0);
        CdromTest::wr(kFlag, 0x80);
        for (int k = 0; k < 16; ++k) e.data.push_back(CdromTest::rd(kData));
        CdromTest::ack();
        out.push_back(e);
    }
    return out;
}

// Acknowledges the held sector and follows the stream for `sectors` INT1s.
std::vector<Event> follow(uint64_t from, int sectors) { return read_sectors(from, sectors, true); }

bool same(const std::vector<Event>& a, const std::vector<Event>& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (a[i].at != b[i].at || a[i].type != b[i].type || a[i].response != b[i].response || a[i].data != b[i].data)
            return false;
    return true;
}

// Mid-read: double speed from 00:02:16, the first sector's INT1 unacknowledged
// and the next sector arriving behind it.
std::vector<uint8_t> save_mid_read(CdromTest& t) {
    uint8_t type = 0;
    t.run(0x0E, {0x80}, &type);
    t.run(0x02, {0x00, 0x02, 0x16}, &type);
    t.command(0x06);
    EXPECT_EQ(t.wait_irq(), 3);
    t.response();
    t.ack();
    EXPECT_EQ(t.wait_irq(), 1);
    psx_advance_cycles(300000);  // the next sector comes in behind the held one
    std::vector<uint8_t> blob(static_cast<size_t>(cdrom_snapshot_bytes()));
    EXPECT_EQ(cdrom_snapshot_write(blob.data()), 1);
    return blob;
}

TEST_F(CdromTest, SnapshotMidReadContinuesInAFreshDrive) {
    mount_fixture();
    const std::vector<uint8_t> blob = save_mid_read(*this);
    ASSERT_EQ(blob.size(), 23765u);
    const std::vector<Event> straight = follow(psx_cycle_count, 4);
    ASSERT_EQ(straight.size(), 4u);
    for (const Event& e : straight) ASSERT_EQ(e.type, 1) << "a data sector each";
    EXPECT_NE(straight[0].data, straight[1].data);

    cdrom_init(fx.set.cue_path.c_str());  // a fresh drive on the same disc
    ASSERT_EQ(cdrom_snapshot_read(blob.data(), int(blob.size())), 1);
    std::vector<uint8_t> again(blob.size());
    cdrom_snapshot_write(again.data());
    EXPECT_EQ(again, blob) << "read back at the same cycle, the block is unchanged";
    const std::vector<Event> restored = follow(psx_cycle_count, 4);
    EXPECT_TRUE(same(straight, restored));
    for (size_t i = 0; i < straight.size() && i < restored.size(); ++i)
        EXPECT_EQ(straight[i].at, restored[i].at) << "event " << i;
}

// The next `sectors` INT1s of a stream with no interrupt flagged yet.
std::vector<Event> next_sectors(uint64_t from, int sectors) { return read_sectors(from, sectors, false); }

// The clock put back to `at`, as a machine load puts it.
void back_to(uint64_t at) {
    psx_cycle_count = at;
    psx_cycles_resync_after_restore(nullptr);
    psx_irq_set_stat(0);
}

// A save between two sectors keeps the time the next one is due: restored
// at the same cycle, with or without the resync a machine load runs after
// it, the stream's sectors come when they came in the straight run.
TEST_F(CdromTest, ASaveBetweenSectorsKeepsTheNextSectorsTime) {
    for (const uint64_t into : {uint64_t(1), uint64_t(70000), uint64_t(180000)}) {
        SCOPED_TRACE(into);
        mount_fixture();
        uint8_t type = 0;
        run(0x0E, {0x80}, &type);
        run(0x02, {0x00, 0x02, 0x16}, &type);
        command(0x06);
        ASSERT_EQ(wait_irq(), 3);
        response();
        ack();
        next_sectors(psx_cycle_count, 1);
        psx_advance_cycles(into);
        std::vector<uint8_t> blob(static_cast<size_t>(cdrom_snapshot_bytes()));
        ASSERT_EQ(cdrom_snapshot_write(blob.data()), 1);
        const uint64_t at = psx_cycle_count;
        const std::vector<Event> straight = next_sectors(at, 3);
        for (const int resync : {0, 1}) {
            back_to(at);
            cdrom_init(fx.set.cue_path.c_str());
            ASSERT_EQ(cdrom_snapshot_read(blob.data(), int(blob.size())), 1);
            if (resync) cdrom_resync_deadlines_after_restore();
            const std::vector<Event> restored = next_sectors(at, 3);
            ASSERT_EQ(restored.size(), straight.size());
            for (size_t i = 0; i < straight.size(); ++i) EXPECT_EQ(restored[i].at, straight[i].at) << i;
            EXPECT_TRUE(same(straight, restored));
        }
    }
}

// The resync after a load keeps the lid the block's status reopened: the
// lid closes and its interrupt comes as after the block's read alone.
TEST_F(CdromTest, TheResyncAfterALoadKeepsTheLidTheBlockReopened) {
    mount_fixture();
    debug_force_cd_reinsert();
    ASSERT_EQ(wait_irq(), 5);
    response();
    ack();
    std::vector<uint8_t> blob(static_cast<size_t>(cdrom_snapshot_bytes()));
    ASSERT_EQ(cdrom_snapshot_write(blob.data()), 1);
    ASSERT_EQ(blob[1] & 0x10, 0x10) << "the lid is open";
    const uint64_t at = psx_cycle_count;
    std::vector<uint8_t> after[2];
    uint8_t irq[2] = {};
    for (const int resync : {0, 1}) {
        back_to(at);
        cdrom_init(fx.set.cue_path.c_str());
        ASSERT_EQ(cdrom_snapshot_read(blob.data(), int(blob.size())), 1);
        if (resync) cdrom_resync_deadlines_after_restore();
        irq[resync] = wait_irq(80000000);
        response();
        ack();
        after[resync].resize(blob.size());
        cdrom_snapshot_write(after[resync].data());
    }
    EXPECT_EQ(irq[0], irq[1]);
    EXPECT_EQ(after[0][1], after[1][1]) << "the status once the lid's cycle ran";
    EXPECT_EQ(after[0], after[1]);
}

TEST_F(CdromTest, OlderSnapshotLayoutsRead) {
    mount_fixture();
    const std::vector<uint8_t> blob = save_mid_read(*this);
    for (size_t len : {4935u, 23739u, 23745u, 23757u}) {
        std::vector<uint8_t> old(blob.begin(), blob.begin() + long(len));
        EXPECT_EQ(cdrom_snapshot_validate(old.data(), int(old.size())), 1) << len;
        EXPECT_EQ(cdrom_snapshot_read(old.data(), int(old.size())), 1) << len;
    }
}

TEST_F(CdromTest, DamagedSnapshotsAreRefusedWhole) {
    mount_fixture();
    const std::vector<uint8_t> blob = save_mid_read(*this);
    auto put32 = [](std::vector<uint8_t>& b, size_t at, uint32_t v) { std::memcpy(&b[at], &v, 4); };
    struct Row {
        const char* what;
        size_t at;  // 0: cut the block to `value` bytes instead
        uint32_t value;
        int width;
    };
    const Row rows[] = {
        {"a length between layouts", 0, 23000, 0},
        {"a broken CDF2 tag", 4935, 0x33464443, 4},
        {"a ring index of 8", 4939, 8, 4},
        {"a held-slot index of 8", 4947, 8, 4},
        {"a held presentation code of 502", 4951, 502, 4},
        {"a ring slot of 2,341 bytes", 4955 + 2340 + 4, 2341, 4},
        {"a slot taken past its size", 4955 + 2340, 2341, 4},
        {"17 parameter bytes", 37, 17, 4},
        {"a response read past its count", 57, 9, 4},
        {"a CDF6 release code of 5,002", 23761, 5002, 4},
        {"an instant rate of 0", 4891, 0, 4},
        {"an index register of 4", 0, 4, 1},
        {"a read position 16 million minutes in", 4807, 16515072, 4},
        {"a read second of 60", 4811, 60, 4},
    };
    std::vector<uint8_t> before(blob.size());
    cdrom_snapshot_write(before.data());
    for (const Row& r : rows) {
        std::vector<uint8_t> bad = blob;
        if (r.width == 0) bad.resize(r.value);
        else if (r.width == 1) bad[r.at] = uint8_t(r.value);
        else put32(bad, r.at, r.value);
        EXPECT_EQ(cdrom_snapshot_validate(bad.data(), int(bad.size())), 0) << r.what;
        EXPECT_EQ(cdrom_snapshot_read(bad.data(), int(bad.size())), 0) << r.what;
        std::vector<uint8_t> after(blob.size());
        cdrom_snapshot_write(after.data());
        EXPECT_EQ(after, before) << r.what << ": the drive changed";
    }
    EXPECT_EQ(cdrom_snapshot_read(nullptr, 23765), 0);
}

}  // namespace
