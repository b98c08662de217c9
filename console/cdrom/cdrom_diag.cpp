// The drive's diagnostic records for the debug server and crash reports: the
// debug snapshot, the trace ring, the command and sector histories. Fixed
// rings indexed by a masked sequence number: recording never allocates.
#include <cstdio>
#include <cstring>

#include "cdrom_internal.h"
#include "psx_cdrom.h"
#include "psx_debug.h"
#include "psx_irq.h"
#include "psx_irq_events.h"
#include "psx_iso.h"

namespace cdrom_detail {
namespace {

// The rings and their sequences; cdrom_init clears them.
struct Diag {
    // The lengths are powers of two because the recorders pick a slot with sequence & (length -
    // 1); resizing a ring means changing the mask in its recorder too.
    CdromTraceEntry trace[65536];
    // Counts the records since the last clear and does not wrap with the ring, so it also tells a
    // reader how much of the ring is filled.
    uint64_t trace_seq;
    CdromCommandHistoryEntry commands[8192];
    uint64_t command_seq;
    CdromSectorHistoryEntry sectors[8192];
    uint64_t sector_seq;
};
Diag s_diag;

// Cycles until the pending response is due, for the trace, the snapshot and the bisect log. 0
// means either that none is active or that its time has come; the active flag recorded beside it
// tells the two apart.
int32_t pending_due_in() {
    // Tested before the subtraction, which is unsigned and would wrap to a huge value for a due
    // time already passed.
    if (!g_cd.pending.active || g_cd.pending.due <= now()) return 0;
    const uint64_t d = g_cd.pending.due - now();
    // A wait beyond the int32_t range is reported as its maximum instead of turning negative.
    return d > 0x7FFFFFFFu ? 0x7FFFFFFF : int32_t(d);
}

// The bisect log's probe; outside the rings, so a reset of the drive keeps it.
CdromBisectProbe s_bisect_probe = nullptr;

// Up to 16 bytes as two hex digits each, comma-separated; "-" for none.
void hex_bytes(const uint8_t* b, int n, char* out) {
    if (!b || n <= 0) {
        std::strcpy(out, "-");
        return;
    }
    // Sixteen bytes take 32 digits, 15 commas and the terminator, 48 characters in all, so out
    // must hold at least that many.
    if (n > 16) n = 16;
    char* o = out;
    for (int i = 0; i < n; ++i) o += std::sprintf(o, i ? ",%02x" : "%02x", b[i]);
}

// A flag, not a byte count: 1 while the read position is short of the size. With size 2048 it is 1
// at position 2047 and 0 at 2048; an empty FIFO gives 0.
uint8_t fifo_unread() { return g_cd.fifo.size > 0 && g_cd.fifo.pos < g_cd.fifo.size ? 1 : 0; }

}  // namespace

// Stores the event with the drive's registers as they stand at the call, so where a caller places
// it relative to a register change decides which state is seen. The slot is not cleared first: a
// field added to the entry must be assigned here, or it keeps the value from 65536 records
// earlier.
void trace_cdrom(uint8_t kind, int32_t argument, int32_t value, uint8_t detail) {
    CdromTraceEntry& e = s_diag.trace[s_diag.trace_seq & 0xFFFF];
    e.seq = s_diag.trace_seq++;
    e.argument = argument;
    e.value = value;
    e.func = g_debug_current_func_addr;
    e.last_store_pc = g_debug_last_store_pc;
    e.frame = int32_t(s_frame_count);
    e.istat = int32_t(psx_irq_stat());
    e.kind = kind;
    e.detail = detail;
    e.index = g_cd.index_reg;
    e.status = g_cd.stat_reg;
    e.irq_enable = g_cd.irq_enable;
    e.irq_flag = g_cd.irq_flag;
    e.param_count = uint8_t(g_cd.param_count);
    e.response_read = uint8_t(g_cd.response_read);
    e.response_count = uint8_t(g_cd.response_count);
    e.fifo_unread = fifo_unread();
    e.request = g_cd.request_reg;
    e.mode = g_cd.mode_reg;
    e.pending_cmd = g_cd.pending.cmd;
    e.pending_active = uint8_t(g_cd.pending.active);
    e.reading = uint8_t(g_cd.reading);
    e.read_cmd = g_cd.read_cmd;
    e.fifo_pos = g_cd.fifo.pos;
    e.fifo_size = g_cd.fifo.size;
    e.pending_due_in = pending_due_in();
    e.read_delay = g_cd.read_delay;
}

void record_command_history(uint8_t kind, uint8_t cmd, const uint8_t* params, int count) {
    CdromCommandHistoryEntry& e = s_diag.commands[s_diag.command_seq & 0x1FFF];
    // Clears the old record, since the copies below fill only the bytes in use and would leave the
    // tail of an earlier command's parameters or response.
    e = CdromCommandHistoryEntry{};
    // The entry keeps its full number while the slot wraps: record 8193 lands in slot 1 over
    // record 1, and a reader can tell them apart by seq.
    e.seq = s_diag.command_seq++;
    e.cycle = now();
    e.frame = int32_t(s_frame_count);
    e.func = g_debug_current_func_addr;
    e.last_store_pc = g_debug_last_store_pc;
    e.istat = psx_irq_stat();
    e.kind = kind;
    e.cmd = cmd;
    // Clamped to 0..16 before the copy below uses it as its length.
    e.param_count = uint8_t(count < 0 ? 0 : (count > 16 ? 16 : count));
    // Without params the count is still kept and the bytes stay zero.
    if (params) std::memcpy(e.params, params, e.param_count);
    e.status = g_cd.stat_reg;
    e.request = g_cd.request_reg;
    e.irq_enable = g_cd.irq_enable;
    e.irq_flag = g_cd.irq_flag;
    e.mode = g_cd.mode_reg;
    e.seek[0] = g_cd.seek_min;
    e.seek[1] = g_cd.seek_sec;
    e.seek[2] = g_cd.seek_sect;
    e.read[0] = uint8_t(g_cd.read_min);
    e.read[1] = uint8_t(g_cd.read_sec);
    e.read[2] = uint8_t(g_cd.read_sect);
    e.read_cmd = g_cd.read_cmd;
    e.reading = g_cd.reading ? 1 : 0;
    e.pending_cmd = g_cd.pending.cmd;
    e.pending_active = g_cd.pending.active ? 1 : 0;
    e.queued_cmd = g_cd.queued.cmd;
    e.queued_busy = g_cd.queued.busy ? 1 : 0;
    e.response_count = uint8_t(g_cd.response_count > 16 ? 16 : g_cd.response_count);
    std::memcpy(e.response, g_cd.response_fifo, e.response_count);
}

// Keeps the sector's full length but at most its first 128 bytes: a length of 2048 is stored as
// length 2048 with captured 128. Null data still makes a record, with captured 0.
void record_sector_history(int32_t lba, int32_t length, uint8_t raw, const uint8_t* data, const CdromSectorInfo& info) {
    CdromSectorHistoryEntry& e = s_diag.sectors[s_diag.sector_seq & 0x1FFF];
    e = CdromSectorHistoryEntry{};
    e.seq = s_diag.sector_seq++;
    e.lba = lba;
    e.length = length;
    e.frame = int32_t(s_frame_count);
    e.mode = g_cd.mode_reg;
    e.raw = raw;
    e.info = info;
    const int32_t n = length < 0 ? 0 : (length > 128 ? 128 : length);
    if (data && n) std::memcpy(e.bytes, data, size_t(n));
    e.captured = uint16_t(data ? n : 0);
}

void cd_bisect_cmd_log(const char* tag, uint8_t cmd, const uint8_t* params, int count) {
    uint32_t sim = 0;
    int resim = 0;
    // The probe decides for each call whether a line is written and fills in sim and resim;
    // without one, or when it returns 0, nothing is formatted.
    if (!s_bisect_probe || !s_bisect_probe(&sim, &resim)) return;
    char p[64], r[64];
    hex_bytes(params, count, p);
    hex_bytes(g_cd.response_fifo, g_cd.response_count, r);
    // -1 in the line means the command did not ask for the value; 0 is what a drive without a disc
    // gives.
    int tracks = -1, td_lba = -1;
    if (cmd == 0x13) tracks = g_cd.iso ? iso_cdda_track_count(g_cd.iso) : 0;
    if (cmd == 0x14 && params && count >= 1) {
        const uint8_t t = params[0];
        // The track parameter is BCD, tens in the high nibble: 0x12 gives 1 * 10 + 2 = 12. Track 0
        // and 0xAA take the disc's sector count instead of a track start.
        const int track = int((t >> 4) * 10 + (t & 15));
        if (!g_cd.iso) td_lba = 0;
        else if (t == 0xAA || track == 0) td_lba = int(iso_cdda_sector_count(g_cd.iso));
        else td_lba = int(iso_cdda_track_start_lba(g_cd.iso, track));
    }
    // The seek target as a block number: 0, 2, 16 gives (0 * 60 + 2) * 75 + 16 - 150 = 16.
    const int32_t seek_lba = msf_to_lba(g_cd.seek_min, g_cd.seek_sec, g_cd.seek_sect);
    std::fprintf(stderr,
                 "psxmorvek: rb cd-cmd %s sim=%u cyc=%llu csv=%u cmd=%02x n=%d params=%s stat=%02x rn=%d resp=%s "
                 "irq_f=%02x mode=%02x reading=%d pend=%d/%d pend_cmd=%02x seek=%02d:%02d:%02d lba=%d "
                 "rMSF=%02d:%02d:%02d tracks=%d td_lba=%d resim=%d\n",
                 tag, sim, (unsigned long long)now(), interrupts_get_cycles_since_vblank(), cmd, count < 0 ? 0 : count,
                 p, g_cd.stat_reg, g_cd.response_count, r, g_cd.irq_flag, g_cd.mode_reg, g_cd.reading,
                 g_cd.pending.active ? 1 : 0, pending_due_in(), g_cd.pending.active ? g_cd.pending.cmd : 0,
                 g_cd.seek_min, g_cd.seek_sec, g_cd.seek_sect, seek_lba, g_cd.read_min, g_cd.read_sec, g_cd.read_sect,
                 tracks, td_lba, resim);
    // Pushes the line out at once, so it is not lost if the process dies soon after.
    std::fflush(stderr);
}

// Empties the three rings and restarts their sequences at 0 in one go.
void diag_reset_for_init() { std::memset(&s_diag, 0, sizeof s_diag); }

}  // namespace cdrom_detail

