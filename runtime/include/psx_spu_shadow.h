// The shadow mixer behind "Enhanced audio (high-quality mix)": a float mix
// that interpolates each voice with a Catmull-Rom curve, built from the
// mixer's per-frame shadow tap (psx_spu.h). It leaves out reverb and CD
// audio, so it is only heard once a verifier has seen the loudness envelopes
// of both mixes agree over a window of 65,536 frames (about 1.5 s); it falls
// back to the console mix after three disagreeing windows, and at once when
// CD/XA audio plays. Each fall-back doubles the passing windows needed next
// time (at most 16).
//
// PSX_AUDIO_SHADOW, when set, overrides the setting: on when it starts with
// 1, o, O, t, T, y or Y, off otherwise.
//
// Emulation thread only.
#pragma once

#include <cstdint>

struct SpuShadowInfo {
    int32_t enabled;
    uint32_t proven;  // 1 while the enhanced mix is heard
    uint64_t degradations;
    float correlation, level_ratio;  // the last window's measurements
    float gain;  // level correction
    char reason[160];  // the last fall-back
};

enum : uint32_t { SHADOW_WINDOW_POINTS = 1024, SHADOW_DECIMATION = 64 };

struct ShadowVerifier {
    float env[4];  // followers: canon l, r, shadow l, r
    float canon[SHADOW_WINDOW_POINTS][2];
    float shadow[SHADOW_WINDOW_POINTS][2];
    uint32_t points;
    uint32_t decim;
    uint32_t strikes;
    float gain;
    uint8_t calibrated;
    float ratio_samples[3];
    uint32_t ratio_count;
    uint8_t proven;
    uint32_t required, passes;
    uint64_t degradations;
    char reason[160];
    float last_corr, last_ratio;
    uint8_t last_low;
};

enum : int { SHADOW_COLLECTING = 0, SHADOW_PASS = 1, SHADOW_LOW = 2 };

// The user's setting; forgets the cached decision. Start-up calls it before
// the SPU comes up.
void spu_shadow_set_enabled(int on);
int spu_shadow_enabled(void);
// From spu_init (through the mixer hooks): forgets the CD watch and the
// verifier's history and measurements.
void spu_shadow_reset(void);
// One mixed batch: judged, and replaced by the enhanced mix while proven.
void spu_shadow_process(int16_t* frames, uint32_t n);
// The same over explicit shadow tap records (SPU_SHADOW_TAP_RECORD bytes each).
void spu_shadow_process_records(int16_t* frames, uint32_t n, const uint8_t* records, uint32_t count);
void spu_shadow_get_info(SpuShadowInfo* out);

void shadow_verifier_init(ShadowVerifier* v);
// One frame, full scale 1.0: SHADOW_COLLECTING, SHADOW_PASS or SHADOW_LOW.
int shadow_verifier_judge(ShadowVerifier* v, float canon_l, float canon_r, float shadow_l, float shadow_r);
