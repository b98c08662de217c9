// The audio trace: an always-on recorder of four PCM taps along the audio
// path and an event ring of what happened to the audio, for the debug server
// to query, summarise and dump as WAV files.
//
//   tap 0 spu_out  every mixed batch, after the shadow mixer and overlay
//   tap 1 cd_in    CD audio as pushed into the SPU's CD ring
//   tap 2 host     what goes to the device (pulled by the device callback,
//                  or queued in legacy mode); its rate is the device's
//   tap 3 voices   the clamped dry sum of the voices while the SPU is on
//
// Each tap is a ring of 4,194,304 stereo 16-bit frames; frame k lives in slot
// k mod the ring size. All memory is static: nothing allocates on the audio
// path.
//
// Threads: each tap has one producer. Tap 2 is written inside the device
// callback (with the host audio lock held) in normal mode, so every reader
// of tap 2 takes that lock; everything else runs on the emulation thread.
#pragma once

#include <cstddef>
#include <cstdint>

enum : uint32_t {
    AUDIO_TRACE_TAPS = 4,
    AUDIO_TRACE_TAP_FRAMES = 4194304,
    AUDIO_TRACE_EVENTS = 524288,
    AUDIO_TRACE_TAP_SPU_OUT = 0,
    AUDIO_TRACE_TAP_CD_IN = 1,
    AUDIO_TRACE_TAP_HOST = 2,
    AUDIO_TRACE_TAP_VOICES = 3,
};

enum : uint32_t {
    AUDIO_EV_REG = 1,  // SPU register write: address, value
    AUDIO_EV_RENDER = 2,  // pump: frames popped, fill ms (normal) or queued bytes (legacy)
    AUDIO_EV_SKIP = 3,  // legacy pump above 200 ms queued: queued bytes, 0
    AUDIO_EV_UNDERRUN = 4,  // ring underruns since the last pump, 1; or 0, 0 (legacy)
    AUDIO_EV_MUTE = 5,  // frames faded out, 0; or 0, 2 (fast-forward)
    AUDIO_EV_UNMUTE = 6,  // fade frames, 0; or fade frames, 2 (fast-forward)
    AUDIO_EV_CD_PUSH = 7,  // low 32 bits of the cycle count, CD ring fill
    AUDIO_EV_DMA = 8,
    AUDIO_EV_XA_ZERO = 9,
    AUDIO_EV_SINK_DROP = 10,  // fast-forward pump: frames discarded, 0
};

// 32 bytes, little-endian.
struct AudioTraceEvent {
    uint64_t seq;
    uint64_t smp;  // tap 0's total at the time
    uint32_t frame;  // the last noted frame number
    uint16_t kind;
    uint16_t zero;
    uint32_t a, b;
};
static_assert(sizeof(AudioTraceEvent) == 32, "AudioTraceEvent is a 32-byte record");

struct AudioTraceStats {
    uint64_t total[4], nonsilent[4], audible[4];
    int32_t peak[4];
    uint64_t pump_calls, pump_skips, underruns;
    uint32_t queue_hiwater, queue_lowater;  // low water 0 until the first pump event
    uint64_t mute_events, unmute_events, events_total;
};

// Zeroes the tap headers (not the sample memory), the events, the noted
// frame and the counters. Start-up calls it before opening audio.
void audio_trace_init(void);
void audio_trace_set_tap_rate(uint32_t tap, uint32_t rate);  // rate 0 ignored
uint32_t audio_trace_tap_rate(uint32_t tap);  // 44,100 for a tap above 3
void audio_trace_note_frame(uint32_t frame);
void audio_trace_pcm(uint32_t tap, const int16_t* frames, int n);
void audio_trace_event(uint32_t kind, uint32_t a, uint32_t b);
void audio_trace_get_stats(AudioTraceStats* out);
uint64_t audio_trace_tap_total(uint32_t tap);
uint64_t audio_trace_events_total(void);
// The newest min(n, recorded, ring size) events, oldest first.
uint32_t audio_trace_events_get(AudioTraceEvent* out, uint32_t n);

// Writes a 16-bit stereo WAV of tap `tap` at `path`, a full path the caller
// has vetted: the file must not exist yet, and appears only whole (atomic,
// exclusive create). start < 0: from the oldest frame held; else from
// max(start, oldest). max 1..available caps the count (else everything up to
// the newest). Returns the frames written, or -1.
int64_t audio_trace_dump_wav(uint32_t tap, const char* path, int64_t start, int64_t max);
