// The adaptive resampling ring: windowed-sinc interpolation from a float
// ring with a fill controller that trims the step.
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "psx_vap.h"

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr float kFromS16 = 1.0f / 32768.0f;

inline double clampd(double v, double lo, double hi) { return v < lo ? lo : (v > hi ? hi : v); }

// Builds one row of taps weights per fractional position, a sinc shaped by a Blackman window, so
// vap_pull only has to pick a row and multiply.
void build_filter(VapRing* r) {
    const VapConfig& c = r->cfg;
    const int g = r->half_taps;
    // Downsampling moves the cutoff below the output's Nyquist rate.
    const double h = c.in_rate > c.out_rate ? 0.92 * c.out_rate / c.in_rate : 0.92;
    for (int ph = 0; ph < c.phases; ++ph) {
        float* row = r->filter + (size_t)ph * c.taps;
        double sum = 0;
        for (int k = 0; k < c.taps; ++k) {
            // Distance from the read position to tap k. With 32 taps, k = 15 in row 0 gives 0, so
            // that tap sits on the frame at the floor of read_pos.
            const double x = (double)(k + 1 - g) - (double)ph / c.phases;
            const double u = x / g;
            const double w =
                (u > -1.0 && u < 1.0) ? 0.42 - 0.5 * std::cos(kPi * (u + 1)) + 0.08 * std::cos(2 * kPi * (u + 1)) : 0.0;
            const double xh = x * h;
            // At x = 0 the quotient would be 0/0; its limit there is h.
            const double s = std::fabs(xh) < 1e-9 ? h : std::sin(kPi * xh) / (kPi * xh) * h;
            row[k] = (float)(w * s);
            sum += w * s;
        }
        // Scaling each row to a sum of 1 keeps a constant input at the same level in every phase,
        // so the gain doesn't ripple as the position moves.
        if (sum > 1e-12)
            for (int k = 0; k < c.taps; ++k) row[k] = (float)(row[k] / sum);
    }
}

inline double fill_frames(const VapRing* r) {
    // read_pos starts ahead of write_pos, at half_taps - 1, so the difference can be negative
    // until enough frames are pushed.
    const double f = (double)r->write_pos - r->read_pos;
    return f > 0 ? f : 0;
}

// The rate controller, once per pull of n frames.
void control(VapRing* r, int n) {
    const VapConfig& c = r->cfg;
    const double fill = fill_frames(r) * 1000.0 / c.in_rate;
    r->fill_ms = fill;
    // Output starts only after the fill reaches the target, which gives the controller a full
    // cushion to work with.
    if (!r->primed && fill >= c.target_ms) r->primed = 1;
    // Bounding the time step keeps a tiny or huge pull from distorting the smoothing and the slew
    // limit.
    const double dt = clampd(n * 1000.0 / c.out_rate, 0.1, 100.0);
    const double ds = dt / 1000.0;
    // The error is relative to the target: at 180 ms, a fill of 198 ms gives 0.1, and anything
    // within the dead band counts as 0.
    const double err = (fill > c.target_ms - c.dead_band_ms && fill < c.target_ms + c.dead_band_ms)
                           ? 0.0
                           : (fill - c.target_ms) / c.target_ms;
    // A one-pole low-pass: a 10 ms pull with 75 ms smoothing moves 10/85 of the way, about 12%.
    r->err_smooth += dt / (c.smoothing_ms + dt) * (err - r->err_smooth);
    double v = c.kp * r->err_smooth + r->integral;
    const double m = c.max_correction;
    // The integral only winds toward the side that brings v back inside the limit.
    if ((v >= -m && v <= m) || (v > m && r->err_smooth < 0) || (v < -m && r->err_smooth > 0))
        r->integral = clampd(r->integral + r->err_smooth * c.ki * ds, -m, m);
    v = clampd(v, -m, m);
    // slew is in percent per second, so 0.75 allows a change of 0.000075 in a 10 ms pull, and the
    // pitch glides instead of jumping.
    const double max_step = c.slew / 100.0 * ds;
    r->correction += clampd(v - r->correction, -max_step, max_step);
    r->last_correction = r->correction;
    // A positive correction lengthens the step, so an overfull ring drains faster; a negative one
    // lets it refill.
    r->step = c.in_rate / c.out_rate * (1.0 + r->correction);
}

}  // namespace

// With ki at 0 the integral never builds up, so these settings steer by the smoothed error alone,
// by at most 0.5%.
void vap_config_defaults(VapConfig* cfg) {
    if (!cfg) return;
    *cfg = VapConfig{
        .channels = 2,
        .in_rate = 48000.0,
        .out_rate = 48000.0,
        .taps = 32,
        .phases = 512,
        .target_ms = 180.0,
        .max_ms = 280.0,
        .kp = 0.02,
        .ki = 0.0,
        .max_correction = 0.005,
        .smoothing_ms = 75.0,
        .slew = 0.75,
        .dead_band_ms = 1.0,
    };
}

