// Rewind history: the ring of raw images, the entries beside it, captures
// and loads at the safe point.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "psx_attach.h"
#include "psx_boot_state.h"
#include "psx_cdrom.h"
#include "psx_clock.h"
#include "psx_cpu.h"
#include "psx_func_override.h"
#include "psx_gpu.h"
#include "psx_hd_texture_session.h"
#include "psx_irq_delivery.h"
#include "psx_mdec.h"
#include "psx_netplay_state.h"
#include "psx_savestate.h"
#include "psx_scheduler.h"
#include "psx_services.h"
#include "psx_snap_ring.h"
#include "rewind_internal.h"

using namespace rewind_detail;

namespace {

constexpr size_t kThumbPixels = size_t(kThumbW) * kThumbH;

Rewind& S() { return rewind_state(); }

// Also clears up after a partly failed configure, so it copes with a null entry list. Blobs are
// freed up to capacity, which is harmless past count because removed entries hold a null blob.
// Thumbnails are one block and go in a single free.
void free_history() {
    Rewind& r = S();
    for (uint32_t i = 0; r.entries && i < r.capacity; ++i) std::free(r.entries[i].hd);
    std::free(r.entries);
    std::free(r.thumbs);
    std::free(r.scratch_thumb);
    mbe_snap_ring_destroy(r.ring);
    r.entries = nullptr;
    r.thumbs = r.scratch_thumb = nullptr;
    r.ring = nullptr;
    r.capacity = 0;
    r.configured = false;
    r.count = 0;
    r.hd_bytes = 0;
    r.sel = 0;
}

// Keeps hd_bytes equal to the sum of the blobs held. Clearing the pointer prevents a second free
// when the history is torn down.
void release_blob(Entry& e) {
    S().hd_bytes -= e.hd_len;
    std::free(e.hd);
    e.hd = nullptr;
    e.hd_len = 0;
}

// Entry i leaves the list; the rest close up and it goes past the end with
// its thumbnail buffer, so every entry always owns one.
void remove_entry(uint32_t i) {
    Rewind& r = S();
    // Requires i < count. Removing entry 1 of 4 moves entries 2 and 3 down and parks the removed
    // one at index 3. Without parking it, two entries would share one thumbnail buffer and another
    // would be lost.
    Entry gone = r.entries[i];
    release_blob(gone);
    std::memmove(r.entries + i, r.entries + i + 1, sizeof(Entry) * (r.count - i - 1));
    r.entries[r.count - 1] = gone;
    --r.count;
}

void drop_oldest() {
    Rewind& r = S();
    if (r.count == 0) return;
    // The ring image must go first, as the tick that names it is read from the entry about to be
    // removed.
    mbe_snap_ring_drop_tick(r.ring, r.entries[0].tick);
    remove_entry(0);
    // Indices have moved down by one, so this keeps the same snapshot selected.
    if (r.sel > 0) --r.sel;
}

uint32_t resume_pc(const CPUState* cpu, uint32_t hint) { return savestate_resolve_resume_pc(cpu, hint); }

// While any of these holds, the poll neither captures nor loads; the request simply stays pending.
bool host_continuation_open() {
    return psx_snapshot_host_call_depth() != 0 || func_override_active() || g_psx_guest_time_frozen;
}

void do_capture(CPUState* cpu, uint32_t hint) {
    Rewind& r = S();
    const uint32_t pc = resume_pc(cpu, hint);
    if (!psx_irq_resume_context_snapshot_safe_at(pc) || !savestate_resume_pc_ok(pc)) return;  // stays due
    // The resume address is set on a copy, leaving the running CPU untouched.
    CPUState copy = *cpu;
    copy.pc = pc;
    // Cleared before the save is tried, so a failed save waits for the next interval instead of
    // repeating at each poll.
    r.capture_due = false;
    r.last_capture_frame = r.frame;
    if (!psx_capture_ring_save(r.ring, r.frame, &copy, r.bios, r.entry)) return;
    savestate_render_thumb(r.scratch_thumb, 0);
    uint8_t* blob = nullptr;
    size_t len = 0;
    // Texture residency is optional: without it the snapshot is still kept, with no blob.
    if (!gpu_hd_textures_residency_save(&blob, &len) || !blob) len = 0;
    Entry* e = nullptr;
    for (uint32_t i = 0; i < r.count; ++i)
        if (r.entries[i].tick == r.frame) e = &r.entries[i];
    if (e) {
        // A tick already listed is overwritten in place, so ticks stay unique; its old blob must
        // be released before the pointer is replaced.
        release_blob(*e);
    } else {
        if (r.count >= r.capacity) drop_oldest();
        e = &r.entries[r.count++];
        e->tick = r.frame;
        // A new capture moves the selection to the newest entry.
        r.sel = r.count - 1;
    }
    std::memcpy(e->thumb, r.scratch_thumb, kThumbPixels * sizeof(uint32_t));
    e->hd = len ? blob : nullptr;
    e->hd_len = len;
    if (!len) std::free(blob);
    // Over budget, the oldest snapshots go first, but the last remaining one is kept even if its
    // blob alone exceeds the budget.
    r.hd_bytes += e->hd_len;
    while (r.hd_bytes > kHdBudget && r.count > 1) drop_oldest();
    r.panel_dirty = true;
}

// The chosen entry's image, loaded; a refused one leaves everything as it was.
void do_load(CPUState* cpu) {
    Rewind& r = S();
    // Cleared up front so that a refused load is not tried again at the next poll.
    r.load_pending = false;
    view_close();
    if (!psx_hle_scheduler_enabled()) {
        std::printf("psxmorvek: rewind load needs HLE scheduler\n");
        return;
    }
    const uint32_t tick = r.load_tick;
    size_t len = 0;
    const uint8_t* img = mbe_snap_ring_peek(r.ring, tick, &len);
    if (!img) return;
    uint8_t* kept = nullptr;
    size_t kept_len = 0;
    // A copy of the current texture residency, put back if the loader refuses the image. Both
    // outcomes free it.
    const bool had = gpu_hd_textures_residency_save(&kept, &kept_len) && kept;
    char reason[256] = "";
    // The loader itself puts the machine back from its rollback image.
    if (!boot_state_load_ex(img, len, r.bios, r.entry, cpu, savestate_resume_pc_ok, true, reason, sizeof reason)) {
        if (had) gpu_hd_textures_residency_load(kept, kept_len);
        std::free(kept);
        std::fprintf(stderr, "psxmorvek: rewind load of frame %u refused: %s\n", tick, reason[0] ? reason : "?");
        return;
    }
    std::free(kept);
    // Snapshots later than the loaded tick belong to a timeline now abandoned. With ticks 10, 20,
    // 30 and 40, loading 20 leaves 10 and 20 in both ring and list.
    mbe_snap_ring_drop_after(r.ring, tick);
    // Walks from the end so that removals do not shift entries still to be checked.
    for (uint32_t i = r.count; i-- > 0;)
        if (r.entries[i].tick > tick) remove_entry(i);
    if (r.sel >= r.count) r.sel = r.count ? r.count - 1 : 0;
    // Counting restarts from the loaded tick, so new captures again follow the kept ones in order,
    // the next one a full interval away.
    r.frame = tick;
    r.last_capture_frame = tick;
    r.capture_due = false;
    r.panel_dirty = true;
    psx_cycles_resync_after_restore(cpu);
    interrupts_resync_after_restore();
    cdrom_accelerate_after_savestate();
    if (r.fe.loaded) r.fe.loaded();
    // Found by tick because removals may have moved the indices. The residency is applied only
    // now, once the machine state is in place.
    for (uint32_t i = 0; i < r.count; ++i)
        if (r.entries[i].tick == tick && r.entries[i].hd)
            gpu_hd_textures_residency_load(r.entries[i].hd, r.entries[i].hd_len);
    std::printf("psxmorvek: rewind: loaded frame %u, %u snaps left\n", tick, r.count);
    rewind_say("Rewind loaded", 1200);
    std::fflush(stdout);
    // Comes last: the history, clocks and textures must be settled before the scheduler is sent to
    // the loaded address.
    psx_scheduler_resume_at(cpu->pc);
}

void service_poll(CPUState* cpu, uint32_t hint) { psx_rewind_poll(cpu, hint); }
int service_pending() {
    const Rewind& r = S();
    // Mirrors the conditions in psx_rewind_poll: a load counts even while the view is open, a
    // capture does not.
    return r.configured && (r.load_pending || (r.capture_due && !r.open && !r.title_blocked)) ? 1 : 0;
}

// While the history exists: the core's safe point, and a disc swap empties it.
void install_service(bool on) {
    // Static because the tables are handed over by pointer and must outlive this call.
    static const PsxService kService = {.safe_point = service_poll, .request_pending = service_pending};
    static const CdromTrayRewindOps kTray = {.discard_history = psx_rewind_discard_history};
    psx_services_register(PSX_SERVICE_REWIND, on ? &kService : nullptr);
    cdrom_attach_tray_rewind(on ? &kTray : nullptr);
}

}  // namespace

