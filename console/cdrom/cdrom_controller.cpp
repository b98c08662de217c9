// CD-ROM controller: register map, parameter/response FIFOs, interrupt
// arming and presentation, the command table with its first and second
// responses, the one-slot command queue and the order of work per advance.
#include "psx_cdrom.h"

#include "cdrom_internal.h"
#include "psx_clock.h"
#include "psx_event_ring.h"
#include "psx_irq.h"
#include "psx_spu_cd_audio.h"

#include <cstdio>
#include <cstring>

namespace cdrom_detail {

// Emulates the CD-ROM drive as a state machine held in this one object. Port writes collect
// parameters and start a command in exec_command, which answers at once and may arm a delayed
// second response; process_pending delivers that when its cycle has come and the earlier interrupt
// is acknowledged. Answers set irq_flag through arm_irq, and fire_irq later passes the interrupt
// on. cdrom_advance moves everything forward by cycles, while irq_horizon and its callers tell the
// clock when to come back, so a new timed state has to appear on both sides. cdrom_init must run
// first, as it sets the defaults and attaches clock and bus.
Drive g_cd;

uint64_t now() { return psx_cycle_count; }

// Meant for 0 to 99: 45 becomes 0x45.
uint8_t bcd(uint32_t v) { return uint8_t((v / 10) * 16 + v % 10); }

// Does no digit check: 0x45 gives 45, but 0xAA gives 110, so callers test for special or invalid
// values themselves.
static uint32_t from_bcd(uint8_t b) { return uint32_t(b >> 4) * 10 + (b & 15); }

// An open lid counts as no disc even though the image stays loaded.
int has_disc() { return g_cd.iso != nullptr && !g_cd.lid.open; }

void response_reset() { g_cd.response_read = g_cd.response_count = 0; }

void response_push(uint8_t b) {
    // A seventeenth byte is dropped, so a full FIFO keeps its earliest bytes.
    if (g_cd.response_count < 16) g_cd.response_fifo[g_cd.response_count++] = b;
}

// Starts a new interrupt and replaces the type already in irq_flag, so callers answer when the
// flag is free. The guest sees the type in the flag register at once, but the interrupt itself
// waits: armed at cycle 10000, it is not raised before 15000.
void arm_irq(uint8_t type) {
    trace_cdrom('I', 0, type, 0);
    g_cd.irq_generation += 1;
    g_cd.irq_flag = type;
    g_cd.intc_request_latched = 0;
    g_cd.irq_present_due = now() + 5000;
    event_ring_record_aux(10, 0x13, type);
}

// May be called at any time and does nothing until the interrupt is enabled, due and not yet
// raised. A masked interrupt stays in irq_flag, so enabling it later through the port raises it
// then. The latch stops repeated calls from raising the same interrupt again; arm_irq or a full
// acknowledge clears it.
void fire_irq() {
    if (g_cd.irq_flag == 0) return;
    if ((g_cd.irq_flag & g_cd.irq_enable & 7) == 0) {
        trace_cdrom('f', 0, g_cd.irq_flag, 0);
        return;
    }
    if (g_cd.irq_present_due != 0 && now() < g_cd.irq_present_due) return;
    if (g_cd.intc_request_latched) return;
    trace_cdrom('F', 0, g_cd.irq_flag, 0);
    if (g_cd.irq_flag == 1) timing_note_raised();
    psx_irq_raise(2, g_cd.irq_flag);
    g_cd.intc_request_latched = 1;
    g_cd.intc_latched_generation = g_cd.irq_generation;
    event_ring_record(3, 2);
}

void answer(const uint8_t* bytes, int n, uint8_t type) {
    for (int i = 0; i < n; ++i) response_push(bytes[i]);
    arm_irq(type);
}

void answer_stat(uint8_t type) { answer(&g_cd.stat_reg, 1, type); }

static void answer2(uint8_t a, uint8_t b, uint8_t type) {
    const uint8_t r[2] = {a, b};
    answer(r, 2, type);
}

// A positive divisor shortens the base delay. With zero or less the base is ignored and
// instant_rate decides: a rate of 32 gives 564480 / 32 = 17640 cycles. Either way the result is at
// least 500.
int32_t scaled_delay(int32_t base) {
    const int32_t d = g_cd.speed_divisor;
    int32_t v;
    if (d > 0) v = base / d;
    else v = 564480 / (g_cd.instant_rate > 0 ? g_cd.instant_rate : 1);
    return v < 500 ? 500 : v;
}

// While an XA stream is active the delay stays at 30000 whatever the speed setting.
int32_t motor_delay() { return g_cd.xa_stream_active ? 30000 : scaled_delay(30000); }

// There is one slot for a second response, so arming again replaces what it held. The due time is
// an absolute cycle count, not a countdown.
static void arm_pending(uint8_t cmd, uint64_t delay) {
    switch (cmd) {
        case 0x15:
        case 0x16: timing_probe(1, delay); break;
        case 0x07: timing_probe(2, delay); break;
        case 0x08: timing_probe(3, delay); break;
        case 0x09: timing_probe(4, delay); break;
        default: break;
    }
    g_cd.pending.cmd = cmd;
    g_cd.pending.active = 1;
    g_cd.pending.armed_once = 1;
    g_cd.pending.due = now() + delay;
}

// Splits a sector count into BCD minutes, seconds and frames, with 75 frames a second and 4500 a
// minute. 4725 becomes 01 03 00; negative positions become zero.
static void put_msf(uint8_t* out, int32_t absolute) {
    if (absolute < 0) absolute = 0;
    out[0] = bcd(uint32_t(absolute) / 4500);
    out[1] = bcd((uint32_t(absolute) / 75) % 60);
    out[2] = bcd(uint32_t(absolute) % 75);
}

// With the low digit known to be decimal, plain byte order matches numeric order, so max can be
// given in BCD: for 0x59, 0x5A fails on its digit and 0x60 on the limit.
static bool valid_bcd(uint8_t b, uint8_t max) { return (b & 15) <= 9 && b <= max; }

// The motor bit is the drive's own: a Stop or a failed seek leaves it clear
// until a command spins the disc up again.
static void cmd_getstat() {
    if (!g_cd.iso || g_cd.lid.open) g_cd.stat_reg |= 0x10;
    answer_stat(3);
    // The answer is already queued, so the guest sees the shell-open bit once more after the lid
    // has closed, and the next GetStat finds it cleared.
    if (!g_cd.lid.open && g_cd.lid.shell_latch) {
        g_cd.lid.shell_latch = 0;
        g_cd.stat_reg &= uint8_t(~0x10);
    }
}

static void cmd_setloc(const uint8_t* p, int n) {
    // With too few parameters the command is acknowledged and the old target stays.
    if (n < 3) {
        answer_stat(3);
        return;
    }
    if (!valid_bcd(p[0], 0x99) || !valid_bcd(p[1], 0x59) || !valid_bcd(p[2], 0x74)) {
        answer2(uint8_t(g_cd.stat_reg | 0x01), 0x10, 5);
        return;
    }
    // Taken before the seek fields are overwritten, because without a last sector the old target
    // serves as the starting point.
    const int32_t previous =
        g_cd.last_sector_lba >= 0 ? g_cd.last_sector_lba : msf_to_lba(g_cd.seek_min, g_cd.seek_sec, g_cd.seek_sect);
    g_cd.stream_generation += 1;
    g_cd.setloc_pending = 1;
    g_cd.seek_min = uint8_t(from_bcd(p[0]));
    g_cd.seek_sec = uint8_t(from_bcd(p[1]));
    g_cd.seek_sect = uint8_t(from_bcd(p[2]));
    g_cd.setloc_lba = msf_to_lba(g_cd.seek_min, g_cd.seek_sec, g_cd.seek_sect);
    // Distance decides which delay seek_delay uses. From 1000, a target of 1016 is still near and
    // 1017 is far.
    const int32_t dist = previous - g_cd.setloc_lba;
    g_cd.setloc_seek_far = (dist > 16 || dist < -16) ? 1 : 0;
    warm_route_note_setloc(g_cd.setloc_lba);
    answer_stat(3);
}

// The table of contents names where the lead-out starts (GetTD 0); it then
// runs its 6,750 sectors (1:30) as pressed. A seek inside it finds a position
// and completes; only one past its end finds none and fails.
constexpr int64_t kLeadOutSectors = 6750;
static int64_t lead_out_start() { return g_cd.iso ? int64_t(iso_cdda_sector_count(g_cd.iso)) : 0; }
// With the lead-out starting at 300000, sector 306749 can still be reached and 306750 cannot.
// Without an image nothing counts as past the end.
static bool past_lead_out(int32_t lba) { return g_cd.iso && int64_t(lba) >= lead_out_start() + kLeadOutSectors; }

static bool target_past_lead_out() { return past_lead_out(msf_to_lba(g_cd.seek_min, g_cd.seek_sec, g_cd.seek_sect)); }

// The second response of a seek that found no target: INT5 with the seek
// error bit alone (the motor has stopped: status 0x04) and code 04h; the head
// stays where it was.
static void fail_seek() {
    static bool logged = false;
    if (!logged) {
        logged = true;
        std::fprintf(stderr, "cdrom: seek to %02d:%02d:%02d past the disc's end fails\n", g_cd.seek_min, g_cd.seek_sec,
                     g_cd.seek_sect);
    }
    g_cd.setloc_pending = 0;
    g_cd.setloc_seek_far = 0;
    // The error bit goes into this answer alone. The stored status keeps just bits 0x18, so a
    // later GetStat shows neither the error nor a running motor.
    const uint8_t stat = uint8_t((g_cd.stat_reg & 0x18) | 0x04);
    g_cd.stat_reg &= 0x18;
    // The drive no longer knows where the head is: GetlocL and GetlocP fail
    // until a seek or read finds a sector again.
    g_cd.last_sector_have_raw = kHeadLost;
    answer2(stat, 0x04, 5);
}

// At divisor 1 a near seek takes 2048 cycles; at divisor 8 it would take 256 and is raised to the
// 500 minimum.
static int32_t seek_delay() { return scaled_delay(g_cd.setloc_seek_far ? kFarSeekCycles : 2048); }

static void error_one_byte() {
    const uint8_t b = uint8_t(g_cd.stat_reg | 0x01);
    answer(&b, 1, 5);
}

static void cmd_play(const uint8_t* p, int n) {
    if (!has_disc()) {
        error_one_byte();
        return;
    }
    const int count = iso_cdda_track_count(g_cd.iso);
    int track = 0;
    int32_t start = 0;
    // A non-zero BCD track number starts at that track's own start. Without one, play begins at
    // the Setloc target, and the track is the last one whose pregap starts at or before it.
    if (n >= 1 && p[0] != 0 && from_bcd(p[0]) != 0) {
        track = int(from_bcd(p[0]));
        if (track > count || !iso_cdda_track_is_audio(g_cd.iso, track)) {
            answer2(uint8_t(g_cd.stat_reg | 0x01), 0x10, 5);
            return;
        }
        start = int32_t(iso_cdda_track_start_lba(g_cd.iso, track));
    } else {
        const int32_t pos =
            g_cd.setloc_lba >= 0 ? g_cd.setloc_lba : msf_to_lba(g_cd.seek_min, g_cd.seek_sec, g_cd.seek_sect);
        for (int t = 1; t <= count; ++t)
            if (int64_t(iso_cdda_track_pregap_lba(g_cd.iso, t)) <= pos) track = t;
        start = pos;
        // A position outside any audio track is still answered with the play and motor bits set,
        // but no audio stream is started here.
        if (track == 0 || count == 0 || !iso_cdda_track_is_audio(g_cd.iso, track)) {
            stop_reading();
            g_cd.stat_reg = uint8_t((g_cd.stat_reg & 0x1D) | 0x82);
            answer_stat(3);
            return;
        }
    }
    // Reading and buffered audio are ended before the new play state is written. The mask then
    // drops the read and seek bits, and 0x82 sets play and motor.
    stop_reading();
    spu_cd_audio_reset();
    g_cd.cdda_data_end_pending = 0;
    g_cd.cdda_playing = 1;
    g_cd.cdda_track = track;
    g_cd.cdda_lba = start;
    g_cd.cdda_delay = 451584;
    g_cd.stat_reg = uint8_t((g_cd.stat_reg & 0x1D) | 0x82);
    answer_stat(3);
}

static void cmd_read(uint8_t cmd) {
    if (!has_disc()) {
        error_one_byte();
        return;
    }
    // If either call returns true the command ends here, and no new stream is started.
    if (reject_audio_disc_data_read() || read_continues_current_stream()) return;
    // The target matters only while a Setloc is waiting to be used; otherwise the read goes on
    // from where the drive is.
    if (g_cd.setloc_pending && target_past_lead_out()) {
        // The read's seek runs as a plain one would and fails at its end.
        g_cd.stream_generation += 1;
        stop_reading();
        stop_cdda();
        g_cd.stat_reg = uint8_t((g_cd.stat_reg & 0x1F) | 0x40);
        answer_stat(3);
        // Arming the read command itself brings process_pending to the same target test, where
        // fail_seek gives the error.
        arm_pending(cmd, uint64_t(seek_delay()));
        return;
    }
    start_read_stream(cmd);
    answer_stat(3);
}

// Pause and Stop end reading and playing alike. Stop's first answer has the
// read, seek and play bits dropped already; Pause's is the status as the
// command found it (a read's seek still 0x42, its data 0x22), the second
// answer the new one.
static void end_read_and_play(bool answer_as_found = false) {
    // Copied first because the calls below and the mask change the status that Pause has to
    // report.
    const uint8_t found = g_cd.stat_reg;
    stop_reading();
    stop_cdda();
    reset_xa_stream();
    spu_cd_audio_reset();
    g_cd.stat_reg &= 0x1F;
    if (answer_as_found) answer(&found, 1, 3);
    else answer_stat(3);
}

// The delay has to be worked out before end_read_and_play, which stops the read and clears the
// status bits tested here. An idle drive answers after 5000 cycles.
static void cmd_pause() {
    int32_t delay = 5000;
    int32_t position = -1;
    bool busy = false;
    if (g_cd.reading) {
        position = msf_to_lba(g_cd.read_min, g_cd.read_sec, g_cd.read_sect);
        busy = true;
    } else if (g_cd.stat_reg & 0xA0) {
        position = g_cd.last_sector_lba;
        busy = true;
    }
    if (busy) {
        // The delay grows with the position, and it doubles when mode bit 0x80, double speed, is
        // off. At sector 4500 it is 42596 + 1124584 = 1167180 cycles, or 2334360 at single speed.
        // The 64-bit product avoids overflow.
        int64_t d = int64_t(position < 0 ? 0 : position) * 42596 / 4500 + 1124584;
        if (!(g_cd.mode_reg & 0x80)) d *= 2;
        delay = d < 0 ? 0 : int32_t(d);
    }
    end_read_and_play(true);
    arm_pending(0x09, uint64_t(delay));
}

static void cmd_getlocl() {
    // Needs a sector header that describes the present position, so it fails during a seek or CD
    // audio. The >= also catches 0xFF, the value for no header read yet, which GetlocP accepts.
    if ((g_cd.stat_reg & 0x40) || g_cd.last_sector_header_stale || g_cd.cdda_playing ||
        g_cd.last_sector_have_raw >= kHeadLost) {
        answer2(uint8_t(g_cd.stat_reg | 0x01), 0x80, 5);
        return;
    }
    // A known sector gets 150 added to become an absolute time. Otherwise the read position is
    // used, which is already absolute: after Init, 00:01:68 gives 143 and comes back as 00 01 68.
    const int32_t abs = g_cd.last_sector_lba >= 0 ? g_cd.last_sector_lba + 150
                                                  : (g_cd.read_min * 60 + g_cd.read_sec) * 75 + g_cd.read_sect;
    uint8_t r[8];
    put_msf(r, abs);
    r[3] = g_cd.last_sector_raw_mode ? g_cd.last_sector_raw_mode : 2;
    r[4] = g_cd.last_sector_xa_file;
    r[5] = g_cd.last_sector_xa_channel;
    r[6] = g_cd.last_sector_xa_submode;
    r[7] = g_cd.last_sector_xa_coding;
    answer(r, 8, 3);
}

// Track and index of a position from the table of contents: inside a pregap
// the index is 00 and the relative time counts down to the index 01 point.
static void cmd_getlocp() {
    if (g_cd.last_sector_have_raw == kHeadLost && !g_cd.cdda_playing) {
        answer2(uint8_t(g_cd.stat_reg | 0x01), 0x80, 5);
        return;
    }
    // Track 1 is the starting guess, so the search below begins at 2 and positions before track 2
    // need no match.
    int32_t track = 1, pos;
    if (g_cd.cdda_playing) {
        track = g_cd.cdda_track;
        pos = g_cd.cdda_lba;
    } else {
        // While reading, the head is at the sector last delivered (the one
        // GetlocL describes), not the next one to read.
        pos = g_cd.reading && !g_cd.last_sector_header_stale && g_cd.last_sector_lba >= 0
                  ? g_cd.last_sector_lba
                  : msf_to_lba(g_cd.read_min, g_cd.read_sec, g_cd.read_sect);
        const int count = g_cd.iso ? iso_cdda_track_count(g_cd.iso) : 0;
        for (int t = 2; t <= count; ++t)
            if (int64_t(iso_cdda_track_pregap_lba(g_cd.iso, t)) <= pos) track = t;
    }
    uint8_t r[8];
    // One second into the lead-out, the relative time reads 00 01 00. During CD audio the playing
    // track is reported instead.
    if (g_cd.iso && !g_cd.cdda_playing && int64_t(pos) >= lead_out_start()) {
        // The lead-out: track AAh, index 01, its time counting up from its start.
        r[0] = 0xAA, r[1] = 0x01;
        put_msf(r + 2, int32_t(pos - lead_out_start()));
        put_msf(r + 5, pos + 150);
        answer(r, 8, 3);
        return;
    }
    const int32_t start = g_cd.iso ? int32_t(iso_cdda_track_start_lba(g_cd.iso, track)) : 0;
    const bool pregap = pos < start;
    r[0] = bcd(uint32_t(track));
    r[1] = pregap ? 0x00 : 0x01;
    // With index 01 at sector 1000, position 990 gives a relative time of 9 frames, 999 gives 0,
    // and 1000 gives 0 again but with index 01.
    put_msf(r + 2, pregap ? start - 1 - pos : pos - start);
    put_msf(r + 5, pos + 150);
    answer(r, 8, 3);
}

static void cmd_seek(uint8_t cmd) {
    if (!has_disc()) {
        const uint8_t b = uint8_t(g_cd.stat_reg | 0x05);
        answer(&b, 1, 5);
        return;
    }
    g_cd.stream_generation += 1;
    stop_reading();
    reset_xa_stream();
    spu_cd_audio_reset();
    stop_cdda();
    // For a target past the lead-out the read position is left alone, so the head stays put; the
    // first answer is the same and the failure comes with the second response.
    if (!target_past_lead_out()) {
        g_cd.read_min = g_cd.seek_min;
        g_cd.read_sec = g_cd.seek_sec;
        g_cd.read_sect = g_cd.seek_sect;
    }
    g_cd.stat_reg = uint8_t((g_cd.stat_reg & 0x7F) | 0x40);
    answer_stat(3);
    arm_pending(cmd, uint64_t(seek_delay()));
}

static void exec_command(uint8_t cmd) {
    event_ring_record_aux(9, 0x11, cmd);
    trace_cdrom('C', 0, cmd, 0);
    // A new command cancels the second response still waiting. A GetStat sent before a Pause has
    // completed therefore means that Pause's INT2 does not arrive.
    if (g_cd.pending.active) {
        trace_cdrom('X', 0, g_cd.pending.cmd, 0);
        g_cd.pending.active = 0;
    }
    response_reset();
    // Handlers read the parameters straight from the FIFO, so the count is cleared only after the
    // switch and the two history calls.
    const uint8_t* p = g_cd.param_fifo;
    const int n = g_cd.param_count;
    switch (cmd) {
        case 0x01: cmd_getstat(); break;
        case 0x02: cmd_setloc(p, n); break;
        case 0x03: cmd_play(p, n); break;
        case 0x06:
        case 0x1B: cmd_read(cmd); break;
        case 0x07:
            // Turning on a motor that already runs is an error, with code 0x20.
            if (g_cd.stat_reg & 0x02) {
                answer2(uint8_t(g_cd.stat_reg | 0x01), 0x20, 5);
            } else {
                answer_stat(3);
                arm_pending(cmd, uint64_t(motor_delay()));
            }
            break;
        case 0x08:
            // The motor bit survives into the first answer and is cleared by process_pending with
            // the second.
            g_cd.stat_reg &= 0x7F;
            end_read_and_play();
            arm_pending(cmd, uint64_t(motor_delay()));
            break;
        case 0x09: cmd_pause(); break;
        case 0x0A:
            g_cd.stat_reg &= 0x7F;
            stop_reading();
            stop_cdda();
            spu_cd_audio_reset();
            reset_xa_stream();
            g_cd.stat_reg = has_disc() ? 0x02 : 0x10;
            answer_stat(3);
            arm_pending(cmd, 131072);
            break;
        case 0x0B:
            g_cd.cd_muted = 1;
            answer_stat(3);
            break;
        case 0x0C:
            g_cd.cd_muted = 0;
            answer_stat(3);
            break;
        case 0x0D:
            // With fewer than two parameters the filter stays as it was, though the command is
            // still acknowledged.
            if (n >= 2) {
                g_cd.filter_file = p[0];
                g_cd.filter_channel = p[1];
                reset_xa_stream();
            }
            answer_stat(3);
            break;
        case 0x0E:
            if (n >= 1) {
                g_cd.mode_reg = p[0];
                // Switching XA audio off in the mode drops what was already decoded or buffered
                // for it.
                if (!(g_cd.mode_reg & 0x40)) {
                    reset_xa_stream();
                    spu_cd_audio_reset();
                }
            }
            answer_stat(3);
            break;
        case 0x0F: {
            const uint8_t r[5] = {g_cd.stat_reg, g_cd.mode_reg, 0x00, g_cd.filter_file, g_cd.filter_channel};
            answer(r, 5, 3);
            break;
        }
        case 0x10: cmd_getlocl(); break;
        case 0x11: cmd_getlocp(); break;
        case 0x13: {
            int count = g_cd.iso ? iso_cdda_track_count(g_cd.iso) : 1;
            // The answer names at least one track, also without a disc.
            if (count < 1) count = 1;
            const uint8_t r[3] = {g_cd.stat_reg, 0x01, bcd(uint32_t(count))};
            answer(r, 3, 3);
            break;
        }
        case 0x14: {
            if (!has_disc()) {
                answer2(uint8_t(g_cd.stat_reg | 0x01), 0x80, 5);
                break;
            }
            int64_t lba;
            // Track 0, 0xAA or no parameter asks for the lead-out. 0xAA is compared raw because
            // from_bcd would turn it into 110.
            if (n < 1 || p[0] == 0xAA || from_bcd(p[0]) == 0) lba = iso_cdda_sector_count(g_cd.iso);
            else lba = iso_cdda_track_start_lba(g_cd.iso, int(from_bcd(p[0])));
            int64_t a = lba + 150;
            if (a < 0) a = 0;
            // Frames are not part of the answer: sector 300 becomes 450 with the offset and is
            // reported as 00 06.
            const uint8_t r[3] = {g_cd.stat_reg, bcd(uint32_t(a / 4500)), bcd(uint32_t((a / 75) % 60))};
            answer(r, 3, 3);
            break;
        }
        case 0x15:
        case 0x16: cmd_seek(cmd); break;
        case 0x19:
            if (n >= 1 && p[0] == 0x20) {
                const uint8_t r[4] = {0x94, 0x09, 0x19, 0xC0};
                answer(r, 4, 3);
            } else {
                answer_stat(3);
            }
            break;
        case 0x1A:
            answer_stat(3);
            arm_pending(cmd, 33868);
            break;
        case 0x1E:
            answer_stat(3);
            arm_pending(cmd, 30000000);
            break;
        // Unknown commands get INT5 with code 0x40 and arm nothing.
        default: answer2(uint8_t(g_cd.stat_reg | 0x01), 0x40, 5); break;
    }
    record_command_history('C', cmd, p, n);
    cd_bisect_cmd_log("ISSUE", cmd, p, n);
    g_cd.param_count = 0;
    fire_irq();
}

static void process_pending() {
    // The slot is freed before the answer goes out, while its cmd field stays readable for the
    // switch and the log below. Callers make sure irq_flag is zero, as the reset discards unread
    // response bytes.
    g_cd.pending.active = 0;
    g_cd.pending.due = 0;
    response_reset();
    switch (g_cd.pending.cmd) {
        case 0x07:
            g_cd.stat_reg |= 0x02;
            answer_stat(2);
            break;
        case 0x08:
            g_cd.stat_reg &= 0x1D;
            answer_stat(2);
            break;
        case 0x09:
            g_cd.stat_reg &= uint8_t(~0x20);
            answer_stat(2);
            break;
        case 0x0A:
            // A drive that has read no header since power-on does not know
            // where its head is: GetlocL fails until a read or seek.
            if (g_cd.last_sector_lba < 0 && g_cd.last_sector_have_raw == 0xFF) {
                answer_stat(2);
                break;
            }
            // Otherwise the head comes to rest in the first track's pregap, on
            // a data header GetlocL reads.
            g_cd.read_min = 0;
            g_cd.read_sec = 1;
            g_cd.read_sect = 68;
            // A negative sector makes GetlocL fall back to the read position just set.
            g_cd.last_sector_lba = -1;
            g_cd.last_sector_header_stale = 0;
            g_cd.last_sector_have_raw = 0;
            g_cd.last_sector_raw_mode = 2;
            g_cd.last_sector_xa_file = g_cd.last_sector_xa_channel = 0;
            g_cd.last_sector_xa_submode = g_cd.last_sector_xa_coding = 0;
            answer_stat(2);
            break;
        case 0x15:
        case 0x16:
            if (target_past_lead_out()) {
                fail_seek();
                break;
            }
            // The head sits on the target with the motor on and nothing read;
            // a data seek has seen the target's header, so GetlocL answers it.
            g_cd.last_sector_have_raw = 0xFF;
            // Must follow the 0xFF above, which would otherwise wipe the header noted here. After
            // 0x16 no header is noted, so GetlocL fails until something is read.
            if (g_cd.pending.cmd == 0x15) note_sector_header_at(g_cd.read_min, g_cd.read_sec, g_cd.read_sect);
            g_cd.setloc_seek_far = 0;
            g_cd.setloc_pending = 0;
            g_cd.stat_reg = uint8_t((g_cd.stat_reg & ~0x60) | 0x02);
            answer_stat(2);
            break;
        case 0x1A:
            if (!has_disc()) {
                answer2(uint8_t(g_cd.stat_reg | 0x08), 0x80, 5);
            } else {
                // Bytes 4-7: the licence region string.
                const uint8_t r[8] = {g_cd.stat_reg, 0x00, 0x20, 0x00, 'S', 'C', 'E', 'A'};
                answer(r, 8, 2);
            }
            break;
        case 0x1E: answer_stat(2); break;
        case 0x06:
        case 0x1B:
            // A read that cmd_read found to be past the end finishes here, with the same error as
            // a plain seek.
            if (target_past_lead_out()) {
                fail_seek();
                break;
            }
            if (read_sector_at_with_raw(g_cd.read_min, g_cd.read_sec, g_cd.read_sect, nullptr)) {
                advance_read_position();
                answer_stat(1);
            }
            break;
        default: break;
    }
    cd_bisect_cmd_log("DONE", g_cd.pending.cmd, nullptr, 0);
    fire_irq();
}

static void acknowledge(uint8_t value) {
    const uint8_t old = g_cd.irq_flag;
    // Written ones clear flag bits: writing 0x07 over type 3 clears it, while writing 0x01 leaves
    // 2 and the interrupt still counts as unacknowledged.
    const uint8_t neu = uint8_t(old & ~(value & 0x1F));
    g_cd.irq_flag = neu;
    const bool cleared_all = (old & 0x1F) && !(neu & 0x1F);
    if (cleared_all) {
        g_cd.intc_request_latched = 0;
        // A waiting lid interrupt goes first. Its answer sets irq_flag again, so the second
        // response below has to wait for another acknowledge.
        if (g_cd.lid_irq_pending && neu == 0) {
            response_reset();
            g_cd.stat_reg = 0x11;
            answer2(0x11, 0x08, 5);
            g_cd.lid_irq_pending = 0;
        }
    }
    if (value & 0x40) g_cd.param_count = 0;
    if (g_cd.pending_dataready && g_cd.pending_present_due == 0) g_cd.pending_present_due = now() + 500;
    // This comes before the queue test on purpose: if the second response sets irq_flag, the
    // queued command is held until that interrupt too is acknowledged.
    if (g_cd.pending.active && now() >= g_cd.pending.due && g_cd.irq_flag == 0) process_pending();
    if ((old & 0x1F) && g_cd.queued.busy && !(g_cd.irq_flag & 0x1F)) g_cd.queued_release_due = now() + 5000;
}

static void release_queued() {
    std::memcpy(g_cd.param_fifo, g_cd.queued.params, 16);
    g_cd.param_count = g_cd.queued.param_count;
    // The slot is emptied before the command runs, so the status port no longer shows busy and the
    // slot can take another command.
    const uint8_t cmd = g_cd.queued.cmd;
    g_cd.queued.busy = 0;
    g_cd.queued.param_count = 0;
    g_cd.queued_release_due = 0;
    exec_command(cmd);
}

void process_lid_state() {
    if (g_cd.lid_irq_pending) {
        // The lid interrupt waits for the flag to clear, so it does not replace an interrupt the
        // guest has yet to handle.
        if (g_cd.irq_flag != 0) return;
        response_reset();
        g_cd.stat_reg = 0x11;
        answer2(0x11, 0x08, 5);
        fire_irq();
        g_cd.lid_irq_pending = 0;
    }
    if (g_cd.lid.open && g_cd.lid.close_due != 0 && now() >= g_cd.lid.close_due) {
        g_cd.lid.open = 0;
        g_cd.lid.close_due = 0;
        // The shell bit stays set after closing, so that GetStat can still report the lid; with a
        // disc in, the motor bit comes on too.
        if (g_cd.iso) g_cd.stat_reg = uint8_t((g_cd.stat_reg & 0x0C) | 0x12);
        else g_cd.stat_reg = uint8_t((g_cd.stat_reg & 0x0E) | 0x10);
        trace_cdrom('w', 0, g_cd.iso ? 1 : 0, 0);
    }
}

// A port write can bring the next event closer, so the clock's deadline is worked out anew, except
// while devices are being serviced.
static void recompute_deadline() {
    if (!psx_in_device_service) psx_devices_recompute_deadline();
}

}  // namespace cdrom_detail

