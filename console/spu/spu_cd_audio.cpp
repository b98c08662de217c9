// CD-audio input ring of the SPU. The drive pushes and the mixer takes, both
// on the emulation thread.
#include "psx_spu_cd_audio.h"

#include <cstring>

#include "psx_audio_trace.h"
#include "psx_clock.h"
#include "psx_debug.h"
#include "psx_le.h"
#include "psx_spu_snapshot.h"
#include "spu_internal.h"

namespace {

// Holds decoded stereo CD audio in a fixed ring until the mixer takes it. A push makes room by
// dropping the oldest frames, so the newest audio gets in; a take returns at most what is queued
// and reports how many frames that was. Both positions wrap at the ring size, with write_pos count
// frames ahead of read_pos. The two are equal for an empty ring and for a full one, so count has
// to tell these apart.
struct CdRing {
    int16_t frames[SPU_CD_AUDIO_RING_FRAMES * 2];
    uint32_t read_pos, write_pos;  // frame indexes
    uint32_t count;  // frames queued
    SpuCdAudioStats stats;
};
CdRing s_cd;

// Copies n frames out of the ring from read_pos on, advancing it.
void ring_read(int16_t* out, uint32_t n) {
    // Up to two copies: with 10 frames left before the end and 25 wanted, 10 come from the tail
    // and 15 from the start. n must not exceed count, which spu_cd_ring_take ensures.
    uint32_t first = SPU_CD_AUDIO_RING_FRAMES - s_cd.read_pos;
    if (first > n) first = n;
    std::memcpy(out, s_cd.frames + size_t(s_cd.read_pos) * 2, size_t(first) * 4);
    if (n > first) std::memcpy(out + size_t(first) * 2, s_cd.frames, size_t(n - first) * 4);
    s_cd.read_pos = (s_cd.read_pos + n) % SPU_CD_AUDIO_RING_FRAMES;
    s_cd.count -= n;
}

}  // namespace

void spu_cd_audio_push(const int16_t* frames, int32_t count) {
    // Comes before the ring changes, so that mixing for time already passed works with the frames
    // queued until now.
    spu_catch_up();
    if (!frames || count <= 0) return;
    ++s_cd.stats.pushes;
    uint32_t n = uint32_t(count);
    if (n > SPU_CD_AUDIO_RING_FRAMES) {
        // Only the newest ring's worth can survive.
        s_cd.stats.overflow_frames += n - SPU_CD_AUDIO_RING_FRAMES;
        frames += size_t(n - SPU_CD_AUDIO_RING_FRAMES) * 2;
        n = SPU_CD_AUDIO_RING_FRAMES;
    }
    if (s_cd.count + n > SPU_CD_AUDIO_RING_FRAMES) {
        // With room for 3 frames and 5 to store, the 2 oldest are skipped and counted as overflow.
        uint32_t drop = s_cd.count + n - SPU_CD_AUDIO_RING_FRAMES;
        s_cd.read_pos = (s_cd.read_pos + drop) % SPU_CD_AUDIO_RING_FRAMES;
        s_cd.count -= drop;
        s_cd.stats.overflow_frames += drop;
    }
    uint32_t w = s_cd.write_pos;
    uint32_t first = SPU_CD_AUDIO_RING_FRAMES - w;
    if (first > n) first = n;
    std::memcpy(s_cd.frames + size_t(w) * 2, frames, size_t(first) * 4);
    if (n > first) std::memcpy(s_cd.frames, frames + size_t(first) * 2, size_t(n - first) * 4);
    s_cd.write_pos = (w + n) % SPU_CD_AUDIO_RING_FRAMES;
    s_cd.count += n;
    s_cd.stats.frames_pushed += n;
    spu_mixer_pcm_tap(1, frames, n);
    audio_trace_event(7, uint32_t(psx_get_cycle_count()), s_cd.count);
}

void spu_cd_ring_clear(void) {
    std::memset(s_cd.frames, 0, sizeof s_cd.frames);
    s_cd.read_pos = s_cd.write_pos = 0;
    s_cd.count = 0;
    s_cd.stats = SpuCdAudioStats{};
}

// Lets the SPU catch up before the ring is emptied; spu_cd_ring_clear on its own does not.
void spu_cd_audio_reset(void) {
    spu_catch_up();
    spu_cd_ring_clear();
}

int32_t spu_cd_audio_pop(int16_t* out, int32_t max) {
    // Negative sizes are turned away here, since the cast to unsigned would make them huge.
    if (!out || max <= 0) return 0;
    return int32_t(spu_cd_ring_take(out, uint32_t(max)));
}

uint32_t spu_cd_ring_take(int16_t* out, uint32_t n) {
    if (n > s_cd.count) n = s_cd.count;
    if (n) ring_read(out, n);
    return n;
}

void spu_cd_ring_count_underflow(uint32_t n) { s_cd.stats.underflow_frames += n; }
uint32_t spu_cd_ring_frames(void) { return s_cd.count; }
uint64_t spu_cd_ring_pushed(void) { return s_cd.stats.frames_pushed; }

int32_t spu_cd_audio_frames_queued(void) { return int32_t(s_cd.count); }

SpuCdAudioStats spu_cd_audio_stats(void) { return s_cd.stats; }

// A 4-byte count and 4 bytes per queued frame. The size changes with the ring, so no push or take
// may come between this call and the write.
uint32_t spu_cd_snapshot_bytes(void) { return 4 + 4 * s_cd.count; }

void spu_cd_snapshot_write(uint8_t* buf) {
    if (!buf) return;
    const uint32_t n = s_cd.count;
    psx_put_le32(buf, n);
    uint8_t* p = buf + 4;
    for (uint32_t k = 0; k < n; ++k, p += 4) {
        // Frames go out oldest first, so the ring positions need not be stored.
        const int16_t* f = s_cd.frames + size_t((s_cd.read_pos + k) % SPU_CD_AUDIO_RING_FRAMES) * 2;
        psx_put_le16(p, uint16_t(f[0]));
        psx_put_le16(p + 2, uint16_t(f[1]));
    }
}

int32_t g_spu_cd_restored = 0;

int spu_cd_snapshot_read(const uint8_t* buf, size_t size) {
    if (!buf || size < 4) return 0;
    const uint32_t n = psx_le32(buf);
    // Both checks run before the ring is touched, so a refused block leaves the queue as it was.
    if (n > SPU_CD_AUDIO_RING_FRAMES || size != 4 + size_t(n) * 4) return 0;
    const uint8_t* p = buf + 4;
    for (uint32_t k = 0; k < n * 2; ++k, p += 2) s_cd.frames[k] = int16_t(psx_le16(p));
    s_cd.read_pos = 0;
    s_cd.count = n;
    // A full ring wraps this to 0, the same as read_pos. The statistics are not part of the block
    // and keep running.
    s_cd.write_pos = n % SPU_CD_AUDIO_RING_FRAMES;
    g_spu_cd_restored = 1;
    return 1;
}
