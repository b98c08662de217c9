// The drive's lid and disc roster (multi-disc swaps and the temporary mount a
// save state of another disc needs), and the pacing clamps applied for a while
// after a state load.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "cdrom_internal.h"
#include "psx_attach.h"
#include "psx_cdrom.h"
#include "psx_host_options.h"
#include "psx_clock.h"
#include "psx_spu_cd_audio.h"

namespace cdrom_detail {
namespace {

constexpr uint64_t kLidOpenCycles = 67737600;  // two seconds
constexpr int kRosterMax = 8;
constexpr size_t kPathMax = 1024;
constexpr int kBoostVblanks = 180;
constexpr uint64_t kBoostCap = 4096;

struct Tray {
    char roster[kRosterMax][kPathMax];
    int roster_count;
    int selected;
    int32_t scope_tokens[kRosterMax];
    int scope_token_count;
    int save_scope;
    // Temporary mount while a state of another disc loads.
    int restore_open;
    int restore_index;
    IsoHandle restore_previous;
    int restore_previous_selected;
    int boost_vblanks;
    CdromTrayEvent log[CDROM_TRAY_LOG];
    uint64_t log_total;
};
Tray s_tray;
CdromTrayHostOps s_tray_host;
CdromTrayRewindOps s_tray_rewind;

uint32_t discard_rewind_history() { return s_tray_rewind.discard_history ? s_tray_rewind.discard_history() : 0; }

// Pending second response, sector pace and interrupt presentation no later
// than kBoostCap from now; `log` names each clamp (PSX_POST_LOAD_PROBE).
void clamp_delays(bool log) {
    const uint64_t at = now(), cap = at + kBoostCap;
    if (g_cd.pending.active && g_cd.pending.due > cap) {
        if (log)
            std::fprintf(stderr, "cdrom: savestate clamped pending cmd=0x%02X delay %d -> %d\n", g_cd.pending.cmd,
                         int(g_cd.pending.due - at), int(kBoostCap));
        g_cd.pending.due = cap;
    }
    if (g_cd.reading && !g_cd.xa_stream_active && g_cd.read_delay > int32_t(kBoostCap)) {
        if (log)
            std::fprintf(stderr, "cdrom: savestate clamped read_delay %d -> %d\n", g_cd.read_delay, int(kBoostCap));
        g_cd.read_delay = int32_t(kBoostCap);
        g_cd.read_next_due = cap;
    }
    if (g_cd.irq_present_due > cap) g_cd.irq_present_due = cap;
}

bool in_roster(int n) { return n >= 1 && n <= s_tray.roster_count && s_tray.roster[n - 1][0] != 0; }

void recompute() {
    if (!psx_in_device_service) psx_devices_recompute_deadline();
}

// The head's work: a seek, the seek of a read, the TOC read.
bool pending_moves_head(uint8_t cmd) { return cmd == 0x06 || cmd == 0x1B || cmd == 0x15 || cmd == 0x16 || cmd == 0x1E; }

}  // namespace

// The lid opens for two seconds: reading, playing and the head's work under
// way stop (that work never sends its second response), the status shows
// the shell open, and the guest gets INT5 [0x11, 0x08] now or once it has
// acknowledged what is armed.
void begin_tray_open_cycle() {
    g_cd.stat_reg &= 0x7F;
    if (g_cd.pending.active && pending_moves_head(g_cd.pending.cmd)) {
        trace_cdrom('X', 0, g_cd.pending.cmd, 0);
        g_cd.pending.active = 0;
        g_cd.pending.due = 0;
    }
    stop_reading();
    stop_cdda();
    reset_xa_stream();
    spu_cd_audio_reset();
    g_cd.stat_reg = 0x11;
    g_cd.lid.open = 1;
    g_cd.lid.shell_latch = 1;
    g_cd.lid.close_due = now() + kLidOpenCycles;
    g_cd.lid_irq_pending = 1;
    trace_cdrom('O', 0, int32_t(kLidOpenCycles), 0);
    if (g_cd.irq_flag == 0) {
        response_reset();
        const uint8_t r[2] = {0x11, 0x08};
        answer(r, 2, 5);
        fire_irq();
        g_cd.lid_irq_pending = 0;
    }
    recompute();
}

// A new disc's read state: nothing buffered, nothing located.
void reset_read_state_for_new_disc() {
    clear_data_fifo_and_ring();
    g_cd.request_reg &= 0x7F;
    g_cd.stream_generation += 1;
    g_cd.ring_read = g_cd.ring_write = 0;
    g_cd.last_sector_lba = -1;
    g_cd.last_sector_header_stale = 0;
    g_cd.last_sector_size = 0;
    g_cd.setloc_lba = -1;
    warm_route_drop_matcher();
}

void tray_reset_for_init() {
    s_tray.restore_open = 0;
    s_tray.boost_vblanks = 0;
}

}  // namespace cdrom_detail

