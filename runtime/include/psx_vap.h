// The adaptive resampling ring between the SPU and the host audio device.
//
// The console makes 44,100 frames per second of guest time, and guest time
// runs against the host's display clock, so what the emulation thread pushes
// drifts against what the device pulls. The ring keeps float frames (1/32,768
// per unit of the 16-bit input), measures its fill in milliseconds and nudges
// the resampling step by at most max_correction with a smoothed, slew-limited
// controller so that the fill settles near target_ms (a fuller ring plays
// slightly faster). Output goes through a polyphase windowed-sinc filter.
// Starvation fades to silence in 3 ms, counts one underrun and stays silent
// until the fill reaches the target again; an overfull ring drops its oldest
// frames, each counted as an overflow.
//
// Threads: the producer (emulation thread) and the consumer (the device
// callback) both move read_pos, so every call except vap_config_defaults,
// vap_init and vap_free must hold the host audio lock (psx_sdl_audio.h); the
// device callback already runs with it held. Nothing here allocates after
// vap_init.
#pragma once

#include <cstdint>

struct VapConfig {
    int32_t channels;  // 1 or 2
    double in_rate, out_rate;  // Hz
    int32_t taps;  // filter length, even, >= 4
    int32_t phases;  // fractional positions, >= 16
    double target_ms;  // fill the controller aims at
    double max_ms;  // sizes the ring
    double kp;  // proportional gain
    double ki;  // integral gain per second (0 = off)
    double max_correction;  // limit of the ratio correction
    double smoothing_ms;  // time constant of the error smoothing
    double slew;  // largest change of the correction, percent per second
    double dead_band_ms;  // fills this close to the target count as no error
};

struct VapRing {
    VapConfig cfg;
    int32_t half_taps;
    float* filter;  // phases x taps
    float* ring;  // capacity frames, channels interleaved
    int64_t capacity;
    uint64_t write_pos;  // frames pushed since init
    double read_pos;  // input position of the next output frame
    double step;  // input frames per output frame
    double err_smooth, correction, integral;
    double gain;  // output fade, 0-1
    int32_t primed;  // 1 while output flows
    float last_l, last_r;
    float fade_from_l, fade_from_r;  // input cross-fade after a sink period
    int32_t fade_left, fade_len;
    uint64_t pushed, pulled, underruns, overflows;
    double fill_ms;  // measured at the last pull
    double last_correction;
};

struct VapStats {
    uint64_t pushed, pulled, underruns, overflows;
    double fill_ms, last_correction;
};

enum : int {
    VAP_OK = 0,
    VAP_ERR_NULL = 1,
    VAP_ERR_CHANNELS = 2,
    VAP_ERR_TAPS = 3,
    VAP_ERR_PHASES = 4,
    VAP_ERR_RATE = 5,
    VAP_ERR_FILTER_ALLOC = 6,
    VAP_ERR_RING_ALLOC = 7,
};

// 2 channels, 48 kHz both ways, 32 taps, 512 phases, target 180 ms, ring
// 280 ms, kp 0.02, ki 0, +-0.5 %, 75 ms smoothing, 0.75 %/s slew, 1 ms dead band.
void vap_config_defaults(VapConfig* cfg);
// VAP_OK, or the first VAP_ERR_* that applies (nothing is kept then).
// Capacity: floor(max(40 + target_ms, max_ms) * in_rate / 1000) + taps + 2.
int vap_init(VapRing* ring, const VapConfig* cfg);
// Frees both buffers; the record stays with its owner. Null is ignored.
void vap_free(VapRing* ring);
// Interleaved signed 16-bit frames.
void vap_push(VapRing* ring, const int16_t* frames, int n);
int vap_pull(VapRing* ring, int16_t* out, int n);  // always fills n frames
double vap_fill_ms(const VapRing* ring);
// After the producer discarded audio (fast-forward): blend the next pushed
// audio in from the newest frame over 3 ms, or re-prime when starved.
void vap_resume_after_sink(VapRing* ring);
void vap_get_stats(const VapRing* ring, VapStats* out);
