// Read pacing settings: instant mode, warm routes with their matcher, read
// bursts and the fast-loading gate.
#include <string>

#include "cdrom_fixture.h"
#include "psx_debug.h"

namespace {

using namespace cdrom_test;

// Cycles from each acknowledge to the next DataReady for the first two
// sectors of a double-speed read from `lba` (the sector clock stands still
// while an interrupt is held when reads are faster than the console).
std::pair<uint64_t, uint64_t> first_two_steps(CdromTest& t, uint8_t m, uint8_t s, uint8_t f) {
    // Mode 0x80 selects double speed, which makes the undivided sector step 33,868,800 / 150 =
    // 225,792 cycles.
    uint8_t type = 0;
    t.run(0x0E, {0x80}, &type);
    t.run(0x02, {m, s, f}, &type);
    t.command(0x06);
    EXPECT_EQ(t.wait_irq(), 3);
    psx_devices_mmio_sync();
    // Both starting points are read after a device sync and just before the acknowledge, so the
    // two steps are measured from the same point of the exchange.
    uint64_t acked = psx_cycle_count;
    t.ack();
    EXPECT_EQ(t.wait_irq(), 1);
    uint64_t first = 0, second = 0;
    // The end of the step is the cycle noted in the event log. The count after wait_irq may lie
    // later, and the callers compare for exact equality.
    t.last_event(10, 0x13, &first);
    t.response();
    psx_devices_mmio_sync();
    const uint64_t acked2 = psx_cycle_count;
    t.ack();
    EXPECT_EQ(t.wait_irq(), 1);
    t.last_event(10, 0x13, &second);
    t.ack();
    // Pause stops the read, and its second answer is taken too, so that the next call starts with
    // an idle drive and no pending interrupt.
    t.run(0x09, {}, &type);
    t.wait_irq();
    t.ack();
    return {first - acked, second - acked2};
}

// The statistics as a string for the searches below. The buffer has to hold the whole text, since
// a key cut off at its end would look like a missing one.
std::string stats() {
    char buf[512];
    cdrom_warm_route_stats_json(buf, sizeof buf);
    return buf;
}

// Divisor 4 shortens the double-speed step to 225,792 / 4 = 56,448 cycles. Instant mode shares out
// a frame of 33,868,800 / 60 = 564,480 cycles: 32 sectors give 17,640 and a route's 64 give 8,820,
// while 4,096 would give 137 and is raised to 500.
TEST_F(CdromTest, PacingRowsGiveTheirSectorSteps) {
    // Divisor 0 selects instant mode, where the rate in sectors a frame sets the pace. The step is
    // the expected number of cycles from one sector to the next.
    struct Row {
        const char* name;
        int32_t divisor, rate;
        bool route;
        uint64_t step;
    } rows[] = {
        {"divisor 4", 4, 32, false, 56448},
        {"instant mode, 32 a frame", 0, 32, false, 17640},
        {"instant mode, 4,096 a frame: the 500-cycle floor", 0, 4096, false, 500},
        {"a warm route at 64 a frame", 1, 32, true, 8820},
    };
    for (const Row& r : rows) {
        mount_fixture();
        cdrom_set_speed(r.divisor);
        cdrom_set_instant_rate(r.rate);
        // The route is armed by a Setloc to LBA 10, and the Setloc to LBA 16 inside
        // first_two_steps then matches its first entry. From there its own rate of 64 replaces the
        // divisor 1 set above.
        if (r.route) {
            const int32_t lbas[2] = {16, 17};
            cdrom_register_warm_route(10, lbas, 2, 64);
            uint8_t type = 0;
            run(0x02, {0x00, 0x02, 0x10}, &type);  // arm: LBA 10
        }
        uint8_t type = 0;
        // Close to the read's target, so no seek comes before its first sector.
        if (!r.route) run(0x02, {0x00, 0x02, 0x10}, &type);
        const auto steps = first_two_steps(*this, 0x00, 0x02, 0x16);
        EXPECT_EQ(steps.second, r.step) << r.name;
        if (r.route) {
            EXPECT_EQ(steps.first, r.step) << r.name << ": the first sector too";
            EXPECT_NE(stats().find("\"active\":1"), std::string::npos) << stats();
        } else {
            // With a divisor the first sector takes two steps, 112,896 cycles for divisor 4; in
            // instant mode it takes one, 17,640 or 500.
            EXPECT_EQ(steps.first, 2 * r.step < 500 ? 500 : (r.divisor ? 2 * r.step : r.step)) << r.name;
        }
        cdrom_set_speed(1);
        cdrom_set_instant_rate(32);
    }
}

TEST_F(CdromTest, WarmRouteMatcherFollowsSetlocTargets) {
    mount_fixture();
    const int32_t lbas[2] = {16, 20};
    std::vector<int32_t> long_route(65, 1);
    cdrom_register_warm_route(10, long_route.data(), 65, 32);  // ignored: 65 entries
    cdrom_register_warm_route(-1, lbas, 2, 32);  // ignored: negative arm
    EXPECT_NE(stats().find("\"configured\":0"), std::string::npos) << stats();
    // A rate above the limit is lowered to 4,096 and the route is kept, unlike the two refused
    // above.
    cdrom_register_warm_route(10, lbas, 2, 9999);
    EXPECT_NE(stats().find("\"rate\":4096"), std::string::npos) << stats();
    uint8_t type = 0;
    // The two bytes go to Setloc as they are, in BCD: 0x02, 0x20 is second 2, sector 20, which is
    // LBA 20.
    struct Step {
        uint8_t sec, sect;
        const char* expect;
    } steps[] = {
        {0x02, 0x10, "\"armed\":1,\"active\":0"},
        {0x02, 0x16, "\"armed\":0,\"active\":1"},
        {0x02, 0x16,
         "\"active\":1,\"routes\":1,\"active_route\":0,\"arm_lba\":10,\"route_entries\":2,\"next_entry\":1"},
        {0x02, 0x20, "\"next_entry\":2"},
        {0x02, 0x10, "\"armed\":1,\"active\":0"},  // re-arming while active
        {0x02, 0x40, "\"armed\":0,\"active\":0"},  // no route starts there
    };
    // The rows depend on their order, as each starts from the state the one before it left. Asking
    // for LBA 16 again keeps next_entry at 1, and only LBA 20 moves it to 2.
    for (const Step& s : steps) {
        run(0x02, {0x00, s.sec, s.sect}, &type);
        // The label prints the BCD byte in decimal, so a failure at 0x16 is reported as 22.
        EXPECT_NE(stats().find(s.expect), std::string::npos) << int(s.sect) << ": " << stats();
    }
    // Three targets fit the route (16 twice, then 20), yet they count as one match, so matches
    // does not count entries.
    EXPECT_NE(stats().find("\"matches\":1,\"mismatches\":1"), std::string::npos) << stats();
    // One route is already there, so the first 15 of these 20 fill the table and the last five are
    // dropped.
    for (int i = 0; i < 20; ++i) cdrom_register_warm_route(100 + i, lbas, 2, 32);
    EXPECT_NE(stats().find("\"routes\":16"), std::string::npos) << "the 17th route is ignored: " << stats();
    char small[8];
    // The return value is the length of the whole text, as with snprintf, while the buffer gets 7
    // characters and the terminator.
    EXPECT_GT(cdrom_warm_route_stats_json(small, sizeof small), 8);
    EXPECT_EQ(std::string(small).size(), 7u);
}

TEST_F(CdromTest, ReadsMakeBurstsAndTheGateEngagesOnFortyOfSixtyFrames) {
    mount_fixture();
    // Burst and load limits are measured in s_frame_count, so the test moves it by hand instead of
    // running frames.
    s_frame_count += 100;  // well past any earlier burst
    const int before = cdrom_get_burst_total();
    first_two_steps(*this, 0x00, 0x02, 0x16);
    EXPECT_EQ(cdrom_get_burst_total(), before + 1) << "two sectors in one burst";
    s_frame_count += 31;  // more than 30 frames later: a new burst
    first_two_steps(*this, 0x00, 0x02, 0x20);
    ASSERT_EQ(cdrom_get_burst_total(), before + 2);
    CdromReadBurst b[2];
    ASSERT_EQ(cdrom_get_bursts(b, 2), 2);
    EXPECT_EQ(b[0].sectors, 2) << "newest first";
    EXPECT_EQ(b[1].sectors, 2);
    // Only the 31 added by hand may separate the two bursts, so this also relies on the reads
    // leaving the frame count alone.
    EXPECT_EQ(b[0].first_frame - b[1].first_frame, 31);
    EXPECT_EQ(b[0].divisor, 1);
    EXPECT_EQ(cdrom_load_in_progress(), 1) << "within 30 frames of the last sector";
    s_frame_count += 31;
    EXPECT_EQ(cdrom_load_in_progress(), 0);

    // The gate engages when 40 of the last 60 frames were reads. With 39 reads the loop also steps
    // one frame without a read before it stops, and the gate must stay off there; with 40 it comes
    // on at index 39.
    for (int reads : {39, 40}) {
        TurboLoadsGate g;
        turbo_loads_gate_reset(&g);
        int engaged_at = -1;
        for (int f = 0; f < 60; ++f) {
            const int on = turbo_loads_gate_step(&g, f < reads ? 1 : 0, 0, 30);
            if (on && engaged_at < 0) engaged_at = f;
            if (f >= reads) break;
        }
        if (reads == 39) EXPECT_EQ(engaged_at, -1);
        else EXPECT_EQ(engaged_at, 39) << "on the frame of the 40th read";
    }
    TurboLoadsGate g{};
    for (int f = 0; f < 40; ++f) turbo_loads_gate_step(&g, 1, 0, 3);
    // The last argument is the hold: with 3, the gate stays on for three frames without a read.
    // The 40 reads still lie within the last 60 frames then, so it is the hold that ends it and
    // not the window.
    int held = 0;
    while (turbo_loads_gate_step(&g, 0, 0, 3)) ++held;
    EXPECT_EQ(held, 3);
    EXPECT_EQ(g.engaged, 0);
}

}  // namespace
