// The drive's data path: read streams into the 8-slot sector ring with their
// DataReady interrupts, the data FIFO and DMA channel 3, real-time XA-ADPCM
// decoding into the SPU's CD-audio input, and CD-DA playback.
#include "psx_cdrom.h"
#include "psx_host_options.h"

#include "cdrom_internal.h"
#include "psx_debug.h"
#include "psx_event_ring.h"
#include "psx_audio_trace.h"
#include "psx_irq_events.h"
#include "psx_le.h"
#include "psx_spu_cd_audio.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace cdrom_detail {

namespace {

// 75 sectors of 451,584 cycles make 33,868,800, one second of the CPU clock; double speed halves
// the sector.
constexpr int32_t kSectorNormal = 451584;  // one sector at single speed
constexpr int32_t kSectorDouble = 225792;

// Fixed buffers: decoding and mixing never allocate.
int16_t s_xa_left[4032], s_xa_right[4032];
// Sized for the longest case: 4,032 mono samples at 18,900 Hz become 4,032 * 44,100 / 18,900 =
// 9,408 stereo frames.
int16_t s_xa_out[9408 * 2];
int16_t s_cdda_out[588 * 2];
// Shared by data reads, header reads and CD-DA, so a pointer into it holds only until the next
// sector is read.
uint8_t s_raw[2352];

inline int16_t clamp16(int32_t v) { return int16_t(v < -32768 ? -32768 : (v > 32767 ? 32767 : v)); }

// An empty slot has size 0; a slot copied to the FIFO has taken == size. Neither counts as unread.
bool slot_unread(int32_t slot) { return g_cd.ring[slot].size > 0 && g_cd.ring[slot].taken < g_cd.ring[slot].size; }

bool fifo_used_up() { return g_cd.fifo.size <= 0 || g_cd.fifo.pos >= g_cd.fifo.size; }

// Copies the slot only when the guest has requested data (0x80) and the FIFO is drained, since a
// load replaces the whole FIFO. A slot refused here stays unread, and cdrom_dma_ready can load it
// later.
void load_if_wanted(int32_t slot) {
    if ((g_cd.request_reg & 0x80) && fifo_used_up() && slot_unread(slot)) load_fifo_from_slot(slot);
}

// Gains are in 1/128 steps, so 0x80 is 1.0: left to left and right to right at full level, with no
// crossfeed.
bool unity_volume() {
    return g_cd.cd_decode_vol[0] == 0x80 && g_cd.cd_decode_vol[1] == 0 && g_cd.cd_decode_vol[2] == 0 &&
           g_cd.cd_decode_vol[3] == 0x80;
}

// Four frames per step: the loop has no cross-iteration dependency and the
// compiler vectorises it.
void apply_volume(int16_t* frames, int32_t count) {
    if (unity_volume()) return;
    // The matrix is stored as left-to-left, left-to-right, right-to-left, right-to-right.
    const int32_t ll = g_cd.cd_decode_vol[0], lr = g_cd.cd_decode_vol[1];
    const int32_t rl = g_cd.cd_decode_vol[2], rr = g_cd.cd_decode_vol[3];
    for (int32_t i = 0; i < count; ++i) {
        // Both inputs are read before either output is written, because the mix is done in place.
        const int32_t l = frames[2 * i], r = frames[2 * i + 1];
        // The sum can leave 16 bits: l = r = 30,000 with both gains at 0x80 gives 60,000, clamped
        // to 32,767.
        frames[2 * i] = clamp16(((l * ll) >> 7) + ((r * rl) >> 7));
        frames[2 * i + 1] = clamp16(((r * rr) >> 7) + ((l * lr) >> 7));
    }
}

// Traces each run of at least 64 frames in which both channels are zero. The event word packs the
// run length in bits 0-13, its first frame from bit 14 and the caller's flag; a first frame below
// 9,408 fits under bit 28.
void report_silence(const int16_t* frames, int32_t count, uint32_t lba, uint32_t flag) {
    int32_t run = 0, first = 0;
    // One step past the end, so that a run reaching the last frame is still reported.
    for (int32_t i = 0; i <= count; ++i) {
        const bool silent = i < count && frames[2 * i] == 0 && frames[2 * i + 1] == 0;
        if (silent) {
            if (run == 0) first = i;
            ++run;
            continue;
        }
        if (run > 63) audio_trace_event(9, lba, flag | uint32_t(run > 0x3FFF ? 0x3FFF : run) | (uint32_t(first) << 14));
        run = 0;
    }
}

// One 4-bit ADPCM sound unit of 28 samples.
void decode_unit(const uint8_t* group, int unit, int16_t* out, int32_t* hist) {
    const uint8_t param = group[4 + unit];
    const int range = param & 0x0F;
    const int filter = (param >> 4) & 3;
    static const int32_t K0[4] = {0, 60, 115, 98};
    static const int32_t K1[4] = {0, 0, -52, -55};
    // A smaller range means a louder unit: range 0 shifts by 12, so nibble 7 becomes 28,672.
    const int shift = range <= 12 ? 12 - range : 0;
    int32_t s1 = hist[0], s2 = hist[1];
    for (int t = 0; t < 28; ++t) {
        // The units are interleaved: each row of 4 bytes holds one sample of all eight. Unit 5 at
        // t = 2 is byte 16 + 8 + 2 = 26, high nibble.
        const uint8_t byte = group[16 + 4 * t + (unit >> 1)];
        int32_t nib = (unit & 1) ? (byte >> 4) : (byte & 0x0F);
        // Sign-extends the nibble: 0xF becomes -1 and 8 becomes -8.
        if (nib & 8) nib -= 16;
        // Adding 32 before the shift rounds the prediction. With filter 1, s1 = 1,000, nibble 3
        // and shift 4: 48 + (60,032 >> 6) = 48 + 938 = 986. The clamped value, not the raw sum,
        // feeds the next prediction.
        const int32_t v = clamp16((nib << shift) + ((K0[filter] * s1 + K1[filter] * s2 + 32) >> 6));
        out[t] = int16_t(v);
        s2 = s1;
        s1 = v;
    }
    // The next unit of the same channel predicts from these two samples, so units must be decoded
    // in disc order.
    hist[0] = s1;
    hist[1] = s2;
}

}  // namespace

