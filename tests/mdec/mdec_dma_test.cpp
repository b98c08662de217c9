// End to end: a decode fed by DMA channel 0 from guest RAM and drained by
// channel 1 into guest RAM gives the same pixels as the data port.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>

#include "mdec_test_encoder.h"
#include "psx_dma.h"
#include "psx_irq.h"
#include "psx_mdec.h"
#include "psx_memory.h"

namespace {

// Decodes one stream twice on the same device, first with the test decoder and then through DMA
// registers and guest RAM, and compares the bytes.
TEST(MdecDma, ChannelsZeroAndOneMatchThePort) {
    const auto rom = std::filesystem::path(::testing::TempDir()) /
                     ("mdec_dma_zero_rom_" + std::to_string(std::random_device{}()) + ".bin");
    {
        std::vector<uint8_t> z(512 * 1024, 0);
        FILE* f = std::fopen(rom.string().c_str(), "wb");
        std::fwrite(z.data(), 1, z.size(), f);
        std::fclose(f);
    }
    ASSERT_EQ(memory_init_checked(rom.string().c_str(), nullptr, 0), 0);
    std::filesystem::remove(rom);
    interrupts_init();
    dma_init();
    // This is the DMA control register. Each channel has four bits, the top one its enable, so
    // seven F digits switch on channels 0 to 6.
    psx_write_word(0x1F8010F0, 0x0FFFFFFF);

    int16_t scale[64];
    mdec_test_standard_scale(scale);
    MdecTestEncoder enc = mdec_test_encoder_default();
    std::vector<uint8_t> pic = mdec_test_make_picture(64, 16);
    std::vector<uint16_t> s;
    for (int m = 0; m < 4; ++m) mdec_test_encode_macroblock(enc, &pic[m * 16 * 3], 64 * 3, s);
    while ((s.size() / 2 + 1) % 32) s.push_back(0xFE00);  // whole 32-word blocks, command included
    // An odd count can leave the loop above, as 63 / 2 + 1 = 32. The extra halfword keeps s[i + 1]
    // inside the vector when the pairs are packed.
    if (s.size() & 1) s.push_back(0xFE00);
    std::vector<uint32_t> words = {(1u << 29) | (2u << 27) | uint32_t(s.size() / 2)};
    for (size_t i = 0; i < s.size(); i += 2) words.push_back(s[i] | uint32_t(s[i + 1]) << 16);
    while (words.size() % 32) words.push_back(0xFE00FE00u);

    mdec_init();
    mdec_test_upload_tables(enc, scale);
    // The tables uploaded just before stay in the device and serve the DMA run as well, so no
    // second upload follows.
    const std::vector<uint8_t> want = mdec_test_decode(s, 2, false);
    ASSERT_EQ(want.size(), 4u * 768);

    for (size_t i = 0; i < words.size(); ++i) psx_write_word(0x10000 + 4 * uint32_t(i), words[i]);
    const uint32_t out_words = uint32_t(want.size() / 4);
    psx_write_word(0x1F801824, 0x60000000u);  // both DMA requests on
    psx_write_word(0x1F801090, 0x20000);  // channel 1: MDEC to RAM
    // The high half is the number of blocks and the low half the words in each: 4 * 768 bytes are
    // 768 words, or 24 blocks of 32.
    psx_write_word(0x1F801094, (out_words / 32) << 16 | 32);
    psx_write_word(0x1F801098, 0x01000200);
    psx_write_word(0x1F801080, 0x10000);  // channel 0: RAM to MDEC
    psx_write_word(0x1F801084, uint32_t(words.size() / 32) << 16 | 32);
    // Bit 24 starts the channel, bit 9 makes it move a block per device request, and bit 0 selects
    // RAM to device. Channel 1 above has bit 0 clear.
    psx_write_word(0x1F801088, 0x01000201);
    // The bounded loop turns a stuck transfer into a failed check instead of a hang.
    for (int i = 0; i < 20000; ++i) {
        dma_advance(64);
        if (!(psx_read_word(0x1F801088) & (1u << 24)) && !(psx_read_word(0x1F801098) & (1u << 24))) break;
    }
    EXPECT_FALSE(psx_read_word(0x1F801088) & (1u << 24));
    EXPECT_FALSE(psx_read_word(0x1F801098) & (1u << 24));
    std::vector<uint8_t> got(want.size());
    std::memcpy(got.data(), g_psx_ram + 0x20000, got.size());
    EXPECT_EQ(got, want);
}

}  // namespace
