// The drive as one self-contained byte block for save states, rewind and
// rollback: the current 23,765-byte layout and the four shorter older ones.
// One field list serves counting, writing and reading, so they cannot
// disagree. A block is read into a copy of the drive, checked whole, and only
// then applied.
#include <cstring>
#include <initializer_list>

#include "cdrom_internal.h"
#include "psx_cdrom.h"
#include "psx_clock.h"
#include "psx_snapshot.h"

namespace cdrom_detail {
namespace {

constexpr uint32_t kLenBase = 4935, kLenRing = 23739, kLenCdf4 = 23745, kLenCdf5 = 23757, kLenCurrent = 23765;
constexpr uint32_t kOpenCycles = 67737600;

// A time as "cycles from now": 0 when unset or due, at most 0x7FFFFFFF.
uint32_t due_in(uint64_t due, uint64_t at) {
    if (due == 0 || due <= at) return 0;
    const uint64_t d = due - at;
    return d > 0x7FFFFFFFu ? 0x7FFFFFFFu : uint32_t(d);
}

// Presentation and release times: 0 unset, 1 due, else 1 + cycles left
// (0x80000000 when that does not fit in 31 bits).
uint32_t time_code(uint64_t due, uint64_t at) {
    if (due == 0) return 0;
    if (due <= at) return 1;
    const uint64_t d = due - at;
    return d >= 0x7FFFFFFFu ? 0x80000000u : uint32_t(d + 1);
}
uint64_t from_code(uint32_t code, uint64_t at) { return code ? at + code - 1 : 0; }

// Fields a block carries that the drive does not hold as they are stored.
struct Wire {
    uint32_t present_in = 0, pending_in = 0, held_code = 0, release_code = 0;
    uint32_t fifo_unread = 0;
    uint64_t cdda_played = 0;
};

// Walks the block's fields in order; `Io` writes or reads each one.
template <class Io>
void walk(Io& io, Drive& d, Wire& w, uint32_t length) {
    io.u8(d.irq_enable);
    io.u8(d.irq_flag);
    io.i32(d.intc_request_latched);
    io.i32(d.irq_generation);
    io.i32(d.intc_latched_generation);
    io.u32(w.present_in);
    io.bytes(d.param_fifo, 16);
    io.i32(d.param_count);
    io.bytes(d.response_fifo, 16);
    io.i32(d.response_read);
    io.i32(d.response_count);
    io.bytes(d.fifo.data, 2340);
    io.i32(d.fifo.pos);
    io.u32(w.fifo_unread);
    io.i32(d.fifo.size);
    io.bytes(d.last_sector_buffer, 2340);
    io.i32(d.last_sector_lba);
    io.i32(d.last_sector_size);
    io.skip(16);  // reserved
    int32_t frame = 0;  // a host-side value: never stored
    io.i32(frame);
    io.u8(d.last_sector_mode);
    io.u8(d.last_sector_have_raw);
    io.u8(d.last_sector_raw_mode);
    io.u8(d.last_sector_xa_file);
    io.u8(d.last_sector_xa_channel);
    io.u8(d.last_sector_xa_submode);
    io.u8(d.last_sector_xa_coding);
    io.u8(d.seek_min);
    io.u8(d.seek_sec);
    io.u8(d.seek_sect);
    io.i32(d.setloc_lba);
    io.i32(d.setloc_seek_far);
    io.i32(d.reading);
    io.i32(d.read_min);
    io.i32(d.read_sec);
    io.i32(d.read_sect);
    io.u8(d.mode_reg);
    io.u8(d.read_cmd);
    io.i32(d.read_delay);
    io.u8(d.filter_file);
    io.u8(d.filter_channel);
    io.u8(d.cd_muted);
    io.i32(d.cdda_playing);
    io.i32(d.cdda_track);
    io.i32(d.cdda_lba);
    io.i32(d.cdda_delay);
    io.i32(d.cdda_data_end_pending);
    io.i32(d.xa_data_end_pending);
    io.u64(w.cdda_played);
    io.i32(d.xa_hist_l[0]);
    io.i32(d.xa_hist_l[1]);
    io.i32(d.xa_hist_r[0]);
    io.i32(d.xa_hist_r[1]);
    io.u8(d.xa_stream_file);
    io.u8(d.xa_stream_channel);
    io.u8(d.xa_stream_coding);
    io.i32(d.xa_stream_active);
    io.i32(d.speed_divisor);
    io.i32(d.game_divisor);
    io.i32(d.instant_rate);
    io.u8(d.pending.cmd);
    io.i32(d.pending.active);
    io.u32(w.pending_in);
    io.i32(d.pending.armed_once);
    io.u8(d.queued.cmd);
    io.bytes(d.queued.params, 16);
    io.i32(d.queued.param_count);
    io.i32(d.queued.busy);
    io.u8(d.pending_dataready);
    io.u8(d.pending_dataready_stat);
    if (length <= kLenBase) return;
    io.tag("CDF2");
    io.i32(d.ring_read);
    io.i32(d.ring_write);
    io.i32(d.pending_dataready_slot);
    io.u32(w.held_code);
    for (SectorSlot& s : d.ring) {
        io.bytes(s.data, 2340);
        io.i32(s.taken);
        io.i32(s.size);
    }
    if (length <= kLenRing) return;
    io.tag("CDF4");
    io.u8(d.setloc_pending);
    io.u8(d.last_sector_header_stale);
    if (length <= kLenCdf4) return;
    io.tag("CDF5");
    io.bytes(d.cd_pending_vol, 4);
    io.bytes(d.cd_decode_vol, 4);
    if (length <= kLenCdf5) return;
    io.tag("CDF6");
    io.u32(w.release_code);
}

struct Writer {
    PsxSnapCursor c;
    void u8(const uint8_t& v) { pst_w_u8(&c, v); }
    void u8(const int32_t& v) { pst_w_u8(&c, uint8_t(v)); }
    void u32(const uint32_t& v) { pst_w_u32(&c, v); }
    void i32(const int32_t& v) { pst_w_u32(&c, uint32_t(v)); }
    void u64(const uint64_t& v) { pst_w_u64(&c, v); }
    void bytes(const uint8_t* p, size_t n) { pst_w_bytes(&c, p, n); }
    void skip(size_t n) {
        static const uint8_t zero[16] = {};
        pst_w_bytes(&c, zero, n);
    }
    void tag(const char* t) { pst_w_bytes(&c, t, 4); }
};

struct Reader {
    PsxSnapCursor c;
    bool tags_ok = true;
    void u8(uint8_t& v) { pst_r_u8(&c, &v); }
    void u8(int32_t& v) {
        uint8_t b = 0;
        pst_r_u8(&c, &b);
        v = b;
    }
    void u32(uint32_t& v) { pst_r_u32(&c, &v); }
    void i32(int32_t& v) {
        uint32_t u = 0;
        pst_r_u32(&c, &u);
        v = int32_t(u);
    }
    void u64(uint64_t& v) { pst_r_u64(&c, &v); }
    void bytes(uint8_t* p, size_t n) { pst_r_bytes(&c, p, n); }
    void skip(size_t n) { pst_r_bytes(&c, nullptr, n); }
    void tag(const char* t) {
        uint8_t b[4] = {};
        pst_r_bytes(&c, b, 4);
        if (std::memcmp(b, t, 4) != 0) tags_ok = false;
    }
};

bool known_length(size_t len) {
    return len == kLenBase || len == kLenRing || len == kLenCdf4 || len == kLenCdf5 || len == kLenCurrent;
}

// Parses a block into `d` (a copy of the drive) and checks every field that
// indexes a buffer, counts bytes or selects a state.
bool parse(const uint8_t* buf, size_t len, Drive& d, Wire& w) {
    if (!buf || !known_length(len)) return false;
    d.index_reg = buf[0];
    d.stat_reg = buf[1];
    d.request_reg = buf[2];
    Reader r{psx_snap_reader(buf + 3, len - 3)};
    walk(r, d, w, uint32_t(len));
    if (r.c.failed || r.c.count != len - 3 || !r.tags_ok) return false;
    if (d.index_reg > 3) return false;
    if (d.param_count < 0 || d.param_count > 16 || d.response_count < 0 || d.response_count > 16 ||
        d.response_read < 0 || d.response_read > d.response_count)
        return false;
    if (d.queued.param_count < 0 || d.queued.param_count > 16) return false;
    if (d.instant_rate < 1 || d.instant_rate > 4096 || d.speed_divisor < 0 || d.game_divisor < 0) return false;
    if (d.read_delay < 0 || d.cdda_delay < 0 || d.cdda_track < 0 || d.cdda_track > 99) return false;
    // Positions: a read may run past a disc's end, but never by hours.
    if (d.read_min < 0 || d.read_min > 999 || d.read_sec < 0 || d.read_sec > 59 || d.read_sect < 0 || d.read_sect > 74)
        return false;
    for (int32_t lba : {d.cdda_lba, d.last_sector_lba, d.setloc_lba})
        if (lba < -150 - 75 * 60 || lba > 999 * 4500) return false;
    if (d.last_sector_size < 0 || d.last_sector_size > 2340) return false;
    if (len > kLenBase) {
        if (d.ring_read < 0 || d.ring_read > 7 || d.ring_write < 0 || d.ring_write > 7 ||
            d.pending_dataready_slot < 0 || d.pending_dataready_slot > 7 || w.held_code > 501)
            return false;
        for (const SectorSlot& s : d.ring)
            if (s.size < 0 || s.size > 2340 || s.taken < 0 || s.taken > s.size) return false;
    }
    if (len > kLenRing && (d.setloc_pending > 1 || d.last_sector_header_stale > 1)) return false;
    if (len > kLenCdf5 && w.release_code > 5001) return false;
    return true;
}

// The state a restored block implies beyond its fields.
void settle(Drive& d, const Wire& w, size_t len, uint64_t at) {
    if (d.fifo.size < 0 || d.fifo.size > 2340) d.fifo.size = 0;
    if (d.fifo.pos < 0 || d.fifo.pos > d.fifo.size) d.fifo.pos = 0;
    if (len <= kLenBase) {
        // The oldest layout has no ring: slot 0 holds what the FIFO holds.
        for (SectorSlot& s : d.ring) s = SectorSlot{};
        std::memcpy(d.ring[0].data, d.fifo.data, sizeof d.ring[0].data);
        d.ring[0].size = d.fifo.size;
        d.ring[0].taken = d.fifo.pos;
        d.ring_read = d.ring_write = d.pending_dataready_slot = 0;
    }
    d.pending_present_due = len > kLenBase ? from_code(w.held_code, at) : 0;
    d.queued_release_due = len > kLenCdf5 ? from_code(w.release_code, at) : 0;
    if (len <= kLenRing) d.setloc_pending = d.last_sector_header_stale = 0;
    d.last_sector_frame = 0;
    d.irq_present_due = w.present_in ? at + w.present_in : 0;
    d.pending.due = d.pending.active ? at + w.pending_in : 0;
    d.read_next_due = d.reading && d.read_delay > 0 ? at + uint64_t(d.read_delay) : 0;
    d.lid = LidState{};
    d.lid_irq_pending = 0;
    if (d.iso) {
        if ((d.stat_reg & 0x11) == 0x11) {
            d.lid.open = 1;
            d.lid.shell_latch = 1;
            d.lid.close_due = at + kOpenCycles;
        } else if (d.stat_reg & 0x10) {
            d.lid.shell_latch = 1;
        }
    }
}

}  // namespace
}  // namespace cdrom_detail