// Replaces the FIFO without looking at what is left in it, so callers check that it is drained
// first. An empty slot leaves it untouched.
void load_fifo_from_slot(int32_t slot) {
    SectorSlot& s = g_cd.ring[slot];
    if (s.size <= 0) return;
    std::memcpy(g_cd.fifo.data, s.data, size_t(s.size));
    g_cd.fifo.size = s.size;
    g_cd.fifo.pos = 0;
    // Marks the slot as handed over, which keeps slot_unread from offering the same sector twice.
    s.taken = s.size;
}

// Closes the stream while it still counts as reading, then drops any held DataReady so
// sector_clock cannot present it after the stop. The FIFO, the ring and stat_reg are not changed
// here.
void stop_reading() {
    if (g_cd.reading) stream_close(true);
    g_cd.reading = 0;
    g_cd.read_cmd = 0;
    g_cd.read_delay = 0;
    g_cd.read_next_due = 0;
    g_cd.pending_dataready = 0;
    g_cd.pending_present_due = 0;
}

void stop_cdda() {
    g_cd.cdda_playing = 0;
    g_cd.cdda_track = 0;
    g_cd.cdda_delay = 0;
    g_cd.cdda_data_end_pending = 0;
}

// With xa_stream_active at 0 the next XA sector is taken as a new stream, whatever its file and
// channel.
void reset_xa_stream() {
    g_cd.xa_stream_file = g_cd.xa_stream_channel = g_cd.xa_stream_coding = 0xFF;
    g_cd.xa_hist_l[0] = g_cd.xa_hist_l[1] = g_cd.xa_hist_r[0] = g_cd.xa_hist_r[1] = 0;
    g_cd.xa_stream_active = 0;
}

// Zero sizes are what make the slots empty; their old bytes stay until the slot is refilled. With
// both indexes at 0, the next sector lands in slot 1.
void clear_data_fifo_and_ring() {
    std::memset(g_cd.fifo.data, 0, sizeof g_cd.fifo.data);
    g_cd.fifo.size = g_cd.fifo.pos = 0;
    for (SectorSlot& s : g_cd.ring) s.size = s.taken = 0;
    g_cd.ring_read = g_cd.ring_write = 0;
}

// Plain integers, not BCD: 0:59:74 is followed by 1:00:00. Minutes have no upper limit here.
void advance_read_position() {
    if (++g_cd.read_sect >= 75) {
        g_cd.read_sect = 0;
        if (++g_cd.read_sec >= 60) {
            g_cd.read_sec = 0;
            ++g_cd.read_min;
        }
    }
}

namespace {

// PSX_RB_CD_BISECT (set, non-empty, not '0'-led): one line at each stream
// start, for lining two runs' reads up by cycle. Read once.
bool bisect_arm_lines() {
    static const bool on = [] {
        const char* v = psx_host_option("PSX_RB_CD_BISECT");
        return v && *v && *v != '0';
    }();
    return on;
}

void bisect_arm_line(uint8_t cmd, int32_t delay) {
    const uint64_t t = now();
    const int32_t lba = (g_cd.read_min * 60 + g_cd.read_sec) * 75 + g_cd.read_sect - 150;
    const int64_t present = g_cd.irq_present_due > t ? int64_t(g_cd.irq_present_due - t) : 0;
    std::fprintf(stderr,
                 "psxmorvek: rb cd-bisect ReadN-arm cyc=%llu csv=%u rd0=%d mode=%02x div=%d cmd=%02x lba=%d "
                 "seek=%02d:%02d:%02d irq_f=%02x present_d=%d\n",
                 (unsigned long long)t, interrupts_get_cycles_since_vblank(), delay, g_cd.mode_reg, g_cd.speed_divisor,
                 cmd, lba, g_cd.read_min, g_cd.read_sec, g_cd.read_sect, g_cd.irq_flag, int(present));
    std::fflush(stderr);
}

}  // namespace

