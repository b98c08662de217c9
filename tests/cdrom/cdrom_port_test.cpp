#include "cdrom_fixture.h"
#include "chd_test_writer.h"
#include "morvek_image.h"
#include "psx_io.h"
#include "psx_iso.h"

#include <algorithm>
#include <cstring>

using namespace cdrom_test;

namespace {

uint8_t morvek_image_bcd(uint32_t v) { return uint8_t((v / 10) * 16 + v % 10); }

std::vector<uint8_t> read_data_fifo(size_t n) {
    CdromTest::index(0);
    CdromTest::wr(kFlag, 0x80);  // want data
    std::vector<uint8_t> out;
    for (size_t i = 0; i < n; ++i) out.push_back(CdromTest::rd(kData));
    return out;
}

// One ReadN stream from 00:02:16; returns the arming cycles of the first
// `count` INT1s, relative to the ReadN write.
std::vector<int64_t> stream_distances(CdromTest& t, bool double_speed, int count, std::vector<uint8_t>* first_data) {
    uint8_t type = 0;
    t.run(0x0E, {uint8_t(double_speed ? 0x80 : 0x00)}, &type);
    EXPECT_EQ(type, 3);
    auto r = t.run(0x02, {0x00, 0x02, 0x16}, &type);
    EXPECT_EQ(type, 3);
    t.command(0x15);  // SeekL
    EXPECT_EQ(t.wait_irq(), 3);
    t.response();
    t.ack();
    EXPECT_EQ(t.wait_irq(), 2);
    EXPECT_EQ(t.response(), (std::vector<uint8_t>{0x02}));  // motor on, nothing read yet
    t.ack();

    const uint64_t start = t.command(0x06);
    EXPECT_EQ(t.wait_irq(), 3);
    EXPECT_EQ(t.response(), (std::vector<uint8_t>{0x22}));
    t.ack();
    std::vector<int64_t> at;
    for (int i = 0; i < count; ++i) {
        EXPECT_EQ(t.wait_irq(), 1) << "sector " << i;
        uint64_t armed = 0, raised = 0;
        int32_t v = 0;
        EXPECT_TRUE(t.last_event(10, 0x13, &armed, &v));
        EXPECT_EQ(v, 1);
        EXPECT_TRUE(t.last_event(3, 2, &raised));
        EXPECT_EQ(raised - armed, 5000u);  // presented 5,000 cycles after arming
        at.push_back(int64_t(armed - start));
        EXPECT_EQ(t.response(), (std::vector<uint8_t>{0x22}));
        if (i == 0 && first_data) *first_data = read_data_fifo(2048);
        t.ack();
        t.index(0);
        t.wr(kFlag, 0x00);
    }
    t.command(0x09);  // Pause
    return at;
}

}  // namespace

TEST_F(CdromTest, PortScriptReadsTheSectorAtNormalAndDoubleSpeed) {
    mount_fixture();
    ASSERT_TRUE(cdrom_has_disc());
    index(1);
    EXPECT_EQ(rd(kFlag), 0xE0);
    index(0);
    EXPECT_EQ(rd(kIndex) & 0x18, 0x18);  // parameter FIFO empty and not full

    std::vector<uint8_t> data;
    std::vector<int64_t> normal = stream_distances(*this, false, 3, &data);
    ASSERT_EQ(normal.size(), 3u);
    EXPECT_EQ(normal[0], 903168);
    EXPECT_EQ(normal[1] - normal[0], 451584);
    EXPECT_EQ(normal[2] - normal[1], 451584);
    // LBA 16 is the primary volume descriptor.
    ASSERT_EQ(data.size(), 2048u);
    EXPECT_EQ(0, std::memcmp(data.data(), fx.iso.sector(16), 2048));
    EXPECT_EQ(data[0], 1);
    EXPECT_EQ(0, std::memcmp(data.data() + 1, "CD001", 5));
    EXPECT_EQ(rd(kData), 0);  // past the end of the sector

    EXPECT_EQ(wait_irq(), 3);  // Pause
    response();
    ack();
    EXPECT_EQ(wait_irq(), 2);
    response();
    ack();

    std::vector<int64_t> fast = stream_distances(*this, true, 3, nullptr);
    ASSERT_EQ(fast.size(), 3u);
    EXPECT_EQ(fast[0], 451584);
    EXPECT_EQ(fast[1] - fast[0], 225792);
    EXPECT_EQ(fast[2] - fast[1], 225792);

    // The values the DMA history keeps of the drive: status, mode (double
    // speed now set), the last sector read and its data buffer.
    uint32_t drive[PSX_CD_DRIVE_VALUES] = {};
    ASSERT_NE(psx_io_cdrom()->debug_values, nullptr);
    psx_io_cdrom()->debug_values(drive);
    EXPECT_EQ(drive[0] & 0x02u, 0x02u);  // motor on
    EXPECT_EQ(drive[1] & 0x80u, 0x80u);
    EXPECT_EQ(drive[2], 18u);
}

