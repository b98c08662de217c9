// State shared by the SPU's source files. Not part of the public interface.
#pragma once

#include <cstddef>
#include <cstdint>

#include "psx_irq.h"
#include "psx_spu.h"

// Register indexes (offset from 0x1F801C00 / 2).
enum : uint32_t {
    SPU_R_MAIN_L = 0x180 / 2,
    SPU_R_MAIN_R = 0x182 / 2,
    SPU_R_REV_OUT_L = 0x184 / 2,
    SPU_R_REV_OUT_R = 0x186 / 2,
    SPU_R_KON_LO = 0x188 / 2,
    SPU_R_KON_HI = 0x18A / 2,
    SPU_R_KOFF_LO = 0x18C / 2,
    SPU_R_KOFF_HI = 0x18E / 2,
    SPU_R_PMON_LO = 0x190 / 2,
    SPU_R_PMON_HI = 0x192 / 2,
    SPU_R_NON_LO = 0x194 / 2,
    SPU_R_NON_HI = 0x196 / 2,
    SPU_R_EON_LO = 0x198 / 2,
    SPU_R_EON_HI = 0x19A / 2,
    SPU_R_ENDX_LO = 0x19C / 2,
    SPU_R_ENDX_HI = 0x19E / 2,
    SPU_R_REV_BASE = 0x1A2 / 2,
    SPU_R_IRQ_ADDR = 0x1A4 / 2,
    SPU_R_XFER_ADDR = 0x1A6 / 2,
    SPU_R_XFER_DATA = 0x1A8 / 2,
    SPU_R_CTRL = 0x1AA / 2,
    SPU_R_STAT = 0x1AE / 2,
    SPU_R_CD_VOL_L = 0x1B0 / 2,
    SPU_R_CD_VOL_R = 0x1B2 / 2,
    SPU_R_CUR_MAIN_L = 0x1B8 / 2,
    SPU_R_CUR_MAIN_R = 0x1BA / 2,
};

// Voice register fields (index within a voice's 8 registers).
enum : uint32_t {
    SPU_VR_VOL_L,
    SPU_VR_VOL_R,
    SPU_VR_PITCH,
    SPU_VR_START,
    SPU_VR_ADSR_LO,
    SPU_VR_ADSR_HI,
    SPU_VR_ENV,
    SPU_VR_REPEAT
};

enum : uint16_t {
    SPU_CTRL_ENABLE = 0x8000,
    SPU_CTRL_REVERB_WRITE = 0x80,
    SPU_CTRL_IRQ = 0x40,
    SPU_CTRL_CD_REVERB = 0x4,
    SPU_CTRL_CD = 0x1
};
enum : uint8_t { SPU_ENV_ATTACK, SPU_ENV_DECAY, SPU_ENV_SUSTAIN, SPU_ENV_RELEASE };

constexpr uint32_t kSpuRamMask = PSX_SPU_RAM_BYTES - 1;

// Everything a snapshot carries (sound RAM and sample banks aside).
struct SpuCore {
    uint16_t regs[256];
    SpuVoice voices[SPU_VOICES];
    SpuSweepEnv sweep_voice[SPU_VOICES][2];
    SpuSweepEnv sweep_main[2];
    uint32_t kon_latch, koff_latch, endx_latch;
    uint8_t irq_flag;
    uint32_t transfer_addr;
    uint32_t capture_pos;
    uint32_t noise_timer;
    uint16_t noise_lfsr;
    uint32_t rev_cur;
    uint8_t rev_phase;
    int32_t rev_in_hold_l, rev_in_hold_r, rev_out_l, rev_out_r;
    uint32_t key_on_count;
    uint16_t private_regs[SPU_PRIVATE_VOICES][8];
    uint8_t private_modes[SPU_PRIVATE_VOICES];
    uint64_t private_owners[SPU_PRIVATE_VOICES];
    int32_t private_enabled;
};

struct SpuBank {
    uint8_t* data;
    uint32_t len;
};

// The lazy mixer and its output ring (spu_mixer.cpp).
struct SpuMixer {
    uint64_t clock;  // guest cycle of the next frame not yet rendered
    bool clock_set;
    bool catching_up;
    int16_t block[SPU_BATCH_FRAMES * 2];
    int16_t cd[SPU_BATCH_FRAMES * 2];
    int16_t out[SPU_OUT_RING_FRAMES * 2];
    uint32_t out_head, out_count;
    uint64_t out_drops;
    uint64_t render_frames, nonzero_frames, render_blocks;
    int32_t peak, last_peak;
    SpuHostOps host;  // all empty while no host audio is attached
    uint8_t shadow_tap[size_t(SPU_BATCH_FRAMES) * SPU_SHADOW_TAP_RECORD];
    uint32_t shadow_tap_frames;
    int16_t voice_sum[SPU_BATCH_FRAMES * 2];
};

// The debug server's ring of SPU events (spu_registers.cpp).
struct SpuEventRing {
    SpuEvent entries[SPU_EVENT_RING_ENTRIES];
    uint64_t seq;  // events ever recorded
    uint32_t idx;  // next slot (masked)
};

// The SPU's whole state; spu_init resets it (the mixer keeps its host table
// and its drop count).
struct SpuModule {
    SpuCore c;
    uint8_t ram[PSX_SPU_RAM_BYTES];
    SpuBank banks[SPU_SAMPLE_BANKS];
    uint32_t bank_epoch;
    SpuMixer mix;
    SpuEventRing events;
};