// Discards everything left from earlier reads or playback, picks the start position and sets the
// first due time. No sector is read here: sector_clock delivers the first one when read_delay runs
// out.
void start_read_stream(uint8_t cmd) {
    stop_cdda();
    g_cd.stat_reg &= 0x7F;
    clear_data_fifo_and_ring();
    // The guest must set the request bit again before load_if_wanted copies a sector of the new
    // stream.
    g_cd.request_reg &= 0x7F;
    g_cd.pending_dataready = 0;
    g_cd.pending_present_due = 0;
    if (g_cd.mode_reg & 0x40) {
        reset_xa_stream();
        spu_cd_audio_reset();
    }
    bool stale = false;
    // Without a pending Setloc the read goes on from where the head last stood.
    if (g_cd.setloc_pending) {
        g_cd.read_min = g_cd.seek_min;
        g_cd.read_sec = g_cd.seek_sec;
        g_cd.read_sect = g_cd.seek_sect;
        // Tells read_sector_at_with_raw to turn the seeking bit into the reading bit at the first
        // sector.
        g_cd.last_sector_header_stale = 1;
        stale = true;
    }
    g_cd.setloc_pending = 0;
    g_cd.read_cmd = cmd;
    const bool dbl = (g_cd.mode_reg & 0x80) != 0;
    // The first sector is given two sector times, so double speed passes 451,584 cycles to
    // read_step.
    int32_t delay = read_step(dbl ? 2 * kSectorDouble : 2 * kSectorNormal);
    // A read after a far Setloc first seeks there as SeekL would, showing
    // seeking (0x42) until its first sector; a warm route keeps its own pace.
    if (stale && g_cd.setloc_seek_far && !warm_route_active()) delay += scaled_delay(kFarSeekCycles);
    // Consumed here, so one far Setloc lengthens one read only.
    g_cd.setloc_seek_far = 0;
    g_cd.read_delay = delay;
    g_cd.read_next_due = now() + uint64_t(delay);
    stream_open();
    timing_probe(0, uint64_t(delay));
    g_cd.accel_block_accum = 0;
    g_cd.reading = 1;
    // Seeking (0x40) and reading (0x20) are kept exclusive: 0x60 is cleared before 0x42 is set.
    if (stale) g_cd.stat_reg = uint8_t((g_cd.stat_reg & ~0x60) | 0x42);
    else g_cd.stat_reg |= 0x22;
    event_ring_record_aux(9, 0x12, delay);
    if (bisect_arm_lines()) bisect_arm_line(cmd, delay);
}

// Answers a repeated read command without restarting the stream, if no Setloc is pending or it
// names the very next sector. On 0 nothing is answered and the Setloc stays pending for
// start_read_stream.
int read_continues_current_stream() {
    if (!g_cd.reading) return 0;
    const int32_t abs = (g_cd.read_min * 60 + g_cd.read_sec) * 75 + g_cd.read_sect;
    // setloc_lba lacks the 150-sector lead-in that abs includes: position 0:02:16 is 166, matching
    // LBA 16.
    if (!g_cd.setloc_pending || abs == g_cd.setloc_lba + 150) {
        g_cd.setloc_pending = 0;
        answer_stat(3);
        return 1;
    }
    return 0;
}

// Returns 1 once it has answered with the error. A single data track is enough to let the read
// through, and so are mode bit 0x01, a missing disc and an empty track list.
int reject_audio_disc_data_read() {
    if (g_cd.mode_reg & 0x01) return 0;
    if (!g_cd.iso) return 0;
    const int n = iso_track_count(g_cd.iso);
    if (n <= 0) return 0;
    for (int t = 1; t <= n; ++t)
        if (!iso_track_is_audio(g_cd.iso, t)) return 0;
    const uint8_t r[2] = {uint8_t(g_cd.stat_reg | 0x01), 0x40};
    answer(r, 2, 5);
    return 1;
}

