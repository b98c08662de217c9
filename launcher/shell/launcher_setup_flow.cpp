// The setup flow's jobs: one at a time on the preparation thread, with the
// game's hooks and their inputs copied into the job when it starts, the
// thread kept and joined, and the outcome taken over by the once-a-frame poll.
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

#include "launcher_setup.h"

namespace {

// One preparation job, handed back and forth between two threads. prepare() fills it while no
// worker exists, launch() gives worker() its address, the hook reports through progress_cb(), and
// the poll copies the outcome out once done is set. In between, the interface thread reads only
// owner, kind and the fields kept under the lock. New inputs belong here, copied in before the
// thread starts, so that a change to the model cannot reach a running job.
struct PrepJob {
    // The model that gets the outcome. Null means nobody is waiting: the poll clears it on taking
    // the result, so one job is never completed twice.
    LauncherModel* owner = nullptr;
    int32_t kind = 0;
    // Inputs, copied before the thread starts (the worker reads nothing else).
    char input_path[512] = {};
    int32_t toolchain_mode = 0;
    char zip_path[512] = {};
    MorvekLauncherCJobHook job_hook = nullptr;
    // The variant without progress or context. worker() falls back to it for a disc job when
    // job_hook is null.
    int32_t (*plain_prepare)(const char*, char*, size_t, char*, size_t) = nullptr;
    int32_t (*bios_prepare)(const char*, char*, size_t, MorvekLauncherCProgress, void*) = nullptr;
    int32_t (*ensure_toolchain)(int32_t, const char*, char*, size_t, MorvekLauncherCProgress, void*) = nullptr;
    // Kind 6: the mod resource and the file the player picked for it.
    const MorvekLauncherCModProvider* provider = nullptr;
    char import_package_id[96] = {}, import_feature_id[96] = {}, import_resource_id[96] = {};
    char import_source_path[1024] = {};
    // Set between an accepted import and the frame that starts its thread. In that interval
    // prep_busy is already true, though no worker runs.
    bool start_pending = false;
    // Outputs; progress and done under the lock.
    char output_path[512] = {};
    char message[640] = {};
    char progress_text[256] = {};
    // Negative means that no fraction is known. The poll then leaves the model's own value alone.
    float progress = -1.0f;
    int32_t result = 0;
    bool done = false, progress_updated = false;
};

// The single record for all jobs. It has static lifetime, so the pointer given to the thread and
// to the hooks' context stays valid while they run.
PrepJob g_job;
// Guards the progress fields, result and done. It is not held while a hook runs, because
// progress_cb() takes it and a std::mutex cannot be locked twice by one thread.
std::mutex g_lock;
// Must be joined before it is assigned again or destroyed: either one on a joinable std::thread
// ends the program.
std::thread g_thread;
// The player's cancel of the running conversion, read by the game's hook.
std::atomic<bool> g_cancel{false};

// Cut to the field, never overflowed.
void put(char* out, size_t size, const char* text) {
    // With size 0 there is no room even for the terminator, and size - 1 below would wrap to a
    // huge number.
    if (!size) return;
    // One byte is kept for the terminator: a field of 8 given "prepare.cue" ends up as "prepare".
    // A null text gives an empty string.
    const size_t n = text ? std::min(std::strlen(text), size - 1) : 0;
    if (n) std::memmove(out, text, n);
    out[n] = '\0';
}

// Null and empty both choose the fallback. The result is one of the two pointers, not a copy, so
// it lives only as long as the chosen argument.
const char* or_text(const char* given, const char* fallback) { return given && *given ? given : fallback; }

// Runs on whichever thread the hook calls it from, so it touches only the job and never the model.
// The poll carries the values over on a later frame.
void progress_cb(void* context, float fraction, const char* text) {
    PrepJob* job = static_cast<PrepJob*>(context);
    if (!job) return;
    std::lock_guard<std::mutex> hold(g_lock);
    job->progress = fraction;
    // A report without text keeps the previous line, so a hook may send bare fractions between two
    // messages.
    if (text && *text) put(job->progress_text, sizeof job->progress_text, text);
    job->progress_updated = true;
}

// Body of the preparation thread. It chooses the hook by kind and leaves the outcome in the job.
// An absent hook is an ordinary failure: ok stays 0 and the message says which callback was
// lacking.
void worker(PrepJob* job) {
    job->output_path[0] = job->message[0] = '\0';
    int32_t ok = 0;
    const char* missing = nullptr;
    switch (job->kind) {
        case LAUNCHER_PREP_REBUILD:
        case LAUNCHER_PREP_PGO:
        case LAUNCHER_PREP_FMV_TIMING:
            if (job->job_hook)
                ok = job->job_hook(job->input_path, job->output_path, sizeof job->output_path, job->message,
                                   sizeof job->message, progress_cb, job);
            else
                missing = job->kind == LAUNCHER_PREP_REBUILD ? "No rebuild callback."
                          : job->kind == LAUNCHER_PREP_PGO   ? "No PGO optimize callback."
                                                             : "No FMV timing optimize callback.";
            break;
        case LAUNCHER_PREP_TOOLCHAIN:
            // An empty zip_path goes to the hook as null, so "no file given" has one form there.
            if (job->ensure_toolchain)
                ok = job->ensure_toolchain(job->toolchain_mode, job->zip_path[0] ? job->zip_path : nullptr,
                                           job->message, sizeof job->message, progress_cb, job);
            else missing = "No toolchain ensure callback.";
            break;
        case LAUNCHER_PREP_BIOS:
            if (job->bios_prepare)
                ok = job->bios_prepare(job->input_path, job->message, sizeof job->message, progress_cb, job);
            else missing = "No BIOS prepare callback.";
            break;
        case LAUNCHER_PREP_IMPORT:
            // The starter made sure the slot is there.
            ok = job->provider->import_resource(
                job->provider->user_data, job->import_package_id, job->import_feature_id, job->import_resource_id,
                job->import_source_path, job->input_path, progress_cb, job, job->message, sizeof job->message);
            break;
        default:
            // The hook with progress wins when the game offers both. With the plain one the bar
            // stays on its spinner, since no fraction ever arrives.
            if (job->job_hook)
                ok = job->job_hook(job->input_path, job->output_path, sizeof job->output_path, job->message,
                                   sizeof job->message, progress_cb, job);
            else if (job->plain_prepare)
                ok = job->plain_prepare(job->input_path, job->output_path, sizeof job->output_path, job->message,
                                        sizeof job->message);
            else missing = "No prepare callback.";
            break;
    }
    if (missing) put(job->message, sizeof job->message, missing);
    // Taken only after output_path and message are final. Whoever sees done under this lock
    // therefore sees the complete texts as well.
    std::lock_guard<std::mutex> hold(g_lock);
    // Any non-zero answer from a hook, negative ones included, counts as success and is stored as
    // 1.
    job->result = ok != 0;
    job->done = true;
}

// Algorithm of every starter: refused while busy; the record afresh with
// the hooks of its kind; the thread kept for the join.
bool launch(LauncherModel* m) {
    try {
        g_thread = std::thread(worker, &g_job);
    } catch (const std::exception&) {
        // Undo what prepare() announced. If prep_busy stayed true, every later job would be
        // refused and the progress window would never go away.
        m->prep_busy = false;
        put(m->setup_error, sizeof m->setup_error, "Failed to start prepare thread.");
        m->prep_status[0] = '\0';
        // An import shows its outcome in mods_message, so the failure has to be put there too.
        if (g_job.kind == LAUNCHER_PREP_IMPORT) put(m->mods_message, sizeof m->mods_message, m->setup_error);
        g_job.owner = nullptr;
        return false;
    }
    return true;
}

// The record afresh for a job of `kind`, the model busy; no thread yet.
bool prepare(LauncherModel* m, int32_t kind, const char* input, const char* title, const char* status) {
    // This refusal also protects the record: while prep_busy is set, a worker may still be using
    // g_job, or a pending import may be waiting in it.
    if (!m || m->prep_busy) return false;
    // Has to come before the reset below, so that no thread can still be using the record while it
    // is overwritten.
    if (g_thread.joinable()) g_thread.join();  // a finished job's thread
    g_job = PrepJob{};
    // A cancel left from an earlier job would otherwise stop the new one at its first check.
    g_cancel = false;
    g_job.owner = m;
    g_job.kind = kind;
    put(g_job.input_path, sizeof g_job.input_path, input);
    const MorvekLauncherCGameInfo& g = m->info;
    switch (kind) {
        case LAUNCHER_PREP_REBUILD: g_job.job_hook = g.rebuild; break;
        case LAUNCHER_PREP_PGO: g_job.job_hook = g.pgo_optimize; break;
        case LAUNCHER_PREP_FMV_TIMING: g_job.job_hook = g.fmv_timing_optimize; break;
        case LAUNCHER_PREP_TOOLCHAIN: g_job.ensure_toolchain = g.ensure_toolchain; break;
        case LAUNCHER_PREP_BIOS: g_job.bios_prepare = g.bios_prepare; break;
        // A disc job takes both hooks, and worker() decides between them. An import also lands
        // here, but its branch in worker() uses only the provider.
        default:
            g_job.job_hook = g.prepare_disc_progress;
            g_job.plain_prepare = g.prepare_disc;
            break;
    }
    m->prep_busy = true;
    m->prep_spinner = 0.0f;
    // Back to "unknown", so the bar does not open at the last job's fraction.
    m->prep_progress = -1.0f;
    m->setup_error[0] = '\0';
    put(m->prep_title, sizeof m->prep_title, title);
    put(m->prep_status, sizeof m->prep_status, status);
    // Forget the last error shown. If this job fails with the very same text, it counts as new and
    // is scrolled into view again.
    m->setup_error_last[0] = '\0';
    m->setup_error_reveal_count = 0;
    return true;
}

// The && matters: a refused prepare() must not reach launch(), which would start a thread on a
// record that is in use.
bool start(LauncherModel* m, int32_t kind, const char* input, const char* title, const char* status) {
    return prepare(m, kind, input, title, status) && launch(m);
}

// Brings the wizard back after a failure, and after a successful BIOS job, if the BIOS switch
// began there or the game's sources are still missing. The flag is read first and then cleared, so
// it serves one job only.
void reopen_wizard(LauncherModel* m) {
    if (m->bios_switch_from_setup || m->info.sources_missing) m->setup_wizard_open = true;
    m->bios_switch_from_setup = false;
}

}  // namespace

