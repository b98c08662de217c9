// The slot menu and rewind view images (see psx_overlay_images.h).
#include "psx_overlay_images.h"

#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>

#include "psx_host_font.h"
#include "psx_savestate.h"
#include "rewind_internal.h"

using namespace rewind_detail;

namespace {

constexpr int kW = OVERLAY_WIDTH;
constexpr uint32_t kGold = 0xFFFFD24Du, kLabel = 0xFFE2E5EB, kGreyText = 0xFF707887;
// Alpha 0xE0 is 224 of 255, so about an eighth of the picture shows through the strip.
constexpr uint32_t kRewindBack = 0xE0101218u;

// What the slot menu shows. It starts dirty, so the first open draws it; after that only a change
// that sets dirty causes a redraw.
struct SaveMenu {
    bool open = false;
    int selected = 0;
    // Empty means loading and saving are on offer. Any text greys LOAD and SAVE and takes the
    // place of the key help line.
    char unavailable[96] = "";
    bool dirty = true;
    uint32_t thumbs[SAVE_MENU_SLOTS][kThumbW * kThumbH];
    bool has_thumb[SAVE_MENU_SLOTS] = {};
};

// A view as the emulation thread last fetched it, for readers on other
// threads: copied in whole under the lock, so a copy is never half of one
// image and half of the next.
struct Published {
    bool shown = false;
    int height = 0;
    double top = 0;
    // The starting value matches no real count, so the first shown image is copied.
    uint64_t draws = ~0ull;  // the image's draw count when it was copied in
};

// Each view has a working image, drawn on demand by the emulation thread, and a published copy for
// other threads. Index 0 is the slot menu and 1 the rewind view in every array and call that takes
// an index.
struct Overlays {
    SaveMenu menu;
    char rewind_key[32] = "", menu_key[32] = "";
    uint32_t menu_px[kW * SAVE_MENU_HEIGHT];
    uint32_t rewind_px[kW * REWIND_VIEW_HEIGHT];
    uint64_t draws[2] = {};  // redraws of the slot menu (0) and the rewind view (1)
    std::mutex lock;  // guards pub and pub_px
    Published pub[2];
    uint32_t pub_menu_px[kW * SAVE_MENU_HEIGHT];
    uint32_t pub_rewind_px[kW * REWIND_VIEW_HEIGHT];
};
Overlays s_ov;

// The caller must hold the lock while it uses the returned buffer.
uint32_t* published_pixels(int index) { return index == 0 ? s_ov.pub_menu_px : s_ov.pub_rewind_px; }

// The image is copied only when it was redrawn since the last copy.
void publish(int index, const uint32_t* img, int height, double top) {
    std::lock_guard<std::mutex> hold(s_ov.lock);
    Published& p = s_ov.pub[index];
    // Hiding a view clears its height and top but leaves its pixels and draw count, so a view
    // shown again unchanged needs no new copy.
    p.shown = img != nullptr;
    p.height = img ? height : 0;
    p.top = img ? top : 0;
    // The top is updated on each call while the pixels are not, so a sliding strip costs no image
    // copy per step.
    if (img && p.draws != s_ov.draws[index]) {
        std::memcpy(published_pixels(index), img, size_t(kW) * size_t(height) * sizeof(uint32_t));
        p.draws = s_ov.draws[index];
    }
}

// At slide 0 the strip's top lies on the bottom edge of the menu-height area, just out of view; at
// slide 1 the whole strip stands above that edge.
double rewind_top(int height) { return double(SAVE_MENU_HEIGHT) - height * psx_rewind_slide(); }

// Clips to the image on all sides and overwrites without blending. With x0 = -3 and rw = 10,
// columns 0 to 6 are painted. The width w is also the row stride.
void fill_rect(uint32_t* px, int w, int h, int x0, int y0, int rw, int rh, uint32_t c) {
    for (int y = y0 < 0 ? 0 : y0; y < y0 + rh && y < h; ++y)
        for (int x = x0 < 0 ? 0 : x0; x < x0 + rw && x < w; ++x) px[y * w + x] = c;
}

// Points outside the image are dropped, which lets icons and thumbnails hang over an edge.
void put(uint32_t* px, int w, int h, int x, int y, uint32_t c) {
    if (x >= 0 && x < w && y >= 0 && y < h) px[y * w + x] = c;
}

// A 1- or n-pixel frame just outside the box x..x+bw-1, y..y+bh-1.
void frame_around(uint32_t* px, int w, int h, int x, int y, int bw, int bh, int t, uint32_t c) {
    // The top and bottom bars include the corners, so the side bars cover only the box height. For
    // x = 260, bw = 120 and t = 3 the top bar spans columns 257 to 382.
    fill_rect(px, w, h, x - t, y - t, bw + 2 * t, t, c);
    fill_rect(px, w, h, x - t, y + bh, bw + 2 * t, t, c);
    fill_rect(px, w, h, x - t, y, t, bh, c);
    fill_rect(px, w, h, x + bw, y, t, bh, c);
}

// Nearest-neighbour copy of a 128x96 thumbnail into a bw x bh box.
void blit_thumb(uint32_t* px, int w, int h, int x0, int y0, int bw, int bh, const uint32_t* thumb, bool opaque) {
    for (int dy = 0; dy < bh; ++dy)
        for (int dx = 0; dx < bw; ++dx) {
            // Integer scaling stays inside the source: in a 120 x 90 box, the last column 119
            // reads column 126 and the last row 89 reads row 94.
            const uint32_t c = thumb[(dy * kThumbH / bh) * kThumbW + dx * kThumbW / bw];
            // The slot menu asks for opaque so that a stored alpha cannot let the picture through;
            // the rewind strip keeps the thumbnail's own alpha.
            put(px, w, h, x0 + dx, y0 + dy, opaque ? (c | 0xFF000000u) : c);
        }
}

void icon_dpad(uint32_t* px, int w, int h, int x, int y) {
    for (int dy = 0; dy < 15; ++dy)
        for (int dx = 0; dx < 15; ++dx)
            if ((dx >= 5 && dx < 10) || (dy >= 5 && dy < 10)) put(px, w, h, x + dx, y + dy, 0xFFD7DCE6u);
}

// Two 45-degree lines of 11 points, each point a 2x2 block up and left of it.
void icon_confirm(uint32_t* px, int w, int h, int x, int y) {
    for (int i = 0; i <= 10; ++i)
        for (int b = 0; b < 4; ++b) {
            put(px, w, h, x + i - (b & 1), y + i - (b >> 1), 0xFF5FA8FFu);
            put(px, w, h, x + 10 - i - (b & 1), y + i - (b >> 1), 0xFF5FA8FFu);
        }
}

// The outline of a 13 x 13 square, two pixels thick: columns and rows 0, 1, 11 and 12.
void icon_save(uint32_t* px, int w, int h, int x, int y) {
    for (int dy = 0; dy < 13; ++dy)
        for (int dx = 0; dx < 13; ++dx)
            if (dx < 2 || dx > 10 || dy < 2 || dy > 10) put(px, w, h, x + dx, y + dy, 0xFFFF7EB6u);
}

// Takes a centre, unlike the other icons. Squared distance up to 64 fills a disc of radius 8, and
// up to 25 paints the middle with the background colour, leaving a ring. The caller must pass the
// colour already behind it, since pixels are overwritten.
void icon_back(uint32_t* px, int w, int h, int cx, int cy, uint32_t background) {
    for (int dy = -8; dy <= 8; ++dy)
        for (int dx = -8; dx <= 8; ++dx) {
            const int d = dx * dx + dy * dy;
            if (d <= 64) put(px, w, h, cx + dx, cy + dy, d <= 25 ? background : 0xFFFF6B6Bu);
        }
}

const char* key_or(const char* key, const char* fallback) { return key[0] ? key : fallback; }

// Redraws the whole strip from the history list. The selected card stays in place and the others
// are laid out by their distance from it, so moving the selection needs a redraw.
void draw_rewind_view() {
    Rewind& r = rewind_state();
    uint32_t* px = s_ov.rewind_px;
    const int h = REWIND_VIEW_HEIGHT;
    fill_rect(px, kW, h, 0, 0, kW, h, kRewindBack);
    overlay_draw_text(px, kW, h, 12, 8, "REWIND", kGold, 1);
    char text[96];
    // An empty history has no selected entry to read, so the counter line is replaced by a notice.
    if (r.count) {
        std::snprintf(text, sizeof text, "%d / %u   F%u", int(r.sel) + 1, r.count, r.entries[r.sel].tick);
        overlay_draw_text(px, kW, h, 120, 8, text, 0xFFE8E8E8u, 1);
    } else {
        overlay_draw_text(px, kW, h, 120, 8, "NO SNAPSHOTS YET", 0xFF888888u, 1);
    }
    icon_dpad(px, kW, h, 14, 156);
    overlay_draw_text(px, kW, h, 36, 159, "SEEK", kLabel, 1);
    icon_confirm(px, kW, h, 120, 158);
    overlay_draw_text(px, kW, h, 140, 159, "LOAD", kLabel, 1);
    icon_back(px, kW, h, 225, 163, kRewindBack);
    overlay_draw_text(px, kW, h, 240, 159, "CLOSE", kLabel, 1);
    std::snprintf(text, sizeof text, "%s MENU", key_or(s_ov.rewind_key, "F8"));
    overlay_draw_text(px, kW, h, 512, 159, text, 0xFFAAAAAAu, 1);
    for (uint32_t i = 0; i < r.count; ++i) {
        // The selected card covers columns 260 to 379, centred in 640. Its left neighbour starts
        // at 260 - 106 = 154 and ends at 249, ten pixels short of it.
        const int x = 260 + (int(i) - int(r.sel)) * 106;
        if (i == r.sel) {
            if (x < -120 || x > 639) continue;
            frame_around(px, kW, h, x, 20, 120, 90, 3, kGold);
            blit_thumb(px, kW, h, x, 20, 120, 90, r.entries[i].thumb, false);
        } else {
            // Small cards are 24 pixels narrower than the selected one, so those on the right
            // shift by that much to keep the same gap: 366 + 24 = 390, ten pixels past column 379.
            const int left = i < r.sel ? x : x + 24;
            // Cards fully off either side are skipped; those partly in view are clipped while
            // drawing.
            if (left < -96 || left > 639) continue;
            frame_around(px, kW, h, left, 28, 96, 72, 1, 0xFF3A3A3Au);
            blit_thumb(px, kW, h, left, 28, 96, 72, r.entries[i].thumb, false);
        }
    }
    r.panel_dirty = false;
    // The raised count tells publish that the pixels have changed.
    ++s_ov.draws[1];
}

// k is the row on screen, 0 to 2, and slot the save it shows. Tops fall at 58, 172 and 286; at 108
// high, cards leave a six-pixel gap and the last ends at 394, clear of the footer at 410.
void draw_slot_card(uint32_t* px, int k, int slot) {
    SaveMenu& m = s_ov.menu;
    const int h = SAVE_MENU_HEIGHT, top = 58 + 114 * k;
    const bool sel = slot == m.selected;
    fill_rect(px, kW, h, 28, top, 584, 108, sel ? 0xFF2B2830u : 0xFF191D27u);
    frame_around(px, kW, h, 29, top + 1, 582, 106, 1, sel ? kGold : 0xFF303746u);
    char text[64];
    std::snprintf(text, sizeof text, "SLOT %02d", slot + 1);
    overlay_draw_text(px, kW, h, 46, top + 18, text, sel ? kGold : 0xFFE2E5EBu, 1);
    if (m.has_thumb[slot]) {
        // 136 x 102 keeps the 4:3 shape of the thumbnail.
        blit_thumb(px, kW, h, 146, top + 3, 136, 102, m.thumbs[slot], true);
    } else {
        fill_rect(px, kW, h, 146, top + 3, 136, 102, 0xFF242A35u);
        frame_around(px, kW, h, 147, top + 4, 134, 100, 1, 0xFF3A4352u);
        overlay_draw_text(px, kW, h, 197, top + 46, "NEW", kGreyText, 1);
    }
    const uint32_t date_colour = sel ? 0xFFFFFFFFu : 0xFFB2B8C2u;
    int64_t mtime = 0;
    // The date is looked up apart from the thumbnail, so a save without a usable picture shows NEW
    // in the box but still its date beside it.
    if (savestate_slot_mtime(slot, &mtime)) {
        const std::time_t t = std::time_t(mtime);
        std::tm local{};
        localtime_r(&t, &local);
        std::strftime(text, sizeof text, "%Y-%m-%d %H:%M", &local);
    } else {
        std::snprintf(text, sizeof text, "NEW SLOT");
    }
    overlay_draw_text(px, kW, h, 306, top + 42, text, date_colour, 1);
    const int disc = savestate_slot_disc(slot);
    // The disc is named only when it is known and differs from the current scope, so saves for the
    // current disc carry no label.
    if (disc > 0 && disc != savestate_disc_scope()) {
        std::snprintf(text, sizeof text, "DISC %d", disc);
        overlay_draw_text(px, kW, h, 306, top + 62, text, date_colour, 1);
    }
    if (sel) overlay_draw_text(px, kW, h, 524, top + 82, "SELECT", kGold, 1);
}

// Reads the thumbnails of all slots, not just the three on screen, on each redraw. This is why the
// dirty flag must stay clear while nothing changes.
void draw_slot_menu() {
    SaveMenu& m = s_ov.menu;
    uint32_t* px = s_ov.menu_px;
    const int h = SAVE_MENU_HEIGHT;
    fill_rect(px, kW, h, 0, 0, kW, h, 0xFF0F1118u);
    fill_rect(px, kW, h, 0, 0, kW, 46, 0xFF171B25u);
    overlay_draw_text(px, kW, h, 24, 14, "SAVE STATES", kGold, 2);
    char text[128];
    std::snprintf(text, sizeof text, "%s MENU", key_or(s_ov.menu_key, "F7"));
    overlay_draw_text(px, kW, h, 432, 18, text, 0xFFB8BDC8u, 1);
    // A thumbnail that is missing, short or damaged is none: the card says NEW.
    for (int s = 0; s < SAVE_MENU_SLOTS; ++s) m.has_thumb[s] = savestate_read_thumb(s, m.thumbs[s], kThumbW, kThumbH);
    // Keeps the selection on the middle card except at the ends. Slot index 4 gives first = 3;
    // index 0 would give -1 and is held at 0; the last index puts the selection on the bottom
    // card. At least three slots are needed.
    int first = m.selected - 1;
    first = first < 0 ? 0 : first > SAVE_MENU_SLOTS - 3 ? SAVE_MENU_SLOTS - 3 : first;
    std::snprintf(text, sizeof text, "%02d-%02d / %02d", first + 1, first + 3, SAVE_MENU_SLOTS);
    overlay_draw_text(px, kW, h, 24, 42, text, 0xFF7F8796u, 1);
    for (int k = 0; k < 3; ++k) draw_slot_card(px, k, first + k);
    fill_rect(px, kW, h, 0, 410, kW, 70, 0xFF171B25u);
    const bool off = m.unavailable[0] != 0;
    icon_dpad(px, kW, h, 34, 426);
    overlay_draw_text(px, kW, h, 56, 428, "SLOT", kLabel, 1);
    icon_confirm(px, kW, h, 136, 428);
    overlay_draw_text(px, kW, h, 156, 428, "LOAD", off ? kGreyText : kLabel, 1);
    icon_save(px, kW, h, 233, 427);
    overlay_draw_text(px, kW, h, 254, 428, "SAVE", off ? kGreyText : kLabel, 1);
    icon_back(px, kW, h, 337, 433, 0xFF171B25u);
    overlay_draw_text(px, kW, h, 352, 428, "BACK", kLabel, 1);
    if (off) overlay_draw_text(px, kW, h, 32, 454, m.unavailable, kGold, 1);
    else
        overlay_draw_text(px, kW, h, 32, 454, "KEYS: ARROWS SLOT  ENTER/L LOAD  SHIFT+ENTER/S SAVE  ESC BACK",
                          0xFFB8BDC8u, 1);
    m.dirty = false;
    ++s_ov.draws[0];
}

}  // namespace