// XA-ADPCM of one real-time audio sector into the SPU's CD input.
static int maybe_deliver_xa_audio(const uint8_t* raw, int32_t lba, uint8_t file, uint8_t channel, uint8_t submode,
                                  uint8_t coding, uint8_t mode) {
    // Both 0x40 (real time) and 0x04 (audio) must be set in the submode; either alone is not an XA
    // audio sector.
    if (!(g_cd.mode_reg & 0x40) || g_cd.cd_muted || mode != 2 || (submode & 0x44) != 0x44) return 0;
    if ((g_cd.mode_reg & 0x08) && (file != g_cd.filter_file || channel != g_cd.filter_channel)) return 0;
    const int rate_code = (coding >> 2) & 3;
    // decode_unit handles 4-bit samples only, and only rate codes 0 and 1 have a rate, so any
    // other coding is refused before the stream state changes.
    if (rate_code > 1 || (coding & 0x30)) return 0;
    const int32_t rate = rate_code == 0 ? 37800 : 18900;
    const bool stereo = (coding & 1) != 0;
    if (!(g_cd.xa_stream_active && g_cd.xa_stream_file == file && g_cd.xa_stream_channel == channel &&
          g_cd.xa_stream_coding == coding)) {
        // Predictions must not start from another stream's samples. A sector of the same file,
        // channel and coding keeps its history, so sound runs on across sectors.
        g_cd.xa_hist_l[0] = g_cd.xa_hist_l[1] = g_cd.xa_hist_r[0] = g_cd.xa_hist_r[1] = 0;
        g_cd.xa_stream_active = 1;
        g_cd.xa_stream_file = file;
        g_cd.xa_stream_channel = channel;
        g_cd.xa_stream_coding = coding;
    }
    int32_t in_count = 0;
    // The 18 groups of 128 bytes follow 24 header bytes and end at byte 2,328 of the 2,352.
    for (int g = 0; g < 18; ++g) {
        const uint8_t* group = raw + 24 + 128 * g;
        if (stereo) {
            // Even units are left and odd ones right: 4 pairs of 28 samples in 18 groups give
            // 2,016 per channel.
            for (int u = 0; u < 8; u += 2) {
                decode_unit(group, u, s_xa_left + in_count, g_cd.xa_hist_l);
                decode_unit(group, u + 1, s_xa_right + in_count, g_cd.xa_hist_r);
                in_count += 28;
            }
        } else {
            // Mono uses all eight units in turn, 4,032 samples, and is copied to the right so that
            // the later steps handle stereo only.
            for (int u = 0; u < 8; ++u) {
                decode_unit(group, u, s_xa_left + in_count, g_cd.xa_hist_l);
                std::memcpy(s_xa_right + in_count, s_xa_left + in_count, 28 * sizeof(int16_t));
                in_count += 28;
            }
        }
    }
    // Linear resampling to 44,100 Hz, with acc as the position between two samples in 1/44,100
    // steps. At 37,800 Hz, 2,016 samples give exactly 2,352 frames, so acc is back at 0 when the
    // sector ends and can restart there.
    int32_t out = 0, j = 0, acc = 0;
    while (j < in_count && out < 9408) {
        // The last sample has no successor in this sector and is interpolated with itself.
        const int32_t n = j + 1 < in_count ? j + 1 : j;
        // Neighbours can differ by up to 65,535: the product needs 64 bits.
        s_xa_out[2 * out] = int16_t(s_xa_left[j] + (int64_t(s_xa_left[n]) - s_xa_left[j]) * acc / 44100);
        s_xa_out[2 * out + 1] = int16_t(s_xa_right[j] + (int64_t(s_xa_right[n]) - s_xa_right[j]) * acc / 44100);
        ++out;
        acc += rate;
        // Both rates are below 44,100, so one output frame moves on by one input sample at most.
        if (acc > 44099) {
            ++j;
            acc -= 44100;
        }
    }
    // Silence is traced before and after the volume step; bit 28 marks the second pass, which
    // separates a silent disc from a volume of zero.
    report_silence(s_xa_out, out, uint32_t(lba), 0);
    apply_volume(s_xa_out, out);
    report_silence(s_xa_out, out, uint32_t(lba), 1u << 28);
    spu_cd_audio_push(s_xa_out, out);
    return 1;
}

struct SectorHeader {
    uint8_t mode, file, channel, submode, coding;
};

static SectorHeader parse_header(const uint8_t* raw) {
    // Stays all zero without raw bytes, and the four subheader fields stay zero for a mode other
    // than 2, so the submode tests then fail.
    SectorHeader h{};
    if (!raw) return h;
    h.mode = raw[15];
    if (h.mode == 2) {
        h.file = raw[16];
        h.channel = raw[17];
        h.submode = raw[18];
        h.coding = raw[19];
    }
    return h;
}

// The header GetlocL reports, from the last sector the head passed.
static void note_header(const uint8_t* raw, const SectorHeader& h) {
    g_cd.last_sector_have_raw = raw ? 1 : 0;
    g_cd.last_sector_frame = int32_t(s_frame_count);
    g_cd.last_sector_raw_mode = h.mode;
    g_cd.last_sector_xa_file = h.file;
    g_cd.last_sector_xa_channel = h.channel;
    g_cd.last_sector_xa_submode = h.submode;
    g_cd.last_sector_xa_coding = h.coding;
    g_cd.last_sector_mode = g_cd.mode_reg;
}