using namespace cdrom_detail;

// ---------------------------------------------------------------- ports

static uint32_t read_port(uint32_t address) {
    switch (address) {
        case 0x1F801800: {
            // Built anew on each read from the index and FIFO states. An idle drive with index 0
            // and empty FIFOs reads 0x18: parameters empty and not full.
            uint32_t s = g_cd.index_reg;
            if (g_cd.param_count == 0) s |= 0x08;
            if (g_cd.param_count < 16) s |= 0x10;
            if (g_cd.response_read < g_cd.response_count) s |= 0x20;
            const bool fifo_has = g_cd.fifo.size > 0 && g_cd.fifo.pos < g_cd.fifo.size;
            // Loaded data is reported only while the guest's request bit is on, the same condition
            // the data port uses below.
            if ((g_cd.request_reg & 0x80) && fifo_has) s |= 0x40;
            if (g_cd.queued.busy) s |= 0x80;
            if ((g_cd.request_reg & 0x80) && !fifo_has && g_cd.ring_read != g_cd.ring_write)
                ++g_cd.counters.status_starved;
            return s;
        }
        case 0x1F801801:
            if (g_cd.response_read < g_cd.response_count) return g_cd.response_fifo[g_cd.response_read++];
            return 0;
        case 0x1F801802:
            if ((g_cd.request_reg & 0x80) && g_cd.fifo.pos < g_cd.fifo.size) return g_cd.fifo.data[g_cd.fifo.pos++];
            if (g_cd.request_reg & 0x80) {
                if (g_cd.ring_read != g_cd.ring_write) ++g_cd.counters.status_starved;
            }
            return 0;
        case 0x1F801803:
            // The upper three bits read as ones, so a waiting INT3 reads as 0xE3. Even indexes
            // return the enable mask.
            if (g_cd.index_reg & 1) return uint32_t(g_cd.irq_flag | 0xE0);
            return g_cd.irq_enable;
        default: return 0;
    }
}

