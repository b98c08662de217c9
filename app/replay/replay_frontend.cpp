// The replay front end: the run's replay options become session actions at
// the frame boundaries (play at start-up, record from boot, stop after a
// number of frames, fast-forward while playing, exit with a status).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "psx_host_options.h"
#include "psx_mod_runtime.h"
#include "psx_replay.h"
#include "psx_replay_file.h"
#include "replay_session.h"

namespace {

// A frame has two halves: prepare runs before the input is settled and starts playing or
// recording, and observe runs with the final input, records it and notices the end. Playback gets
// its buttons in the first half, recording stores them in the second. The end of a session is seen
// as the session state falling back to 0 between calls, which may queue one exit for the main loop
// to take. Configuration is accepted once until a reset, and shutdown closes it for good.
struct ReplayFrontend {
    bool configured = false;
    bool closed = false;  // shut down: configuration stays closed
    std::string play, record_file, record_path;
    bool boot = false;
    // Starts at -1 so that the first prepare makes it frame 0, the frame on which recording from
    // boot begins.
    int64_t frame = -1;
    int64_t record_at = -1;
    int64_t limit = 0, recorded = 0;
    // fast is the wish from the options; fast_on is true just while a replay plays and is what the
    // frame loop asks for.
    bool fast = false, fast_on = false;
    bool exit_at_end = false;
    int last_state = 0;
    bool active_seen = false;
    bool exit_pending = false;
    int exit_status = 0;
    const char* exit_reason = nullptr;
    bool requested = false;  // the plug-in's recording request
    bool between_frames = false;  // in the frame pass, before port 1's input was observed
};
ReplayFrontend s_fe;

void request_exit(int status, const char* reason) {
    // The first request wins: a failed start keeps its status even if the end of the session is
    // noticed before the exit is taken.
    if (s_fe.exit_pending) return;
    s_fe.exit_pending = true;
    s_fe.exit_status = status;
    s_fe.exit_reason = reason;
}

bool env_is(const char* name, const char* value) {
    const char* v = psx_host_option(name);
    return v && std::strcmp(v, value) == 0;
}

int64_t env_i64(const char* name, int64_t fallback) {
    const char* v = psx_host_option(name);
    if (!v || !*v) return fallback;
    char* end = nullptr;
    const long long n = std::strtoll(v, &end, 10);
    // The text must be a number to its end. "300" is taken, "300x" is reported and gives the
    // fallback, and an empty value gives it silently.
    if (*end) {
        std::fprintf(stderr, "replay: %s=%s ignored (not a whole number)\n", name, v);
        return fallback;
    }
    return n;
}

void clear() {
    // The recording request belongs to the plug-in and survives; the closed flag does not, which
    // is why shutdown sets it after clearing.
    const bool requested = s_fe.requested;
    s_fe = ReplayFrontend{};
    s_fe.requested = requested;
}

}  // namespace

void replay_frontend_options_from_env(const char* cli_play, const char* cli_verdict, int cli_fast,
                                      ReplayFrontendOptions* out) {
    *out = ReplayFrontendOptions{};
    const char* play = psx_host_option("PSX_REPLAY_FILE");
    const char* verdict = psx_host_option("PSX_REPLAY_VERDICT");
    const char* record = psx_host_option("PSX_REPLAY_RECORD_FILE");
    // The command line comes before the environment, and an empty text counts as not given in
    // both.
    out->play_path = cli_play && *cli_play ? cli_play : play && *play ? play : nullptr;
    out->verdict_path = cli_verdict && *cli_verdict ? cli_verdict : verdict && *verdict ? verdict : nullptr;
    out->record_file = record && *record ? record : nullptr;
    // An explicit 0 or 1 decides over the plug-in; another value, or none, leaves the choice to
    // its request.
    if (env_is("PSX_REPLAY_RECORD_BOOT", "0")) out->record_from_boot = 0;
    else if (env_is("PSX_REPLAY_RECORD_BOOT", "1")) out->record_from_boot = 1;
    else out->record_from_boot = replay_recording_requested();
    out->exit_at_end = env_is("PSX_REPLAY_EXIT_AT_END", "1");
    out->fast = cli_fast || env_is("PSX_REPLAY_FAST", "1");
    out->record_at = env_i64("PSX_REPLAY_RECORD_AT", -1);
    out->record_frames = env_i64("PSX_REPLAY_RECORD_FRAMES", 0);
}

