// The frame host's widescreen projection: the adaptive window aspect, the
// engagement at game entry and the mode and aspect handed to the engine and
// the GTE; the fixed aspects the debug server may set.
#include <gtest/gtest.h>

#include "psx_debug_traces.h"
#include "psx_gte_projection.h"
#include "psx_ws_engine.h"
#include "psx_ws_projection.h"

namespace {

// Drives the projection through global state, one table row at a time: reset the engine,
// configure, set the game-started flag, run one frame with the window size, then read back what
// the engine and the GTE received. The second test checks which aspects the setters accept. Both
// put default settings back at the end.
struct ProjectionCase {
    const char* name;
    int32_t native_wide, adaptive, max_num, max_den;
    int32_t w, h;
    int started;
    // The squash is 4:3 divided by the chosen aspect: for 16:9, (4*9)/(3*16) = 36/48 = 3/4. Rows
    // in mode 0 or 2 expect 1/1.
    int32_t mode, num, den, squash_num, squash_den;
};

}  // namespace

TEST(WsProjection, WindowAspectAndGameEntryChooseTheMode) {
    const ProjectionCase cases[] = {
        {"a 4:3 window stays mode 0", 0, 1, 0, 0, 960, 720, 1, 0, 4, 3, 1, 1},
        {"1280x720, screen transform: mode 1 at 16:9, the GTE squashed", 0, 1, 0, 0, 1280, 720, 1, 1, 16, 9, 3, 4},
        {"1280x720, native wide: mode 2, the GTE at 4:3", 1, 1, 0, 0, 1280, 720, 1, 2, 16, 9, 1, 1},
        {"before game entry nothing engages", 0, 1, 0, 0, 1280, 720, 0, 0, 4, 3, 1, 1},
        {"a wider window is held at the bound", 0, 1, 16, 9, 2560, 1080, 1, 1, 16, 9, 3, 4},
        {"without adaptive view a wide window changes nothing", 0, 0, 0, 0, 1280, 720, 1, 0, 4, 3, 1, 1},
        {"no window: 4:3", 0, 1, 0, 0, 0, 0, 1, 0, 4, 3, 1, 1},
    };
    for (const ProjectionCase& c : cases) {
        gpu_ws_engine_reset();
        WsProjectionConfig cfg;
        cfg.native_wide = c.native_wide;
        cfg.adaptive_view = c.adaptive;
        cfg.adaptive_max_num = c.max_num;
        cfg.adaptive_max_den = c.max_den;
        ws_projection_configure(cfg);
        fntrace_restore_game_started(c.started);
        // The flag and settings must be in place before this call, which picks the mode from them.
        // 2560x1080 is about 2.37, above the 16:9 bound of about 1.78, so that row ends at 16:9.
        ws_projection_frame(c.w, c.h);
        WsEngineView v;
        gpu_ws_engine_view(&v);
        EXPECT_EQ(v.mode, c.mode) << c.name;
        EXPECT_EQ(v.cfg_num, c.num) << c.name;
        EXPECT_EQ(v.cfg_den, c.den) << c.name;
        // No row expects 0, so outputs left unwritten would fail.
        int32_t sn = 0, sd = 0;
        gte_display_aspect_squash(&sn, &sd);
        EXPECT_EQ(sn, c.squash_num) << c.name;
        EXPECT_EQ(sd, c.squash_den) << c.name;
    }
    fntrace_restore_game_started(0);
    ws_projection_configure(WsProjectionConfig{});
    gpu_ws_engine_reset();
}

TEST(WsProjection, FixedAspectsAreFourByThreeOrWiderWithSmallTerms) {
    const struct {
        int32_t num, den;
        // 5:4 is refused as narrower than 4:3, and 100:9 for its large term although it is wide
        // enough.
        int ok;
    } cases[] = {{16, 9, 1}, {4, 3, 1}, {21, 9, 1}, {5, 4, 0}, {0, 3, 0}, {100, 9, 0}, {16, 0, 0}};
    ws_projection_configure(WsProjectionConfig{});
    for (const auto& c : cases) EXPECT_EQ(psx_set_fixed_display_aspect(c.num, c.den), c.ok) << c.num << ":" << c.den;
    // Zero terms are accepted here, unlike in the fixed setter, which refuses 0:3 and 16:0.
    EXPECT_EQ(psx_set_adaptive_display_aspect(0, 0), 1);
    ws_projection_configure(WsProjectionConfig{});
    gpu_ws_engine_reset();
}
