// One frame's ordering table through GPU linked-list DMA: the native walk
// (one host pass, one clock charge) and the stepped walker.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

#include "clock_test_device.h"
#include "device_tables.h"
#include "psx_clock.h"
#include "psx_dma.h"
#include "psx_io.h"
#include "psx_memory.h"

namespace {

uint64_t s_sink;
void submit(uint32_t, uint32_t count, const uint32_t* words) {
    for (uint32_t i = 0; i < count; i++) s_sink += words[i];
}

// A 2048-entry table at 0x100000 with 3000 packets of 4 words spread over it.
void build_frame() {
    static bool ready = false;
    if (!ready) {
        ready = true;
        std::string path = std::string(KV_BINARY_DIR) + "/bench_dma_rom.bin";
        std::vector<uint8_t> rom(PSX_BIOS_ROM_BYTES, 0);
        if (FILE* f = std::fopen(path.c_str(), "wb")) {
            std::fwrite(rom.data(), 1, rom.size(), f);
            std::fclose(f);
        }
        memory_init_checked(path.c_str(), nullptr, 0);
        clock_test_reset();
        dma_init();
        PsxGpuDevice gpu{};
        gpu.submit_gp0_node = submit;
        gpu = complete_device(gpu);
        psx_io_attach_gpu(&gpu);
    }
    // From here on the code runs on every call, so each benchmark starts from a freshly linked
    // table.
    psx_write_word(0x1F8010F0, 0x0FFFFFFF);
    const uint32_t ot = 0x100000, entries = 2048;
    psx_write_word(0x1F8010E0, ot + 4 * (entries - 1));
    psx_write_word(0x1F8010E4, entries);
    // Starts the DMA that clears the table from its highest entry downwards, each entry linking to
    // the one below. The loop reads those links back, so the clear has to come first. If old links
    // stayed, a second call would chain packet 0 to packet 2048 and back again, and the walk would
    // never end.
    psx_write_word(0x1F8010E8, 0x11000002);
    uint32_t pkt = 0x120000;
    // A packet is one header and four data words, hence the step of 20 bytes.
    for (uint32_t i = 0; i < 3000; i++, pkt += 20) {
        uint32_t slot = ot + 4 * ((i * 7) % entries);
        // Pushes the packet at the head of its slot's chain: the header takes the slot's old link,
        // then the slot points at the packet. Packets 0 and 2048 both fall in slot 0, so the walk
        // meets 2048 first, then 0, then the next table entry.
        psx_write_word(pkt, (4u << 24) | (psx_read_word(slot) & 0xFFFFFF));
        for (uint32_t k = 1; k <= 4; k++) psx_write_word(pkt + 4 * k, 0x28000000u + k);
        psx_write_word(slot, pkt & 0xFFFFFF);
    }
}

void BM_DmaLinkedListNativeFrame(benchmark::State& state) {
    build_frame();
    for (auto _ : state) {
        psx_write_word(0x1F8010A0, 0x100000 + 4 * 2047);
        psx_write_word(0x1F8010A4, 0);
        psx_write_word(0x1F8010A8, 0x01000401);
    }
    benchmark::DoNotOptimize(s_sink);
    state.SetItemsProcessed(state.iterations() * (2048 + 3000));
    state.SetLabel("items = nodes");
}
BENCHMARK(BM_DmaLinkedListNativeFrame)->Unit(benchmark::kMicrosecond);

void BM_DmaLinkedListSteppedFrame(benchmark::State& state) {
    build_frame();
    for (auto _ : state) {
        // The clock is frozen only across the register writes that start the transfer. It must run
        // again before the loop, where dma_advance carries the walk to its end.
        psx_clock_set_frozen(1);
        psx_write_word(0x1F8010A0, 0x100000 + 4 * 2047);
        psx_write_word(0x1F8010A4, 0);
        psx_write_word(0x1F8010A8, 0x01000401);
        psx_clock_set_frozen(0);
        while (dma_gpu_linked_list_active()) dma_advance(0xFFFFFFFFu);
    }
    state.SetItemsProcessed(state.iterations() * (2048 + 3000));
    state.SetLabel("items = nodes");
}
BENCHMARK(BM_DmaLinkedListSteppedFrame)->Unit(benchmark::kMicrosecond);

}  // namespace
