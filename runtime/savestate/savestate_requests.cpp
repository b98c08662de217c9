// Save-state requests and the safe-point poll: requests are queued and
// carried out where the guest can later resume exactly.
#include <cstdio>
#include <cstdlib>
#include <cerrno>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <sys/stat.h>

#include "psx_attach.h"
#include "psx_boot_state.h"
#include "psx_cdrom.h"
#include "psx_clock.h"
#include "psx_cpu.h"
#include "psx_debug.h"
#include "psx_func_override.h"
#include "psx_hd_texture_session.h"
#include "psx_hd_textures.h"
#include "psx_host_atomic_file.h"
#include "psx_le.h"
#include "psx_host_time.h"
#include "psx_irq_delivery.h"
#include "psx_memcard.h"
#include "psx_rewind.h"
#include "psx_mod_hooks.h"
#include "psx_savestate.h"
#include "psx_scheduler.h"
#include "psx_services.h"
#include "boot_state_internal.h"
#include "savestate_internal.h"
#include "slot_worker.h"

using namespace savestate_detail;

namespace {

// A save with no safe resume PC gives up after this many guest frames (two
// seconds of guest time): counted in frames, a loaded host does not fail it.
constexpr uint64_t kDeferGiveUpFrames = 120;

struct Requests {
    int save_pending = -1;
    int load_pending = -1;
    int save_defer_slot = -1;
    uint64_t save_defer_frame = 0;
    std::vector<uint8_t> load_blob;
    bool load_blob_queued = false;
    bool load_blob_quiet = false;
    std::string load_blob_residency;  // a state file's residency side file ("" for other blobs)
    SavestateCheckpointFn checkpoint = nullptr;
    bool anchor_requested = false;
    int anchor_result = 0;  // 1 delivered, -1 failed, 0 none
    uint8_t* anchor = nullptr;
    size_t anchor_len = 0;
    std::vector<uint8_t> anchor_cards;
    uint32_t anchor_mask = 0;
    bool checkpoint_deferred_logged = false;
    bool save_failed = false, load_failed = false, load_completed = false;
    uint32_t last_save_pc = 0;
    uint32_t generation = 0, polls = 0;
    int last_ok = 0, last_load = 0, last_slot = 0;
    const char* wait = "";
    SavestateFrontendOps fe = {};
};
Requests s_req;

// The status line as the emulation thread last left it, for a reader on
// another thread: the debug server answers it without waiting for the
// emulation thread to reach a safe point (a load in place at a high internal
// resolution can hold that thread for seconds while the GPU catches up).
// The lock guards a copy of a few hundred bytes, nothing more.
constexpr size_t kStatusMax = 256;
void status_text(char* buf, size_t size, uint32_t generation, int pending, int last_ok, int last_load, int last_slot,
                 uint32_t polls, const char* wait) {
    std::snprintf(buf, size,
                  "\"generation\":%u,\"pending\":%d,\"last_ok\":%d,\"last_op\":\"%s\",\"last_slot\":%d,\"polls\":%u,"
                  "\"wait\":\"%s\"",
                  generation, pending, last_ok, last_load ? "load" : "save", last_slot, polls, wait);
}
struct PublishedStatus {
    std::mutex lock;
    char text[kStatusMax];
    PublishedStatus() { status_text(text, sizeof text, 0, 0, 0, 0, 0, 0, ""); }
};
PublishedStatus s_published;

// A slot save is captured raw at the safe point; the worker compresses it and
// writes the slot file and its thumbnail, and the save is reported (SAVED,
// the front end's "Saved") once both are in place. A slot load's file is read
// and inflated on the worker before the safe point that applies it.
struct SaveJob {
    int slot = -1;
    uint32_t pc = 0;
    uint8_t* raw = nullptr;  // reused; the worker's while a save is in flight
    size_t raw_cap = 0, raw_len = 0;
    std::vector<uint8_t> packed;  // reused
    char path[600] = "", thumb_path[600] = "", hdres_path[600] = "";
    bool thumb = false, hdres = false;
    uint8_t thumb_bytes[SAVESTATE_THUMB_BYTES];
    uint8_t* residency = nullptr;  // taken with the image, written once it is in place
    size_t residency_len = 0;
    // The resume PCs of earlier saves of this slot whose place it took
    // while they waited for the worker: reported before its own.
    std::vector<uint32_t> earlier;
    bool ok = false;
    char why[160] = "";  // why it was not written, for the player
};
struct LoadPrep {
    uint32_t serial = 0;  // the load request it was read for
    int slot = -1, disc = 0;
    char path[600] = "";
    std::vector<uint8_t> image;  // inflated, or the file as read when it does not inflate
    bool read = false;
};
constexpr uint64_t kNotDone = ~uint64_t(0);
struct Background {
    enum Kind { kNone, kSave, kLoad } kind = kNone;
    // While kind is kSave the first of `saves` is on the worker. Saves taken
    // meanwhile wait behind it in order, one a slot: a newer save of a slot
    // takes the place of the one still waiting (and reports it when its file
    // is in place), so the queue never holds more than a job a slot and the
    // emulation thread never waits for a write.
    std::deque<SaveJob*> saves;
    std::vector<SaveJob*> spare;  // jobs done with, their buffers kept
    // The job mapped at install lives here, so its buffer stays reachable
    // however the process ends; jobs made for saves that overlap are freed
    // when save states are disarmed.
    SaveJob first_job;
    SaveJob& save() { return *saves.front(); }
    SaveJob* take_spare() {
        if (spare.empty()) return new SaveJob;
        SaveJob* j = spare.back();
        spare.pop_back();
        return j;
    }
    uint64_t save_done_frame = kNotDone;  // the frame in which the save's worker was seen finished
    LoadPrep load;
    bool load_ready = false;  // load holds a finished preparation
    uint32_t load_serial = 0;  // counts slot load requests
};
Background s_bg;

void save_job(void* arg) {
    SaveJob& j = *static_cast<SaveJob*>(arg);
    j.why[0] = '\0';
    if (!boot_state_detail::boot_state_compress_raw(j.raw, j.raw_len, j.packed)) {
        j.ok = false;
        std::snprintf(j.why, sizeof j.why, "the state could not be compressed");
        return;
    }
    errno = 0;
    j.ok = morvek_atomic_file_store(j.path, j.packed.data(), j.packed.size());
    if (!j.ok) {
        // errno is this thread's: taken here, said on the emulation thread.
        const int e = errno ? errno : EIO;
        struct stat st {};
        const bool special = ::stat(j.path, &st) == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode);
        // A FIFO or device at the name is never replaced.
        std::snprintf(j.why, sizeof j.why, "%s", special ? "not a regular file" : std::strerror(e));
        return;
    }
    if (j.thumb) morvek_atomic_file_store(j.thumb_path, j.thumb_bytes, sizeof j.thumb_bytes);
    if (j.hdres) savestate_write_hdres_file(j.hdres_path, j.residency_len ? j.residency : nullptr, j.residency_len);
}

