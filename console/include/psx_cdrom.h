// CD-ROM drive: the four byte ports 0x1F801800-0x1F801803, the command
// state machine with its first and second responses, the interrupt (line 2),
// the sector ring and data FIFO (port 0x1F801802 and DMA channel 3),
// XA-ADPCM and CD-DA into the SPU's CD-audio input.
//
// All state lives on the emulation thread. Register access is constant-time
// and allocation-free; the guest polls the status port in tight loops.
#pragma once

#include <cstdint>

// Reset and mount. `path` null keeps the mounted image; otherwise the old
// image is closed and `path` opened (no disc when it fails). Also attaches
// the drive to the bus and the clock.
void cdrom_init(const char* path);
// Closes the image and detaches the drive.
void cdrom_shutdown(void);
int cdrom_has_disc(void);

// Ports (bus side). Addresses other than 0x1F801800-3 read 0 / are ignored.
uint32_t cdrom_read(uint32_t address);
void cdrom_write(uint32_t address, uint32_t value);

// Device scheduler side.
void cdrom_advance(uint32_t elapsed_cycles);
void cdrom_tick(void);  // one millisecond
// Cycles to the next event that can raise or present the interrupt; -1 none
// (or the CD-ROM bit 2 not in device_mask); 0 due now.
int32_t cdrom_cycles_to_irq(uint32_t device_mask);
// Cycles to the next internal event (at least 1 when something is pending); -1 none.
int32_t cdrom_cycles_to_internal_event(void);

// DMA channel 3 (the DMA controller calls these).
uint32_t cdrom_dma_read(void);
int cdrom_dma_ready(void);
int cdrom_dma_sector_word_count(void);

// Stream queries.
int cdrom_get_delivered_lba(void);
int cdrom_xa_stream_active(void);
int cdrom_fmv_stream_pending(void);
int cdrom_data_read_active(void);
int cdrom_data_load_read_now(void);
int cdrom_xa_mode_enabled(void);
uint64_t cdrom_get_dataready_fires(void);
int32_t cdrom_get_setloc_lba(void);
uint64_t cdrom_get_stream_generation(void);

// Speed: divisor 1 = console speed, > 1 faster, 0 = instant mode paced in
// sectors per 60 Hz frame. The game's divisor (1 unless set) takes over once
// the game has started.
void cdrom_set_speed(int32_t divisor);
void cdrom_set_game_speed(int32_t divisor);
int32_t cdrom_get_speed(void);
int32_t cdrom_get_game_speed(void);
void cdrom_notify_game_started(void);
void cdrom_set_instant_rate(int32_t rate);
int32_t cdrom_get_instant_rate(void);

// The drive as one self-contained byte block (save states, rewind, rollback):
// 23,765 bytes now; the older 4,935-, 23,739-, 23,745- and 23,757-byte layouts
// are read too. Reading checks the whole block first and changes nothing when
// it is refused (0). Times are stored as distances from the current cycle.
int cdrom_snapshot_bytes(void);
int cdrom_snapshot_write(void* buf);  // buf holds cdrom_snapshot_bytes(); null only counts
int cdrom_snapshot_validate(const void* buf, int len);
int cdrom_snapshot_read(const void* buf, int len);