using namespace cdrom_detail;

// Replaces the current probe; nullptr turns the log off.
void cdrom_attach_bisect_probe(CdromBisectProbe probe) { s_bisect_probe = probe; }

// Copies the drive's state into the caller's struct and returns that same pointer, or nullptr when
// given none. It only reads the drive, so taking a snapshot does not disturb emulation.
CdromDebugState* cdrom_debug_snapshot(CdromDebugState* out) {
    if (!out) return nullptr;
    *out = CdromDebugState{};
    CdromDebugState& d = *out;
    d.trace_count = s_diag.trace_seq;
    d.index = g_cd.index_reg;
    d.status = g_cd.stat_reg;
    d.request = g_cd.request_reg;
    d.irq_enable = g_cd.irq_enable;
    d.irq_flag = g_cd.irq_flag;
    d.mode = g_cd.mode_reg;
    d.seek_min = g_cd.seek_min;
    d.seek_sec = g_cd.seek_sec;
    d.seek_sect = g_cd.seek_sect;
    d.pending_cmd = g_cd.pending.cmd;
    d.queued_cmd = g_cd.queued.cmd;
    d.queued_busy = uint8_t(g_cd.queued.busy);
    d.queued_param_count = uint8_t(g_cd.queued.param_count);
    d.disc_present = has_disc();
    d.param_count = g_cd.param_count;
    d.response_read = g_cd.response_read;
    d.response_count = g_cd.response_count;
    d.fifo_pos = g_cd.fifo.pos;
    d.fifo_unread = fifo_unread();
    d.fifo_size = g_cd.fifo.size;
    d.reading = g_cd.reading;
    d.read_min = g_cd.read_min;
    d.read_sec = g_cd.read_sec;
    d.read_sect = g_cd.read_sect;
    d.read_cmd = g_cd.read_cmd;
    d.filter_file = g_cd.filter_file;
    d.filter_channel = g_cd.filter_channel;
    d.muted = g_cd.cd_muted;
    d.read_delay = g_cd.read_delay;
    // Read once, so the comparison and the subtraction below use the same time.
    const uint64_t at = now();
    d.irq_present_in = g_cd.irq_present_due > at ? int32_t(g_cd.irq_present_due - at) : 0;
    d.pending_active = g_cd.pending.active;
    d.pending_due_in = pending_due_in();
    d.pending_armed_once = g_cd.pending.armed_once;
    d.speed_divisor = g_cd.speed_divisor;
    d.istat = int32_t(psx_irq_stat());
    d.last_sector_lba = g_cd.last_sector_lba;
    d.last_sector_size = g_cd.last_sector_size;
    d.last_sector_frame = g_cd.last_sector_frame;
    d.last_sector_mode = g_cd.last_sector_mode;
    d.last_sector_raw = g_cd.last_sector_have_raw;
    d.int1_pended = g_cd.counters.int1_pended;
    d.int1_lost = g_cd.counters.int1_lost;
    d.ring_starved = g_cd.counters.ring_starved;
    d.ring_dropped = g_cd.counters.ring_dropped;
    d.accel_consumer_waits = g_cd.counters.accel_consumer_waits;
    d.accel_consumer_wait_cycles = g_cd.counters.accel_consumer_wait_cycles;
    d.held_dataready = g_cd.pending_dataready;
    return out;
}