bool launcher_model_start_prepare_disc(LauncherModel* m, const char* path) {
    if (!m || m->prep_busy || !path || !*path) return false;
    if (!m->info.prepare_disc && !m->info.prepare_disc_progress) return false;
    // The wizard passes m->image_path itself; the strings then match and the image is not set
    // again. For another path this comes first, because the persist step below reads the model's
    // image path.
    if (std::strcmp(path, m->image_path) != 0) launcher_model_set_rom(m, path);
    launcher_model_remember_disc(m);
    launcher_model_persist_setup_choices(m);
    return start(m, LAUNCHER_PREP_DISC, path, "", or_text(m->info.generate_progress_text, "Preparing disc image…"));
}

void launcher_model_persist_setup_choices(const LauncherModel* m) {
    if (!m) return;
    const MorvekLauncherCGameInfo& g = m->info;
    const char* bios = m->settings.bios_path;
    // A set of discs goes over whole: each slot's file, "" for one not chosen.
    if (m->disc_count >= 2 && g.persist_setup_discs) {
        const char* paths[8];
        // The count handed over is the same n that filled the array, so the hook is never told of
        // more paths than there are. With three discs it gets three pointers, valid only for this
        // call.
        const int32_t n = std::min<int32_t>(m->disc_count, 8);
        for (int32_t i = 0; i < n; ++i) paths[i] = launcher_model_disc_path(m, i);
        g.persist_setup_discs(g.persist_setup_user, paths, n, bios);
    } else if (g.persist_setup) {
        g.persist_setup(g.persist_setup_user, m->image_path, bios);
    }
}

