// The services registry: slot order, the pending-request path and the
// "nothing attached" answers of empty slots.
#include <gtest/gtest.h>

#include <string>

#include "psx_services.h"

namespace {

// Shared by the captureless service callbacks below; the order of entries in the log is the order
// of the calls.
std::string s_log;
int s_save_pending = 0;

struct ServicesTest : ::testing::Test {
    void SetUp() override {
        psx_services_clear();
        s_log.clear();
        s_save_pending = 0;
    }
    void TearDown() override { psx_services_clear(); }
};

TEST_F(ServicesTest, EmptyRegistryAnswersNothingAttached) {
    EXPECT_EQ(g_psx_services_filled, 0u);
    // A null CPU is fine here because no slot is filled to receive it.
    psx_services_safe_point(nullptr, 0x80010000u);
    psx_services_safe_point_pending(nullptr, 0x80010000u);
    psx_services_host_poll();
    EXPECT_EQ(psx_services_request_pending(), 0);
    // Slot numbers just outside both ends are ignored and leave the filled mask at 0.
    psx_services_register(-1, nullptr);
    psx_services_register(PSX_SERVICE_SLOTS, nullptr);
    EXPECT_EQ(g_psx_services_filled, 0u);
}

TEST_F(ServicesTest, SafePointsRunInSlotOrderAndPendingOnlyPollsTheAsker) {
    // Each service leaves some callbacks null: this one never asks for a safe point, the next has
    // no host poll. The walks have to skip such gaps.
    static const PsxService debug = {
        .safe_point = [](CPUState*, uint32_t) { s_log += "debug;"; },
        .host_poll = [] { s_log += "poll;"; },
    };
    static const PsxService save = {
        .safe_point = [](CPUState*, uint32_t pc) { s_log += "save@" + std::to_string(pc) + ";"; },
        .request_pending = [] { return s_save_pending; },
    };
    // Registered out of order: the walk follows slot numbers.
    psx_services_register(PSX_SERVICE_DEBUG_SERVER, &debug);
    psx_services_register(PSX_SERVICE_SAVESTATE, &save);
    psx_services_safe_point(nullptr, 7);
    EXPECT_EQ(s_log, "save@7;debug;");

    s_log.clear();
    EXPECT_EQ(psx_services_request_pending(), 0);
    psx_services_safe_point_pending(nullptr, 8);
    EXPECT_EQ(s_log, "");
    s_save_pending = 1;
    EXPECT_EQ(psx_services_request_pending(), 1);
    // Only the service whose request_pending answers nonzero gets its safe point; the debug
    // service has none and stays out of the log.
    psx_services_safe_point_pending(nullptr, 9);
    EXPECT_EQ(s_log, "save@9;");

    // Clearing one slot leaves the other.
    s_log.clear();
    // s_save_pending is still 1, so the 0 below shows that the cleared slot is no longer asked.
    psx_services_register(PSX_SERVICE_SAVESTATE, nullptr);
    EXPECT_EQ(psx_services_request_pending(), 0);
    psx_services_safe_point(nullptr, 1);
    psx_services_host_poll();
    EXPECT_EQ(s_log, "debug;poll;");
}

}  // namespace
