// Edge cases of batching, deadlines, catch-up, sampling, freezes and spans.
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "clock_test_device.h"
#include "psx_clock.h"
#include "psx_clock_scale.h"

namespace {

// One row of the table. The name becomes the gtest parameter name through case_name, and run is
// the whole test body, called inside the ClockEdge fixture so that it starts from a reset clock.
struct EdgeCase {
    const char* name;
    std::function<void()> run;
};

// Puts the deadline `d` cycles ahead of the current count through a device
// that answers d, with the devices synced to the count.
ClockTestDevice* deadline_in(uint32_t d) {
    // The timers slot is used throughout the table when a case only needs some deadline. The
    // lambda below captures d by value, because the device keeps calling it after this function
    // has returned.
    ClockTestDevice* dev = clock_test_device_attach(PSX_CLOCK_SRC_TIMERS);
    dev->answer = [d](uint32_t) { return d; };
    // Attaching a device and setting its answer does not move the deadline by itself; this sync
    // makes the clock ask again. The check that follows confirms that the case starts from the
    // expected distance.
    psx_devices_mmio_sync();
    EXPECT_EQ(psx_next_service_cycle, psx_cycle_count + d);
    return dev;
}

const EdgeCase kCases[] = {
    {"batch limit 64 commits a charge of 70 at once",
     [] {
         deadline_in(1000);
         // 70 is over the limit of 64, so nothing is left waiting in the batch.
         psx_cyc_charge(70);
         EXPECT_EQ(psx_cycle_count, 70u);
         EXPECT_EQ(g_psx_cyc_batch, 0u);
     }},
    {"charges gather below the limit and commit on reaching it",
     [] {
         deadline_in(1000);
         psx_cyc_charge(10);
         psx_cyc_charge(20);
         psx_cyc_charge(30);
         // 10 + 20 + 30 = 60 stays below 64, so the committed count has not moved.
         // psx_get_cycle_count adds the batch and already shows 60, which is why readers of the
         // bare count see an older time.
         EXPECT_EQ(psx_cycle_count, 0u);
         EXPECT_EQ(g_psx_cyc_batch, 60u);
         EXPECT_EQ(g_psx_cyc_batch_limit, 64u);
         EXPECT_EQ(psx_get_cycle_count(), 60u);
         // 60 + 10 passes 64, and the whole 70 is committed, not just the 64 that fill the limit.
         psx_cyc_charge(10);
         EXPECT_EQ(psx_cycle_count, 70u);
         EXPECT_EQ(g_psx_cyc_batch, 0u);
     }},
    {"a near deadline lowers the batch limit and the commit services",
     [] {
         // The deadline is nearer than 64 cycles, so the limit drops to the 5 cycles that remain.
         // The first 3 still wait; 3 + 3 = 6 reaches the limit, and the commit takes the count one
         // past the deadline and brings the devices along to 6.
         deadline_in(5);
         uint64_t services = psx_device_service_calls;
         psx_cyc_charge(3);
         EXPECT_EQ(g_psx_cyc_batch, 3u);
         EXPECT_EQ(g_psx_cyc_batch_limit, 5u);
         psx_cyc_charge(3);
         EXPECT_EQ(psx_cycle_count, 6u);
         EXPECT_EQ(psx_device_service_calls, services + 1);
         EXPECT_EQ(psx_clock_synced_cycle(), 6u);
     }},
    {"count at the deadline: a charge of 1 commits and services at once",
     [] {
         deadline_in(1000);
         // The deadline is set by hand onto the current count, leaving a distance of zero. No
         // charge may wait in the batch then, not even a single cycle.
         psx_next_service_cycle = psx_cycle_count;
         uint64_t services = psx_device_service_calls;
         psx_cyc_charge(1);
         EXPECT_EQ(psx_cycle_count, 1u);
         EXPECT_EQ(g_psx_cyc_batch, 0u);
         EXPECT_EQ(psx_device_service_calls, services + 1);
     }},
    {"deferral keeps 100,000 cycles uncommitted until the defer end",
     [] {
         ClockTestDevice* dev = deadline_in(1000);
         // While this flag is set, neither the batch limit of 64 nor the deadline at 1000 forces a
         // commit, so 10,000 charges of 10 all stay pending.
         g_psx_cyc_bb_defer = 1;
         for (int i = 0; i < 10000; ++i) psx_cyc_charge(10);
         EXPECT_EQ(psx_cycle_count, 0u);
         EXPECT_EQ(psx_get_cycle_count(), 100000u);
         uint64_t services = psx_device_service_calls;
         // Ending the deferral clears the flag and commits everything. One service call covers the
         // full 100,000 cycles, although the device asks for a deadline every 1000.
         psx_cyc_bb_defer_end();
         EXPECT_EQ(g_psx_cyc_bb_defer, 0);
         EXPECT_EQ(psx_cycle_count, 100000u);
         EXPECT_EQ(psx_device_service_calls, services + 1);
         EXPECT_EQ(dev->advanced_total, 100000u);
     }},
    {"local accumulator saturates at 0x0FFFFFFF and then commits",
     [] {
         deadline_in(1000);
         // Starts one below the ceiling, so the first charge of 1 just fits and commits nothing.
         uint32_t acc = 0x0FFFFFFE;
         psx_clock_set_local_acc(&acc);
         psx_cyc_charge(1);
         EXPECT_EQ(acc, 0x0FFFFFFFu);
         EXPECT_EQ(psx_cycle_count, 0u);
         // This cycle no longer fits: the full 0x0FFFFFFF is committed and the new cycle starts
         // the accumulator again at 1. The accumulator stays installed, and the reported count is
         // 0x0FFFFFFF + 1 = 0x10000000, so no cycle is lost at the boundary.
         psx_cyc_charge(1);
         EXPECT_EQ(psx_cycle_count, 0x0FFFFFFFu);
         EXPECT_EQ(acc, 1u);
         EXPECT_EQ(g_psx_cyc_local_acc, &acc);
         EXPECT_EQ(psx_get_cycle_count(), 0x10000000u);
         psx_cyc_batch_flush();
         EXPECT_EQ(psx_cycle_count, 0x10000000u);
         EXPECT_EQ(acc, 0u);
         EXPECT_EQ(g_psx_cyc_local_acc, &acc);
         // The clock holds the raw address of acc, a local of this lambda, so it must be detached
         // before the lambda returns.
         psx_clock_set_local_acc(nullptr);
     }},
    {"no source answers: the deadline is the 16,384 cap",
     [] {
         for (int s = 0; s < PSX_CLOCK_DEVICE_SLOTS; ++s) clock_test_device_attach(s);  // no events programmed
         // With every slot attached but silent, the deadline is counted from the cycle reached by
         // this advance: 100 + 16384 = 16484.
         psx_advance_cycles(100);
         EXPECT_EQ(psx_next_service_cycle, 100u + 16384u);
         EXPECT_EQ(psx_clock_deadline_source(), PSX_CLOCK_SRC_CAP);
     }},
    {"ties go to the earlier source; an answer of 0 means the next cycle",
     [] {
         ClockTestDevice* cd = clock_test_device_attach(PSX_CLOCK_SRC_CDROM);
         ClockTestDevice* tm = clock_test_device_attach(PSX_CLOCK_SRC_TIMERS);
         // Both devices answer 500. The timers win although the CD-ROM device was attached first,
         // so the order of the sources decides and not the order of attaching.
         cd->answer = [](uint32_t) { return 500u; };
         tm->answer = [](uint32_t) { return 500u; };
         psx_devices_recompute_deadline();
         EXPECT_EQ(psx_clock_deadline_source(), PSX_CLOCK_SRC_TIMERS);
         // An answer of 0 is raised to a distance of 1, which keeps the new deadline ahead of the
         // current count. The CD-ROM source is now strictly nearer and takes over from the timers.
         cd->answer = [](uint32_t) { return 0u; };
         psx_devices_recompute_deadline();
         EXPECT_EQ(psx_next_service_cycle, psx_cycle_count + 1);
         EXPECT_EQ(psx_clock_deadline_source(), PSX_CLOCK_SRC_CDROM);
     }},
    {"catch-up: 99-cycle step, then the event in a 1-cycle step of its own",
     [] {
         ClockTestDevice* tm = clock_test_device_attach(PSX_CLOCK_SRC_TIMERS);
         tm->one_shots = {100};
         // With the deadline out of reach, the advance below commits 50,000 cycles without a
         // service, and the device records no step until one is asked for explicitly.
         psx_next_service_cycle = UINT64_MAX;  // let the devices fall behind
         psx_advance_cycles(50000);
         EXPECT_TRUE(tm->advances.empty());
         psx_devices_service_to_now();
         ASSERT_GE(tm->advances.size(), 3u);
         // The catch-up stops one cycle short of the event at 100 and then takes that cycle alone,
         // so the event fires exactly on 100 and not somewhere inside a longer step. The remaining
         // 49,900 cycles follow in one or more steps.
         EXPECT_EQ(tm->advances[0], 99u);
         EXPECT_EQ(tm->advances[1], 1u);
         ASSERT_EQ(tm->fired.size(), 1u);
         EXPECT_EQ(tm->fired[0], 100u);
         EXPECT_EQ(tm->advanced_total, 50000u);
         EXPECT_EQ(tm->count_mismatches, 0u);
         EXPECT_EQ(psx_clock_synced_cycle(), 50000u);
         EXPECT_EQ(psx_cycle_count, 50000u);
     }},
    {"an I/O access right after a service only recomputes the deadline",
     [] {
         ClockTestDevice* tm = deadline_in(1000);
         // 2000 cycles pass the deadline at 1000, so the service runs within this call and leaves
         // the devices at 2000. The later access has nothing to catch up, yet it still asks for a
         // new deadline: 2000 + 1000 = 3000.
         psx_advance_cycles(2000);  // services at the deadline
         uint64_t services = psx_device_service_calls;
         size_t advances = tm->advances.size();
         psx_devices_mmio_sync();
         EXPECT_EQ(psx_device_service_calls, services);
         EXPECT_EQ(tm->advances.size(), advances);
         EXPECT_EQ(psx_next_service_cycle, 3000u);
     }},
    {"an I/O access brings the devices to the exact cycle",
     [] {
         ClockTestDevice* tm = deadline_in(1000);
         // Taken after the setup, whose own sync may already have touched the counter; the check
         // compares the difference.
         uint64_t mmio = psx_hr_service_requests[PSX_CLOCK_SERVICE_MMIO];
         psx_cyc_charge(7);
         // The 7 cycles are still in the batch here. The access has to commit them before it moves
         // the devices, or the device would be seen at 0.
         psx_devices_mmio_sync();
         EXPECT_EQ(tm->position, 7u);
         EXPECT_EQ(psx_hr_service_requests[PSX_CLOCK_SERVICE_MMIO], mmio + 1);
     }},
    {"uncharged span past its limit thaws and the cycles stay",
     [] {
         ClockTestDevice* tm = deadline_in(1000);
         psx_cyc_charge(3);  // pending before the span: kept
         PsxClockSaveRecord rec;
         ASSERT_EQ(psx_cycle_uncharged_begin(&rec, 1000), 1);
         // Charges 40,000 cycles against a limit of 1000, so the span gives up and lets time run
         // again somewhere inside the loop.
         for (int i = 0; i < 4000; ++i) psx_cyc_charge(10);
         EXPECT_EQ(psx_clock_uncharged_thawed(), 1);
         EXPECT_EQ(g_psx_guest_time_frozen, 0);
         // The result 0 says that nothing was rolled back. The total is the 3 cycles pending
         // before the span plus 40,000 charged in it, and the device is brought to the same
         // 40,003.
         EXPECT_EQ(psx_cycle_uncharged_end(&rec), 0);
         psx_devices_mmio_sync();
         EXPECT_EQ(psx_cycle_count, 40003u);
         EXPECT_EQ(tm->position, 40003u);
     }},
    {"uncharged span without a limit never thaws and gives its cycles back",
     [] {
         ClockTestDevice* tm = deadline_in(1000);
         psx_advance_cycles(10);
         psx_devices_mmio_sync();
         PsxClockSaveRecord rec;
         // A limit of 0 means no limit. The second begin is refused with 0 and leaves the record
         // usable, as the successful end below shows.
         ASSERT_EQ(psx_cycle_uncharged_begin(&rec, 0), 1);
         EXPECT_EQ(psx_cycle_uncharged_begin(&rec, 0), 0);  // already frozen
         for (int i = 0; i < 4000; ++i) psx_cyc_charge(10);
         psx_devices_mmio_sync();
         // The cycles are still counted while frozen, so a caller can learn what the span would
         // have cost before they are dropped.
         EXPECT_EQ(psx_cycle_uncharged_counted(), 40000u);
         EXPECT_EQ(tm->position, 10u);  // no device moved meanwhile
         // The result 1 says that the clock was put back: the count returns to 10 and the deadline
         // to 10 + 1000, as they stood at the begin.
         EXPECT_EQ(psx_cycle_uncharged_end(&rec), 1);
         EXPECT_EQ(psx_cycle_count, 10u);
         EXPECT_EQ(psx_next_service_cycle, 1010u);
     }},
    {"render-pass freeze: no service, overrun called once, end discards",
     [] {
         // Static so that the callback can reach it without a capture, and zeroed here because a
         // static keeps its value when the case is run again in one process.
         static int s_overruns;
         s_overruns = 0;
         ClockTestDevice* tm = deadline_in(1000);
         psx_cyc_charge(5);
         PsxClockSaveRecord rec;
         // Without a record there is nowhere to keep the state that the end needs, so the begin is
         // refused with 0.
         EXPECT_EQ(psx_cycle_freeze_begin(nullptr, 0, nullptr), 0);
         ASSERT_EQ(psx_cycle_freeze_begin(&rec, 20000, [] { ++s_overruns; }), 1);
         EXPECT_EQ(g_psx_render_pass_active, 1);
         // The 5 pending cycles are moved out of the batch at the begin, which keeps them apart
         // from what the pass charges.
         EXPECT_EQ(g_psx_cyc_batch, 0u);
         // Charges 100,000 cycles, five times the limit of 20,000, yet the overrun callback runs
         // only once. Unlike an uncharged span, the pass stays frozen after it.
         for (int i = 0; i < 10000; ++i) psx_cpu_charge(10);
         EXPECT_EQ(s_overruns, 1);
         EXPECT_EQ(tm->position, 0u);
         psx_cycle_freeze_end(&rec);
         EXPECT_EQ(g_psx_render_pass_active, 0);
         EXPECT_EQ(g_psx_guest_time_frozen, 0);
         EXPECT_EQ(psx_cycle_count, 0u);
         // The end drops the 100,000 cycles and puts the 5 pending ones back in the batch, so they
         // are again counted but not committed.
         EXPECT_EQ(g_psx_cyc_batch, 5u);
         EXPECT_EQ(psx_get_cycle_count(), 5u);
     }},
    {"cycle replay only inside a shadow replay",
     [] {
         psx_advance_cycles(123);
         // Outside a shadow replay the begin is refused with 0 and the count is left alone.
         EXPECT_EQ(psx_cycle_replay_begin(5), 0);
         EXPECT_EQ(psx_cycle_count, 123u);
         psx_clock_set_replay(1);
         ASSERT_EQ(psx_cycle_replay_begin(5), 1);
         EXPECT_EQ(psx_cycle_replay_begin(5), 0);
         psx_cpu_charge(10);
         psx_cyc_charge(3);
         // The replay keeps a total of its own: the 5 given at the begin + 10 + 3 = 18. Both kinds
         // of charge go there, while the real count stays at 123.
         EXPECT_EQ(psx_cycle_replay_end(), 18u);
         EXPECT_EQ(psx_cycle_count, 123u);
         psx_cpu_charge(10);  // replay without cycle replay: nothing moves
         EXPECT_EQ(psx_cycle_count, 123u);
         psx_clock_set_replay(0);
     }},
    {"step consumes an outstanding load instead of charging",
     [] {
         CPUState ctx;
         psx_cpu_reset(&ctx);
         ctx.load_current = 4;
         ctx.load_countdown[4] = 3;
         // Register 4 has 3 cycles of its load outstanding, so the step takes one of them, 3 to 2,
         // and the clock does not move. Once the countdown is 0, the same step charges one cycle
         // instead.
         psx_cyc_step(&ctx, 0);
         EXPECT_EQ(ctx.load_countdown[4], 2u);
         EXPECT_EQ(psx_get_cycle_count(), 0u);
         ctx.load_countdown[4] = 0;
         psx_cyc_step(&ctx, 0);
         EXPECT_EQ(psx_get_cycle_count(), 1u);
     }},
    {"step clears used registers and installs the pending load",
     [] {
         CPUState ctx;
         psx_cpu_reset(&ctx);
         ctx.load_countdown[5] = 2;
         ctx.load_countdown[7] = 2;
         ctx.load_pending = 9;
         ctx.load_pending_count = 0x102;
         // The mask has one bit for each register the instruction uses, here 5 and 0. Register 5
         // loses its countdown of 2, while register 7 is not in the mask and keeps its own.
         psx_cyc_step(&ctx, (1u << 5) | 1u);
         EXPECT_EQ(ctx.load_countdown[5], 0u);
         EXPECT_EQ(ctx.load_countdown[7], 2u);
         // The pending count 0x102 is cut to 0x02 on its way into the slot of register 9.
         // Afterwards load_pending is 32, the value for no load.
         EXPECT_EQ(ctx.load_countdown[9], 2u);  // low 8 bits
         EXPECT_EQ(ctx.load_current, 9u);
         EXPECT_EQ(ctx.load_last, 9u);
         EXPECT_EQ(ctx.load_pending, 32u);
         psx_cyc_step(&ctx, 0);  // none pending: slot 32 absorbs it
         EXPECT_EQ(ctx.load_last, 32u);
         EXPECT_EQ(ctx.load_current, 9u);
     }},
    {"block charge at scale 0.5 carries the fraction",
     [] {
         deadline_in(1000);
         // 0x8000 is one half in 16.16 fixed point. A charge of 3 gives 1.5: one cycle is
         // committed and 0x8000 is carried. The next charge of 1 adds another half, which
         // completes the second cycle and leaves no fraction.
         g_psx_gcs_recip_q16 = 0x8000;
         psx_cpu_charge(3);
         EXPECT_EQ(psx_cycle_count, 1u);
         EXPECT_EQ(g_psx_gcs_frac, 0x8000u);
         psx_cpu_charge(1);
         EXPECT_EQ(psx_cycle_count, 2u);
         EXPECT_EQ(g_psx_gcs_frac, 0u);
         g_psx_gcs_recip_q16 = PSX_GCS_Q16_ONE;
     }},
    {"block charge of 0 commits a pending batch; defer end at 0 flushes",
     [] {
         deadline_in(1000);
         psx_cyc_charge(5);
         EXPECT_EQ(psx_cycle_count, 0u);
         // A charge of 0 adds nothing of its own but still commits the 5 cycles waiting in the
         // batch.
         psx_cpu_charge(0);
         EXPECT_EQ(psx_cycle_count, 5u);
         psx_cyc_charge(5);
         // Called with the flag already at 0, this still flushes the batch and leaves the flag at
         // 0, so a surplus call does not drive it negative.
         psx_cyc_bb_defer_end();
         EXPECT_EQ(psx_cycle_count, 10u);
         EXPECT_EQ(g_psx_cyc_bb_defer, 0);
     }},
    {"batch overflow commits in two parts instead of wrapping",
     [] {
         deadline_in(1000);
         g_psx_cyc_bb_defer = 1;
         // Deferral keeps this charge in the batch. Adding 0x20 gives 0x100000010, which does not
         // fit in 32 bits, so part of it must move to the 64-bit count first.
         psx_cyc_charge(0xFFFFFFF0u);
         psx_cyc_charge(0x20);
         EXPECT_EQ(psx_get_cycle_count(), 0x100000010ull);
         g_psx_cyc_bb_defer = 0;
         // The largest possible charge meets a batch that may still hold cycles, so this sum can
         // pass 32 bits too. The total must be exact and the batch empty.
         psx_cpu_charge(0xFFFFFFFFu);
         EXPECT_EQ(psx_cycle_count, 0x100000010ull + 0xFFFFFFFFull);
         EXPECT_EQ(g_psx_cyc_batch, 0u);
     }},
    {"conservative stepping steps every device cycle by cycle",
     [] {
         ClockTestDevice* tm = clock_test_device_attach(PSX_CLOCK_SRC_TIMERS);
         tm->one_shots = {3, 7};
         psx_devices_mmio_sync();
         psx_clock_set_conservative(1);
         // The one charge of 10 reaches the device as ten steps of 1, so the events at 3 and 7
         // fire on their cycles without a deadline to split the step.
         psx_cyc_charge(10);
         EXPECT_EQ(psx_cycle_count, 10u);
         EXPECT_EQ(tm->advances, (std::vector<uint32_t>(10, 1u)));
         EXPECT_EQ(tm->fired, (std::vector<uint64_t>{3, 7}));
         // In this mode the deadline is held at 0, which no count is below, so a commit is due at
         // every charge.
         EXPECT_EQ(psx_next_service_cycle, 0u);
         EXPECT_EQ(psx_clock_synced_cycle(), 10u);
         psx_clock_set_conservative(0);
     }},
    {"conservative stepping first catches up devices that lag",
     [] {
         ClockTestDevice* tm = deadline_in(1000);
         psx_cyc_charge(20);  // in the batch, devices at 0
         psx_clock_set_conservative(1);
         // The 20 batched cycles are replayed before the 2 new ones are stepped. Without that the
         // device would stand at 2 while the count says 22.
         psx_advance_cycles(2);
         EXPECT_EQ(tm->position, 22u);
         EXPECT_EQ(psx_cycle_count, 22u);
         psx_clock_set_conservative(0);
     }},
    {"conservative stepping: an I/O access from an event sees the devices synced",
     [] {
         ClockTestDevice* tm = clock_test_device_attach(PSX_CLOCK_SRC_TIMERS);
         tm->one_shots = {5};
         // The callback enters the clock again in the middle of a step. The cycle being stepped
         // must already count as synced at that point, or the access would step it a second time
         // and the position would pass 10.
         tm->on_event = [](uint64_t) { psx_devices_mmio_sync(); };
         psx_devices_mmio_sync();
         psx_clock_set_conservative(1);
         psx_cyc_charge(10);
         psx_clock_set_conservative(0);
         EXPECT_EQ(psx_cycle_count, 10u);
         EXPECT_EQ(tm->position, 10u);  // each cycle stepped once
         EXPECT_EQ(tm->fired, (std::vector<uint64_t>{5}));
     }},
    {"a service asked for from inside a service is ignored",
     [] {
         ClockTestDevice* tm = clock_test_device_attach(PSX_CLOCK_SRC_TIMERS);
         tm->one_shots = {10, 20};
         // Both events ask for another service while one is running. The nested requests neither
         // add to the call counter nor move the devices, and the outer service still delivers both
         // events and reaches 30.
         tm->on_event = [](uint64_t) { psx_devices_service_to_now_cause(PSX_CLOCK_SERVICE_DMA); };
         psx_next_service_cycle = UINT64_MAX;
         psx_advance_cycles(30);
         uint64_t services = psx_device_service_calls;
         psx_devices_service_to_now();
         EXPECT_EQ(psx_device_service_calls, services + 1);
         EXPECT_EQ(tm->fired, (std::vector<uint64_t>{10, 20}));
         EXPECT_EQ(tm->position, 30u);
     }},
    {"cycles a device charges during a service are kept and replayed later",
     [] {
         ClockTestDevice* tm = clock_test_device_attach(PSX_CLOCK_SRC_DMA);
         tm->one_shots = {10};
         // The event at 10 charges 5 cycles from inside the service. The service still ends at its
         // goal of 30 while the count becomes 35; the next sync replays the 5 cycles left over.
         tm->on_event = [](uint64_t) { psx_advance_cycles(5); };
         psx_next_service_cycle = UINT64_MAX;
         psx_advance_cycles(30);
         psx_devices_service_to_now();
         EXPECT_EQ(psx_cycle_count, 35u);
         EXPECT_EQ(psx_clock_synced_cycle(), 30u);
         psx_devices_mmio_sync();
         EXPECT_EQ(psx_clock_synced_cycle(), 35u);
         EXPECT_EQ(tm->advanced_total, 35u);
     }},
    {"GPU hold: services count as DMA services, implicitly",
     [] {
         deadline_in(1000);
         uint64_t dma = psx_hr_service_requests[PSX_CLOCK_SERVICE_DMA];
         uint64_t implicit = psx_hr_gpu_hold_implicit_services;
         // While the hold depth is above 0, the service caused by the I/O access below is booked
         // under the DMA cause and also under the implicit counter.
         psx_hr_gpu_hold_depth = 1;
         psx_advance_cycles(3);
         psx_devices_mmio_sync();
         psx_hr_gpu_hold_depth = 0;
         EXPECT_EQ(psx_hr_service_requests[PSX_CLOCK_SERVICE_DMA], dma + 1);
         EXPECT_EQ(psx_hr_gpu_hold_implicit_services, implicit + 1);
     }},
    {"an uncharged span thaws at an I/O access past its limit",
     [] {
         deadline_in(1000);
         PsxClockSaveRecord rec;
         ASSERT_EQ(psx_cycle_uncharged_begin(&rec, 1000), 1);
         // The limit of 1000 is already passed, but a plain advance does not notice it before the
         // deadline; the I/O access does.
         psx_advance_cycles(1500);  // below the frozen deadline
         EXPECT_EQ(psx_clock_uncharged_thawed(), 0);
         psx_devices_mmio_sync();
         EXPECT_EQ(psx_clock_uncharged_thawed(), 1);
         // The thaw sets the deadline to 0, so the clock is due at once and does not rely on the
         // frozen one.
         EXPECT_EQ(psx_next_service_cycle, 0u);
         EXPECT_EQ(psx_cycle_uncharged_end(&rec), 0);
         EXPECT_EQ(psx_cycle_count, 1500u);
     }},
    {"a span begun inside a thawed span is refused; the thawed cycles stay",
     [] {
         ClockTestDevice* tm = deadline_in(1000);
         PsxClockSaveRecord outer, inner;
         ASSERT_EQ(psx_cycle_uncharged_begin(&outer, 1000), 1);
         for (int i = 0; i < 4000; ++i) psx_cyc_charge(10);  // thaws; devices catch up over the span
         ASSERT_EQ(psx_clock_uncharged_thawed(), 1);
         // The outer span still owns its state until its end, even though it has thawed. The
         // refused inner span has nothing to end, and the final count is 40,000 + 500.
         EXPECT_EQ(psx_cycle_uncharged_begin(&inner, 0), 0);
         psx_advance_cycles(500);
         EXPECT_EQ(psx_cycle_uncharged_end(&outer), 0);
         psx_devices_mmio_sync();
         EXPECT_EQ(psx_cycle_count, 40500u);
         EXPECT_EQ(tm->position, 40500u);
     }},
    {"boot reset ends a span the last session left running",
     [] {
         deadline_in(1000);
         PsxClockSaveRecord rec;
         ASSERT_EQ(psx_cycle_uncharged_begin(&rec, 1000), 1);
         psx_advance_cycles(20000);
         psx_devices_mmio_sync();  // thawed, never ended
         ASSERT_EQ(psx_clock_uncharged_thawed(), 1);
         psx_cycles_reset_for_boot();
         EXPECT_EQ(psx_clock_uncharged_active(), 0);
         // A new span can begin only if the reset also dropped the thawed one; compare the refusal
         // inside a thawed span in the case above.
         EXPECT_EQ(psx_cycle_uncharged_begin(&rec, 0), 1);
         psx_cycle_uncharged_end(&rec);
         ASSERT_EQ(psx_cycle_freeze_begin(&rec, 0, nullptr), 1);  // a pass left frozen
         psx_cycles_reset_for_boot();
         EXPECT_EQ(g_psx_guest_time_frozen, 0);
         EXPECT_EQ(g_psx_render_pass_active, 0);
     }},
    {"a render pass inside a thawed span stays frozen past its limit",
     [] {
         static int s_overruns;
         s_overruns = 0;
         ClockTestDevice* tm = deadline_in(1000);
         PsxClockSaveRecord span, pass;
         ASSERT_EQ(psx_cycle_uncharged_begin(&span, 1000), 1);
         psx_advance_cycles(20000);  // thaws
         psx_devices_mmio_sync();
         ASSERT_EQ(psx_clock_uncharged_thawed(), 1);
         ASSERT_EQ(tm->position, 20000u);
         // A pass may begin here because the thawed span no longer freezes time, whereas a second
         // span would be refused.
         ASSERT_EQ(psx_cycle_freeze_begin(&pass, 100, [] { ++s_overruns; }), 1);
         psx_advance_cycles(20000);  // past the pass's limit and its deadline
         psx_devices_mmio_sync();
         EXPECT_EQ(s_overruns, 1);
         EXPECT_EQ(g_psx_guest_time_frozen, 1);
         EXPECT_EQ(tm->position, 20000u);  // no device moved inside the pass
         // The pass takes its own 20,000 cycles back and the count returns to 20,000, where the
         // span had thawed. Ending the span then removes nothing, and the last 5 cycles reach the
         // device as usual.
         psx_cycle_freeze_end(&pass);
         EXPECT_EQ(psx_cycle_count, 20000u);
         EXPECT_EQ(psx_cycle_uncharged_end(&span), 0);
         psx_advance_cycles(5);
         psx_devices_mmio_sync();
         EXPECT_EQ(tm->position, 20005u);
     }},
    {"resync after restore: devices stand at the restored count",
     [] {
         static uint64_t s_idle_count;
         static int s_interp_calls;
         s_idle_count = 0;
         s_interp_calls = 0;
         // The tables are static so that their addresses stay valid after this lambda returns.
         static const PsxClockIdleSkipOps kIdle = {.reset = [](uint64_t c) { s_idle_count = c; }};
         static const PsxClockInterpOps kInterp = {.restore = [] { ++s_interp_calls; }};
         psx_clock_attach_idle_skip(&kIdle);
         psx_clock_attach_interp(&kInterp);
         deadline_in(1000);
         // This and the next two lines leave a pending batch, a deferral and a GPU hold behind on
         // purpose; none of them belongs to the restored time, so the resync has to clear them.
         psx_cyc_charge(7);
         g_psx_cyc_bb_defer = 3;
         psx_hr_gpu_hold_depth = 2;
         psx_cycle_count = 777777;  // the restored count
         CPUState ctx;
         psx_cpu_reset(&ctx);
         ctx.load_countdown[3] = 9;
         ctx.load_pending = 4;
         psx_cycles_resync_after_restore(&ctx);
         EXPECT_EQ(g_psx_cyc_batch, 0u);
         EXPECT_EQ(g_psx_cyc_bb_defer, 0);
         EXPECT_EQ(psx_hr_gpu_hold_depth, 0);
         // The devices are declared synced at the restored count. Otherwise the next service would
         // replay 777,777 cycles that they never missed.
         EXPECT_EQ(psx_clock_synced_cycle(), 777777u);
         EXPECT_EQ(psx_next_service_cycle, 0u);
         // Ready cycles are absolute, so values from before the restore would mean nothing now.
         // Both are set to the restored count, which means ready at once.
         EXPECT_EQ(ctx.muldiv_ready_cycle, 777777u);
         EXPECT_EQ(ctx.gte_ready_cycle, 777777u);
         EXPECT_EQ(ctx.load_countdown[3], 0u);
         EXPECT_EQ(ctx.load_last, 32u);
         EXPECT_EQ(ctx.load_pending, 32u);
         EXPECT_EQ(s_idle_count, 777777u);
         EXPECT_EQ(s_interp_calls, 1);
         // A restore that carried the timing fields keeps them.
         ctx.muldiv_ready_cycle = 777789;
         // The flag tells the resync to leave the CPU timing fields alone. It holds for one
         // resync, which clears it, so a later restore without those fields is not mistaken for
         // one that has them.
         g_boot_state_cpu_timing_restored = 1;
         psx_cycles_resync_after_restore(&ctx);
         EXPECT_EQ(ctx.muldiv_ready_cycle, 777789u);
         EXPECT_EQ(g_boot_state_cpu_timing_restored, 0);
     }},
    {"the sampler: armed at the first service, then one call per due service with the periods elapsed",
     [] {
         static std::vector<std::pair<uint64_t, uint32_t>> s_calls;
         s_calls.clear();
         static const PsxClockSamplerOps kOps = {.sample = [](uint64_t c, uint32_t w) { s_calls.push_back({c, w}); }};
         ASSERT_TRUE(psx_clock_attach_sampler(&kOps, 100));
         // A far deadline keeps services out of the advances, so the sampler is reached only at
         // the sync in each step.
         deadline_in(10000);
         // Each row gives the cycles to advance and the whole list of calls expected so far. At
         // 451 the samples planned for 201, 301 and 401 are all due and arrive as one call with 3.
         // The next is 201 + 3 * 100 = 501, so late samples do not shift the grid.
         const std::vector<std::pair<uint32_t, std::vector<std::pair<uint64_t, uint32_t>>>> steps = {
             {1, {}},  // the first service arms the next sample at 101
             {99, {}},  // not due yet
             {1, {{101, 1}}},
             {350, {{101, 1}, {451, 3}}},  // three periods after the one planned at 201
             {49, {{101, 1}, {451, 3}}},  // the next one is due at 501
         };
         for (const auto& [cycles, want] : steps) {
             psx_advance_cycles(cycles);
             psx_devices_mmio_sync();
             EXPECT_EQ(s_calls, want) << "at " << psx_cycle_count;
         }
     }},
    {"the sampler never moves the deadline; period 0 and a restore disarm it",
     [] {
         static int s_calls;
         s_calls = 0;
         static const PsxClockSamplerOps kOps = {.sample = [](uint64_t, uint32_t) { ++s_calls; }};
         psx_clock_attach_sampler(&kOps, 10);
         deadline_in(1000);
         psx_advance_cycles(1);
         psx_devices_mmio_sync();
         // The next sample is only 10 cycles away, yet the deadline is still the 1000 of the
         // device. Sampling waits for a service that happens anyway, so it cannot change when
         // devices are serviced.
         EXPECT_EQ(psx_next_service_cycle, psx_cycle_count + 1000);
         psx_advance_cycles(5000);
         psx_devices_mmio_sync();
         EXPECT_EQ(s_calls, 1) << "one late sample, not 500";
         psx_cycle_count += 1000000;  // a restored count
         // The resync accepts a null context here and skips the CPU fields. It also disarms the
         // sampler, so the first service after it only plans the next sample.
         psx_cycles_resync_after_restore(nullptr);
         psx_advance_cycles(1);
         psx_devices_mmio_sync();
         EXPECT_EQ(s_calls, 1) << "re-armed: the jump is not a sample";
         psx_clock_attach_sampler(&kOps, 0);
         psx_advance_cycles(5000);
         psx_devices_mmio_sync();
         EXPECT_EQ(s_calls, 1);
         static const PsxClockSamplerOps kEmpty = {};
         // A table without a sample callback is refused.
         EXPECT_FALSE(psx_clock_attach_sampler(&kEmpty, 10));
     }},
};

class ClockEdge : public ::testing::TestWithParam<EdgeCase> {
  protected:
    // The clock's state is global, so it is reset on both sides of a case. TearDown also runs when
    // an ASSERT leaves a case early, before its own cleanup lines.
    void SetUp() override { clock_test_reset(); }
    void TearDown() override { clock_test_reset(); }
};

// An ASSERT that fails inside a row returns from that row's lambda only, and the failure is still
// recorded against this test.
TEST_P(ClockEdge, Holds) { GetParam().run(); }

// gtest accepts only letters, digits and underscores in parameter names and needs them to be
// unique. The index in front keeps two rows apart even if their first 60 characters agree; row 0
// becomes 0_batch_limit_64_commits_a_charge_of_70_at_once.
std::string case_name(const ::testing::TestParamInfo<EdgeCase>& info) {
    std::string s;
    // The cast matters because isalnum is undefined for negative values, which a plain char can
    // hold.
    for (const char* p = info.param.name; *p; ++p) s += std::isalnum((unsigned char)*p) ? *p : '_';
    return std::to_string(info.index) + "_" + s.substr(0, 60);
}

INSTANTIATE_TEST_SUITE_P(Table, ClockEdge, ::testing::ValuesIn(kCases), case_name);

}  // namespace
