/*
 * Asks a mod provider whether its selection must be committed before play and, if so, runs that
 * commit on a worker thread. request() calls prepare and fills in the job, start() launches the
 * worker on body(), and join() collects it before the job is reused or destroyed. Progress passes
 * between the threads under the lock. The worker writes its result and error text before it stores
 * done, so a reader must see done set before it reads them.
 */
#include "launcher_mod_commit.h"

#include <cstdio>
#include <exception>

namespace {

constexpr char kFailed[] = "The mod operation failed.";

template <size_t N>
void put(char (&dst)[N], const char* text) {
    std::snprintf(dst, N, "%s", text && *text ? text : "");
}

const char* provider_error(const char* (*error)(void*), void* user) {
    const char* e = error ? error(user) : nullptr;
    return e && *e ? e : kFailed;
}

}  // namespace

// The key is copied first because only that can throw; on failure the earlier observation stays
// whole.
bool LauncherModPreparation::observe(const MorvekLauncherCModProvider* provider, const char* key, uint64_t revision) {
    try {
        observed_key = key ? key : "";
    } catch (const std::exception& e) {
        put(error_text, *e.what() ? e.what() : kFailed);
        return false;
    }
    observed_provider = provider;
    observed_revision = revision;
    observed = true;
    callback_failed = false;
    return true;
}

// From prepare, 1 means nothing to do and 0 means a commit is needed; other answers are errors.
int LauncherModPreparation::request(const MorvekLauncherCModProvider* p, const char* key, bool launch) {
    error_text[0] = '\0';
    if (!p || !p->prepare) return 3;
    int32_t answer = 0;
    try {
        answer = p->prepare(p->user_data, key ? key : "", key ? key : "", launch ? 1 : 0);
    } catch (const std::exception& e) {
        put(error_text, *e.what() ? e.what() : kFailed);
        callback_failed = true;
        return 3;
    } catch (...) {
        put(error_text, "The mod preparation callback raised an exception.");
        callback_failed = true;
        return 3;
    }
    if (answer == 1) return 1;
    if (answer != 0) {
        put(error_text, provider_error(p->error, p->user_data));
        return 3;
    }
    for_launch = launch;
    if (!p->commit || job.active) return 3;
    // Assigning a new thread over one still joinable would end the program.
    job.join();  // the previous worker, before the job runs again
    job.key = key ? key : "";
    job.commit = p->commit;
    job.commit_with_progress = p->commit_with_progress;
    job.error = p->error;
    job.user_data = p->user_data;
    job.stop_requested = false;
    {
        std::lock_guard<std::mutex> l(job.lock);
        job.progress_text[0] = '\0';
        job.progress = -1;
    }
    job.error_text[0] = '\0';
    job.succeeded = false;
    job.done = false;
    job.active = job.start_pending = true;
    return 2;
}

// If no thread can be created, done is set here, as no worker will do it.
bool LauncherModCommitJob::start() {
    start_pending = false;
    try {
        worker = std::thread([this] { body(); });
    } catch (const std::exception& e) {
        put(error_text, *e.what() ? e.what() : kFailed);
        done = true;
        return false;
    }
    return true;
}

void LauncherModCommitJob::join() {
    if (worker.joinable()) worker.join();
}

// Runs on the committing thread; answering 0 asks the commit to stop. A fraction outside 0 to 1,
// such as 1.5, is stored as -1.
int32_t LauncherModCommitJob::report(void* context, double fraction, const char* text) {
    auto* job = static_cast<LauncherModCommitJob*>(context);
    if (!job || job->stop_requested) return 0;
    {
        std::lock_guard<std::mutex> l(job->lock);
        job->progress = fraction >= 0 && fraction <= 1 ? float(fraction) : -1.0f;
        put(job->progress_text, text);
    }
    return job->stop_requested ? 0 : 1;
}

// Catches everything, since an exception leaving a thread ends the program.
void LauncherModCommitJob::body() {
    try {
        const int32_t r = commit_with_progress ? commit_with_progress(user_data, key.c_str(), report, this)
                                               : commit(user_data, key.c_str());
        succeeded = r != 0;
        if (!succeeded) put(error_text, provider_error(error, user_data));
    } catch (const std::exception& e) {
        succeeded = false;
        put(error_text, *e.what() ? e.what() : kFailed);
    } catch (...) {
        succeeded = false;
        put(error_text, "The mod operation raised an exception.");
    }
    // Last, with release order, so that an acquiring reader also sees the result.
    done.store(true, std::memory_order_release);
}
