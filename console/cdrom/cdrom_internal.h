// State shared by the controller (registers, commands, interrupts) and the
// data path (sector ring, XA-ADPCM, CD-DA) of the drive.
#pragma once

#include "psx_dma.h"

#include <cstdint>

#include "psx_cdrom.h"
#include "psx_iso.h"

namespace cdrom_detail {

// last_sector_have_raw after a failed seek: the head position is lost.
constexpr uint8_t kHeadLost = 0xFE;

struct SectorSlot {
    uint8_t data[2340];
    int32_t size;
    int32_t taken;
};

struct DataFifo {
    uint8_t data[2340];
    int32_t size;
    int32_t pos;
};

struct PendingResponse {
    uint8_t cmd;
    int32_t active;
    int32_t armed_once;
    uint64_t due;
};

struct QueuedCommand {
    uint8_t cmd;
    uint8_t params[16];
    int32_t param_count;
    int32_t busy;
};

struct LidState {
    uint64_t close_due;
    uint8_t open;
    uint8_t shell_latch;
};

// Counters of the data path (cdrom_get_counters); zeroed by cdrom_init.
struct Counters {
    uint64_t ring_starved, ring_dropped, int1_pended, int1_lost, dataready_fires, status_starved;
    uint64_t cdda_sectors_played, accel_consumer_waits, accel_consumer_wait_cycles;
};

struct Drive {
    IsoHandle iso;

    // Registers and FIFOs.
    uint8_t index_reg;
    uint8_t stat_reg;
    uint8_t mode_reg;
    uint8_t request_reg;
    uint8_t irq_enable;
    uint8_t irq_flag;
    uint8_t param_fifo[16];
    int32_t param_count;
    uint8_t response_fifo[16];
    int32_t response_count;
    int32_t response_read;
    uint8_t cd_pending_vol[4];
    uint8_t cd_decode_vol[4];

    // Interrupt delivery.
    uint64_t irq_present_due;
    int32_t irq_generation;
    int32_t intc_request_latched;
    int32_t intc_latched_generation;

    // Commands.
    PendingResponse pending;
    QueuedCommand queued;
    uint64_t queued_release_due;
    uint8_t seek_min, seek_sec, seek_sect;
    int32_t setloc_lba;
    int32_t setloc_pending;
    int32_t setloc_seek_far;
    uint64_t stream_generation;

    // Read position and stream.
    int32_t read_min, read_sec, read_sect;
    int32_t reading;
    uint8_t read_cmd;
    int32_t read_delay;
    uint64_t read_next_due;

    // Last sector seen.
    int32_t last_sector_lba;
    uint8_t last_sector_raw_mode;
    uint8_t last_sector_xa_file, last_sector_xa_channel, last_sector_xa_submode, last_sector_xa_coding;
    uint8_t last_sector_have_raw;  // 0 or 1; 0xFF no header seen; kHeadLost after a failed seek
    uint8_t last_sector_header_stale;
    int32_t last_sector_size;
    int32_t last_sector_frame;
    uint8_t last_sector_mode;
    uint8_t last_sector_buffer[2340];

    // Audio.
    uint8_t cd_muted;
    uint8_t filter_file, filter_channel;
    int32_t xa_stream_active;
    uint8_t xa_stream_file, xa_stream_channel, xa_stream_coding;
    int32_t xa_hist_l[2], xa_hist_r[2];
    int32_t xa_data_end_pending;
    int32_t cdda_playing;
    int32_t cdda_track;
    int32_t cdda_lba;
    int32_t cdda_delay;
    int32_t cdda_data_end_pending;

    // Sector ring, data FIFO, held DataReady.
    SectorSlot ring[8];
    int32_t ring_write, ring_read;
    DataFifo fifo;
    uint8_t pending_dataready;
    uint8_t pending_dataready_stat;
    int32_t pending_dataready_slot;
    uint64_t pending_present_due;

    // Lid.
    LidState lid;
    int32_t lid_irq_pending;

    // Speed.
    int32_t speed_divisor;
    int32_t game_divisor;
    int32_t instant_rate;
    int64_t accel_block_accum;

    Counters counters;
    bool powered;  // the power-on values were set (cdrom_init keeps them after)
};

extern Drive g_cd;

inline int dma_active() { return dma_cdrom_transfer_active() ? 1 : 0; }

uint64_t now();
uint8_t bcd(uint32_t v);
int has_disc();

// Controller helpers the data path uses.
void response_reset();
void response_push(uint8_t b);
void arm_irq(uint8_t type);
void fire_irq();
// Answer bytes with an interrupt type (appends, then arms).
void answer(const uint8_t* bytes, int n, uint8_t type);
void answer_stat(uint8_t type);

int32_t scaled_delay(int32_t base);
// A seek to a target more than 16 sectors away, at single speed.
constexpr int32_t kFarSeekCycles = 1806336;
int32_t motor_delay();

// Data path (Part of the drive that streams).
void stop_reading();
void stop_cdda();
void reset_xa_stream();
void clear_data_fifo_and_ring();
void start_read_stream(uint8_t cmd);
int read_continues_current_stream();
int reject_audio_disc_data_read();
int read_sector_at_with_raw(int32_t min, int32_t sec, int32_t sect, const uint8_t* raw);
// Notes the header of the sector at a position (a completed data seek) without reading it.
void note_sector_header_at(int32_t min, int32_t sec, int32_t sect);
int deliver_read_sector_with_raw(const uint8_t* raw);
void advance_read_position();
void sector_clock(uint32_t elapsed);
// Cycles of the consumer hold still to run (the sector clock stands still
// while the guest holds a DataReady faster than the console); -1 when none.
int64_t consumer_hold_remaining();
void process_cdda_stream(uint32_t elapsed);
void load_fifo_from_slot(int32_t slot);
void process_lid_state();
// Lid and tray (cdrom_tray.cpp).
void begin_tray_open_cycle();
void reset_read_state_for_new_disc();
void tray_reset_for_init();
// Pacing (cdrom_timing.cpp).
bool warm_route_active();
int32_t read_step(int32_t base);  // the delay of a sector whose console delay is `base`
void warm_route_note_setloc(int32_t lba);
void warm_route_drop_matcher();
void warm_route_note_consumer_wait(uint32_t cycles);
void note_burst_sector();
void timing_reset_for_init();
// A minute, second and sector of the disc as its logical block (00:02:00 is 0).
inline int32_t msf_to_lba(int32_t m, int32_t s, int32_t f) { return (m * 60 + s) * 75 + f - 150; }

// Diagnostics (cdrom_diag.cpp).
void trace_cdrom(uint8_t kind, int32_t argument, int32_t value, uint8_t detail);
void record_command_history(uint8_t kind, uint8_t cmd, const uint8_t* params, int count);
// One "rb cd-cmd" line when the bisect probe says so; `tag` ISSUE, QUEUE or DONE.
void cd_bisect_cmd_log(const char* tag, uint8_t cmd, const uint8_t* params, int count);
void record_sector_history(int32_t lba, int32_t length, uint8_t raw, const uint8_t* data, const CdromSectorInfo& info);
void diag_reset_for_init();
int64_t timing_open_record(int32_t lba, uint64_t scheduled);
void timing_mark(int64_t seq, uint8_t marks);
void timing_note_raised();
void timing_note_held_lost();
void timing_note_held_presented();
// Probe kinds: 0 read start, 1 seek, 2 motor, 3 stop, 4 pause.
void timing_probe(int kind, uint64_t cycles);
void stream_open();
void stream_close(bool count_silent);

}  // namespace cdrom_detail
