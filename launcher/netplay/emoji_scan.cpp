// Emoji sequences in UTF-8 text, the flag sheet and the colour-font backend.
// This build has no colour-emoji font to draw with, so the backend is "none":
// only flags from the sheet become pictures, everything else stays text.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "morvek_emoji.h"
#include "psx_host_image.h"

namespace {

// One code point at `p` (U+FFFD and length 1 when malformed or cut).
uint32_t utf8_decode(const unsigned char* p, size_t left, size_t* len) {
    *len = 1;
    // Reports U+FFFD with length 1 at the end of the data, so a caller that steps by *len always
    // moves on.
    if (!left) return 0xFFFD;
    const unsigned c = p[0];
    if (c < 0x80) return c;
    size_t n;
    uint32_t cp;
    // n counts the continuation bytes still to come, and cp starts with the payload bits of the
    // lead byte.
    if ((c & 0xE0) == 0xC0) n = 1, cp = c & 0x1F;
    else if ((c & 0xF0) == 0xE0) n = 2, cp = c & 0x0F;
    else if ((c & 0xF8) == 0xF0) n = 3, cp = c & 0x07;
    else return 0xFFFD;
    // The lead byte and its n followers need n + 1 bytes. E2 98 with 2 bytes left has n = 2 and is
    // refused, so nothing past the end is read.
    if (n >= left) return 0xFFFD;
    for (size_t i = 1; i <= n; ++i) {
        if ((p[i] & 0xC0) != 0x80) return 0xFFFD;
        // Each continuation byte adds six bits: E2 98 80 goes 0x2, 0x98, 0x2600.
        cp = (cp << 6) | (p[i] & 0x3F);
    }
    *len = n + 1;
    return cp;
}

// Both ends are inclusive; a single code point is stored as lo == hi.
struct Range {
    uint32_t lo, hi;
};

// Shown as emoji by default.
constexpr Range kSetA[] = {
    {0x231A, 0x231B},   {0x23E9, 0x23EC},   {0x23F0, 0x23F0},   {0x23F3, 0x23F3},   {0x25FD, 0x25FE},
    {0x2614, 0x2615},   {0x2648, 0x2653},   {0x267F, 0x267F},   {0x2693, 0x2693},   {0x26A1, 0x26A1},
    {0x26AA, 0x26AB},   {0x26BD, 0x26BE},   {0x26C4, 0x26C5},   {0x26CE, 0x26CE},   {0x26D4, 0x26D4},
    {0x26EA, 0x26EA},   {0x26F2, 0x26F3},   {0x26F5, 0x26F5},   {0x26FA, 0x26FA},   {0x26FD, 0x26FD},
    {0x2705, 0x2705},   {0x270A, 0x270B},   {0x2728, 0x2728},   {0x274C, 0x274C},   {0x274E, 0x274E},
    {0x2753, 0x2755},   {0x2757, 0x2757},   {0x2795, 0x2797},   {0x27B0, 0x27B0},   {0x27BF, 0x27BF},
    {0x2B1B, 0x2B1C},   {0x2B50, 0x2B50},   {0x2B55, 0x2B55},   {0x1F004, 0x1F004}, {0x1F0CF, 0x1F0CF},
    {0x1F18E, 0x1F18E}, {0x1F191, 0x1F19A}, {0x1F201, 0x1F201}, {0x1F21A, 0x1F21A}, {0x1F22F, 0x1F22F},
    {0x1F232, 0x1F236}, {0x1F238, 0x1F23A}, {0x1F250, 0x1F251}, {0x1F300, 0x1F64F}, {0x1F680, 0x1F6FF},
    {0x1F7E0, 0x1F7EB}, {0x1F900, 0x1F9FF}, {0x1FA70, 0x1FAFF},
};

// Text by default; emoji only with U+FE0F.
constexpr Range kSetB[] = {
    {0x00A9, 0x00A9},   {0x00AE, 0x00AE},   {0x203C, 0x203C},   {0x2049, 0x2049},   {0x2122, 0x2122}, {0x2139, 0x2139},
    {0x2194, 0x2199},   {0x21A9, 0x21AA},   {0x2328, 0x2328},   {0x23CF, 0x23CF},   {0x23ED, 0x23EF}, {0x23F1, 0x23F2},
    {0x23F8, 0x23FA},   {0x24C2, 0x24C2},   {0x25AA, 0x25AB},   {0x25B6, 0x25B6},   {0x25C0, 0x25C0}, {0x25FB, 0x25FC},
    {0x2600, 0x2604},   {0x260E, 0x260E},   {0x2611, 0x2611},   {0x2618, 0x2618},   {0x261D, 0x261D}, {0x2620, 0x2620},
    {0x2622, 0x2623},   {0x2626, 0x2626},   {0x262A, 0x262A},   {0x262E, 0x262F},   {0x2638, 0x263A}, {0x2640, 0x2640},
    {0x2642, 0x2642},   {0x265F, 0x2660},   {0x2663, 0x2663},   {0x2665, 0x2666},   {0x2668, 0x2668}, {0x267B, 0x267B},
    {0x267E, 0x267E},   {0x2692, 0x2692},   {0x2694, 0x2697},   {0x2699, 0x2699},   {0x269B, 0x269C}, {0x26A0, 0x26A0},
    {0x26A2, 0x26A7},   {0x26B0, 0x26B1},   {0x26C8, 0x26CD},   {0x26CF, 0x26CF},   {0x26D1, 0x26D1}, {0x26D3, 0x26D3},
    {0x26E9, 0x26E9},   {0x26EB, 0x26F1},   {0x26F4, 0x26F4},   {0x26F7, 0x26F9},   {0x2702, 0x2704}, {0x2708, 0x2709},
    {0x270C, 0x270D},   {0x270F, 0x270F},   {0x2712, 0x2712},   {0x2714, 0x2714},   {0x2716, 0x2716}, {0x271D, 0x271D},
    {0x2721, 0x2721},   {0x2733, 0x2734},   {0x2744, 0x2744},   {0x2747, 0x2747},   {0x2763, 0x2764}, {0x27A1, 0x27A1},
    {0x2934, 0x2935},   {0x2B05, 0x2B07},   {0x3030, 0x3030},   {0x303D, 0x303D},   {0x3297, 0x3297}, {0x3299, 0x3299},
    {0x1F170, 0x1F171}, {0x1F17E, 0x1F17F}, {0x1F202, 0x1F202}, {0x1F237, 0x1F237},
};

template <size_t N>
bool in(const Range (&set)[N], uint32_t cp) {
    for (const Range& r : set)
        if (cp >= r.lo && cp <= r.hi) return true;
    return false;
}

// The five skin tone modifiers. They also lie inside kSetA's 0x1F300..0x1F64F, so a modifier
// standing alone is an element too.
bool is_skin(uint32_t cp) { return cp >= 0x1F3FB && cp <= 0x1F3FF; }
// The 26 regional indicators, A to Z in order; a pair of them spells a country code.
bool is_regional(uint32_t cp) { return cp >= 0x1F1E6 && cp <= 0x1F1FF; }

// A borrowed view of the text, which must outlive it. Reading at or past n yields U+FFFD with
// length 1 instead of touching memory.
struct Cursor {
    const unsigned char* p;
    size_t n;
    uint32_t at(size_t off, size_t* len) const { return utf8_decode(p + off, off < n ? n - off : 0, len); }
};

// An element at `off`: its length in bytes, 0 when none starts there.
size_t scan_element(const Cursor& c, size_t off) {
    if (off >= c.n) return 0;
    size_t len;
    const uint32_t cp = c.at(off, &len);
    size_t end = off + len, l2;
    // Keycaps: a digit, # or * is an element only when U+20E3 follows, with or without U+FE0F
    // between them. "1" FE0F 20E3 gives 1 + 3 + 3 = 7 bytes, while a plain "1" gives 0 and stays
    // text.
    if (cp == '#' || cp == '*' || (cp >= '0' && cp <= '9')) {
        if (end < c.n && c.at(end, &l2) == 0xFE0F) end += l2;
        if (end < c.n && c.at(end, &l2) == 0x20E3) return end + l2 - off;
        return 0;
    }
    // Indicators pair up from the left: three in a row scan as one element of 8 bytes and then a
    // lone one of 4.
    if (is_regional(cp)) {
        if (end < c.n && is_regional(c.at(end, &l2))) end += l2;
        return end - off;
    }
    if (in(kSetA, cp)) {
        if (end < c.n && c.at(end, &l2) == 0xFE0F) end += l2;
        // The test on cp keeps two modifiers in a row as two elements instead of one tinting the
        // other.
        if (!is_skin(cp) && end < c.n && is_skin(c.at(end, &l2))) end += l2;
        // A tag run counts only with its terminator.
        size_t t = end;
        // t runs ahead while end stays behind the base, so an unfinished tag run falls back to the
        // base emoji alone. A black flag with five tags and the terminator takes 7 * 4 = 28 bytes.
        bool tags = false;
        while (t < c.n) {
            const uint32_t tc = c.at(t, &l2);
            // The terminator closes the element only after at least one tag; directly after the
            // base it is left outside.
            if (tc >= 0xE0020 && tc <= 0xE007E) t += l2, tags = true;
            else if (tc == 0xE007F && tags) return t + l2 - off;
            else break;
        }
        return end - off;
    }
    if (in(kSetB, cp)) {
        // Without the selector these stay text. U+2764 alone gives 0, and with U+FE0F it gives 3 +
        // 3 = 6 bytes.
        if (end >= c.n || c.at(end, &l2) != 0xFE0F) return 0;
        end += l2;
        if (end < c.n && is_skin(c.at(end, &l2))) end += l2;
        return end - off;
    }
    return 0;
}

// The flag sheet.
std::vector<uint8_t> g_sheet;
// A zero g_sheet_w means that no sheet is loaded; the flag functions test it before they use the
// cells.
int g_sheet_w = 0, g_cell_w = 0, g_cell_h = 0;
// Whether a cell holds a picture, indexed by first letter * 26 + second letter: "JP" is 9 * 26 +
// 15 = 249.
bool g_present[676];

int letter_index(char c) {
    if (c >= 'a' && c <= 'z') return c - 'a';
    if (c >= 'A' && c <= 'Z') return c - 'A';
    return -1;
}

}  // namespace

