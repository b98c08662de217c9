// The sound processor: the 512-byte register window at 0x1F801C00, the
// read-only current-volume window at 0x1F801E00-0x1F801E5F, 512 KiB of sound
// RAM behind the transfer port and DMA channel 4, the SPU interrupt (IRQ 9),
// 24 hardware voices and 24 private voices (numbers 24-47, reachable only
// by mods), and the lazy mixer that turns guest time into 44,100 Hz stereo.
//
// The mixer has no clock event of its own. Every register access, DMA word,
// CD-audio push, snapshot and audio pump first calls spu_catch_up, which
// renders one stereo frame per 768 guest cycles owed since the last call,
// in batches of at most 2,048 frames, into a 16,384-frame output ring. A
// full ring overwrites its oldest frame and counts the drop.
//
// spu_init attaches the SPU to the memory bus (psx_io_attach_spu). Console
// bring-up calls it after the SIO port and before the CD-ROM drive. The host
// audio (psx_host_audio.h) installs its mid-frame pump, which keeps the SPU
// interrupt timely while the guest does not touch the SPU; a run without
// host audio may attach spu_catch_up as the pump instead.
//
// Everything runs on the emulation thread; no function takes a lock.
#pragma once

#include <cstddef>
#include <cstdint>

enum : uint32_t {
    PSX_SPU_RAM_BYTES = 0x80000u,
    SPU_HW_VOICES = 24,
    SPU_PRIVATE_VOICES = 24,
    SPU_VOICES = 48,
    SPU_SAMPLE_CYCLES = 768,  // guest cycles per output frame
    SPU_BATCH_FRAMES = 2048,
    SPU_OUT_RING_FRAMES = 16384,
    SPU_EVENT_RING_ENTRIES = 1u << 20,
    SPU_SAMPLE_BANKS = 32,  // slot 0 is sound RAM
};

// One voice's playback state.
struct SpuVoice {
    int32_t active;  // keyed on and not yet released to level 0
    uint32_t cur_addr;  // byte address of the next 16-byte block
    uint32_t repeat_addr;  // where a loop-end block continues
    uint32_t bank;  // 0 sound RAM, 1-31 a sample bank
    uint32_t next_bank;  // taken over by the next key-on (hardware voices)
    int16_t decoded[28];  // the current block
    int16_t history[3];  // samples 25-27 of the previous block
    int32_t sample_idx;  // 28 or more: the next block is due
    uint32_t phase;  // pitch counter fraction, 0-0xFFF
    int16_t adpcm_s1, adpcm_s2;  // filter history
    uint8_t flags;  // bit 0 loop end, 1 loop repeat, 2 loop start
    int16_t env;  // ADSR level 0-0x7FFF
    int32_t env_counter;  // rate accumulator, below 0x8000
    uint8_t env_phase;  // 0 attack, 1 decay, 2 sustain, 3 release
};

// One volume channel in sweep mode.
struct SpuSweepEnv {
    int16_t level;
    int32_t counter;
};

enum : uint8_t { SPU_EV_KEYON = 1, SPU_EV_KEYOFF = 2, SPU_EV_END_STOP = 3, SPU_EV_END_LOOP = 4, SPU_EV_IRQ = 5 };

// One entry of the event ring (32 bytes, little-endian on every target).
struct SpuEvent {
    uint64_t seq;
    uint32_t frame;  // host frame counter
    uint8_t kind;
    uint8_t v;  // voice 0-47, 0xFF for none
    uint16_t pitch;
    uint32_t addr;
    uint16_t adsr_lo, adsr_hi;
    uint16_t vol_l, vol_r;
    uint32_t reserved;
};
static_assert(sizeof(SpuEvent) == 32, "SpuEvent is a 32-byte record");

