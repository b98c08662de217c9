// The mod commit job with a fake provider: what request answers, how the
// worker reports, and the progress sink's limits.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "../../launcher/shell/launcher_mod_commit.h"

namespace {

// Drives the commit job through a table of callbacks that capture nothing, so they read their
// answers from the global s_fake and record their calls there. A test that uses the table resets
// s_fake first, sets the answers and calls request. After an answer of 2 it runs the worker to its
// end through finish before it reads the job's result. The sink's limits need neither table nor
// thread: report is called directly on a job.
struct Fake {
    int prepare_answer = 0;
    bool prepare_throws = false;
    int commit_answer = 1;
    std::string error;
    std::string committed;
    int commits = 0;
};
Fake s_fake;

MorvekLauncherCModProvider provider(bool with_progress) {
    MorvekLauncherCModProvider p{};
    p.prepare = [](void*, const char*, const char*, int32_t) -> int32_t {
        if (s_fake.prepare_throws) throw std::runtime_error("");
        return s_fake.prepare_answer;
    };
    p.commit = [](void*, const char* disc) -> int32_t {
        s_fake.committed = disc;
        ++s_fake.commits;
        return s_fake.commit_answer;
    };
    // The pointer holds only until s_fake.error is next assigned.
    p.error = [](void*) -> const char* { return s_fake.error.c_str(); };
    // Without this the zeroed table keeps a null slot, and the job goes through the plain commit,
    // which leaves progress at -1.
    if (with_progress)
        p.commit_with_progress = [](void*, const char* disc, int32_t (*report)(void*, double, const char*),
                                    void* ctx) -> int32_t {
            s_fake.committed = disc;
            report(ctx, 0.5, "half way");
            return s_fake.commit_answer;
        };
    return p;
}

// The join comes before the result is read, so the worker has no writes left to make. Clearing
// active leaves the job idle, as the progress test makes a second request on the same prep. A
// failed ASSERT here returns from this helper only, not from the calling test.
void finish(LauncherModPreparation& prep) {
    ASSERT_TRUE(prep.job.start());
    prep.job.join();
    ASSERT_TRUE(prep.job.done.load());
    prep.job.active = false;
}

TEST(LauncherModCommit, RequestAnswers) {
    s_fake = Fake{};
    const MorvekLauncherCModProvider p = provider(false);
    LauncherModPreparation prep;
    // An answer of 1 from prepare comes back as 1, and 0 comes back as 2 with a commit set up; 2,
    // -1 or a throw come back as 3.
    s_fake.prepare_answer = 1;
    EXPECT_EQ(prep.request(&p, "disc.cue", true), 1);
    EXPECT_FALSE(prep.job.active) << "nothing to do leaves the job alone";
    s_fake.prepare_answer = 2;
    EXPECT_EQ(prep.request(&p, "disc.cue", true), 3);
    EXPECT_STREQ(prep.error_text, "The mod operation failed.");
    s_fake.prepare_answer = -1;
    s_fake.error = "the pack is missing";
    EXPECT_EQ(prep.request(&p, "disc.cue", true), 3);
    EXPECT_STREQ(prep.error_text, "the pack is missing");
    // s_fake.error still holds "the pack is missing", so the general text shows that a throw does
    // not take the provider's message.
    s_fake.prepare_throws = true;
    EXPECT_EQ(prep.request(&p, "disc.cue", true), 3);
    EXPECT_STREQ(prep.error_text, "The mod operation failed.");
    EXPECT_TRUE(prep.callback_failed);
    s_fake.prepare_throws = false;
    s_fake.prepare_answer = 0;
    EXPECT_EQ(prep.request(&p, "disc.cue", true), 2);
    EXPECT_TRUE(prep.job.start_pending);
    // Busy and failed both answer 3; the empty error_text tells them apart.
    EXPECT_EQ(prep.request(&p, "disc.cue", true), 3) << "a second request while the first is set up";
    EXPECT_STREQ(prep.error_text, "");
    finish(prep);
    EXPECT_TRUE(prep.job.succeeded);
    EXPECT_EQ(s_fake.committed, "disc.cue");
    EXPECT_EQ(prep.job.progress, -1.0f) << "a plain commit reports no progress";
}

TEST(LauncherModCommit, TheWorkerReportsProgressAndFailures) {
    s_fake = Fake{};
    const MorvekLauncherCModProvider p = provider(true);
    LauncherModPreparation prep;
    ASSERT_EQ(prep.request(&p, "d.cue", true), 2);
    EXPECT_TRUE(prep.job.cancellable());
    finish(prep);
    EXPECT_TRUE(prep.job.succeeded);
    EXPECT_FLOAT_EQ(prep.job.progress, 0.5f);
    EXPECT_STREQ(prep.job.progress_text, "half way");
    s_fake.commit_answer = 0;
    s_fake.error = "";
    ASSERT_EQ(prep.request(&p, "d.cue", true), 2);
    finish(prep);
    EXPECT_FALSE(prep.job.succeeded);
    EXPECT_STREQ(prep.job.error_text, "The mod operation failed.");
}

TEST(LauncherModCommit, TheProgressSinkLimits) {
    LauncherModCommitJob job;
    // 1.5 is out of range: progress stays at -1, yet the answer is still 1, which lets the commit
    // go on.
    EXPECT_EQ(LauncherModCommitJob::report(&job, 1.5, "x"), 1);
    EXPECT_EQ(job.progress, -1.0f);
    EXPECT_EQ(LauncherModCommitJob::report(&job, 0.25, nullptr), 1);
    EXPECT_FLOAT_EQ(job.progress, 0.25f);
    EXPECT_STREQ(job.progress_text, "");
    // 2000 characters are cut to 1023 plus the terminator.
    const std::string long_text(2000, 'p');
    EXPECT_EQ(LauncherModCommitJob::report(&job, 0.5, long_text.c_str()), 1);
    EXPECT_EQ(std::strlen(job.progress_text), 1023u);
    job.stop_requested = true;
    EXPECT_EQ(LauncherModCommitJob::report(&job, 0.9, "late"), 0);
    EXPECT_FLOAT_EQ(job.progress, 0.5f) << "a stop keeps the last progress";
}

}  // namespace