// Takes no lock itself. complete() calls it after the poll has released g_lock and cleared
// prep_busy; with either still in place the chained build could not start. A busy model is refused
// by prepare().
bool launcher_model_begin_rebuild_locked(LauncherModel* m) {
    if (!m || !m->info.rebuild || !m->image_path[0]) return false;
    return start(m, LAUNCHER_PREP_REBUILD, m->image_path, "", or_text(m->info.rebuild_progress_text, "Building game…"));
}

// Only opens the question. The job itself starts in launcher_model_pgo_confirm_accept().
void launcher_model_request_pgo_optimize(LauncherModel* m) {
    if (m && !m->prep_busy && m->info.pgo_optimize) m->pgo_confirm_open = true;
}

void launcher_model_pgo_confirm_cancel(LauncherModel* m) {
    if (m) m->pgo_confirm_open = false;
}

bool launcher_model_pgo_confirm_accept(LauncherModel* m) {
    if (!m) return false;
    // Closed before the checks, so the question goes away even when no job can be started.
    m->pgo_confirm_open = false;
    if (!m->info.pgo_optimize) return false;
    if (!m->image_path[0]) {
        put(m->setup_error, sizeof m->setup_error, "Select a disc image before optimizing FMV.");
        return false;
    }
    return start(m, LAUNCHER_PREP_PGO, m->image_path, "Optimize FMV Playback",
                 or_text(m->info.pgo_progress_text, "Optimizing FMV (instrument → train → rebuild)…"));
}

