// The guest program of tests/fixtures/dma_ll, interpreted: OTC clears an
// ordering table, three packets are linked into it and one linked-list DMA
// sends them to the GPU end.
#include <utility>

#include "bus_fixture.h"
#include "device_tables.h"
#include "interp_harness.h"
#include "interp_session.h"

namespace {

std::vector<std::pair<uint32_t, uint32_t>> s_gp0;
uint32_t s_source;

TEST_F(BusTest, InterpretedProgramSendsItsOrderingTableToTheGpu) {
    std::vector<uint8_t> rom = kvtest::read_file(std::string(KV_BINARY_DIR) + "/fixtures/bootrom.rom");
    std::vector<uint8_t> exe = kvtest::read_file(std::string(KV_BINARY_DIR) + "/fixtures/dma_ll.exe");
    ASSERT_FALSE(rom.empty());
    ASSERT_FALSE(exe.empty());
    s_gp0.clear();
    PsxGpuDevice gpu{};
    gpu.set_gp0_source = [](uint32_t a) { s_source = a; };
    gpu.write_gp0 = [](uint32_t w) { s_gp0.push_back({s_source, w}); };
    gpu.submit_gp0_node = [](uint32_t node, uint32_t count, const uint32_t* words) {
        for (uint32_t i = 0; i < count; i++)
            s_gp0.push_back({psx_mod_gpu_dma_resolve_address(node + 4 * i + 4), words[i]});
    };
    gpu = complete_device(gpu);
    psx_io_attach_gpu(&gpu);
    CPUState ctx;
    kvtest::SessionResult r = kvtest::run_session(&ctx, rom, exe, {});
    ASSERT_TRUE(r.ok) << r.error;
    uint32_t a = kvtest::peek_word(0x80001004), b = kvtest::peek_word(0x80001008), c = kvtest::peek_word(0x8000100C);
    std::vector<std::pair<uint32_t, uint32_t>> expect = {{a + 4, 0xA1}, {a + 8, 0xA2},  {c + 4, 0xC1},
                                                         {c + 8, 0xC2}, {c + 12, 0xC3}, {b + 4, 0xB1}};
    EXPECT_EQ(s_gp0, expect);
    EXPECT_NE(kvtest::peek_word(0x80001010) & (1u << 26), 0u);  // DICR flag of channel 2
}

}  // namespace
