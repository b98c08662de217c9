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

// Builds 64 raw Mode 2 sectors of 2352 bytes: the sync pattern, the mode byte at 15, the data
// submode at 18 and 2048 user bytes from offset 24. The process id in the name keeps two runs at
// once from sharing a file.
std::string make_raw_image() {
    std::string path = std::string(KV_BINARY_DIR) + "/cdrom_bench_" + std::to_string(getpid()) + ".bin";
    std::vector<uint8_t> img(size_t(64) * 2352, 0);
    for (size_t s = 0; s < 64; ++s) {
        uint8_t* p = img.data() + s * 2352;
        for (int i = 1; i < 11; ++i) p[i] = 0xFF;
        p[15] = 2;
        p[18] = 0x08;
        // The fill depends on the sector as well as the offset, so neighbouring sectors differ.
        for (int i = 24; i < 2072; ++i) p[i] = uint8_t(i + s);
    }
    FILE* f = std::fopen(path.c_str(), "wb");
    std::fwrite(img.data(), 1, img.size(), f);
    std::fclose(f);
    return path;
}

// Mounts the image and leaves one delivered sector in the ring.
void prepare_sector() {
    // Static, so the image is written once and mounted again on later calls.
    static std::string path = make_raw_image();
    // The clock and its devices are reset before the drive is set up, so every call starts from
    // the same point in guest time.
    psx_cycles_reset_for_boot();
    psx_clock_clear_devices();
    interrupts_init();
    cdrom_init(path.c_str());
    // Minute, second and frame in BCD. 00:02:10 is 10 frames past the two-second lead-in, which is
    // sector 10 of the 64.
    const uint8_t setloc[3] = {0x00, 0x02, 0x10};
    cdrom_write(0x1F801800, 0);
    for (uint8_t b : setloc) cdrom_write(0x1F801802, b);
    // Port 0x1F801801 takes a command only with index 0 selected, hence the index writes around
    // each step. This one is Setloc, and 0x06 below is ReadN.
    cdrom_write(0x1F801801, 0x02);
    psx_advance_cycles(6000);
    cdrom_write(0x1F801800, 1);
    // Acknowledges the command's interrupt, with index 1 selected, before the next command is
    // sent.
    cdrom_write(0x1F801803, 0x1F);
    cdrom_write(0x1F801800, 0);
    cdrom_write(0x1F801801, 0x06);
    psx_advance_cycles(6000);
    cdrom_write(0x1F801800, 1);
    cdrom_write(0x1F801803, 0x1F);
    // At 33,868,800 cycles and 75 sectors a second, one sector takes 451,584 cycles at single
    // speed. This is two of them, time for the first sector to arrive.
    psx_advance_cycles(903168);
}

void BM_CdromStatusPoll(benchmark::State& st) {
    prepare_sector();
    uint32_t acc = 0;
    for (auto _ : st) {
        // A thousand reads per iteration make the loop's own overhead small; the item count below
        // is scaled to match.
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
        // Selects index 0, where 0x1F801803 is the request register. Writing 0 and then 0x80 drops
        // the data request and raises it again, so each iteration drains the same sector from its
        // start.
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
        // 512 reads of four bytes each make the 2048 bytes reported below.
        for (int i = 0; i < 512; ++i) acc += cdrom_dma_read();
        benchmark::DoNotOptimize(acc);
    }
    st.SetBytesProcessed(int64_t(st.iterations()) * 2048);
    cdrom_shutdown();
}
BENCHMARK(BM_CdromDmaSector);

// One real-time XA-ADPCM sector per iteration: decode 18 sound groups,
// resample to 44.1 kHz, apply the volume matrix and push to the SPU input.
void BM_CdromXaSector(benchmark::State& st) {
    std::string path = std::string(KV_BINARY_DIR) + "/cdrom_bench_xa_" + std::to_string(getpid()) + ".bin";
    {
        std::vector<uint8_t> img(size_t(4096) * 2352, 0);
        // A fixed seed gives the same sound data on every run, so results can be compared.
        uint32_t seed = 12345;
        for (size_t s = 0; s < 4096; ++s) {
            uint8_t* p = img.data() + s * 2352;
            for (int i = 1; i < 11; ++i) p[i] = 0xFF;
            p[15] = 2;
            p[16] = p[20] = 1;
            // Submode 0x64 marks a real-time Form 2 audio sector. The four subheader bytes are
            // stored twice, at 16 and at 20.
            p[18] = p[22] = 0x64;
            p[19] = p[23] = 0x01;
            for (int i = 24; i < 2352; ++i) {
                seed = seed * 1664525u + 1013904223u;
                p[i] = uint8_t(seed >> 24);
            }
            for (int g = 0; g < 18; ++g)
                for (int u = 0; u < 16; ++u) p[24 + 128 * g + u] &= 0x3F;  // valid filters and ranges
        }
        FILE* f = std::fopen(path.c_str(), "wb");
        std::fwrite(img.data(), 1, img.size(), f);
        std::fclose(f);
    }
    psx_cycles_reset_for_boot();
    psx_clock_clear_devices();
    interrupts_init();
    cdrom_init(path.c_str());
    cdrom_write(0x1F801800, 1);
    cdrom_write(0x1F801802, 0x00);  // no interrupts: the stream runs without acknowledges
    cdrom_write(0x1F801800, 0);
    cdrom_write(0x1F801802, 0x40);
    // Mode bit 0x40 turns on XA-ADPCM, and the clear speed bit means single speed, which the cycle
    // counts below rely on.
    cdrom_write(0x1F801801, 0x0E);  // XA-ADPCM, no filter
    psx_advance_cycles(6000);
    cdrom_write(0x1F801800, 1);
    cdrom_write(0x1F801803, 0x1F);
    cdrom_write(0x1F801800, 0);
    // ReadS, the streaming read, which goes on delivering sectors without a further command.
    cdrom_write(0x1F801801, 0x1B);
    psx_advance_cycles(6000);
    cdrom_write(0x1F801800, 1);
    cdrom_write(0x1F801803, 0x1F);
    psx_advance_cycles(903168 - 6000);
    int n = 0;
    for (auto _ : st) {
        // One sector's time at single speed, so each iteration plays one sector.
        psx_advance_cycles(451584);
        // Sets the drive up again after 3000 sectors, well short of the image's 4096. Timing is
        // paused so that this work stays out of the result.
        if (++n == 3000) {
            st.PauseTiming();
            cdrom_init(nullptr);
            cdrom_write(0x1F801800, 0);
            cdrom_write(0x1F801802, 0x40);
            cdrom_write(0x1F801801, 0x0E);
            psx_advance_cycles(6000);
            cdrom_write(0x1F801800, 1);
            cdrom_write(0x1F801803, 0x1F);
            cdrom_write(0x1F801800, 0);
            cdrom_write(0x1F801801, 0x1B);
            psx_advance_cycles(6000);
            cdrom_write(0x1F801800, 1);
            cdrom_write(0x1F801803, 0x1F);
            psx_advance_cycles(903168 - 6000);
            n = 0;
            st.ResumeTiming();
        }
    }
    st.SetItemsProcessed(int64_t(st.iterations()));
    cdrom_shutdown();
    std::remove(path.c_str());
}
BENCHMARK(BM_CdromXaSector);

}  // namespace
