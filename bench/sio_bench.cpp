// Controller port: a title's pad poll and a memory-card-sized exchange,
// driven as the guest does (data write, time stepped to the port's next
// event through the clock, reply read, interrupt acknowledged). The
// "guest_Gcycles" rate (10^9 guest cycles per host second) is guest cycles
// per host nanosecond.
#include <benchmark/benchmark.h>

#include "clock_test_device.h"
#include "psx_clock.h"
#include "psx_io.h"
#include "psx_irq.h"
#include "psx_sio.h"

namespace {

constexpr uint32_t kData = 0x1F801040, kStat = 0x1F801044, kCtrl = 0x1F80104A;
constexpr uint16_t kPollCtrl = 0x1003, kAck = 0x10;

void setup() {
    clock_test_reset();
    interrupts_init();
    sio_init();
    sio_set_pad_connected(0, 1);
    sio_set_pad_state_slot(0, 0x5AA5);
}

// One byte: the bus syncs the devices before each register access.
inline uint32_t exchange(uint8_t b) {
    psx_devices_mmio_sync();
    sio_write(kData, b);
    for (uint32_t n; (n = sio_cycles_to_irq(0xFF)) != 0xFFFFFFFFu;) psx_advance_cycles(n);
    psx_devices_mmio_sync();
    const uint32_t r = sio_read(kData);
    if (psx_irq_stat() & (1u << PSX_IRQ_SIO)) {
        psx_irq_ack_masked(~(1u << PSX_IRQ_SIO), 0xFFFFFFFFu);
        sio_write(kCtrl, kPollCtrl | kAck);
    }
    return r;
}

void run_exchange(benchmark::State& state, const uint8_t* bytes, size_t count) {
    setup();
    const uint64_t c0 = psx_get_cycle_count();
    uint32_t sink = 0;
    for (auto _ : state) {
        psx_devices_mmio_sync();
        sio_write(kCtrl, kPollCtrl);
        for (size_t i = 0; i < count; ++i) sink += exchange(bytes[i]);
        sio_write(kCtrl, 0);
    }
    benchmark::DoNotOptimize(sink);
    const double cycles = double(psx_get_cycle_count() - c0);
    state.counters["guest_Gcycles"] = benchmark::Counter(cycles / 1e9, benchmark::Counter::kIsRate);
    state.counters["bytes"] = benchmark::Counter(double(count) * state.iterations(), benchmark::Counter::kIsRate);
    psx_io_attach_sio(nullptr);
    clock_test_reset();
}

void BM_SioPadPoll5(benchmark::State& state) {
    static const uint8_t poll[5] = {0x01, 0x42, 0x00, 0x00, 0x00};
    run_exchange(state, poll, 5);
}
BENCHMARK(BM_SioPadPoll5);

// A card read's length (address, command, sector, 128 data bytes, checksum, end).
void BM_SioCardSizedExchange140(benchmark::State& state) {
    uint8_t bytes[140] = {0x81, 0x52};
    run_exchange(state, bytes, sizeof bytes);
}
BENCHMARK(BM_SioCardSizedExchange140);

void BM_SioStatusRead(benchmark::State& state) {
    setup();
    uint32_t sink = 0;
    for (auto _ : state) sink += sio_read(kStat);
    benchmark::DoNotOptimize(sink);
    psx_io_attach_sio(nullptr);
    clock_test_reset();
}
BENCHMARK(BM_SioStatusRead);

void BM_SioAdvanceIdle(benchmark::State& state) {
    setup();
    for (auto _ : state) sio_advance(64);
    benchmark::DoNotOptimize(sio_get_advance_called());
    psx_io_attach_sio(nullptr);
    clock_test_reset();
}
BENCHMARK(BM_SioAdvanceIdle);

}  // namespace