TEST_F(CdromTest, TocAndIdentification) {
    mount_fixture(75);
    uint8_t type = 0;
    EXPECT_EQ(run(0x01, {}, &type), (std::vector<uint8_t>{0x02}));
    EXPECT_EQ(type, 3);
    EXPECT_EQ(run(0x13, {}, &type), (std::vector<uint8_t>{0x02, 0x01, 0x02}));
    EXPECT_EQ(type, 3);
    // Track 2 starts at LBA 24 + 150 = 174, shown as 00:04 (absolute 324).
    EXPECT_EQ(run(0x14, {0x02}, &type), (std::vector<uint8_t>{0x02, 0x00, 0x04}));
    EXPECT_EQ(run(0x14, {0x01}, &type), (std::vector<uint8_t>{0x02, 0x00, 0x02}));
    const uint32_t lead_out = fx.iso.sector_count() + 150 + 75 + 150;
    const std::vector<uint8_t> lo = {0x02, morvek_image_bcd(lead_out / 4500), morvek_image_bcd((lead_out / 75) % 60)};
    EXPECT_EQ(run(0x14, {0xAA}, &type), lo);
    EXPECT_EQ(run(0x14, {}, &type), lo);
    EXPECT_EQ(run(0x19, {0x20}, &type), (std::vector<uint8_t>{0x94, 0x09, 0x19, 0xC0}));

    command(0x1A);
    EXPECT_EQ(wait_irq(), 3);
    uint64_t first = 0;
    last_event(10, 0x13, &first);
    EXPECT_EQ(response(), (std::vector<uint8_t>{0x02}));
    ack();
    EXPECT_EQ(wait_irq(), 2);
    uint64_t second = 0;
    last_event(10, 0x13, &second);
    EXPECT_GE(second - first, 33868u);
    EXPECT_EQ(response(), (std::vector<uint8_t>{0x02, 0x00, 0x20, 0x00, 'S', 'C', 'E', 'A'}));
    ack();
}

TEST_F(CdromTest, NoDiscAnswers) {
    mount(dir.str("missing.cue"));
    EXPECT_FALSE(cdrom_has_disc());
    uint8_t type = 0;
    EXPECT_EQ(run(0x01, {}, &type), (std::vector<uint8_t>{0x10}));
    EXPECT_EQ(run(0x13, {}, &type), (std::vector<uint8_t>{0x10, 0x01, 0x01}));
    EXPECT_EQ(run(0x14, {0x01}, &type), (std::vector<uint8_t>{0x11, 0x80}));
    EXPECT_EQ(type, 5);
    EXPECT_EQ(run(0x15, {}, &type), (std::vector<uint8_t>{0x15}));
    EXPECT_EQ(run(0x06, {}, &type), (std::vector<uint8_t>{0x11}));
    command(0x1A);
    EXPECT_EQ(wait_irq(), 3);
    response();
    ack();
    EXPECT_EQ(wait_irq(), 5);
    EXPECT_EQ(response(), (std::vector<uint8_t>{0x18, 0x80}));
    ack();
}

