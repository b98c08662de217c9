// The first-run setup flow: the game's setup hooks run one at a time on the
// preparation thread (kinds 0 prepare disc, 1 rebuild, 2 toolchain, 3 FMV
// PGO, 4 FMV timing, 5 prepare BIOS, 6 import mod content), polled once a
// frame; and the wizard that offers them.
#pragma once

#include <cstdint>

#include "launcher_model.h"

enum LauncherPrepKind : int32_t {
    LAUNCHER_PREP_DISC = 0,
    LAUNCHER_PREP_REBUILD = 1,
    LAUNCHER_PREP_TOOLCHAIN = 2,
    LAUNCHER_PREP_PGO = 3,
    LAUNCHER_PREP_FMV_TIMING = 4,
    LAUNCHER_PREP_BIOS = 5,
    LAUNCHER_PREP_IMPORT = 6,
};

// Starters: false when a job runs or the game offers no hook for it.
// Kind 0 makes `path` the image first.
bool launcher_model_start_prepare_disc(LauncherModel* model, const char* path);
bool launcher_model_begin_rebuild_locked(LauncherModel* model);
bool launcher_model_begin_bios_prepare(LauncherModel* model);
// Kind 6: queued for the provider's import slot and started by the frame
// loop's next call of the second (refusals go to mods_message).
bool launcher_model_import_mod_resource(LauncherModel* model, const char* package_id, const char* feature_id,
                                        const char* resource_id, const char* file);
void launcher_model_start_pending_mod_import(LauncherModel* model);
// Tells the game the setup's disc (or the whole disc set) and BIOS, before
// it works from them.
void launcher_model_persist_setup_choices(const LauncherModel* model);
// The profile-guided rebuild: asked for, it raises a confirmation while no
// job runs; accepted, it starts kind 3 for the image.
void launcher_model_request_pgo_optimize(LauncherModel* model);
void launcher_model_pgo_confirm_cancel(LauncherModel* model);
bool launcher_model_pgo_confirm_accept(LauncherModel* model);
// Completes a finished job (its outcome into prep_status or setup_error) and
// turns the busy indicator; cheap when nothing changed.
void launcher_model_poll_prepare_disc(LauncherModel* model);
// A disc conversion can be cancelled while it runs: the game's hook sees
// morvek_launcher_job_cancel_requested() and ends its outside program.
bool launcher_model_prepare_cancellable(const LauncherModel* model);
bool launcher_model_cancel_prepare(LauncherModel* model);
// Waits for the preparation thread (the window's teardown).
void launcher_setup_join();
// The wizard is wanted at start: the game offers setup and no image is
// chosen, its size is unknown, the title's code is still to be generated
// (sources missing, no disc prepared yet), or a selectable BIOS is neither
// usable nor preparable.
bool launcher_model_setup_required(const LauncherModel* model);
bool launcher_model_can_finish_setup(const LauncherModel* model);
void launcher_model_finish_setup(LauncherModel* model);
// True on the two calls after a new error line (so the wizard scrolls to it).
bool launcher_model_setup_error_reveal(LauncherModel* model);

// "First-run setup" and "Setup progress" (launcher_setup_wizard.cpp), drawn
// over the page every frame.
struct LauncherTheme;
void launcher_draw_setup_wizard(LauncherModel* model, const LauncherTheme& theme);
