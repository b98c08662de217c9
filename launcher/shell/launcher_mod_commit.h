// The mod commit before play, on a worker thread while the window stays
// live: the preparation remembers for which provider, disc and selection
// revision it was asked; its job runs the provider's commit and reports
// progress under its lock.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

#include "morvek_launcher.h"

struct LauncherModCommitJob {
    std::thread worker;
    std::atomic<bool> done{false};
    std::atomic<bool> stop_requested{false};
    std::mutex lock;  // progress and progress_text
    float progress = -1;
    char progress_text[1024] = {};
    bool active = false;
    bool start_pending = false;
    bool succeeded = false;
    int32_t (*commit)(void* user, const char* disc) = nullptr;
    int32_t (*commit_with_progress)(void* user, const char* disc,
                                    int32_t (*report)(void* context, double fraction, const char* text),
                                    void* context) = nullptr;
    const char* (*error)(void* user) = nullptr;
    void* user_data = nullptr;
    std::string key;
    char error_text[1024] = {};

    // Starts the worker of a set-up job; false (with the reason as the error
    // text and done set) when the thread could not start.
    bool start();
    // Joins a worker that ran; safe when none did.
    void join();
    // The progress sink handed to commit_with_progress (context: the job).
    static int32_t report(void* context, double fraction, const char* text);
    bool cancellable() const { return commit_with_progress != nullptr; }
    ~LauncherModCommitJob() { join(); }

  private:
    void body();
};

struct LauncherModPreparation {
    LauncherModCommitJob job;
    const MorvekLauncherCModProvider* observed_provider = nullptr;
    std::string observed_key;
    uint64_t observed_revision = 0;
    bool observed = false;
    bool for_launch = false;
    bool callback_failed = false;
    char error_text[1024] = {};

    bool observe(const MorvekLauncherCModProvider* provider, const char* key, uint64_t revision);
    // 1 nothing to do, 2 a commit job is set up, 3 failed (the error text, possibly empty).
    int request(const MorvekLauncherCModProvider* provider, const char* key, bool for_launch);
};

// PLAY's commit through the table's progress slot, on the frame loop's own
// thread (the table is not shared with another): every report draws one
// frame of "Preparing game" with the report's text, reads the window's
// events and steps the script; Cancel, the window's close or the script's
// end answer 0, and the commit stops. The commit's answer.
int32_t launcher_commit_with_progress(const MorvekLauncherCModProvider* provider, const char* disc);
