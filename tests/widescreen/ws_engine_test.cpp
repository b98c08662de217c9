// The widescreen engine's state, gate, evaluators, tables and native 4:3
// decision, each behaviour a table of named cases.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "interp_harness.h"
#include "psx_debug.h"
#include "psx_gpu.h"
#include "psx_memory.h"
#include "psx_widescreen.h"
#include "psx_ws_engine.h"

using namespace mips;
using kvtest::kCodeBase;

namespace {

// Gives each test a reset machine, a 320-wide display and a reset engine. The engine and the frame
// counter are global, so both are put back afterwards.
class WsEngine : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(kvtest::machine_reset(&ctx));
        // A 320-wide NTSC display, as the titles measure against.
        gpu_write_gp1(0x08000001u);
        gpu_write_gp1(0x06C60260u);
        gpu_write_gp1(0x07042018u);
        gpu_ws_engine_reset();
        frame0 = s_frame_count;
    }
    void TearDown() override {
        gpu_ws_engine_reset();
        s_frame_count = frame0;
    }
    CPUState ctx;
    uint64_t frame0 = 0;
};

// Screen transform at num:den on frames that all count as game frames.
void wide(int32_t num, int32_t den) {
    gpu_ws_configure(num, den, 0, 0, 1);
    // Without this a frame with no evidence of gameplay is presented native 4:3 and gets margin 0,
    // as the menu case of the gate test shows.
    gpu_ws_set_full_2d(1);
}

// The gameplay gate {3, 4} on a guest word holding `word`.
void gameplay_gate(uint32_t word) {
    // The tests pass 4 for a gate that is met and 5 for one that is not.
    psx_write_word(0x80050000u, word);
    const uint32_t values[] = {3, 4};
    gpu_ws_set_gameplay_state_gate(0x80050000u, values, 2);
}

// Returns a copy of the engine's state at the time of the call, so it has to be taken again after
// each change of configuration.
WsEngineView view() {
    WsEngineView v;
    gpu_ws_engine_view(&v);
    return v;
}

}  // namespace

// In screen transform the scale is 4:3 divided by the target aspect, in lowest terms: for 16:9
// that is (4 * 9) / (3 * 16) = 36/48 = 3/4, for 21:9 36/63 = 4/7. An aspect narrower than 4:3
// gives a fraction above one. The other modes keep the requested aspect but report 1/1.
TEST_F(WsEngine, ConfigureReducesTheScale) {
    const struct {
        const char* name;
        int32_t num, den, mode;
        int32_t cfg_num, cfg_den, xnum, xden;
    } cases[] = {
        {"16:9 in screen transform squashes by 3/4", 16, 9, 1, 16, 9, 3, 4},
        {"21:9 squashes by 4/7", 21, 9, 1, 21, 9, 4, 7},
        {"5:4, narrower than 4:3, stretches by 16/15", 5, 4, 1, 5, 4, 16, 15},
        {"(0, 0) stores 4:3 and no scale", 0, 0, 1, 4, 3, 1, 1},
        {"native wide keeps the scale at 1/1", 16, 9, 2, 16, 9, 1, 1},
        {"off keeps the scale at 1/1", 16, 9, 0, 16, 9, 1, 1},
    };
    for (const auto& c : cases) {
        // There is no engine reset between cases, so each call also has to replace the scale left
        // by the case before it.
        gpu_ws_configure(c.num, c.den, 0, 0, c.mode);
        const WsEngineView v = view();
        EXPECT_EQ(v.mode, c.mode) << c.name;
        EXPECT_EQ(v.cfg_num, c.cfg_num) << c.name;
        EXPECT_EQ(v.cfg_den, c.cfg_den) << c.name;
        EXPECT_EQ(v.xnum, c.xnum) << c.name;
        EXPECT_EQ(v.xden, c.xden) << c.name;
    }
}

// Both guards share the range 0 to 256, and values outside it are pulled to the nearer end and not
// refused.
TEST_F(WsEngine, GuardPixelsAreClamped) {
    const struct { int32_t in, out; } cases[] = {{-5, 0}, {0, 0}, {17, 17}, {256, 256}, {300, 256}};
    for (const auto& c : cases) {
        gpu_ws_set_cull_guard_pixels(c.in);
        gpu_ws_set_activation_guard_pixels(c.in);
        EXPECT_EQ(view().cull_guard, c.out) << c.in;
        EXPECT_EQ(view().activation_guard, c.out) << c.in;
    }
}

// The gate in rule order, against a 320-wide display (cull half-width 160).
TEST_F(WsEngine, GateFollowsItsRulesInOrder) {
    // The margin at scale xnum/xden is (xden - xnum) * 160 / xnum. For 3/4 that is 160/3, expected
    // as 53. For 16/15 it is exactly -10, yet -9 is expected, which is what adding half the
    // divisor and truncating towards zero gives: (-160 + 8) / 16 = -9.5, then -9. A guard of 4
    // makes 53 into 57 but leaves an override of 20 alone.
    const struct {
        const char* name;
        std::function<void()> setup;
        int in_force;
        int32_t margin;
    } cases[] = {
        {"nothing configured: not in force", [] {}, 0, 0},
        {"16:9 screen transform on a menu frame: native 4:3, not in force", [] { gpu_ws_configure(16, 9, 0, 0, 1); }, 0,
         0},
        {"16:9 screen transform on a game frame: (4-3)*160 rounded over 3 = 53", [] { wide(16, 9); }, 1, 53},
        {"the cull guard adds to the computed margin",
         [] {
             wide(16, 9);
             gpu_ws_set_cull_guard_pixels(4);
         },
         1, 57},
        {"an override of 0 is in force with margin 0", [] { gpu_ws_set_margin_override(0); }, 1, 0},
        {"an override wins over the computed margin, without the guard",
         [] {
             gpu_ws_configure(16, 9, 0, 0, 1);
             gpu_ws_set_cull_guard_pixels(4);
             gpu_ws_set_margin_override(20);
         },
         1, 20},
        {"native wide 16:9: the configured offset of a 320 display", [] { gpu_ws_configure(16, 9, 0, 0, 2); }, 1, 53},
        {"native wide narrower than 4:3: not in force", [] { gpu_ws_configure(5, 4, 0, 0, 2); }, 0, 0},
        {"screen transform at 4:3: scale equal, not in force", [] { gpu_ws_configure(4, 3, 0, 0, 1); }, 0, 0},
        {"screen transform at 5:4: a negative margin", [] { wide(5, 4); }, 1, -9},
    };
    for (const auto& c : cases) {
        // Overrides and guards persist until a reset, so without it an earlier case would decide
        // the result of the next.
        gpu_ws_engine_reset();
        c.setup();
        // 99 is not a margin any case expects, so a gate that is not in force still has to write
        // its 0.
        int32_t m = 99;
        EXPECT_EQ(ws_widening_in_force(&m), c.in_force) << c.name;
        EXPECT_EQ(m, c.margin) << c.name;
        // The plain margin query has to agree with the gate, including 0 when nothing is in force.
        EXPECT_EQ(psx_ws_x_margin(), c.margin) << c.name;
    }
}

