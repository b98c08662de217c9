/*
 * Checks what the host layer reports about floating-point modes, the CPU, the nonce and game mode,
 * and that fibers switch. The floating-point tests change real thread state, so each one starts by
 * setting the default and undoes its changes at the end. Game mode takes its inputs from a table.
 * The fiber test passes control between itself and one worker through file-level globals.
 */
#include <gtest/gtest.h>

#include <cfenv>
#include <cstring>

#include "psx_host_platform.h"

#if defined(__x86_64__)
#include <xmmintrin.h>
#endif

TEST(PlatformProbes, FloatingPointEnvironment) {
    ASSERT_EQ(psx_host_fp_environment_set_default(), 1);
    EXPECT_EQ(psx_host_fp_environment_contract(), 2);
#if defined(__x86_64__)
    std::feraiseexcept(FE_INEXACT);
    _mm_setcsr(_mm_getcsr() | 0x8000);  // flush-to-zero
    EXPECT_EQ(psx_host_fp_environment_is_default(), 0);
    EXPECT_EQ(psx_host_fp_environment_contract(), 0);
    // Flush-to-zero is still on here, so the reset has to bring the contract back to 2 with a
    // sticky flag raised as well.
    _mm_setcsr(_mm_getcsr() | 0x20);  // precision flag raised
    ASSERT_EQ(psx_host_fp_environment_set_default(), 1);
    EXPECT_EQ(psx_host_fp_environment_contract(), 2);
#endif
    std::fesetround(FE_TOWARDZERO);
    EXPECT_EQ(psx_host_fp_environment_is_default(), 0);
    ASSERT_EQ(psx_host_fp_environment_set_default(), 1);
}

// Exception flags are sticky status, not modes: raised flags (also the
// MXCSR ones) leave the environment the default and stay raised.
TEST(PlatformProbes, RaisedExceptionFlagsLeaveTheEnvironmentDefault) {
    ASSERT_EQ(psx_host_fp_environment_set_default(), 1);
    std::feraiseexcept(FE_ALL_EXCEPT);
#if defined(__x86_64__)
    _mm_setcsr(_mm_getcsr() | 0x3F);  // every MXCSR flag
#endif
    EXPECT_EQ(psx_host_fp_environment_is_default(), 1);
    EXPECT_EQ(psx_host_fp_environment_contract(), 2);
    EXPECT_EQ(std::fetestexcept(FE_ALL_EXCEPT), FE_ALL_EXCEPT);
    std::feclearexcept(FE_ALL_EXCEPT);
}

TEST(PlatformProbes, CpuAndNonce) {
    PsxHostCpu cpu;
    psx_host_cpu_detect_sdl3(&cpu);
    EXPECT_EQ(cpu.arch, 2u);
    EXPECT_EQ(cpu.features_known, 1u);
#if defined(__x86_64__)
    EXPECT_TRUE(cpu.features & PSX_HOST_CPU_SSE2);
#endif
    psx_host_cpu_detect_sdl3(nullptr);

    uint8_t a[16] = {}, b[16] = {};
    ASSERT_EQ(psx_host_session_nonce(a), 1);
    ASSERT_EQ(psx_host_session_nonce(b), 1);
    // Both arrays start as zeros, so a call that reported success without writing would be caught
    // here too.
    EXPECT_NE(std::memcmp(a, b, 16), 0);
    EXPECT_EQ(psx_host_session_nonce(nullptr), 0);
}

TEST(PlatformProbes, GameModeRules) {
    struct Case {
        PsxGameModeInputs in;
        int result;
        const char* reason;
    };
    // A last input of -1 means no command-line choice, while 0 wins even over a first string of
    // "1". That string in turn beats the session: "0" turns the mode off under gamescope. "false"
    // still turns it on, and an empty string counts as not given. The fourth string has to be
    // exactly "1".
    const Case cases[] = {
        {{nullptr, nullptr, nullptr, nullptr, -1}, 0, "desktop"},
        {{"1", nullptr, nullptr, nullptr, 0}, 0, "--no-game-mode"},
        {{nullptr, nullptr, nullptr, nullptr, 3}, 3, "--game-mode"},
        {{"0", "gamescope", nullptr, nullptr, -1}, 0, "PSX_GAME_MODE"},
        {{"false", nullptr, nullptr, nullptr, -1}, 1, "PSX_GAME_MODE"},
        {{"", "KDE:gamescope", nullptr, nullptr, -1}, 1, "gamescope session"},
        {{nullptr, nullptr, "gamescope-0", nullptr, -1}, 1, "gamescope session"},
        {{nullptr, nullptr, nullptr, "1", -1}, 1, "Steam gamepad session"},
        {{nullptr, nullptr, nullptr, "1 ", -1}, 0, "desktop"},
        {{nullptr, nullptr, nullptr, "true", -1}, 0, "desktop"},
    };
    for (const Case& c : cases) {
        const char* why = nullptr;
        EXPECT_EQ(psx_game_mode_detect(&c.in, &why), c.result) << c.reason;
        EXPECT_STREQ(why, c.reason);
    }
    const char* why = nullptr;
    EXPECT_EQ(psx_game_mode_detect(nullptr, &why), 0);
    EXPECT_STREQ(why, "no environment");
}

namespace {
psx_fiber_t g_main_fiber;
int g_steps;
// Never returns: each switch in does one round and hands control back. The count drops before the
// switch, so the test's loop sees it and stops after 1000 rounds.
void ping(void* p) {
    int* rounds = static_cast<int*>(p);
    for (;;) {
        ++g_steps;
        --*rounds;
        psx_fiber_switch(g_main_fiber);
    }
}
}  // namespace

TEST(PlatformProbes, FibersSwitchBackAndForth) {
    g_main_fiber = psx_fiber_convert_thread();
    ASSERT_TRUE(g_main_fiber);
    EXPECT_EQ(psx_fiber_convert_thread(), g_main_fiber) << "already a fiber";
    EXPECT_EQ(psx_fiber_current(), g_main_fiber);
    int rounds = 1000;
    psx_fiber_t f = psx_fiber_create(64 * 1024, ping, &rounds);
    ASSERT_TRUE(f);
    while (rounds > 0) psx_fiber_switch(f);
    EXPECT_EQ(g_steps, 1000);
    EXPECT_EQ(psx_fiber_current(), g_main_fiber);
    psx_fiber_destroy(f);
    psx_fiber_destroy(nullptr);
}