void load_job(void* arg) {
    LoadPrep& p = *static_cast<LoadPrep*>(arg);
    uint8_t* img = nullptr;
    size_t len = 0;
    p.read = savestate_read_whole(p.path, SAVESTATE_SLOT_MAX_BYTES, &img, &len) && len;
    if (p.read && !boot_state_detail::boot_state_inflate(img, len, p.image)) p.image.assign(img, img + len);
    std::free(img);
}

bool background_busy() { return s_bg.kind != Background::kNone; }
void take_background(bool now = false);
void prepare_load();

bool requests_queued() {
    return s_req.save_pending >= 0 || s_req.load_pending >= 0 || s_req.load_blob_queued || s_req.checkpoint ||
           s_req.anchor_requested;
}
bool any_queued() { return requests_queued() || background_busy(); }

// Every entry that may change a request or the worker's job ends here, on
// the emulation thread, so the published line is the status as it stands.
void publish_status() {
    char text[kStatusMax];
    savestate_status_json(text, sizeof text);
    std::lock_guard<std::mutex> g(s_published.lock);
    std::memcpy(s_published.text, text, sizeof text);
}

// A slot save in flight is reported at the first safe point of a frame that
// began after its worker was seen finished: the emulation thread never waits
// for the compression and the writes, and "Saved" still follows a file in
// place. Asked at every check (no lock), so the frame it is seen in is exact.
bool save_report_due() {
    if (s_bg.kind != Background::kSave) return false;
    if (s_bg.save_done_frame == kNotDone) {
        if (!slot_worker_done()) return false;
        s_bg.save_done_frame = s_frame_count;
    }
    return s_frame_count != s_bg.save_done_frame;
}

// What makes the core stop at the next check: a queued request, a load's
// preparation, or a finished save to report. A save still being written
// asks for nothing, so the guest runs its quick paths meanwhile.
bool service_wants_poll() { return requests_queued() || s_bg.kind == Background::kLoad || save_report_due(); }

// An anchor: the compressed image at this safe point and both cards' images
// as they are now.
void take_anchor(const CPUState* cpu, uint32_t pc) {
    s_req.anchor_requested = false;
    CPUState copy = *cpu;
    copy.pc = pc;
    uint32_t bios = 0, entry = 0;
    savestate_get_integrity(&bios, &entry);
    std::free(s_req.anchor);
    s_req.anchor = nullptr;
    s_req.anchor_len = 0;
    const bool ok = boot_state_save_buffer(&copy, bios, entry, &s_req.anchor, &s_req.anchor_len) && s_req.anchor;
    s_req.anchor_cards.assign(2 * size_t(MEMCARD_SIZE), 0);
    s_req.anchor_mask = 0;
    for (int slot = 0; ok && slot < 2; ++slot)
        if (memcard_export_raw(slot, s_req.anchor_cards.data() + size_t(slot) * MEMCARD_SIZE) == 0)
            s_req.anchor_mask |= 1u << slot;
    s_req.anchor_result = ok ? 1 : -1;
    std::fprintf(stderr, "savestate: anchor %s @ pc=0x%08X (%zu bytes)\n", ok ? "taken" : "FAILED", pc,
                 s_req.anchor_len);
}

