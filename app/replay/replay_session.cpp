// The replay session: recording from power-on and playback with its digest
// checks, END comparison and verdict. Driven at each frame boundary by the
// front end; state 0 idle, 2 recording, 4 playing.
#include "replay_session.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#if defined(__linux__)
#include <sys/syscall.h>
#endif

#include <cerrno>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "psx_replay_identity.h"
#include "psx_attach.h"
#include "psx_host_atomic_file.h"
#include "psx_host_open.h"
#include "psx_replay.h"
#include "psx_replay_file.h"

namespace {

constexpr uint32_t kDigestEvery = 60;
constexpr uint32_t kMaxDigests = 16668;
constexpr size_t kCardsBytes = 2 * size_t(REPLAY_CARD_BYTES);
// An anchor to take or load waits at most this many boundaries (30 s of
// guest time): counted in frames, so the outcome never depends on the host.
constexpr uint32_t kAnchorWaitFrames = 1800;
// No native-code loader exists in this build: it reports no code set, and
// the code log holds its start lines only.
constexpr char kCodeLogStart[] = "0 A -\n0 K -\n";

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
    std::string code_log;
    size_t code_log_committed = 0;
    bool stop_requested = false, prepared = false;
    uint32_t arming_frames = 0;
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
    std::string recorded_build, player_build, recorded_exe, player_exe, recorded_platform, player_platform,
        recorded_codegen, player_codegen;
    bool cross_platform = false;
    std::string recorded_units, recorded_digest, player_units, player_digest;
    int code_set_match = -1;
    uint32_t missing_at_start = 0;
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
ReplaySession s_rs;

const ReplayHostOps& host() { return s_rs.host; }

// ---- Recording ------------------------------------------------------------

void free_recording() { s_rs.rec.reset(); }

void refuse_record(const char* message) {
    char text[1200];
    std::snprintf(text, sizeof text, "Replay not recorded: %s", message);
    host().osd(text, 2200);
    std::fprintf(stderr, "replay: %s\n", message);
    free_recording();
}

void take_checkpoint(Recording& r) {
    replay_file_checkpoint(r.frame_count, host().ram(), host().cycle(), r.latest.get());
    r.have_checkpoint = true;
    r.code_log_committed = r.code_log.size();
}

// The file read back must agree with what was written.
const char* read_back(const Recording& r, const std::string& path) {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return "cannot reopen the replay";
    std::vector<ReplayStep> steps(REPLAY_STEP_CAPACITY);
    auto info = std::make_unique<ReplayFileInfo>();
    const char* m = replay_file_read(f, info.get(), steps.data(), uint32_t(steps.size()));
    std::fclose(f);
    if (m) return m;
    const bool anchored = !r.anchor.empty();
    if (info->frame_count != r.latest->frame || info->anchor_len != (anchored ? r.anchor.size() : 0) ||
        info->digest_count != r.digest_count || (info->power_on != 0) == anchored || info->card_mask != r.card_mask ||
        info->code_set[0] || info->code_log_len != r.code_log_committed)
        return "the replay does not read back identically";
    return nullptr;
}

const char* write_recording(Recording& r, int fd) {
    std::FILE* f = fdopen(fd, "wb");
    if (!f) {
        ::close(fd);
        return "the file already exists or cannot be created";
    }
    ReplayFileParts p{};
    p.identity = &r.identity;
    p.frames = r.frames.data();
    p.frame_count = r.latest->frame;
    p.end_checkpoint = r.latest.get();
    if (r.anchor.empty()) {
        p.power_on = 1;
    } else {
        p.anchor = r.anchor.data();
        p.anchor_len = r.anchor.size();
    }
    p.cards = r.card_mask == 2 ? r.cards.data() + REPLAY_CARD_BYTES : r.cards.data();
    p.card_mask = r.card_mask;
    p.settings = r.settings;
    p.product = r.product;
    p.code_log = r.code_log.data();
    p.code_log_len = r.code_log_committed;
    p.digests = r.digests.data();
    // Digests past the saved length are dropped with their frames.
    uint32_t n = 0;
    while (n < r.digest_count && r.digests[n].frame <= r.latest->frame) ++n;
    r.digest_count = n;
    p.digest_count = n;
    const char* m = replay_file_write(f, &p);
    // On the disk before it is reported saved.
    if (!m && (std::fflush(f) != 0 || ::fsync(fileno(f)) != 0)) m = "write error";
    if (std::fclose(f) != 0 && !m) m = "close error";
    return m;
}

// Fails with EEXIST when `to` is there.
bool rename_noreplace(const std::string& from, const std::string& to) {
#if defined(__linux__) && defined(SYS_renameat2)
    if (::syscall(SYS_renameat2, AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), 1 /* RENAME_NOREPLACE */) == 0)
        return true;
    if (errno != ENOSYS && errno != EINVAL) return false;
#endif
    return ::link(from.c_str(), to.c_str()) == 0;
}