// (evaluator, v, imm) at the margins 0 (override), 53 (16:9) and -9 (5:4).
TEST_F(WsEngine, ValueFormEvaluatorsAtEachMargin) {
    using Eval = std::function<int64_t(int64_t, int64_t)>;
    // Worked values at margin 53: the right edge 320 becomes 373, so 360 is kept and 380 is not.
    // 0xFFD8 is -40 as a 16-bit x, and -40 + 53 = 13 falls in range. For the band form 0xFF38 is
    // -200, and -200 + 4 * 53 = 12 does too. At -9 the slti edge shrinks to 311 and drops 315, and
    // the screen bound follows it, while many of the other forms act as at margin 0.
    const struct {
        const char* name;
        Eval f;
        int64_t v, imm;
        int64_t at0, at53, at_neg9;
    } cases[] = {
        {"slti right edge keeps 360 only when widened",
         [](int64_t v, int64_t i) { return psx_ws_cull_slti(int32_t(v), uint32_t(i)); }, 360, 320, 0, 1, 0},
        {"slti 380 stays culled at 53", [](int64_t v, int64_t i) { return psx_ws_cull_slti(int32_t(v), uint32_t(i)); },
         380, 320, 0, 0, 0},
        {"slti narrows at a negative margin",
         [](int64_t v, int64_t i) { return psx_ws_cull_slti(int32_t(v), uint32_t(i)); }, 315, 320, 1, 1, 0},
        {"slti with INT32_MAX does not wrap",
         [](int64_t v, int64_t i) { return psx_ws_cull_slti(int32_t(v), uint32_t(i)); }, 0x7FFFFFF0, 0x7FFFFFFF, 1, 1,
         1},
        {"slti lower edge", [](int64_t v, int64_t i) { return psx_ws_cull_slti_lower(int32_t(v), uint32_t(i)); }, -40,
         0, 1, 0, 1},
        {"bltz -40 kept at 53", [](int64_t v, int64_t) { return psx_ws_cull_bltz(int32_t(v)); }, -40, 0, 1, 0, 1},
        {"bltz -60 culled at 53", [](int64_t v, int64_t) { return psx_ws_cull_bltz(int32_t(v)); }, -60, 0, 1, 1, 1},
        {"bgez treats a negative margin as 0", [](int64_t v, int64_t) { return psx_ws_cull_bgez(int32_t(v)); }, -5, 0,
         0, 1, 0},
        {"bltz_hi in the upper halfword", [](int64_t v, int64_t) { return psx_ws_cull_bltz_hi(int32_t(v)); },
         -40 * 65536, 0, 1, 0, 1},
        {"bgez_hi in the upper halfword", [](int64_t v, int64_t) { return psx_ws_cull_bgez_hi(int32_t(v)); },
         -40 * 65536, 0, 0, 1, 0},
        {"sltiu range of a 16-bit x", [](int64_t v, int64_t i) { return psx_ws_cull_sltiu(uint32_t(v), uint32_t(i)); },
         0xFFD8, 320, 0, 1, 0},
        {"vxrange of a vertex x", [](int64_t v, int64_t i) { return psx_ws_cull_vxrange(uint32_t(v), uint32_t(i)); },
         330, 320, 0, 1, 0},
        {"sltu band: the left edge moves by 4m",
         [](int64_t v, int64_t i) { return psx_ws_cull_sltu_band(uint32_t(v), uint32_t(i)); }, 0xFF38, 320, 0, 1, 0},
        {"screen x bound of a positive edge", [](int64_t v, int64_t) { return psx_ws_screen_x_bound(int32_t(v)); }, 320,
         0, 320, 373, 311},
        {"screen x bound of 0 stays 0", [](int64_t v, int64_t) { return psx_ws_screen_x_bound(int32_t(v)); }, 0, 0, 0,
         0, 0},
        {"clip edge W becomes W + m", [](int64_t v, int64_t w) { return psx_ws_clip_edge_x(int32_t(v), int32_t(w)); },
         320, 320, 320, 373, 320},
        {"clip edge 5 stays", [](int64_t v, int64_t w) { return psx_ws_clip_edge_x(int32_t(v), int32_t(w)); }, 5, 320,
         5, 5, 5},
        {"xclip bound opens", [](int64_t v, int64_t) { return int64_t(psx_ws_xclip_bound(uint32_t(v))); }, 100, 0, 100,
         0x7FFFFFFF, 100},
        {"lui hi of a positive edge", [](int64_t, int64_t i) { return int64_t(psx_ws_cull_lui_hi(uint32_t(i))); }, 0,
         320, 320 << 16, 373 << 16, 320 << 16},
        {"depth bound scales by the aspect", [](int64_t v, int64_t) { return psx_ws_depth_bound(int32_t(v)); }, 1000, 0,
         1000, 1333, 1000},
        {"plane normal x scales by the inverse",
         [](int64_t v, int64_t) { return int64_t(int32_t(psx_ws_plane_nx(uint32_t(v)))); }, 4096, 0, 4096, 3072, 4096},
        {"masked reject takes the mask when widened",
         [](int64_t v, int64_t mask) { return psx_ws_masked_reject(uint32_t(v), uint32_t(mask)); }, 0x10, 0x01, 1, 0,
         1},
        {"cull keep result forced when widened",
         [](int64_t r, int64_t keep) { return psx_ws_cull_keep_result(int32_t(r), int32_t(keep)); }, 1, 0, 1, 0, 1},
        {"cull scale by (he + m160) / he",
         [](int64_t v, int64_t he) { return psx_ws_cull_scale(int32_t(v), int32_t(he)); }, 160, 160, 160, 213, 160},
        {"player x bound", [](int64_t v, int64_t) { return psx_ws_player_x_bound(int32_t(v)); }, 320 << 16, 0,
         320 << 16, (320 + 106) << 16, 320 << 16},
        {"sxy and clears the sign bit inside the margin",
         [](int64_t mask, int64_t sxy) { return int64_t(psx_ws_cull_sxy_and(uint32_t(mask), uint32_t(sxy))); }, 0x8000,
         0xFFF0, 0x8000, 0, 0x8000},
    };
    // The override of 0 puts widening in force with nothing to add, so its column shows the
    // unwidened results. The other two set-ups reach 53 and -9 through the aspect.
    const struct {
        const char* name;
        std::function<void()> setup;
        int column;
    } margins[] = {
        {"override 0", [] { gpu_ws_set_margin_override(0); }, 0},
        {"16:9", [] { wide(16, 9); }, 1},
        {"5:4", [] { wide(5, 4); }, 2},
    };
    for (const auto& m : margins) {
        // Also removes the margin override of the first set-up, which would otherwise win over the
        // margin computed from the aspect.
        gpu_ws_engine_reset();
        m.setup();
        // The second operand depends on the evaluator: an immediate for the comparisons, the
        // screen width for the clip edge, a mask for the masked reject, a half extent for the
        // scale. With 160 for both, the scale gives 160 * (160 + 53) / 160 = 213. Depth 1000 grows
        // by 4/3 to 1333, and a normal of 4096 shrinks by 3/4 to 3072.
        for (const auto& c : cases) {
            const int64_t want = m.column == 0 ? c.at0 : m.column == 1 ? c.at53 : c.at_neg9;
            EXPECT_EQ(c.f(c.v, c.imm), want) << c.name << " at " << m.name;
        }
    }
}

