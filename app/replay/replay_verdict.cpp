// The verdict of a playback: how it ended (in sync, out of sync, taken over,
// refused or incomplete), the END comparison after its last frame, and the
// verdict file written for each end.
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "replay_session.h"
#include "replay_session_internal.h"

namespace replay_internal {

// Reads its figures from the live playback, so callers run it before they reset s_rs.play. Without
// a playback a static empty one stands in: the counts are zero, the texts empty and code_set_match
// -1. The string fields only borrow pointers into that playback. An empty verdict path means no
// file is written.
void write_verdict(int result, const char* reason) {
    if (s_rs.verdict_path.empty()) return;
    static const Playback kNone{};
    const Playback& p = s_rs.play ? *s_rs.play : kNone;
    ReplayVerdict v{};
    v.result = result;
    v.frames_played = p.played;
    v.frames_total = p.total;
    // -1 stands for no divergence because 0 is a real frame number: recordings take a digest at
    // frame 0 too.
    v.first_divergence_frame = p.diverged ? int64_t(p.first_frame) : -1;
    v.divergence_parts = p.first_parts;
    v.parts_seen = p.parts_seen;
    v.digests_checked = p.checked;
    v.end_reached = p.end_reached;
    v.end_cycle = p.end_cycle;
    v.recorded_end_cycle = p.recorded_end_cycle;
    v.differing_ram_pages = p.differing_pages;
    v.recorded_build = p.recorded_build.c_str();
    v.player_build = p.player_build.c_str();
    v.recorded_exe = p.recorded_exe.c_str();
    v.player_exe = p.player_exe.c_str();
    v.recorded_platform = p.recorded_platform.c_str();
    v.player_platform = p.player_platform.c_str();
    v.recorded_codegen = p.recorded_codegen.c_str();
    v.player_codegen = p.player_codegen.c_str();
    v.cross_platform = p.cross_platform;
    v.power_on = p.power_on;
    v.recorded_code_units = p.recorded_units.c_str();
    v.player_code_units = p.player_units.c_str();
    v.recorded_code_digest = p.recorded_digest.c_str();
    v.player_code_digest = p.player_digest.c_str();
    v.code_set_match = p.code_set_match;
    v.code_log_events = p.code_log_events;
    v.code_units_missing_at_start = p.missing_at_start;
    v.native_unit_unavailable = nullptr;
    v.replay = p.path.c_str();
    v.reason = reason ? reason : "";
    replay_verdict_write(s_rs.verdict_path.c_str(), &v);  // a failed write is silent
}

// The verdict goes first because it needs the playback that is freed below. Each host change is
// undone only if its flag says this playback made it. A null message, as shutdown passes, shows
// nothing on screen.
void end_playback(int result, const char* message) {
    write_verdict(result, message);
    if (s_rs.play) {
        if (s_rs.play->paced) host().code_capture_schedule(0);
        if (s_rs.play->admitting && host().code_admit) host().code_admit(false);
        if (s_rs.play->settings_switched) host().settings_restore();
        if (s_rs.play->cards_installed) host().cards_restore();
    }
    // References into the playback dangle from here on, so finish_end must not touch its argument
    // after calling this.
    s_rs.play.reset();
    s_rs.result = result;
    s_rs.state = 0;
    if (message && *message) host().osd(message, 2400);
}

// Leaves s_rs.state alone and runs none of the host restores in end_playback, so it suits only a
// playback that has not switched anything yet. The 0 lets a caller return the refusal directly.
int refuse_play(const char* message) {
    char text[1200];
    std::snprintf(text, sizeof text, "Replay not played: %s", message);
    std::fprintf(stderr, "replay: %s\n", text);
    host().osd(text, 2600);
    s_rs.result = 4;
    // The verdict of a refusal before the frames were taken counts none.
    if (s_rs.play) s_rs.play->total = 0;
    write_verdict(4, text);
    s_rs.play.reset();
    return 0;
}

// Must run before the machine advances past the last frame, as it hashes the current RAM and cycle
// count.
void finish_end(Playback& p) {
    auto now = std::make_unique<ReplayCheckpoint>();
    replay_file_checkpoint(p.played, host().ram(), host().cycle(), now.get());
    p.end_reached = true;
    p.end_cycle = now->cycle;
    p.recorded_end_cycle = p.end->cycle;
    for (uint32_t i = 0; i < REPLAY_PAGES; ++i) p.differing_pages += now->page_hashes[i] != p.end->page_hashes[i];
    const bool ram_same = std::memcmp(now->ram_sha256, p.end->ram_sha256, 32) == 0;
    // Bit 1 of parts_seen does not count against the result: a value of 2 can still be in sync,
    // while 3 leaves bit 0 set and cannot.
    const bool in_sync = ram_same && p.end_cycle == p.recorded_end_cycle && (p.parts_seen & ~2u) == 0;
    char parts[24];
    replay_parts_name(p.diverged ? p.first_parts : 0, parts);
    std::printf(
        "replay_end: frames=%u result=%s cycle=%llu recorded_cycle=%llu differing_pages=%u digests_checked=%u "
        "first_divergence=%d divergence_parts=%s\n",
        p.played, in_sync ? "in_sync" : "out_of_sync", (unsigned long long)p.end_cycle,
        (unsigned long long)p.recorded_end_cycle, p.differing_pages, p.checked, p.diverged ? int(p.first_frame) : -1,
        parts);
    std::fflush(stdout);
    if (in_sync) return end_playback(1, "Replay finished (in sync)");
    char text[160];
    // The unsigned difference wraps and the cast makes it signed: ending at 1000 against a
    // recorded 1005 shows -5.
    std::snprintf(text, sizeof text, "Replay finished (out of sync: %u RAM pages, cycle %+lld)", p.differing_pages,
                  (long long)(p.end_cycle - p.recorded_end_cycle));
    end_playback(2, text);
}

}  // namespace replay_internal

using namespace replay_internal;

void replay_session_set_verdict_path(const char* path) {
    // A null path or one of 1024 characters or more becomes empty, which turns verdict files off.
    s_rs.verdict_path = path && std::strlen(path) < 1024 ? path : "";
}
