// The replay session's shared state: what a recording and a playback hold,
// the session record that owns them, and the steps the recording, playback,
// verdict and per-frame dispatch files call in each other. State 0 idle,
// 1 arming an anchor, 2 recording, 3 loading an anchor, 4 playing.
//
// Rules of replays: the frame pass calls `replay_frontend_prepare` before the
// frame's input reaches the ports, `replay_frontend_observe` after, and
// `replay_frontend_take_exit`. The session reaches the rest of the program
// only through one `ReplayHostOps` table (psx_replay.h; the program's is
// filled by replay_host.cpp and attached once a session, tests attach
// tests/support/replay_fake_host.h). The file format, the identity, the
// verdict's form and the state digest are runtime/replay/.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "psx_replay.h"
#include "psx_replay_file.h"
#include "psx_replay_identity.h"

namespace replay_internal {

inline constexpr size_t kCardsBytes = 2 * size_t(REPLAY_CARD_BYTES);
// An anchor to take or load waits at most this many boundaries (30 s of
// guest time): counted in frames, so the outcome never depends on the host.
inline constexpr uint32_t kAnchorWaitFrames = 1800;

struct Recording {
    std::string path;
    ReplayIdentity identity{};
    char settings[REPLAY_MAX_SETTINGS + 1] = {};
    char product[REPLAY_MAX_PRODUCT + 1] = {};
    uint64_t profile = 0;
    std::vector<uint8_t> frames;  // 6 bytes a frame, sized once for the longest recording
    uint32_t frame_count = 0, step_count = 0;
    std::vector<ReplayDigest> digests;
    uint32_t digest_count = 0;
    std::unique_ptr<ReplayCheckpoint> latest;
    bool have_checkpoint = false;
    std::vector<uint8_t> cards;
    uint32_t card_mask = 0;
    std::vector<uint8_t> anchor;  // anchored recordings: the state before the first frame
    char code_set[REPLAY_MAX_CODE_SET + 1] = {};
    std::string code_log;
    size_t code_log_committed = 0;
    bool code_log_full = false;
    bool stop_requested = false, prepared = false;
    uint32_t arming_frames = 0;
};

// One line of a code log: at `frame`, a unit indexed (I), loaded (L), there
// at the start (S), a rescan (R) or a pacing mark (A, K, C).
struct CodeEvent {
    uint32_t frame;
    char kind;
    std::string name;
};

struct Playback {
    std::string path;
    std::vector<ReplayStep> steps;
    uint32_t step = 0, left = 0, played = 0, total = 0;
    std::vector<ReplayDigest> digests;
    uint32_t next_digest = 0, checked = 0;
    bool diverged = false;
    uint32_t first_frame = 0, first_parts = 0, parts_seen = 0;
    std::unique_ptr<ReplayCheckpoint> end;
    bool end_reached = false;
    uint64_t end_cycle = 0, recorded_end_cycle = 0;
    uint32_t differing_pages = 0;
    bool takeover_armed = false;
    bool power_on = false, cards_installed = false, settings_switched = false;
    int64_t code_log_events = -1;
    // A paced code log (its A event; 2 with K): the frames of its C events,
    // where this playback captures as the recording did.
    int paced = 0;
    std::vector<uint32_t> capture_frames;
    uint32_t next_capture = 0;
    std::string recorded_build, player_build, recorded_exe, player_exe, recorded_platform, player_platform,
        recorded_codegen, player_codegen;
    bool cross_platform = false;
    std::string recorded_units, recorded_digest, player_units, player_digest;
    int code_set_match = -1;
    uint32_t missing_at_start = 0;
    // Units the recording named after a capture are not all in the cache:
    // this playback's compiles at the captures make them.
    bool rebuild = false;
    std::vector<CodeEvent> code_events;  // the ones still to come
    size_t next_code_event = 0;
    bool admitting = false;
    std::string settings;  // switched as the first frame is fed
    std::vector<uint8_t> anchor;
    uint32_t loading_frames = 0;
};

struct ReplaySession {
    ReplayHostOps host{};
    int state = 0;
    int result = 0;
    bool saved = false;  // the last recording reached its file
    std::string verdict_path;
    std::unique_ptr<Recording> rec;
    std::unique_ptr<Playback> play;
};
extern ReplaySession s_rs;

inline const ReplayHostOps& host() { return s_rs.host; }

// Recording (replay_recording.cpp).
void free_recording();
void save_or_discard();
// A final checkpoint at the current frame unless the latest is there.
void checkpoint_now(Recording& r);
void prepare_record_boundary();
void record_boundary(uint16_t buttons, const uint8_t sticks[4]);

// The code log's start (the loader's units, then A and K) and its watch.
void code_log_start(Recording& r);

// Playback (replay_playback.cpp).
int play_file(const char* path);
int play_boundary(int live_buttons, const uint8_t live_sticks[4], uint16_t* out_buttons, uint8_t out_sticks[4]);

// The verdict (replay_verdict.cpp): how a playback ends and what it reports.
void write_verdict(int result, const char* reason);
void end_playback(int result, const char* message);
// 0, with the refusal shown, printed and in the verdict.
int refuse_play(const char* message);
// The END comparison after the last frame, and the playback's end with it.
void finish_end(Playback& p);

}  // namespace replay_internal