// Returns 1 if the sector went into the ring as data, 0 if it was played or filtered out. It
// neither advances the position nor raises an interrupt; callers do both. It can stop the read, so
// callers must look at g_cd.reading again.
int read_sector_at_with_raw(int32_t min, int32_t sec, int32_t sect, const uint8_t* raw_in) {
    const int32_t lba = min * 4500 + sec * 75 + sect - 150;
    const uint8_t* raw = nullptr;
    uint8_t user_buf[2048];
    const uint8_t* user = user_buf;
    if (raw_in) {
        raw = raw_in;
    } else if (g_cd.iso && lba >= 0 && iso_read_raw_sector(g_cd.iso, uint32_t(lba), s_raw, sizeof s_raw)) {
        raw = s_raw;
    } else if (!(g_cd.iso && lba >= 0 && iso_read_sector(g_cd.iso, uint32_t(lba), user_buf, sizeof user_buf))) {
        // A sector that cannot be read is still delivered, as zeros, so the stream keeps its pace.
        std::memset(user_buf, 0, sizeof user_buf);
    }
    if (raw) user = raw + 24;

    const SectorHeader h = parse_header(raw);
    const uint8_t mode = h.mode, file = h.file, channel = h.channel, submode = h.submode, coding = h.coding;
    const int sent = raw ? maybe_deliver_xa_audio(raw, lba, file, channel, submode, coding, mode) : 0;
    // Both end of file (0x80) and audio (0x04) must be set.
    const bool eof_audio = (submode & 0x84) == 0x84;
    const bool filter = (g_cd.mode_reg & 0x08) != 0;
    const bool matches = file == g_cd.filter_file && channel == g_cd.filter_channel;
    bool deliver;
    bool end = false;
    if (sent) {
        deliver = false;
        end = eof_audio && (!filter || matches);
    } else if (filter && mode == 2 && (submode & 0x44) == 0x44) {
        // Real-time audio that was not played while the filter is on never reaches the guest as
        // data.
        deliver = false;
        end = eof_audio && matches;
    } else {
        deliver = true;
        end = eof_audio && (!filter || matches);
    }
    if (end) {
        // deliver_read_sector_with_raw turns this into the end answer, in place of DataReady.
        g_cd.xa_data_end_pending = 1;
        if (g_cd.mode_reg & 0x02) stop_reading();
    }

    if (deliver) {
        const int32_t slot = (g_cd.ring_write + 1) & 7;
        SectorSlot& s = g_cd.ring[slot];
        // The slot is reused even if the guest never took it: the ring drops the oldest sector
        // rather than stall the drive.
        if (slot_unread(slot)) ++g_cd.counters.ring_dropped;
        std::memset(s.data, 0, sizeof s.data);
        if ((g_cd.mode_reg & 0x20) && raw) {
            // A whole-sector read leaves out the 12 sync bytes: 2,352 - 12 = 2,340.
            std::memcpy(s.data, raw + 12, 2340);
            s.size = 2340;
        } else if (g_cd.mode_reg & 0x20) {
            // With user data only, the header is rebuilt from the position: LBA 16 gives 166,
            // stored as 00 02 16. Bytes 4-11 stay zero and the data follows at 12, making 2,060
            // bytes.
            const int32_t a = lba + 150 < 0 ? 0 : lba + 150;
            s.data[0] = bcd(uint32_t(a) / 4500);
            s.data[1] = bcd((uint32_t(a) / 75) % 60);
            s.data[2] = bcd(uint32_t(a) % 75);
            s.data[3] = 0x02;
            std::memcpy(s.data + 12, user, 2048);
            s.size = 2060;
        } else {
            std::memcpy(s.data, user, 2048);
            s.size = 2048;
        }
        s.taken = 0;
        g_cd.ring_write = slot;
        note_burst_sector();
        std::memcpy(g_cd.last_sector_buffer, s.data, sizeof g_cd.last_sector_buffer);
        g_cd.last_sector_size = s.size;
    } else {
        // A played or filtered sector still becomes the last sector, padded with 292 zeros to
        // 2,340 bytes.
        std::memcpy(g_cd.last_sector_buffer, user, 2048);
        std::memset(g_cd.last_sector_buffer + 2048, 0, 292);
        g_cd.last_sector_size = 2048;
    }
    g_cd.last_sector_lba = lba;
    // The first sector after a seek ends the seeking state. This comes before the caller pushes
    // stat_reg, so its DataReady already shows reading.
    if (g_cd.last_sector_header_stale) {
        g_cd.last_sector_header_stale = 0;
        if (g_cd.stat_reg & 0x40) g_cd.stat_reg = uint8_t((g_cd.stat_reg & ~0x60) | 0x20);
    }
    note_header(raw, h);
    if (deliver) trace_cdrom('S', 0, lba, 0);
    else
        trace_cdrom('s', 0, int32_t(uint32_t(file) << 24 | uint32_t(channel) << 16 | uint32_t(submode) << 8 | coding),
                    0);
    const CdromSectorInfo info{mode,
                               file,
                               channel,
                               submode,
                               coding,
                               uint8_t(deliver ? 1 : 0),
                               uint8_t(sent ? 1 : 0),
                               uint8_t((submode & 0x44) == 0x44 ? 1 : 0)};
    record_sector_history(lba, deliver ? g_cd.last_sector_size : 0, raw ? 1 : 0, g_cd.last_sector_buffer, info);
    return deliver ? 1 : 0;
}

