// CD-audio input ring of the SPU. Only the drive pushes and only the SPU
// mixer pops, both on the emulation thread.
#include "psx_spu_cd_audio.h"

#include "psx_debug.h"

#include <cstring>

namespace {

// Two samples per frame, so frame i starts at element i * 2 and takes 4 bytes.
int16_t s_ring[SPU_CD_AUDIO_RING_FRAMES * 2];
uint32_t s_read;  // frame index
// The write position is not stored but derived as s_read + s_count, modulo the ring size.
uint32_t s_count;  // frames queued
SpuCdAudioStats s_stats;

struct AudioTraceEntry {
    uint64_t seq;
    uint32_t frame;
    uint32_t kind;
    uint32_t a, b;
};
// Must stay a power of two: the slot index is made by masking the sequence number.
constexpr uint32_t kTraceSize = 524288u;
AudioTraceEntry s_trace[kTraceSize];
uint64_t s_trace_seq;

}  // namespace

void spu_cd_audio_push(const int16_t* frames, int32_t count) {
    if (!frames || count <= 0) return;
    ++s_stats.pushes;
    s_stats.frames_pushed += uint64_t(count);
    uint32_t n = uint32_t(count);
    if (n > SPU_CD_AUDIO_RING_FRAMES) {
        // Only the newest ring's worth can survive.
        s_stats.overflow_frames += n - SPU_CD_AUDIO_RING_FRAMES;
        frames += size_t(n - SPU_CD_AUDIO_RING_FRAMES) * 2;
        n = SPU_CD_AUDIO_RING_FRAMES;
    }
    // Makes room by dropping the oldest frames. Were the ring 8 frames with 6 queued, a push of 4
    // would move s_read on by 2, leave 4 queued and then fill it.
    if (s_count + n > SPU_CD_AUDIO_RING_FRAMES) {
        uint32_t drop = s_count + n - SPU_CD_AUDIO_RING_FRAMES;
        s_read = (s_read + drop) % SPU_CD_AUDIO_RING_FRAMES;
        s_count -= drop;
        s_stats.overflow_frames += drop;
    }
    uint32_t w = (s_read + s_count) % SPU_CD_AUDIO_RING_FRAMES;
    // Copies up to the end of the ring, then puts any remainder at its start.
    uint32_t first = SPU_CD_AUDIO_RING_FRAMES - w;
    if (first > n) first = n;
    std::memcpy(s_ring + size_t(w) * 2, frames, size_t(first) * 4);
    if (n > first) std::memcpy(s_ring, frames + size_t(first) * 2, size_t(n - first) * 4);
    s_count += n;
}

// Clears the statistics with the queue; the event trace is left alone.
void spu_cd_audio_reset(void) {
    std::memset(s_ring, 0, sizeof s_ring);
    s_read = 0;
    s_count = 0;
    s_stats = SpuCdAudioStats{};
}

int32_t spu_cd_audio_pop(int16_t* out, int32_t max) {
    if (!out || max <= 0) return 0;
    uint32_t n = uint32_t(max) < s_count ? uint32_t(max) : s_count;
    // Missing frames are counted but not filled in: out is untouched past the returned count, so
    // the caller must handle the rest.
    if (uint32_t(max) > n) s_stats.underflow_frames += uint32_t(max) - n;
    uint32_t first = SPU_CD_AUDIO_RING_FRAMES - s_read;
    if (first > n) first = n;
    std::memcpy(out, s_ring + size_t(s_read) * 2, size_t(first) * 4);
    if (n > first) std::memcpy(out + size_t(first) * 2, s_ring, size_t(n - first) * 4);
    s_read = (s_read + n) % SPU_CD_AUDIO_RING_FRAMES;
    s_count -= n;
    return int32_t(n);
}

int32_t spu_cd_audio_frames_queued(void) { return int32_t(s_count); }

SpuCdAudioStats spu_cd_audio_stats(void) { return s_stats; }

void audio_trace_event(uint32_t kind, uint32_t a, uint32_t b) {
    AudioTraceEntry& e = s_trace[s_trace_seq & (kTraceSize - 1)];
    e.seq = s_trace_seq++;
    e.frame = uint32_t(s_frame_count);
    e.kind = kind;
    e.a = a;
    e.b = b;
}

// Events ever recorded, not events held; once past kTraceSize only the newest kTraceSize remain.
uint64_t audio_trace_count(void) { return s_trace_seq; }