// Lower case is folded to upper, and codes outside 32 to 90 become a question mark. Null text
// draws nothing. There is no wrapping: each character advances 8 * scale pixels, and what falls
// outside the image is clipped.
void overlay_draw_text(uint32_t* px, int w, int h, int x, int y, const char* text, uint32_t argb, int scale) {
    for (int i = 0; text && text[i]; ++i) {
        int c = static_cast<unsigned char>(text[i]);
        if (c >= 'a' && c <= 'z') c -= 32;
        if (c < 32 || c > 90) c = '?';
        const uint8_t* g = host_font8x8_glyph(c);
        const int gx = x + i * 8 * scale;
        for (int row = 0; g && row < 8; ++row)
            for (int bit = 0; bit < 8; ++bit)
                if (g[row] >> bit & 1) fill_rect(px, w, h, gx + bit * scale, y + row * scale, scale, scale, argb);
    }
}

// A null label is stored as empty, which brings back the F8 or F7 default when drawn. Both views
// show a label, so both are marked for redraw.
void psx_overlay_set_key_labels(const char* rewind_key, const char* menu_key) {
    std::snprintf(s_ov.rewind_key, sizeof s_ov.rewind_key, "%s", rewind_key ? rewind_key : "");
    std::snprintf(s_ov.menu_key, sizeof s_ov.menu_key, "%s", menu_key ? menu_key : "");
    s_ov.menu.dirty = true;
    rewind_state().panel_dirty = true;
}

