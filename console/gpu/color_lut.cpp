// Display colour table builder.
#include "psx_color_lut.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

namespace {

// Builds a table that maps each 15-bit colour to three output bytes, imitating a type of screen. A
// ScreenModel gives the screen's primaries and response; color_lut_create turns colour levels into
// linear light, moves them to the output's primaries through XYZ, lifts black and encodes the
// result. One extra byte after the colours marks a table that only widens the channels, and
// color_lut_is_passthrough reads it. The caller owns the table and returns it to
// color_lut_destroy.
struct ScreenModel {
    ColorPrimaries primaries;
    double base_gamma;
    double gamma_per_strength;  // gamma = base + this x min(strength, 1)
    double default_strength;
    double gain;
    double black_lift;
};

constexpr double kWx = 0.3127, kWy = 0.329;

// Indexed by kind, in the order of the names in screen_kind_from_name. Entry 0 stays empty because
// raw is handled without a model.
constexpr ScreenModel kModels[4] = {
    {},
    {{0.63, 0.34, 0.31, 0.595, 0.155, 0.07, kWx, kWy}, 2.4, 0.4, 0.0, 0.92, 0.004},  // crt
    {{0.63, 0.34, 0.31, 0.595, 0.155, 0.07, kWx, kWy}, 2.4, 0.4, 0.25, 0.9, 0.012},  // composite
    {{0.625, 0.34, 0.28, 0.595, 0.155, 0.07, kWx, kWy}, 2.35, 0.0, 0.0, 0.95, 0.002},  // trinitron
};

// Screens and targets share one white point, so equal red, green and blue stay equal through the
// conversion and greys gain no tint.
constexpr ColorPrimaries kSrgb = {0.64, 0.33, 0.30, 0.60, 0.15, 0.06, kWx, kWy};
constexpr ColorPrimaries kDisplayP3 = {0.68, 0.32, 0.265, 0.69, 0.15, 0.06, kWx, kWy};

// Matrices are row by row. out must not be a or b, whose values are still being read while it is
// written.
void mat_mul(const double a[9], const double b[9], double out[9]) {
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            out[r * 3 + c] = a[r * 3] * b[c] + a[r * 3 + 1] * b[3 + c] + a[r * 3 + 2] * b[6 + c];
}

uint8_t encode_srgb(double v) {
    // Zero and negative values take the linear branch, so pow never gets a negative base; the
    // clamps below then bring the result into 0 to 1.
    v = v <= 0.0031308 ? 12.92 * v : 1.055 * std::pow(v, 1.0 / 2.4) - 0.055;
    if (v > 1.0) v = 1.0;
    if (v < 0.0) v = 0.0;
    return static_cast<uint8_t>(v * 255.0 + 0.5);
}

}  // namespace

void rgb_to_xyz(const ColorPrimaries* p, double out[9]) {
    const double xs[3] = {p->rx, p->gx, p->bx}, ys[3] = {p->ry, p->gy, p->by};
    double cols[9];  // primary columns (x/y, 1, (1-x-y)/y)
    for (int i = 0; i < 3; ++i) {
        // Each y must be non-zero, as it divides here; so must the white point's below.
        cols[i] = xs[i] / ys[i];
        cols[3 + i] = 1.0;
        cols[6 + i] = (1.0 - xs[i] - ys[i]) / ys[i];
    }
    const double w[3] = {p->wx / p->wy, 1.0, (1.0 - p->wx - p->wy) / p->wy};
    double inv[9];
    mat_inverse(cols, inv);
    double s[3];
    // Finds how much of each primary adds up to white. Scaling the columns by it makes RGB (1, 1,
    // 1) give the white point with Y = 1.
    for (int r = 0; r < 3; ++r) s[r] = inv[r * 3] * w[0] + inv[r * 3 + 1] * w[1] + inv[r * 3 + 2] * w[2];
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) out[r * 3 + c] = cols[r * 3 + c] * s[c];
}

