// Sector timing records, their JSON statistics and the stream statistics.
#include <string>

#include "cdrom_fixture.h"

namespace {

using namespace cdrom_test;

// A short double-speed read leaves its traces in three places: the timing records, the JSON
// statistics and the silent-read counters. The Pause comes before the checks so that pause_count
// has something to show.
TEST_F(CdromTest, SectorEventsLeaveTimingRecordsAndStatistics) {
    mount_fixture();
    cdrom_timing_reset();
    // Records are numbered by the running total, so the total before the read is the number of the
    // read's first record. It is taken after the reset, so it holds whatever the reset does to the
    // count.
    const uint64_t first = cdrom_timing_total();
    // The silent-read counters live for the whole process; compare against
    // where earlier tests left them.
    uint64_t starts0 = 0;
    int32_t silent0 = -1;
    cdrom_silent_read_stats(&starts0, &silent0, nullptr);
    uint8_t type = 0;
    run(0x0E, {0x80}, &type);
    run(0x02, {0x00, 0x02, 0x10}, &type);  // close to the target: no seek before the first sector
    run(0x02, {0x00, 0x02, 0x16}, &type);
    command(0x06);
    ASSERT_EQ(wait_irq(), 3);
    response();
    ack();
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(wait_irq(), 1);
        response();
        ack();
    }
    // Pause answers twice: run takes the first answer, and the wait and acknowledge below take the
    // second, so that no interrupt is left pending.
    run(0x09, {}, &type);
    wait_irq();
    ack();
    ASSERT_GE(cdrom_timing_total(), first + 3);
    CdromTimingRecord r{};
    ASSERT_EQ(cdrom_timing_record(first, &r), 1);
    // Setloc 00:02:16 is sector 2 * 75 + 16 = 166 on the disc; less the 150 sectors before LBA 0
    // that gives 16.
    EXPECT_EQ(r.lba, 16);
    EXPECT_EQ(r.marks & 0x31, 0x31) << "data, armed and raised";
    EXPECT_EQ(r.actual, r.scheduled) << "the first sector came when it was due";
    char json[2048];
    cdrom_timing_stats_json(json, sizeof json);
    const std::string s(json);
    EXPECT_NE(s.find("\"stream_starts\":1,"), std::string::npos) << s;
    // 451,584 cycles are two sector steps at double speed: 33,868,800 / 150 = 225,792 cycles each.
    EXPECT_NE(s.find("\"read_start_count\":1,\"read_start_cycles\":451584"), std::string::npos) << s;
    EXPECT_NE(s.find("\"pause_count\":1"), std::string::npos) << s;
    EXPECT_EQ(s.find("\"data_sectors\":0,"), std::string::npos) << s;
    uint64_t starts = 0;
    int32_t silent = -1;
    cdrom_silent_read_stats(&starts, &silent, nullptr);
    EXPECT_GE(starts, starts0 + 1);
    EXPECT_EQ(silent, silent0) << "a data read is not a silent one";
    EXPECT_EQ(cdrom_timing_record(cdrom_timing_total(), &r), 0) << "not written yet";
}

TEST_F(CdromTest, ATimingRecordPast4096IsGone) {
    mount_fixture();
    cdrom_set_speed(0);
    cdrom_set_instant_rate(4096);  // 500 cycles a sector
    uint8_t type = 0;
    run(0x0E, {0x80}, &type);
    run(0x02, {0x00, 0x02, 0x16}, &type);
    const uint64_t first = cdrom_timing_total();
    command(0x06);
    ASSERT_EQ(wait_irq(), 3);
    response();
    ack();
    while (cdrom_timing_total() < first + 4100) psx_advance_cycles(20000);
    CdromTimingRecord r{};
    const uint64_t total = cdrom_timing_total();
    // The loop ran at least 4,100 records past first, so total - 4097 is a record that was really
    // written and has since been overwritten, not a number from before this read.
    EXPECT_EQ(cdrom_timing_record(total - 4097, &r), 0);
    EXPECT_EQ(cdrom_timing_record(total - 4096, &r), 1);
    cdrom_set_speed(1);
    cdrom_set_instant_rate(32);
}

}  // namespace