// Updates only the last-sector position and header; the ring, the FIFO and the read position stay
// as they are.
void note_sector_header_at(int32_t min, int32_t sec, int32_t sect) {
    const int32_t lba = min * 4500 + sec * 75 + sect - 150;
    const uint8_t* raw = nullptr;
    if (g_cd.iso && lba >= 0 && iso_read_raw_sector(g_cd.iso, uint32_t(lba), s_raw, sizeof s_raw)) raw = s_raw;
    g_cd.last_sector_lba = lba;
    note_header(raw, parse_header(raw));
}

// Returns 1 if it answered the guest, with DataReady or with the end of an XA file. Both callers
// make sure no interrupt is outstanding first.
int deliver_read_sector_with_raw(const uint8_t* raw) {
    const int delivered = read_sector_at_with_raw(g_cd.read_min, g_cd.read_sec, g_cd.read_sect, raw);
    advance_read_position();
    if (g_cd.xa_data_end_pending) {
        g_cd.xa_data_end_pending = 0;
        response_reset();
        answer_stat(4);
        return 1;
    }
    if (!delivered) return 0;
    response_reset();
    response_push(g_cd.stat_reg);
    // The guest is pointed at the newest sector; older unread slots are skipped.
    g_cd.ring_read = g_cd.ring_write;
    load_if_wanted(g_cd.ring_read);
    arm_irq(1);
    fire_irq();
    ++g_cd.counters.dataready_fires;
    return 1;
}

// Cycles an accelerated data read must still wait for a slow guest, or -1 for no hold. XA,
// filtered and whole-sector modes (0x68) are never held.
int64_t consumer_hold_remaining() {
    if (!g_cd.reading || g_cd.xa_stream_active || (g_cd.mode_reg & 0x68) ||
        (g_cd.speed_divisor == 1 && !warm_route_active()))
        return -1;
    if (!(g_cd.pending_dataready || (g_cd.irq_flag != 0 && !dma_active()))) return -1;
    const int64_t real = (g_cd.mode_reg & 0x80) ? kSectorDouble : kSectorNormal;
    // The hold lasts one real sector time at most: at double speed with 200,000 cycles counted,
    // 25,792 remain. After that the drive moves on even if the guest has not answered.
    return g_cd.accel_block_accum < real ? real - g_cd.accel_block_accum : -1;
}

// Runs the read stream by `elapsed` cycles: a held DataReady goes out first, then the guest hold
// is applied, then at most one sector is read.
void sector_clock(uint32_t elapsed) {
    // A DataReady held while the previous interrupt was armed.
    if (g_cd.pending_dataready && g_cd.irq_flag == 0 &&
        (g_cd.pending_present_due == 0 || now() >= g_cd.pending_present_due)) {
        g_cd.pending_present_due = 0;
        g_cd.pending_dataready = 0;
        response_reset();
        // The status saved when the sector arrived, not the present one.
        response_push(g_cd.pending_dataready_stat);
        g_cd.ring_read = g_cd.pending_dataready_slot;
        load_if_wanted(g_cd.ring_read);
        timing_note_held_presented();
        arm_irq(1);
        fire_irq();
        ++g_cd.counters.dataready_fires;
    }
    if (!g_cd.reading) return;

    // read_delay stands still during the hold, so the next sector is put off by the time waited.
    if (consumer_hold_remaining() > 0) {
        g_cd.accel_block_accum += elapsed;
        ++g_cd.counters.accel_consumer_waits;
        g_cd.counters.accel_consumer_wait_cycles += elapsed;
        warm_route_note_consumer_wait(elapsed);
        return;
    }

    // The cap keeps a huge elapsed time from turning negative in the cast and lengthening the
    // delay.
    g_cd.read_delay -= int32_t(elapsed > 0x7FFFFFFFu ? 0x7FFFFFFFu : elapsed);
    if (g_cd.read_delay > 0) return;

    const int64_t rec =
        timing_open_record((g_cd.read_min * 60 + g_cd.read_sec) * 75 + g_cd.read_sect - 150, g_cd.read_next_due);
    // The last interrupt is unacknowledged, so the sector is read without raising another. During
    // DMA the ring simply moves on; otherwise one DataReady is held for a later call, and a newer
    // sector replaces one already held.
    if (g_cd.irq_flag != 0) {
        const int delivered = read_sector_at_with_raw(g_cd.read_min, g_cd.read_sec, g_cd.read_sect, nullptr);
        advance_read_position();
        if (delivered) {
            if (dma_active()) {
                timing_mark(rec, 0x01 | 0x02);
                g_cd.ring_read = g_cd.ring_write;
                load_if_wanted(g_cd.ring_read);
            } else {
                if (g_cd.pending_dataready) {
                    ++g_cd.counters.int1_lost;
                    timing_note_held_lost();
                }
                timing_mark(rec, 0x01 | 0x04);
                ++g_cd.counters.int1_pended;
                g_cd.pending_dataready = 1;
                g_cd.pending_dataready_stat = g_cd.stat_reg;
                g_cd.pending_dataready_slot = g_cd.ring_write;
            }
        }
    } else if (deliver_read_sector_with_raw(nullptr)) {
        timing_mark(rec, 0x01 | 0x10);
    }
    if (!g_cd.reading) return;  // AutoPause at an XA end of file

    g_cd.accel_block_accum = 0;
    const int32_t base = (g_cd.mode_reg & 0x80) ? kSectorDouble : kSectorNormal;
    const int32_t step = read_step(base);
    // Adding the step to the overshoot keeps the average rate: from -1,000, a step of 225,792
    // leaves 224,792. If more than a whole step was missed, the backlog is dropped.
    g_cd.read_delay += step;
    if (g_cd.read_delay <= 0) g_cd.read_delay = step;
    g_cd.read_next_due = now() + uint64_t(g_cd.read_delay);
}