TEST_F(CdromTest, ParameterCountsAndBadParameters) {
    mount_fixture();
    uint8_t type = 0;
    // Setloc with two parameters changes nothing: GetlocP still shows 00:00:00.
    EXPECT_EQ(run(0x02, {0x00, 0x02}, &type), (std::vector<uint8_t>{0x02}));
    EXPECT_EQ(type, 3);
    EXPECT_EQ(cdrom_get_setloc_lba(), -1);
    EXPECT_EQ(run(0x02, {0x00, 0x5A, 0x00}, &type), (std::vector<uint8_t>{0x03, 0x10}));
    EXPECT_EQ(type, 5);
    EXPECT_EQ(run(0x02, {0x00, 0x00, 0x75}, &type), (std::vector<uint8_t>{0x03, 0x10}));
    EXPECT_EQ(run(0x02, {0xA0, 0x00, 0x00}, &type), (std::vector<uint8_t>{0x03, 0x10}));
    EXPECT_EQ(cdrom_get_setloc_lba(), -1);
    // Play of a track that does not exist or is not audio.
    EXPECT_EQ(run(0x03, {0x05}, &type), (std::vector<uint8_t>{0x03, 0x10}));
    EXPECT_EQ(run(0x03, {0x01}, &type), (std::vector<uint8_t>{0x03, 0x10}));
    // Setmode without its parameter and Setfilter with one keep the old values.
    run(0x0E, {0x80}, &type);
    run(0x0D, {0x01, 0x02}, &type);
    run(0x0E, {}, &type);
    run(0x0D, {0x07}, &type);
    EXPECT_EQ(run(0x0F, {}, &type), (std::vector<uint8_t>{0x02, 0x80, 0x00, 0x01, 0x02}));
    // Commands outside the table: the error status, then 0x40.
    for (uint8_t c : {0x00, 0x04, 0x05, 0x12, 0x17, 0x18, 0x1C, 0x1D, 0x1F, 0x50}) {
        EXPECT_EQ(run(c, {}, &type), (std::vector<uint8_t>{0x03, 0x40})) << int(c);
        EXPECT_EQ(type, 5);
    }
    // Standby with the motor already on.
    EXPECT_EQ(run(0x07, {}, &type), (std::vector<uint8_t>{0x03, 0x20}));
    // A 17th parameter byte is dropped; the FIFO reports full.
    index(0);
    for (int i = 0; i < 17; ++i) wr(kData, uint8_t(i));
    EXPECT_EQ(rd(kIndex) & 0x18, 0x00);
    index(1);
    wr(kFlag, 0x40);  // clears the parameter FIFO without clearing a flag
    index(0);
    EXPECT_EQ(rd(kIndex) & 0x18, 0x18);
    // GetlocL before any sector was read.
    EXPECT_EQ(run(0x10, {}, &type), (std::vector<uint8_t>{0x03, 0x80}));
}

TEST_F(CdromTest, CommandWrittenWhileInterruptArmedIsQueued) {
    mount_fixture();
    command(0x01);
    EXPECT_EQ(wait_irq(), 3);
    const uint64_t queued_at = command(0x19, {0x20});
    index(0);
    EXPECT_NE(rd(kIndex) & 0x80, 0);  // busy
    psx_advance_cycles(50000);
    EXPECT_EQ(response(), (std::vector<uint8_t>{0x02}));  // still Getstat's answer
    psx_devices_mmio_sync();
    const uint64_t acked = psx_cycle_count;
    ack();
    EXPECT_EQ(wait_irq(), 3);
    uint64_t armed = 0;
    last_event(10, 0x13, &armed);
    EXPECT_EQ(armed - acked, 5000u);
    EXPECT_GT(acked, queued_at);
    EXPECT_EQ(response(), (std::vector<uint8_t>{0x94, 0x09, 0x19, 0xC0}));
    index(0);
    EXPECT_EQ(rd(kIndex) & 0x80, 0);
    ack();
}

TEST_F(CdromTest, HeldAndLostDataReady) {
    mount_fixture();
    uint8_t type = 0;
    run(0x02, {0x00, 0x02, 0x10}, &type);  // close to the target: no seek before the first sector
    run(0x02, {0x00, 0x02, 0x16}, &type);
    command(0x06);
    EXPECT_EQ(wait_irq(), 3);
    // Leave INT3 unacknowledged: two sectors arrive, the second replaces the first.
    psx_advance_cycles(903168 + 451584 + 1000);
    CdromCounters c = cdrom_get_counters();
    EXPECT_EQ(c.int1_pended, 2u);
    EXPECT_EQ(c.int1_lost, 1u);
    ack();
    EXPECT_EQ(wait_irq(), 1);
    response();
    std::vector<uint8_t> d = read_data_fifo(2048);
    EXPECT_EQ(0, std::memcmp(d.data(), fx.iso.sector(17), 2048));  // the newer sector
    ack();
}

