// The presented-image ring (psx_present_image_ring.h).
#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "psx_host_options.h"
#include "psx_present_image_ring.h"

namespace {

// Every slot has room for the widest picture. A narrower one is packed at its own width from the
// start of its slot.
constexpr size_t kSlotPixels = size_t(kPresentImageRingMaxWidth) * kPresentImageRingHeight;

struct Slot {
    // The frame number comes from the caller and may repeat. The sequence is the ring's own count
    // and tells such pictures apart.
    uint32_t frame, sequence;
    uint16_t width;
    uint8_t filled;
};

struct PresentImageRing {
    std::mutex mu;
    uint16_t* pixels = nullptr;  // one block for every slot
    Slot slot[kPresentImageRingSlots]{};
    // The slot written next, which holds the oldest picture once the ring is full.
    int head = 0;
    uint32_t sequence = 0;
    int frozen = 0;
    int switched_off = 0, failed = 0;
    // Read without the lock on every staged frame of a run that never wants the ring.
    std::atomic<int> switch_read{0}, wanted{0};
};
PresentImageRing s_ring;

// The switch decides once: on wants the ring from the start, "0" never.
void read_switch(PresentImageRing& r) {
    if (r.switch_read.load()) return;
    r.switch_read.store(1);
    const char* v = psx_host_option("PSX_PRESENT_IMAGE_RING");
    // A value starting with 0 also bars later calls of present_image_ring_want. Unset or empty
    // leaves the choice to that function.
    if (v && *v == '0') r.switched_off = 1;
    else if (v && *v) r.wanted.store(1);
}

// Under the lock: the memory, taken on first use once wanted.
bool ready(PresentImageRing& r) {
    read_switch(r);
    // Tested first, so a block once taken stays in use, also after a reset.
    if (r.pixels) return true;
    if (r.switched_off || r.failed || !r.wanted.load()) return false;
    r.pixels = static_cast<uint16_t*>(std::calloc(kPresentImageRingSlots * kSlotPixels, 2));
    if (!r.pixels) r.failed = 1;  // no second try
    return r.pixels != nullptr;
}

// Drops the low bits: 255, 128, 64 become 31, 32, 8, packed as 0xFC08.
uint16_t rgb565(uint32_t r, uint32_t g, uint32_t b) { return uint16_t((r >> 3) << 11 | (g >> 2) << 5 | (b >> 3)); }

// Under the lock: the next slot for a picture `width` wide, or null.
uint16_t* take_slot(PresentImageRing& r, uint32_t frame, int width) {
    // Freezing is tested before ready, so a frozen ring does not take memory here.
    if (r.frozen || !ready(r)) return nullptr;
    Slot& s = r.slot[r.head];
    uint16_t* px = r.pixels + size_t(r.head) * kSlotPixels;
    r.head = (r.head + 1) % kPresentImageRingSlots;
    s.frame = frame;
    // Counts from 1, which leaves 0 to mean "no picture" in present_image_ring_sequence_span.
    s.sequence = ++r.sequence;
    s.width = uint16_t(width);
    // The slot counts as filled before its pixels are written, so the caller must write them under
    // the same lock.
    s.filled = 1;
    return px;
}

// Needs the lock. On success the caller owns the malloc'd buffer and must free it; on failure no
// output is written.
int copy_rgb(const PresentImageRing& r, int at, uint8_t** rgb, int* w, int* h) {
    const Slot& s = r.slot[at];
    const size_t n = size_t(s.width) * kPresentImageRingHeight;
    uint8_t* out = static_cast<uint8_t*>(std::malloc(n * 3));
    if (!out) return 0;
    const uint16_t* px = r.pixels + size_t(at) * kSlotPixels;
    for (size_t i = 0; i < n; ++i) {
        const uint16_t v = px[i];
        // The dropped low bits come back as zeros, so white reads as 248, 252, 248.
        out[i * 3] = uint8_t((v >> 11) << 3);
        out[i * 3 + 1] = uint8_t(((v >> 5) & 63) << 2);
        out[i * 3 + 2] = uint8_t((v & 31) << 3);
    }
    *rgb = out;
    if (w) *w = s.width;
    if (h) *h = kPresentImageRingHeight;
    return 1;
}

}  // namespace