// Disc roster of a multi-disc title (start-up sets it once; paths of 1,024
// bytes or more are dropped) and the host's tray. A swap opens the lid for two
// guest seconds (INT5 [0x11, 0x08]) and mounts roster disc n (1-based); a
// failed open leaves the drive empty. Save-state loads of another disc mount
// it for the load and keep it only when the load succeeds.
void cdrom_disc_roster_set(const char* const* paths, int count, int selected);
int cdrom_disc_roster_count(void);
const char* cdrom_disc_roster_path(int n);  // null outside 1..count
int cdrom_disc_selected(void);  // 0: none
void cdrom_disc_scope_tokens_set(const int32_t* tokens, int count);
// The save-state scope of the mounted roster disc (0 for a single-disc title
// unless a token says otherwise); save states read it after a swap.
int cdrom_disc_save_scope(void);
int cdrom_mounted_sector_count(void);
int cdrom_mounted_track_count(void);
int cdrom_disc_select(int n);
void debug_force_cd_reinsert(void);  // one lid cycle with the same disc
// The tray: disc n of the roster (0: the mounted disc again, one lid
// cycle) on behalf of `origin`; every call is logged (32 kept). Returns the
// result code.
enum : int {
    CDROM_TRAY_OK = 0,
    CDROM_TRAY_NO_ROSTER = 1,
    CDROM_TRAY_OUT_OF_RANGE = 2,
    CDROM_TRAY_NETPLAY = 3,
    CDROM_TRAY_OPEN_FAILED = 4,
};
enum : int {
    CDROM_TRAY_FROM_UNKNOWN = 0,
    CDROM_TRAY_FROM_MENU = 1,
    CDROM_TRAY_FROM_HOTKEY_REINSERT = 2,
    CDROM_TRAY_FROM_DEBUG_SELECT = 3,
    CDROM_TRAY_FROM_DEBUG_REINSERT = 4,
    CDROM_TRAY_FROM_DEBUG_MENU = 5,
    CDROM_TRAY_FROM_AUTO = 6,
};
enum : uint32_t { CDROM_TRAY_LOG = 32u };
struct CdromTrayEvent {
    uint64_t seq, cycle;
    int32_t origin, requested, from, to, result, rewind_dropped;
};
int cdrom_tray_cycle(int n, int origin);
// The host's part of a swap: told once another roster disc is in, by a swap
// or by a state load that keeps the disc it mounted (the session remembers
// it in the player's settings and says so on screen).
struct CdromTrayHostOps {
    void (*disc_changed)(int disc, const char* path);
};
bool cdrom_attach_tray_host(const CdromTrayHostOps* ops);  // null detaches
// Rewind's part of a swap: another disc in the drive (or none, when it could
// not be opened) empties its history, whose images hold the old one; returns
// the entries dropped (the tray's log keeps the count). Rewind attaches it
// while its history exists (psx_attach.h: every slot filled or the table is
// refused; null detaches); nothing attached drops nothing.
struct CdromTrayRewindOps {
    uint32_t (*discard_history)();
};
bool cdrom_attach_tray_rewind(const CdromTrayRewindOps* ops);
uint64_t cdrom_tray_log(const CdromTrayEvent** ring_out);  // events ever logged; event k at k % 32
const char* cdrom_tray_origin_name(int origin);
const char* cdrom_tray_result_name(int result);
int cdrom_disc_restore_begin(int n);
void cdrom_disc_restore_end(int success);

// Warm routes: a read sequence of the title (Setloc to `arm_lba`, then to each
// of `lbas` in turn) paced at `rate` sectors per 60 Hz frame once it matches.
struct CdromWarmRoute {
    int32_t arm_lba;
    int32_t lbas[64];
    int32_t count;  // 1..64
    int32_t rate;  // 1..4,096
};
void cdrom_register_warm_route(int32_t arm_lba, const int32_t* lbas, int entries, int32_t rate);
// Switches the registered routes off (a route in progress ends) or on again.
void cdrom_warm_route_set_enabled(int on);
// One JSON object body without braces; bounded like snprintf.
int cdrom_warm_route_stats_json(char* buf, int size);

// Read bursts: runs of sectors no more than 30 frames apart.
struct CdromReadBurst {
    int32_t first_frame, last_frame;
    uint64_t start_ms, last_ms;  // host milliseconds
    int32_t sectors;
    int32_t rate;  // the instant rate, or the route's rate during a warm route
    int32_t divisor;  // the speed divisor, 0 during a warm route
};
int cdrom_get_bursts(CdromReadBurst* out, int max);  // newest first
int cdrom_get_burst_total(void);
int cdrom_load_in_progress(void);