void notify(int op, int slot, bool ok) {
    if (s_req.fe.notify) s_req.fe.notify(op, slot, ok ? 1 : 0);
}

bool s_title_blocked = false;  // a title plug-in forbids slot saves and loads

// The checks every slot request passes, first failing one decides.
bool admit(int op, int slot) {
    if (!savestate_configured()) {
        // Say what is missing: the title configuration that names the entry.
        std::fprintf(stderr, "savestate: not configured (no title configuration with an entry_pc for this disc)\n");
        if (s_req.fe.refused) s_req.fe.refused(op, slot, "Save states need this disc's title configuration");
        return false;
    }
    if (slot < 0 || slot > SAVESTATE_QUICK_SLOT) return false;
    if (s_title_blocked) {
        std::fprintf(stderr, "savestate: %s refused: the title blocks save states\n", op == 1 ? "load" : "save");
        if (s_req.fe.refused) s_req.fe.refused(op, slot, "This title does not allow save states here");
        return false;
    }
    if (op == 1 && !psx_hle_scheduler_enabled()) {
        std::fprintf(stderr,
                     "savestate: load requires the HLE scheduler (default); PSX_HLE_SCHEDULER=0 run cannot load "
                     "states.\n");
        if (s_req.fe.refused) s_req.fe.refused(op, slot, "Cannot load: this run uses the legacy thread scheduler");
        return false;
    }
    return true;
}

void set_status(bool load, int slot) {
    s_req.wait = "boundary";
    s_req.polls = 0;
    s_req.last_load = load ? 1 : 0;
    s_req.last_slot = slot;
}

bool queue_save(int slot) {
    if (!admit(0, slot)) return false;
    s_req.save_failed = false;
    s_req.last_save_pc = 0;
    s_req.save_defer_slot = -1;
    s_req.save_pending = slot;
    set_status(false, slot);
    return true;
}

bool queue_load(int slot) {
    if (!admit(1, slot)) return false;
    s_req.load_pending = slot;
    s_req.load_failed = s_req.load_completed = false;
    set_status(true, slot);
    ++s_bg.load_serial;
    take_background();
    prepare_load();
    return true;
}

bool queue_blob(const uint8_t* buf, size_t len, bool quiet, const char* residency = nullptr) {
    if (!savestate_configured()) {
        std::fprintf(stderr, "savestate: load_blob — not configured\n");
        return false;
    }
    if (!buf || len == 0 || len > BOOT_STATE_MAX_BYTES) return false;
    if (!psx_hle_scheduler_enabled()) {
        std::fprintf(stderr, "savestate: load_blob requires the HLE scheduler\n");
        return false;
    }
    s_req.load_blob.assign(buf, buf + len);
    s_req.load_blob_queued = true;
    s_req.load_blob_quiet = quiet;
    s_req.load_blob_residency = residency ? residency : "";
    s_req.load_failed = s_req.load_completed = false;
    s_req.load_pending = -1;
    set_status(true, 0);
    return true;
}

void finish(bool ok) {
    ++s_req.generation;
    s_req.last_ok = ok ? 1 : 0;
    s_req.wait = "";
}

bool qualifies(const CPUState* cpu, uint32_t hint, uint32_t pc) {
    if (!((cpu->pc != 0 && ((cpu->pc ^ pc) & 0x1FFFFFFFu) == 0) || hint != 0)) return false;
    return psx_irq_resume_context_snapshot_safe_at(pc) && pc != 0 && psx_is_dispatchable(pc);
}

bool pc_candidate_ok(uint32_t pc) {
    return (pc & 0x7FFFFFFFu) != 0 && (pc & 3u) == 0 && pc != 0x80000080u && pc != 0xBFC00180u &&
           psx_is_dispatchable(pc);
}

// Read up to the largest blob the format allows and checked whole by the
// session before anything is applied.
void restore_residency_from(const char* path, const std::string& what) {
    if (!gpu_hd_textures_active()) return;
    gpu_hd_textures_restage();
    uint8_t* blob = nullptr;
    size_t len = 0;
    if (!path || !savestate_read_whole(path, kHdResidencyMaxBytes, &blob, &len)) len = 0;
    if (!gpu_hd_textures_residency_load(blob, len))
        std::fprintf(stderr,
                     "savestate: %s HD texture residency not restored (different pack or VRAM); replacements resume "
                     "on new uploads\n",
                     what.c_str());
    std::free(blob);
}