TEST_F(WsEngine, AddressListsSortDropRepeatsAndCap) {
    // The same address twice is stored once, so the returned count is 1 and not the length passed
    // in.
    const uint32_t twice[] = {0x80010010u, 0x80010010u};
    EXPECT_EQ(gpu_ws_set_cull_screen_x_sites(twice, 2), 1);
    const struct {
        const char* name;
        uint32_t pc;
        int hit;
    } aliases[] = {
        {"KSEG0", 0x80010010u, 1}, {"KSEG1", 0xA0010010u, 1}, {"user", 0x00010010u, 1}, {"next word", 0x80010014u, 0}};
    // Lookup ignores the segment bits, so the same physical word matches through its cached,
    // uncached and user addresses. The following word does not match.
    for (const auto& a : aliases) EXPECT_EQ(psx_ws_is_cull_screen_x_site(a.pc), a.hit) << a.name;

    std::vector<uint32_t> many;
    // 300 distinct word addresses, 44 more than the list holds. The setter keeps the first 256 and
    // reports that number, so index 255 is the last one found.
    for (uint32_t i = 0; i < 300; ++i) many.push_back(0x80020000u + 4 * i);
    // Capture has to begin before the setter runs, because the warning is written to stderr during
    // that call.
    testing::internal::CaptureStderr();
    EXPECT_EQ(gpu_ws_set_cull_screen_x_sites(many.data(), 300), 256);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err,
              "[widescreen] screen_x_sites: 300 sites exceed the interpreter cap of 256; sites past the cap stay "
              "vanilla in interpreted code\n");
    EXPECT_EQ(psx_ws_is_cull_screen_x_site(many[255]), 1) << "the 256th stays a site";
    EXPECT_EQ(psx_ws_is_cull_screen_x_site(many[256]), 0) << "the 257th stays vanilla";

    // Given in falling order with a repeat: lookups must succeed whatever order the caller used.
    const uint32_t descending[] = {0x80030008u, 0x80030004u, 0x80030004u};
    gpu_ws_set_bias_lower_cull_sites(descending, 3);
    for (uint32_t pc : descending) EXPECT_EQ(psx_ws_is_cull_bias_lower_site(pc), 1) << std::hex << pc;
}

TEST_F(WsEngine, KeyedTablesMatchAddressAndWord) {
    // 257 entries is one too many for this table. Unlike the address list above, which keeps what
    // fits, the call refuses the whole table and returns 0.
    std::vector<uint32_t> a(257, 0x80010000u), w(257, 0x14400003u), mask(257, 1u);
    testing::internal::CaptureStderr();
    EXPECT_EQ(gpu_ws_set_masked_reject_sites(a.data(), w.data(), mask.data(), 257), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "psxmorvek: invalid masked reject site count 257\n");
    EXPECT_EQ(gpu_ws_set_masked_reject_sites(a.data(), w.data(), mask.data(), 1), 1);
    // The mask only counts while widening is in force, so a margin is needed before the lookups
    // below.
    gpu_ws_set_margin_override(10);
    // The value 2 has no bit in common with the stored mask 1, so the branch is not taken. In the
    // next line the instruction word differs from the stored one, the entry does not apply, and
    // the outcome 1 passed in comes back.
    EXPECT_EQ(psx_ws_masked_reject_site(0x80010000u, 0x14400003u, 0x2u, 1), 0) << "mask bit clear: not taken";
    EXPECT_EQ(psx_ws_masked_reject_site(0x80010000u, 0x14400004u, 0x2u, 1), 1) << "another word misses";

    const uint32_t ka[] = {0x80010100u}, kw[] = {0x28820140u};
    // A keep value other than 0 or 1, to show that it is normalised when stored.
    const int32_t keep[] = {5};
    gpu_ws_set_cull_keep_sites(ka, kw, keep, 1);
    // Starts at 7 so that the 1 checked below must have been written by the lookup.
    uint32_t out = 7;
    EXPECT_EQ(psx_ws_cull_keep_site(0x80010100u, 0x28820140u, 0, &out), 1);
    EXPECT_EQ(out, 1u) << "the keep result is stored as 0 or 1";
    EXPECT_EQ(psx_ws_cull_keep_site(0x80010100u, 0x28820141u, 0, &out), 0);
}