// Takes no memory itself: the next push or present_image_ring_accepting does.
void present_image_ring_want() {
    std::lock_guard<std::mutex> lock(s_ring.mu);
    read_switch(s_ring);
    if (!s_ring.switched_off) s_ring.wanted.store(1);
}

// Not a plain query: the first call on a wanted ring allocates the pixels.
int present_image_ring_accepting() {
    std::lock_guard<std::mutex> lock(s_ring.mu);
    return !s_ring.frozen && ready(s_ring);
}

int present_image_ring_allocated() {
    std::lock_guard<std::mutex> lock(s_ring.mu);
    return s_ring.pixels != nullptr;
}

int present_image_ring_thumb_w(int w, int h) {
    if (w <= 0 || h <= 0) return 0;
    // Adding h / 2 rounds to the nearest width. The clamp squeezes very wide pictures and keeps
    // very narrow ones at one column.
    const int64_t t = (int64_t(w) * kPresentImageRingHeight + h / 2) / h;
    return int(std::clamp<int64_t>(t, 1, kPresentImageRingMaxWidth));
}

// Takes a picture already at the ring's height. A width or stride out of range is dropped, not
// scaled.
void present_image_ring_push(uint32_t frame, const uint8_t* rgbx, int width, int stride_bytes, int flip) {
    if (!rgbx || width < 1 || width > kPresentImageRingMaxWidth || stride_bytes < width * 4) return;
    std::lock_guard<std::mutex> lock(s_ring.mu);
    uint16_t* out = take_slot(s_ring, frame, width);
    if (!out) return;
    for (int y = 0; y < kPresentImageRingHeight; ++y) {
        const uint8_t* row = rgbx + size_t(flip ? kPresentImageRingHeight - 1 - y : y) * stride_bytes;
        for (int x = 0; x < width; ++x) out[size_t(y) * width + x] = rgb565(row[x * 4], row[x * 4 + 1], row[x * 4 + 2]);
    }
}

// Shrinks by averaging the block of source pixels behind each target pixel. The first push of a
// run gets past the unlocked test, because the option has to be read once under the lock.
void present_image_ring_push_argb(uint32_t frame, const uint32_t* argb, int width, int height, int stride_pixels) {
    // Nothing to take in a run that never wanted the ring: no lock either.
    if (!s_ring.wanted.load(std::memory_order_relaxed) && s_ring.switch_read.load(std::memory_order_relaxed)) return;
    const int tw = present_image_ring_thumb_w(width, height);
    if (!argb || tw == 0 || stride_pixels < width) return;
    std::lock_guard<std::mutex> lock(s_ring.mu);
    uint16_t* out = take_slot(s_ring, frame, tw);
    if (!out) return;
    for (int y = 0; y < kPresentImageRingHeight; ++y) {
        const int y0 = int(int64_t(y) * height / kPresentImageRingHeight);
        // Each target row covers at least one source row, even when the source is smaller than the
        // target, so n below is never 0. Columns work alike: 640 to 160 maps x = 1 to columns 4 to
        // 7, and 100 to 160 maps x = 0 to column 0.
        const int y1 = std::min(height, std::max(int(int64_t(y + 1) * height / kPresentImageRingHeight), y0 + 1));
        for (int x = 0; x < tw; ++x) {
            const int x0 = int(int64_t(x) * width / tw);
            const int x1 = std::min(width, std::max(int(int64_t(x + 1) * width / tw), x0 + 1));
            uint64_t r = 0, g = 0, b = 0;
            for (int sy = y0; sy < y1; ++sy) {
                const uint32_t* row = argb + size_t(sy) * stride_pixels;
                for (int sx = x0; sx < x1; ++sx) {
                    r += (row[sx] >> 16) & 0xFF;
                    g += (row[sx] >> 8) & 0xFF;
                    b += row[sx] & 0xFF;
                }
            }
            const uint64_t n = uint64_t(y1 - y0) * uint64_t(x1 - x0);
            out[size_t(y) * tw + x] = rgb565(uint32_t(r / n), uint32_t(g / n), uint32_t(b / n));
        }
    }
}

