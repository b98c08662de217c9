// The services registry: slot order, the pending-request path, sessions, and
// the "nothing attached" answers of empty slots.
#include <gtest/gtest.h>

#include <string>

#include "psx_services.h"

namespace {

std::string s_log;
int s_save_pending = 0;
int s_netplay_on = 0;

struct ServicesTest : ::testing::Test {
    void SetUp() override {
        psx_services_clear();
        s_log.clear();
        s_save_pending = 0;
        s_netplay_on = 0;
    }
    void TearDown() override { psx_services_clear(); }
};

TEST_F(ServicesTest, EmptyRegistryAnswersNothingAttached) {
    EXPECT_EQ(g_psx_services_filled, 0u);
    psx_services_safe_point(nullptr, 0x80010000u);
    psx_services_host_poll();
    psx_services_pump();
    psx_services_thread_event(1, nullptr, 0, 0, 0);
    EXPECT_EQ(psx_services_request_pending(), 0);
    EXPECT_EQ(psx_services_active(PSX_SERVICE_NETPLAY), 0);
    EXPECT_FALSE(psx_services_lockstep());
    EXPECT_EQ(psx_services_thread_switch_refused(), 0);
    EXPECT_EQ(psx_services_active(-1), 0);
    EXPECT_EQ(psx_services_active(PSX_SERVICE_SLOTS), 0);
}

TEST_F(ServicesTest, SafePointsRunInSlotOrderAndPendingOnlyPollsTheAsker) {
    static const PsxService rewind = {.safe_point = [](CPUState*, uint32_t) { s_log += "rewind;"; }};
    static const PsxService save = {
        .safe_point = [](CPUState*, uint32_t pc) { s_log += "save@" + std::to_string(pc) + ";"; },
        .request_pending = [] { return s_save_pending; },
    };
    // Registered out of order: the walk follows slot numbers.
    psx_services_register(PSX_SERVICE_REWIND, &rewind);
    psx_services_register(PSX_SERVICE_SAVESTATE, &save);
    psx_services_safe_point(nullptr, 7);
    EXPECT_EQ(s_log, "save@7;rewind;");

    s_log.clear();
    EXPECT_EQ(psx_services_request_pending(), 0);
    psx_services_safe_point_pending(nullptr, 8);
    EXPECT_EQ(s_log, "");
    s_save_pending = 1;
    EXPECT_EQ(psx_services_request_pending(), 1);
    psx_services_safe_point_pending(nullptr, 9);
    EXPECT_EQ(s_log, "save@9;");

    // Clearing one slot leaves the other.
    s_log.clear();
    psx_services_register(PSX_SERVICE_SAVESTATE, nullptr);
    EXPECT_EQ(psx_services_request_pending(), 0);
    psx_services_safe_point(nullptr, 1);
    EXPECT_EQ(s_log, "rewind;");
}

TEST_F(ServicesTest, SessionsPumpOnlyWhileActive) {
    static const PsxService netplay = {
        .active = [] { return s_netplay_on; },
        .pump = [] { s_log += "pump;"; },
    };
    psx_services_register(PSX_SERVICE_NETPLAY, &netplay);
    psx_services_pump();
    EXPECT_EQ(s_log, "");
    EXPECT_FALSE(psx_services_lockstep());
    s_netplay_on = 1;
    psx_services_pump();
    EXPECT_EQ(s_log, "pump;");
    EXPECT_EQ(psx_services_active(PSX_SERVICE_NETPLAY), 1);
    EXPECT_EQ(psx_services_active(PSX_SERVICE_SELFCHECK), 0);
    EXPECT_TRUE(psx_services_lockstep());
}

TEST_F(ServicesTest, ObserversAllHearAndAnyRefusalRefuses) {
    static const PsxService debug = {
        .thread_event = [](uint32_t code, CPUState*, uint32_t, uint32_t,
                           uint32_t) { s_log += "debug" + std::to_string(code) + ";"; },
    };
    static const PsxService overlay = {
        .thread_switch_refused = [] { return 1; },
        .thread_event = [](uint32_t code, CPUState*, uint32_t, uint32_t,
                           uint32_t) { s_log += "overlay" + std::to_string(code) + ";"; },
    };
    psx_services_register(PSX_SERVICE_DEBUG_SERVER, &debug);
    EXPECT_EQ(psx_services_thread_switch_refused(), 0);
    psx_services_register(PSX_SERVICE_OVERLAY_LOADER, &overlay);
    EXPECT_EQ(psx_services_thread_switch_refused(), 1);
    psx_services_thread_event(30, nullptr, 0, 0, 0);
    EXPECT_EQ(s_log, "debug30;overlay30;");
}

}  // namespace