namespace rewind_detail {

void rewind_say(const char* text, uint32_t ms) {
    if (S().fe.show) S().fe.show(text, ms);
}

bool rewind_netplay_active() { return psx_netplay_match_running() != 0; }

}  // namespace rewind_detail

bool psx_rewind_attach_frontend(const RewindFrontendOps* ops) {
    return psx_ops_attach(S().fe, ops, "rewind: front end");
}

void psx_rewind_configure(uint32_t bios_checksum, uint32_t entry_pc) {
    Rewind& r = S();
    resolve_settings();
    // Runs even when rewind turns out to be disabled, so an earlier history and its hooks never
    // survive a configure.
    psx_rewind_shutdown();
    r.bios = bios_checksum;
    r.entry = entry_pc;
    if (!r.enabled) return;
    // The history keeps this size until the next configure, whatever the
    // preference setters say meanwhile.
    r.capacity = r.depth;
    r.ring = mbe_snap_ring_create(r.capacity);
    // Zeroed memory gives each entry a null blob, which free_history relies on if a later
    // allocation fails.
    r.entries = static_cast<Entry*>(std::calloc(r.capacity, sizeof(Entry)));
    r.thumbs = static_cast<uint32_t*>(std::malloc(kThumbPixels * sizeof(uint32_t) * r.capacity));
    r.scratch_thumb = static_cast<uint32_t*>(std::malloc(kThumbPixels * sizeof(uint32_t)));
    if (!r.ring || !r.entries || !r.thumbs || !r.scratch_thumb ||
        !mbe_snap_ring_reserve(r.ring, boot_state_raw_capacity())) {
        free_history();
        r.enabled = 0;
        std::printf("psxmorvek: rewind alloc failed — disabled\n");
        std::fflush(stdout);
        return;
    }
    // Each entry starts with its own slice of the thumbnail block; removals later reorder the
    // slices but never share them.
    for (uint32_t i = 0; i < r.capacity; ++i) r.entries[i].thumb = r.thumbs + kThumbPixels * i;
    r.configured = true;
    r.frame = 0;
    // -1 means nothing captured yet and makes the first counted frame due at once.
    r.last_capture_frame = -1;
    r.capture_due = false;
    r.count = 0;
    r.sel = 0;
    r.panel_dirty = true;
    install_service(true);
    // The time span assumes 60 frames a second: an interval of 30 with a depth of 20 reads as
    // 10.0s.
    std::printf("psxmorvek: rewind on (interval=%u fmv=%u depth=%u ~%.1fs) — F8 / View / L3\n", r.interval,
                r.fmv_interval, r.depth, double(r.interval) * r.depth / 60.0);
    std::fflush(stdout);
}

