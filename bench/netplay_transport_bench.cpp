// The netplay transport: one lockstep tick of pump and admission for each of
// 8 sessions on loopback (goal: no allocation after warm-up, under 20 us a
// tick), decoding a full 21-entry INPUT (under 1 us), an 8 MiB transfer over
// loopback at 0, 5 and 20 % simulated loss (under 1 s at 0 %), and how far
// a 500 us sleep overshoots (median and 99th percentile).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "bench_allocs.h"
#include "psx_host_options.h"
#include "psx_mnet.h"

namespace {

// The payload depends on the tick alone: tick 300 gives eight bytes of 0x2C, since 300 & 0xFF is
// 44. Seats therefore send equal input for equal ticks.
void sample(uint32_t tick, MNetInputRecord* rec, void*) {
    rec->len = 8;
    std::memset(rec->payload, int(tick & 0xFF), 8);
}
void publish(uint32_t, const MNetInputRecord*, int, void*) {}

// Sessions made here share one id and magic and differ in seat count, own seat and input delay.
// The caller owns the result and ends it with mnet_session_destroy.
MNetSession* make(uint8_t slots, uint8_t local, uint8_t delay) {
    MNetSessionConfig cfg{};
    cfg.slot_count = slots;
    cfg.local_slot = local;
    cfg.input_delay = delay;
    cfg.resend_depth = 3;
    cfg.session_id = 0xBE7C;
    cfg.magic = kMNetMagic;
    MNetSessionCallbacks cb{};
    cb.sample_local = sample;
    cb.publish = publish;
    return mnet_session_create(&cfg, &cb);
}

// A loopback port nothing holds now.
uint16_t free_port() {
    // The last value tried stays below 60007, so the 16-bit counter can't wrap and the loop ends.
    // 0 means no probed port was free.
    for (uint16_t p = 40000; p < 60000; p += 7)
        if (mnet_udp_port_available(p)) return p;
    return 0;
}

// Bytes in use within malloc's arenas plus those in blocks it mapped separately; large allocations
// would be missed without the second term.
size_t heap_in_use() {
    const struct mallinfo2 mi = mallinfo2();
    return mi.uordblks + mi.hblkhd;
}

void BM_NetplayPumpAndAdmitEightSlots(benchmark::State& state) {
    const std::string hub = "127.0.0.1:" + std::to_string(free_port());
    std::vector<MNetSession*> s;
    for (uint8_t i = 0; i < 8; ++i) s.push_back(make(8, i, 3));
    mnet_session_start_lan_hub(s[0], hub.c_str());
    for (uint8_t i = 1; i < 8; ++i) mnet_session_start_lan(s[i], "127.0.0.1:0", hub.c_str());
    // One round pumps each seat in turn on this thread and advances it only if its current tick is
    // admitted, so a seat moves by at most one tick a round.
    auto round = [&] {
        for (MNetSession* x : s) {
            mnet_session_pump(x);
            if (mnet_session_try_admit(x, mnet_session_sim_tick(x))) mnet_session_advance(x);
        }
    };
    for (int i = 0; i < 2000; ++i) round();  // link, start, fill the rings and tables
    // The baselines are read after the warm-up, so that linking and first-time growth don't count
    // against the timed rounds.
    const size_t heap = heap_in_use();
    const uint32_t before = mnet_session_sim_tick(s[0]);
    auto sent = [&] {
        uint64_t n = 0;
        for (MNetSession* x : s) {
            MNetSessionStats st;
            mnet_session_get_stats(x, &st);
            n += st.datagrams_sent;
        }
        return n;
    };
    const uint64_t sent_before = sent();
    // The rounds' own allocations (the benchmark's loop makes a few of its own).
    uint64_t news = 0;
    for (auto _ : state) {
        const uint64_t n0 = g_bench_news.load(std::memory_order_relaxed);
        round();
        news += g_bench_news.load(std::memory_order_relaxed) - n0;
    }
    // What the seats send themselves; the hub's relays come on top.
    state.counters["sent_per_round"] = double(sent() - sent_before) / double(state.iterations());
    // The sizes are unsigned, so a heap that shrank would wrap to a huge number; it is reported as
    // 0 instead.
    state.counters["heap_bytes_grown"] = double(heap_in_use() > heap ? heap_in_use() - heap : 0);
    state.counters["news"] = double(news);
    state.counters["ticks_admitted"] = double(mnet_session_sim_tick(s[0]) - before);
    // The inverted rate is seconds per session tick: a round of 160 us over 8 sessions shows as 20
    // us.
    state.counters["per_session_tick"] =
        benchmark::Counter(double(state.iterations()) * 8, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    for (MNetSession* x : s) mnet_session_destroy(x);
}
BENCHMARK(BM_NetplayPumpAndAdmitEightSlots)->Unit(benchmark::kMicrosecond);

void BM_NetplayDecodeFullInput(benchmark::State& state) {
    MNetInputRecord r[21] = {};
    for (int i = 0; i < 21; ++i) {
        r[i].tick = uint32_t(1000 + i);
        r[i].len = 32;
        std::memset(r[i].payload, i, 32);
    }
    uint8_t buf[kMNetMaxDatagram];
    // Encoding happens once, ahead of the timing. The records carry ticks 1000 to 1020 and 21 * 32
    // = 672 payload bytes; n is the datagram length that each decode reads.
    const int n = mnet_proto_encode_input(buf, sizeof buf, kMNetMagic, 1, 1, 0, 999, r, 21);
    auto m = std::make_unique<MNetMessage>();
    for (auto _ : state) {
        benchmark::DoNotOptimize(mnet_proto_decode(buf, n, kMNetMagic, m.get()));
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * n);
}
BENCHMARK(BM_NetplayDecodeFullInput);

void BM_NetplayTransferEightMebibytes(benchmark::State& state) {
    const std::string loss = std::to_string(state.range(0));
    const std::string host_ep = "127.0.0.1:" + std::to_string(free_port());
    std::vector<uint8_t> blob(kMNetMaxTransfer);
    // The product is taken before the shift, and the cast keeps its bits 24 to 31: i = 1 gives
    // 0x9E.
    for (size_t i = 0; i < blob.size(); ++i) blob[i] = uint8_t(i * 2654435761u >> 24);
    // The guest receives through the simulator; the host does not.
    MNetSession* host = make(2, 0, 2);
    mnet_session_start_lan(host, host_ep.c_str(), nullptr);
    mnet_session_pump(host);  // its simulator question is asked and answered now: none
    psx_host_option_set("MNET_SIM_LOSS_PCT", state.range(0) ? loss.c_str() : nullptr);
    MNetSession* guest = make(2, 1, 2);
    mnet_session_start_lan(guest, "127.0.0.1:0", host_ep.c_str());
    // Both ends live on this thread, so each must be pumped in turn for the link to come up; the
    // count bounds the wait.
    for (int i = 0; i < 20000 && !(mnet_session_is_running(host) && mnet_session_is_running(guest)); ++i) {
        mnet_session_pump(host);
        mnet_session_pump(guest);
    }
    // Cleared so that the next run's host, which asks during its first pump, doesn't pick up this
    // run's loss.
    psx_host_option_set("MNET_SIM_LOSS_PCT", nullptr);
    // The progress lines go nowhere while it runs.
    std::fflush(stderr);
    // The copy of descriptor 2 is what brings stderr back after the loop. The flush before it
    // sends text already buffered to the real stderr.
    const int saved = dup(2);
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, 2);
    close(null);
    for (auto _ : state) {
        mnet_session_state_begin(host, 2, 0, blob.data(), uint32_t(blob.size()));
        int kind, tag;
        const uint8_t* data = nullptr;
        uint32_t size = 0;
        while (!mnet_session_state_take_ready(guest, &kind, &tag, &data, &size)) {
            mnet_session_pump(host);
            mnet_session_pump(guest);
        }
        // The guest can hold the whole blob while the host is still busy, so both are pumped on
        // until the host is done; only then are the two ends finished, ready for the next begin.
        while (mnet_session_state_busy(host)) {
            mnet_session_pump(host);
            mnet_session_pump(guest);
        }
        mnet_session_state_finish(guest, 0);
        mnet_session_state_finish(host, 0);
    }
    // Flushed before the descriptor is restored, so leftover progress text still goes to
    // /dev/null.
    std::fflush(stderr);
    dup2(saved, 2);
    close(saved);
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(blob.size()));
    mnet_session_destroy(guest);
    mnet_session_destroy(host);
}
BENCHMARK(BM_NetplayTransferEightMebibytes)->Arg(0)->Arg(5)->Arg(20)->Iterations(3)->Unit(benchmark::kMillisecond);

void BM_NetplaySleep500Micros(benchmark::State& state) {
    std::vector<double> over;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        mnet_os_sleep_micros(500);
        const auto t1 = std::chrono::steady_clock::now();
        // Only the excess is kept: a sleep measured at 560 us records 60. The push itself falls
        // outside the two clock reads.
        over.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count() - 500.0);
    }
    std::sort(over.begin(), over.end());
    state.counters["overshoot_median_us"] = over[over.size() / 2];
    // With the 1000 iterations set below, the sorted samples are read at index 500 for the median
    // and 990 for the 99th percentile.
    state.counters["overshoot_p99_us"] = over[std::min(over.size() - 1, over.size() * 99 / 100)];
}
BENCHMARK(BM_NetplaySleep500Micros)->Iterations(1000)->Unit(benchmark::kMicrosecond);

}  // namespace