void mat_inverse(const double m[9], double out[9]) {
    const double a = m[0], b = m[1], c = m[2], d = m[3], e = m[4], f = m[5], g = m[6], h = m[7], i = m[8];
    const double det = a * (e * i - f * h) - b * (d * i - f * g) + c * (d * h - e * g);
    // A matrix without an inverse gives all zeros instead of a division by zero.
    const double k = det != 0.0 ? 1.0 / det : 0.0;
    out[0] = (e * i - f * h) * k;
    out[1] = (c * h - b * i) * k;
    out[2] = (b * f - c * e) * k;
    out[3] = (f * g - d * i) * k;
    out[4] = (a * i - c * g) * k;
    out[5] = (c * d - a * f) * k;
    out[6] = (d * h - e * g) * k;
    out[7] = (b * g - a * h) * k;
    out[8] = (a * e - b * d) * k;
}

uint8_t* color_lut_create(const ColorLutSettings* settings) {
    auto* t = static_cast<uint8_t*>(std::calloc(COLOR_LUT_BYTES, 1));
    if (!t) return nullptr;
    // Kinds outside 1..3 never reach here from the GPU; treat them as raw.
    if (!settings || settings->kind < 1 || settings->kind > 3) {
        for (uint32_t p = 0; p < COLOR_LUT_ENTRIES; ++p) {
            for (int ch = 0; ch < 3; ++ch) {
                const uint32_t c = (p >> (5 * ch)) & 31;
                // Repeats the top bits at the bottom so that the range is filled: 31 gives 248 + 7
                // = 255 and 16 gives 128 + 4 = 132.
                t[p * 3 + ch] = static_cast<uint8_t>(c << 3 | c >> 2);
            }
        }
        // The passthrough flag; in the other tables calloc leaves it 0.
        t[COLOR_LUT_ENTRIES * 3] = 1;
        return t;
    }
    const ScreenModel& m = kModels[settings->kind];
    // A negative strength asks for the model's default. For composite that is 0.25, so gamma is
    // 2.4 + 0.4 x 0.25 = 2.5; from strength 1 upwards it stays at 2.8.
    const double strength = settings->strength < 0 ? m.default_strength : settings->strength;
    const double gamma = m.base_gamma + m.gamma_per_strength * (strength < 1.0 ? strength : 1.0);
    double screen[9], target[9], target_inv[9], tm[9];
    rgb_to_xyz(&m.primaries, screen);
    rgb_to_xyz(settings->mode == 1 ? &kDisplayP3 : &kSrgb, target);
    mat_inverse(target, target_inv);
    // Read right to left: screen RGB to XYZ, then XYZ to the target's RGB.
    mat_mul(target_inv, screen, tm);
    double lin[32];
    for (int c = 0; c < 32; ++c) {
        const double v = std::pow(c / 31.0, gamma) * m.gain;
        lin[c] = v < 1.0 ? v : 1.0;
    }
    for (uint32_t p = 0; p < COLOR_LUT_ENTRIES; ++p) {
        const double in[3] = {lin[p & 31], lin[(p >> 5) & 31], lin[(p >> 10) & 31]};
        for (int r = 0; r < 3; ++r) {
            double v = tm[r * 3] * in[0] + tm[r * 3 + 1] * in[1] + tm[r * 3 + 2] * in[2];
            // A colour outside the target's range gives a channel below 0 or above 1, which is cut
            // off before the lift.
            v = v < 0.0 ? 0.0 : (v > 1.0 ? 1.0 : v);
            // Moves 0 up to the lift and keeps 1 at 1. For crt, black becomes 0.004, which encodes
            // to 13.
            v = v * (1.0 - m.black_lift) + m.black_lift;
            t[p * 3 + r] = encode_srgb(v);
        }
    }
    return t;
}

void color_lut_destroy(uint8_t* table) { std::free(table); }

int color_lut_is_passthrough(const uint8_t* table) { return table ? table[COLOR_LUT_ENTRIES * 3] : 0; }

bool screen_kind_from_name(const char* name, int* kind) {
    if (!name || !kind) return false;
    static const char* const kNames[4] = {"raw", "crt", "composite", "trinitron"};
    for (int i = 0; i < 4; ++i) {
        // The match is exact, case included; an unknown name leaves *kind unchanged.
        if (std::strcmp(name, kNames[i]) == 0) {
            *kind = i;
            return true;
        }
    }
    return false;
}
