// The drive's diagnostic records: what the debug server and crash reports read.
#include "cdrom_fixture.h"

namespace {

using namespace cdrom_test;

// Reads one sector and leaves its data interrupt unacknowledged, so the snapshot further down
// still sees the drive reading with interrupt 1 pending.
TEST_F(CdromTest, DiagnosticRecordsFollowCommandsSectorsAndPorts) {
    mount_fixture();
    uint8_t type = 0;
    run(0x0E, {0x80}, &type);
    // Position 00:02:16 is LBA 16, the sector expected in the records below.
    run(0x02, {0x00, 0x02, 0x16}, &type);
    command(0x06);
    ASSERT_EQ(wait_irq(), 3);
    response();
    ack();
    ASSERT_EQ(wait_irq(), 1);

    const CdromCommandHistoryEntry* cmds = nullptr;
    const uint64_t ncmd = cdrom_debug_get_command_history(&cmds);
    ASSERT_GE(ncmd, 3u);
    // The count is a running total and the array a ring of 8,192 entries, hence the mask. The
    // newest entry, ncmd - 1, is the read command; Setloc is one before it.
    const CdromCommandHistoryEntry& setloc = cmds[(ncmd - 2) & 0x1FFF];
    EXPECT_EQ(setloc.kind, 'C');
    EXPECT_EQ(setloc.cmd, 0x02);
    EXPECT_EQ(setloc.param_count, 3);
    EXPECT_EQ(setloc.params[2], 0x16);
    EXPECT_EQ(setloc.response_count, 1) << "recorded with its first response";

    const CdromSectorHistoryEntry* secs = nullptr;
    const uint64_t nsec = cdrom_debug_get_sector_history(&secs);
    ASSERT_GE(nsec, 1u);
    const CdromSectorHistoryEntry& first = secs[(nsec - 1) & 0x1FFF];
    EXPECT_EQ(first.lba, 16);
    EXPECT_EQ(first.length, 2048);
    EXPECT_EQ(first.info.delivered, 1);
    EXPECT_EQ(first.captured, 128);
    EXPECT_EQ(first.bytes[1], 'C') << "the volume descriptor's CD001";

    const CdromTraceEntry* tr = nullptr;
    const uint64_t before = cdrom_debug_get_trace(&tr);
    rd(kIndex);
    EXPECT_EQ(cdrom_debug_get_trace(&tr), before + 1) << "every port access";
    // The old total is the slot the next access fills, here in a ring of 65,536.
    EXPECT_EQ(tr[before & 0xFFFF].kind, 'R');
    EXPECT_EQ(tr[before & 0xFFFF].argument, int32_t(kIndex));

    CdromDebugState st;
    ASSERT_EQ(cdrom_debug_snapshot(&st), &st);
    EXPECT_EQ(st.disc_present, 1);
    EXPECT_EQ(st.reading, 1);
    EXPECT_EQ(st.irq_flag, 1);
    // Still one more than before: the debug calls themselves leave no trace entries.
    EXPECT_EQ(st.trace_count, before + 1);
    uint8_t bytes[8];
    CdromLastSectorInfo info;
    EXPECT_EQ(cdrom_debug_copy_last_sector(0, 8, bytes, &info), 8);
    EXPECT_EQ(info.lba, 16);
    EXPECT_EQ(bytes[1], 'C');
    // An offset beyond the sector copies nothing, and the info pointer may be null.
    EXPECT_EQ(cdrom_debug_copy_last_sector(5000, 8, bytes, nullptr), 0);
    cdrom_debug_clear_trace();
    EXPECT_EQ(cdrom_debug_get_trace(nullptr), 0u);
}

}  // namespace