// The angles have 4096 steps to a turn, so 512 is 45 degrees. Widening scales the tangent by (160
// + 53) / 160: the arctangent of 1.331 is about 53.1 degrees, or 604 steps. 0 stays 0, while the
// inputs -4 and 2000, outside the quarter turn, both give 1023, one step short of 90 degrees.
TEST_F(WsEngine, AnglesWiden) {
    const struct {
        int32_t angle, m, out;
    } cases[] = {{512, 53, 604}, {512, 0, 512}, {0, 53, 0}, {1023, 53, 1023}, {-4, 53, 1023}, {2000, 53, 1023}};
    for (const auto& c : cases) EXPECT_EQ(psx_ws_widen_angle_q12(c.angle, c.m), c.out) << c.angle << " " << c.m;
    // At 4:3 an angle site counts an identity and gives the title's value.
    const uint32_t aa[] = {0x80010200u}, aw[] = {0x24040200u};  // addiu a0, zero, 0x200
    // Set before any aspect is configured, so the first lookup runs at margin 0 and the second at
    // 53. Both return 1 because the address and word match; only the value differs.
    gpu_ws_set_angle_sites(aa, aw, 1);
    uint32_t out = 0;
    EXPECT_EQ(psx_ws_angle_site(0x80010200u, 0x24040200u, &out), 1);
    EXPECT_EQ(out, 512u);
    wide(16, 9);
    EXPECT_EQ(psx_ws_angle_site(0x80010200u, 0x24040200u, &out), 1);
    EXPECT_EQ(out, 604u);
    WsDebugRecord d;
    gpu_ws_get_debug(&d);
    // Both lookups count as calls, but only the one without widening counts as an identity.
    EXPECT_EQ(d.angle_calls, 2u);
    EXPECT_EQ(d.angle_identity_43, 1u);
    EXPECT_EQ(d.angle_max_widened, 604);
}

// With a cull guard of 20 the margin is 73 and the inner cone 53: an object
// between the two is a widened one, its type in a queue of capacity 10 with
// 2 reserved: kept while the queue holds 7, culled at 8.
TEST_F(WsEngine, AspectConeKeepsWithinTheQueueLimit) {
    constexpr uint32_t kForward = 0x80040000u, kQueue = 0x80040010u, kObject = 0x80040100u;
    psx_write_half(kForward, 0);  // facing +Z
    psx_write_half(kForward + 2, 4096);
    psx_write_half(kForward + 4, 0);
    psx_write_byte(kObject, 3);  // type 3
    const uint32_t addr[] = {0x80010300u}, word[] = {0x29010100u};
    // 820/1024 is about 0.801, the cosine of the half angle, whose tangent is the 0.748 used
    // below.
    const int32_t th[] = {820};  // cos of about 36.8 degrees
    // Three queues can be described and only the first is in use. Its mask has bit 3 set, matching
    // the type byte 3 written to the object, so this queue's limit applies to the object. Capacity
    // 10 less the reserve of 2 leaves a limit of 8.
    const uint32_t queue_addr[] = {kQueue, 0, 0}, cap[] = {10, 0, 0}, mask[] = {1u << 3, 0, 0};
    gpu_ws_set_aspect_cone(addr, word, th, nullptr, nullptr, nullptr, nullptr, nullptr, 1, kForward, nullptr, 0, 0, 2,
                           queue_addr, cap, mask);
    wide(16, 9);
    // The guard is what opens the gap between the two cones: 0.748 * 213 / 160 is 0.996 and 0.748
    // * 233 / 160 is 1.089. The object at 1050/1000 = 1.05 lies between them.
    gpu_ws_set_cull_guard_pixels(20);
    // Half-width 0.748 of the depth: x/z = 1.05 lies beyond 0.748 * 213/160 and
    // within 0.748 * 233/160.
    const struct {
        uint16_t queued;
        uint32_t result;
    } cases[] = {{7, 0}, {8, 1}};
    for (const auto& c : cases) {
        psx_write_half(kQueue, c.queued);
        // The second argument is the title's own verdict, 1 for culled, and the result uses the
        // same sense: 0 keeps the object.
        EXPECT_EQ(psx_ws_aspect_cone_result(addr[0], 1, kObject, 1050, 1000, 0), c.result) << c.queued;
    }
    // The queue still holds 8 from the last case, the count that had the object culled, yet an
    // object the title already keeps is not tested against it.
    EXPECT_EQ(psx_ws_aspect_cone_result(addr[0], 0, kObject, 1050, 1000, 0), 0u) << "the title's keep stands";
    // Of the three calls, the one with 7 queued counts as a guard keep, the one with 8 as a queue
    // reject, and the title's own keep as neither.
    uint64_t dbg[9];
    ASSERT_EQ(gpu_ws_get_aspect_cone_site_debug(addr[0], dbg), 1);
    EXPECT_EQ(dbg[0], 0x80010300u);
    EXPECT_EQ(dbg[1], 3u) << "calls";
    EXPECT_EQ(dbg[5], 1u) << "guard keep";
    EXPECT_EQ(dbg[8], 1u) << "queue reject";
}

