// The mod plan's part of a session start: what one session's plug-ins set
// on the host (a fixed or adaptive aspect, the native-wide flag, a bezel, a
// controller override, their own frame pacing) is back at the session's
// values when the next session starts without them.
#include <gtest/gtest.h>

#include "psx_frame_pacing.h"
#include "psx_mod_services.h"
#include "psx_ws_engine.h"
#include "psx_ws_projection.h"
#include "startup/mod_session.h"

TEST(ModSession, APlugInsHostSettingsEndWithItsSession) {
    gpu_ws_engine_reset();
    WsProjectionConfig cfg;
    cfg.native_wide = 1;
    ws_projection_configure(cfg);
    ws_projection_set_adaptive_view(0);  // the player's setting
    ASSERT_EQ(mod_session_activate(), 0);

    // What a plug-in of the first session sets.
    ASSERT_EQ(psx_set_fixed_display_aspect(16, 9), 1);
    psx_ws_set_native_wide(0);
    ASSERT_EQ(psx_mod_set_bezel_artwork("/nowhere/bezel.png"), 1);
    ASSERT_EQ(psx_mod_set_controller_mode_override(0, 2), 1);
    ASSERT_EQ(psx_mod_set_native_vblank_rate(75), 1);
    mod_session_apply_host_settings();
    int32_t num = 0, den = 0;
    ws_video_aspect(&num, &den);
    ASSERT_EQ(num * 9, den * 16);
    ASSERT_EQ(g_cadence.mod_native_vblank_rate, 1);

    ASSERT_EQ(mod_session_activate(), 0);
    ws_video_aspect(&num, &den);
    EXPECT_EQ(num, 4);
    EXPECT_EQ(den, 3);
    EXPECT_EQ(ws_projection_config().native_wide, 1);
    EXPECT_EQ(ws_projection_config().adaptive_view, 0);
    const PSXMorvekV4::ModHostSettings& h = PSXMorvekV4::mod_host_settings();
    EXPECT_EQ(h.bezel_path, "");
    EXPECT_EQ(h.controller_mode_override[0], -1);
    EXPECT_FALSE(h.native_vblank_rate);
    EXPECT_EQ(g_cadence.mod_native_vblank_rate, 0);

    // A plug-in's adaptive aspect follows the window up to its bound, from
    // its initial fixed aspect; it ends too, and the player's adaptive view
    // stays.
    ws_projection_set_adaptive_view(1);
    ASSERT_EQ(psx_mod_set_fixed_display_aspect(16, 9), 1);
    ASSERT_EQ(psx_mod_set_adaptive_display_aspect(21, 9), 1);
    mod_session_apply_host_settings();
    EXPECT_EQ(ws_projection_config().adaptive_view, 1);
    EXPECT_EQ(ws_projection_config().adaptive_max_num, 21);
    EXPECT_EQ(ws_projection_config().adaptive_max_den, 9);
    ws_video_aspect(&num, &den);
    EXPECT_EQ(num * 9, den * 16);
    ASSERT_EQ(mod_session_activate(), 0);
    EXPECT_EQ(ws_projection_config().adaptive_view, 1);
    EXPECT_EQ(ws_projection_config().adaptive_max_num, 0);
    ws_video_aspect(&num, &den);
    EXPECT_EQ(num, 4);
    ws_projection_configure(WsProjectionConfig{});
    gpu_ws_engine_reset();
    cadence_reset();
}