bool psx_savestate_menu_set_state(bool open, int selected) {
    SaveMenu& m = s_ov.menu;
    // Clamped before the comparison, so asking again for a slot beyond the end does not cause a
    // redraw.
    selected = selected < 0 ? 0 : selected >= SAVE_MENU_SLOTS ? SAVE_MENU_SLOTS - 1 : selected;
    if (open != m.open || selected != m.selected) m.dirty = true;
    m.open = open;
    m.selected = selected;
    return m.open;
}

// Returns 1 only when the stored text changes. The new text is cut to the field's size before
// comparing, so repeating an overlong message counts as no change.
int psx_savestate_menu_set_unavailable(const char* text) {
    SaveMenu& m = s_ov.menu;
    char next[sizeof m.unavailable];
    std::snprintf(next, sizeof next, "%s", text ? text : "");
    if (std::strcmp(next, m.unavailable) == 0) return 0;
    std::memcpy(m.unavailable, next, sizeof next);
    m.dirty = true;
    return 1;
}

void psx_savestate_menu_get_state(bool* open, int* selected, bool* has_unavailable) {
    if (open) *open = s_ov.menu.open;
    if (selected) *selected = s_ov.menu.selected;
    if (has_unavailable) *has_unavailable = s_ov.menu.unavailable[0] != 0;
}