extern "C" {

// Finds the first sequence at or after `from`, which should lie on a character boundary. The
// outputs are written only when it returns 1.
int morvek_emoji_scan(const char* text, size_t length, size_t from, size_t* out_start, size_t* out_length) {
    if (!text || !out_start || !out_length) return 0;
    const Cursor c{reinterpret_cast<const unsigned char*>(text), length};
    for (size_t off = from; off < length;) {
        size_t el = scan_element(c, off);
        if (!el) {
            size_t len;
            c.at(off, &len);
            // Steps over a whole character, so the next attempt does not begin inside it; a
            // malformed byte is passed singly.
            off += len;
            continue;
        }
        size_t end = off + el, l2;
        // U+200D glues elements into one sequence, as in man, joiner, woman: 4 + 3 + 4 = 11 bytes.
        // A joiner with no element behind it stays outside the sequence.
        while (end < length && c.at(end, &l2) == 0x200D) {
            const size_t next = scan_element(c, end + l2);
            if (!next) break;
            end += l2 + next;
        }
        *out_start = off;
        *out_length = end - off;
        return 1;
    }
    return 0;
}

// Pixels must come from malloc, as morvek_emoji_flags_render makes them. Clearing the pointer
// turns a second call into free(nullptr), which does nothing.
void morvek_emoji_free(MorvekEmojiBitmap* bitmap) {
    if (!bitmap) return;
    std::free(bitmap->pixels);
    bitmap->pixels = nullptr;
    bitmap->width = bitmap->height = 0;
}

int morvek_emoji_render_freetype(const char*, size_t, int, MorvekEmojiBitmap*) { return 0; }
const char* morvek_emoji_freetype_name(void) { return "none"; }
const char* morvek_emoji_backend_name(void) { return morvek_emoji_freetype_name(); }
// With 0 here, morvek_emoji_render gives up on whatever the flag sheet does not hold, and callers
// keep the text.
int morvek_emoji_backend_available(void) { return 0; }

// Converts premultiplied BGRA to straight RGBA in place; each pixel is read into locals before its
// bytes are overwritten.
void morvek_emoji_bgra_to_straight(uint8_t* px, size_t count) {
    if (!px) return;
    for (size_t i = 0; i < count; ++i, px += 4) {
        const unsigned b = px[0], g = px[1], r = px[2], a = px[3];
        // At alpha 255 the division would change nothing and at 0 it is impossible, so only red
        // and blue swap.
        if (a == 0 || a == 255) {
            px[0] = uint8_t(r), px[2] = uint8_t(b);
            continue;
        }
        // Undoes the premultiplication: 64 at alpha 128 becomes 64 * 255 / 128 = 127. The clamp
        // catches a colour larger than its alpha, which would overflow the byte.
        auto un = [a](unsigned v) { return uint8_t(std::min(255u, v * 255u / a)); };
        px[0] = un(r), px[1] = un(g), px[2] = un(b);
    }
}

// The sheet is tried before the backend. On success the caller owns the pixels and releases them
// with morvek_emoji_free.
int morvek_emoji_render(const char* text, size_t length, int pixel_size, MorvekEmojiBitmap* bitmap) {
    if (!text || !length || pixel_size <= 0 || !bitmap) return 0;
    *bitmap = MorvekEmojiBitmap{};
    char a, b;
    if (morvek_emoji_flags_code(text, length, &a, &b) && morvek_emoji_flags_has(a, b))
        return morvek_emoji_flags_render(a, b, pixel_size, bitmap);
    if (!morvek_emoji_backend_available()) return 0;
    return morvek_emoji_render_freetype(text, length, pixel_size, bitmap);
}

int morvek_emoji_flags_load_rgba(const uint8_t* rgba, int width, int height) {
    // Both sides must divide into 26 equal cells: 1040 x 780 gives cells of 40 x 30. A refused
    // image leaves the previous sheet in place.
    if (!rgba || width < 26 || height < 26 || width % 26 || height % 26) return 0;
    // Copies the pixels, so the caller may free its buffer; that must hold width * height * 4
    // bytes.
    g_sheet.assign(rgba, rgba + size_t(width) * height * 4);
    g_sheet_w = width;
    g_cell_w = width / 26, g_cell_h = height / 26;
    // A cell counts as present once one pixel has some alpha. A fully clear cell means no flag for
    // that code.
    for (int cell = 0; cell < 676; ++cell) {
        const int x0 = (cell % 26) * g_cell_w, y0 = (cell / 26) * g_cell_h;
        bool any = false;
        for (int y = y0; y < y0 + g_cell_h && !any; ++y)
            for (int x = x0; x < x0 + g_cell_w && !any; ++x) any = g_sheet[(size_t(y) * width + x) * 4 + 3] != 0;
        g_present[cell] = any;
    }
    return 1;
}

int morvek_emoji_flags_load(const char* path) {
    if (!path || !*path) return 0;
    // The sheet is 26 x 26 flag cells of a few dozen pixels each.
    constexpr HostImageLimits kSheet{HOST_IMAGE_PNG | HOST_IMAGE_JPEG | HOST_IMAGE_TGA, 64u << 20, 16384, 16777216};
    HostImage image;
    if (!host_image_load(path, "flag sheet", kSheet, &image)) return 0;
    const int ok = morvek_emoji_flags_load_rgba(image.rgba.data(), image.width, image.height);
    return ok;
}

int morvek_emoji_flags_available(void) { return g_sheet_w > 0; }

int morvek_emoji_flags_has(char l1, char l2) {
    const int a = letter_index(l1), b = letter_index(l2);
    // The order matters: letter_index gives -1 for a non-letter, which must be ruled out before it
    // indexes g_present.
    return a >= 0 && b >= 0 && g_sheet_w > 0 && g_present[a * 26 + b];
}

int morvek_emoji_flags_code(const char* text, size_t length, char* l1, char* l2) {
    // Two regional indicators take exactly 4 bytes each, so a longer sequence is no flag code.
    if (!text || length != 8) return 0;
    const Cursor c{reinterpret_cast<const unsigned char*>(text), length};
    size_t n1, n2;
    // The second read happens only if the first character took 4 bytes; otherwise offset 4 would
    // not be where the second one starts.
    const uint32_t a = c.at(0, &n1), b = n1 == 4 ? c.at(4, &n2) : 0;
    if (n1 != 4 || !is_regional(a) || !is_regional(b)) return 0;
    if (l1) *l1 = char('A' + (a - 0x1F1E6));
    if (l2) *l2 = char('A' + (b - 0x1F1E6));
    return 1;
}

// Scales one cell to `size` rows by averaging the source box under each output pixel, and keeps
// the cell's aspect ratio.
int morvek_emoji_flags_render(char l1, char l2, int size, MorvekEmojiBitmap* bitmap) {
    if (!bitmap || size <= 0 || !morvek_emoji_flags_has(l1, l2)) return 0;
    const int cell = letter_index(l1) * 26 + letter_index(l2);
    const int cx = (cell % 26) * g_cell_w, cy = (cell / 26) * g_cell_h;
    // Rounds to the nearest width: a 40 x 30 cell at size 20 gives (1600 + 30) / 60 = 27. 64-bit
    // arithmetic keeps the product from overflowing.
    const int w = int((int64_t(g_cell_w) * size * 2 + g_cell_h) / (2 * g_cell_h));
    if (w <= 0) return 0;
    uint8_t* out = static_cast<uint8_t*>(std::malloc(size_t(w) * size * 4));
    if (!out) return 0;
    for (int y = 0; y < size; ++y) {
        const int r0 = int(int64_t(y) * g_cell_h / size);
        // The box has at least one row even when enlarging. With 30 rows shrunk to 20, y = 1
        // covers rows 1 and 2; grown to 60, y = 0 would cover none without the + 1.
        const int r1 = std::min(g_cell_h, std::max(int(int64_t(y + 1) * g_cell_h / size), r0 + 1));
        for (int x = 0; x < w; ++x) {
            const int c0 = int(int64_t(x) * g_cell_w / w);
            const int c1 = std::min(g_cell_w, std::max(int(int64_t(x + 1) * g_cell_w / w), c0 + 1));
            double sum[3] = {0, 0, 0}, weights = 0;
            int count = 0;
            for (int sy = r0; sy < r1; ++sy)
                for (int sx = c0; sx < c1; ++sx) {
                    const uint8_t* s = &g_sheet[(size_t(cy + sy) * g_sheet_w + cx + sx) * 4];
                    // Colours are weighted by alpha, so clear pixels do not darken the edges. One
                    // opaque red and one clear pixel average to full red at alpha 128.
                    const double wgt = s[3] / 255.0;
                    for (int k = 0; k < 3; ++k) sum[k] += s[k] * wgt;
                    weights += wgt, ++count;
                }
            uint8_t* d = out + (size_t(y) * w + x) * 4;
            // With no alpha in the box there is no colour to divide out; the pixel is written
            // clear because malloc left it unset.
            if (!count || weights <= 0) {
                d[0] = d[1] = d[2] = d[3] = 0;
                continue;
            }
            for (int k = 0; k < 3; ++k) d[k] = uint8_t(std::lround(sum[k] / weights));
            d[3] = uint8_t(std::lround(weights / count * 255.0));
        }
    }
    // The bitmap is filled only here, so a failed call leaves it as it was, and ownership of `out`
    // passes to the caller.
    bitmap->width = w, bitmap->height = size, bitmap->pixels = out;
    return 1;
}

}  // extern "C"
