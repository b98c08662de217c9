// Resident sector loads: a mod holding a disc file in host memory may let a
// plain double-speed data read skip the disc wait, one sector now or a whole
// read at once. Only in a quiet drive state, and only after the resident
// bytes were checked against the disc image: what the guest sees of the data
// never changes.
#include <cstring>

#include "cdrom_internal.h"
#include "psx_cdrom.h"
#include "psx_clock.h"

namespace cdrom_detail {
namespace {

uint8_t s_check[2352];

int32_t position_lba() { return (g_cd.read_min * 60 + g_cd.read_sec) * 75 + g_cd.read_sect - 150; }

// The drive state both entry points need, and the disc's sector at `lba`
// (read into s_check) equal to the 2,048 resident bytes as a form-1 sector.
bool quiet_and_matching(uint32_t lba, const uint8_t* data) {
    if (!data || !g_cd.iso || g_cd.lid.open) return false;
    if (lba >= iso_sector_count(g_cd.iso) || lba > 0x7FFFFF00u) return false;
    if (!g_cd.reading || g_cd.read_cmd != 0x06 || (g_cd.mode_reg & 0xDF) != 0x80) return false;
    if (g_cd.xa_stream_active || g_cd.cdda_playing || g_cd.setloc_pending) return false;
    if (g_cd.irq_flag || g_cd.pending_dataready || g_cd.pending_present_due) return false;
    if (g_cd.pending.active || g_cd.queued.busy || g_cd.param_count) return false;
    if (g_cd.response_read < g_cd.response_count || dma_active()) return false;
    if (!iso_read_raw_sector(g_cd.iso, lba, s_check, sizeof s_check)) return false;
    if (s_check[15] != 2 || std::memcmp(s_check + 16, s_check + 20, 4) != 0 || (s_check[18] & 0x6E) != 0x08)
        return false;
    return std::memcmp(s_check + 24, data, 2048) == 0;
}

}  // namespace
}  // namespace cdrom_detail

using namespace cdrom_detail;

int cdrom_resident_feed_sector(uint32_t lba, const uint8_t* data) {
    if (!quiet_and_matching(lba, data)) return 0;
    if (g_cd.xa_data_end_pending || g_cd.cdda_data_end_pending) return 0;
    if (position_lba() != int32_t(lba)) return 0;
    const bool used_up = g_cd.fifo.size <= 0 || g_cd.fifo.pos >= g_cd.fifo.size;
    const bool whole_sector_consumed = g_cd.mode_reg == 0xA0 && g_cd.fifo.size == 2340 && g_cd.fifo.pos == 2060 &&
                                       g_cd.last_sector_mode == 0xA0 && g_cd.last_sector_have_raw == 1 &&
                                       int32_t(lba) == g_cd.last_sector_lba + 1;
    if (!used_up && !whole_sector_consumed) return 0;
    const uint32_t a = lba + 150;
    if (s_check[12] != bcd(a / 4500) || s_check[13] != bcd((a / 75) % 60) || s_check[14] != bcd(a % 75)) return 0;
    const int64_t rec = timing_open_record(int32_t(lba), g_cd.read_next_due);
    deliver_read_sector_with_raw(s_check);
    timing_mark(rec, 0x01 | 0x10);
    g_cd.accel_block_accum = 0;
    // The next sector restarts at a full step.
    const int32_t step = read_step(225792);
    g_cd.read_delay = step;
    g_cd.read_next_due = now() + uint64_t(step);
    trace_cdrom('H', int32_t(lba), 1, 0);
    if (!psx_in_device_service) psx_devices_recompute_deadline();
    return 1;
}

int cdrom_resident_complete_read(uint32_t lba, uint32_t count, const uint8_t* data, int (*callback)(void*),
                                 void* user) {
    if (!data || !count || !callback) return 0;
    if (uint64_t(lba) + count > iso_sector_count(g_cd.iso ? g_cd.iso : nullptr) || uint64_t(lba) + count > 0x7FFFFF00u)
        return 0;
    const uint32_t last = lba + count - 1;
    if (g_cd.setloc_lba != int32_t(lba) || position_lba() != int32_t(lba)) return 0;
    if (!(g_cd.fifo.size <= 0 || g_cd.fifo.pos >= g_cd.fifo.size)) return 0;
    if (!quiet_and_matching(last, data)) return 0;
    if (!callback(user)) return 0;
    stream_close(false);  // a resident completion is not a silent read
    stop_reading();
    g_cd.irq_present_due = 0;
    clear_data_fifo_and_ring();
    const int32_t slot = int32_t(count & 7);
    g_cd.ring_read = g_cd.ring_write = slot;
    SectorSlot& s = g_cd.ring[slot];
    const bool whole = (g_cd.mode_reg & 0x20) != 0;
    const int32_t len = whole ? 2340 : 2048;
    std::memcpy(s.data, whole ? s_check + 12 : s_check + 24, size_t(len));
    s.size = s.taken = len;
    std::memcpy(g_cd.fifo.data, s.data, size_t(len));
    g_cd.fifo.size = len;
    g_cd.fifo.pos = whole ? 2060 : 2048;
    g_cd.request_reg |= 0x80;
    std::memcpy(g_cd.last_sector_buffer, s.data, size_t(len));
    g_cd.last_sector_lba = int32_t(last);
    if (g_cd.last_sector_header_stale && (g_cd.stat_reg & 0x40))
        g_cd.stat_reg = uint8_t((g_cd.stat_reg & ~0x60) | 0x20);
    g_cd.last_sector_header_stale = 0;
    g_cd.last_sector_size = len;
    g_cd.last_sector_have_raw = 1;
    g_cd.last_sector_raw_mode = 2;
    g_cd.last_sector_xa_file = s_check[16];
    g_cd.last_sector_xa_channel = s_check[17];
    g_cd.last_sector_xa_submode = s_check[18];
    g_cd.last_sector_xa_coding = s_check[19];
    g_cd.last_sector_mode = g_cd.mode_reg;
    g_cd.setloc_pending = 0;
    const uint32_t end = lba + count + 150;
    g_cd.read_min = int32_t(end / 4500);
    g_cd.read_sec = int32_t((end / 75) % 60);
    g_cd.read_sect = int32_t(end % 75);
    const CdromSectorInfo info{2, s_check[16], s_check[17], s_check[18], s_check[19], 1, 0, 0};
    record_sector_history(int32_t(last), len, 1, s.data, info);
    trace_cdrom('H', int32_t(lba), int32_t(count), 0);
    if (!psx_in_device_service) psx_devices_recompute_deadline();
    return 1;
}
