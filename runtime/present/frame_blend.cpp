// The frame blend and the flash guard (psx_frame_blend.h).
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

#include "psx_frame_blend.h"

// State kept between calls: one tightly packed picture and its size. The picture counts only while
// has_previous is set, and capacity is in pixels, so a smaller size reuses the block.
struct MorvekFrameBlend {
    uint32_t* previous;
    uint64_t capacity;
    int width, height;
    int has_previous;
};

struct MorvekFlashGuard {
    // The picture last shown, whether it was damped or passed through. reference_mean belongs to
    // it, while last_mean belongs to the last incoming picture.
    uint32_t* reference;
    uint64_t capacity;
    int width, height;
    int has_reference;
    int limit;
    int reference_mean[3];  // blue, green, red
    int last_mean[3];
    // Frames damped in a row, set back to 0 by the first one that passes through.
    int held;
    // Sign of the last large brightness change, 0 before the first. Quiet frames leave it as it
    // is.
    int direction;
    int countdown;
    uint64_t frames, attenuated, flashes;
    int max_change;
};

namespace {

// A reversal sets the countdown to this. Each later frame without a reversal takes one off, so an
// episode ends 44 such frames after the last reversal.
constexpr int kEpisodeFrames = 44;

// The pitch is in bytes and is compared in 64 bits, so a huge width cannot overflow w * 4.
bool args_ok(const void* obj, const uint32_t* px, int w, int h, int pitch) {
    return obj && px && w > 0 && h > 0 && int64_t(pitch) >= int64_t(w) * 4;
}

uint32_t* row(uint32_t* px, int pitch, int y) {
    return reinterpret_cast<uint32_t*>(reinterpret_cast<uint8_t*>(px) + size_t(pitch) * y);
}

// floor((a + b) / 2) in each byte.
uint32_t avg(uint32_t a, uint32_t b) { return (a & b) + (((a ^ b) >> 1) & 0x7F7F7F7Fu); }

// Grows the buffer for w x h pixels; false (nothing changed) when it cannot.
bool fit(uint32_t** buf, uint64_t* capacity, int w, int h) {
    const uint64_t n = uint64_t(w) * uint64_t(h);
    if (n <= *capacity) return true;
    // On failure realloc leaves the old block alive, and *buf still owns it. After growth the
    // pixels are still laid out for the old width, so callers must drop the stored picture.
    void* p = std::realloc(*buf, size_t(n) * 4);
    if (!p) return false;
    *buf = static_cast<uint32_t*>(p);
    *capacity = n;
    return true;
}

void store(uint32_t* dst, uint32_t* px, int w, int h, int pitch) {
    for (int y = 0; y < h; ++y) std::memcpy(dst + size_t(y) * w, row(px, pitch, y), size_t(w) * 4);
}

// Blue, green and red means over every second row and every fourth column.
void means(const uint32_t* px, int w, int h, int pitch, int out[3]) {
    // With w and h at least 1 the pixel at (0, 0) is sampled, so n is never 0. A 640 x 480 picture
    // gives 160 * 240 = 38400 samples.
    uint64_t sum[3] = {}, n = 0;
    for (int y = 0; y < h; y += 2) {
        const uint32_t* r = reinterpret_cast<const uint32_t*>(reinterpret_cast<const uint8_t*>(px) + size_t(pitch) * y);
        for (int x = 0; x < w; x += 4, ++n)
            for (int c = 0; c < 3; ++c) sum[c] += (r[x] >> (8 * c)) & 0xFF;
    }
    for (int c = 0; c < 3; ++c) out[c] = int(sum[c] / n);
}

void count_down(MorvekFlashGuard* g) {
    if (g->countdown > 0) --g->countdown;
}

}  // namespace

MorvekFrameBlend* morvek_frame_blend_create() {
    return static_cast<MorvekFrameBlend*>(std::calloc(1, sizeof(MorvekFrameBlend)));
}

void morvek_frame_blend_destroy(MorvekFrameBlend* b) {
    if (!b) return;
    std::free(b->previous);
    std::free(b);
}

void morvek_frame_blend_reset(MorvekFrameBlend* b) {
    if (b) b->has_previous = 0;
}

// Returns 1 when the pixels were blended, and 0 when they are untouched because the picture was
// just stored or something failed.
int morvek_frame_blend_apply(MorvekFrameBlend* b, uint32_t* pixels, int width, int height, int pitch) {
    if (!args_ok(b, pixels, width, height, pitch)) return 0;
    if (b->previous && b->has_previous && width == b->width && height == b->height) {
        for (int y = 0; y < height; ++y) {
            uint32_t* r = row(pixels, pitch, y);
            uint32_t* p = b->previous + size_t(y) * width;
            for (int x = 0; x < width; ++x) {
                // The unblended pixel goes into the history. Keeping the average instead would let
                // old pictures trail on: 100 then 200 shows 150, and a second 200 shows 200.
                const uint32_t cur = r[x];
                r[x] = avg(cur, p[x]);
                p[x] = cur;
            }
        }
        return 1;
    }
    if (!b->previous || width != b->width || height != b->height) {
        if (!fit(&b->previous, &b->capacity, width, height)) return 0;
        b->width = width;
        b->height = height;
        b->has_previous = 0;
    }
    store(b->previous, pixels, width, height, pitch);
    b->has_previous = 1;
    return 0;
}