// The fast-loading gate the host steps once per frame: it engages when 40 of
// the last 60 frames read and holds `hold_frames` frames after reads stop.
struct TurboLoadsGate {
    uint64_t history;  // bit 0 the newest frame
    int32_t engaged;
    int32_t hold;
};
void turbo_loads_gate_reset(TurboLoadsGate* gate);
int turbo_loads_gate_window_reads(const TurboLoadsGate* gate);
int turbo_loads_gate_step(TurboLoadsGate* gate, int read_now, int keep, int hold_frames);
void turbo_loads_set_engaged(int on);  // once per frame; frames engaged are counted
int turbo_loads_engaged(void);
// The turbo-loads switch: the host steps the gate only while it is on (the
// frame pass sets it from its configuration, a debug client may change it).
void turbo_loads_set_enabled(int on);
int turbo_loads_enabled(void);
uint64_t turbo_loads_frames(void);

// Load transitions: one edge each time the host's per-frame pass sees the
// data-read or the loading state change (the last 512 kept, numbered from 0).
struct LoadTransitionEntry {
    uint32_t frame;
    uint32_t host_ms;
    uint16_t load_run;  // the gate's reads in its window, saturated
    uint8_t read, load, turbo;
};
void load_transition_note(int read, int load, int turbo, int load_run);  // once per frame
uint64_t load_transition_total(void);
// 0 when seq is not below the total or more than 512 behind it.
int load_transition_get(uint64_t seq, LoadTransitionEntry* out);

// Resident sector loads (mods holding disc files in host memory): a plain
// double-speed ReadN in a quiet drive gets the next sector now, or a whole
// read completed in one step, only when the 2,048 resident bytes equal the
// disc's form-1 sector. 0: refused, the drive untouched.
int cdrom_resident_feed_sector(uint32_t lba, const uint8_t* data);
int cdrom_resident_complete_read(uint32_t lba, uint32_t count, const uint8_t* data, int (*callback)(void*), void* user);

// After a state load or rewind: for 180 vertical blanks no pending response,
// sector or interrupt presentation lies more than 4,096 cycles away.
void cdrom_accelerate_after_savestate(void);
void cdrom_savestate_boost_vblank(void);  // once per vertical blank
int cdrom_savestate_cd_wait_active(void);
int cdrom_savestate_boost_vblanks_remaining(void);
// After a machine-state load: the next sector's due time from its restored
// countdown (none when not reading); the lid the loaded status reopened
// stays, a lid interrupt held from before the load is dropped.
void cdrom_resync_deadlines_after_restore(void);

// Counters of the data path.
struct CdromCounters {
    uint64_t ring_starved;
    uint64_t ring_dropped;
    uint64_t int1_pended;
    uint64_t int1_lost;
    uint64_t dataready_fires;
    uint64_t status_starved;
    uint64_t cdda_sectors_played;
    uint64_t accel_consumer_waits;
    uint64_t accel_consumer_wait_cycles;
};
CdromCounters cdrom_get_counters(void);

// ---- Diagnostics (debug server, crash reports) --------------------------------------

struct CdromDebugState {
    uint64_t trace_count;
    uint8_t index, status, request, irq_enable, irq_flag, mode, seek_min, seek_sec, seek_sect, pending_cmd, queued_cmd,
        queued_busy, queued_param_count;
    int32_t disc_present, param_count, response_read, response_count, fifo_pos, fifo_unread, fifo_size, reading,
        read_min, read_sec, read_sect;
    uint8_t read_cmd, filter_file, filter_channel, muted;
    int32_t read_delay, irq_present_in, pending_active, pending_due_in, pending_armed_once, speed_divisor, istat,
        last_sector_lba, last_sector_size, last_sector_frame;
    uint8_t last_sector_mode, last_sector_raw;
    uint64_t int1_pended, int1_lost, ring_starved, ring_dropped, accel_consumer_waits, accel_consumer_wait_cycles;
    uint8_t held_dataready;
};
CdromDebugState* cdrom_debug_snapshot(CdromDebugState* out);

