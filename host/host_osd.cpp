// On-screen messages and the volume bar: state, images and placement.
#include "psx_host_osd.h"

#include "psx_attach.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "psx_host_font.h"
#include "psx_host_time.h"

namespace {

// Pixels are 32 bits with the top byte 0xFF; the three colours are greys, so red and blue order
// does not matter.
constexpr uint32_t kBack = 0xFF202020u, kInk = 0xFFFFFFFFu, kFrame = 0xFFE0E0E0u;
constexpr int kLineChars = 38, kDefaultMs = 2000;

// One object holds everything, under `mu`. A timed message hides the status text, which returns
// when the message expires. The dirty flags put off drawing until an image is wanted, and
// `generation` lets a caller notice a change without comparing pixels.
struct HostOsd {
    std::mutex mu;
    char msg[256] = {};
    bool active = false;
    char status[256] = {};  // shown while no timed message is
    bool status_active = false;
    uint64_t expire_ms = 0;
    bool vol_active = false;
    uint64_t vol_expire_ms = 0;
    int vol_pct = 100;
    bool img_dirty = true, vol_dirty = true;
    uint32_t img[kHostOsdTextMaxW * kHostOsdTextMaxH];
    int img_w = 0, img_h = 0;
    uint32_t vol_img[kHostOsdVolumeW * kHostOsdVolumeH];
    HostOsdClockOps clock{};
    uint32_t generation = 0;
};
HostOsd s_osd;

// Callers hold s_osd.mu, so an attached clock must not call back into this layer: the mutex is not
// recursive.
uint64_t now_ms() { return s_osd.clock.now_ms ? s_osd.clock.now_ms() : psx_host_mono_ms(); }

// Drops what expired; under the lock.
void expire(HostOsd& s, uint64_t now) {
    if (s.active && now >= s.expire_ms) {
        s.active = false;
        s.msg[0] = 0;
        // The status text may take over now, so the image has to be drawn again.
        s.img_dirty = true;
        ++s.generation;
    }
    if (s.vol_active && now >= s.vol_expire_ms) {
        s.vol_active = false;
        s.vol_dirty = true;
        ++s.generation;
    }
}

// Word wrap of `t` into at most `max` lines of 38; true when all of it fit.
bool wrap(const char* t, int max, char lines[][40], int* n) {
    *n = 0;
    while (*t == ' ') ++t;
    while (*t && *n < max) {
        char* line = lines[(*n)++];
        int len = 0;
        while (*t) {
            const char* w = t;
            while (*w && *w != ' ') ++w;
            const int wl = int(w - t);
            if (len == 0 && wl > kLineChars) {  // a word longer than a line is cut
                std::memcpy(line, t, kLineChars);
                len = kLineChars;
                t += kLineChars;
                break;
            }
            // The extra 1 is the space before any word but the first. A word that does not fit
            // stays in t for the next line.
            if (len + (len ? 1 : 0) + wl > kLineChars) break;
            if (len) line[len++] = ' ';
            std::memcpy(line + len, t, size_t(wl));
            len += wl;
            t = w;
            while (*t == ' ') ++t;
        }
        line[len] = 0;
    }
    return *t == 0;
}

void fill(uint32_t* px, int n, uint32_t c) {
    for (int i = 0; i < n; ++i) px[i] = c;
}

void draw_glyph(uint32_t* out, int w, int h, int x0, int y0, char ch) {
    const uint8_t* glyph = host_font8x8_glyph(ch);
    // Characters the font lacks are drawn as a question mark.
    if (!glyph) glyph = host_font8x8_glyph('?');
    for (int r = 0; r < 8; ++r)
        for (int b = 0; b < 8; ++b) {
            // Bit 0 is the leftmost pixel. Each font pixel becomes a 2 by 2 block, so a glyph
            // covers 16 by 16.
            if (!(glyph[r] >> b & 1)) continue;
            for (int dy = 0; dy < 2; ++dy)
                for (int dx = 0; dx < 2; ++dx) {
                    const int x = x0 + b * 2 + dx, y = y0 + r * 2 + dy;
                    if (x >= 0 && x < w && y >= 0 && y < h) out[y * w + x] = kInk;
                }
        }
}

// Opaque copy of an image, scaled by s (nearest) and clipped to the target.
void blit(uint32_t* px, int tw, int th, int stride, const uint32_t* img, int iw, int ih, HostOsdPlace at) {
    const int s = at.scale;
    for (int y = 0; y < ih * s; ++y) {
        const int ty = at.y + y;
        if (ty < 0 || ty >= th) continue;
        const uint32_t* src = img + (y / s) * iw;
        // stride counts pixels, not bytes, and may exceed the target width.
        uint32_t* dst = px + size_t(ty) * stride;
        for (int x = 0; x < iw * s; ++x) {
            const int tx = at.x + x;
            if (tx >= 0 && tx < tw) dst[tx] = src[x / s];
        }
    }
}

bool text_shows(const HostOsd& s) { return s.active || s.status_active; }

// Redraws only what is both visible and marked dirty. Clearing a flag for something hidden loses
// nothing, because showing it marks it dirty again.
void rebuild(HostOsd& s) {
    if (text_shows(s) && s.img_dirty) host_osd_render_text(s.active ? s.msg : s.status, s.img, &s.img_w, &s.img_h);
    s.img_dirty = false;
    if (s.vol_active && s.vol_dirty) host_osd_render_volume(s.vol_pct, s.vol_img);
    s.vol_dirty = false;
}

}  // namespace