void process_cdda_stream(uint32_t elapsed) {
    if (g_cd.cdda_playing) {
        g_cd.cdda_delay -= int32_t(elapsed > 0x7FFFFFFFu ? 0x7FFFFFFFu : elapsed);
        // Catches up on late sectors, 16 per call at most.
        for (int n = 0; n < 16 && g_cd.cdda_playing && g_cd.cdda_delay <= 0; ++n) {
            const int32_t lba = g_cd.cdda_lba;
            if (!(g_cd.iso && lba >= 0 && iso_read_cdda_sector(g_cd.iso, uint32_t(lba), s_raw, sizeof s_raw)))
                std::memset(s_raw, 0, sizeof s_raw);
            for (int i = 0; i < 588 * 2; ++i) s_cdda_out[i] = int16_t(psx_le16(s_raw + 2 * i));

            if (g_cd.mode_reg & 0x04) {
                const int32_t abs = lba + 150 < 0 ? 0 : lba + 150;
                const int32_t sector = abs % 75;
                // Sectors 0, 10 ... 70 of each second report, eight a second; a report is skipped
                // while an interrupt is outstanding.
                if (sector % 10 == 0 && g_cd.irq_flag == 0) {
                    const int32_t start = int32_t(iso_cdda_track_start_lba(g_cd.iso, g_cd.cdda_track));
                    int32_t peak = 0;
                    for (int i = 0; i < 588 * 2; ++i) {
                        int32_t v = std::abs(int32_t(s_cdda_out[i]));
                        if (v > peak) peak = v;
                    }
                    // The absolute value of -32,768 is 32,768, one more than the 15 bits allow.
                    if (peak > 0x7FFF) peak = 0x7FFF;
                    uint8_t r[8];
                    r[0] = g_cd.stat_reg;
                    r[1] = bcd(uint32_t(g_cd.cdda_track));
                    // Index 0 marks the pregap before the track's start; there the relative time
                    // counts down to it.
                    r[2] = lba >= start ? 1 : 0;
                    // Sectors 10, 30, 50 and 70 report track time, marked by 0x80 in the seconds;
                    // 0, 20, 40 and 60 report disc time.
                    if ((sector / 10) & 1) {
                        const int32_t rel = std::abs(lba - start);
                        r[3] = bcd(uint32_t(rel) / 4500);
                        r[4] = uint8_t(bcd((uint32_t(rel) / 75) % 60) | 0x80);
                        r[5] = bcd(uint32_t(rel) % 75);
                    } else {
                        r[3] = bcd(uint32_t(abs) / 4500);
                        r[4] = bcd((uint32_t(abs) / 75) % 60);
                        r[5] = bcd(uint32_t(sector));
                    }
                    r[6] = uint8_t(peak);
                    r[7] = uint8_t(peak >> 8);
                    response_reset();
                    answer(r, 8, 1);
                    fire_irq();
                }
            }
            // Muting comes after the peak is measured, and zeros are still pushed, so playback
            // keeps its timing.
            if (g_cd.cd_muted) std::memset(s_cdda_out, 0, sizeof s_cdda_out);
            apply_volume(s_cdda_out, 588);
            spu_cd_audio_push(s_cdda_out, 588);
            ++g_cd.counters.cdda_sectors_played;
            g_cd.cdda_delay += kSectorNormal;
            g_cd.cdda_lba += 1;

            const int count = iso_cdda_track_count(g_cd.iso);
            // A track ends where the next one's pregap begins, or at the end of the disc for the
            // last track.
            const int64_t boundary = g_cd.cdda_track < count
                                         ? int64_t(iso_cdda_track_pregap_lba(g_cd.iso, g_cd.cdda_track + 1))
                                         : int64_t(iso_cdda_sector_count(g_cd.iso));
            if (g_cd.cdda_lba >= boundary) {
                const int next = g_cd.cdda_track + 1;
                if ((g_cd.mode_reg & 0x02) || next > count || !iso_cdda_track_is_audio(g_cd.iso, next)) {
                    g_cd.cdda_playing = 0;
                    g_cd.cdda_track = 0;
                    g_cd.cdda_delay = 0;
                    g_cd.stat_reg &= 0x7F;
                    if (g_cd.irq_flag == 0) {
                        response_reset();
                        answer_stat(4);
                        fire_irq();
                    } else {
                        // The end answer must not overwrite an unacknowledged interrupt; the check
                        // below sends it once that is cleared.
                        g_cd.cdda_data_end_pending = 1;
                    }
                } else {
                    g_cd.cdda_track = next;
                }
            }
        }
        // Still behind after 16 sectors: the rest of the backlog is dropped.
        if (g_cd.cdda_playing && g_cd.cdda_delay <= 0) g_cd.cdda_delay = kSectorNormal;
    }
    // Outside the playing test, because playback has already been switched off when the end is
    // held back.
    if (g_cd.cdda_data_end_pending && g_cd.irq_flag == 0) {
        g_cd.cdda_data_end_pending = 0;
        response_reset();
        answer_stat(4);
        fire_irq();
    }
}

}  // namespace cdrom_detail