// The bisect log of commands ("rb cd-cmd ISSUE/QUEUE/DONE" lines on
// standard error): the probe says whether they are due now, with the match's
// tick and whether it runs ticks again. Null (the default) turns them off.
typedef int (*CdromBisectProbe)(uint32_t* sim, int* resimulating);
void cdrom_attach_bisect_probe(CdromBisectProbe probe);

// Trace ring of 65,536 entries (slot = sequence & 0xFFFF). Kinds: 'C' command,
// 'Q' queued, 'X' cancelled, 'I' interrupt armed, 'F' raised, 'f' masked,
// 'R'/'W' register read/write, 'S' sector read, 's' not delivered, 'O' lid
// opened, 'w' lid closed, 'N' reset, 'M' disc selected, 'H' resident load.
struct CdromTraceEntry {
    uint64_t seq;
    int32_t argument, value;
    uint32_t func, last_store_pc;
    int32_t frame, istat;
    uint8_t kind, detail, index, status, irq_enable, irq_flag, param_count, response_read, response_count, fifo_unread,
        request, mode, pending_cmd, pending_active, reading, read_cmd;
    int32_t fifo_pos, fifo_size, pending_due_in, read_delay;
};
uint64_t cdrom_debug_get_trace(const CdromTraceEntry** out);
void cdrom_debug_clear_trace(void);

// Command history of 8,192 entries; an executed command shows its first response.
struct CdromCommandHistoryEntry {
    uint64_t seq, cycle;
    int32_t frame;
    uint32_t func, last_store_pc, istat;
    uint8_t kind, cmd, param_count, params[16], status, request, irq_enable, irq_flag, mode, seek[3], read[3], read_cmd,
        reading, pending_cmd, pending_active, queued_cmd, queued_busy, response_count, response[16];
};
uint64_t cdrom_debug_get_command_history(const CdromCommandHistoryEntry** out);
void cdrom_debug_clear_command_history(void);

struct CdromSectorInfo {
    uint8_t mode, file, channel, submode, coding, delivered, sent_to_spu, realtime_audio;
};
struct CdromSectorHistoryEntry {
    uint64_t seq;
    int32_t lba, length, frame;
    uint8_t mode, raw;
    CdromSectorInfo info;
    uint16_t captured;  // at most 128
    uint8_t bytes[128];
};
uint64_t cdrom_debug_get_sector_history(const CdromSectorHistoryEntry** out);
void cdrom_debug_clear_sector_history(void);

struct CdromLastSectorInfo {
    int32_t fifo_unread, fifo_pos, fifo_size, lba, size, frame;
    uint8_t mode, raw;
};
// Copies up to len bytes of the last sector from pos; 0 when dst is null or pos is past its size.
int cdrom_debug_copy_last_sector(int pos, int len, uint8_t* dst, CdromLastSectorInfo* info);

// Sector timing: one record per sector event (4,096 kept), probe counters of
// the delays (read start, seek, motor, stop, pause) and stream statistics.
struct CdromTimingRecord {
    uint64_t seq, scheduled, actual, armed, raised;
    int32_t frame, lba;
    uint8_t marks;  // 0x01 data, 0x02 DMA refill, 0x04 held, 0x08 held lost, 0x10 armed, 0x20 raised
};
void cdrom_timing_reset(void);
uint64_t cdrom_timing_total(void);
int cdrom_timing_record(uint64_t seq, CdromTimingRecord* out);  // 0: no longer in the ring
int cdrom_timing_stats_json(char* buf, int size);  // one JSON object body without braces
void cdrom_silent_read_stats(uint64_t* starts_out, int32_t* silent_out, int32_t* max_out);