void restore_residency(int slot) {
    char path[600];
    const bool named = savestate_slot_file(slot, "hdres", path, sizeof path);
    restore_residency_from(named ? path : nullptr, "slot " + std::to_string(slot));
}

void report_save(int slot, uint32_t pc, const char* path, bool named, bool ok, const char* why = "") {
    s_req.last_save_pc = ok ? pc : 0;
    s_req.save_failed = !ok;
    finish(ok);
    if (named)
        std::fprintf(stderr, "savestate: %s slot %d @ pc=0x%08X -> %s\n", ok ? "SAVED" : "SAVE FAILED", slot, pc, path);
    if (ok || !why || !*why) {
        notify(0, slot, ok);
        return;
    }
    // Why, in the log and to the player, as a load that cannot read its file says it.
    std::fprintf(stderr, "savestate: slot %d not written: %s\n", slot, why);
    if (!s_req.fe.refused) return notify(0, slot, false);
    char text[224];
    if (slot == SAVESTATE_QUICK_SLOT) std::snprintf(text, sizeof text, "Quick save failed: %s", why);
    else std::snprintf(text, sizeof text, "Save failed slot %d: %s", slot + 1, why);
    s_req.fe.refused(0, slot, text);
}

void do_save(CPUState* cpu, uint32_t hint, uint32_t pc) {
    const int slot = s_req.save_pending;
    s_req.save_pending = -1;
    s_req.save_defer_slot = -1;
    CPUState copy = *cpu;
    copy.pc = pc;
    if (hint == 0) std::fprintf(stderr, "savestate: slot %d resume_pc was 0 — using fallback pc=0x%08X\n", slot, pc);
    // A save still being written keeps its job: this one is captured beside
    // it and written after it.
    SaveJob* job = s_bg.take_spare();
    SaveJob& j = *job;
    uint32_t bios = 0, entry = 0;
    savestate_get_integrity(&bios, &entry);
    const bool named = savestate_slot_path(slot, j.path, sizeof j.path);
    if (!named || !boot_state_capture_raw(&copy, bios, entry, &j.raw, &j.raw_cap, &j.raw_len)) {
        s_bg.spare.push_back(job);
        report_save(slot, pc, j.path, named, false);
        return;
    }
    j.slot = slot;
    j.pc = pc;
    j.earlier.clear();
    ++s_bg.load_serial;  // a load queued before this save reads the file it writes
    // The thumbnail shows the display as it is now.
    j.thumb = savestate_slot_file(slot, "thumb", j.thumb_path, sizeof j.thumb_path);
    if (j.thumb) savestate_encode_thumb(j.thumb_bytes);
    // What the texture pack tracks in VRAM travels beside the slot file;
    // without a pack the side file is removed.
    std::free(j.residency);
    j.residency = nullptr;
    if (!gpu_hd_textures_residency_save(&j.residency, &j.residency_len)) j.residency_len = 0;
    j.hdres = savestate_slot_file(slot, "hdres", j.hdres_path, sizeof j.hdres_path);
    if (s_bg.kind == Background::kSave) {
        // Behind the save being written; in the place of one of this slot
        // that has not started (its file would be replaced by this one).
        for (size_t i = 1; i < s_bg.saves.size(); ++i) {
            SaveJob*& waiting = s_bg.saves[i];
            if (waiting->slot != slot || std::strcmp(waiting->path, j.path) != 0) continue;
            j.earlier.swap(waiting->earlier);
            j.earlier.push_back(waiting->pc);
            std::free(waiting->residency);
            waiting->residency = nullptr;
            s_bg.spare.push_back(waiting);
            waiting = job;
            return;
        }
        s_bg.saves.push_back(job);
        return;
    }
    s_bg.saves.assign(1, job);
    s_bg.kind = Background::kSave;
    s_bg.save_done_frame = kNotDone;
    slot_worker_start(save_job, job);
}

// The worker's result, taken on the emulation thread. A save reports once
// its file is in place, at a frame boundary (save_report_due), never waiting
// for the writer; `now` takes it at once (after a wait for the worker).
void take_background(bool now) {
    if (s_bg.kind == Background::kNone) return;
    if (s_bg.kind == Background::kSave && !now && !save_report_due()) return;
    if (!slot_worker_done()) return;
    const Background::Kind kind = s_bg.kind;
    s_bg.kind = Background::kNone;
    if (kind == Background::kLoad) {
        s_bg.load_ready = true;
        return;
    }
    SaveJob& j = s_bg.save();
    s_bg.saves.pop_front();
    s_bg.spare.push_back(&j);
    std::free(j.residency);
    j.residency = nullptr;
    j.residency_len = 0;
    // The next save waiting goes to the worker before this one is reported.
    if (!s_bg.saves.empty()) {
        s_bg.kind = Background::kSave;
        s_bg.save_done_frame = kNotDone;
        slot_worker_start(save_job, &s_bg.save());
    }
    for (uint32_t pc : j.earlier) report_save(j.slot, pc, j.path, true, j.ok, j.why);
    report_save(j.slot, j.pc, j.path, true, j.ok, j.why);
}