// Frame by frame: projections make game frames for 45 frames more.
TEST_F(WsEngine, NativeDecisionFollowsTheFrames) {
    // Each case is a small timeline: events are recorded at their frames and the decision is read
    // at the frames in expect, where 1 means native 4:3. Both limits include their last frame:
    // projections at 100 hold to 145 and end at 146, and overhang on 10 and 11 holds to 17.
    // Projections serve as evidence only where GTE game mode is on; the gated case with 3 vertices
    // at frame 10 stays native.
    const struct {
        const char* name;
        std::function<void()> setup;
        std::vector<std::pair<uint32_t, int>> projected;  // frame, vertices
        std::vector<std::pair<uint32_t, int>> expect;  // frame, native 4:3
        std::vector<uint32_t> overhang = {};  // frames with 4 polygons reaching 30 pixels left of the picture
    } cases[] = {
        {"mode 0 is never native", [] {}, {}, {{10, 0}}},
        {"a 2D menu without evidence is native", [] { gpu_ws_configure(16, 9, 0, 0, 1); }, {}, {{10, 1}}},
        {"GTE game mode: projections keep game frames 45 frames",
         [] {
             gpu_ws_configure(16, 9, 0, 0, 1);
             gpu_ws_set_gte_game_mode(1);
         },
         {{100, 3}},
         {{100, 0}, {145, 0}, {146, 1}}},
        {"fewer than 3 vertices are no evidence",
         [] {
             gpu_ws_configure(16, 9, 0, 0, 1);
             gpu_ws_set_gte_game_mode(1);
         },
         {{100, 1}},
         {{100, 1}}},
        {"full 2D makes every frame a game frame",
         [] {
             gpu_ws_configure(16, 9, 0, 0, 1);
             gpu_ws_set_full_2d(1);
         },
         {},
         {{10, 0}}},
        {"a gameplay gate not met is native",
         [] {
             wide(16, 9);
             gameplay_gate(5);
         },
         {},
         {{10, 1}}},
        {"a gameplay gate met with full 2D is widened",
         [] {
             wide(16, 9);
             gameplay_gate(4);
         },
         {},
         {{10, 0}}},
        {"a game frame without 3D evidence stays native",
         [] {
             gpu_ws_configure(16, 9, 0, 0, 1);
             gameplay_gate(4);
         },
         {{10, 3}},
         {{10, 1}}},
        {"overhang on two frames in a row makes the second a 3D frame, for 6 frames more",
         [] {
             gpu_ws_configure(16, 9, 0, 0, 1);
             gameplay_gate(4);
         },
         {},
         {{10, 1}, {11, 0}, {17, 0}, {30, 1}},
         {10, 11}},
        {"a title's world scene is widened without evidence",
         [] {
             gpu_ws_configure(16, 9, 0, 0, 2);
             gpu_ws_set_world_scene_predicate([] { return 1; });
         },
         {},
         {{10, 0}}},
        {"a world-scene callback saying no leaves the evidence to decide",
         [] {
             gpu_ws_configure(16, 9, 0, 0, 2);
             gpu_ws_set_world_scene_predicate([] { return 0; });
         },
         {},
         {{10, 1}}},
        {"a native-scene veto wins over full 2D",
         [] {
             wide(16, 9);
             gpu_ws_set_native_scene_predicate([] { return 1; });
         },
         {},
         {{10, 1}}},
    };
    for (const auto& c : cases) {
        // The callbacks are cleared by hand next to the reset, so that a predicate from one case
        // cannot decide the following one. They are cleared once more after the loop for the tests
        // that come later.
        gpu_ws_engine_reset();
        gpu_ws_set_native_scene_predicate(nullptr);
        gpu_ws_set_world_scene_predicate(nullptr);
        c.setup();
        // Both cursors move only forward through their lists, so the frames in projected, overhang
        // and expect have to be in rising order.
        size_t p = 0, o = 0;
        for (const auto& [frame, native] : c.expect) {
            for (; p < c.projected.size() && c.projected[p].first <= frame; ++p) {
                // The counter is moved to the event's own frame first, because a note is dated by
                // the current frame. The same holds for the overhang notes below.
                s_frame_count = c.projected[p].first;
                psx_ws_note_gte_project(c.projected[p].second);
            }
            for (; o < c.overhang.size() && c.overhang[o] <= frame; ++o) {
                s_frame_count = c.overhang[o];
                // The leftmost vertex at -30 is what makes the polygon overhang the picture, and
                // four of them in a frame are enough to count.
                const int xs[3] = {-30, 0, 10};
                for (int k = 0; k < 4; ++k) psx_ws_note_prim_x(xs, 3);
            }
            // Set last, after the events due by this frame, so that the decision is judged at the
            // queried frame and not at the last event's.
            s_frame_count = frame;
            EXPECT_EQ(gpu_ws_present_native_43(), native) << c.name << " at frame " << frame;
        }
    }
    gpu_ws_set_native_scene_predicate(nullptr);
    gpu_ws_set_world_scene_predicate(nullptr);
}

// A configured SLTI site, interpreted: the destination holds the widened
// comparison.
TEST_F(WsEngine, InterpretedSltiSiteGivesTheWidenedResult) {
    const uint32_t code[] = {I(0x0A, a0, v0, 320)};  // slti v0, a0, 320
    const uint32_t sites[] = {kCodeBase};
    // The address goes into the second list, the one for slti. It is set once and stays in effect
    // while the loop changes the aspect.
    gpu_ws_set_explicit_cull_sites(nullptr, 0, sites, 1, nullptr, 0);
    const struct {
        const char* name;
        int32_t num, den;
        uint32_t x, out;
    } cases[] = {{"4:3 culls 360", 4, 3, 360, 0}, {"16:9 keeps 360", 16, 9, 360, 1}, {"16:9 culls 380", 16, 9, 380, 0}};
    for (const auto& c : cases) {
        wide(c.num, c.den);
        kvtest::poke_words(kCodeBase, {code[0]});
        ctx.r[a0] = c.x;
        // Runs the single instruction at the site. At 16:9 it compares with 320 + 53 = 373, so 360
        // gives 1 and 380 gives 0; at 4:3 the bound stays 320.
        kvtest::step_until(&ctx, kCodeBase, kCodeBase + 4);
        EXPECT_EQ(ctx.r[v0], c.out) << c.name;
    }
}

