// The shadow mixer and its verifier.
#include "psx_host_options.h"
#include "psx_spu_shadow.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "psx_le.h"
#include "psx_spu.h"

namespace {

// UNRESOLVED must stay zero, because the static s_shadow starts zero-filled and the first query
// has to work out the answer.
enum Decision : int { UNRESOLVED = 0, OFF = 1, ON = 2 };

// One static instance carries state from batch to batch. enhanced_mix fills the shadow buffers
// using the verifier's gain, the verifier compares them with the canon frames, and info is the
// copy handed to callers.
struct Shadow {
    int cfg;
    int decision;
    // Value of pushed minus pending CD frames at the last look; a change shows that CD frames were
    // used in between.
    uint64_t cd_consumed;
    bool cd_bypass;
    // Indexed by frame within the batch, so a batch may hold at most SPU_BATCH_FRAMES records.
    float shadow_l[SPU_BATCH_FRAMES], shadow_r[SPU_BATCH_FRAMES];
    SpuShadowInfo info;
    ShadowVerifier verifier;
};
Shadow s_shadow;

// Each sample closes 0.75% of the gap to the new level, so the envelope has a time constant of
// roughly 133 samples.
constexpr float kFollow = 0.0075f;
constexpr uint32_t kSkip = 56;  // points left out at the start, and the largest lag
constexpr float kPassLo = 0.55f, kPassHi = 1.6f;

inline float read_f32(const uint8_t* p) {
    const uint32_t u = psx_le32(p);
    float f;
    std::memcpy(&f, &u, 4);
    return f;
}

void set_text(char (&dst)[160], const char* src) { std::snprintf(dst, sizeof dst, "%s", src); }

// Pearson correlation of canon points kSkip.. against shadow points shifted
// back by lag, per channel; false when either side is flat.
bool correlate(const ShadowVerifier& v, uint32_t ch, uint32_t lag, double* out) {
    // The same number of points is used at each lag, so the scores compare fairly. lag must not
    // exceed kSkip, or the unsigned index kSkip - lag + i would wrap.
    const uint32_t n = SHADOW_WINDOW_POINTS - kSkip;
    double ma = 0, mb = 0;
    for (uint32_t i = 0; i < n; ++i) {
        ma += v.canon[kSkip + i][ch];
        mb += v.shadow[kSkip - lag + i][ch];
    }
    ma /= n;
    mb /= n;
    double sab = 0, saa = 0, sbb = 0;
    for (uint32_t i = 0; i < n; ++i) {
        const double a = v.canon[kSkip + i][ch] - ma, b = v.shadow[kSkip - lag + i][ch] - mb;
        sab += a * b;
        saa += a * a;
        sbb += b * b;
    }
    // Near-zero variance would make the division below meaningless. out is left unwritten here, so
    // callers must test the result before using it.
    if (saa / n <= 1e-12 || sbb / n <= 1e-12) return false;
    *out = sab / std::sqrt(saa * sbb);
    return true;
}

// Before proof, passes count up to required; after proof, each pass forgives one strike, so
// scattered bad windows don't add up forever.
int verdict_pass(ShadowVerifier& v) {
    if (v.proven) {
        if (v.strikes) --v.strikes;
    } else if (++v.passes >= v.required) {
        v.proven = 1;
        v.strikes = 0;
    }
    return SHADOW_PASS;
}

// A proven mix survives two outstanding strikes and falls on the third. An unproven one loses its
// passes on a single low window, so no low may come between the passes that prove it.
int verdict_low(ShadowVerifier& v, float k, float r) {
    if (v.proven) {
        if (++v.strikes > 2) {
            std::snprintf(v.reason, sizeof v.reason,
                          "shadow/canon correlation %.2f, level ratio %.2f (driver variant or unsupported feature)", k,
                          r);
            // Each fall doubles the passes needed to return, 1, 2, 4, 8 and then 16 at most, which
            // stops rapid switching between the two mixes.
            v.required = v.required * 2 > 16 ? 16 : v.required * 2;
            v.proven = 0;
            v.passes = 0;
            v.strikes = 0;
            ++v.degradations;
        }
    } else {
        v.passes = 0;
    }
    return SHADOW_LOW;
}

int evaluate(ShadowVerifier& v) {
    const uint32_t n = SHADOW_WINDOW_POINTS;
    double c = 0, s = 0, mean[2] = {0, 0};
    for (uint32_t i = 0; i < n; ++i) {
        c += v.canon[i][0] + v.canon[i][1];
        s += v.shadow[i][0] + v.shadow[i][1];
        mean[0] += v.canon[i][0];
        mean[1] += v.canon[i][1];
    }
    c /= 2.0 * n;
    s /= 2.0 * n;
    // Leaving here also keeps c away from zero for the division below, and leaves passes, strikes
    // and the last figures as they were.
    if (c < 0.002) return SHADOW_COLLECTING;  // too quiet to judge
    const float r = (float)(s / c);
    mean[0] /= n;
    mean[1] /= n;
    double dev = 0;
    for (uint32_t i = 0; i < n; ++i)
        for (uint32_t ch = 0; ch < 2; ++ch) dev += (v.canon[i][ch] - mean[ch]) * (v.canon[i][ch] - mean[ch]);
    // A steady canon envelope has no shape to correlate, so k is set to 1 and the level ratio
    // alone decides.
    const bool flat = dev / n <= 1e-10;
    float k = 0;
    if (flat) {
        k = 1;
    } else {
        bool any = false;
        double best = 0;
        // Trying lags 0, 2, up to 56 lets canon trail the shadow by some points without being
        // scored as a mismatch; the best lag wins.
        for (uint32_t lag = 0; lag <= kSkip; lag += 2) {
            double sum = 0, val;
            int counted = 0;
            for (uint32_t ch = 0; ch < 2; ++ch)
                if (correlate(v, ch, lag, &val)) {
                    sum += val;
                    ++counted;
                }
            // A channel that is flat on either side is left out of the average. With a silent
            // right channel, the left one's score stands alone.
            if (!counted) continue;
            const double lag_value = sum / counted;
            if (!any || lag_value > best) best = lag_value;
            any = true;
        }
        k = any ? (float)best : 0.0f;
    }
    v.last_corr = k;
    v.last_ratio = r;
    v.last_low = 0;

    // Until calibration, a well-correlated window is judged by level: 0.95 passes at once, while
    // 0.70 is collected as an offset sample. After six samples 0.70 passes through the wider band
    // below, but 0.40 is low.
    if (!v.calibrated && (k >= 0.7f || flat)) {
        if (r >= 0.85f && r <= 1.15f) return verdict_pass(v);
        const bool off_level = (r >= 0.2f && r < 0.85f) || (r > 1.15f && r <= 5.0f);
        if (off_level && v.ratio_count < 6) {
            // A steady level offset (a driver's own volume law) is calibrated
            // away once three windows agree on it.
            v.ratio_samples[v.ratio_count % 3] = r;
            ++v.ratio_count;
            if (v.ratio_count >= 3) {
                // Ratios 0.50, 0.52 and 0.48 average 0.50 and each lies within 0.05 of it, so the
                // gain goes from 1 to 2 and later ratios land near 1. Up to three further samples
                // replace the oldest if the first three disagree.
                const float w = (v.ratio_samples[0] + v.ratio_samples[1] + v.ratio_samples[2]) / 3.0f;
                bool steady = true;
                for (float x : v.ratio_samples) steady = steady && std::fabs(x - w) <= 0.1f * w;
                if (steady) {
                    v.calibrated = 1;
                    v.strikes = 0;
                    const float g = v.gain / w;
                    v.gain = g < 0.25f ? 0.25f : (g > 4.0f ? 4.0f : g);
                }
            }
            return SHADOW_COLLECTING;
        }
        if (r >= kPassLo && r <= kPassHi) return verdict_pass(v);
        return verdict_low(v, k, r);
    }
    // Reached once calibrated, or when correlation was under 0.7. Level is checked first, so
    // last_low marks just those windows whose level fits but whose shape does not.
    if (r < kPassLo || r > kPassHi) return verdict_low(v, k, r);
    if (k >= 0.5f) return verdict_pass(v);
    v.last_low = 1;
    return verdict_low(v, k, r);
}

// Catmull-Rom between s1 and s2.
inline float cubic(float s0, float s1, float s2, float s3, float t) {
    return (((1.5f * s1 - 0.5f * s0 - 1.5f * s2 + 0.5f * s3) * t + (s0 - 2.5f * s1 + 2.0f * s2 - 0.5f * s3)) * t +
            (0.5f * s2 - 0.5f * s0)) *
               t +
           s1;
}

// Each voice takes 20 bytes: four samples, a float position between the middle two, a level, left
// and right volumes, and an active byte at 18. Volumes are doubled, so 16384 means unity. Results
// are scaled to about -1..1 but not clamped; to_s16 does that.
void enhanced_mix(const uint8_t* records, uint32_t n, float gain) {
    Shadow& s = s_shadow;
    for (uint32_t f = 0; f < n; ++f) {
        const uint8_t* rec = records + (size_t)f * SPU_SHADOW_TAP_RECORD;
        if (psx_le32(rec + 964) == 0) {
            s.shadow_l[f] = s.shadow_r[f] = 0;
            continue;
        }
        float sum_l = 0, sum_r = 0;
        for (uint32_t v = 0; v < SPU_VOICES; ++v) {
            const uint8_t* vr = rec + v * 20;
            if (!vr[18]) continue;
            const float s0 = (int16_t)psx_le16(vr), s1 = (int16_t)psx_le16(vr + 2);
            const float s2 = (int16_t)psx_le16(vr + 4), s3 = (int16_t)psx_le16(vr + 6);
            const float x = cubic(s0, s1, s2, s3, read_f32(vr + 8)) * (float)psx_le16(vr + 12) / 32768.0f;
            sum_l += x * (2.0f * (int16_t)psx_le16(vr + 14)) / 32768.0f;
            sum_r += x * (2.0f * (int16_t)psx_le16(vr + 16)) / 32768.0f;
        }
        const float main_l = 2.0f * (int16_t)psx_le16(rec + 960), main_r = 2.0f * (int16_t)psx_le16(rec + 962);
        s.shadow_l[f] = sum_l * main_l / 32768.0f * gain / 32768.0f;
        s.shadow_r[f] = sum_r * main_r / 32768.0f * gain / 32768.0f;
    }
}

inline int16_t to_s16(float x) {
    const float v = x * 32768.0f;
    // The negated test also sends NaN to -32768, which keeps it out of the integer cast.
    if (!(v > -32768.0f)) return -32768;
    if (v > 32767.0f) return 32767;
    return (int16_t)v;  // truncates toward zero
}

}  // namespace

