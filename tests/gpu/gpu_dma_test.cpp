// End to end: an ordering table in guest RAM walked by DMA channel 2 into the
// GPU draws the same picture as the packets fed straight to GP0.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <random>
#include <string>

#include "gpu_test_util.h"
#include "psx_dma.h"
#include "psx_irq.h"
#include "psx_memory.h"
#include "psx_timers.h"

using namespace gputest;

namespace {

// Writes 512 KiB of zeros to a temporary file and returns its path. The random suffix keeps
// concurrent runs off each other's file, and the caller deletes it.
std::string zero_rom() {
    const auto p = std::filesystem::path(::testing::TempDir()) /
                   ("gpu_dma_zero_rom_" + std::to_string(std::random_device{}()) + ".bin");
    FILE* f = std::fopen(p.string().c_str(), "wb");
    std::vector<uint8_t> z(512 * 1024, 0);
    std::fwrite(z.data(), 1, z.size(), f);
    std::fclose(f);
    return p.string();
}

TEST(GpuDma, OrderingTableWalkMatchesDirectFeed) {
    const std::string rom = zero_rom();
    ASSERT_EQ(memory_init_checked(rom.c_str(), nullptr, 0), 0);
    std::filesystem::remove(rom);
    interrupts_init();
    dma_init();
    fresh_gpu();
    // Sets the enable bit of every DMA channel; channel 2 would not run without its own.
    psx_write_word(0x1F8010F0, 0x0FFFFFFF);

    const std::vector<std::vector<uint32_t>> packets = {
        {0xE1000000u, 0xE3000000u, 0xE4000000u | (255u << 10) | 255u, 0xE5000000u},
        {0x20FF0000u, xy(10, 10), xy(80, 20), xy(30, 90)},
        {0x38FF00FFu, xy(100, 10), 0x0000FFFFu, xy(160, 10), 0x00FFFF00u, xy(100, 60), 0x00FFFFFFu, xy(160, 60)},
        {0x48FFFFFFu, xy(0, 100), xy(50, 120), xy(90, 100), 0x55555555u},
        {0xA0000000u, xy(200, 200), xy(3, 1), 0x22221111u, 0x00003333u},
    };
    // Direct feed first.
    for (const auto& p : packets) feed(p);
    const uint64_t want = vram_digest();

    // Chain the packets in RAM: each header holds its word count and the next address.
    fresh_gpu();
    uint32_t addr = 0x40000;
    std::vector<uint32_t> at;
    for (size_t i = 0; i < packets.size(); ++i) {
        at.push_back(addr);
        // Header plus payload, then a 16-byte gap, so nodes are not contiguous and the walk must
        // follow the links: the four-word first packet puts the second node at 0x40024.
        addr += 4 * uint32_t(packets[i].size() + 1) + 16;
    }
    for (size_t i = 0; i < packets.size(); ++i) {
        const uint32_t next = i + 1 < packets.size() ? at[i + 1] : 0xFFFFFFu;
        // Word count in the top 8 bits, link in the low 24, so the first header is 0x04040024. The
        // last node links to the end marker 0xFFFFFF.
        psx_write_word(at[i], uint32_t(packets[i].size()) << 24 | next);
        for (size_t k = 0; k < packets[i].size(); ++k) psx_write_word(at[i] + 4 + 4 * uint32_t(k), packets[i][k]);
    }
    psx_write_word(0x1F8010A0, at[0]);
    psx_write_word(0x1F8010A4, 0);
    // Written last because it starts the channel: from RAM, linked-list mode, start bit.
    psx_write_word(0x1F8010A8, 0x01000401);
    // The bound turns a walk that never ends into a failed check instead of a hang.
    for (int i = 0; i < 10000 && dma_gpu_linked_list_active(); ++i) dma_advance(1);
    EXPECT_FALSE(dma_gpu_linked_list_active());
    EXPECT_EQ(vram_digest(), want);
    // Third pixel of the 3x1 upload, which proves the matching digests are not two blank pictures.
    EXPECT_EQ(gpu_get_vram()[200 * 1024 + 202], 0x3333u);
}

}  // namespace