// The input is the BIOS path now in the settings. On failure complete() can put the previous path
// back, provided the caller saved it in bios_previous_path and set bios_previous_saved.
bool launcher_model_begin_bios_prepare(LauncherModel* m) {
    if (!m || !m->info.bios_prepare || !m->settings.bios_path[0]) return false;
    return start(m, LAUNCHER_PREP_BIOS, m->settings.bios_path, or_text(m->info.bios_prepare_title, "Prepare this BIOS"),
                 or_text(m->info.bios_prepare_progress_text, "Compiling your BIOS for this build…"));
}

namespace {

void complete(LauncherModel* m, int32_t kind, int32_t result, const char* output, const char* message);

}  // namespace

bool launcher_model_import_mod_resource(LauncherModel* m, const char* package_id, const char* feature_id,
                                        const char* resource_id, const char* file) {
    if (!m || m->prep_busy) return false;
    const MorvekLauncherCModProvider* p = m->mod_provider;
    if (!p || !p->import_resource) return false;
    // The game image travels as the job's input_path, beside the picked file, so an import without
    // one is turned down here.
    const char* image = launcher_model_effective_rom_path(m);
    if (!image || !*image) {
        put(m->mods_message, sizeof m->mods_message, "Select your game image before importing content.");
        return false;
    }
    // Strictly shorter than the field, to leave room for the terminator: 95 characters fit in 96,
    // 96 do not. put() would cut a longer id silently, and the import would then ask for a
    // different resource.
    auto fits = [](const char* t, size_t n) { return t && std::strlen(t) < n; };
    if (!fits(package_id, 96) || !fits(feature_id, 96) || !fits(resource_id, 96) || !file || !*file ||
        !fits(file, 1024) || !fits(image, 512)) {
        put(m->mods_message, sizeof m->mods_message, "The selected resource path is too long or invalid.");
        return false;
    }
    if (!prepare(m, LAUNCHER_PREP_IMPORT, image, "Importing game content",
                 "Checking your files and preparing content..."))
        return false;
    // Filled in after prepare(), which resets the whole record, and before start_pending lets the
    // thread begin. worker() uses the provider without a null check and relies on this order.
    g_job.provider = p;
    put(g_job.import_package_id, sizeof g_job.import_package_id, package_id);
    put(g_job.import_feature_id, sizeof g_job.import_feature_id, feature_id);
    put(g_job.import_resource_id, sizeof g_job.import_resource_id, resource_id);
    put(g_job.import_source_path, sizeof g_job.import_source_path, file);
    // Asked from a picker's answer: the thread starts on the next frame.
    g_job.start_pending = true;
    return true;
}

