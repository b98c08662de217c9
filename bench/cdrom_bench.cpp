// CD-ROM register access: the guest polls the status port in tight loops and
// drains sectors byte by byte through the data port.
#include <benchmark/benchmark.h>

#include "psx_cdrom.h"
#include "psx_clock.h"
#include "psx_irq.h"

#include <cstdio>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

std::string make_raw_image() {
    std::string path = std::string(KV_BINARY_DIR) + "/cdrom_bench_" + std::to_string(getpid()) + ".bin";
    std::vector<uint8_t> img(size_t(64) * 2352, 0);
    for (size_t s = 0; s < 64; ++s) {
        uint8_t* p = img.data() + s * 2352;
        for (int i = 1; i < 11; ++i) p[i] = 0xFF;
        p[15] = 2;
        p[18] = 0x08;
        for (int i = 24; i < 2072; ++i) p[i] = uint8_t(i + s);
    }
    FILE* f = std::fopen(path.c_str(), "wb");
    std::fwrite(img.data(), 1, img.size(), f);
    std::fclose(f);
    return path;
}

// Mounts the image and leaves one delivered sector in the ring.
void prepare_sector() {
    static std::string path = make_raw_image();
    psx_cycles_reset_for_boot();
    psx_clock_clear_devices();
    interrupts_init();
    cdrom_init(path.c_str());
    const uint8_t setloc[3] = {0x00, 0x02, 0x10};
    cdrom_write(0x1F801800, 0);
    for (uint8_t b : setloc) cdrom_write(0x1F801802, b);
    cdrom_write(0x1F801801, 0x02);
    psx_advance_cycles(6000);
    cdrom_write(0x1F801800, 1);
    cdrom_write(0x1F801803, 0x1F);
    cdrom_write(0x1F801800, 0);
    cdrom_write(0x1F801801, 0x06);
    psx_advance_cycles(6000);
    cdrom_write(0x1F801800, 1);
    cdrom_write(0x1F801803, 0x1F);
    psx_advance_cycles(903168);
}

void BM_CdromStatusPoll(benchmark::State& st) {
    prepare_sector();
    uint32_t acc = 0;
    for (auto _ : st) {
        for (int i = 0; i < 1000; ++i) acc += cdrom_read(0x1F801800);
        benchmark::DoNotOptimize(acc);
    }
    st.SetItemsProcessed(int64_t(st.iterations()) * 1000);
    cdrom_shutdown();
}
BENCHMARK(BM_CdromStatusPoll);

void BM_CdromDataPortSector(benchmark::State& st) {
    prepare_sector();
    uint32_t acc = 0;
    for (auto _ : st) {
        cdrom_write(0x1F801800, 0);
        cdrom_write(0x1F801803, 0x00);
        cdrom_write(0x1F801803, 0x80);  // reload the sector into the FIFO
        for (int i = 0; i < 2048; ++i) acc += cdrom_read(0x1F801802);
        benchmark::DoNotOptimize(acc);
    }
    st.SetBytesProcessed(int64_t(st.iterations()) * 2048);
    cdrom_shutdown();
}
BENCHMARK(BM_CdromDataPortSector);

void BM_CdromDmaSector(benchmark::State& st) {
    prepare_sector();
    uint32_t acc = 0;
    for (auto _ : st) {
        cdrom_write(0x1F801800, 0);
        cdrom_write(0x1F801803, 0x00);
        cdrom_write(0x1F801803, 0x80);
        for (int i = 0; i < 512; ++i) acc += cdrom_dma_read();
        benchmark::DoNotOptimize(acc);
    }
    st.SetBytesProcessed(int64_t(st.iterations()) * 2048);
    cdrom_shutdown();
}
BENCHMARK(BM_CdromDmaSector);

}  // namespace