// Returns the number of records made, not the number held, and hands out the live ring, which
// later records overwrite. With a count n above 0 the newest is at (n - 1) & 0xFFFF; once n passes
// 65536 the oldest is at n & 0xFFFF.
uint64_t cdrom_debug_get_trace(const CdromTraceEntry** out) {
    if (out) *out = s_diag.trace;
    return s_diag.trace_seq;
}
// Leaves the other two histories alone. The next event is number 0 in slot 0, so a reader holding
// an earlier count must start over.
void cdrom_debug_clear_trace(void) {
    std::memset(s_diag.trace, 0, sizeof s_diag.trace);
    s_diag.trace_seq = 0;
}
// Same contract as the trace getter, with 8192 entries and the mask 0x1FFF.
uint64_t cdrom_debug_get_command_history(const CdromCommandHistoryEntry** out) {
    if (out) *out = s_diag.commands;
    return s_diag.command_seq;
}
void cdrom_debug_clear_command_history(void) {
    std::memset(s_diag.commands, 0, sizeof s_diag.commands);
    s_diag.command_seq = 0;
}
uint64_t cdrom_debug_get_sector_history(const CdromSectorHistoryEntry** out) {
    if (out) *out = s_diag.sectors;
    return s_diag.sector_seq;
}
void cdrom_debug_clear_sector_history(void) {
    std::memset(s_diag.sectors, 0, sizeof s_diag.sectors);
    s_diag.sector_seq = 0;
}

// Copies part of the last sector and returns the bytes copied, 0 when the range or dst is
// unusable. info is filled before those checks, so a caller can pass a null dst to learn the size
// first.
int cdrom_debug_copy_last_sector(int pos, int len, uint8_t* dst, CdromLastSectorInfo* info) {
    if (info) {
        *info = CdromLastSectorInfo{};
        info->fifo_unread = fifo_unread();
        info->fifo_pos = g_cd.fifo.pos;
        info->fifo_size = g_cd.fifo.size;
        info->lba = g_cd.last_sector_lba;
        info->size = g_cd.last_sector_size;
        info->frame = g_cd.last_sector_frame;
        info->mode = g_cd.last_sector_mode;
        info->raw = g_cd.last_sector_have_raw;
    }
    const int size = g_cd.last_sector_size;
    if (!dst || pos < 0 || pos >= size || len <= 0) return 0;
    // Cut at the sector's end: size 2048, pos 2000 and len 100 give 48. Comparing with size - pos
    // avoids the overflow pos + len could have for a huge len.
    const int n = len < size - pos ? len : size - pos;
    std::memcpy(dst, g_cd.last_sector_buffer + pos, size_t(n));
    return n;
}