// Thumbnails and dates are read only during a redraw, so a save made while the menu is open
// appears only after this call.
void psx_savestate_menu_note_slots_changed() { s_ov.menu.dirty = true; }
bool psx_savestate_menu_needs_present() { return s_ov.menu.open; }

// Draws only if open and dirty. The pixels handed out are the working image, which the next redraw
// overwrites, so other threads must use psx_overlay_view_copy.
bool psx_savestate_menu_overlay_image(const uint32_t** pixels, int* width, int* height) {
    const bool open = s_ov.menu.open;
    if (open && s_ov.menu.dirty) draw_slot_menu();
    if (pixels) *pixels = open ? s_ov.menu_px : nullptr;
    if (width) *width = open ? kW : 0;
    if (height) *height = open ? SAVE_MENU_HEIGHT : 0;
    // Also called when closed, so readers on other threads learn that the menu has gone.
    publish(0, open ? s_ov.menu_px : nullptr, SAVE_MENU_HEIGHT, 0);
    return open;
}

bool psx_rewind_overlay_image(const uint32_t** pixels, int* width, int* height) {
    // The small threshold treats the last trace of a closing slide as hidden.
    const bool shown = psx_rewind_slide() > 0.01;
    if (shown && rewind_state().panel_dirty) draw_rewind_view();
    if (pixels) *pixels = shown ? s_ov.rewind_px : nullptr;
    if (width) *width = shown ? kW : 0;
    if (height) *height = shown ? REWIND_VIEW_HEIGHT : 0;
    publish(1, shown ? s_ov.rewind_px : nullptr, REWIND_VIEW_HEIGHT, rewind_top(REWIND_VIEW_HEIGHT));
    return shown;
}

