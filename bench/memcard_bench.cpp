// A one-block save (64 sectors) through the port as a title's card driver
// runs it, into a card file in the system's temporary folder (the file
// system the tests run on). Every accepted sector is handed to the card
// writer thread, which replaces the file atomically (temporary, sync, rename,
// folder sync), so what matters is the longest the emulation thread stalls
// within one guest frame (564,480 cycles): "worst_frame_ms", and as a share
// of a 59.94 Hz frame, "worst_frame_ratio". "worst_sector_ms" is the slowest
// single sector's hand-over, "frames" the guest frames the save spans.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <string>

#include "clock_test_device.h"
#include "psx_clock.h"
#include "psx_io.h"
#include "psx_irq.h"
#include "psx_memcard.h"
#include "psx_sio.h"

namespace {

constexpr uint32_t kData = 0x1F801040, kCtrl = 0x1F80104A;
constexpr uint16_t kPollCtrl = 0x1003, kAck = 0x10;
constexpr uint64_t kFrameCycles = 564480;

using Clock = std::chrono::steady_clock;

inline void exchange(uint8_t b) {
    psx_devices_mmio_sync();
    sio_write(kData, b);
    for (uint32_t n; (n = sio_cycles_to_irq(0xFF)) != 0xFFFFFFFFu;) psx_advance_cycles(n);
    psx_devices_mmio_sync();
    (void)sio_read(kData);
    if (psx_irq_stat() & (1u << PSX_IRQ_SIO)) {
        psx_irq_ack_masked(~(1u << PSX_IRQ_SIO), 0xFFFFFFFFu);
        sio_write(kCtrl, kPollCtrl | kAck);
    }
}

void BM_MemcardSave64Sectors(benchmark::State& state) {
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("kv_bench_cards_" + std::to_string((long)getpid()));
    std::filesystem::remove_all(dir);
    clock_test_reset();
    interrupts_init();
    sio_init();
    memcard_init(dir.c_str());
    double worst_frame = 0, worst_sector = 0, frames = 0, saves = 0;
    uint8_t fill = 0;
    for (auto _ : state) {
        std::map<uint64_t, double> per_frame;  // guest frame -> host seconds
        const uint64_t first_frame = psx_get_cycle_count() / kFrameCycles;
        for (uint16_t s = 64; s < 128; ++s) {
            uint8_t cmd[138] = {0x81, 0x57, 0, 0, (uint8_t)(s >> 8), (uint8_t)s};
            uint8_t x = (uint8_t)((s >> 8) ^ (s & 0xFF));
            for (int i = 0; i < 128; ++i) x ^= cmd[6 + i] = (uint8_t)(fill + i);
            cmd[134] = x;
            psx_devices_mmio_sync();
            sio_write(kCtrl, kPollCtrl);
            for (size_t i = 0; i < sizeof cmd; ++i) {
                const uint64_t frame = psx_get_cycle_count() / kFrameCycles;
                const auto t0 = Clock::now();
                exchange(cmd[i]);
                const double dt = std::chrono::duration<double>(Clock::now() - t0).count();
                per_frame[frame] += dt;
                if (i == 134) worst_sector = std::max(worst_sector, dt);
            }
            sio_write(kCtrl, 0);
            // The driver's next sector waits for the next frame.
            const uint64_t next = (psx_get_cycle_count() / kFrameCycles + 1) * kFrameCycles;
            psx_advance_cycles((uint32_t)(next - psx_get_cycle_count()));
        }
        if (memcard_last_flush_result(0) != 0) state.SkipWithError("card write failed");
        for (const auto& f : per_frame) worst_frame = std::max(worst_frame, f.second);
        frames += double(psx_get_cycle_count() / kFrameCycles - first_frame);
        saves += 1;
        ++fill;
    }
    state.counters["worst_frame_ms"] = worst_frame * 1e3;
    state.counters["worst_frame_ratio"] = worst_frame * 59.94;
    state.counters["worst_sector_ms"] = worst_sector * 1e3;
    state.counters["frames"] = saves ? frames / saves : 0;
    memcard_init_slots(nullptr, nullptr);
    psx_io_attach_sio(nullptr);
    clock_test_reset();
    std::filesystem::remove_all(dir);
}
BENCHMARK(BM_MemcardSave64Sectors)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