TEST_F(CdromTest, WholeSectorModeWithoutRawSectors) {
    fx = disc_test::make_fixture(dir, 0);
    mount(fx.set.iso_path);
    uint8_t type = 0;
    run(0x0E, {0xA0}, &type);
    run(0x02, {0x00, 0x02, 0x16}, &type);
    command(0x06);
    EXPECT_EQ(wait_irq(), 3);
    ack();
    EXPECT_EQ(wait_irq(), 1);
    index(0);
    wr(kFlag, 0x80);
    EXPECT_EQ(cdrom_dma_sector_word_count(), 515);
    std::vector<uint8_t> hdr;
    for (int i = 0; i < 12; ++i) hdr.push_back(rd(kData));
    EXPECT_EQ(hdr, (std::vector<uint8_t>{0x00, 0x02, 0x16, 0x02, 0, 0, 0, 0, 0, 0, 0, 0}));
    // The rest arrives by DMA words.
    std::vector<uint8_t> body;
    while (cdrom_dma_ready()) {
        uint32_t w = cdrom_dma_read();
        for (int k = 0; k < 4; ++k) body.push_back(uint8_t(w >> (8 * k)));
    }
    ASSERT_EQ(body.size(), 2048u);
    EXPECT_EQ(0, std::memcmp(body.data(), fx.iso.sector(16), 2048));
    ack();
}

TEST_F(CdromTest, RegisterAccessIsBoundedAndSafe) {
    mount_fixture();
    // Unknown addresses and every bank of every port: no crash, fixed answers.
    EXPECT_EQ(cdrom_read(0x1F801804), 0u);
    cdrom_write(0x1F801804, 0xFF);
    for (uint8_t i = 0; i < 4; ++i) {
        index(i);
        EXPECT_EQ(rd(kIndex) & 3, i);
        rd(kCmd);
        rd(kData);
    }
    index(1);
    wr(kData, 0x00);  // irq enable 0: armed interrupts are never raised
    command(0x01);
    psx_advance_cycles(100000);
    EXPECT_EQ(psx_irq_stat() & 4, 0u);
    index(1);
    EXPECT_EQ(rd(kFlag) & 7, 3);
}

TEST_F(CdromTest, SecondResponseDelays) {
    mount_fixture(4700);  // the seeks below land inside the disc (01:02:05 is LBA 4,505)
    struct Step {
        const char* label;
        uint8_t cmd;
        std::vector<uint8_t> params;
        int64_t delay;  // from the command write to the arming of INT2
    };
    // Pause while reading at LBA 4,500 in double speed: 4,500 * 42,596 / 4,500 + 1,124,584.
    const std::vector<Step> steps = {
        {"Init", 0x0A, {}, 131072},
        {"GetID", 0x1A, {}, 33868},
        {"Stop", 0x08, {}, 30000},
        {"Standby", 0x07, {}, 30000},
        {"Setmode double", 0x0E, {0x80}, -1},
        {"Setloc 01:02:00", 0x02, {0x01, 0x02, 0x00}, -1},
        {"SeekL far", 0x15, {}, 1806336},
        {"ReadN", 0x06, {}, -1},
        {"Pause at 4500", 0x09, {}, 1167180},
        {"Setloc near", 0x02, {0x01, 0x02, 0x05}, -1},
        {"SeekL near", 0x15, {}, 2048},
        {"Setmode normal", 0x0E, {0x00}, -1},
        {"ReadN again", 0x06, {}, -1},
        {"Pause normal speed", 0x09, {}, 2 * (4505 * 42596 / 4500 + 1124584)},
        {"ReadTOC", 0x1E, {}, 30000000},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.label);
        const uint64_t at = command(s.cmd, s.params);
        ASSERT_EQ(wait_irq(), 3);
        response();
        psx_devices_mmio_sync();
        const int64_t acked = int64_t(psx_cycle_count - at);
        ack();
        if (s.delay < 0) continue;
        ASSERT_EQ(wait_irq(uint64_t(s.delay) + 100000), 2);
        uint64_t armed = 0;
        last_event(10, 0x13, &armed);
        // A second response is never armed before the first is acknowledged.
        EXPECT_EQ(int64_t(armed - at), std::max(s.delay, acked));
        response();
        ack();
    }
}