// A safe point that saves or loads waits for the worker rather than passing:
// which safe point applies a request never depends on the host's speed.
void settle_background() {
    while (background_busy()) {
        slot_worker_wait();
        take_background(true);
    }
}

// Reads and inflates a queued slot load's file on the worker, once it is free.
void prepare_load() {
    if (s_req.load_pending < 0 || s_req.load_blob_queued || background_busy()) return;
    LoadPrep& p = s_bg.load;
    const int slot = s_req.load_pending;
    const int current = savestate_disc_scope();
    const int chosen = savestate_slot_disc(slot);
    const int disc = chosen > 0 ? chosen : current;
    if (s_bg.load_ready && p.serial == s_bg.load_serial && p.slot == slot && p.disc == disc) return;
    s_bg.load_ready = false;
    p.serial = s_bg.load_serial;
    p.slot = slot;
    p.disc = disc;
    p.read = false;
    p.image.clear();
    if (!savestate_slot_disc_path(slot, disc, p.path, sizeof p.path)) {
        s_bg.load_ready = true;  // nothing to read: the load reports it
        return;
    }
    s_bg.kind = Background::kLoad;
    slot_worker_start(load_job, &p);
}

bool pc_ok_for_load(uint32_t pc) { return savestate_resume_pc_ok(pc); }

// Why a state file gave no bytes to load: said to the player rather than a
// bare "failed".
void unread_reason(const char* path, char* reason, size_t size) {
    struct stat st {};
    if (!path || ::stat(path, &st) != 0) std::snprintf(reason, size, "%s", std::strerror(errno));
    else if (!S_ISREG(st.st_mode)) std::snprintf(reason, size, "not a regular file");
    else if (st.st_size == 0) std::snprintf(reason, size, "the file is empty");
    else if (uint64_t(st.st_size) > SAVESTATE_SLOT_MAX_BYTES)
        std::snprintf(reason, size, "%llu bytes, more than the %llu-byte limit for a state",
                      (unsigned long long)st.st_size, (unsigned long long)SAVESTATE_SLOT_MAX_BYTES);
    else std::snprintf(reason, size, "cannot read the file");
}

// A slot file: the current disc's, or one taken on another disc of the
// title, which the drive mounts first. `reason` is for the player.
bool load_slot_file(CPUState* cpu, int slot, uint32_t bios, uint32_t entry, char* reason, size_t rsize) {
    const int current = savestate_disc_scope();
    const int chosen = savestate_slot_disc(slot);
    const int disc = chosen > 0 ? chosen : current;
    char path[600];
    if (!savestate_slot_disc_path(slot, disc, path, sizeof path)) {
        std::fprintf(stderr, "savestate: LOAD FAILED slot %d (no path)\n", slot);
        return false;
    }
    // The file as the worker read and inflated it before this safe point.
    LoadPrep& prep = s_bg.load;
    const bool prepared = s_bg.load_ready && prep.serial == s_bg.load_serial && prep.slot == slot &&
                          prep.disc == disc && std::strcmp(prep.path, path) == 0;
    s_bg.load_ready = false;
    std::vector<uint8_t> image;
    if (prepared && prep.read) image.swap(prep.image);
    else if (!prepared) {
        uint8_t* raw = nullptr;
        size_t n = 0;
        if (savestate_read_whole(path, SAVESTATE_SLOT_MAX_BYTES, &raw, &n)) image.assign(raw, raw + n);
        std::free(raw);
    }
    if (image.empty()) unread_reason(path, reason, rsize);
    const uint8_t* img = image.data();
    size_t len = image.size();
    bool ok = false;
    bool mounted = false;
    if (len && disc != current && current > 0) {
        char why[160];
        if (!boot_state_check_buffer(img, len < 256 ? len : 256, bios, entry, why, sizeof why)) {
            std::fprintf(stderr, "savestate: slot %d (disc %d) is not a state of this build\n", slot, disc);
            len = 0;
        } else if (!cdrom_disc_restore_begin(savestate_disc_roster_position(disc))) {
            std::snprintf(reason, rsize, "This state needs disc %d, which could not be mounted", disc);
            len = 0;
        } else {
            mounted = true;
        }
    }
    if (len) ok = boot_state_load_ex(img, len, bios, entry, cpu, pc_ok_for_load, true, reason, rsize);
    if (mounted) {
        cdrom_disc_restore_end(ok ? 1 : 0);
        if (ok) {
            savestate_set_disc_scope(disc);
            psx_rewind_discard_history();  // its images are of the other disc
            std::fprintf(stderr, "savestate: slot %d mounted disc %d for its state\n", slot, disc);
        }
    }
    if (!ok) std::fprintf(stderr, "savestate: LOAD FAILED slot %d %s\n", slot, path);
    return ok;
}