// Arguments are checked before the ring is touched. A ring already in use must go through vap_free
// first, since the assignment below discards its pointers. On success the ring owns both buffers.
int vap_init(VapRing* ring, const VapConfig* cfg) {
    if (!ring || !cfg) return VAP_ERR_NULL;
    if (cfg->channels != 1 && cfg->channels != 2) return VAP_ERR_CHANNELS;
    if (cfg->taps < 4 || (cfg->taps & 1)) return VAP_ERR_TAPS;
    if (cfg->phases < 16) return VAP_ERR_PHASES;
    // Written as negated comparisons so that a NaN rate is refused too.
    if (!(cfg->in_rate > 0) || !(cfg->out_rate > 0)) return VAP_ERR_RATE;
    *ring = VapRing{};
    ring->cfg = *cfg;
    ring->half_taps = cfg->taps / 2;
    ring->filter = static_cast<float*>(std::calloc((size_t)cfg->phases * cfg->taps, sizeof(float)));
    if (!ring->filter) return VAP_ERR_FILTER_ALLOC;
    build_filter(ring);
    // Room for the larger of max_ms and the target plus 40 ms. The defaults give 280 ms, or 13440
    // frames at 48000, plus 34 for the filter window: 13474.
    const double span_ms = 40.0 + cfg->target_ms > cfg->max_ms ? 40.0 + cfg->target_ms : cfg->max_ms;
    ring->capacity = (int64_t)std::floor(span_ms * cfg->in_rate / 1000.0) + cfg->taps + 2;
    ring->ring = static_cast<float*>(std::calloc((size_t)ring->capacity * cfg->channels, sizeof(float)));
    if (!ring->ring) {
        std::free(ring->filter);
        ring->filter = nullptr;
        return VAP_ERR_RING_ALLOC;
    }
    // The window starts half_taps - 1 frames before the read position, so this is the lowest start
    // that keeps the unsigned index in vap_pull from going below zero.
    ring->read_pos = ring->half_taps - 1;
    ring->step = cfg->in_rate / cfg->out_rate;
    return VAP_OK;
}

void vap_free(VapRing* ring) {
    if (!ring) return;
    std::free(ring->filter);
    std::free(ring->ring);
    // Cleared pointers make a second call harmless, and push and pull return early on a null ring.
    ring->filter = nullptr;
    ring->ring = nullptr;
}

void vap_push(VapRing* r, const int16_t* frames, int n) {
    if (!r || !r->ring || !frames || n <= 0) return;
    const int ch = r->cfg.channels;
    const uint64_t cap = (uint64_t)r->capacity;
    for (int f = 0; f < n; ++f) {
        // A full ring gives up its oldest frame for the new one by moving the reader on, so
        // latency stays bounded.
        if ((double)r->write_pos - r->read_pos >= (double)(r->capacity - 1)) {
            r->read_pos += 1;
            ++r->overflows;
        }
        float l = frames[f * ch] * kFromS16;
        float rr = ch == 2 ? frames[f * ch + 1] * kFromS16 : 0.0f;
        // Blends from the frame saved by vap_resume_after_sink to the incoming audio. t is 0 on
        // the first frame and, with fade_len 144, 143/144 on the last.
        if (r->fade_left > 0) {
            const float t = 1.0f - (float)r->fade_left / (float)r->fade_len;
            l = (l - r->fade_from_l) * t + r->fade_from_l;
            rr = (rr - r->fade_from_r) * t + r->fade_from_r;
            --r->fade_left;
        }
        // write_pos only ever grows; the modulo is taken at access, which keeps the fill a plain
        // subtraction.
        float* slot = r->ring + (size_t)(r->write_pos % cap) * ch;
        slot[0] = l;
        if (ch == 2) slot[1] = rr;
        ++r->write_pos;
    }
    r->pushed += (uint64_t)n;
}