TEST_F(CdromTest, SpeedDivisorScalesReadsAndSeeks) {
    mount_fixture();
    cdrom_set_speed(4);
    uint8_t type = 0;
    run(0x0E, {0x80}, &type);
    run(0x02, {0x00, 0x02, 0x10}, &type);  // close to the target: no seek before the first sector
    run(0x02, {0x00, 0x02, 0x16}, &type);
    // Faster than the console, the sector clock stands still while the
    // guest still holds an interrupt (up to one real sector time), so each
    // step counts from the acknowledge.
    command(0x06);
    ASSERT_EQ(wait_irq(), 3);
    psx_devices_mmio_sync();
    uint64_t acked = psx_cycle_count;
    ack();
    ASSERT_EQ(wait_irq(), 1);
    uint64_t first = 0;
    last_event(10, 0x13, &first);
    EXPECT_EQ(first - acked, 112896u);
    response();
    psx_devices_mmio_sync();
    acked = psx_cycle_count;
    ack();
    ASSERT_EQ(wait_irq(), 1);
    uint64_t second = 0;
    last_event(10, 0x13, &second);
    EXPECT_EQ(second - acked, 56448u);
    EXPECT_GT(cdrom_get_counters().accel_consumer_waits, 0u);
    ack();
    cdrom_set_instant_rate(0);
    EXPECT_EQ(cdrom_get_instant_rate(), 1);
    cdrom_set_instant_rate(5000);
    EXPECT_EQ(cdrom_get_instant_rate(), 4096);
}

TEST_F(CdromTest, DeviceEventsCarryTheInterruptControllerWords) {
    mount_fixture();
    psx_irq_set_mask(0x0004);
    command(0x01);
    ASSERT_EQ(wait_irq(), 3);
    ack();
    // The raise record (3, 2) is written after line 2 was set.
    const uint64_t n = event_ring_total();
    EventRingEntry e{};
    bool raised = false;
    for (uint64_t s = n; s-- > 0 && !raised;) {
        if (!event_ring_get(s, &e)) break;
        raised = e.kind == 3 && e.detail == 2;
    }
    ASSERT_TRUE(raised);
    EXPECT_NE(e.istat & 4u, 0u);
    EXPECT_EQ(e.imask, 0x0004u);
}

TEST_F(CdromTest, ConsumerHoldEndsWhenItsBudgetIsSpent) {
    // Faster than the console, the sector clock stands still while the guest
    // keeps its DataReady unacknowledged, for one real sector time (225,792
    // cycles at double speed); then the scaled step runs. The drive wakes for
    // the end of the hold, so the next sector comes exactly one real sector
    // time plus one step after the unacknowledged one, also when the step
    // does not divide the hold (instant mode: 564,480 / 32 = 17,640).
    struct Case {
        int32_t divisor;
        int64_t step;
    };
    for (const Case& c : {Case{4, 56448}, Case{0, 17640}}) {
        SCOPED_TRACE(c.divisor);
        mount_fixture();
        cdrom_set_speed(c.divisor);
        cdrom_set_instant_rate(32);
        uint8_t type = 0;
        run(0x0E, {0x80}, &type);
        run(0x02, {0x00, 0x02, 0x16}, &type);
        command(0x06);
        ASSERT_EQ(wait_irq(), 3);
        ack();
        ASSERT_EQ(wait_irq(), 1);
        uint64_t armed = 0;
        ASSERT_TRUE(last_event(10, 0x13, &armed));
        ASSERT_EQ(cdrom_get_counters().int1_pended, 0u);
        while (cdrom_get_counters().int1_pended == 0 && psx_cycle_count < armed + 1000000) {
            psx_advance_cycles(100);  // no port access: the drive runs on its own deadlines
        }
        const uint64_t want = armed + 225792 + uint64_t(c.step);
        EXPECT_GE(psx_cycle_count, want);
        EXPECT_LT(psx_cycle_count, want + 100);
        ack();
        cdrom_shutdown();
    }
}