// A present is owed while either view shows or the strip still moves.
bool psx_overlays_active() { return psx_savestate_menu_needs_present() || psx_rewind_needs_present(); }

namespace {

// Straight alpha over an opaque result. Adding 127 rounds to nearest: source 200 over 100 at alpha
// 128 gives (25600 + 12700 + 127) / 255 = 150.
uint32_t blend(uint32_t dst, uint32_t src) {
    const uint32_t a = src >> 24;
    if (a == 0xFF) return src | 0xFF000000u;
    uint32_t out = 0xFF000000u;
    for (int sh = 0; sh < 24; sh += 8) {
        const uint32_t s = src >> sh & 0xFF, d = dst >> sh & 0xFF;
        out |= ((s * a + d * (255 - a) + 127) / 255) << sh;
    }
    return out;
}

// An overlay image placed at logical (0, top) of the 640 x 480 area, scaled
// by nearest neighbour onto the picture.
void place(uint32_t* px, int w, int h, int stride, const uint32_t* img, int ih, double top) {
    for (int y = 0; y < h; ++y) {
        // Samples at pixel centres. For a picture 960 rows high with top 0, rows 0 and 1 read
        // image row 0 and rows 2 and 3 read row 1.
        const int ly = int((y + 0.5) * 480.0 / h - top);
        if (ly < 0 || ly >= ih) continue;
        for (int x = 0; x < w; ++x) {
            // The centre of the last column still maps below 640, so lx needs no range check.
            const int lx = int((x + 0.5) * 640.0 / w);
            px[size_t(y) * stride + x] = blend(px[size_t(y) * stride + x], img[ly * kW + lx]);
        }
    }
}

}  // namespace