// Returns 0 to 3 lines of at most 38 characters, each zero-terminated. A short text is copied as
// it is; a longer one is wrapped at spaces.
int host_osd_layout(const char* text, char lines[3][40]) {
    // The whole message is laid out: three lines hold more than 63 characters.
    char src[256];
    std::snprintf(src, sizeof src, "%s", text ? text : "");
    const int len = int(std::strlen(src));
    int n = 0;
    if (len == 0) return 0;
    if (len <= kLineChars) {
        std::memcpy(lines[0], src, size_t(len) + 1);
        return 1;
    }
    // "Title: the rest": the title on a line of its own when the rest fits in two.
    const char* sep = std::strstr(src, ": ");
    // The title with its colon has to fit one line, and something has to follow the ": ".
    if (sep && sep - src <= kLineChars - 1 && sep[2]) {
        const int head = int(sep - src) + 1;
        char rest_lines[2][40];
        int rn = 0;
        // When the rest needs more than two lines, the title gets no line of its own and the whole
        // text is wrapped below.
        if (wrap(sep + 2, 2, rest_lines, &rn)) {
            std::memcpy(lines[0], src, size_t(head));
            lines[0][head] = 0;
            for (int i = 0; i < rn; ++i) std::memcpy(lines[1 + i], rest_lines[i], 40);
            return 1 + rn;
        }
    }
    if (!wrap(src, 3, lines, &n) && n == 3) {
        // Cutting at 35 leaves room for three dots within 38. On a shorter last line the dots
        // follow its own end.
        lines[2][35] = 0;
        std::strcat(lines[2], "...");
    }
    return n;
}

int host_osd_render_text(const char* text, uint32_t* out, int* w, int* h) {
    char lines[3][40];
    const int n = host_osd_layout(text, lines);
    if (n == 0) {
        *w = 8;
        *h = 24;
        fill(out, 8 * 24, kBack);
        return 1;
    }
    // 16 pixels a character plus a margin of 4 on each side, and 20 a line plus 4. Two lines, the
    // longer of 10 characters, make 168 by 44.
    int longest = 0;
    for (int i = 0; i < n; ++i) longest = std::max<int>(longest, int(std::strlen(lines[i])));
    *w = std::min(16 * longest + 8, kHostOsdTextMaxW);
    *h = 20 * n + 4;
    fill(out, *w * *h, kBack);
    for (int l = 0; l < n; ++l)
        for (int c = 0; lines[l][c]; ++c) draw_glyph(out, *w, *h, 4 + 16 * c, 4 + 20 * l, lines[l][c]);
    return 1;
}

void host_osd_render_volume(int pct, uint32_t* out) {
    const int v = pct < 0 ? 0 : pct > 100 ? 100 : pct;
    // The fill spans 232 rows and is rounded to the nearest: 50 gives 116 rows, y 120 to 235, and
    // 100 reaches up to y 4.
    const int rows = v >= 1 ? (v * 232 + 50) / 100 : 0;
    for (int y = 0; y < kHostOsdVolumeH; ++y)
        for (int x = 0; x < kHostOsdVolumeW; ++x) {
            const bool inner = x >= 4 && x <= 27 && y >= 4 && y <= 235;
            uint32_t c = inner ? kBack : kFrame;
            if (inner && y >= 236 - rows) c = kInk;
            out[y * kHostOsdVolumeW + x] = c;
        }
}

// Scale 1 with an 8-pixel margin below 480 lines, then a whole step per 480
// lines (8 at most, from 4320).
HostOsdPlace host_osd_place_text(int, int th) {
    // 1080 lines give scale 2 and a margin of 16 pixels.
    const int s = th < 480 ? 1 : th >= 4320 ? 8 : th / 480;
    return {8 * s, 8 * s, s};
}

// Right edge, centred vertically, at the text's scale. A 32 by 240 image on 1920 by 1080 gets
// scale 2 and lands at x = 1920 - 64 - 16 = 1840, y = (1080 - 480) / 2 = 300. An image too large
// for the target starts at the margin instead.
HostOsdPlace host_osd_place_volume(int tw, int th, int iw, int ih) {
    const HostOsdPlace t = host_osd_place_text(tw, th);
    const int s = t.scale, m = t.x;
    const int x = s * iw + m >= tw ? m : tw - s * iw - m;
    const int y = s * ih >= th ? m : (th - s * ih) / 2;
    return {x, y, s};
}