void psx_rewind_shutdown() {
    Rewind& r = S();
    // Unhooked before the memory goes, so no safe point or disc swap can reach a freed history.
    install_service(false);
    free_history();
    r.open = r.load_pending = r.capture_due = false;
    r.anim_dir = 0;
    r.slide = 0;
    r.frame = 0;
    r.last_capture_frame = -1;
}

// Empties the list and ring but keeps their memory and the frame counter. Returns how many
// snapshots were dropped, or 0 when not configured.
uint32_t psx_rewind_discard_history() {
    Rewind& r = S();
    if (!r.configured) return 0;
    const uint32_t dropped = r.count;
    mbe_snap_ring_clear(r.ring);
    while (r.count) remove_entry(r.count - 1);
    r.sel = 0;
    r.load_pending = false;
    r.last_capture_frame = -1;
    r.panel_dirty = true;
    if (dropped) {
        std::printf("psxmorvek: rewind: %u snaps discarded\n", dropped);
        std::fflush(stdout);
    }
    return dropped;
}

int psx_rewind_enabled() {
    resolve_settings_once();
    const Rewind& r = S();
    return r.enabled > 0 && r.configured && r.ring ? 1 : 0;
}

// Only marks a capture as due; the capture itself waits for a safe point. Frames are not counted
// while the view is open, the title is blocked or netplay runs, so ticks measure counted play, not
// elapsed time.
void psx_rewind_note_frame() {
    Rewind& r = S();
    if (!psx_rewind_enabled() || r.open || r.title_blocked || rewind_netplay_active()) return;
    ++r.frame;
    uint32_t every = r.interval;
    // Video playback can only shorten the gap: with an interval of 60 and an fmv interval of 15 a
    // capture falls due every 15 frames.
    if ((gpu_display_is_depth24() || mdec_recently_active(8)) && r.fmv_interval < every) every = r.fmv_interval;
    if (r.last_capture_frame < 0 || int64_t(r.frame) - r.last_capture_frame >= int64_t(every)) r.capture_due = true;
}