// While frozen, pushes are dropped and reads go on, so the stored pictures stay put.
void present_image_ring_set_frozen(int on) {
    std::lock_guard<std::mutex> lock(s_ring.mu);
    s_ring.frozen = on ? 1 : 0;
}

int present_image_ring_frozen() {
    std::lock_guard<std::mutex> lock(s_ring.mu);
    return s_ring.frozen;
}

void present_image_ring_span(uint32_t* lo, uint32_t* hi, int* count) {
    std::lock_guard<std::mutex> lock(s_ring.mu);
    uint32_t l = 0, h = 0;
    int n = 0;
    // Every slot is searched, since frame numbers need not rise with the push order. An empty ring
    // gives 0, 0 and a count of 0.
    for (const Slot& s : s_ring.slot) {
        if (!s.filled) continue;
        l = n ? std::min(l, s.frame) : s.frame;
        h = n ? std::max(h, s.frame) : s.frame;
        ++n;
    }
    if (lo) *lo = l;
    if (hi) *hi = h;
    if (count) *count = n;
}

void present_image_ring_sequence_span(uint32_t* lo, uint32_t* hi) {
    std::lock_guard<std::mutex> lock(s_ring.mu);
    uint32_t l = 0, h = 0;
    bool any = false;
    for (const Slot& s : s_ring.slot) {
        if (!s.filled) continue;
        l = any ? std::min(l, s.sequence) : s.sequence;
        h = any ? std::max(h, s.sequence) : s.sequence;
        any = true;
    }
    if (lo) *lo = h ? l : 0;
    if (hi) *hi = h;
}

int present_image_ring_get_rgb(uint32_t frame, uint8_t** rgb, int* w, int* h) {
    if (!rgb) return 0;
    std::lock_guard<std::mutex> lock(s_ring.mu);
    if (!s_ring.pixels) return 0;
    for (int i = 0; i < kPresentImageRingSlots; ++i)
        if (s_ring.slot[i].filled && s_ring.slot[i].frame == frame) return copy_rgb(s_ring, i, rgb, w, h);
    return 0;
}

// Finds one exact picture where a frame number was pushed more than once. The frame is written
// only after the copy succeeded.
int present_image_ring_get_sequence_rgb(uint32_t sequence, uint8_t** rgb, int* w, int* h, uint32_t* frame) {
    if (!rgb) return 0;
    std::lock_guard<std::mutex> lock(s_ring.mu);
    if (!s_ring.pixels) return 0;
    for (int i = 0; i < kPresentImageRingSlots; ++i) {
        const Slot& s = s_ring.slot[i];
        if (!s.filled || s.sequence != sequence) continue;
        if (!copy_rgb(s_ring, i, rgb, w, h)) return 0;
        if (frame) *frame = s.frame;
        return 1;
    }
    return 0;
}

// Empties the slots and has the option read again on next use. The pixel block stays allocated for
// reuse, and sequences restart at 1, so numbers handed out earlier no longer name the same
// pictures.
void present_image_ring_reset() {
    std::lock_guard<std::mutex> lock(s_ring.mu);
    for (Slot& s : s_ring.slot) s = Slot{};
    s_ring.head = 0;
    s_ring.sequence = 0;
    s_ring.frozen = 0;
    s_ring.switch_read.store(0);
    s_ring.switched_off = 0;
    s_ring.failed = 0;
    s_ring.wanted.store(0);
}
