// Recording a replay: from power-on or from an anchor state, the input of
// every frame, checkpoints and state digests, and the file written beside
// its name and read back before it is reported saved.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#if defined(__linux__)
#include <sys/syscall.h>
#endif

#include <algorithm>
#include <cctype>
#include <cerrno>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "psx_host_atomic_file.h"
#include "replay_session.h"
#include "replay_session_internal.h"

namespace replay_internal {
namespace {

constexpr uint32_t kDigestEvery = 60;
constexpr uint32_t kMaxDigests = 16668;
// No native-code loader exists in this build: it reports no code set, and
// the code log's start lines follow the loader's units.
constexpr char kCodeLogStart[] = "0 A -\n0 K -\n";
constexpr size_t kCodeLogMax = 4194304;

bool unit_ok(const char* n) {
    const std::string u = n ? n : "";
    if (u.empty() || u.size() >= 768 || u[0] == '/' || u.rfind("./", 0) == 0 || u.find("..") != std::string::npos ||
        u.find("/./") != std::string::npos || u.find("//") != std::string::npos)
        return false;
    const bool ext = (u.size() > 4 && u.compare(u.size() - 4, 4, ".dll") == 0) ||
                     (u.size() > 3 && u.compare(u.size() - 3, 3, ".so") == 0);
    return ext && std::all_of(u.begin(), u.end(), [](char c) {
               return std::isalnum(uint8_t(c)) || c == '-' || c == '.' || c == '/' || c == '_';
           });
}

void code_log_add(Recording& r, uint32_t frame, char kind, const char* name) {
    if (r.code_log_full) return;
    const bool plain = kind == 'A' || kind == 'C' || kind == 'K' || kind == 'R';
    char line[800];
    const int n = std::snprintf(line, sizeof line, "%u %c %s\n", frame, kind, plain || !name ? "-" : name);
    if ((!plain && !unit_ok(name)) || n <= 0 || size_t(n) >= sizeof line ||
        r.code_log.size() + size_t(n) > kCodeLogMax) {
        r.code_log_full = true;
        std::fprintf(stderr, "replay: cannot represent another native code event\n");
        return;
    }
    r.code_log.append(line, size_t(n));
}

// The loader's events while recording, at the frame they happened.
void code_watch(int kind, const char* name) {
    if (s_rs.state == 2 && s_rs.rec) code_log_add(*s_rs.rec, s_rs.rec->frame_count, char(kind), name);
}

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
        std::strcmp(info->code_set, r.code_set) != 0 || info->code_log_len != r.code_log_committed)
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
    p.code_set = r.code_set[0] ? r.code_set : nullptr;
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

std::string folder_of(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

// A temporary beside `path`, created exclusively (the naming of
// psx_host_atomic_file.h, so a dead run's leftover is swept as one); -1 with
// errno when none can be.
int open_temporary_beside(const std::string& path, std::string* temp) {
    static unsigned long s_seq = 0;
    int fd = -1;
    for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
        char suffix[64];
        std::snprintf(suffix, sizeof suffix, ".tmp-kestravo-%lu-%lu", (unsigned long)::getpid(), s_seq++);
        *temp = path + suffix;
        // Readable and writable by the owner only; a dead run of the same
        // pid may have left a name behind.
        fd = ::open(temp->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0 && errno != EEXIST) break;
    }
    return fd;
}

// The file is written whole beside its name (the temporaries' naming of
// psx_host_atomic_file.h, so a dead run's leftover is swept as one) and only
// then renamed to it: a run killed while saving leaves no partial replay, and
// a name taken meanwhile is never written over.
const char* write_beside(Recording& r, const std::string& path) {
    struct stat st;
    if (::lstat(path.c_str(), &st) == 0) return "the file already exists or cannot be created";
    const std::string folder = folder_of(path);
    // What a run killed while saving left here goes first.
    morvek_atomic_file_sweep_leftovers(folder.c_str());
    std::string temp;
    const int fd = open_temporary_beside(path, &temp);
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
    code_log_start(r);
    host().osd("Recording replay", 1200);
    std::printf("replay_recording: path=%s power_on=0\n", r.path.c_str());
    std::fflush(stdout);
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
    // The file is made only when the recording ends: a folder that cannot
    // take it (missing, not a folder, read-only) would lose the whole session.
    {
        std::string temp;
        const int fd = open_temporary_beside(path, &temp);
        if (fd < 0) {
            char why[320];
            std::snprintf(why, sizeof why, "its folder %.200s cannot take the file (%s)", folder_of(path).c_str(),
                          std::strerror(errno));
            refuse_record(why);
            return nullptr;
        }
        ::close(fd);
        ::unlink(temp.c_str());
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

void code_log_start(Recording& r) {
    r.code_log.clear();
    r.code_log_full = false;
    int count = 0;
    const std::string units = host().code_set ? host().code_set(&count) : std::string();
    if (count > 0 && replay_code_set_text(units.c_str(), r.code_set, sizeof r.code_set)) {
        char c[16], d[80];
        replay_code_set_values(r.code_set, c, d);
        std::printf("replay_code_set: recorded=%s:%s\n", c, d);
        for (size_t at = 0; at < units.size();) {
            const size_t e = units.find('\n', at);
            const std::string u = units.substr(at, e - at);
            code_log_add(r, 0, 'S', u.c_str());
            at = e == std::string::npos ? units.size() : e + 1;
        }
    }
    r.code_log += kCodeLogStart;
    if (host().code_watch) host().code_watch(code_watch);
}

void free_recording() {
    if (s_rs.rec && host().code_watch) host().code_watch(nullptr);
    s_rs.rec.reset();
}

void save_or_discard() {
    if (s_rs.rec && s_rs.rec->have_checkpoint && s_rs.rec->latest->frame > 0) return finish_recording();
    host().osd("Replay not saved: nothing was recorded", 2000);
    free_recording();
}

void checkpoint_now(Recording& r) {
    if (r.frame_count >= 1 && !(r.have_checkpoint && r.latest->frame == r.frame_count)) take_checkpoint(r);
}

void prepare_record_boundary() {
    if (s_rs.state == 1) arm_boundary();
    if (s_rs.state != 2) return;
    Recording& r = *s_rs.rec;
    if (r.prepared) return;
    if (r.code_log_full) {
        s_rs.state = 0;
        save_or_discard();
        host().osd("Replay recording stopped: native code log is full", 3000);
        return;
    }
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

}  // namespace replay_internal

using namespace replay_internal;

int replay_session_record_power_on(const char* path) {
    std::unique_ptr<Recording> r = begin_recording(path, true);
    if (!r) return 0;
    if (!host().cards_capture(r->cards.data(), &r->card_mask)) {
        refuse_record("the memory cards cannot be read");
        return 0;
    }
    host().settings_capture(r->settings, sizeof r->settings);
    host().product(r->product, sizeof r->product);
    s_rs.rec = std::move(r);
    s_rs.result = 0;
    s_rs.state = 2;
    code_log_start(*s_rs.rec);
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

int replay_session_stop_record() {
    if ((s_rs.state == 1 || s_rs.state == 2) && s_rs.rec) s_rs.rec->stop_requested = true;
    return s_rs.state == 1 || s_rs.state == 2 ? s_rs.state - 1 : 0;
}

void replay_session_prepare_record_boundary() {
    if ((s_rs.state == 1 || s_rs.state == 2) && s_rs.rec) prepare_record_boundary();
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
