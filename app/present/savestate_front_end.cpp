#include "savestate_front_end.h"

#include <cstdio>

#include "gr_backend.h"
#include "psx_capture.h"
#include "psx_cdrom.h"
#include "psx_debug_server.h"
#include "psx_dynres.h"
#include "psx_frame_present.h"
#include "psx_frame_pacing.h"
#include "psx_gpu.h"
#include "psx_mod_runtime.h"
#include "psx_host_audio.h"
#include "psx_host_input.h"
#include "psx_host_time.h"
#include "psx_input_services.h"
#include "psx_mdec.h"
#include "psx_overlay_images.h"
#include "psx_pause_loops.h"
#include "psx_perf_diag.h"
#include "psx_replay.h"
#include "psx_rewind.h"
#include "psx_savestate.h"

namespace {

void hook_refused(int op, int slot, const char* message) { psx_frontend_on_savestate_refused(op, slot, message); }
void hook_notify(int op, int slot, int ok) { psx_frontend_on_savestate_notify(op == 1, slot, ok); }
void hook_loaded() { psx_frontend_on_savestate_loaded(); }

// Rewind's lines go on screen and into the log.
void rewind_show(const char* text, uint32_t ms) {
    host_osd_show(text, ms);
    std::printf("psxmorvek: %s\n", text ? text : "");
    std::fflush(stdout);
}

}  // namespace

int savestate_submit_slot(int slot, int save) {
    if (save) return savestate_request_save(slot) ? 1 : 0;
    // A run without a title program has no slots to look at.
    if (!savestate_configured()) {
        host_osd_show("Save states need this disc's title configuration", 1800);
        return 0;
    }
    if (!savestate_slot_exists(slot)) {
        char text[64];
        if (slot == SAVESTATE_QUICK_SLOT) std::snprintf(text, sizeof text, "No quick save exists");
        else std::snprintf(text, sizeof text, "Slot %d is empty", slot + 1);
        host_osd_show(text, 1200);
        return 0;
    }
    input_guard_arm(psx_host_mono_ms());  // the key that asked stays away from the loaded game
    return savestate_request_load(slot) ? 1 : 0;
}

void savestate_front_end_install() {
    static const SavestateFrontendOps kOps = {.refused = hook_refused, .notify = hook_notify, .loaded = hook_loaded};
    savestate_attach_frontend(&kOps);
    static const RewindFrontendOps kRewind = {.show = rewind_show, .loaded = hook_loaded};
    psx_rewind_attach_frontend(&kRewind);
}

void psx_frontend_on_savestate_notify(int is_load, int slot, int ok) {
    const bool quick = slot == SAVESTATE_QUICK_SLOT;
    char text[64];
    if (!is_load) {
        if (quick) std::snprintf(text, sizeof text, ok ? "Quick saved" : "Quick save failed");
        else std::snprintf(text, sizeof text, ok ? "Saved slot %d" : "Save failed slot %d", slot + 1);
    } else {
        if (quick) std::snprintf(text, sizeof text, ok ? "Quick loaded" : "Quick load failed");
        else std::snprintf(text, sizeof text, ok ? "Loaded slot %d" : "Load failed slot %d", slot + 1);
    }
    if (!is_load && ok) psx_savestate_menu_note_slots_changed();
    if (is_load && ok) input_guard_arm(psx_host_mono_ms());
    host_osd_show(text, 2000);
}

void psx_frontend_on_savestate_refused(int, int, const char* message) { host_osd_show(message ? message : "", 3000); }

// The guest's timeline jumped: pace and hear it afresh.
void psx_frontend_on_savestate_loaded() {
    // A route waiting for a load starts now; an armed fingerprint restarts.
    debug_server_note_savestate_loaded();
    PSXMorvekV4::mod_runtime_on_savestate_loaded();
    replay_session_on_state_restore();
    s_frame_pacer.deadline_ticks = 0;
    host_audio_request_resync();
    dynres_request_hold(2.0);
    present_stage_force_next();  // the loaded picture shows even when it is blank
    // A replay's anchor just landed: the capture's next frame is the anchor's
    // picture from the restored VRAM, not the power-on frame staged before it.
    if (replay_session_awaits_anchor() && psx_capture_wants_readback()) present_stage_capture_only();
    post_load_probe_on_state_loaded();
}

// A match's rollback load, mid-match and often inside a replay: the match's
// pacing and audio run on (a reset would cut the sound at every episode and
// fight the match's present gate). The renderers take the loaded VRAM, and
// the next presents are held until the loaded machine has drawn frames of
// its own: longer over a 24-bit display, a movie or a CD stream, whose
// pictures settle slower.
void psx_frontend_on_rb_snap_loaded() {
    const int media = gpu_display_is_depth24() || mdec_recently_active(8) || cdrom_xa_stream_active();
    present_stage_hold_after_rb_load(media ? kRbLoadMediaHold : kRbLoadHold, media);
    gr_restage_vram();
}

// Not a player's load: the debug server's routes and a replay's anchor stay
// as they were; the host's pacing, audio and picture resync.
void psx_frontend_on_selfcheck_snap_loaded() {
    s_frame_pacer.deadline_ticks = 0;
    host_audio_request_resync();
    dynres_request_hold(2.0);
    present_stage_force_next();
}
