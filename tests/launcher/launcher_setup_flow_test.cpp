// The setup flow's jobs over fake hooks: one job at a time on the
// preparation thread, the outcome taken over by the poll, a generate that
// chains its build, the texts of missing hooks and failures, and the error
// line revealed on two calls.
#include "launcher_setup.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

#include "test_files.h"

namespace {

// Drives a launcher model through its setup jobs, with fakes standing in for the game's hooks. A
// test starts a job, the fake runs on the worker thread, and the model's visible state changes
// when the test thread polls, so a busy job stays busy until then. Fakes and tests talk through
// globals: the counters and flags touched from both threads are atomic. The fixture resets the
// common ones before a test and joins the worker after it.
std::atomic<int> g_calls{0};
// While false, fake_prepare stays inside its wait loop, so a test can look at a job that is
// certain to be unfinished.
std::atomic<bool> g_release{true};
// A plain string read by the worker, so it may be written only while no job runs; SetUp does so
// before a test starts one.
std::string g_made;

// Follows the hook contract the tests rely on: 1 with the new image's path in out, or 0 with the
// reason in message. The file's contents are never read; the name alone decides the result.
int32_t fake_prepare(const char* path, char* out, size_t out_size, char* message, size_t message_size,
                     MorvekLauncherCProgress progress, void* context) {
    ++g_calls;
    // Reported before the wait, so the line can be polled while the job is still held.
    progress(context, 0.5f, "Half way");
    while (!g_release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // The search covers the whole path, folders included, not just the file name.
    if (std::string(path).find("bad") != std::string::npos) {
        std::snprintf(message, message_size, "That dump is not one.");
        return 0;
    }
    std::snprintf(out, out_size, "%s", g_made.c_str());
    return 1;
}

// Appends ".build" to its input, so the output path shows which image the model passed in. It
// reports no progress, which leaves the model's own starting text in prep_status until the outcome
// is taken over. It serves both as the rebuild and as the pgo_optimize hook.
int32_t fake_rebuild(const char* path, char* out, size_t out_size, char*, size_t, MorvekLauncherCProgress, void*) {
    ++g_calls;
    std::snprintf(out, out_size, "%s.build", path);
    return 1;
}

// Only the prepare hook is filled in; a test adds or clears the others itself before the call that
// needs them.
std::unique_ptr<LauncherModel> model() {
    auto m = std::make_unique<LauncherModel>();
    m->start_selected = -1;
    m->info.setup_flow = 1;
    m->info.prepare_disc_progress = fake_prepare;
    return m;
}

// Polls until the job is taken over (the worker is quick).
void settle(LauncherModel* m) {
    // Bounded at 2000 polls about 1 ms apart, so a job that never ends fails the assertion below
    // instead of hanging the run.
    for (int i = 0; i < 2000 && m->prep_busy; ++i) {
        launcher_model_poll_prepare_disc(m);
        if (m->prep_busy) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // A fatal assertion in a helper leaves only the helper; the calling test still goes on to its
    // own expectations.
    ASSERT_FALSE(m->prep_busy);
}

class LauncherSetupFlow : public ::testing::Test {
  protected:
    std::filesystem::path dir;
    void SetUp() override {
        dir = kvtest::fresh_dir("setup_flow");
        kvtest::put_text(dir / "raw.bin", "raw");
        // Same contents as raw.bin: only the name makes fake_prepare refuse it.
        kvtest::put_text(dir / "bad.bin", "raw");
        // The cue has to exist on disk, since an image whose size can't be found still counts as
        // missing to the setup check.
        kvtest::put_text(dir / "made.cue", "FILE \"made.bin\" BINARY\n");
        g_made = (dir / "made.cue").string();
        // Globals outlive the fixture, so counts left by an earlier test would break the exact
        // call counts expected here.
        g_calls = 0;
        g_release = true;
    }
    // Joined before the next SetUp rewrites g_made and the flags the worker reads.
    void TearDown() override { launcher_setup_join(); }
};

TEST_F(LauncherSetupFlow, APreparedDiscBecomesTheImageAndASecondJobWaits) {
    auto m = model();
    // Must come before the start: a hook that ran through could have its outcome taken over by the
    // same poll that should show "Half way".
    g_release = false;
    ASSERT_TRUE(launcher_model_start_prepare_disc(m.get(), (dir / "raw.bin").c_str()));
    EXPECT_TRUE(m->prep_busy);
    EXPECT_STREQ(m->prep_status, "Preparing disc image…");
    EXPECT_STREQ(m->image_path, (dir / "raw.bin").c_str()) << "the dump is the image meanwhile";
    EXPECT_FALSE(launcher_model_start_prepare_disc(m.get(), (dir / "raw.bin").c_str())) << "one job at a time";
    // The progress line arrives through the poll.
    for (int i = 0; i < 2000 && std::string(m->prep_status) != "Half way"; ++i) {
        launcher_model_poll_prepare_disc(m.get());
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_STREQ(m->prep_status, "Half way");
    EXPECT_FLOAT_EQ(m->prep_progress, 0.5f);
    g_release = true;
    settle(m.get());
    EXPECT_STREQ(m->image_path, g_made.c_str());
    EXPECT_STREQ(m->prep_status, "Disc ready.");
    EXPECT_TRUE(m->disc_prepared);
    // Still 1: the refused second start never reached the hook.
    EXPECT_EQ(g_calls, 1);
}

TEST_F(LauncherSetupFlow, AGenerateWithBuildAfterItChainsTheRebuild) {
    auto m = model();
    m->info.build_after_generate = 1;
    m->info.rebuild = fake_rebuild;
    m->info.rebuild_progress_text = "Building the prepared disc";
    ASSERT_TRUE(launcher_model_start_prepare_disc(m.get(), (dir / "raw.bin").c_str()));
    // Waits without polling, so the generate has begun but its outcome can't have been taken over
    // yet.
    for (int i = 0; i < 2000 && g_calls < 1; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // The generate's completion starts the build at once, on the new image.
    for (int i = 0; i < 2000 && std::string(m->prep_status) != "Building the prepared disc"; ++i) {
        launcher_model_poll_prepare_disc(m.get());
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // Steady even if the build has already finished on the worker, because no poll has run since
    // its starting text was seen.
    EXPECT_FALSE(m->disc_prepared) << "only once the build is done";
    settle(m.get());
    // One call from fake_prepare and one from fake_rebuild.
    EXPECT_EQ(g_calls, 2);
    EXPECT_TRUE(m->disc_prepared);
    EXPECT_STREQ(m->prep_status, "Build complete.");
}

TEST_F(LauncherSetupFlow, FailuresAndMissingHooksSayWhyAndTheErrorIsRevealedTwice) {
    auto m = model();
    ASSERT_TRUE(launcher_model_start_prepare_disc(m.get(), (dir / "bad.bin").c_str()));
    settle(m.get());
    // The hook's message becomes the error line, while the progress line is emptied.
    EXPECT_STREQ(m->setup_error, "That dump is not one.");
    EXPECT_STREQ(m->prep_status, "");
    EXPECT_FALSE(m->disc_prepared);
    // Each call uses up one reveal, so these three lines depend on their order: true, true, then
    // false.
    EXPECT_TRUE(launcher_model_setup_error_reveal(m.get()));
    EXPECT_TRUE(launcher_model_setup_error_reveal(m.get()));
    EXPECT_FALSE(launcher_model_setup_error_reveal(m.get()));
    // No hook: nothing starts; a BIOS prepare with a hook-less game is refused.
    m->info.prepare_disc_progress = nullptr;
    EXPECT_FALSE(launcher_model_start_prepare_disc(m.get(), (dir / "raw.bin").c_str()));
    // A path is set first, so that an empty BIOS path can't be what refuses the prepare below.
    std::snprintf(m->settings.bios_path, sizeof m->settings.bios_path, "%s", (dir / "raw.bin").c_str());
    EXPECT_FALSE(launcher_model_begin_bios_prepare(m.get()));
    EXPECT_FALSE(m->prep_busy);
}

TEST_F(LauncherSetupFlow, SetupIsWantedWithoutAnImageAndFinishesWithAVerifiedOne) {
    auto m = model();
    EXPECT_TRUE(launcher_model_setup_required(m.get()));
    EXPECT_FALSE(launcher_model_can_finish_setup(m.get()));
    launcher_model_set_rom(m.get(), (dir / "made.cue").c_str());
    EXPECT_FALSE(launcher_model_setup_required(m.get()));
    EXPECT_TRUE(launcher_model_can_finish_setup(m.get())) << "no verify hook: nothing refuses it";
    // Opened by hand, so that the close done by finishing is visible.
    m->setup_wizard_open = true;
    launcher_model_finish_setup(m.get());
    EXPECT_FALSE(m->setup_wizard_open);
    // This file is never written, so the path is set but has no size.
    launcher_model_set_rom(m.get(), (dir / "gone.cue").c_str());
    EXPECT_TRUE(launcher_model_setup_required(m.get())) << "an image of unknown size";
    // The image is still the absent one; switching the flow off alone ends the demand for setup.
    m->info.setup_flow = 0;
    EXPECT_FALSE(launcher_model_setup_required(m.get()));
    // The title's code still to be generated: a chosen disc is not enough.
    m->info.setup_flow = m->info.sources_missing = 1;
    // Back to an existing image, which leaves sources_missing as the only reason for setup to be
    // wanted.
    launcher_model_set_rom(m.get(), (dir / "made.cue").c_str());
    EXPECT_TRUE(launcher_model_setup_required(m.get()));
    m->disc_prepared = true;
    EXPECT_FALSE(launcher_model_setup_required(m.get()));
}

// Compared right after the start call returns and before any poll, so the persist hook has to run
// inside that call.
std::string g_persisted;

// The game hears the whole disc set (a missing slot as "") or, for one disc,
// the image, each with the BIOS, before the generate starts.
TEST_F(LauncherSetupFlow, TheSetupChoicesReachTheGameBeforeTheGenerate) {
    auto m = model();
    // Both persist hooks are installed at once; the "one:" and "set:" prefixes show which of them
    // the disc count selected.
    m->info.persist_setup = [](void*, const char* image, const char* bios) {
        g_persisted = std::string("one:") + image + "|" + bios;
    };
    m->info.persist_setup_discs = [](void*, const char* const* discs, int32_t n, const char* bios) {
        g_persisted = "set:";
        // A comma follows every slot, so an empty one stays visible: two discs with only the first
        // chosen give "set:", the raw.bin path, ",,", then "|/b.rom".
        for (int32_t i = 0; i < n; ++i) g_persisted += std::string(discs[i]) + ",";
        g_persisted += std::string("|") + bios;
    };
    std::snprintf(m->settings.bios_path, sizeof m->settings.bios_path, "/b.rom");
    struct Case {
        int32_t discs;
        std::string want;
    } cases[] = {{1, "one:" + (dir / "raw.bin").string() + "|/b.rom"},
                 {2, "set:" + (dir / "raw.bin").string() + ",,|/b.rom"}};
    for (const Case& c : cases) {
        g_persisted.clear();
        m->disc_count = c.discs;
        m->disc_selected = 0;
        // The model is reused between cases, so the slots are cleared of whatever the previous
        // round left in them.
        std::memset(m->disc_chosen, 0, sizeof m->disc_chosen);
        std::snprintf(m->disc_chosen[0], sizeof m->disc_chosen[0], "%s", (dir / "raw.bin").c_str());
        ASSERT_TRUE(launcher_model_start_prepare_disc(m.get(), (dir / "raw.bin").c_str()));
        EXPECT_EQ(g_persisted, c.want);
        // Needed before the next round, since a start is refused while a job is busy.
        settle(m.get());
    }
}

// The profile-guided rebuild asks first, then runs the game's hook on the
// image; without an image it says so, and while a job runs it is not offered.
TEST_F(LauncherSetupFlow, ThePgoRebuildIsConfirmedThenRunsOnTheImage) {
    auto m = model();
    launcher_model_request_pgo_optimize(m.get());
    EXPECT_FALSE(m->pgo_confirm_open) << "no hook";
    m->info.pgo_optimize = fake_rebuild;
    // Set for the ending checked below, where the status speaks of restarting and an action is
    // left pending.
    m->info.restart_after_build = 1;
    launcher_model_request_pgo_optimize(m.get());
    EXPECT_TRUE(m->pgo_confirm_open);
    launcher_model_pgo_confirm_cancel(m.get());
    EXPECT_FALSE(m->pgo_confirm_open);
    launcher_model_request_pgo_optimize(m.get());
    // Accepting without an image starts nothing, yet it still closes the question and leaves the
    // reason in setup_error.
    EXPECT_FALSE(launcher_model_pgo_confirm_accept(m.get()));
    EXPECT_STREQ(m->setup_error, "Select a disc image before optimizing FMV.");
    EXPECT_FALSE(m->pgo_confirm_open);
    launcher_model_set_rom(m.get(), (dir / "made.cue").c_str());
    launcher_model_request_pgo_optimize(m.get());
    ASSERT_TRUE(launcher_model_pgo_confirm_accept(m.get()));
    EXPECT_STREQ(m->prep_title, "Optimize FMV Playback");
    // Asked before any poll, so the job still counts as running even if the quick fake has already
    // returned.
    launcher_model_request_pgo_optimize(m.get());
    EXPECT_FALSE(m->pgo_confirm_open) << "a job runs";
    settle(m.get());
    EXPECT_EQ(g_calls, 1);
    // The image path plus ".build" proves that the hook was given the chosen image.
    EXPECT_STREQ(m->build_output_path, (g_made + ".build").c_str());
    EXPECT_STREQ(m->prep_status, "FMV optimize complete — restarting…");
    EXPECT_EQ(m->pending_action, 3);
}

}  // namespace

namespace {

std::atomic<int> g_imports{0};

// Succeeds only for package "pkg" with a non-empty source and disc, so the success line also shows
// that these arguments arrived. Resource "broken" fails with a message of its own.
int32_t fake_import(void*, const char* package, const char*, const char* resource, const char* source, const char* disc,
                    MorvekLauncherCProgress, void*, char* error, size_t error_size) {
    ++g_imports;
    if (std::string(resource) == "broken") {
        std::snprintf(error, error_size, "The file is not the game's.");
        return 0;
    }
    return std::string(package) == "pkg" && *source && *disc;
}

// A mod's content import waits for the next frame's start, one job at a
// time, and says how it went on the Mods pages' line.
TEST_F(LauncherSetupFlow, AModImportIsQueuedAndStartsOnTheNextFrame) {
    auto m = model();
    // The model holds a pointer to this local, so each import has to settle before the test
    // returns.
    MorvekLauncherCModProvider provider{};
    provider.import_resource = fake_import;
    m->mod_provider = &provider;
    // Not among the counters SetUp resets.
    g_imports = 0;
    EXPECT_FALSE(launcher_model_import_mod_resource(m.get(), "pkg", "feat", "res", "/x/file.bin"));
    EXPECT_STREQ(m->mods_message, "Select your game image before importing content.");
    launcher_model_set_rom(m.get(), (dir / "made.cue").c_str());
    // A resource name of 96 characters is refused up front, before anything is queued.
    EXPECT_FALSE(launcher_model_import_mod_resource(m.get(), "pkg", "feat", std::string(96, 'r').c_str(), "/x/f"));
    EXPECT_STREQ(m->mods_message, "The selected resource path is too long or invalid.");
    ASSERT_TRUE(launcher_model_import_mod_resource(m.get(), "pkg", "feat", "res", "/x/file.bin"));
    // Busy from the moment of queuing, which is what turns the second import away although no hook
    // has run.
    EXPECT_TRUE(m->prep_busy);
    EXPECT_FALSE(launcher_model_import_mod_resource(m.get(), "pkg", "feat", "res", "/x/file.bin")) << "busy";
    // Gives a worker started too early time to show up in the counter.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(g_imports, 0) << "queued, not started";
    launcher_model_start_pending_mod_import(m.get());
    settle(m.get());
    EXPECT_EQ(g_imports, 1);
    EXPECT_STREQ(m->mods_message, "Content imported. Changes apply on PLAY.");
    ASSERT_TRUE(launcher_model_import_mod_resource(m.get(), "pkg", "feat", "broken", "/x/file.bin"));
    launcher_model_start_pending_mod_import(m.get());
    settle(m.get());
    EXPECT_STREQ(m->mods_message, "The file is not the game's.");
}

}  // namespace

namespace {

// Ends only when the cancel flag is seen, checked about every millisecond. It returns 0 with a
// message like any failure, so a cancel reaches the player through setup_error.
int32_t fake_until_cancelled(const char*, char*, size_t, char* message, size_t message_size, MorvekLauncherCProgress,
                             void*) {
    while (!morvek_launcher_job_cancel_requested()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::snprintf(message, message_size, "Conversion cancelled.");
    return 0;
}

// Only a running conversion takes a cancel; the next job starts uncancelled.
TEST_F(LauncherSetupFlow, OnlyARunningConversionIsCancelled) {
    auto m = model();
    EXPECT_FALSE(launcher_model_cancel_prepare(m.get())) << "nothing runs";
    m->info.rebuild = fake_rebuild;
    m->info.prepare_disc_progress = fake_until_cancelled;
    ASSERT_TRUE(launcher_model_start_prepare_disc(m.get(), (dir / "raw.bin").c_str()));
    EXPECT_TRUE(launcher_model_prepare_cancellable(m.get()));
    EXPECT_TRUE(launcher_model_cancel_prepare(m.get()));
    EXPECT_STREQ(m->prep_status, "Cancelling…");
    // No poll lies between the two requests, so the job is still busy; it is the earlier request
    // that refuses this one.
    EXPECT_FALSE(launcher_model_cancel_prepare(m.get())) << "asked once";
    settle(m.get());
    EXPECT_STREQ(m->setup_error, "Conversion cancelled.");
    EXPECT_STREQ(m->image_path, (dir / "raw.bin").c_str()) << "the dump stays chosen";
    // A build is not a conversion.
    g_release = false;
    ASSERT_TRUE(launcher_model_begin_rebuild_locked(m.get()));
    // The flag raised for the conversion is cleared by the time the next job has started;
    // otherwise that job would see itself cancelled at once.
    EXPECT_EQ(morvek_launcher_job_cancel_requested(), 0);
    // The build stays busy until settle polls, so the refusal comes from the kind of job and not
    // from an idle model.
    EXPECT_FALSE(launcher_model_cancel_prepare(m.get()));
    settle(m.get());
}

}  // namespace

namespace {

// The game's BIOS hooks: "retail.bin" needs preparing until prepared once;
// "broken.bin" always does and its preparation fails.
std::atomic<bool> g_retail_ready{false};
int32_t fake_bios_verify(const char* path, MorvekLauncherCBiosVerify* out) {
    const std::string p = path;
    const bool retail = p.find("retail.bin") != std::string::npos;
    out->usable = !retail || g_retail_ready;
    out->needs_prepare = p.find("broken.bin") != std::string::npos || (retail && !g_retail_ready);
    return 1;
}
// Has no output path: the BIOS is prepared in place and keeps its name. Success shows only through
// g_retail_ready, which changes what fake_bios_verify says next.
int32_t fake_bios_prepare(const char* path, char* message, size_t size, MorvekLauncherCProgress, void*) {
    ++g_calls;
    if (std::string(path).find("broken.bin") != std::string::npos) {
        std::snprintf(message, size, "That BIOS does not compile.");
        return 0;
    }
    g_retail_ready = true;
    return 1;
}

}  // namespace

// Accepting a BIOS that needs preparing starts the game's preparation with
// it: done, the BIOS is usable and kept; failed, the earlier BIOS is back.
// Without the game's hook the switch is only declined.
TEST_F(LauncherSetupFlow, AnAcceptedBiosSwitchIsPreparedOrPutBack) {
    const std::string old_bios = (dir / "old.bin").string(), retail = (dir / "retail.bin").string();
    const std::string broken = (dir / "broken.bin").string();
    for (const std::string& f : {old_bios, retail, broken}) kvtest::put_text(f, "bios");
    // Not reset by SetUp; left true, it would make retail.bin need no preparing and no
    // confirmation would open.
    g_retail_ready = false;
    auto m = model();
    m->info.bios_selectable = 1;
    m->info.bios_verify = fake_bios_verify;
    m->info.bios_prepare = fake_bios_prepare;
    // Written straight into the settings, so this BIOS is in place without a question and is the
    // one to fall back on.
    std::snprintf(m->settings.bios_path, sizeof m->settings.bios_path, "%s", old_bios.c_str());
    EXPECT_STREQ(launcher_model_bios_prepare_button(m.get()), "Prepare BIOS");

    launcher_model_request_bios_path(m.get(), retail.c_str());
    ASSERT_TRUE(m->bios_confirm_pending);
    launcher_model_bios_confirm_accept(m.get());
    EXPECT_FALSE(m->bios_confirm_pending);
    EXPECT_TRUE(m->prep_busy) << "the preparation runs";
    // The switch is made when the preparation starts, not when it succeeds, which is why a failure
    // has something to undo.
    EXPECT_STREQ(m->settings.bios_path, retail.c_str());
    settle(m.get());
    EXPECT_EQ(g_calls, 1);
    EXPECT_STREQ(m->settings.bios_path, retail.c_str());
    EXPECT_TRUE(m->bios_usable);
    EXPECT_FALSE(m->bios_needs_prepare);
    EXPECT_STREQ(m->prep_status, "BIOS ready.");

    launcher_model_request_bios_path(m.get(), broken.c_str());
    ASSERT_TRUE(m->bios_confirm_pending);
    launcher_model_bios_confirm_accept(m.get());
    settle(m.get());
    // The earlier BIOS is now retail.bin, accepted in the round before, and not old.bin.
    EXPECT_STREQ(m->settings.bios_path, retail.c_str()) << "a failed preparation puts the earlier BIOS back";
    EXPECT_STREQ(m->setup_error, "That BIOS does not compile.");

    // The Play prompt prepares the chosen BIOS in place.
    std::snprintf(m->settings.bios_path, sizeof m->settings.bios_path, "%s", broken.c_str());
    m->bios_play_prompt_open = true;
    launcher_model_bios_play_generate(m.get());
    EXPECT_FALSE(m->bios_play_prompt_open);
    settle(m.get());
    EXPECT_STREQ(m->settings.bios_path, broken.c_str()) << "nothing was switched, so nothing is put back";

    m->info.bios_prepare = nullptr;
    // Without the hook there is no button text at all, so a caller has to expect null.
    EXPECT_EQ(launcher_model_bios_prepare_button(m.get()), nullptr);
    // The name contains "broken.bin", so fake_bios_verify asks for preparation, while the path
    // still differs from the current BIOS.
    const std::string other = (dir / "other_broken.bin").string();
    kvtest::put_text(other, "bios");
    launcher_model_request_bios_path(m.get(), other.c_str());
    ASSERT_TRUE(m->bios_confirm_pending);
    launcher_model_bios_confirm_accept(m.get());
    // Accepting closes the matter without a job, and the current BIOS was never replaced.
    EXPECT_FALSE(m->prep_busy);
    EXPECT_STREQ(m->settings.bios_path, broken.c_str()) << "declined without the hook";
}