// The debug record: off, screen transform and native wide at 16:9 on a
// 320-wide display in a game frame.
TEST_F(WsEngine, DebugRecordForEachMode) {
    // configured and active describe the screen transform's scale, so both are 0 in native wide
    // even though that mode has a margin of 53. There the widening shows as nw_extra, 2 * 53 =
    // 106, and as 53 more pixels in the view on each side.
    const struct {
        const char* name;
        int32_t num, den, mode;
        int32_t configured, active, xnum, xden, x_margin, nw_extra, view;
    } cases[] = {
        {"off at 4:3", 4, 3, 0, 0, 0, 1, 1, 0, 0, 0},
        {"screen transform at 16:9", 16, 9, 1, 1, 1, 3, 4, 53, 0, 0},
        {"native wide at 16:9 keeps the scale", 16, 9, 2, 0, 0, 1, 1, 53, 106, 53},
    };
    for (const auto& c : cases) {
        gpu_ws_configure(c.num, c.den, 0, 0, c.mode);
        gpu_ws_set_full_2d(1);
        WsDebugRecord d;
        gpu_ws_get_debug(&d);
        EXPECT_EQ(d.configured, c.configured) << c.name;
        EXPECT_EQ(d.active, c.active) << c.name;
        EXPECT_EQ(d.mode, c.mode) << c.name;
        EXPECT_EQ(d.squash[0], c.xnum) << c.name;
        EXPECT_EQ(d.squash[1], c.xden) << c.name;
        EXPECT_EQ(d.x_margin, c.x_margin) << c.name;
        EXPECT_EQ(d.nw_extra, c.nw_extra) << c.name;
        EXPECT_EQ(d.view.left, c.view) << c.name;
        EXPECT_EQ(d.view.right, c.view) << c.name;
        EXPECT_EQ(d.view.shift, 0) << c.name;
        EXPECT_EQ(d.ot_rank, -1) << c.name;
        EXPECT_EQ(d.present_native_43, 0) << c.name;
    }
    gpu_ws_get_debug(nullptr);  // does nothing
}

// The record's overhang count is the previous frame's, whether or not this
// frame has drawn yet; the overhang frame is the last one sustained (two in
// a row).
TEST_F(WsEngine, DebugRecordKeepsThePreviousFramesOverhang) {
    gpu_ws_configure(16, 9, 0, 0, 1);
    // A count belongs to the frame before, so the 5 polygons of frame 10 first appear in the
    // record at frame 11 and the 4 of frame 11 at frame 12. Frame 11 appears twice, before and
    // after drawing, and the count is 5 both times; only last_ovh_frame moves, because the
    // overhang is then sustained. At frame 14 the frame before it drew nothing, so the count is 0.
    const struct {
        const char* name;
        uint32_t frame;
        int prims;
        uint32_t ovh_prims, last_ovh;
    } steps[] = {
        {"the first frame with overhang", 10, 5, 0, uint32_t(-1000)},
        {"the next frame before it draws", 11, 0, 5, uint32_t(-1000)},
        {"the next frame, sustained", 11, 4, 5, 11},
        {"a frame later", 12, 2, 4, 11},
        {"two frames without drawing", 14, 0, 0, 11},
    };
    const int xs[3] = {-30, 0, 10};
    for (const auto& s : steps) {
        s_frame_count = s.frame;
        for (int k = 0; k < s.prims; ++k) psx_ws_note_prim_x(xs, 3);
        WsDebugRecord d;
        gpu_ws_get_debug(&d);
        EXPECT_EQ(d.ovh_prims, s.ovh_prims) << s.name;
        EXPECT_EQ(d.last_ovh_frame, s.last_ovh) << s.name;
    }
}