void launcher_model_start_pending_mod_import(LauncherModel* m) {
    // All four conditions are needed: the record is shared, so a busy model may be running another
    // kind of job, or the waiting import may belong to another model.
    if (!m || !m->prep_busy || g_job.owner != m || !g_job.start_pending) return;
    // Cleared before the launch, so a call on the next frame cannot start a second thread over the
    // running one.
    g_job.start_pending = false;
    launch(m);
}

bool launcher_model_prepare_cancellable(const LauncherModel* m) {
    // Once a cancel is asked for this turns false, which greys the button until the job ends.
    if (!m || !m->prep_busy || g_cancel) return false;
    std::lock_guard<std::mutex> hold(g_lock);
    return g_job.owner == m && g_job.kind == LAUNCHER_PREP_DISC && !g_job.done;
}

// A request, not a stop. The flag goes up and the hook has to notice it; the model stays busy
// until the hook returns and the poll takes the result in the usual way.
bool launcher_model_cancel_prepare(LauncherModel* m) {
    if (!launcher_model_prepare_cancellable(m)) return false;
    g_cancel = true;
    put(m->prep_status, sizeof m->prep_status, "Cancelling…");
    return true;
}

// Meant to be called from inside a running hook. The flag is atomic, so no lock is needed and it
// can be asked often.
int32_t morvek_launcher_job_cancel_requested(void) { return g_cancel ? 1 : 0; }

void launcher_model_poll_prepare_disc(LauncherModel* m) {
    if (!m || !m->prep_busy) return;
    m->prep_spinner += 0.02f;
    // At 0.02 a call the spinner crosses the bar in about 50 frames and starts over.
    if (m->prep_spinner > 1.0f) m->prep_spinner = 0.0f;
    int32_t kind, result;
    // Local copies, because complete() may chain a new job, and prepare() then wipes the record
    // these texts came from.
    char output[512], message[640];
    {
        std::lock_guard<std::mutex> hold(g_lock);
        if (g_job.owner != m) return;
        if (g_job.progress_updated) {
            // A negative fraction is skipped, so the bar keeps the last known position instead of
            // falling back to the spinner.
            if (g_job.progress >= 0.0f) m->prep_progress = g_job.progress;
            if (g_job.progress_text[0]) put(m->prep_status, sizeof m->prep_status, g_job.progress_text);
            g_job.progress_updated = false;
        }
        // Progress has been carried over by now, so a running job still updates the window on
        // every frame.
        if (!g_job.done) return;
        kind = g_job.kind;
        result = g_job.result;
        put(output, sizeof output, g_job.output_path);
        put(message, sizeof message, g_job.message);
        g_job.owner = nullptr;
    }
    // The worker set done as its last act, so this wait is short.
    if (g_thread.joinable()) g_thread.join();
    // Must be cleared before complete(): a disc job may start the rebuild from there, and
    // prepare() refuses while the model is busy.
    m->prep_busy = false;
    m->prep_progress = -1.0f;
    complete(m, kind, result, output, message);
    // The outcome goes to the log too (a chained job says its own later).
    if (!m->prep_busy)
        std::fprintf(stderr, "[launcher] setup job %d: %s\n", kind,
                     m->setup_error[0] ? m->setup_error : m->prep_status);
}