static void write_port(uint32_t address, uint32_t value32) {
    const uint8_t value = uint8_t(value32);
    const uint8_t idx = g_cd.index_reg;
    switch (address) {
        case 0x1F801800: g_cd.index_reg = value & 3; return;
        case 0x1F801801:
            if (idx == 0) {
                // An unacknowledged interrupt puts the command in the one-place queue with a copy
                // of its parameters, so the FIFO can be refilled. A second command sent in that
                // state replaces the first.
                if (g_cd.irq_flag == 0) {
                    exec_command(value);
                } else {
                    g_cd.queued.cmd = value;
                    const int n = g_cd.param_count < 16 ? g_cd.param_count : 16;
                    std::memcpy(g_cd.queued.params, g_cd.param_fifo, size_t(n));
                    g_cd.queued.param_count = n;
                    g_cd.queued.busy = 1;
                    trace_cdrom('Q', 0, value, 0);
                    record_command_history('Q', value, g_cd.param_fifo, n);
                    cd_bisect_cmd_log("QUEUE", value, g_cd.param_fifo, n);
                    g_cd.param_count = 0;
                }
                recompute_deadline();
            } else if (idx == 3) {
                g_cd.cd_pending_vol[3] = value;
            }
            return;
        case 0x1F801802:
            if (idx == 0) {
                // Parameters beyond the sixteenth are ignored.
                if (g_cd.param_count <= 15) g_cd.param_fifo[g_cd.param_count++] = value;
            } else if (idx == 1) {
                g_cd.irq_enable = value & 0x1F;
                fire_irq();
                recompute_deadline();
            } else if (idx == 2) {
                g_cd.cd_pending_vol[0] = value;
            } else {
                g_cd.cd_pending_vol[2] = value;
            }
            return;
        case 0x1F801803:
            if (idx == 0) {
                g_cd.request_reg = value;
                if (value & 0x80) {
                    // Setting the request bit again while bytes are left keeps the read position;
                    // a new sector is loaded only once the FIFO is drained. Clearing the bit
                    // discards the rest.
                    if (g_cd.fifo.size <= 0 || g_cd.fifo.pos >= g_cd.fifo.size) load_fifo_from_slot(g_cd.ring_read);
                } else {
                    g_cd.fifo.size = 0;
                    g_cd.fifo.pos = 0;
                }
            } else if (idx == 1) {
                acknowledge(value);
                recompute_deadline();
            } else if (idx == 2) {
                g_cd.cd_pending_vol[1] = value;
            } else if (value & 0x20) {
                // The four volumes written one at a time take effect together here, so the mix
                // does not pass through half-changed settings.
                std::memcpy(g_cd.cd_decode_vol, g_cd.cd_pending_vol, 4);
            }
            return;
        default: return;
    }
}