int vap_pull(VapRing* r, int16_t* out, int n) {
    if (!r || !r->ring || !out || n <= 0) return 0;
    control(r, n);
    const int ch = r->cfg.channels, taps = r->cfg.taps, g = r->half_taps, phases = r->cfg.phases;
    const uint64_t cap = (uint64_t)r->capacity;
    // A full gain ramp takes 3 ms, or 144 frames at 48000.
    const double gain_step = 1.0 / (0.003 * r->cfg.out_rate);
    for (int f = 0; f < n; ++f) {
        const double fl = std::floor(r->read_pos);
        const uint64_t i = (uint64_t)fl;
        double target;
        // The filter reads frames i - g + 1 to i + g, so the last of them must already have been
        // written.
        if (r->primed && i + (uint64_t)g < r->write_pos) {
            // The fraction picks the row: 0.25 with 512 phases gives row 128. The clamp below
            // guards the top row against rounding.
            int ph = (int)((r->read_pos - fl) * phases);
            if (ph > phases - 1) ph = phases - 1;
            const float* coef = r->filter + (size_t)ph * taps;
            uint64_t s = (i - (uint64_t)g + 1) % cap;
            float acc_l = 0, acc_r = 0;
            if (ch == 2 && s + (uint64_t)taps <= cap) {
                // The common case: the window does not wrap. Four partial
                // sums per channel keep the adds from waiting on each other.
                const float* fr = r->ring + s * 2;
                float pl[4] = {0, 0, 0, 0}, pr[4] = {0, 0, 0, 0};
                int k = 0;
                for (; k + 4 <= taps; k += 4)
                    for (int j = 0; j < 4; ++j) {
                        pl[j] += coef[k + j] * fr[2 * (k + j)];
                        pr[j] += coef[k + j] * fr[2 * (k + j) + 1];
                    }
                for (; k < taps; ++k) {
                    pl[0] += coef[k] * fr[2 * k];
                    pr[0] += coef[k] * fr[2 * k + 1];
                }
                acc_l = (pl[0] + pl[1]) + (pl[2] + pl[3]);
                acc_r = (pr[0] + pr[1]) + (pr[2] + pr[3]);
            } else if (ch == 2) {
                // Here the window crosses the end of the ring, so the index is wrapped after each
                // tap.
                for (int k = 0; k < taps; ++k) {
                    const float* fr = r->ring + s * 2;
                    acc_l += coef[k] * fr[0];
                    acc_r += coef[k] * fr[1];
                    if (++s == cap) s = 0;
                }
            } else {
                for (int k = 0; k < taps; ++k) {
                    acc_l += coef[k] * r->ring[s];
                    if (++s == cap) s = 0;
                }
            }
            r->last_l = acc_l;
            r->last_r = acc_r;
            r->read_pos += r->step;
            target = 1.0;
        } else {
            target = 0.0;
            // Clearing primed means one dry spell counts as one underrun, and the rest of this
            // pull stays silent, since only control can set it again.
            if (r->primed) {
                ++r->underruns;
                r->primed = 0;  // refill to the target before playing again
            }
        }
        // During a dropout last_l and last_r hold their values while the gain ramps down, so the
        // sound fades out instead of clicking; it ramps up the same way.
        if (r->gain < target) r->gain = r->gain + gain_step < target ? r->gain + gain_step : target;
        else if (r->gain > target) r->gain = r->gain - gain_step > target ? r->gain - gain_step : target;
        const float vals[2] = {r->last_l, r->last_r};
        for (int c = 0; c < ch; ++c) {
            long v = std::lrint(vals[c] * r->gain * 32768.0);
            out[f * ch + c] = (int16_t)(v < -32768 ? -32768 : (v > 32767 ? 32767 : v));
        }
    }
    // Silent frames are counted too, since out is always filled with n frames.
    r->pulled += (uint64_t)n;
    return n;
}

double vap_fill_ms(const VapRing* r) { return r ? fill_frames(r) * 1000.0 / r->cfg.in_rate : 0.0; }

void vap_resume_after_sink(VapRing* r) {
    if (!r || !r->ring) return;
    // With enough audio left for a window, playback goes on and the next pushes fade in from the
    // newest stored frame, hiding the seam. Otherwise the ring has to fill to its target again.
    if (r->primed && (uint64_t)std::floor(r->read_pos) + (uint64_t)r->half_taps < r->write_pos) {
        const int ch = r->cfg.channels;
        const float* newest = r->ring + (size_t)((r->write_pos - 1) % (uint64_t)r->capacity) * ch;
        r->fade_from_l = newest[0];
        r->fade_from_r = ch == 2 ? newest[1] : 0.0f;
        int len = (int)std::floor(0.003 * r->cfg.in_rate);
        // fade_len is a divisor in vap_push, so it must be at least 1 even at very low rates.
        r->fade_len = r->fade_left = len < 1 ? 1 : len;
    } else {
        r->primed = 0;
    }
    // The error gathered before the pause no longer describes the ring, so the controller restarts
    // from the nominal step.
    r->integral = r->correction = r->err_smooth = 0;
    r->step = r->cfg.in_rate / r->cfg.out_rate;
}

// fill_ms here dates from the last pull, whereas vap_fill_ms computes the present value.
void vap_get_stats(const VapRing* r, VapStats* out) {
    if (!out) return;
    if (!r) {
        *out = VapStats{};
        return;
    }
    *out = VapStats{r->pushed, r->pulled, r->underruns, r->overflows, r->fill_ms, r->last_correction};
}