TEST_F(CdromTest, RandomPortTrafficStaysInBounds) {
    mount_fixture(20);
    uint32_t seed = 7;
    auto next = [&] {
        seed = seed * 1103515245u + 12345u;
        return seed >> 16;
    };
    for (int i = 0; i < 20000; ++i) {
        const uint32_t addr = 0x1F801800 + next() % 4;
        if (next() % 2) {
            cdrom_write(addr, next() & 0xFF);
        } else {
            cdrom_read(addr);
        }
        cdrom_dma_ready();
        cdrom_dma_read();
        if (next() % 16 == 0) psx_advance_cycles(next() % 300000);
        index(0);
        ASSERT_LE(cdrom_dma_sector_word_count(), 585);
    }
}

// The same port script over a CHD made from the fixture BIN/CUE gives the
// same sector bytes and timing.
TEST_F(CdromTest, PortScriptReadsTheSameBytesFromAChd) {
    fx = disc_test::make_fixture(dir, 40);
    morvek_image::ImageReader cue;
    ASSERT_TRUE(cue.Open(fx.set.cue_path));
    const std::string chd = dir.str("game.chd");
    chd_test::Options opt;
    std::string err;
    ASSERT_TRUE(chd_test::write_chd(chd, chd_test::tracks_from_reader(cue), opt, nullptr, &err)) << err;
    std::vector<uint8_t> from_bin, from_chd;
    mount(fx.set.cue_path);
    std::vector<int64_t> bin_at = stream_distances(*this, false, 2, &from_bin);
    cdrom_shutdown();
    mount(chd);
    ASSERT_TRUE(cdrom_has_disc());
    std::vector<int64_t> chd_at = stream_distances(*this, false, 2, &from_chd);
    EXPECT_EQ(bin_at, chd_at);
    ASSERT_EQ(from_chd.size(), 2048u);
    EXPECT_EQ(from_bin, from_chd);
    EXPECT_EQ(0, std::memcmp(from_chd.data(), fx.iso.sector(16), 2048));
}

namespace {

struct TwoResponses {
    std::vector<uint8_t> first, second;
    uint8_t second_type = 0;
};

// A command answered twice: INT3, then its second response.
TwoResponses run_twice(CdromTest& t, uint8_t cmd) {
    TwoResponses r;
    t.command(cmd);
    EXPECT_EQ(t.wait_irq(), 3);
    r.first = t.response();
    t.ack();
    r.second_type = t.wait_irq();
    r.second = t.response();
    t.ack();
    return r;
}

std::vector<uint8_t> setloc_params(int32_t lba) {
    const uint32_t a = uint32_t(lba + 150);
    return {morvek_image_bcd(a / 4500), morvek_image_bcd((a / 75) % 60), morvek_image_bcd(a % 75)};
}

}  // namespace

// The lead-out starts at the first position the image has no sector for and
// runs 6,750 sectors: a seek inside it completes, one past its end (a plain
// one or a read's) answers INT3, then INT5 with status 0x04 (the seek error
// bit, the motor stopped) and code 04h; the motor stays off until a command
// spins it up.
TEST_F(CdromTest, SeeksPastTheLeadOutFail) {
    struct Row {
        const char* label;
        uint8_t cmd;
        int32_t from_lead_out;  // target, in sectors from the lead-out
        uint8_t second_type;
        std::vector<uint8_t> second;
        uint8_t stat_after;
    };
    const std::vector<uint8_t> failed = {0x04, 0x04};
    const Row rows[] = {
        {"SeekL to the last sector", 0x15, -1, 2, {0x02}, 0x02},
        {"SeekL to the lead-out's start", 0x15, 0, 2, {0x02}, 0x02},
        {"SeekL to the lead-out's last sector", 0x15, 6749, 2, {0x02}, 0x02},
        {"SeekL to the lead-out's end", 0x15, 6750, 5, failed, 0x00},
        {"SeekL an hour past the end", 0x15, 60 * 4500, 5, failed, 0x00},
        {"SeekP to the last sector", 0x16, -1, 2, {0x02}, 0x02},
        {"SeekP inside the lead-out", 0x16, 5, 2, {0x02}, 0x02},
        {"SeekP past the end", 0x16, 6755, 5, failed, 0x00},
        {"ReadN of the last sector", 0x06, -1, 1, {0x22}, 0x22},
        {"ReadN past the end", 0x06, 6751, 5, failed, 0x00},
        {"ReadS past the end", 0x1B, 6751, 5, failed, 0x00},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        mount_fixture();
        const int32_t lead_out = cdrom_mounted_sector_count();
        uint8_t type = 0;
        run(0x02, setloc_params(lead_out + row.from_lead_out), &type);
        const TwoResponses r = run_twice(*this, row.cmd);
        EXPECT_EQ(r.first, (std::vector<uint8_t>{0x42}));
        EXPECT_EQ(r.second_type, row.second_type);
        EXPECT_EQ(r.second, row.second);
        EXPECT_EQ(run(0x01, {}, &type), (std::vector<uint8_t>{row.stat_after}));
        if (row.second_type != 5) continue;
        // A seek to a sector the disc has spins the motor up again.
        run(0x02, {0x00, 0x02, 0x16}, &type);
        EXPECT_EQ(run_twice(*this, 0x15).second, (std::vector<uint8_t>{0x02}));
        EXPECT_EQ(run(0x01, {}, &type), (std::vector<uint8_t>{0x02}));
    }
}