// Replaces the current message at once; there is no queue. Null or empty text is ignored, and ms
// of 0 or less means 2 seconds.
void host_osd_push(const char* text, int ms) {
    if (!text || !*text) return;
    HostOsd& s = s_osd;
    std::lock_guard<std::mutex> lock(s.mu);
    std::snprintf(s.msg, sizeof s.msg, "%s", text);
    s.active = true;
    s.expire_ms = now_ms() + uint64_t(ms <= 0 ? kDefaultMs : ms);
    s.img_dirty = true;
    ++s.generation;
}

// Null or empty text clears the status. Returns the stored length, 1 when a status was cleared and
// 0 when there was none.
int host_osd_set_status(const char* text) {
    HostOsd& s = s_osd;
    std::lock_guard<std::mutex> lock(s.mu);
    const bool had = s.status_active;
    if (!text || !*text) {
        s.status[0] = 0;
        s.status_active = false;
    } else {
        // Comparing only the 255 characters that can be stored makes an overlong text match its
        // own cut copy, so setting it each frame causes no redraw.
        if (had && std::strncmp(s.status, text, sizeof s.status - 1) == 0) return int(std::strlen(s.status));
        std::snprintf(s.status, sizeof s.status, "%s", text);
        s.status_active = true;
    }
    // While a timed message shows, the image holds that message; its expiry marks the image dirty
    // for the new status.
    if (!s.active && (had || s.status_active)) s.img_dirty = true;
    if (had || s.status_active) ++s.generation;
    return s.status_active ? int(std::strlen(s.status)) : had ? 1 : 0;
}

void host_osd_show_volume(int pct, int ms) {
    HostOsd& s = s_osd;
    std::lock_guard<std::mutex> lock(s.mu);
    s.vol_pct = pct < 0 ? 0 : pct > 100 ? 100 : pct;
    s.vol_active = true;
    s.vol_expire_ms = now_ms() + uint64_t(ms <= 0 ? kDefaultMs : ms);
    s.vol_dirty = true;
    ++s.generation;
}

bool host_osd_attach_clock(const HostOsdClockOps* ops) {
    std::lock_guard<std::mutex> lock(s_osd.mu);
    return psx_ops_attach(s_osd.clock, ops, "osd clock");
}

void host_osd_reset(void) {
    HostOsd& s = s_osd;
    std::lock_guard<std::mutex> lock(s.mu);
    s.msg[0] = s.status[0] = 0;
    s.active = s.vol_active = s.status_active = false;
    s.img_dirty = s.vol_dirty = true;
    s.vol_pct = 100;
    // Back to psx_host_mono_ms as the time source.
    s.clock = HostOsdClockOps{};
    // Counted on rather than zeroed, so a caller that remembers an older number still sees the
    // change.
    ++s.generation;
}

int host_osd_active(void) {
    HostOsd& s = s_osd;
    std::lock_guard<std::mutex> lock(s.mu);
    expire(s, now_ms());
    return text_shows(s) || s.vol_active;
}

// Expires nothing itself: a message that runs out moves this number only once host_osd_active,
// host_osd_composite or an image call has run.
uint32_t host_osd_generation(void) {
    std::lock_guard<std::mutex> lock(s_osd.mu);
    return s_osd.generation;
}

// Draws the text first and the volume bar over it, straight into px. Returns 0 with px untouched
// when nothing shows.
int host_osd_composite(uint32_t* px, int w, int h, int stride) {
    if (!px || w <= 0 || h <= 0) return 0;
    HostOsd& s = s_osd;
    std::lock_guard<std::mutex> lock(s.mu);
    expire(s, now_ms());
    if (!text_shows(s) && !s.vol_active) return 0;
    rebuild(s);
    if (text_shows(s)) blit(px, w, h, stride, s.img, s.img_w, s.img_h, host_osd_place_text(w, h));
    if (s.vol_active)
        blit(px, w, h, stride, s.vol_img, kHostOsdVolumeW, kHostOsdVolumeH,
             host_osd_place_volume(w, h, kHostOsdVolumeW, kHostOsdVolumeH));
    return 1;
}

int host_osd_text_image(uint32_t* out, int cap, int* w, int* h) {
    HostOsd& s = s_osd;
    std::lock_guard<std::mutex> lock(s.mu);
    *w = *h = 0;
    expire(s, now_ms());
    if (!text_shows(s)) return 0;
    rebuild(s);
    // cap counts pixels. The image size is known only after the rebuild, so the check waits until
    // here; on failure *w and *h stay 0.
    if (!out || s.img_w * s.img_h > cap) return 0;
    std::memcpy(out, s.img, size_t(s.img_w) * s.img_h * 4);
    *w = s.img_w;
    *h = s.img_h;
    return 1;
}

int host_osd_volume_image(uint32_t* out, int cap, int* w, int* h) {
    HostOsd& s = s_osd;
    std::lock_guard<std::mutex> lock(s.mu);
    *w = *h = 0;
    expire(s, now_ms());
    if (!s.vol_active) return 0;
    rebuild(s);
    if (!out || kHostOsdVolumeW * kHostOsdVolumeH > cap) return 0;
    std::memcpy(out, s.vol_img, sizeof s.vol_img);
    *w = kHostOsdVolumeW;
    *h = kHostOsdVolumeH;
    return 1;
}