// ---------------------------------------------------------------- advance

void cdrom_advance(uint32_t elapsed) {
    process_lid_state();
    fire_irq();
    bool skip = false;
    // A second response that is due but blocked by an unacknowledged interrupt stays armed for a
    // later call. It comes before the queue, because the queued command would cancel it in
    // exec_command.
    if (g_cd.pending.active && now() >= g_cd.pending.due) {
        if (g_cd.irq_flag != 0) skip = true;
        else process_pending();
    }
    if (!skip && g_cd.queued.busy && g_cd.irq_flag == 0 && g_cd.queued_release_due != 0 &&
        now() >= g_cd.queued_release_due)
        release_queued();
    sector_clock(elapsed);
    process_cdda_stream(elapsed);
    // The end of XA data is reported as INT4 once the flag is free, so it does not overwrite a
    // sector interrupt.
    if (g_cd.xa_data_end_pending && g_cd.irq_flag == 0) {
        g_cd.xa_data_end_pending = 0;
        response_reset();
        answer_stat(4);
        fire_irq();
    }
    // Checked again because the steps above may have changed the flag or armed something.
    process_lid_state();
    fire_irq();
}

void cdrom_tick(void) { cdrom_advance(33868); }

// A time already past gives 0; the unsigned subtraction alone would wrap to a huge wait.
static int64_t until(uint64_t t) { return t > now() ? int64_t(t - now()) : 0; }

