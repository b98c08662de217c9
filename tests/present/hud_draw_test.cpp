// The host's HUD draw callback: drawn only for a real size, with its
// context, removed by null, and replaceable from inside its own draw
// without waiting on itself.
#include <gtest/gtest.h>

#include "psx_host_hooks.h"

namespace {

struct Seen {
    int calls = 0, w = 0, h = 0;
    int set_inside = -1;
};

void draw(int w, int h, void* context) {
    Seen* s = static_cast<Seen*>(context);
    ++s->calls;
    s->w = w;
    s->h = h;
}

void draw_and_remove(int, int, void* context) {
    Seen* s = static_cast<Seen*>(context);
    ++s->calls;
    s->set_inside = psx_host_set_hud_draw_cb(nullptr, nullptr);
}

}  // namespace

TEST(HudDraw, DrawsForARealSizeWithItsContextUntilRemoved) {
    Seen s;
    EXPECT_EQ(psx_host_set_hud_draw_cb(draw, &s), 0);
    const struct { int w, h, calls; } cases[] = {{0, 480, 0}, {640, 0, 0}, {-1, 5, 0}, {640, 480, 1}, {1, 1, 2}};
    for (const auto& c : cases) {
        psx_host_hud_draw(c.w, c.h);
        EXPECT_EQ(s.calls, c.calls) << c.w << "x" << c.h;
    }
    EXPECT_EQ(s.w, 1);
    EXPECT_EQ(s.h, 1);
    psx_host_set_hud_draw_cb(nullptr, nullptr);
    psx_host_hud_draw(640, 480);
    EXPECT_EQ(s.calls, 2);
}

TEST(HudDraw, RemovedFromInsideItsOwnDraw) {
    Seen s;
    psx_host_set_hud_draw_cb(draw_and_remove, &s);
    psx_host_hud_draw(640, 480);
    EXPECT_EQ(s.set_inside, 1) << "from inside a draw it does not wait";
    psx_host_hud_draw(640, 480);
    EXPECT_EQ(s.calls, 1);
}