using namespace cdrom_detail;

namespace {

// The save-state scope of disc n: none for a single disc, else its number
// (or the title's token for it).
int scope_of(int n) {
    int scope = s_tray.roster_count < 2 ? 0 : n;
    if (s_tray.scope_token_count >= n && s_tray.scope_tokens[n - 1] >= 1) scope = s_tray.scope_tokens[n - 1];
    return scope;
}

}  // namespace

void cdrom_disc_roster_set(const char* const* paths, int count, int selected) {
    s_tray.roster_count = 0;
    s_tray.selected = 0;
    if (!paths || count <= 0) return;
    for (int i = 0; i < count && i < kRosterMax; ++i) {
        const char* p = paths[i];
        if (!p || std::strlen(p) >= kPathMax) continue;  // too long: dropped, never cut
        std::memcpy(s_tray.roster[s_tray.roster_count], p, std::strlen(p) + 1);
        s_tray.roster_count++;
    }
    if (selected > 0 && selected <= s_tray.roster_count) s_tray.selected = selected;
    // The disc mounted at start scopes its states as a later swap to it does.
    s_tray.save_scope = s_tray.selected ? scope_of(s_tray.selected) : 0;
}

int cdrom_disc_roster_count(void) { return s_tray.roster_count; }
const char* cdrom_disc_roster_path(int n) { return in_roster(n) ? s_tray.roster[n - 1] : nullptr; }
int cdrom_disc_selected(void) { return s_tray.selected; }

void cdrom_disc_scope_tokens_set(const int32_t* tokens, int count) {
    s_tray.scope_token_count = 0;
    if (!tokens || count <= 0) return;
    const int n = count < kRosterMax ? count : kRosterMax;
    std::memcpy(s_tray.scope_tokens, tokens, sizeof(int32_t) * size_t(n));
    s_tray.scope_token_count = n;
}

int cdrom_disc_save_scope(void) { return s_tray.save_scope; }

int cdrom_mounted_sector_count(void) { return g_cd.iso ? int(iso_sector_count(g_cd.iso)) : 0; }
int cdrom_mounted_track_count(void) { return g_cd.iso ? iso_track_count(g_cd.iso) : 0; }

int cdrom_disc_select(int n) {
    if (!in_roster(n)) return 0;
    begin_tray_open_cycle();
    iso_close(g_cd.iso);
    g_cd.iso = iso_open(s_tray.roster[n - 1]);
    if (!g_cd.iso) {
        s_tray.selected = 0;
        return 0;
    }
    reset_read_state_for_new_disc();
    s_tray.selected = n;
    s_tray.save_scope = scope_of(n);
    trace_cdrom('M', n, 1, 0);
    return 1;
}

void debug_force_cd_reinsert(void) { begin_tray_open_cycle(); }

// No netplay runs in this build, so nothing refuses a swap for it. Another
// disc in the drive (or none, when it could not be opened) empties the rewind
// history (CdromTrayRewindOps).
int cdrom_tray_cycle(int n, int origin) {
    const int before = s_tray.selected;
    int result = CDROM_TRAY_OK;
    uint32_t dropped = 0;
    if (n == 0) debug_force_cd_reinsert();
    else if (s_tray.roster_count < 2) result = CDROM_TRAY_NO_ROSTER;  // a single disc has nothing to swap to
    else if (!in_roster(n)) result = CDROM_TRAY_OUT_OF_RANGE;
    else if (!cdrom_disc_select(n)) {
        result = CDROM_TRAY_OPEN_FAILED;
        dropped = discard_rewind_history();
    } else if (s_tray.selected != before) {
        dropped = discard_rewind_history();
        if (s_tray_host.disc_changed) s_tray_host.disc_changed(s_tray.selected, s_tray.roster[s_tray.selected - 1]);
    }
    CdromTrayEvent& e = s_tray.log[s_tray.log_total % CDROM_TRAY_LOG];
    e = CdromTrayEvent{s_tray.log_total, psx_get_cycle_count(), origin, n,
                       before,           s_tray.selected,       result, int32_t(dropped)};
    ++s_tray.log_total;
    return result;
}

