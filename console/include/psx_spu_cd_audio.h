// The SPU's CD-audio input: a ring of 352,800 44.1 kHz stereo frames (eight
// seconds) that XA-ADPCM and CD-DA playback append to and the SPU mixer
// drains one frame per output frame while the SPU is enabled.
#pragma once

#include <cstdint>

enum : uint32_t { SPU_CD_AUDIO_RING_FRAMES = 352800u };

// Catches the mixer up, then appends `count` interleaved (left, right)
// frames; on overflow the oldest frames are dropped and counted. Null or
// count <= 0 does nothing.
void spu_cd_audio_push(const int16_t* frames, int32_t count);
// Catches the mixer up, then empties the ring and resets its counters.
void spu_cd_audio_reset(void);
// Set when a state restore brought the CD-audio ring back with it (a
// rollback load then keeps it instead of resetting); the loader clears it.
extern int32_t g_spu_cd_restored;
// Takes up to `max` frames (oldest first) into `out`, bypassing the mixer
// (tests and diagnostics); returns how many.
int32_t spu_cd_audio_pop(int16_t* out, int32_t max);
int32_t spu_cd_audio_frames_queued(void);

struct SpuCdAudioStats {
    uint64_t pushes;
    uint64_t frames_pushed;  // frames stored
    uint64_t overflow_frames;
    uint64_t underflow_frames;  // mixer frames that found the ring empty after a push
};
SpuCdAudioStats spu_cd_audio_stats(void);