void do_load(CPUState* cpu) {
    const bool blob = s_req.load_blob_queued;
    const bool quiet = blob && s_req.load_blob_quiet;
    const int slot = blob ? 0 : s_req.load_pending;
    std::string residency = blob ? s_req.load_blob_residency : std::string();
    const uint64_t t0 = psx_host_mono_ms();
    uint32_t bios = 0, entry = 0;
    savestate_get_integrity(&bios, &entry);
    char reason[256] = "";
    bool ok = false;
    if (blob) {
        std::vector<uint8_t> img;
        img.swap(s_req.load_blob);
        s_req.load_blob_queued = false;
        ok = boot_state_load_ex(img.data(), img.size(), bios, entry, cpu, pc_ok_for_load, true, reason, sizeof reason);
        if (!ok) std::fprintf(stderr, "savestate: LOAD FAILED blob (%zu bytes, entry=%08X)\n", img.size(), entry);
    } else {
        s_req.load_pending = -1;
        ok = load_slot_file(cpu, slot, bios, entry, reason, sizeof reason);
    }
    if (!ok) {
        // The loader has already put the machine back as it was.
        s_req.load_failed = true;
        if (reason[0]) std::fprintf(stderr, "savestate: %s\n", reason);
        finish(false);
        if (!quiet && reason[0] && !blob && s_req.fe.refused) s_req.fe.refused(1, slot, reason);
        else if (!quiet) notify(1, slot, false);
        return;
    }
    psx_cycles_resync_after_restore(cpu);
    interrupts_resync_after_restore();
    cdrom_accelerate_after_savestate();
    s_req.load_completed = true;
    finish(true);
    if (s_req.fe.loaded) s_req.fe.loaded();
    if (!blob) restore_residency(slot);
    else if (!residency.empty()) restore_residency_from(residency.c_str(), "state file");
    std::fprintf(stderr, "savestate: LOADED slot %d -> resuming pc=0x%08X (poll_total=%.1f ms)%s\n", slot, cpu->pc,
                 double(psx_host_mono_ms() - t0), blob ? " [blob]" : "");
    if (!quiet) notify(1, slot, true);
    // The resume does not return: nothing of this frame is destroyed after it.
    std::string().swap(residency);
    publish_status();
    psx_scheduler_resume_at(cpu->pc);
}

void service_safe_point(CPUState* cpu, uint32_t resume_pc) { savestate_poll(cpu, resume_pc); }
int service_pending() { return service_wants_poll() ? 1 : 0; }

}  // namespace

bool savestate_attach_frontend(const SavestateFrontendOps* ops) {
    return psx_ops_attach(s_req.fe, ops, "save states: front end");
}

void savestate_install() {
    // The first save's capture buffer is mapped now, before the guest runs,
    // rather than a page at a time inside the frame that saves.
    if (s_bg.spare.empty() && s_bg.kind == Background::kNone) s_bg.spare.push_back(&s_bg.first_job);
    SaveJob* first = s_bg.spare.empty() ? nullptr : s_bg.spare.back();
    if (first && !first->raw) {
        const size_t cap = boot_state_raw_capacity();
        if (auto* p = static_cast<uint8_t*>(std::malloc(cap))) {
            // A store to every page maps it (a zeroing memset of fresh
            // memory may be turned into calloc, which maps nothing).
            for (size_t at = 0; at < cap; at += 4096) static_cast<volatile uint8_t*>(p)[at] = 1;
            first->raw = p;
            first->raw_cap = cap;
        }
    }
    static const PsxService kService = {.safe_point = service_safe_point, .request_pending = service_pending};
    psx_services_register(PSX_SERVICE_SAVESTATE, &kService);
}

void savestate_uninstall() {
    // A save in flight (and those behind it) ends with its file in place.
    savestate_settle();
    // Every job is back among the spares now: their buffers go with them.
    for (SaveJob* j : s_bg.spare) {
        std::free(j->raw);
        std::free(j->residency);
        if (j != &s_bg.first_job) {
            delete j;
            continue;
        }
        j->raw = j->residency = nullptr;
        j->raw_cap = j->raw_len = j->residency_len = 0;
    }
    s_bg.spare.clear();
    psx_services_register(PSX_SERVICE_SAVESTATE, nullptr);
    const SavestateFrontendOps fe = s_req.fe;
    s_req = Requests{};
    s_req.fe = fe;
    publish_status();
}

namespace {
bool (*s_request_hook)(int op, int slot) = nullptr;
}  // namespace