void replay_frontend_configure(const ReplayFrontendOptions* o) {
    // Later calls are ignored until a reset, and after a shutdown for good.
    if (!o || s_fe.configured || s_fe.closed) return;
    s_fe.configured = true;
    s_fe.play = o->play_path ? o->play_path : "";
    s_fe.record_file = o->record_file ? o->record_file : "";
    // A replay to play rules out recording from boot, and so does a record file with a start
    // frame: with record_at 300 the recording begins in prepare at frame 300 instead.
    s_fe.boot = s_fe.play.empty() && o->record_from_boot && (s_fe.record_file.empty() || o->record_at < 0);
    s_fe.exit_at_end = o->exit_at_end != 0;
    s_fe.fast = o->fast != 0;
    s_fe.record_at = o->record_at;
    s_fe.limit = o->record_frames > 0 ? o->record_frames : 0;
    replay_session_set_verdict_path(o->verdict_path);
}

int replay_frontend_prepare(int live_buttons, const uint8_t live_sticks[4], uint16_t* out_buttons,
                            uint8_t out_sticks[4]) {
    if (!s_fe.configured) return 0;
    ++s_fe.frame;
    if (!s_fe.play.empty()) {
        // The path is cleared before the attempt, so playing is tried once and a failure is not
        // repeated on the next frame.
        const std::string path = s_fe.play;
        s_fe.play.clear();
        if (!replay_session_play_file(path.c_str()) && s_fe.exit_at_end) request_exit(4, "replay_not_played");
    }
    // The frame must match exactly, so the start is tried once. A failure also drops the file
    // name.
    if (!s_fe.boot && !s_fe.record_file.empty() && s_fe.record_at >= 0 && s_fe.record_at == s_fe.frame) {
        s_fe.record_path = s_fe.record_file;
        if (!replay_session_record_to(s_fe.record_path.c_str())) {
            s_fe.record_path.clear();
            s_fe.record_file.clear();
            if (s_fe.exit_at_end) request_exit(5, "replay_not_recorded");
        }
    }
    if (s_fe.boot && s_fe.frame == 0) {
        s_fe.record_path = s_fe.record_file;
        if (s_fe.record_path.empty()) {
            char path[1024];
            replay_host().boot_path(path, sizeof path);
            s_fe.record_path = path;
            // An empty path here means that no name could be made; the message is shown and the
            // test below then skips the recording.
            if (s_fe.record_path.empty()) replay_host().osd("Replay not recorded: no save folder for this game", 2600);
        }
        if (s_fe.record_path.empty() || !replay_session_record_power_on(s_fe.record_path.c_str())) {
            s_fe.record_path.clear();
            if (s_fe.exit_at_end) request_exit(5, "replay_not_recorded");
        }
    }
    const int state = replay_session_state();
    if (state == 1 || state == 2) {
        // Remembered at once because observe may already find the session ended. Without it a
        // recording that starts and stops within one frame would leave last_state at 0 and its end
        // would go unnoticed.
        if (!s_fe.active_seen) s_fe.last_state = state;
        s_fe.active_seen = true;
        // The boundary is only prepared here, as the final input is not known yet. observe
        // completes it with the buttons the frame really uses.
        replay_session_prepare_record_boundary();
        return 0;
    }
    if (state == 3 || state == 4) {
        s_fe.active_seen = true;
        // In playback the session fills the output buttons and sticks, and its result tells the
        // caller whether to use them.
        return replay_session_boundary(live_buttons, live_sticks, out_buttons, out_sticks);
    }
    return 0;
}