// Asking for a view may redraw and publish it, so this belongs on the emulation thread. An unknown
// index reports a hidden view with null pixels and zero height.
bool psx_overlay_view(int index, const uint32_t** pixels, int* height, double* top) {
    const uint32_t* img = nullptr;
    int iw = 0, ih = 0;
    bool shown = false;
    double at = 0;
    if (index == 0) {
        shown = psx_savestate_menu_overlay_image(&img, &iw, &ih);
    } else if (index == 1) {
        shown = psx_rewind_overlay_image(&img, &iw, &ih);
        at = rewind_top(ih);
    }
    if (pixels) *pixels = shown ? img : nullptr;
    if (height) *height = shown ? ih : 0;
    if (top) *top = at;
    return shown;
}

// The reader for other threads: it touches only the published copy, under the lock. Capacity
// counts pixels, not bytes. The outputs are zeroed first, so a false return leaves no stale size
// or position.
bool psx_overlay_view_copy(int index, uint32_t* dst, int capacity, int* height, double* top) {
    if (height) *height = 0;
    if (top) *top = 0;
    if (index < 0 || index > 1) return false;
    std::lock_guard<std::mutex> hold(s_ov.lock);
    const Published& p = s_ov.pub[index];
    if (!p.shown || !dst || capacity < kW * p.height) return false;
    std::memcpy(dst, published_pixels(index), size_t(kW) * size_t(p.height) * sizeof(uint32_t));
    if (height) *height = p.height;
    if (top) *top = p.top;
    return true;
}

// Blends into the caller's picture in place, with stride in pixels. The menu goes on first, so the
// rewind strip lies over it where both show.
void psx_overlays_composite(uint32_t* px, int w, int h, int stride) {
    if (!px || w <= 0 || h <= 0 || stride < w) return;
    for (int i = 0; i < 2; ++i) {
        const uint32_t* img = nullptr;
        int ih = 0;
        double top = 0;
        if (psx_overlay_view(i, &img, &ih, &top)) place(px, w, h, stride, img, ih, top);
    }
}