// Blends as apply does but leaves the stored picture alone, so the same source pixels give the
// same result on every call. It never stores a picture itself: after a size change it returns 0
// until apply has stored one.
int morvek_frame_blend_apply_holding(MorvekFrameBlend* b, uint32_t* pixels, int width, int height, int pitch) {
    if (!args_ok(b, pixels, width, height, pitch)) return 0;
    if (!b->previous || width != b->width || height != b->height) {
        if (!fit(&b->previous, &b->capacity, width, height)) return 0;
        b->width = width;
        b->height = height;
        b->has_previous = 0;
        return 0;
    }
    if (!b->has_previous) return 0;
    for (int y = 0; y < height; ++y) {
        uint32_t* r = row(pixels, pitch, y);
        const uint32_t* p = b->previous + size_t(y) * width;
        for (int x = 0; x < width; ++x) r[x] = avg(r[x], p[x]);
    }
    return 1;
}

MorvekFlashGuard* morvek_flash_guard_create() {
    auto* g = static_cast<MorvekFlashGuard*>(std::calloc(1, sizeof(MorvekFlashGuard)));
    if (g) g->limit = 12;
    return g;
}

void morvek_flash_guard_destroy(MorvekFlashGuard* g) {
    if (!g) return;
    std::free(g->reference);
    std::free(g);
}

// A limit of 0 turns the guard off: apply then returns before it counts the frame or touches the
// reference.
void morvek_flash_guard_set_limit(MorvekFlashGuard* g, int limit) {
    if (g) g->limit = std::clamp(limit, 0, 255);
}

int morvek_flash_guard_get_limit(const MorvekFlashGuard* g) { return g ? g->limit : 0; }

// Forgets the picture and the episode but keeps the limit, the buffer and the statistics.
void morvek_flash_guard_reset(MorvekFlashGuard* g) {
    if (!g) return;
    g->has_reference = 0;
    g->held = 0;
    g->direction = 0;
    g->countdown = 0;
}

int morvek_flash_guard_apply(MorvekFlashGuard* g, uint32_t* pixels, int width, int height, int pitch) {
    if (!args_ok(g, pixels, width, height, pitch) || g->limit == 0) return 0;
    if (!g->reference || width != g->width || height != g->height) {
        if (!fit(&g->reference, &g->capacity, width, height)) return 0;
        g->width = width;
        g->height = height;
        morvek_flash_guard_reset(g);
    }
    ++g->frames;
    int mean[3];
    means(pixels, width, height, pitch, mean);
    if (!g->has_reference) {
        count_down(g);
        std::copy(mean, mean + 3, g->last_mean);
        std::copy(mean, mean + 3, g->reference_mean);
        store(g->reference, pixels, width, height, pitch);
        g->has_reference = 1;
        g->held = 0;
        return 0;
    }
    // s gives the direction and m the size of the change. Deltas of 20, 5 and -3 give s = 22 and m
    // = 20, a rise above a limit of 12. Deltas that cancel to s = 0 have no direction and count as
    // quiet.
    int s = 0, m = 0;
    for (int c = 0; c < 3; ++c) {
        const int d = mean[c] - g->last_mean[c];
        s += d;
        m = std::max(m, std::abs(d));
    }
    g->max_change = std::max(g->max_change, m);
    if (s == 0 || m < g->limit) {
        count_down(g);
    } else {
        const int t = s > 0 ? 1 : -1;
        if (g->direction && g->direction != t) {
            // Counted only when no episode is running, so a long flicker adds one flash however
            // often it reverses.
            if (g->countdown == 0) ++g->flashes;
            g->countdown = kEpisodeFrames;
        } else {
            count_down(g);
        }
        g->direction = t;
    }
    std::copy(mean, mean + 3, g->last_mean);
    int v = 0;
    for (int c = 0; c < 3; ++c) v = std::max(v, std::abs(mean[c] - g->reference_mean[c]));
    // Outside an episode at most two frames in a row are damped, then the new picture passes, so a
    // plain scene cut is not held back. During an episode there is no such cap.
    if (v > g->limit && (g->held < 2 || g->countdown > 0)) {
        // Share of the way to the new picture, in 256ths. Limit 12 and v = 60 give 51, so a
        // channel going from 0 to 200 reaches 39.
        const int gain = std::clamp(g->limit * 256 / v, 1, 255);
        for (int y = 0; y < height; ++y) {
            uint32_t* r = row(pixels, pitch, y);
            uint32_t* ref = g->reference + size_t(y) * width;
            for (int x = 0; x < width; ++x) {
                const uint32_t cur = r[x], old = ref[x];
                uint32_t out = cur & 0xFF000000u;
                for (int c = 0; c < 3; ++c) {
                    const int a = int((old >> (8 * c)) & 0xFF), b = int((cur >> (8 * c)) & 0xFF);
                    out |= uint32_t(a + (((b - a) * gain) >> 8)) << (8 * c);
                }
                // The damped pixel becomes the reference, so the next frame moves on from what was
                // shown.
                r[x] = ref[x] = out;
            }
        }
        ++g->held;
        ++g->attenuated;
        means(pixels, width, height, pitch, g->reference_mean);
        return 1;
    }
    g->held = 0;
    store(g->reference, pixels, width, height, pitch);
    std::copy(mean, mean + 3, g->reference_mean);
    return 0;
}

void morvek_flash_guard_get_stats(const MorvekFlashGuard* g, MorvekFlashGuardStats* out) {
    if (!out) return;
    *out = MorvekFlashGuardStats{};
    if (!g) return;
    out->frames = g->frames;
    out->attenuated = g->attenuated;
    out->flashes = g->flashes;
    out->max_change = uint32_t(g->max_change);
    out->active = g->countdown > 0 ? 1 : 0;
}