// Native-wide layout at 16:9 over a 320-wide display drawn at x 0: the
// band geometry, the thirds rule, the backdrop stretch and the full-display
// rectangle; in screen transform nothing moves.
TEST_F(WsEngine, NativeWideLayoutPlacesPrimitivesOverTheBands) {
    gpu_ws_set_full_2d(1);
    GpuDisplayInfo info{};
    gpu_get_display_info(&info);
    // Falls back to 240 lines if the display reports no height, so that the full-display rectangle
    // below is never empty.
    const int h = info.height > 0 ? info.height : 240;
    // The wide picture is 320 + 2 * 53 = 426 pixels, so the bounds 0 and 319 become -53 and 372.
    // The stretch is about the centre 160: x 4 lies 156 to the left, 156 * 213 / 160 is 207.7, and
    // 160 - 207.7 rounds to -48; 316 mirrors it to 368. The full-display rectangle is widened even
    // with both switches off.
    const struct {
        const char* name;
        int mode, corners, backdrop;
        int offset, present_w, bound_l, bound_r;
        int shift_left, shift_mid, shift_right;
        int stretched_x0, stretched_x1;  // the 4-pixel-inside quad
        int full_x, full_w;  // the whole-display rectangle, as drawn (widened only in native wide)
    } cases[] = {
        {"native wide, corners and backdrop on", 2, 1, 1, 53, 426, -53, 372, -53, 0, 53, -48, 368, -53, 426},
        {"native wide, switches off", 2, 0, 0, 53, 426, -53, 372, 0, 0, 0, 4, 316, -53, 426},
        {"screen transform: nothing moves", 1, 1, 1, 0, 320, 0, 319, 0, 0, 0, 4, 316, 0, 320},
        {"4:3", 0, 1, 1, 0, 320, 0, 319, 0, 0, 0, 4, 316, 0, 320},
    };
    for (const auto& c : cases) {
        gpu_ws_set_nw_hud_corners(c.corners);
        gpu_ws_set_nw_backdrop(c.backdrop);
        gpu_ws_configure(c.mode == 0 ? 4 : 16, c.mode == 0 ? 3 : 9, 0, 0, c.mode);
        EXPECT_EQ(ws_nw_target_offset(), c.offset) << c.name;
        EXPECT_EQ(ws_nw_present_width(), c.present_w) << c.name;
        int l = 0, r = 0;
        ws_nw_x_bounds(0, 319, &l, &r);
        EXPECT_EQ(l, c.bound_l) << c.name;
        EXPECT_EQ(r, c.bound_r) << c.name;
        // The three probes are 16 wide with centres at 16, 160 and 304, one in each third of the
        // 320 pixels. The outer ones move by 53 towards their edge and the middle one stays.
        EXPECT_EQ(ws_nw_hud_shift(8, 16, 0, 0xFFFFFFFFu), c.shift_left) << c.name;
        EXPECT_EQ(ws_nw_hud_shift(152, 16, 0, 0xFFFFFFFFu), c.shift_mid) << c.name;
        EXPECT_EQ(ws_nw_hud_shift(296, 16, 0, 0xFFFFFFFFu), c.shift_right) << c.name;
        int xs[4] = {4, 316, 4, 316};
        const int ys[4] = {8, 8, 232, 232};
        // Changes xs in place, so in the first case the last check of this loop receives the
        // stretched quad. It is still no full-display rectangle, as its rows run from 8 to 232.
        ws_nw_backdrop_stretch_quad(xs, ys, 0, 0xFFFFFFFFu);
        EXPECT_EQ(xs[0], c.stretched_x0) << c.name;
        EXPECT_EQ(xs[1], c.stretched_x1) << c.name;
        int strip[4] = {4, 316, 4, 316};
        const int strip_y[4] = {8, 8, 68, 68};  // 60 high: not a backdrop
        EXPECT_EQ(ws_nw_backdrop_stretch_quad(strip, strip_y, 0, 0xFFFFFFFFu), 0) << c.name;
        const int fxs[4] = {0, 320, 0, 320}, fys[4] = {0, 0, h, h};
        int fx = 0, fw = 0;
        EXPECT_EQ(ws_nw_full_display_rect(fxs, fys, 0, 0, &fx, &fw), 1) << c.name;
        EXPECT_EQ(fx, c.full_x) << c.name;
        EXPECT_EQ(fw, c.full_w) << c.name;
        int inside_x = 0, inside_w = 0;
        EXPECT_EQ(ws_nw_full_display_rect(xs, ys, 0, 0, &inside_x, &inside_w), 0) << c.name;
    }
    // A packet in the listed range takes the thirds shift with the corners off.
    gpu_ws_set_nw_hud_corners(0);
    // The range is given with KSEG0 addresses and the packets below with physical ones, so the
    // comparison has to disregard the segment bits.
    gpu_ws_set_nw_left_hud_packet_range(0x80100000u, 0x80100100u);
    gpu_ws_configure(16, 9, 0, 0, 2);
    EXPECT_EQ(ws_nw_hud_shift(8, 16, 0, 0x00100010u), -53);
    EXPECT_EQ(ws_nw_hud_shift(8, 16, 0, 0x00100100u), 0) << "the range's end is outside";
    EXPECT_EQ(ws_nw_hud_shift(8, 16, 0, 0xFFFFFFFFu), 0) << "no packet";
    // A drawing area that is not the displayed frame is not drawn wide.
    ws_nw_note_draw_area(512);
    // The displayed frame is at x 0, so drawing at 512 gets offset 0. Moving the area back
    // restores 53 without configuring again.
    EXPECT_EQ(ws_nw_target_offset(), 0);
    ws_nw_note_draw_area(0);
    EXPECT_EQ(ws_nw_target_offset(), 53);
    gpu_ws_set_nw_left_hud_packet_range(0, 0);
}

// Backdrop placement: the X mapping per mode, the preload's margin modes
// with their clamps, and the classifier on the title's column arithmetic.
TEST_F(WsEngine, BackdropMappingMarginsAndColumnArithmetic) {
    gpu_ws_set_full_2d(1);
    const struct {
        const char* name;
        int32_t num, den, mode, x, mapped;
    } maps[] = {
        {"4:3 keeps it", 4, 3, 0, 0, 0},
        {"screen transform 3/4 compresses the row", 16, 9, 1, 0, 40},
        {"native wide stretches it over the bands", 16, 9, 2, 0, -53},
        {"native wide, right of the centre", 16, 9, 2, 320, 373},
    };
    // Both mappings work about the centre 160: 160 - 160 * 3/4 = 40 squeezes the row in screen
    // transform, and 160 - 160 * 213/160 = -53 spreads it in native wide.
    for (const auto& c : maps) {
        gpu_ws_configure(c.num, c.den, 0, 0, c.mode);
        EXPECT_EQ(psx_ws_backdrop_x(c.x), c.mapped) << c.name;
    }

    // The preload has to be enabled before the value checks below, and the assertion two lines on
    // stops the test if it is not.
    gpu_ws_set_auto_hooks(0, 1);
    gpu_ws_configure(16, 9, 0, 0, 2);
    ASSERT_EQ(psx_ws_backdrop_preload(), 1);
    // A right edge adds columns and a left edge subtracts them. Margin -2 derives the number from
    // the size of the step, so -40 also gives 7: 100 - 7 = 93, while 3 - 7 stops at 0 and 0x7FFC +
    // 7 = 0x8003 stops at 0x7FFF. Margin -1 uses the whole step, 100 + 21 = 121, and a positive
    // margin is itself the number of columns.
    const struct {
        const char* name;
        int32_t margin;
        uint32_t value;
        int right;
        int16_t step;
        uint32_t result;
    } values[] = {
        {"adaptive: ceil(40 * 53 / 320) = 7, clamped at 0", -2, 3, 0, 40, 0},
        {"adaptive: right, clamped at 0x7FFF", -2, 0x7FFC, 1, 40, 0x7FFF},
        {"adaptive: a plain left edge", -2, 100, 0, -40, 93},
        {"whole row", -1, 100, 1, 21, 121},
        {"widen by columns", 3, 100, 0, 21, 97},
        {"off: unchanged", 0, 100, 1, 40, 100},
    };
    char ring[1024];
    for (const auto& c : values) {
        gpu_ws_set_backdrop_margin(c.margin);
        EXPECT_EQ(psx_ws_backdrop_value(c.value, c.right, c.step), c.result) << c.name;
        psx_ws_backdrop_ring_json(ring, sizeof ring);
        char last[64];
        std::snprintf(last, sizeof last, "\"o\":%d,\"fin\":%d", int(c.value), int(c.result));
        EXPECT_NE(std::string(ring).find(last), std::string::npos) << c.name << ": recorded even when off";
    }
    gpu_ws_set_backdrop_margin(0);

    // The title's division of the camera X into columns, then its first and
    // last column.
    const auto program = [](uint32_t constant, uint32_t between, int32_t q, int32_t r) {
        // Multiplying by 0x66666667 and keeping the high word scales by 0.4, and the shift by 5
        // then makes it a division by 80. The extra instruction sits at byte 28 and the two
        // additions at 32 and 36, the offsets queried below.
        return std::vector<uint32_t>{lui(t0, 0x1F80),
                                     lh(t1, 0x176, t0),
                                     lui(t2, constant >> 16),
                                     ori(t2, t2, constant & 0xFFFF),
                                     mult(t1, t2),
                                     mfhi(t3),
                                     R(0x03, 0, t3, a2, 5),  // sra a2, t3, 5
                                     between,
                                     addiu(a3, a2, q),
                                     addiu(v1, a2, r),
                                     jr(ra),
                                     nop()};
    };
    // Kind 1 is the first column and kind 2 the last, told apart by the size of the addition and
    // not by its place in the code. The step is their difference, 21 - 0. With equal additions,
    // another constant or a branch in between, nothing is recognised.
    const struct {
        const char* name;
        std::vector<uint32_t> code;
        int kind_first, kind_second;
        int16_t step;
    } shapes[] = {
        {"the division and two additions", program(0x66666667u, nop(), 0, 21), 1, 2, 21},
        {"the larger addition first", program(0x66666667u, nop(), 21, 0), 2, 1, 21},
        {"equal additions record nothing", program(0x66666667u, nop(), 5, 5), 0, 0, 0},
        {"another constant is no division", program(0x66666666u, nop(), 0, 21), 0, 0, 0},
        {"a branch cancels it", program(0x66666667u, beq(a0, a1, 4), 0, 21), 0, 0, 0},
    };
    for (const auto& c : shapes) {
        kvtest::poke_words(kCodeBase, c.code);
        const uint32_t n = uint32_t(c.code.size()), phys = kCodeBase & 0x1FFFFFFFu;
        // Starts at -1 so that the step of 0 expected for an unrecognised shape has to be written
        // by the call.
        int16_t step = -1;
        EXPECT_EQ(psx_ws_backdrop_kind_at(n, kCodeBase, phys + 32, &step), c.kind_first) << c.name;
        EXPECT_EQ(step, c.step) << c.name;
        EXPECT_EQ(psx_ws_backdrop_kind_at(n, kCodeBase, phys + 36, &step), c.kind_second) << c.name;
        EXPECT_EQ(psx_ws_backdrop_kind_at(n, kCodeBase, phys + 28, &step), 0) << c.name << ": not an edge";
    }
}