// Finds the nearest cycle at which an interrupt could be raised or armed, with -1 for none and 0
// for now. The conditions mirror those in cdrom_advance and fire_irq and must change with them.
static int64_t irq_horizon() {
    int64_t best = -1;
    auto take = [&](int64_t v) {
        if (v >= 0 && (best < 0 || v < best)) best = v;
    };
    if (g_cd.irq_flag != 0 && !g_cd.intc_request_latched && (g_cd.irq_flag & g_cd.irq_enable & 7))
        take(g_cd.irq_present_due ? until(g_cd.irq_present_due) : 0);
    // These events need a free flag. While an interrupt is unacknowledged they are left out, and
    // the acknowledge write has the deadline worked out again.
    if (g_cd.irq_flag == 0) {
        if (g_cd.pending.active) take(until(g_cd.pending.due));
        if (g_cd.queued.busy && g_cd.queued_release_due) take(until(g_cd.queued_release_due));
        if (g_cd.pending_dataready) take(g_cd.pending_present_due ? until(g_cd.pending_present_due) : 0);
        if (g_cd.xa_data_end_pending || g_cd.cdda_data_end_pending || g_cd.lid_irq_pending) take(0);
    }
    if (g_cd.reading) take(g_cd.read_delay > 0 ? g_cd.read_delay : 0);
    return best;
}