// The file is written whole beside its name (the temporaries' naming of
// psx_host_atomic_file.h, so a dead run's leftover is swept as one) and only
// then renamed to it: a run killed while saving leaves no partial replay, and
// a name taken meanwhile is never written over.
const char* write_beside(Recording& r, const std::string& path) {
    struct stat st;
    if (::lstat(path.c_str(), &st) == 0) return "the file already exists or cannot be created";
    const size_t slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    // What a run killed while saving left here goes first.
    morvek_atomic_file_sweep_leftovers(folder.c_str());
    // Exclusively, readable and writable by the owner only; a dead run of
    // the same pid may have left a name behind.
    static unsigned long s_seq = 0;
    std::string temp;
    int fd = -1;
    for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
        char suffix[64];
        std::snprintf(suffix, sizeof suffix, ".tmp-kestravo-%lu-%lu", (unsigned long)::getpid(), s_seq++);
        temp = path + suffix;
        fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0 && errno != EEXIST) break;
    }
    if (fd < 0) return "the file already exists or cannot be created";
    const char* m = write_recording(r, fd);
    if (!m && !rename_noreplace(temp, path)) m = "the file already exists or cannot be created";
    ::unlink(temp.c_str());  // gone already once renamed
    if (m) return m;
    // The new name on the disk too before it is reported saved.
    const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    m = read_back(r, path);
    if (m) ::unlink(path.c_str());
    return m;
}

void finish_recording() {
    Recording& r = *s_rs.rec;
    const std::string path = r.path;
    const char* m = write_beside(r, path);
    if (!m) {
        s_rs.saved = true;
        host().osd("Replay saved", 2200);
        std::printf("replay_recorded: path=%s frames=%u\n", path.c_str(), r.latest->frame);
        std::fflush(stdout);
    } else {
        char text[1200];
        std::snprintf(text, sizeof text, "Replay not saved: %s", m);
        host().osd(text, 2200);
        std::fprintf(stderr, "replay: %s (%s)\n", m, path.c_str());
    }
    free_recording();
}

void save_or_discard() {
    if (s_rs.rec && s_rs.rec->have_checkpoint && s_rs.rec->latest->frame > 0) return finish_recording();
    host().osd("Replay not saved: nothing was recorded", 2000);
    free_recording();
}

// A final checkpoint at the current frame unless the latest is there.
void checkpoint_now(Recording& r) {
    if (r.frame_count >= 1 && !(r.have_checkpoint && r.latest->frame == r.frame_count)) take_checkpoint(r);
}

void end_recording_with(const char* reason) {
    Recording& r = *s_rs.rec;
    checkpoint_now(r);
    std::fprintf(stderr, "replay_recording_stopped: %s; valid_frames=%u\n", reason,
                 r.have_checkpoint ? r.latest->frame : 0);
    s_rs.state = 0;
    save_or_discard();
    char text[600];
    std::snprintf(text, sizeof text, "Replay recording stopped: %s", reason);
    host().osd(text, 3000);
}