void spu_shadow_set_enabled(int on) {
    s_shadow.cfg = on ? 1 : 0;
    // Dropping the cached decision makes the next query look again; the host option, if present,
    // still overrides cfg.
    s_shadow.decision = UNRESOLVED;
}

int spu_shadow_enabled(void) {
    Shadow& s = s_shadow;
    if (s.decision == UNRESOLVED) {
        const char* e = psx_host_option("PSX_AUDIO_SHADOW");
        // strchr also matches the terminating zero, so the e[0] test is what makes an empty option
        // count as OFF.
        if (e) s.decision = (e[0] && std::strchr("1oOtTyY", e[0])) ? ON : OFF;
        else s.decision = s.cfg ? ON : OFF;
    }
    return s.decision == ON;
}

void shadow_verifier_init(ShadowVerifier* v) {
    if (!v) return;
    std::memset(v, 0, sizeof *v);
    // A zero gain would mute the shadow mix, so the cleared struct needs 1 here; required at 1
    // lets the first passing window prove it.
    v->gain = 1.0f;
    v->required = 1;
}

void spu_shadow_reset(void) {
    Shadow& s = s_shadow;
    s.cd_consumed = 0;
    s.cd_bypass = false;
    shadow_verifier_init(&s.verifier);
    s.info = SpuShadowInfo{};
    s.info.enabled = spu_shadow_enabled();
    s.info.gain = 1.0f;
}

