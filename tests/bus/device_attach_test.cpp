// The bus and the clock take only whole device tables: one with an empty
// slot is refused and the device attached before stays.
#include "bus_fixture.h"
#include "device_tables.h"
#include "psx_attach.h"

namespace {

// Gives the clock row's table a real function for this slot, so the table is refused for its hole
// and not for this member.
uint32_t no_event(uint32_t) { return PSX_CLOCK_NO_EVENT; }
ClockTestDevice* s_clock_dev;

// Shows by behaviour whether the earlier clock device is still in place: recomputing the deadline
// must ask it again and so raise query_calls. If another table had replaced it, the count would
// stand still.
bool clock_still_attached() {
    uint64_t before = s_clock_dev->query_calls;
    psx_devices_recompute_deadline();
    return s_clock_dev->query_calls > before;
}

// Each attach_with_hole must return false, and old_still_attached then looks at what the bus or
// clock holds. For the bus devices a complete table proves the point, because the refused one has
// a null slot.
TEST_F(BusTest, DeviceTablesWithAnEmptySlotAreRefused) {
    struct Row {
        const char* name;
        bool (*attach_with_hole)();
        bool (*old_still_attached)();
    };
    const Row rows[] = {
        {"gpu",
         [] {
             PsxGpuDevice d = complete_device(PsxGpuDevice{});
             d.write_gp1 = nullptr;
             return psx_io_attach_gpu(&d);
         },
         [] { return psx_ops_complete(*psx_io_gpu()); }},
        {"mdec",
         [] {
             PsxMdecDevice d = complete_device(PsxMdecDevice{});
             d.debug_dma_in_end = nullptr;
             return psx_io_attach_mdec(&d);
         },
         [] { return psx_ops_complete(*psx_io_mdec()); }},
        {"cdrom",
         [] {
             PsxCdromDevice d = complete_device(PsxCdromDevice{});
             d.read = nullptr;
             return psx_io_attach_cdrom(&d);
         },
         [] { return psx_ops_complete(*psx_io_cdrom()); }},
        {"spu",
         [] {
             PsxSpuDevice d = complete_device(PsxSpuDevice{});
             d.ctrl_read = nullptr;
             return psx_io_attach_spu(&d);
         },
         [] { return psx_ops_complete(*psx_io_spu()); }},
        {"sio",
         [] {
             PsxSioDevice d = complete_device(PsxSioDevice{});
             d.cycles_to_irq = nullptr;
             return psx_io_attach_sio(&d);
         },
         [] { return psx_ops_complete(*psx_io_sio()); }},
        {"clock",
         [] {
             // Designated initialisers zero the members not named here. That is this row's empty
             // slot, so nothing is set to nullptr by hand.
             const PsxClockDevice d = {.cycles_to_event = no_event, .advance = psx_clock_no_advance};
             return psx_clock_attach_device(PSX_CLOCK_SRC_TIMERS, &d);
         },
         clock_still_attached},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        // Complete devices are attached again for each row, so no row depends on what the one
        // before it left.
        attach_device_doubles();
        s_clock_dev = clock_test_device_attach(PSX_CLOCK_SRC_TIMERS);
        testing::internal::CaptureStderr();
        EXPECT_FALSE(r.attach_with_hole());
        testing::internal::GetCapturedStderr();
        EXPECT_TRUE(r.old_still_attached());
    }
}

}  // namespace