using namespace cdrom_detail;

int cdrom_snapshot_bytes(void) { return int(kLenCurrent); }

int cdrom_snapshot_write(void* buf) {
    const uint64_t at = now();
    Wire w;
    w.present_in = due_in(g_cd.irq_present_due, at);
    w.pending_in = g_cd.pending.active ? due_in(g_cd.pending.due, at) : 0;
    w.held_code = time_code(g_cd.pending_present_due, at);
    if (w.held_code > 501) w.held_code = 501;  // a held DataReady is presented within 500 cycles
    w.release_code = time_code(g_cd.queued_release_due, at);
    if (w.release_code > 5001) w.release_code = 5001;  // a queued command is released within 5,000
    w.fifo_unread = g_cd.fifo.pos < g_cd.fifo.size ? 1 : 0;
    w.cdda_played = g_cd.counters.cdda_sectors_played;
    if (!buf) return 1;
    uint8_t* out = static_cast<uint8_t*>(buf);
    out[0] = g_cd.index_reg;
    out[1] = g_cd.stat_reg;
    out[2] = g_cd.request_reg;
    Writer wr{psx_snap_writer(out + 3, kLenCurrent - 3)};
    Drive& d = g_cd;
    walk(wr, d, w, kLenCurrent);
    return wr.c.failed ? 0 : 1;
}

int cdrom_snapshot_validate(const void* buf, int len) {
    if (!buf || len <= 0) return 0;
    static Drive scratch;  // large: kept off the stack
    scratch = g_cd;
    Wire w;
    return parse(static_cast<const uint8_t*>(buf), size_t(len), scratch, w) ? 1 : 0;
}

int cdrom_snapshot_read(const void* buf, int len) {
    if (!buf || len <= 0) return 0;
    static Drive next;
    next = g_cd;
    Wire w;
    if (!parse(static_cast<const uint8_t*>(buf), size_t(len), next, w)) return 0;
    settle(next, w, size_t(len), now());
    g_cd = next;
    g_cd.counters.cdda_sectors_played = w.cdda_played;
    fire_irq();  // an interrupt already due is presented at once
    if (!psx_in_device_service) psx_devices_recompute_deadline();
    return 1;
}