void psx_rewind_poll(CPUState* cpu, uint32_t hint) {
    Rewind& r = S();
    if (!cpu || !psx_rewind_enabled() || host_continuation_open()) return;
    if (r.load_pending) {
        // A load waits here for a safe resume address, and no capture is taken in the meantime.
        if (psx_irq_resume_context_snapshot_safe_at(resume_pc(cpu, hint))) do_load(cpu);
        return;
    }
    if (r.capture_due && !r.open && !r.title_blocked) do_capture(cpu, hint);
}

// Blocking cancels a due capture and closes the view but keeps the snapshots already held.
int psx_rewind_set_title_blocked(int blocked) {
    Rewind& r = S();
    r.title_blocked = blocked != 0;
    if (r.title_blocked) {
        r.capture_due = false;
        view_close();
    }
    return 1;
}

bool psx_rewind_title_blocked() { return S().title_blocked; }
uint32_t psx_rewind_snap_count() { return S().count; }
uint64_t psx_rewind_hd_residency_bytes() { return S().hd_bytes; }
uint64_t psx_rewind_ring_grows() { return mbe_snap_ring_grows(S().ring); }

// On an empty history the outputs are left untouched.
bool psx_rewind_selection(uint32_t* index, uint32_t* tick) {
    const Rewind& r = S();
    if (!r.count) return false;
    if (index) *index = r.sel;
    if (tick) *tick = r.entries[r.sel].tick;
    return true;
}

bool psx_rewind_entry_tick(uint32_t i, uint32_t* tick) {
    const Rewind& r = S();
    if (i >= r.count) return false;
    if (tick) *tick = r.entries[i].tick;
    return true;
}

// The pointer leads into the shared thumbnail block, so a later capture may overwrite its pixels
// and a shutdown frees them.
const uint32_t* psx_rewind_entry_thumb(uint32_t i) {
    const Rewind& r = S();
    return i < r.count ? r.entries[i].thumb : nullptr;
}