// Follows the four absolute levels on every sample but stores just one point per SHADOW_DECIMATION
// samples. A verdict other than SHADOW_COLLECTING can come only from the sample that completes a
// window. Envelopes carry over into the next window.
int shadow_verifier_judge(ShadowVerifier* v, float cl, float cr, float sl, float sr) {
    const float x[4] = {std::fabs(cl), std::fabs(cr), std::fabs(sl), std::fabs(sr)};
    for (int i = 0; i < 4; ++i) v->env[i] += kFollow * (x[i] - v->env[i]);
    if (++v->decim < SHADOW_DECIMATION) return SHADOW_COLLECTING;
    v->decim = 0;
    v->canon[v->points][0] = v->env[0];
    v->canon[v->points][1] = v->env[1];
    v->shadow[v->points][0] = v->env[2];
    v->shadow[v->points][1] = v->env[3];
    if (++v->points < SHADOW_WINDOW_POINTS) return SHADOW_COLLECTING;
    v->points = 0;
    return evaluate(*v);
}

void spu_shadow_process_records(int16_t* frames, uint32_t n, const uint8_t* records, uint32_t count) {
    Shadow& s = s_shadow;
    if (!frames || !n || !spu_shadow_enabled()) return;
    ShadowVerifier& v = s.verifier;

    SpuDebugInfo dbg;
    spu_debug_info(&dbg);
    const uint64_t consumed = dbg.cd_push_frames - dbg.cd_frames;
    bool cd_active = false;
    // The second test catches a batch in which the last pending CD frames were used up and the
    // count is already back to zero.
    if (dbg.cd_frames != 0 || consumed != s.cd_consumed) {
        s.cd_consumed = consumed;
        cd_active = (dbg.ctrl & 1u) != 0;  // CD audio enabled
    }
    if (cd_active) {
        // enhanced_mix sums voices only, so frames stay canon while CD audio plays. Proof is
        // dropped once on entry, and the shadow must earn it again afterwards.
        if (!s.cd_bypass) {
            shadow_verifier_init(&v);
            s.info.proven = 0;
            s.info.correlation = s.info.level_ratio = 0;
            s.info.gain = 1.0f;
            set_text(s.info.reason, "CD/XA input uses the complete canonical mix");
            std::fputs("[spu_shadow] CD/XA input: canonical mix immediately\n", stderr);
        }
        s.cd_bypass = true;
        return;
    }
    s.cd_bypass = false;

    // Without records m is zero: nothing is judged or replaced, but info is still refreshed.
    const uint32_t m = records ? (count < n ? count : n) : 0;
    const bool was_proven = v.proven != 0;
    // The whole batch uses the gain held at this point; a calibration made by the judging loop
    // takes effect from the next batch.
    enhanced_mix(records, m, v.gain);
    for (uint32_t f = 0; f < m; ++f)
        shadow_verifier_judge(&v, frames[2 * f] / 32768.0f, frames[2 * f + 1] / 32768.0f, s.shadow_l[f], s.shadow_r[f]);

    s.info.enabled = 1;
    s.info.proven = v.proven;
    s.info.degradations = v.degradations;
    s.info.correlation = v.last_corr;
    s.info.level_ratio = v.last_ratio;
    s.info.gain = v.gain;
    if (was_proven && !v.proven && v.reason[0]) {
        set_text(s.info.reason, v.reason);
        std::fprintf(stderr, "[spu_shadow] DEGRADED: reverting to canon SPU mix \xE2\x80\x94 %s\n", v.reason);
        v.reason[0] = 0;
    }
    // Judging had to finish first, because this loop overwrites the canon samples it reads. Frames
    // beyond m keep the canon mix.
    if (!v.proven) return;
    for (uint32_t f = 0; f < m; ++f) {
        frames[2 * f] = to_s16(s.shadow_l[f]);
        frames[2 * f + 1] = to_s16(s.shadow_r[f]);
    }
}

void spu_shadow_process(int16_t* frames, uint32_t n) {
    spu_shadow_process_records(frames, n, spu_shadow_tap_buffer(), spu_shadow_tap_count());
}

void spu_shadow_get_info(SpuShadowInfo* out) {
    if (out) *out = s_shadow.info;
}