namespace {

// Turns an outcome into model state, on the thread that polls. Success leaves its text in
// prep_status and failure in setup_error, clearing the other; an import uses mods_message instead.
// A failed hook's own message is preferred to the stock one.
void complete(LauncherModel* m, int32_t kind, int32_t result, const char* output, const char* message) {
    const MorvekLauncherCGameInfo& g = m->info;
    switch (kind) {
        case LAUNCHER_PREP_TOOLCHAIN:
            m->prep_title[0] = '\0';
            if (result) {
                put(m->prep_status, sizeof m->prep_status, "Build tools ready — continue with BIOS and disc.");
                m->setup_error[0] = '\0';
            } else {
                m->prep_status[0] = '\0';
                put(m->setup_error, sizeof m->setup_error, or_text(message, "Toolchain install failed."));
            }
            return;
        case LAUNCHER_PREP_BIOS:
            m->prep_title[0] = '\0';
            if (!result && m->bios_previous_saved) {
                // The switch that asked for it is undone.
                put(m->settings.bios_path, sizeof m->settings.bios_path, m->bios_previous_path);
                launcher_model_refresh_bios_status(m);
            }
            // Dropped on success as well, so a later failure cannot bring back a path from an
            // older switch.
            m->bios_previous_saved = false;
            if (result) {
                launcher_model_refresh_bios_status(m);
                m->setup_error[0] = '\0';
                put(m->prep_status, sizeof m->prep_status, or_text(g.bios_prepare_done_text, "BIOS ready."));
            } else {
                m->prep_status[0] = '\0';
                put(m->setup_error, sizeof m->setup_error, or_text(message, "BIOS prepare failed."));
            }
            reopen_wizard(m);
            return;
        case LAUNCHER_PREP_IMPORT:
            m->prep_title[0] = m->prep_status[0] = '\0';
            put(m->mods_message, sizeof m->mods_message,
                result ? "Content imported. Changes apply on PLAY."
                       : or_text(message, "Content import failed; previous selection retained."));
            return;
        case LAUNCHER_PREP_REBUILD:
        case LAUNCHER_PREP_PGO:
        case LAUNCHER_PREP_FMV_TIMING: {
            // Index into the three parallel text tables below: 0 rebuild, 1 PGO, 2 FMV timing.
            // Their order must stay the same in each.
            const int i = kind == LAUNCHER_PREP_REBUILD ? 0 : kind == LAUNCHER_PREP_PGO ? 1 : 2;
            // Success needs an output path too. A hook that returns 1 but leaves the output empty
            // takes the failure branch.
            if (result && output[0]) {
                m->bios_switch_from_setup = false;
                launcher_model_remember_disc(m);
                m->disc_prepared = true;
                // What the relaunch starts: the rebuild's helper or product.
                put(m->build_output_path, sizeof m->build_output_path, output);
                static const char* const kDone[3] = {"Build complete.", "FMV optimize complete.",
                                                     "FMV timing applied."};
                const char* given[3] = {g.build_complete_text, g.pgo_done_text, g.fmv_timing_done_text};
                put(m->prep_status, sizeof m->prep_status, or_text(given[i], kDone[i]));
                m->setup_error[0] = '\0';
                if (g.restart_after_build) {
                    static const char* const kRestart[3] = {"Build complete — restarting…",
                                                            "FMV optimize complete — restarting…",
                                                            "FMV timing applied — restarting…"};
                    put(m->prep_status, sizeof m->prep_status, kRestart[i]);
                    m->pending_action = 3;
                }
            } else {
                static const char* const kFailed[3] = {"Rebuild failed.", "FMV optimize failed.",
                                                       "FMV timing apply failed."};
                m->prep_status[0] = '\0';
                put(m->setup_error, sizeof m->setup_error, or_text(message, kFailed[i]));
                reopen_wizard(m);
            }
            return;
        }
        default:
            if (result && output[0]) {
                // The prepared image replaces the dump; its verdict shows at once.
                launcher_model_set_rom(m, output);
                launcher_model_remember_disc(m);
                m->setup_error[0] = '\0';
                // Generate, then build: the image set above is the input of the rebuild. This
                // returns before disc_prepared is set, since the title is ready only when the
                // build has succeeded; the rebuild's own completion sets it.
                if (g.build_after_generate && g.rebuild) {
                    launcher_model_begin_rebuild_locked(m);
                    return;
                }
                m->bios_switch_from_setup = false;
                m->disc_prepared = true;
                put(m->prep_status, sizeof m->prep_status, or_text(g.generate_done_text, "Disc ready."));
            } else {
                m->prep_status[0] = '\0';
                put(m->setup_error, sizeof m->setup_error, or_text(message, "Disc prepare failed."));
                reopen_wizard(m);
            }
            return;
    }
}

}  // namespace