int32_t cdrom_cycles_to_irq(uint32_t device_mask) {
    if (!(device_mask & 4)) return -1;
    int64_t h = irq_horizon();
    if (h > 0x7FFFFFFF) h = 0x7FFFFFFF;
    return int32_t(h);
}

// Adds events that raise no interrupt by themselves to irq_horizon. Something already due gives 1
// rather than 0, so the clock moves at least one cycle before it asks again.
int32_t cdrom_cycles_to_internal_event(void) {
    int64_t best = irq_horizon();
    auto take = [&](int64_t v) {
        if (v >= 0 && (best < 0 || v < best)) best = v;
    };
    if (g_cd.cdda_playing) take(g_cd.cdda_delay > 0 ? g_cd.cdda_delay : 0);
    if (g_cd.lid.open && g_cd.lid.close_due && !g_cd.lid_irq_pending) take(until(g_cd.lid.close_due));
    // The end of a consumer hold: from there the sector clock counts again.
    take(consumer_hold_remaining());
    if (best < 0) return -1;
    if (best < 1) best = 1;
    if (best > 0x7FFFFFFF) best = 0x7FFFFFFF;
    return int32_t(best);
}

// ---------------------------------------------------------------- clock hooks

static uint32_t clock_cycles_to_event(uint32_t) {
    const int32_t h = cdrom_cycles_to_internal_event();
    return h < 0 ? PSX_CLOCK_NO_EVENT : uint32_t(h);
}