// State 1: the anchor arrives at a safe point after its request; the
// recording starts at the boundary that finds it.
void arm_boundary() {
    Recording& r = *s_rs.rec;
    uint8_t* blob = nullptr;
    size_t len = 0;
    int got = host().take_anchor(&blob, &len, r.cards.data(), &r.card_mask);
    if (got == 0 && ++r.arming_frames < kAnchorWaitFrames) return;
    if (got <= 0 || !blob || len < 1 || len > REPLAY_MAX_ANCHOR) {
        std::free(blob);
        free_recording();
        s_rs.state = 0;
        host().osd("Replay not recorded: the anchor state could not be saved", 2400);
        return;
    }
    r.anchor.assign(blob, blob + len);
    std::free(blob);
    if (r.stop_requested) {
        free_recording();
        s_rs.state = 0;
        host().osd("Replay cancelled", 1200);
        return;
    }
    s_rs.state = 2;
    r.code_log = kCodeLogStart;
    host().osd("Recording replay", 1200);
    std::printf("replay_recording: path=%s power_on=0\n", r.path.c_str());
    std::fflush(stdout);
}

void prepare_record_boundary() {
    if (s_rs.state == 1) arm_boundary();
    if (s_rs.state != 2) return;
    Recording& r = *s_rs.rec;
    if (r.prepared) return;
    const uint32_t n = r.frame_count;
    if ((n == 1 || (n > 0 && n % kDigestEvery == 0)) && !(r.have_checkpoint && r.latest->frame == n))
        take_checkpoint(r);
    if (n % kDigestEvery == 0 && r.digest_count < kMaxDigests) {
        ReplayDigest d{};
        if (host().state_digest(&d)) {
            d.frame = n;
            r.digests[r.digest_count++] = d;
        }
    }
    r.prepared = true;
}

void record_boundary(uint16_t buttons, const uint8_t sticks[4]) {
    prepare_record_boundary();
    if (s_rs.state != 2) return;
    Recording& r = *s_rs.rec;
    uint64_t profile = 0;
    char why[256] = "";
    // The ports take their devices with the first frame's input: the layout
    // is the one in force from then on.
    const bool layout_ok = host().input_contract(&profile, why, sizeof why);
    if (layout_ok && r.frame_count == 0) {
        r.profile = profile;
        // The settings as the first frame runs with them (its input connects the pads).
        host().settings_capture(r.settings, sizeof r.settings);
    }
    if (!layout_ok || profile != r.profile)
        return end_recording_with(why[0] ? why : "the controller configuration changed");
    if (r.stop_requested) {
        checkpoint_now(r);
        s_rs.state = 0;
        return save_or_discard();
    }
    const uint8_t entry[6] = {uint8_t(buttons), uint8_t(buttons >> 8), sticks[1], sticks[0], sticks[3], sticks[2]};
    const bool same = r.frame_count && std::memcmp(&r.frames[6 * size_t(r.frame_count - 1)], entry, 6) == 0;
    if (r.frame_count == REPLAY_MAX_FRAMES || (!same && r.step_count == REPLAY_STEP_CAPACITY)) {
        host().osd("Replay stopped: length limit reached", 2200);
        checkpoint_now(r);
        s_rs.state = 0;
        return save_or_discard();
    }
    std::memcpy(&r.frames[6 * size_t(r.frame_count)], entry, 6);
    ++r.frame_count;
    if (!same) ++r.step_count;
    r.prepared = false;
}

// ---- Playback -------------------------------------------------------------