struct SpuVoiceState {
    int32_t active;
    uint16_t vol_l, vol_r, pitch, start, adsr_lo, adsr_hi, loop;
    uint32_t cur_addr, repeat_addr;
    uint8_t flags;
    uint8_t sample_idx;
    uint16_t phase;
    int16_t env;
    uint8_t env_phase;
    int16_t vol_cur_l, vol_cur_r;
    uint32_t bank, next_bank;
    uint8_t mode;  // bit 0 noise, bit 1 reverb send
};

struct SpuGlobalState {
    uint16_t ctrl, main_l, main_r;
    uint32_t kon, koff, pmon, non, eon, endx, active_mask;
    uint8_t irq_flag, reverb_on;
    uint32_t irq_addr, reverb_mbase, reverb_cur, capture_pos;
    uint16_t noise_lfsr;
    uint32_t sweep_l_mask, sweep_r_mask;
    uint8_t sweep_main;
};

struct SpuDebugInfo {
    uint16_t ctrl;
    uint32_t active_mask;
    int16_t main_l, main_r;  // register units
    uint16_t cd_l, cd_r;
    uint32_t key_on_count;
    uint64_t render_frames, nonzero_frames;
    int32_t last_peak, peak;
    uint32_t cd_frames;
    uint64_t cd_push_frames, cd_overflow_frames, cd_underflow_frames;
};

// ---- Registers, sound RAM, transfers --------------------------------------
void spu_init(void);
uint16_t spu_read(uint32_t address);
void spu_write(uint32_t address, uint32_t value);
uint16_t spu_ctrl_read(void);  // the stored control register, without catching up
void spu_dma_write(uint32_t word);
uint32_t spu_dma_read(void);
// Control bits 15 and 6 set and the IRQ flag clear.
int spu_irq_can_raise(void);

uint8_t* spu_get_ram(void);
uint8_t* spu_get_ram_ptr(void);
uint32_t spu_get_ram_bytes(void);
// Copies min(len, 0x80000 - offset) bytes; 0 for a null dst or offset past the end.
size_t spu_ram_peek(uint32_t offset, void* dst, size_t len);

// Transfer address (bytes), IRQ flag, key latches and end flags for diagnostics.
uint32_t spu_transfer_addr(void);
uint8_t spu_irq_flag(void);
uint32_t spu_kon_latch(void);
uint32_t spu_koff_latch(void);
uint32_t spu_endx_latch(void);
uint32_t spu_key_on_count(void);
// The 512-entry 4-point interpolation table.
const int16_t* spu_gauss_table(void);

// ---- Debug getters and the event ring (debug server) -----------------------
// Voice 0-23; a larger number zeroes the record.
void spu_get_voice_state(uint32_t voice, SpuVoiceState* out);
// Private voice 0-23: 1, or 0 (record zeroed) for a bad number or null record.
int spu_get_private_voice_state(uint32_t voice, SpuVoiceState* out);
void spu_get_global_state(SpuGlobalState* out);
uint64_t spu_event_total(void);
// The newest min(n, total, ring size) events, oldest first; returns their number.
uint32_t spu_event_get(SpuEvent* out, uint32_t n);
void spu_event_reset(void);

// ---- Mixer and output ring -------------------------------------------------
// Renders every frame owed up to the current guest cycle. Cheap when less
// than one frame is due; a nested call (from a hook) returns at once.
void spu_catch_up(void);

uint32_t spu_output_available(void);
// Moves min(n, waiting) frames, oldest first, into buf (left, right); returns the number.
uint32_t spu_output_pop(int16_t* buf, uint32_t n);
void spu_output_drop(uint32_t n);
void spu_output_flush(void);
uint64_t spu_output_overflow_drops(void);  // never reset