static void clock_advance(uint32_t cycles) { cdrom_advance(cycles); }

void cdrom_attach_to_bus(void);  // cdrom_attach.cpp
void cdrom_detach_from_bus(void);

// ---------------------------------------------------------------- reset

uint32_t cdrom_read(uint32_t address) {
    const uint32_t v = read_port(address);
    trace_cdrom('R', int32_t(address), int32_t(v), 1);
    return v;
}

void cdrom_write(uint32_t address, uint32_t value) {
    write_port(address, value);
    trace_cdrom('W', int32_t(address), int32_t(value & 0xFF), 1);
}

void cdrom_init(const char* path) {
    // The memset below wipes the whole drive, so what must outlive a reset is copied out first:
    // the disc image, both volume sets, the stream generation and the speed settings.
    IsoHandle keep = g_cd.iso;
    uint8_t pending_vol[4], decode_vol[4];
    std::memcpy(pending_vol, g_cd.cd_pending_vol, 4);
    std::memcpy(decode_vol, g_cd.cd_decode_vol, 4);
    const uint64_t gen = g_cd.stream_generation;
    const int32_t game_div = g_cd.game_divisor, rate = g_cd.instant_rate;
    const bool powered = g_cd.powered;

    std::memset(&g_cd, 0, sizeof g_cd);
    g_cd.iso = keep;
    g_cd.powered = true;
    if (!powered) {
        // Power-on values; later resets keep the guest's volume and the
        // host's speed settings.
        const uint8_t unity[4] = {0x80, 0x00, 0x00, 0x80};
        std::memcpy(g_cd.cd_pending_vol, unity, 4);
        std::memcpy(g_cd.cd_decode_vol, unity, 4);
        g_cd.stream_generation = 1;
        g_cd.game_divisor = 1;
        g_cd.instant_rate = 32;
    } else {
        std::memcpy(g_cd.cd_pending_vol, pending_vol, 4);
        std::memcpy(g_cd.cd_decode_vol, decode_vol, 4);
        g_cd.stream_generation = gen;
        g_cd.game_divisor = game_div;
        g_cd.instant_rate = rate;
    }
    g_cd.speed_divisor = 1;
    g_cd.irq_enable = 0x1F;
    // Zero is a real sector number and a real header state, so the markers for unknown need values
    // of their own after the memset.
    g_cd.last_sector_lba = -1;
    g_cd.last_sector_have_raw = 0xFF;
    g_cd.setloc_lba = -1;
    g_cd.xa_stream_file = g_cd.xa_stream_channel = g_cd.xa_stream_coding = 0xFF;
    spu_cd_audio_reset();
    // A null path resets the drive and keeps the disc that was in it; a path closes that image
    // before the new one is opened.
    if (path) {
        iso_close(g_cd.iso);
        g_cd.iso = iso_open(path);
    }
    g_cd.stat_reg = has_disc() ? 0x02 : 0x10;
    tray_reset_for_init();
    timing_reset_for_init();
    diag_reset_for_init();
    trace_cdrom('N', 0, has_disc(), 0);

    static const PsxClockDevice k_clock = {
        .cycles_to_event = clock_cycles_to_event,
        .advance = clock_advance,
        .service = psx_clock_no_service,
    };
    psx_clock_attach_device(PSX_CLOCK_SRC_CDROM, &k_clock);
    cdrom_attach_to_bus();
    recompute_deadline();
}