bool cdrom_attach_tray_host(const CdromTrayHostOps* ops) { return psx_ops_attach(s_tray_host, ops, "cdrom tray host"); }

bool cdrom_attach_tray_rewind(const CdromTrayRewindOps* ops) {
    return psx_ops_attach(s_tray_rewind, ops, "cdrom tray: rewind");
}

uint64_t cdrom_tray_log(const CdromTrayEvent** ring_out) {
    if (ring_out) *ring_out = s_tray.log;
    return s_tray.log_total;
}

const char* cdrom_tray_origin_name(int origin) {
    static const char* const kNames[] = {"unknown",    "menu", "hotkey_reinsert", "debug_select", "debug_reinsert",
                                         "debug_menu", "auto"};
    return origin >= 0 && origin <= 6 ? kNames[origin] : "unknown";
}

const char* cdrom_tray_result_name(int result) {
    static const char* const kNames[] = {"ok", "no_roster", "out_of_range", "netplay", "open_failed"};
    return result >= 0 && result <= 4 ? kNames[result] : "unknown";
}

int cdrom_disc_restore_begin(int n) {
    if (!in_roster(n) || s_tray.restore_open) return 0;
    IsoHandle h = iso_open(s_tray.roster[n - 1]);
    if (!h) return 0;
    s_tray.restore_previous = g_cd.iso;
    s_tray.restore_previous_selected = s_tray.selected;
    g_cd.iso = h;
    s_tray.restore_open = 1;
    s_tray.restore_index = n;
    return 1;
}

void cdrom_disc_restore_end(int success) {
    if (!s_tray.restore_open) return;
    s_tray.restore_open = 0;
    if (success) {
        iso_close(s_tray.restore_previous);
        warm_route_drop_matcher();
        s_tray.selected = s_tray.restore_index;
        s_tray.save_scope = scope_of(s_tray.selected);
        trace_cdrom('M', s_tray.restore_index, 2, 0);
        // The disc stays in the drive, as after a swap.
        if (s_tray.selected != s_tray.restore_previous_selected && s_tray_host.disc_changed)
            s_tray_host.disc_changed(s_tray.selected, s_tray.roster[s_tray.selected - 1]);
    } else {
        iso_close(g_cd.iso);
        g_cd.iso = s_tray.restore_previous;
        s_tray.selected = s_tray.restore_previous_selected;
    }
    s_tray.restore_previous = nullptr;
}

void cdrom_accelerate_after_savestate(void) {
    const char* probe = psx_host_option("PSX_POST_LOAD_PROBE");
    const bool log = probe && probe[0] == '1';
    s_tray.boost_vblanks = kBoostVblanks;
    clamp_delays(log);
    if (log)
        std::fprintf(stderr, "cdrom: savestate boost armed for %d vblanks (delay cap %d)\n", kBoostVblanks,
                     int(kBoostCap));
    recompute();
}

void cdrom_savestate_boost_vblank(void) {
    if (s_tray.boost_vblanks <= 0) return;
    clamp_delays(false);
    s_tray.boost_vblanks--;
    recompute();
}

int cdrom_savestate_cd_wait_active(void) {
    if (s_tray.boost_vblanks <= 0) return 0;
    if (g_cd.pending.active && g_cd.pending.due > now()) return 1;
    return g_cd.reading && !g_cd.xa_stream_active ? 1 : 0;
}

int cdrom_savestate_boost_vblanks_remaining(void) { return s_tray.boost_vblanks; }

// The next sector's countdown came with the block: its due time stands on
// the restored clock. The lid the block's status reopened stays (clearing
// it would leave an open status whose lid never closes); a lid interrupt
// held from before the load is dropped.
void cdrom_resync_deadlines_after_restore(void) {
    g_cd.read_next_due = g_cd.reading && g_cd.read_delay > 0 ? now() + uint64_t(g_cd.read_delay) : 0;
    g_cd.lid_irq_pending = 0;
    recompute();
}
