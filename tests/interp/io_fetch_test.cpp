// Which addresses answer an instruction fetch: RAM, ROM and a few device
// register ranges (the SPU's, DMA channel 0's, the DMA control); every other
// device range, the scratchpad and KSEG2 are bus errors.
#include <gtest/gtest.h>

#include "psx_interp.h"

TEST(InterpFetch, DeviceRegistersThatAnswerAFetch) {
    struct {
        const char* name;
        uint32_t addr;
        bool fetchable;
    } const kRows[] = {
        {"RAM", 0x80010000u, true},
        {"ROM", 0xBFC00000u, true},
        {"SPU, first word", 0x1F801C00u, true},
        {"SPU, last word, uncached", 0xBF801FFCu, true},
        {"DMA0 MADR", 0x1F801080u, true},
        {"DMA0 CHCR mirror", 0x9F80108Cu, true},
        {"DMA1", 0x1F801090u, false},
        {"DMA6", 0x1F8010E0u, false},
        {"DPCR", 0x1F8010F0u, true},
        {"past DICR", 0x1F8010FCu, true},
        {"root counters", 0x1F801100u, false},
        {"CD-ROM", 0x1F801800u, false},
        {"just below the SPU", 0x1F801BFCu, false},
        {"just past the SPU", 0x1F802000u, false},
        {"scratchpad", 0x1F800000u, false},
        {"cache control", 0xFFFE0130u, false},
    };
    for (const auto& row : kRows) EXPECT_EQ(interp_pc_fetchable(row.addr) != 0, row.fetchable) << row.name;
}