using namespace cdrom_detail;

uint32_t cdrom_dma_read(void) {
    // Fewer than 4 bytes left, or no request, gives 0 and leaves the position alone.
    if (!(g_cd.request_reg & 0x80) || g_cd.fifo.pos + 3 >= g_cd.fifo.size) return 0;
    const uint8_t* p = g_cd.fifo.data + g_cd.fifo.pos;
    g_cd.fifo.pos += 4;
    return psx_le32(p);
}

// More than a query: while DMA runs, it refills a drained FIFO from the slot at ring_read.
int cdrom_dma_ready(void) {
    if (dma_active() && (g_cd.request_reg & 0x80)) {
        if (g_cd.fifo.size <= 0 || g_cd.fifo.pos >= g_cd.fifo.size) {
            if (g_cd.ring[g_cd.ring_read].size > 0 && g_cd.ring[g_cd.ring_read].taken < g_cd.ring[g_cd.ring_read].size)
                load_fifo_from_slot(g_cd.ring_read);
            else if (g_cd.ring_read != g_cd.ring_write) ++g_cd.counters.ring_starved;
        }
        return g_cd.fifo.pos + 3 < g_cd.fifo.size ? 1 : 0;
    }
    if ((g_cd.request_reg & 0x80) && g_cd.fifo.size > 0) return g_cd.fifo.pos + 3 < g_cd.fifo.size ? 1 : 0;
    return 0;
}

int cdrom_dma_sector_word_count(void) {
    // size stays set after the FIFO is drained, so this describes the last sector loaded: 2,048
    // bytes are 512 words, 2,060 are 515 and 2,340 are 585.
    if (g_cd.fifo.size > 0) return (g_cd.fifo.size + 3) / 4;
    return (g_cd.mode_reg & 0x20) ? 585 : 512;
}

// Also moves for XA sectors that were played or filtered, and for note_sector_header_at.
int cdrom_get_delivered_lba(void) { return g_cd.last_sector_lba; }
int cdrom_xa_stream_active(void) { return g_cd.xa_stream_active; }
// The mode bits make this true before the first XA sector has started a stream.
int cdrom_fmv_stream_pending(void) { return g_cd.xa_stream_active || (g_cd.reading && (g_cd.mode_reg & 0x68)); }
int cdrom_data_read_active(void) { return g_cd.reading && !g_cd.xa_stream_active; }
int cdrom_data_load_read_now(void) {
    return g_cd.reading && !(g_cd.mode_reg & 0x40) && !g_cd.xa_stream_active && !g_cd.cdda_playing;
}
int cdrom_xa_mode_enabled(void) { return (g_cd.mode_reg & 0x40) ? 1 : 0; }
// Sectors taken over during DMA without an interrupt are not counted.
uint64_t cdrom_get_dataready_fires(void) { return g_cd.counters.dataready_fires; }