// The host audio's operations on the mixer (the shadow mixer, the audio
// trace and the output gate), attached whole with spu_attach_host (a table
// with an empty slot is refused, null detaches; psx_attach.h). Detached, the
// mixer renders into the ring with no observer and nothing suppressed.
//  shadow_enabled(): read once per batch; non-zero fills the shadow tap
//      for that batch (every voice runs, even when none is busy).
//  shadow_process(frames, count): every finished batch, first; may replace
//      the frames in place.
//  shadow_reset(): from spu_init.
//  pcm_tap(tap, frames, count): interleaved stereo: tap 0 each batch's final
//      frames, tap 1 CD audio as stored by a push, tap 3 the clamped dry sum
//      of the voices per frame (zeros where no voice ran) while the SPU is on.
//  output_suppressed(start_cycle, frames): asked once per catch-up with the
//      first frame's cycle and the frame count; non-zero discards the frames
//      rendered by that call (not counted as drops).
struct SpuHostOps {
    int (*shadow_enabled)(void);
    void (*shadow_process)(int16_t* frames, uint32_t count);
    void (*shadow_reset)(void);
    void (*pcm_tap)(uint32_t tap, const int16_t* frames, uint32_t count);
    int (*output_suppressed)(uint64_t start_cycle, uint32_t frames);
};
bool spu_attach_host(const SpuHostOps* ops);
// The mod runtime's overlay: every finished batch after the shadow mixer,
// before the final tap and the ring; it may change the frames in place.
// Null removes it.
void spu_set_pcm_overlay(void (*fn)(int16_t* frames, uint32_t count));

// The shadow tap: one 968-byte record per frame of the last batch (the batch
// is zeroed first), little-endian. Voice v (0-47) at 20 * v: four int16
// samples of the current block at indices max(i - 1, 0), i, min(i + 1, 27),
// min(i + 2, 27) (i the sample index), float32 pitch phase / 4096, uint16
// envelope, int16 left and right volume halved (written for every voice
// that ran), uint8 1 when the voice played through its envelope. At 960 and
// 962 the main volumes halved, at 964 uint32 1 while the SPU is enabled.
enum : uint32_t { SPU_SHADOW_TAP_RECORD = 968 };
const uint8_t* spu_shadow_tap_buffer(void);
uint32_t spu_shadow_tap_count(void);  // records filled by the last batch (0 when off)

void spu_debug_info(SpuDebugInfo* out);
uint64_t spu_render_blocks(void);

// ---- Private voices and sample banks (mods) --------------------------------
// All return 1 on success and 0 on refusal; a refusal changes nothing.
// Private voices are numbered 0-23 here (voices 24-47 of the mixer); masks
// use bits 0-23. Owner tokens are compared, never dereferenced.
struct SpuPrivateVoiceParams {
    uint16_t vol_l, vol_r, pitch, start, adsr_lo, adsr_hi, adsr_cur, repeat;
};
static_assert(sizeof(SpuPrivateVoiceParams) == 16, "eight 16-bit registers");

// Slot 1-31, len 16-524,288 and a multiple of 16. An occupied slot is
// never replaced: the call succeeds only for the identical bytes.
int spu_register_sample_bank(uint32_t slot, const void* data, uint32_t len);
uint32_t spu_sample_bank_epoch(void);  // changes with every spu_init
// The next key-on of hardware voice 0-23 plays from slot (0 = sound RAM).
int spu_bind_next_voice_bank(uint32_t hw_voice, uint32_t slot);
int spu_private_voice_play(uint32_t voice, uint32_t slot, const SpuPrivateVoiceParams* params, uint32_t mode);
int spu_private_voice_play_owned(uint64_t token, uint32_t voice, uint32_t slot, const SpuPrivateVoiceParams* params,
                                 uint32_t mode);
void spu_private_voice_stop(uint32_t mask);  // skips owned voices
int spu_private_voice_stop_owned(uint64_t token, uint32_t mask);
int spu_private_voice_volume(uint32_t voice, uint16_t left, uint16_t right);
int spu_private_voice_volume_owned(uint64_t token, uint32_t voice, uint16_t left, uint16_t right);
int spu_private_voice_claim(uint64_t token, uint32_t mask);
int spu_private_voice_release(uint64_t token, uint32_t mask);
uint64_t spu_private_voice_owner(uint32_t voice);
uint32_t spu_private_voice_active(void);