void cdrom_shutdown(void) {
    iso_close(g_cd.iso);
    // Cleared so that a later cdrom_init does not close the same image twice. powered stays set,
    // so that init keeps the volumes and speed settings.
    g_cd.iso = nullptr;
    psx_clock_attach_device(PSX_CLOCK_SRC_CDROM, nullptr);
    cdrom_detach_from_bus();
}

int cdrom_has_disc(void) { return has_disc(); }

// ---------------------------------------------------------------- settings and queries

void cdrom_set_speed(int32_t divisor) { g_cd.speed_divisor = divisor; }
void cdrom_set_game_speed(int32_t divisor) { g_cd.game_divisor = divisor; }
int32_t cdrom_get_speed(void) { return g_cd.speed_divisor; }
int32_t cdrom_get_game_speed(void) { return g_cd.game_divisor; }
// cdrom_init puts the divisor back to 1, so the game speed takes effect with this call and not
// before.
void cdrom_notify_game_started(void) { g_cd.speed_divisor = g_cd.game_divisor; }
// Kept within 1 to 4096, so the division in scaled_delay has a positive divisor.
void cdrom_set_instant_rate(int32_t rate) { g_cd.instant_rate = rate < 1 ? 1 : (rate > 4096 ? 4096 : rate); }
int32_t cdrom_get_instant_rate(void) { return g_cd.instant_rate; }
// Returns -1 until the first valid Setloc after a reset.
int32_t cdrom_get_setloc_lba(void) { return g_cd.setloc_lba; }
uint64_t cdrom_get_stream_generation(void) { return g_cd.stream_generation; }

CdromCounters cdrom_get_counters(void) {
    const Counters& c = g_cd.counters;
    return CdromCounters{c.ring_starved,        c.ring_dropped,         c.int1_pended,
                         c.int1_lost,           c.dataready_fires,      c.status_starved,
                         c.cdda_sectors_played, c.accel_consumer_waits, c.accel_consumer_wait_cycles};
}