void savestate_set_request_hook(bool (*hook)(int op, int slot)) { s_request_hook = hook; }
namespace {
bool published(bool result) {
    publish_status();
    return result;
}
}  // namespace

bool savestate_request_save(int slot) {
    return published((s_request_hook && s_request_hook(0, slot)) || queue_save(slot));
}
bool savestate_request_load(int slot) {
    return published((s_request_hook && s_request_hook(1, slot)) || queue_load(slot));
}
bool savestate_request_save_protocol(int slot) { return published(queue_save(slot)); }
bool savestate_request_load_protocol(int slot) {
    s_req.load_blob.clear();
    s_req.load_blob_queued = false;
    return published(queue_load(slot));
}
bool savestate_request_load_blob_protocol(const uint8_t* buf, size_t len) {
    return published(queue_blob(buf, len, false));
}
bool savestate_request_load_blob_quiet(const uint8_t* buf, size_t len) { return published(queue_blob(buf, len, true)); }

bool savestate_request_load_file_quiet(const char* path) {
    uint8_t* img = nullptr;
    size_t len = 0;
    uint32_t bios = 0, entry = 0;
    savestate_get_integrity(&bios, &entry);
    char reason[160] = "";
    if (!savestate_read_whole(path, SAVESTATE_SLOT_MAX_BYTES, &img, &len)) {
        // Not read at all: why, rather than a word about its contents.
        unread_reason(path, reason, sizeof reason);
    }
    if (reason[0] || !boot_state_check_buffer(img, len, bios, entry, reason, sizeof reason)) {
        std::fprintf(stderr, "savestate: cannot load '%s': %s\n", path ? path : "(null)",
                     reason[0] ? reason : "incompatible state");
        std::free(img);
        return false;
    }
    // The residency travels beside the state as a slot's does: NAME.hdres.
    std::string side = path;
    const size_t dot = side.rfind('.'), slash = side.find_last_of("/\\");
    if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) side.resize(dot);
    side += ".hdres";
    const bool queued = queue_blob(img, len, true, side.c_str());
    std::free(img);
    return published(queued);
}

bool savestate_request_anchor() {
    if (!savestate_configured() || s_req.anchor_requested) return false;
    std::free(s_req.anchor);
    s_req.anchor = nullptr;
    s_req.anchor_len = 0;
    s_req.anchor_result = 0;
    s_req.anchor_requested = true;
    return published(true);
}

int savestate_take_anchor(uint8_t** blob, size_t* len, uint8_t* cards, uint32_t* mask) {
    const int r = s_req.anchor_result;
    if (r == 0) return 0;
    s_req.anchor_result = 0;
    if (r < 0) return -1;
    *blob = std::exchange(s_req.anchor, nullptr);
    *len = std::exchange(s_req.anchor_len, 0);
    if (cards) std::memcpy(cards, s_req.anchor_cards.data(), s_req.anchor_cards.size());
    *mask = s_req.anchor_mask;
    return 1;
}

bool savestate_request_checkpoint(SavestateCheckpointFn fn) {
    if (!fn || s_req.checkpoint) return false;
    s_req.checkpoint = fn;
    s_req.checkpoint_deferred_logged = false;
    return published(true);
}

void savestate_cancel_pending() {
    if (s_req.save_pending >= 0) s_req.save_failed = true;
    if (s_req.load_pending >= 0 || s_req.load_blob_queued) s_req.load_failed = true;
    s_req.save_pending = s_req.load_pending = s_req.save_defer_slot = -1;
    s_req.load_blob.clear();
    s_req.load_blob_queued = false;
    s_req.checkpoint = nullptr;
    if (s_req.anchor_requested) s_req.anchor_result = -1;
    s_req.anchor_requested = false;
    s_req.last_save_pc = 0;
    s_req.wait = "";
    publish_status();
}

void savestate_set_title_blocked(int blocked) {
    s_title_blocked = blocked != 0;
    if (s_title_blocked) savestate_cancel_pending();
}
int savestate_title_blocked() { return s_title_blocked ? 1 : 0; }

bool savestate_pending() {
    return s_req.save_pending >= 0 || s_req.load_pending >= 0 || s_req.load_blob_queued ||
           s_bg.kind == Background::kSave;
}

bool savestate_write_pending() {
    return s_req.save_pending >= 0 || s_req.load_pending >= 0 || s_req.load_blob_queued ||
           (s_bg.kind == Background::kSave && (s_bg.saves.size() > 1 || !slot_worker_done()));
}

void savestate_get_status(SaveStateStatus* st) {
    if (!st) return;
    *st = {s_req.generation, savestate_pending() ? 1 : 0, s_req.last_ok, s_req.last_load, s_req.last_slot};
}

void savestate_status_json(char* buf, size_t size) {
    if (!buf || !size) return;
    status_text(buf, size, s_req.generation, savestate_pending() ? 1 : 0, s_req.last_ok, s_req.last_load,
                s_req.last_slot, s_req.polls, any_queued() ? s_req.wait : "");
}

