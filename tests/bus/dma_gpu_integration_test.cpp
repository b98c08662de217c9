// Linked-list DMA into the real GPU: a texture-page command sent through an
// ordering-table node shows in GPUSTAT.
#include "bus_fixture.h"
#include "psx_gpu.h"

namespace {

TEST_F(BusTest, LinkedListReachesTheGpu) {
    gpu_init();
    psx_write_word(0x1F8010F0, 0x0FFFFFFF);
    for (int frozen : {0, 1}) {
        uint32_t page = frozen ? 0x5 : 0xA;
        psx_write_word(0x2000, 0x01FFFFFF);  // one word, end of chain
        psx_write_word(0x2004, 0xE1000000u | page);
        psx_clock_set_frozen(frozen);  // 1: the stepped walker runs
        psx_write_word(0x1F8010A0, 0x2000);
        psx_write_word(0x1F8010A4, 0);
        psx_write_word(0x1F8010A8, 0x01000401);
        psx_clock_set_frozen(0);
        while (dma_gpu_linked_list_active()) dma_advance(1);
        EXPECT_EQ(psx_read_word(0x1F801814) & 0xF, page) << frozen;
        EXPECT_EQ(psx_read_word(0x1F8010A0), 0xFFFFFFu);
    }
}

}  // namespace