void write_verdict(int result, const char* reason) {
    if (s_rs.verdict_path.empty()) return;
    static const Playback kNone{};
    const Playback& p = s_rs.play ? *s_rs.play : kNone;
    ReplayVerdict v{};
    v.result = result;
    v.frames_played = p.played;
    v.frames_total = p.total;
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

void end_playback(int result, const char* message) {
    write_verdict(result, message);
    if (s_rs.play) {
        if (s_rs.play->settings_switched) host().settings_restore();
        if (s_rs.play->cards_installed) host().cards_restore();
    }
    s_rs.play.reset();
    s_rs.result = result;
    s_rs.state = 0;
    if (message && *message) host().osd(message, 2400);
}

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

bool read_at(std::FILE* f, uint64_t pos, void* out, size_t n) {
    return std::fseek(f, long(pos), SEEK_SET) == 0 && std::fread(out, 1, n, f) == n;
}

bool unit_name_ok(const std::string& n) {
    if (n.size() >= 768 || n.empty() || n[0] == '/' || n.rfind("./", 0) == 0) return false;
    if (n.find("..") != std::string::npos || n.find("/./") != std::string::npos || n.find("//") != std::string::npos)
        return false;
    const bool ext = (n.size() > 4 && n.compare(n.size() - 4, 4, ".dll") == 0) ||
                     (n.size() > 3 && n.compare(n.size() - 3, 3, ".so") == 0);
    if (!ext) return false;
    for (char c : n)
        if (!(std::isalnum(uint8_t(c)) || c == '-' || c == '.' || c == '/' || c == '_')) return false;
    return true;
}

struct CodeEvent {
    uint32_t frame;
    char kind;
    std::string name;
};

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
        while (p < line.size() && std::isdigit(uint8_t(line[p])) && frame <= frames)
            frame = frame * 10 + (line[p++] - '0');
        if (p == 0 || frame > frames || frame < last) return false;
        if (p + 4 > line.size() || line[p] != ' ' || line[p + 1] == 0 || line[p + 2] != ' ') return false;
        const char kind = line[p + 1];
        const std::string name = line.substr(p + 3);
        if (name.empty()) return false;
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
            case 'K':
                if (frame != 0 || events->empty() || events->back().kind != 'A' || name != "-") return false;
                break;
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

const char* load_replay(Playback& p, std::FILE* f, ReplayFileInfo& info, std::vector<uint8_t>& cards) {
    if (info.power_on && !host().at_power_on()) return "it starts at power-on: play it from startup";
    if (info.anchor_present) {
        if (info.anchor_len > REPLAY_MAX_ANCHOR) return "cannot read the anchor";
        p.anchor.resize(size_t(info.anchor_len));
        if (!read_at(f, info.anchor_pos, p.anchor.data(), p.anchor.size())) return "cannot read the anchor";
    }
    if (!info.cards_present) return "its memory card images are missing";
    cards.assign(kCardsBytes, 0);
    size_t next = 0;
    for (int slot = 0; slot < 2; ++slot)
        if (info.card_mask & (1u << slot)) {
            if (!read_at(f, info.cards_pos + next, cards.data() + size_t(slot) * REPLAY_CARD_BYTES, REPLAY_CARD_BYTES))
                return "cannot read the memory cards";
            next += REPLAY_CARD_BYTES;
        }
    p.digests.resize(info.digest_count);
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
        if (log.find('\0') != std::string::npos || !parse_code_log(log, info.frame_count, &events, &paced))
            return "its code log is damaged";
        p.code_log_events = int64_t(events.size());
        // No native unit is in any cache of this build: a log that names one
        // cannot be played as recorded.
        uint32_t missing = 0;
        for (const CodeEvent& e : events)
            if (e.kind == 'S' || e.kind == 'I' || e.kind == 'L') {
                std::fprintf(stderr, "replay: native code unit %s (frame %u) is missing from the cache\n",
                             e.name.c_str(), e.frame);
                ++missing;
            }
        if (missing && paced)
            return info.power_on ? "a native unit from before the first capture is missing from the cache"
                                 : "this anchored replay needs its recorded native units in the cache";
        p.missing_at_start = missing;
    }
    return nullptr;
}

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
    const int check = replay_identity_check(&info->identity, info->product, &current, product, why, sizeof why);
    if (check == 0) return refuse_play(why);
    p.total = info->frame_count;
    char count[16], digest[80];
    replay_code_set_values(info->code_set, count, digest);
    p.recorded_units = count;
    p.recorded_digest = digest;
    // This build's loader reports no code set.
    std::printf("replay_code_set: recorded=%s:%s player=-:- match=-\n", count[0] ? count : "-",
                digest[0] ? digest : "-");
    if (info->code_log_len)
        std::printf("replay_code_log: events=%lld start_units=%u missing=%u\nreplay_capture_input: latest\n",
                    (long long)p.code_log_events, p.missing_at_start, p.missing_at_start);
    else std::printf("replay: the file has no code log: native code may start at other frames\n");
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
    p.left = p.steps.empty() ? 0 : p.steps[0].repeat;
    p.power_on = info->power_on != 0;
    s_rs.result = 0;
    s_rs.state = p.power_on ? 4 : 3;
    announce(p, check == 2);
    return 1;
}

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