void savestate_status_published(char* buf, size_t size) {
    if (!buf || !size) return;
    std::lock_guard<std::mutex> g(s_published.lock);
    std::snprintf(buf, size, "%s", s_published.text);
}

bool savestate_take_load_completed() { return std::exchange(s_req.load_completed, false); }
bool savestate_take_load_failed() { return std::exchange(s_req.load_failed, false); }
bool savestate_take_save_failed() { return std::exchange(s_req.save_failed, false); }
uint32_t savestate_last_save_pc() { return s_req.last_save_pc; }

uint32_t savestate_resolve_resume_pc(const CPUState* cpu, uint32_t hint) {
    const uint32_t candidates[] = {psx_irq_resume_context_snapshot_site() ? psx_irq_resume_context_snapshot_pc() : 0,
                                   hint,
                                   cpu->pc,
                                   psx_compiled_irq_resume_pc(),
                                   psx_last_irq_check_pc(),
                                   cpu->r[31]};
    for (uint32_t pc : candidates)
        if (pc_candidate_ok(pc)) return pc;
    return 0;
}

bool savestate_resume_pc_ok(uint32_t pc) {
    return pc != 0 && (pc & 3u) == 0 && psx_is_dispatchable(pc) && pc != 0x80000000u && pc != 0x80000080u &&
           pc != 0xBFC00180u;
}

void savestate_settle() {
    settle_background();
    publish_status();
}

bool savestate_slot_save_in_flight(int slot) {
    if (s_bg.kind != Background::kSave) return false;
    for (const SaveJob* j : s_bg.saves)
        if (j->slot == slot) return true;
    return false;
}

namespace {

void poll_requests(CPUState* cpu, uint32_t hint) {
    take_background();
    prepare_load();
    if (!requests_queued()) return;  // only the worker's file
    ++s_req.polls;
    if (psx_snapshot_host_call_depth() != 0 || func_override_active() || g_psx_guest_time_frozen) {
        s_req.wait = "host_continuation";
        return;
    }
    // A plug-in's hook or replacement is running: its host stack holds guest state.
    if (psx_mod_function_entry_active()) {
        s_req.wait = "mod_callback";
        return;
    }
    s_req.wait = "resume_pc";
    const uint32_t pc = savestate_resolve_resume_pc(cpu, hint);
    const bool ok_pc = qualifies(cpu, hint, pc);
    if (s_req.checkpoint) {
        if (ok_pc) {
            SavestateCheckpointFn fn = s_req.checkpoint;
            s_req.checkpoint = nullptr;
            CPUState copy = *cpu;
            copy.pc = pc;
            uint32_t bios = 0, entry = 0;
            savestate_get_integrity(&bios, &entry);
            fn(&copy, bios, entry, pc);
        } else if (!s_req.checkpoint_deferred_logged) {
            s_req.checkpoint_deferred_logged = true;
            std::fprintf(stderr, "savestate: checkpoint deferred: no safe resume PC (hint=0x%08X cpu=0x%08X)\n", hint,
                         cpu->pc);
        }
    }
    if (s_req.anchor_requested && ok_pc) take_anchor(cpu, pc);
    if (s_req.save_pending >= 0) {
        if (ok_pc) {
            // A save being written does not hold this one up: it is taken
            // now and waits for the worker behind it; only a load's
            // preparation (a read, no write) is waited for.
            if (s_bg.kind == Background::kLoad) settle_background();
            do_save(cpu, hint, pc);
        } else {
            const int slot = s_req.save_pending;
            if (s_req.save_defer_slot != slot) {
                s_req.save_defer_slot = slot;
                s_req.save_defer_frame = s_frame_count;
                std::fprintf(stderr, "savestate: deferring slot %d — no safe resume PC (hint=0x%08X cpu=0x%08X)\n",
                             slot, hint, cpu->pc);
            }
            if (s_frame_count < s_req.save_defer_frame + kDeferGiveUpFrames) return;
            s_req.save_pending = s_req.save_defer_slot = -1;
            s_req.last_save_pc = 0;
            s_req.save_failed = true;
            finish(false);
            std::fprintf(stderr, "savestate: SAVE FAILED slot %d — no safe resume PC (hint=0x%08X cpu=0x%08X)\n", slot,
                         hint, cpu->pc);
            notify(0, slot, false);
        }
    }
    if ((s_req.load_pending >= 0 || s_req.load_blob_queued) && psx_irq_resume_context_snapshot_safe_at(pc)) {
        settle_background();
        do_load(cpu);
    }
}

}  // namespace

void savestate_poll(CPUState* cpu, uint32_t hint) {
    if (!cpu || !any_queued()) return;
    poll_requests(cpu, hint);
    publish_status();
}
