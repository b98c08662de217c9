// Playing a replay back: the file read and checked against this build, the
// recorded input fed frame by frame with its state digests compared, and the
// player's takeover.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "psx_host_open.h"
#include "replay_session.h"
#include "replay_session_internal.h"

namespace replay_internal {
namespace {

// Succeeds only when all n bytes arrive: a short read counts as failure, and out may then be
// partly filled.
bool read_at(std::FILE* f, uint64_t pos, void* out, size_t n) {
    return std::fseek(f, long(pos), SEEK_SET) == 0 && std::fread(out, 1, n, f) == n;
}

// Tells whether a unit name from the log may be handed to the host. It must be a relative path of
// at most 767 characters with no "..", "//" or "/./" in it. The final character loop also turns
// away backslashes, colons and spaces, so a drive path such as "C:x.dll" fails.
bool unit_name_ok(const std::string& n) {
    if (n.size() >= 768 || n.empty() || n[0] == '/' || n.rfind("./", 0) == 0) return false;
    if (n.find("..") != std::string::npos || n.find("/./") != std::string::npos || n.find("//") != std::string::npos)
        return false;
    // The size tests are strict, so a bare ".dll" or ".so" with nothing before it is refused.
    const bool ext = (n.size() > 4 && n.compare(n.size() - 4, 4, ".dll") == 0) ||
                     (n.size() > 3 && n.compare(n.size() - 3, 3, ".so") == 0);
    if (!ext) return false;
    // The cast matters: isalnum is undefined for a negative char, which a byte above 0x7F can be.
    for (char c : n)
        if (!(std::isalnum(uint8_t(c)) || c == '-' || c == '.' || c == '/' || c == '_')) return false;
    return true;
}

// The code log's lines; false when it is damaged.
bool parse_code_log(const std::string& text, uint32_t frames, std::vector<CodeEvent>* events, bool* paced) {
    *paced = false;
    size_t at = 0;
    bool a_seen = false;
    uint32_t last = 0;
    while (at < text.size()) {
        const size_t e = text.find('\n', at);
        if (e == std::string::npos) return false;
        const std::string line = text.substr(at, e - at);
        at = e + 1;
        size_t p = 0;
        uint64_t frame = 0;
        // Stopping once frame passes frames keeps a long digit string from overflowing. With
        // frames = 500, "99999999" stops at 999 and the next test refuses it. That test also
        // demands that frames never go down from line to line, which the playback cursors rely on.
        while (p < line.size() && std::isdigit(uint8_t(line[p])) && frame <= frames)
            frame = frame * 10 + (line[p++] - '0');
        if (p == 0 || frame > frames || frame < last) return false;
        if (p + 4 > line.size() || line[p] != ' ' || line[p + 1] == 0 || line[p + 2] != ' ') return false;
        const char kind = line[p + 1];
        const std::string name = line.substr(p + 3);
        if (name.empty()) return false;
        // True for an empty list too. It fixes the order of the head of the log: the 'S' lines
        // first, then at most one 'A', all at frame 0. play_file depends on this when it consumes
        // the 'S' events as one leading run.
        const bool only_s_before =
            std::all_of(events->begin(), events->end(), [](const CodeEvent& ev) { return ev.kind == 'S'; });
        switch (kind) {
            case 'S':
                if (frame != 0 || !only_s_before || !unit_name_ok(name)) return false;
                break;
            case 'A':
                if (frame != 0 || !only_s_before || a_seen || name != "-") return false;
                a_seen = true;
                *paced = true;
                break;
            // Must come directly after the 'A' line, so there can be at most one.
            case 'K':
                if (frame != 0 || events->empty() || events->back().kind != 'A' || name != "-") return false;
                break;
            // A capture is accepted only in a log whose 'A' line has already been read.
            case 'C':
                if (!*paced || name != "-") return false;
                break;
            case 'I':
            case 'L':
                if (!unit_name_ok(name)) return false;
                break;
            case 'R':
                if (name != "-") return false;
                break;
            default: return false;
        }
        last = uint32_t(frame);
        events->push_back({uint32_t(frame), kind, name});
    }
    return true;
}

// Reads and checks the parts of the file that lie behind the parsed header, filling p and cards.
// Returns null on success or the reason for the refusal. It changes nothing in the running
// machine, so the caller can still refuse cheaply.
const char* load_replay(Playback& p, std::FILE* f, ReplayFileInfo& info, std::vector<uint8_t>& cards) {
    if (info.power_on && !host().at_power_on()) return "it starts at power-on: play it from startup";
    if (info.anchor_present) {
        // The length comes from the file, so it is bounded before it sizes the buffer.
        if (info.anchor_len > REPLAY_MAX_ANCHOR) return "cannot read the anchor";
        p.anchor.resize(size_t(info.anchor_len));
        if (!read_at(f, info.anchor_pos, p.anchor.data(), p.anchor.size())) return "cannot read the anchor";
    }
    if (!info.cards_present) return "its memory card images are missing";
    // Only the slots set in card_mask are stored, one after another, while cards has a fixed place
    // for each slot. With mask 2, the first stored image goes to offset REPLAY_CARD_BYTES and slot
    // 0 stays zero.
    cards.assign(kCardsBytes, 0);
    size_t next = 0;
    for (int slot = 0; slot < 2; ++slot)
        if (info.card_mask & (1u << slot)) {
            if (!read_at(f, info.cards_pos + next, cards.data() + size_t(slot) * REPLAY_CARD_BYTES, REPLAY_CARD_BYTES))
                return "cannot read the memory cards";
            next += REPLAY_CARD_BYTES;
        }
    p.digests.resize(info.digest_count);
    // Each record is 20 bytes, copied straight over the struct, so ReplayDigest must keep the
    // layout of the file. Frames must rise strictly because play_boundary walks them with one
    // cursor and an equality test. A frame equal to frame_count is allowed: it is the state after
    // the last input.
    for (uint32_t i = 0; i < info.digest_count; ++i) {
        uint8_t b[20];
        if (!read_at(f, info.digest_pos + 20ull * i, b, 20)) return "cannot read the state digests";
        ReplayDigest& d = p.digests[i];
        std::memcpy(&d, b, 20);
        if (d.frame > info.frame_count || (i && d.frame <= p.digests[i - 1].frame)) return "state digest order";
    }
    if (info.code_log_len) {
        std::string log(size_t(info.code_log_len), '\0');
        if (!read_at(f, info.code_log_pos, log.data(), log.size())) return "cannot read the code log";
        std::vector<CodeEvent> events;
        bool paced = false;
        // An embedded zero byte is refused because the names are later passed on as C strings,
        // which would end there.
        if (log.find('\0') != std::string::npos || !parse_code_log(log, info.frame_count, &events, &paced))
            return "its code log is damaged";
        p.code_log_events = int64_t(events.size());
        if (paced) p.paced = events.size() > 1 && events[1].kind == 'K' ? 2 : 1;
        for (const CodeEvent& e : events)
            if (e.kind == 'C') p.capture_frames.push_back(e.frame);
        // Every unit the recording named must be in this cache, except one
        // a power-on replay names after a capture: this playback's own
        // compile at that capture makes it again (a later compile of the
        // same code window may have replaced it in the cache since).
        uint32_t missing = 0;
        bool captured = false;
        for (const CodeEvent& e : events) {
            captured = captured || e.kind == 'C';
            if ((e.kind == 'S' || e.kind == 'I' || e.kind == 'L') &&
                !(host().code_unit && host().code_unit(e.name.c_str(), false) > 0)) {
                if (captured && info.power_on) {
                    p.rebuild = true;
                    continue;
                }
                std::fprintf(stderr, "replay: native code unit %s (frame %u) is missing from the cache\n",
                             e.name.c_str(), e.frame);
                ++missing;
            }
        }
        // A paced replay is refused when units are missing; one without pacing plays on.
        if (missing && paced)
            return info.power_on ? "a native unit from before the first capture is missing from the cache"
                                 : "this anchored replay needs its recorded native units in the cache";
        p.code_events = std::move(events);
        p.missing_at_start = missing;
    }
    return nullptr;
}

// The first matching case wins for the notice: another platform, another build, other compiled
// code, then the plain message. Only a code_set_match of exactly 0 warns; a negative value means
// no comparison was possible.
void announce(const Playback& p, bool other_build) {
    if (p.cross_platform) {
        char t[200];
        std::snprintf(t, sizeof t, "Replay from the same build on another platform (%s)", p.recorded_platform.c_str());
        host().osd(t, 2600);
    } else if (other_build) {
        host().osd("Replay from a different build: it may go out of sync", 2600);
        std::fprintf(stderr, "replay: recorded on build %s (exe %s), this is %s (exe %s)\n", p.recorded_build.c_str(),
                     p.recorded_exe.empty() ? "?" : p.recorded_exe.c_str(), p.player_build.c_str(),
                     p.player_exe.empty() ? "?" : p.player_exe.c_str());
    } else if (p.code_set_match == 0) {
        host().osd("Replay recorded with other compiled code: it may go out of sync", 2600);
    } else {
        host().osd("Replay playing", 1200);
    }
    std::printf("replay_playing: path=%s frames=%u other_build=%d power_on=%d cross_platform=%d\n", p.path.c_str(),
                p.total, other_build ? 1 : 0, p.power_on ? 1 : 0, p.cross_platform ? 1 : 0);
    std::fflush(stdout);
}

// The flag is set even if some keys could not be switched, because the others may have been. Such
// keys only cause a warning.
void switch_settings(Playback& p) {
    char unswitchable[512] = "";
    host().settings_apply(p.settings.c_str(), unswitchable, sizeof unswitchable);
    p.settings_switched = true;
    if (!unswitchable[0]) return;
    char t[700];
    std::snprintf(t, sizeof t, "Replay may go out of sync: different %s", unswitchable);
    host().osd(t, 2600);
    std::fprintf(stderr, "replay: settings this build cannot switch: %s\n", unswitchable);
}

}  // namespace

// Checks first, changes later. Failures up to the identity check go through refuse_play; once unit
// admission and the cards may have been touched, they go through end_playback instead. The state
// test comes before s_rs.play is replaced, so a refused call leaves a running session's data in
// place. Returns 1 once playback has started.
int play_file(const char* path) {
    if (s_rs.state != 0) return refuse_play("a replay is already playing or recording");
    s_rs.play = std::make_unique<Playback>();
    Playback& p = *s_rs.play;
    p.path = path ? path : "";
    // A FIFO or device named as the replay is refused, never waited on.
    std::string kind;
    std::FILE* f = PSXMorvekV4::host_fopen_regular(p.path.c_str(), &kind);
    if (!f) return refuse_play(kind.empty() ? "cannot open the file" : ("cannot open the file: " + kind).c_str());
    auto info = std::make_unique<ReplayFileInfo>();
    // Sized to the full capacity for the reader, then cut down to step_count once the replay is
    // accepted.
    p.steps.resize(REPLAY_STEP_CAPACITY);
    const char* m = replay_file_read(f, info.get(), p.steps.data(), uint32_t(p.steps.size()));
    std::vector<uint8_t> cards;
    if (!m) m = load_replay(p, f, *info, cards);
    std::fclose(f);
    if (m) return refuse_play(m);
    ReplayIdentity current{};
    char why[256] = "";
    if (!host().identity(&current, why, sizeof why)) return refuse_play(why);
    char product[REPLAY_MAX_PRODUCT + 1];
    host().product(product, sizeof product);
    // 0 refuses the replay with the text in why; 2 lets it play but is announced as a different
    // build.
    const int check = replay_identity_check(&info->identity, info->product, &current, product, why, sizeof why);
    if (check == 0) return refuse_play(why);
    p.total = info->frame_count;
    char count[16], digest[80];
    replay_code_set_values(info->code_set, count, digest);
    p.recorded_units = count;
    p.recorded_digest = digest;
    int units = 0;
    const std::string lines = host().code_set ? host().code_set(&units) : std::string();
    char now[REPLAY_MAX_CODE_SET + 1] = "", player_count[16] = "", player_digest[80] = "";
    if (units > 0 && replay_code_set_text(lines.c_str(), now, sizeof now))
        replay_code_set_values(now, player_count, player_digest);
    p.player_units = player_count;
    p.player_digest = player_digest;
    // Compared only when both digests are known; otherwise the field keeps its initial value. A
    // mismatch warns and does not stop playback.
    if (digest[0] && player_digest[0]) p.code_set_match = std::strcmp(digest, player_digest) == 0 ? 1 : 0;
    std::printf("replay_code_set: recorded=%s:%s player=%s:%s match=%s\n", count[0] ? count : "-",
                digest[0] ? digest : "-", player_count[0] ? player_count : "-", player_digest[0] ? player_digest : "-",
                p.code_set_match < 0 ? "-" : (p.code_set_match ? "1" : "0"));
    if (p.code_set_match == 0)
        std::fprintf(stderr,
                     "replay: compiled code differs from the recording: recorded %s units (digest %s), this player %s "
                     "units (digest %s); playing on, it may go out of sync\n",
                     count, digest, player_count[0] ? player_count : "-", player_digest[0] ? player_digest : "-");
    if (info->code_log_len) {
        // Only the units the recording ran load, each when it did.
        uint32_t start_units = 0, missing = 0;
        // All three slots are needed together: play_code_events runs only while admitting is set,
        // and then calls code_admit_unit and code_unit without testing them.
        if (host().code_admit && host().code_admit_unit && host().code_unit) {
            host().code_admit(true);
            p.admitting = true;
        }
        // Consumes the leading 'S' run, leaving the cursor on the first later event for
        // play_code_events. A unit that fails here is only counted, while one that fails during
        // playback ends it.
        while (p.next_code_event < p.code_events.size() && p.code_events[p.next_code_event].kind == 'S') {
            const CodeEvent& e = p.code_events[p.next_code_event++];
            ++start_units;
            if (!(host().code_admit_unit && host().code_admit_unit(e.name.c_str())) ||
                host().code_unit(e.name.c_str(), false) <= 0)
                ++missing;
        }
        p.missing_at_start = missing;
        std::printf("replay_code_log: events=%lld start_units=%u missing=%u\n", (long long)p.code_log_events,
                    start_units, missing);
        if (p.paced) std::printf("replay_capture_input: %s\n", p.paced == 2 ? "autocapture" : "latest");
        if (missing)
            std::fprintf(stderr,
                         "replay: %u native code units the recording started with are not in this cache; playing on, "
                         "it may go out of sync\n",
                         missing);
    } else {
        std::printf("replay: the file has no code log: native code may start at other frames\n");
    }
    char value[128];
    p.recorded_build = info->identity.build;
    p.player_build = current.build;
    replay_identity_line_value(info->product, "exe_sha256", value, sizeof value);
    p.recorded_exe = value;
    replay_identity_line_value(product, "exe_sha256", value, sizeof value);
    p.player_exe = value;
    replay_identity_line_value(info->product, "platform", value, sizeof value);
    p.recorded_platform = value;
    replay_identity_line_value(product, "platform", value, sizeof value);
    p.player_platform = value;
    replay_identity_line_value(info->product, "codegen", value, sizeof value);
    p.recorded_codegen = value;
    replay_identity_line_value(product, "codegen", value, sizeof value);
    p.player_codegen = value;
    // Needs equal build strings and two known, differing platforms. If either file or player lacks
    // a platform value, this stays false.
    p.cross_platform = p.recorded_build == p.player_build && !p.recorded_platform.empty() &&
                       !p.player_platform.empty() && p.recorded_platform != p.player_platform;
    // The recorded settings are switched as the first frame's input is fed,
    // where the recording took them.
    p.settings = info->settings;
    if (!host().cards_install(cards.data(), info->card_mask)) {
        end_playback(4, "Replay not played: its memory cards cannot be inserted");
        return 0;
    }
    p.cards_installed = true;
    if (!p.anchor.empty() && !host().load_anchor(p.anchor.data(), p.anchor.size())) {
        end_playback(4, "Replay not played: the anchor state cannot be loaded");
        return 0;
    }
    p.anchor.clear();
    p.end = std::make_unique<ReplayCheckpoint>(info->checkpoint);
    p.steps.resize(info->step_count);
    p.step = 0;
    // left counts the frames still to be fed from the current step.
    p.left = p.steps.empty() ? 0 : p.steps[0].repeat;
    p.power_on = info->power_on != 0;
    s_rs.result = 0;
    // Any state other than 0 marks the session as busy, which is what the test at the top of this
    // function looks at.
    s_rs.state = p.power_on ? 4 : 3;
    // Autocapture takes no capture of its own now: this playback asks for
    // them where the recording took them.
    if (p.paced) host().code_capture_schedule(p.paced);
    announce(p, check == 2);
    return 1;
}

// The recorded loader events up to this frame, as the recording met them.
// False when the playback ended.
bool play_code_events(Playback& p) {
    // Several events can fall due at one boundary, so the rescan is only noted here and done once
    // after the loop, when their units have been loaded.
    bool rescan = false;
    while (p.admitting && p.next_code_event < p.code_events.size() &&
           p.code_events[p.next_code_event].frame <= p.played) {
        const CodeEvent& e = p.code_events[p.next_code_event++];
        // These need no loader work: captures run from capture_frames in play_boundary, and the
        // other two were read when the file was loaded.
        if (e.kind == 'A' || e.kind == 'K' || e.kind == 'C') continue;
        if (e.kind == 'R') {
            rescan = true;
            continue;
        }
        if (!host().code_admit_unit(e.name.c_str())) {
            end_playback(4, "out of memory");
            return false;
        }
        // Above 0 the unit is there, 0 means it is unavailable and below 0 that it does not load.
        // Only 'I' asks for a rescan; 'L' instead passes true as the second argument.
        const int r = host().code_unit(e.name.c_str(), e.kind == 'L');
        if (r > 0) {
            rescan = rescan || e.kind == 'I';
            continue;
        }
        std::fprintf(stderr, "replay: native code unit %s (frame %u) %s\n", e.name.c_str(), e.frame,
                     r < 0 ? "does not load" : "is unavailable after local compilation");
        end_playback(4, r < 0 ? "Replay stopped: a native code unit does not load"
                              : "Replay stopped: a native code unit is unavailable after local compilation");
        return false;
    }
    if (rescan && host().code_rescan) host().code_rescan();
    return true;
}

// Runs once before each frame's input, and the order matters: captures first, since they may build
// units that the log names at this same frame, then loader events, then the digest, then the
// input. Returns 1 with the outputs filled, or 0 with them untouched when playback has ended.
int play_boundary(int live_buttons, const uint8_t live_sticks[4], uint16_t* out_buttons, uint8_t out_sticks[4]) {
    Playback& p = *s_rs.play;
    while (p.next_capture < p.capture_frames.size() && p.capture_frames[p.next_capture] <= p.played) {
        ++p.next_capture;
        const int got = host().code_capture();
        // Only 0 is fatal. A negative result carries on without the printed line.
        if (got == 0) {
            end_playback(4, "Replay stopped: the local compiler could not capture the recorded boundary");
            return 0;
        }
        if (got > 0) {
            std::printf("replay_code_capture: frame=%u\n", p.played);
            std::fflush(stdout);
        }
    }
    if (!play_code_events(p)) return 0;
    // played is the number of frames already fed, so this compares the state before input number
    // played, counted from 0. The cursor moves on even if the host gives no digest, and that entry
    // is then not counted as checked.
    if (p.next_digest < p.digests.size() && p.digests[p.next_digest].frame == p.played) {
        const ReplayDigest& want = p.digests[p.next_digest++];
        ReplayDigest now{};
        if (host().state_digest(&now)) {
            ++p.checked;
            // One bit per part: differing av and ext give 2 | 8 = 10. parts_seen gathers the bits
            // of every comparison, while first_frame and first_parts keep the first mismatch only.
            // Playback continues after a mismatch.
            const uint32_t bits = (now.core != want.core ? 1u : 0) | (now.av != want.av ? 2u : 0) |
                                  (now.aux != want.aux ? 4u : 0) | (now.ext != want.ext ? 8u : 0);
            p.parts_seen |= bits;
            if (bits && !p.diverged) {
                p.diverged = true;
                p.first_frame = p.played;
                p.first_parts = bits;
                char parts[24];
                replay_parts_name(bits, parts);
                std::printf(
                    "replay_diverged: frame=%u parts=%s core=%08x/%08x av=%08x/%08x aux=%08x/%08x "
                    "ext=%08x/%08x\n",
                    p.played, parts, now.core, want.core, now.av, want.av, now.aux, want.aux, now.ext, want.ext);
                std::fflush(stdout);
            }
        }
    }
    if (p.played < p.total) {
        // Pad buttons are active low, so 0xFFFF means nothing is pressed. Sticks may rest anywhere
        // from 0x50 to 0xB0, 48 either side of 0x80, so slight drift does not count as input.
        const bool neutral =
            (uint32_t(live_buttons) & 0xFFFF) == 0xFFFF &&
            std::all_of(live_sticks, live_sticks + 4, [](uint8_t b) { return b >= 0x50 && b <= 0xB0; });
        // Takeover needs one neutral frame first. A button still held from starting the replay is
        // ignored until it is released; the next press then ends playback.
        if (neutral) {
            p.takeover_armed = true;
        } else if (p.takeover_armed) {
            end_playback(3, "Playback stopped: you have control");
            return 0;
        }
        if (p.played == 0) switch_settings(p);
        const ReplayStep& s = p.steps[p.step];
        *out_buttons = s.buttons;
        // The bytes of each pair are swapped: analog values 10, 20, 30, 40 go out as 20, 10, 40,
        // 30.
        out_sticks[0] = s.analog[1];
        out_sticks[1] = s.analog[0];
        out_sticks[2] = s.analog[3];
        out_sticks[3] = s.analog[2];
        ++p.played;
        // With repeats 3 and 2, the third frame brings left to 0 and moves to the second step with
        // left = 2. After the last step there is nothing to move to; the frame count, not the step
        // list, ends playback.
        if (--p.left == 0 && p.step + 1 < p.steps.size()) p.left = p.steps[++p.step].repeat;
        return 1;
    }
    // Reached on the boundary after the last frame, when a digest recorded for frame total has
    // already been compared above.
    finish_end(p);
    return 0;
}

}  // namespace replay_internal

int replay_session_play_file(const char* path) { return replay_internal::play_file(path); }