extern SpuModule g_spu;
extern const int16_t g_spu_gauss[512];

inline int16_t spu_clamp16(int32_t v) { return (int16_t)(v < -0x8000 ? -0x8000 : v > 0x7FFF ? 0x7FFF : v); }

// A voice's eight registers: the guest's for 0-23, the private table's for 24-47.
inline uint16_t* spu_voice_regs(uint32_t v) {
    return v < SPU_HW_VOICES ? &g_spu.c.regs[v * 8] : g_spu.c.private_regs[v - SPU_HW_VOICES];
}

// The volume a channel plays at: the sweep level in sweep mode, else register * 2.
inline int16_t spu_volume_now(const SpuSweepEnv& e, uint16_t reg) {
    return (reg & 0x8000u) ? e.level : (int16_t)(uint16_t)(reg << 1);
}

void spu_irq_hit(uint32_t unit);
// IRQ test over bytes [a, a + len - 1] of sound RAM (a masked to RAM).
inline void spu_irq_check(uint32_t a, uint32_t len) {
    if ((g_spu.c.regs[SPU_R_CTRL] & (SPU_CTRL_ENABLE | SPU_CTRL_IRQ)) != (SPU_CTRL_ENABLE | SPU_CTRL_IRQ)) return;
    a &= kSpuRamMask;
    const uint32_t target = g_spu.c.regs[SPU_R_IRQ_ADDR];
    for (uint32_t u = a / 8, last = (a + len - 1) / 8; u <= last; ++u) {
        if ((u & 0xFFFFu) == target) {
            spu_irq_hit(u);
            return;
        }
    }
}

void spu_event_record(uint8_t kind, uint32_t voice, uint32_t addr);

// Voice engine (spu_voice.cpp).
void spu_voice_key_on(uint32_t v);  // hardware voice
void spu_voice_key_off(uint32_t v);
void spu_sweep_step(SpuSweepEnv& e, uint16_t reg);
void spu_noise_clock(uint16_t ctrl);
// One output sample of voice v; prev_out is voice v-1's output of this
// sample. A non-null tap is the voice's 20-byte shadow-tap entry: samples,
// phase, envelope and the played flag are written at the sample point.
int16_t spu_voice_sample(uint32_t v, int32_t prev_out, uint8_t* tap);
bool spu_voice_busy(uint32_t v);

// The block form of the voice engine: one voice over a whole batch, voice by
// voice instead of frame by frame. It gives the same results while nothing a
// voice reads changes under it within the batch; the mixer takes it only
// when no IRQ can be raised. A block fetched from the capture area is read
// as the per-sample order would find it (the capture buffers take one sample
// a frame, from sources known before the voice runs); one from the reverb
// work area while reverb writes, or from a capture buffer whose voice has not
// run yet, refuses the block form.
struct SpuDeferredEvent {
    uint32_t frame;
    uint8_t kind, voice;
    uint32_t addr;
};
struct SpuBlockRun {
    uint32_t n;  // frames
    const int16_t* noise;  // noise_lfsr at each frame
    uint32_t written_from;  // the reverb writes sound RAM from here on this batch
    SpuDeferredEvent* events;  // recorded in frame order once the batch is done
    uint32_t nevents, cap;
    // What the capture buffers take at each frame: the CD frames (interleaved,
    // cd_have of them, then zeros) and voices 1 and 3's outputs (null while
    // not known yet), from capture_pos on.
    const int16_t* cd;
    uint32_t cd_have;
    const int16_t* captured[2];
    uint32_t capture_pos;
};
// Voice v for run.n frames into out; prev is voice v-1's output at each frame
// (pitch modulation). False when a fetch refused the block form: the voice
// state is then partly advanced and the caller restores it.
bool spu_voice_block(uint32_t v, const int16_t* prev, int16_t* out, SpuBlockRun& run);
// Whether the mixer takes the block form (on unless the fast paths are off);
// spu_set_block_path(0/1) forces it, -1 goes back to the switch. Returns the
// previous setting.
int spu_set_block_path(int on);
// Batches the block form has rendered since start-up.
uint64_t spu_block_path_batches(void);

// Reverb (spu_reverb.cpp): one 22,050 Hz step; sets rev_out_l/r.
void spu_reverb_step(int32_t in_l, int32_t in_r, bool write_enable);

// Mixer (spu_mixer.cpp).
void spu_mixer_pcm_tap(uint32_t tap, const int16_t* frames, uint32_t count);
void spu_mixer_reset(void);  // clock to now, output ring emptied
void spu_mixer_rebase(uint32_t phase);  // after a snapshot load
uint64_t spu_mixer_clock(void);
void spu_mixer_stats_reset(void);

// CD-audio ring (spu_cd_audio.cpp): takes up to n frames for the mixer.
uint32_t spu_cd_ring_take(int16_t* out, uint32_t n);
void spu_cd_ring_count_underflow(uint32_t n);
uint32_t spu_cd_ring_frames(void);
uint64_t spu_cd_ring_pushed(void);
void spu_cd_ring_clear(void);  // memory, positions and counters, without catching up

// Private voices (spu_private_voices.cpp).
void spu_banks_reset(void);  // frees every bank, bumps the epoch
void spu_private_clear(SpuCore& c);  // voices 24-47 and their tables, disabled
