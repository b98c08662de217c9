// The projection the GTE publishes for post effects: the switch's state
// word, and what a perspective transform publishes while it is on.
#include <gtest/gtest.h>

#include <cstring>

#include "psx_gte.h"
#include "psx_gte_projection.h"

using PSXMorvek::GTE::GTEState;

namespace {

// On a decoded file, or through the execution entry.
void project(int32_t h, int32_t ofx, int32_t ofy, bool entry) {
    if (entry) {
        CPUState cpu;
        std::memset(&cpu, 0, sizeof cpu);
        gte_write_ctrl(&cpu, 24, uint32_t(ofx));
        gte_write_ctrl(&cpu, 25, uint32_t(ofy));
        gte_write_ctrl(&cpu, 26, uint32_t(h));
        psx_hle_gte_execute(&cpu, 0x30);
        return;
    }
    GTEState s{};
    s.H = uint16_t(h);
    s.OFX = ofx;
    s.OFY = ofy;
    PSXMorvek::GTE::gte_rtps(&s, 0x01);
}

TEST(GtePostfxProjection, PublishesOnlyWhileSwitchedOn) {
    gte_postfx_projection_enable(0);
    const uint32_t base = gte_postfx_projection_enable(0);
    ASSERT_EQ(base & 1u, 0u);
    GtePostfxProjectionRecord r{7, 8, 9};
    struct Step {
        const char* name;
        int enable;  // -1: leave the switch
        int32_t h, ofx, ofy;  // projected when h > 0
        bool entry;  // through the execution entry (RTPT)
        uint32_t returned;  // the state word before (an offset from base), or ~0u
        int read;
        GtePostfxProjectionRecord want;
    } steps[] = {
        {"off: nothing read, the record untouched", -1, 200, 1 << 16, 2 << 16, false, ~0u, 0, {7, 8, 9}},
        {"switched on", 1, 0, 0, 0, false, 0, 0, {7, 8, 9}},
        {"on again changes nothing", 1, 0, 0, 0, false, 3, 0, {7, 8, 9}},
        {"a transform publishes", -1, 200, 160 << 16, 120 << 16, false, ~0u, 1, {200, 160 << 16, 120 << 16}},
        {"a new projection replaces it", -1, 300, 100 << 16, 90 << 16, false, ~0u, 1, {300, 100 << 16, 90 << 16}},
        {"a command from the entry publishes",
         -1,
         0xFFFF,
         -(5 << 16),
         7 << 16,
         true,
         ~0u,
         1,
         {0xFFFF, -(5 << 16), 7 << 16}},
        {"switched off: not read", 0, 0, 0, 0, false, 3, 0, {0xFFFF, -(5 << 16), 7 << 16}},
    };
    for (const Step& st : steps) {
        if (st.enable >= 0) { EXPECT_EQ(gte_postfx_projection_enable(st.enable) - base, st.returned) << st.name; }
        if (st.h > 0) project(st.h, st.ofx, st.ofy, st.entry);
        EXPECT_EQ(gte_postfx_projection_read(&r), st.read) << st.name;
        EXPECT_EQ(r.h, st.want.h) << st.name;
        EXPECT_EQ(r.ofx, st.want.ofx) << st.name;
        EXPECT_EQ(r.ofy, st.want.ofy) << st.name;
    }
    EXPECT_EQ(gte_postfx_projection_enable(0) - base, 4u) << "two switches, off";
    EXPECT_EQ(gte_postfx_projection_read(nullptr), 0);
}

}  // namespace