// For shutdown: waits until a running hook has returned, however long that takes, so that no
// thread is left joinable. With the owner cleared, a finished but unpolled job is not completed
// afterwards.
void launcher_setup_join() {
    if (g_thread.joinable()) g_thread.join();
    std::lock_guard<std::mutex> hold(g_lock);
    g_job.owner = nullptr;
}

bool launcher_model_setup_required(const LauncherModel* m) {
    if (!m || !m->info.setup_flow) return false;
    // A size text of "--" counts as no image, even when a path is set.
    if (!m->image_path[0] || !std::strcmp(m->image_size_text, "--")) return true;
    // A chosen disc is not enough while the title's code is still to be made.
    if (m->info.setup_required || (m->info.sources_missing && !m->disc_prepared)) return true;
    // An unusable BIOS alone does not call for setup when the game has a hook to prepare one.
    return m->info.bios_selectable && !m->bios_usable && !m->info.bios_prepare;
}

// Not the plain opposite of launcher_model_setup_required(): here the BIOS must be usable even if
// a prepare hook exists, and verdicts 0 and 3 block the way when the game verifies discs.
bool launcher_model_can_finish_setup(const LauncherModel* m) {
    if (!m || m->prep_busy || !m->image_path[0]) return false;
    if (m->info.bios_selectable && !m->bios_usable) return false;
    if (m->info.sources_missing && !m->disc_prepared) return false;
    if (m->info.disc_verify && (m->disc_verdict == 0 || m->disc_verdict == 3)) return false;
    return true;
}

void launcher_model_finish_setup(LauncherModel* m) {
    // Checked again here, so a caller other than the greyed button cannot skip the conditions.
    if (!launcher_model_can_finish_setup(m)) return;
    launcher_model_remember_disc(m);
    m->setup_wizard_open = false;
    m->prep_status[0] = m->setup_error[0] = '\0';
}

// Answers true on two calls in a row for a new error, then false. The first call stores the text
// and sets the count to 1, the second lowers it to 0. It changes state, so call it once a frame.
bool launcher_model_setup_error_reveal(LauncherModel* m) {
    if (!m) return false;
    if (!m->setup_error[0]) {
        // With the error gone the memory goes too, so the same text coming back later is revealed
        // again.
        m->setup_error_last[0] = '\0';
        m->setup_error_reveal_count = 0;
        return false;
    }
    if (std::strcmp(m->setup_error, m->setup_error_last) != 0) {
        put(m->setup_error_last, sizeof m->setup_error_last, m->setup_error);
        m->setup_error_reveal_count = 1;
        return true;
    }
    if (m->setup_error_reveal_count > 0) {
        --m->setup_error_reveal_count;
        return true;
    }
    return false;
}
