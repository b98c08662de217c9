// The renderer's stereo pair on a real context: eyes copied at the pair's
// width, publishing only complete pairs, parking under tickets, the
// presentation switches' invalidation, and the freshness window.
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "gl_surface_fixture.h"
#include "psx_render_pass.h"

namespace {

// Stages grey eye copies through begin, paint and end, then checks what publishing, parking,
// cancelling and mode switches leave in the renderer's diagnostics. The cases run in table order
// on one context, so the published pair, the stage and the modes carry over from one to the next.
// Cases that stage eyes therefore reset the stage first. The freshness test needs no context and
// passes plain numbers.
class GlStereoPair : public GlSurfaceTest {
  protected:
    // One eye pass of w x 16 at the top left, painted grey, ended with `keep`.
    static int eye(int which, int w, int keep = 1) {
        // -1 marks a refused begin, distinct from the 0 or 1 that the cases expect from the end.
        if (!gl_renderer_stereo_begin(0, 0, w, 16, 0)) return -1;
        paint(0, 0, w, 16, 0, 0, 1.0f);
        return gl_renderer_stereo_end(which, keep);
    }
    static GlStereoDiag diag() {
        GlStereoDiag d{};
        gl_renderer_stereo_diag(&d);
        return d;
    }
    // Both eyes' results are dropped, so a caller learns of a failed copy only from what follows,
    // such as a publish that answers 0.
    static void pair(int w0 = 32, int w1 = 32) {
        gl_renderer_stereo_stage_reset();
        eye(0, w0);
        eye(1, w1);
    }
};

struct StereoCase {
    const char* name;
    std::function<void()> run;
};

TEST_F(GlStereoPair, ThePairRules) {
    ASSERT_EQ(ready, 1) << log;
    ASSERT_EQ(gl_renderer_stereo_unavailable(), 0);
    const std::vector<StereoCase> cases = {
        {"a complete pair is published at the internal scale",
         [] {
             pair();
             EXPECT_EQ(gl_renderer_stereo_publish(1, 100, nullptr), 1);
             EXPECT_EQ(diag().valid, 1);
             EXPECT_EQ(diag().eye_w, 64) << "32 pixels at 2x";
         }},
        {"eye 1 at another width copies nothing and the pair is refused",
         [] {
             gl_renderer_stereo_stage_reset();
             EXPECT_EQ(eye(0, 32), 1);
             EXPECT_EQ(eye(1, 16), 0);
             // Only bit 0 is set: eye 0 stays staged at 32 after eye 1 at 16 is turned down.
             EXPECT_EQ(diag().staged_mask, 1);
             EXPECT_EQ(gl_renderer_stereo_publish(2, 100, nullptr), 0);
         }},
        {"an end without keep copies nothing and answers 1",
         [] {
             gl_renderer_stereo_stage_reset();
             EXPECT_EQ(eye(0, 32, 0), 1);
             EXPECT_EQ(diag().staged_mask, 0);
         }},
        {"a second park while a ticket is out is refused; cancels of 0 or a stale ticket do nothing",
         [] {
             pair();
             const uint64_t t = gl_renderer_stereo_stage_park();
             EXPECT_GT(t, 0u);
             // Staging over a parked pair is fine; only the second park answers 0, and the first
             // ticket must still publish below.
             pair();
             EXPECT_EQ(gl_renderer_stereo_stage_park(), 0u);
             gl_renderer_stereo_parked_cancel(0);
             gl_renderer_stereo_parked_cancel(t + 1);
             EXPECT_EQ(gl_renderer_stereo_parked_publish(t, 3, 100, nullptr), 1);
             EXPECT_EQ(gl_renderer_stereo_parked_publish(t, 3, 100, nullptr), 0) << "a ticket publishes once";
         }},
        {"a cancelled ticket publishes nothing",
         [] {
             pair();
             const uint64_t t = gl_renderer_stereo_stage_park();
             gl_renderer_stereo_parked_cancel(t);
             EXPECT_EQ(gl_renderer_stereo_parked_publish(t, 4, 100, nullptr), 0);
         }},
        {"stereo mode 2 is refused and changes nothing",
         [] {
             // Mode 1 is set first so that an unchanged mode can be told from one reset to 0.
             EXPECT_EQ(gl_renderer_stereo_set_presentation(1), 1);
             EXPECT_EQ(gl_renderer_stereo_set_presentation(2), 0);
             EXPECT_EQ(diag().mode, 1);
         }},
        {"switching the local pair between wide and plain forgets the pair; the same mode again does not",
         [] {
             EXPECT_EQ(gl_renderer_local_pair_set_presentation(2), 1);
             pair();
             // A failed assertion leaves only this lambda; the loop still runs the later cases.
             ASSERT_EQ(gl_renderer_stereo_publish(5, 100, nullptr), 1);
             EXPECT_EQ(gl_renderer_local_pair_set_presentation(2), 1);
             EXPECT_EQ(diag().valid, 1);
             EXPECT_EQ(gl_renderer_local_pair_set_presentation(1), 1);
             EXPECT_EQ(diag().valid, 0);
             // Local-pair presentation 1 reads back as mode 2, whereas stereo presentation 1 read
             // back as 1 above.
             EXPECT_EQ(diag().mode, 2);
         }},
        {"a reset forgets the pair and the modes",
         [] {
             pair();
             gl_renderer_stereo_publish(6, 100, nullptr);
             // This answer relies on the local-pair presentation left by the case before, so the
             // order of the two matters.
             EXPECT_EQ(gl_renderer_stereo_reset(), 1) << "the canvas was a local pair";
             EXPECT_EQ(diag().valid, 0);
             EXPECT_EQ(diag().mode, 0);
         }},
    };
    for (const StereoCase& c : cases) {
        SCOPED_TRACE(c.name);
        c.run();
    }
    gr_sync_cpu();
    EXPECT_EQ(gl_renderer_pass_leaks(), 0u) << "every eye was rolled back";
}

TEST(StereoPairFreshness, TwentyFourBlanksAndNoMore) {
    constexpr uint64_t kBlank = 564480;
    struct Row {
        const char* name;
        uint64_t stamp, now;
        int fresh;
    };
    // The limit is inclusive: with stamp 1000, a time of 13548520 is still fresh and 14113000 is
    // not. In the last row an unsigned 999 - 1000 would wrap to a huge age, and the answer must be
    // 0.
    const Row rows[] = {
        {"the same moment", 1000, 1000, 1},
        {"exactly 24 blanks later", 1000, 1000 + 24 * kBlank, 1},
        {"25 blanks later", 1000, 1000 + 25 * kBlank, 0},
        {"before the stamp", 1000, 999, 0},
    };
    for (const Row& r : rows) EXPECT_EQ(render_pass_stereo_pair_fresh(r.stamp, r.now, kBlank), r.fresh) << r.name;
}

}  // namespace
