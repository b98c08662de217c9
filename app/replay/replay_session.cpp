// The replay session: its state and host, and the per-frame dispatch to the
// recording or the playback. Driven at each frame boundary by the front end.
#include "replay_session.h"

#include <cstdio>
#include <cstring>

#include "psx_attach.h"
#include "psx_replay.h"
#include "replay_session_internal.h"

namespace replay_internal {

ReplaySession s_rs;

}  // namespace replay_internal

using namespace replay_internal;

int replay_session_boundary(int buttons, const uint8_t sticks[4], uint16_t* out_buttons, uint8_t out_sticks[4]) {
    if ((s_rs.state == 1 || s_rs.state == 2) && s_rs.rec) {
        record_boundary(uint16_t(buttons), sticks);
        return 0;
    }
    if (s_rs.state == 3 && s_rs.play) {
        // The anchor loads at a safe point after its request.
        if (host().anchor_load_failed()) {
            end_playback(4, "Replay not played: its anchor state does not load in this build");
            return 0;
        }
        if (!host().anchor_loaded()) {
            if (++s_rs.play->loading_frames >= kAnchorWaitFrames) {
                host().cancel_anchor_load();  // the load must not land after the playback ended
                end_playback(4, "Replay not played: its anchor state does not load in this build");
            }
            return 0;
        }
        s_rs.state = 4;
    }
    if (s_rs.state == 4 && s_rs.play) return play_boundary(buttons, sticks, out_buttons, out_sticks);
    return 0;
}

void replay_session_shutdown() {
    if (s_rs.state == 2 && s_rs.rec) {
        s_rs.state = 0;
        save_or_discard();
    } else if (s_rs.state == 1) {
        free_recording();
    } else if ((s_rs.state == 3 || s_rs.state == 4) && s_rs.play) {
        end_playback(0, nullptr);
    }
    s_rs.state = 0;
}

bool replay_attach_host(const ReplayHostOps* ops) { return psx_ops_attach(s_rs.host, ops, "replay host"); }
const ReplayHostOps& replay_host() { return s_rs.host; }

int replay_session_state() { return s_rs.state; }
int replay_session_last_result() { return s_rs.result; }
bool replay_session_last_saved() { return s_rs.saved; }
int replay_session_owns_p1() { return s_rs.state == 4; }
int replay_session_awaits_anchor() { return s_rs.state == 3 && s_rs.play ? 1 : 0; }