void finish_end(Playback& p) {
    auto now = std::make_unique<ReplayCheckpoint>();
    replay_file_checkpoint(p.played, host().ram(), host().cycle(), now.get());
    p.end_reached = true;
    p.end_cycle = now->cycle;
    p.recorded_end_cycle = p.end->cycle;
    for (uint32_t i = 0; i < REPLAY_PAGES; ++i) p.differing_pages += now->page_hashes[i] != p.end->page_hashes[i];
    const bool ram_same = std::memcmp(now->ram_sha256, p.end->ram_sha256, 32) == 0;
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
    std::snprintf(text, sizeof text, "Replay finished (out of sync: %u RAM pages, cycle %+lld)", p.differing_pages,
                  (long long)(p.end_cycle - p.recorded_end_cycle));
    end_playback(2, text);
}

int play_boundary(int live_buttons, const uint8_t live_sticks[4], uint16_t* out_buttons, uint8_t out_sticks[4]) {
    Playback& p = *s_rs.play;
    if (p.next_digest < p.digests.size() && p.digests[p.next_digest].frame == p.played) {
        const ReplayDigest& want = p.digests[p.next_digest++];
        ReplayDigest now{};
        if (host().state_digest(&now)) {
            ++p.checked;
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
        const bool neutral =
            (uint32_t(live_buttons) & 0xFFFF) == 0xFFFF &&
            std::all_of(live_sticks, live_sticks + 4, [](uint8_t b) { return b >= 0x50 && b <= 0xB0; });
        if (neutral) {
            p.takeover_armed = true;
        } else if (p.takeover_armed) {
            end_playback(3, "Playback stopped: you have control");
            return 0;
        }
        if (p.played == 0) switch_settings(p);
        const ReplayStep& s = p.steps[p.step];
        *out_buttons = s.buttons;
        out_sticks[0] = s.analog[1];
        out_sticks[1] = s.analog[0];
        out_sticks[2] = s.analog[3];
        out_sticks[3] = s.analog[2];
        ++p.played;
        if (--p.left == 0 && p.step + 1 < p.steps.size()) p.left = p.steps[++p.step].repeat;
        return 1;
    }
    finish_end(p);
    return 0;
}

// The checks and buffers both kinds of recording start with; null after a
// refusal (shown and printed).
std::unique_ptr<Recording> begin_recording(const char* path, bool from_power_on) {
    if (!path || !*path || std::strlen(path) >= 1024) {
        refuse_record("no file name");
        return nullptr;
    }
    if (s_rs.state != 0) {
        refuse_record("a replay is playing or recording");
        return nullptr;
    }
    if (::access(path, F_OK) == 0) {
        refuse_record("the file already exists");
        return nullptr;
    }
    if (from_power_on && !host().at_power_on()) {
        refuse_record("a replay from power-on must start at boot");
        return nullptr;
    }
    s_rs.saved = false;
    auto r = std::make_unique<Recording>();
    char why[256] = "";
    if (!host().can_record(why, sizeof why) || !host().input_contract(&r->profile, why, sizeof why) ||
        !host().identity(&r->identity, why, sizeof why)) {
        refuse_record(why);
        return nullptr;
    }
    try {
        // Sized once for the longest recording: appending never allocates.
        r->frames.assign(6 * size_t(REPLAY_MAX_FRAMES), 0);
        r->digests.assign(kMaxDigests, ReplayDigest{});
        r->cards.assign(kCardsBytes, 0);
        r->latest = std::make_unique<ReplayCheckpoint>();
        r->code_log.reserve(4096);
    } catch (const std::bad_alloc&) {
        refuse_record("out of memory");
        return nullptr;
    }
    r->path = path;
    return r;
}

}  // namespace