// Pause answers first with the status it found and second with the read
// ended; Stop's first answer has the read bit dropped already.
TEST_F(CdromTest, PauseAnswersFirstWithTheStatusItFound) {
    mount_fixture();
    uint8_t type = 0;
    struct Row {
        const char* what;
        bool read, wait_data;
        uint8_t first;
    } rows[] = {
        {"nothing under way", false, false, 0x02},
        {"ReadN's seek", true, false, 0x42},
        {"ReadN's data", true, true, 0x22},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        if (row.read) {
            run(0x02, {0x00, 0x02, 0x20}, &type);
            run(0x06, {}, &type);
            if (row.wait_data) {
                EXPECT_EQ(wait_irq(), 1);
                ack();
            }
        }
        const TwoResponses r = run_twice(*this, 0x09);
        EXPECT_EQ(r.first, (std::vector<uint8_t>{row.first}));
        EXPECT_EQ(r.second_type, 2);
        EXPECT_EQ(r.second, (std::vector<uint8_t>{0x02}));
    }
    run(0x02, {0x00, 0x02, 0x20}, &type);
    run(0x06, {}, &type);
    EXPECT_EQ(wait_irq(), 1);
    ack();
    EXPECT_EQ(run_twice(*this, 0x08).first, (std::vector<uint8_t>{0x02}));
}

// GetStat reports the motor as the drive has it: off after Stop, on again
// after MotorOn.
TEST_F(CdromTest, GetStatFollowsTheMotor) {
    mount_fixture();
    uint8_t type = 0;
    EXPECT_EQ(run_twice(*this, 0x08).second, (std::vector<uint8_t>{0x00}));
    EXPECT_EQ(run(0x01, {}, &type), (std::vector<uint8_t>{0x00}));
    EXPECT_EQ(run_twice(*this, 0x07).second, (std::vector<uint8_t>{0x02}));
    EXPECT_EQ(run(0x01, {}, &type), (std::vector<uint8_t>{0x02}));
}

// Init on a drive that has read no header since power-on leaves it not
// knowing where its head is, so GetlocL fails; once a seek has found a
// sector, Init brings the head to rest in the first track's pregap, whose
// header GetlocL answers.
TEST_F(CdromTest, GetlocLAfterTheFirstInitFails) {
    mount_fixture();
    uint8_t type = 0;
    EXPECT_EQ(run_twice(*this, 0x0A).second_type, 2);
    EXPECT_EQ(run(0x10, {}, &type), (std::vector<uint8_t>{0x03, 0x80}));
    EXPECT_EQ(type, 5);
    run(0x02, {0x00, 0x02, 0x16}, &type);
    EXPECT_EQ(run_twice(*this, 0x15).second, (std::vector<uint8_t>{0x02}));
    EXPECT_EQ(run_twice(*this, 0x0A).second_type, 2);
    const std::vector<uint8_t> r = run(0x10, {}, &type);
    EXPECT_EQ(type, 3);
    ASSERT_EQ(r.size(), 8u);
    EXPECT_EQ((std::vector<uint8_t>(r.begin(), r.begin() + 4)), (std::vector<uint8_t>{0x00, 0x01, 0x68, 0x02}));
}