// The backdrop coverage record over frames of opaque textured rectangles:
// a backdrop over the 4:3 area only is short; two short frames within 6 set
// the veto, which lasts 6 frames; one over the bands is not short.
TEST_F(WsEngine, BackdropCoverageFindsShortBackdropsAndVetoes) {
    gpu_ws_set_full_2d(1);
    gpu_ws_configure(16, 9, 0, 0, 2);
    WsDebugRecord d;
    gpu_ws_get_debug(&d);
    EXPECT_EQ(d.backdrop.evaluations, 0u);
    EXPECT_EQ(d.backdrop.full, 0);
    EXPECT_EQ(d.backdrop.x[1], 0) << "every field 0 before an evaluation";
    GpuDisplayInfo info{};
    gpu_get_display_info(&info);
    const int h = info.height > 0 ? info.height : 240;
    // The percentages fit columns of 8 pixels: a 53-pixel band has 7, and the 4:3 area has 40. The
    // rectangle 160 wide covers 20 of these plus the one rounded in, 21 of 40 or 52 percent. The
    // last short frame is 12, so the veto still holds at 14 and is gone at 19.
    const struct {
        const char* name;
        uint32_t frame;
        int32_t x, w;  // the backdrop's span (0 wide: no backdrop drawn)
        int full, short_, canon, left, right, veto;
    } frames[] = {
        // The rectangle's last column (its right edge rounded in) is the
        // right band's first: 1 of 7.
        {"4:3 only: short", 10, 0, 320, 1, 1, 100, 0, 14, 0},
        {"again 2 frames later: the veto", 12, 0, 320, 1, 1, 100, 0, 14, 1},
        {"over the bands: not short, the veto holds", 14, -53, 426, 1, 0, 100, 100, 100, 1},
        {"7 frames after the last short one: no veto", 19, -53, 426, 1, 0, 100, 100, 100, 0},
        {"half the 4:3 area: not full", 20, 0, 160, 0, 0, 52, 0, 0, 0},
    };
    for (const auto& c : frames) {
        s_frame_count = c.frame;
        // The order matters: the opaque textured rectangle command opens the backdrop, the
        // rectangle adds its area, and the shaded polygon closes it and triggers the evaluation
        // read below.
        ws_bdx_note_command(0x64);
        ws_bdx_note_rect(c.x, 0, c.w, h);
        ws_bdx_note_command(0x30);  // the world: the backdrop is done
        gpu_ws_get_debug(&d);
        const WsBackdropRecord& b = d.backdrop;
        EXPECT_EQ(b.eval_frame, c.frame) << c.name;
        EXPECT_EQ(b.full, c.full) << c.name;
        EXPECT_EQ(b.short_, c.short_) << c.name;
        EXPECT_EQ(b.canon_pct, c.canon) << c.name;
        EXPECT_EQ(b.left_pct, c.left) << c.name;
        EXPECT_EQ(b.right_pct, c.right) << c.name;
        EXPECT_EQ(b.veto, c.veto) << c.name;
        EXPECT_EQ(b.reveal, 53) << c.name;
        EXPECT_EQ(b.x[0], c.x) << c.name;
    }
    gpu_ws_get_debug(&d);
    // Frames 10 and 12 are the short ones. The half-covered frame 20 is evaluated but not counted
    // as short, because its backdrop is not full to begin with.
    EXPECT_EQ(d.backdrop.short_frames, 2u);
    EXPECT_EQ(d.backdrop.evaluations, 5u);
}