// ---- Interfaces -----------------------------------------------------------

int replay_session_record_power_on(const char* path) {
    std::unique_ptr<Recording> r = begin_recording(path, true);
    if (!r) return 0;
    if (!host().cards_capture(r->cards.data(), &r->card_mask)) {
        refuse_record("the memory cards cannot be read");
        return 0;
    }
    host().settings_capture(r->settings, sizeof r->settings);
    host().product(r->product, sizeof r->product);
    r->code_log = kCodeLogStart;
    s_rs.rec = std::move(r);
    s_rs.result = 0;
    s_rs.state = 2;
    host().osd("Recording replay from power-on", 1600);
    std::printf("replay_recording: path=%s power_on=1 cards=%u\n", path, s_rs.rec->card_mask);
    std::fflush(stdout);
    return 1;
}

int replay_session_record_to(const char* path) {
    std::unique_ptr<Recording> r = begin_recording(path, false);
    if (!r) return 0;
    if (!host().request_anchor()) {
        refuse_record("the anchor state cannot be saved now");
        return 0;
    }
    host().settings_capture(r->settings, sizeof r->settings);
    host().product(r->product, sizeof r->product);
    s_rs.rec = std::move(r);
    s_rs.result = 0;
    s_rs.state = 1;
    return 1;
}

int replay_session_play_file(const char* path) { return play_file(path); }

int replay_session_stop_record() {
    if ((s_rs.state == 1 || s_rs.state == 2) && s_rs.rec) s_rs.rec->stop_requested = true;
    return s_rs.state == 1 || s_rs.state == 2 ? s_rs.state - 1 : 0;
}

void replay_session_prepare_record_boundary() {
    if ((s_rs.state == 1 || s_rs.state == 2) && s_rs.rec) prepare_record_boundary();
}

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

void replay_session_checkpoint_at_boundary() {
    if (s_rs.state == 2 && s_rs.rec) checkpoint_now(*s_rs.rec);
}

void replay_session_on_state_restore() {
    if (!host().note_state_restored) return;  // no session has attached its host yet
    host().note_state_restored();
    if (s_rs.state != 2 || !s_rs.rec) return;
    std::fprintf(stderr, "replay_recording_stopped: a save state was restored; valid_frames=%u\n",
                 s_rs.rec->have_checkpoint ? s_rs.rec->latest->frame : 0);
    s_rs.state = 0;
    save_or_discard();
    host().osd("Replay recording stopped: a save state was restored", 3000);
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

void replay_session_set_verdict_path(const char* path) {
    s_rs.verdict_path = path && std::strlen(path) < 1024 ? path : "";
}

bool replay_attach_host(const ReplayHostOps* ops) { return psx_ops_attach(s_rs.host, ops, "replay host"); }
const ReplayHostOps& replay_host() { return s_rs.host; }

int replay_session_state() { return s_rs.state; }
int replay_session_last_result() { return s_rs.result; }
bool replay_session_last_saved() { return s_rs.saved; }
int replay_session_owns_p1() { return s_rs.state == 4; }