void replay_frontend_observe(uint16_t buttons, const uint8_t sticks[4]) {
    // The frame just recorded has not run yet: no checkpoint fits until the next pass.
    s_fe.between_frames = false;
    if (!s_fe.configured) return;
    int state = replay_session_state();
    if (state == 1 || state == 2) {
        uint16_t unused_b = 0;
        uint8_t unused_s[4];
        replay_session_boundary(buttons, sticks, &unused_b, unused_s);
        // Frames count once the state is 2 after the boundary. With a limit of 3 the third such
        // frame is stored and then the recording stops; a limit of 0 sets no end.
        if (replay_session_state() == 2 && s_fe.limit > 0 && ++s_fe.recorded >= s_fe.limit)
            replay_session_stop_record();
    }
    // Read again, since the boundary or the stop above may have ended the session within this
    // call.
    state = replay_session_state();
    if (s_fe.fast) s_fe.fast_on = state == 3 || state == 4;
    // The end is the step from a nonzero state to 0, so a run that has neither played nor recorded
    // does not exit here.
    if (s_fe.exit_at_end && state == 0 && s_fe.last_state != 0) {
        int status;
        if (s_fe.last_state >= 3) {
            // After playback, result 1 exits with 0, result 2 with 3 and another with 4. After
            // recording the status is 0 when the file was saved and 5 when it was not.
            const int r = replay_session_last_result();
            status = r == 1 ? 0 : r == 2 ? 3 : 4;
        } else {
            status = replay_session_last_saved() ? 0 : 5;
        }
        request_exit(status, "replay_end");
    }
    s_fe.last_state = state;
}

bool replay_frontend_take_exit(int* status, const char** reason) {
    // An exit is handed out once. Without one the outputs are left untouched and the capture is
    // not finished.
    if (!s_fe.exit_pending) return false;
    s_fe.exit_pending = false;
    *status = s_fe.exit_status;
    *reason = s_fe.exit_reason;
    // The capture is finished first: a replay that ended well still ends the
    // run with 2 when the capture could not write its files.
    if (replay_host().finish_capture() && *status == 0) {
        *status = 2;
        *reason = "capture-output-failed";
    }
    return true;
}

int replay_frontend_fast_forward() { return s_fe.fast_on ? 1 : 0; }

void replay_frontend_reset() {
    // The session is shut down while the front end's state still stands; after the clear a new
    // configuration is accepted.
    replay_session_shutdown();
    replay_session_set_verdict_path(nullptr);
    clear();
}

void replay_frontend_shutdown() {
    // Must come before the reset, which ends the session and clears the flag. A checkpoint fits
    // just between the start of the pass and observe.
    if (s_fe.between_frames) replay_session_checkpoint_at_boundary();
    replay_frontend_reset();
    s_fe.closed = true;
}

void replay_frontend_pass(int inside) { s_fe.between_frames = inside != 0; }

int replay_frontend_configured() { return s_fe.configured ? 1 : 0; }
int64_t replay_frontend_frame() { return s_fe.frame; }

void replay_recording_request(int on) { s_fe.requested = on != 0; }
int replay_recording_requested() { return s_fe.requested ? 1 : 0; }
void replay_on() { replay_recording_request(1); }
void replay_off() { replay_recording_request(0); }

// Its session reset drops the request; a package feature naming it asks for
// a recording from power-on. Registered before main, in this object the
// program links for its other symbols, so the plug-in audit counts it.
namespace {
// The activation is registered only when the reset registration succeeded, so the request cannot
// be switched on without a reset to drop it.
[[maybe_unused]] const bool s_replay_plugin_registered =
    psx_mod_register_session_reset_plugin("psx.playable-replays", replay_off) &&
    psx_mod_register_activation_plugin("psx.playable-replays", replay_on);
}  // namespace
