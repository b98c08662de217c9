// The menu drawn into an ARGB buffer with integer arithmetic only: backdrop,
// panel, title, rows, footer, status line and toast. The same layout serves
// pointer hit testing.
#include <cstdio>
#include <cstring>

#include "launcher_theme.h"
#include "psx_runtime_ui.h"

namespace {

// 5x7 glyphs for codes 32..95; row r is bits 5r..5r+4, bit 4 the left column.
constexpr uint64_t kSubst = 0x100420A2EULL;
// A glyph is 7 rows of 5 bits, 35 in all, so an entry needs more than 32 bits. The index is the
// character code minus 32, which makes the order of the entries part of the lookup in glyph().
constexpr uint64_t kGlyphs[64] = {
    0x0,         0x100421084, 0x100420A2E, 0x15F52BEA,  0x100420A2E, 0x460821051, 0x100420A2E, 0x884,
    0x88842082,  0x208210888, 0x100420A2E, 0x84F9080,   0x10C600000, 0xF8000,     0x18C000000, 0x410820841,
    0x3A39ACE2E, 0x388421184, 0x7D041062E, 0x78217043E, 0x85F928C2,  0x7821F421F, 0x3A31F420E, 0x21082083F,
    0x3A317462E, 0x38217C62E, 0x8401080,   0x100420A2E, 0x88882082,  0x1F07C00,   0x208208888, 0x10041062E,
    0x100420A2E, 0x4631FC62E, 0x7A31F463E, 0x3A308422E, 0x7A318C63E, 0x7E10F421F, 0x4210F421F, 0x3E31BC22E,
    0x4631FC631, 0x38842108E, 0x325210847, 0x4654C5251, 0x7E1084210, 0x4631AD771, 0x46319D731, 0x3A318C62E,
    0x4210F463E, 0x36558C62E, 0x4654F463E, 0x78217420F, 0x10842109F, 0x3A318C631, 0x11518C631, 0x2AB5AC631,
    0x462A22A31, 0x108422A31, 0x7E082083F, 0x39084210E, 0x100420A2E, 0x38421084E, 0x100420A2E, 0x7C0000000,
};

// Lower case is folded onto upper case because the table stops at code 95: 'a' (97) becomes 65 and
// reads entry 33. Codes outside the table, such as a tab or '{', give kSubst, so the index never
// leaves the array.
uint64_t glyph(unsigned char c) {
    if (c >= 'a' && c <= 'z') c = char(c - 32);
    if (c >= 32 && c <= 95) return kGlyphs[c - 32];
    return kSubst;
}

// A borrowed view of the caller's pixels. The pitch counts bytes, not pixels, and may exceed 4 *
// w, so line() steps through a byte pointer before casting back.
struct Target {
    uint32_t* px;
    int w, h, pitch;
    uint32_t* line(int y) const {
        return reinterpret_cast<uint32_t*>(reinterpret_cast<uint8_t*>(px) + size_t(y) * pitch);
    }
};

// Turns colour channels in the range 0..1 into 0xRRGGBB, truncating, so 0.5 becomes 127. The
// fourth component is ignored and the top byte stays zero; rect() takes its opacity as a separate
// argument.
uint32_t pack(const float c[4]) {
    auto ch = [](float v) { return uint32_t(int(v * 255.0f)) & 0xFF; };
    return (ch(c[0]) << 16) | (ch(c[1]) << 8) | ch(c[2]);
}

// The single place where pixels are written, so its clipping to the target covers text, outlines
// and panels alike. An empty or fully clipped rectangle draws nothing. Below alpha 255 the colour
// is mixed with what is already there: white at 128 over black gives 255 * 128 / 255 = 128. The
// written pixel is opaque in either case.
void rect(const Target& t, int x, int y, int w, int h, uint32_t rgb, int alpha) {
    int x0 = x < 0 ? 0 : x, y0 = y < 0 ? 0 : y;
    int x1 = x + w > t.w ? t.w : x + w, y1 = y + h > t.h ? t.h : y + h;
    if (x0 >= x1 || y0 >= y1) return;
    const uint32_t sr = (rgb >> 16) & 0xFF, sg = (rgb >> 8) & 0xFF, sb = rgb & 0xFF;
    for (int yy = y0; yy < y1; ++yy) {
        uint32_t* p = t.line(yy);
        if (alpha >= 255) {
            for (int xx = x0; xx < x1; ++xx) p[xx] = 0xFF000000u | rgb;
            continue;
        }
        const uint32_t a = uint32_t(alpha < 0 ? 0 : alpha), ia = 255 - a;
        for (int xx = x0; xx < x1; ++xx) {
            const uint32_t d = p[xx];
            const uint32_t r = (sr * a + ((d >> 16) & 0xFF) * ia) / 255, g = (sg * a + ((d >> 8) & 0xFF) * ia) / 255,
                           b = (sb * a + (d & 0xFF) * ia) / 255;
            p[xx] = 0xFF000000u | (r << 16) | (g << 8) | b;
        }
    }
}

// The four bars lie inside the given rectangle, so an outline never grows past its box. They
// overlap at the corners, which doesn't show because they are drawn opaque.
void outline(const Target& t, int x, int y, int w, int h, int th, uint32_t rgb) {
    rect(t, x, y, w, th, rgb, 255);
    rect(t, x, y + h - th, w, th, rgb, 255);
    rect(t, x, y, th, h, rgb, 255);
    rect(t, x + w - th, y, th, h, rgb, 255);
}

// Each ASCII character advances six units, five of glyph and one of gap, and the gap after the
// last one is counted too: "AB" at scale 2 is 24. Bytes from 128 up are left out, as in
// draw_text(), so measured and drawn widths agree. Null measures 0. At scale 1, dividing by 6
// gives the character count.
int text_width(const char* s, int scale) {
    int n = 0;
    for (; s && *s; ++s)
        if ((unsigned char)*s < 128) ++n;
    return n * 6 * scale;
}

// Room for three lines of 127 characters and a terminator; the max_lines passed to wrap_help()
// must not exceed 3.
struct HelpLines {
    char text[3][128];
    int count = 0;
};

// `text` broken at spaces into lines of at most `cols` characters (a word
// longer than a line is cut at the line's end); the last line allowed keeps
// whatever is left, cut where it no longer fits.
void wrap_help(const char* text, int cols, int max_lines, HelpLines* out) {
    // Cleared before the early return, so a null text or a width without room for one character
    // yields no lines rather than a stale count.
    out->count = 0;
    if (!text || cols < 1) return;
    if (cols > 127) cols = 127;
    const char* p = text;
    while (*p && out->count < max_lines) {
        while (*p == ' ') ++p;
        // Trailing spaces end the text here instead of producing a blank line.
        if (!*p) break;
        int n = int(std::strlen(p));
        if (n > cols && out->count + 1 < max_lines) {
            // The search starts at p[cols], one past the line, so a word that exactly fills it is
            // kept whole: "ENTER OPEN" with cols 5 finds the space at index 5 and yields "ENTER".
            // Reading that index is valid because n > cols.
            int cut = cols;
            while (cut > 0 && p[cut] != ' ') --cut;
            n = cut > 0 ? cut : cols;
        } else if (n > 127) {
            // Reached on the last allowed line, which may be longer than cols; this bound protects
            // the buffer, and draw_text() later stops at the right edge.
            n = 127;
        }
        std::memcpy(out->text[out->count], p, size_t(n));
        out->text[out->count][n] = '\0';
        ++out->count;
        // The space at the break is not consumed here; the skip at the top of the loop removes it
        // from the next line.
        p += n;
    }
}

// Draws from the top left corner (x, y), one s by s square for each set glyph bit. Text stops
// before the first character whose five columns would pass limit; the gap after it may. With s 2
// and limit 100, a character at x 90 is drawn and one at 92 ends the text.
void draw_text(const Target& t, int x, int y, int s, uint32_t rgb, const char* text, int limit) {
    for (const char* c = text; c && *c; ++c) {
        const unsigned char ch = (unsigned char)*c;
        // Skipped without moving x, so a multi-byte UTF-8 character leaves no gap.
        if (ch >= 128) continue;
        if (x + 5 * s > limit) return;
        const uint64_t g = glyph(ch);
        for (int r = 0; r < 7; ++r)
            for (int col = 0; col < 5; ++col)
                if ((g >> (5 * r + (4 - col))) & 1) rect(t, x + col * s, y + r * s, s, s, rgb, 255);
        x += 6 * s;
    }
}

// The text on the header's right: the page path inside a folder, else the subtitle.
void right_text(const MorvekRuntimeUi* ui, char* out, size_t size) {
    out[0] = 0;
    if (ui->in_section && ui->folder_depth > 0) morvek_runtime_ui_page_title(ui, out, size);
    else if (ui->desc.subtitle) std::snprintf(out, size, "%s", ui->desc.subtitle);
}

const char* title_of(const MorvekRuntimeUi* ui) { return ui->desc.title ? ui->desc.title : "Settings"; }

// Splits the toast into at most eight lines, the title included, and centres a box near the top
// that fits the widest one. The body is copied first because newlines are overwritten with
// terminators; the entries of lines point into that copy or the ui's title, so they are valid for
// this call alone.
void render_toast(const MorvekRuntimeUi* ui, const Target& t, int s, const LauncherTheme& th) {
    char body[320];
    std::snprintf(body, sizeof body, "%s", ui->toast_body);
    const char* lines[8];
    int n = 0;
    const bool has_title = ui->toast_title[0] != 0;
    if (has_title) lines[n++] = ui->toast_title;
    char* p = body;
    if (*p) {
        while (n < 8) {
            lines[n++] = p;
            char* nl = std::strchr(p, '\n');
            if (!nl) break;
            *nl = 0;
            p = nl + 1;
            if (!*p) break;  // a closing newline ends the list
        }
        if (n == 8) {
            if (char* nl = std::strchr(const_cast<char*>(lines[7]), '\n')) *nl = 0;
        }
    }
    if (n == 0) return;
    int widest = 0;
    for (int i = 0; i < n; ++i) {
        const int w = text_width(lines[i], 1) / 6;
        if (w > widest) widest = w;
    }
    // A margin of 4 * s is added on both sides: 10 characters at s 2 give 120 + 16 = 136. When the
    // cap below applies, draw_text() cuts the longer lines at the inner margin.
    int bw = widest * 6 * s + 8 * s;
    if (bw > t.w - 2 * s) bw = t.w - 2 * s;
    // With two lines at s 1 the box is 24 high, from y 4 to 28. Text starts at 8 and 17 and the
    // last glyph row ends at 24, leaving 4 above and below. The 8 * s used for drawing depends on
    // by being 4 * s.
    const int bh = 9 * s * n + 6 * s;
    const int bx = (t.w - bw) / 2, by = 4 * s;
    rect(t, bx, by, bw, bh, pack(th.panel), int(230 * ui->opacity));
    outline(t, bx, by, bw, bh, s / 2 > 1 ? s / 2 : 1, pack(th.accent2));
    for (int i = 0; i < n; ++i) {
        const uint32_t c = (i == 0 && has_title) ? pack(th.accent2) : pack(th.text);
        draw_text(t, bx + 4 * s, 8 * s + 9 * s * i, s, c, lines[i], bx + bw - 4 * s);
    }
}

}  // namespace

// Works out every position from the size, the flags and the current selection, and stores nothing
// in ui. A null ui leaves the layout zeroed. Changing a number here moves what is drawn and what a
// pointer hits together, as long as both read it from the layout.
void morvek_runtime_ui_layout(MorvekRuntimeUiLayout* out, const MorvekRuntimeUi* ui, int width, int height) {
    if (!out) return;
    std::memset(out, 0, sizeof *out);
    if (!ui) return;
    // Whole-number scale, kept at 1 for small heights where the division would give 0; a height of
    // 480 gives 2.
    const int s = height < 224 ? 1 : height / 224;
    MorvekRuntimeUiLayout& L = *out;
    L.scale = s;
    L.pad = 8 * s;
    L.touch = (ui->desc.layout_flags & 1) ? 1 : 0;
    L.panel_w = width - 12 * s < 244 * s ? width - 12 * s : 244 * s;
    if (L.panel_w < 1) L.panel_w = 1;
    L.panel_x = (width - L.panel_w) / 2;
    L.panel_y = 6 * s;
    L.panel_h = height - 12 * s;
    char rt[192];
    right_text(ui, rt, sizeof rt);
    const int chars = text_width(title_of(ui), 1) / 6 + text_width(rt, 1) / 6;
    // The subtitle drops to its own line when title, gap and subtitle exceed the inner width. At s
    // 2 with a 488 panel the inner width is 456: 37 characters need 452 and fit, 38 need 464 and
    // wrap.
    L.subtitle_wrap = 4 * s + 6 * s * chars > L.panel_w - 16 * s ? 10 * s : 0;
    // An absolute y, not a height: the text of the first row starts here.
    L.header = 38 * s + L.subtitle_wrap;
    L.content_bottom = height - 6 * s - (L.touch ? 32 * s : 28 * s);
    L.row_height = L.touch ? 26 * s : 15 * s;
    // Partial rows are dropped. At height 480 without touch or wrapping, (412 - 76) / 30 gives 11.
    // At least one row is kept, so the selected one can be shown however low the window.
    L.visible_rows = (L.content_bottom - L.header) / L.row_height;
    if (L.visible_rows < 1) L.visible_rows = 1;
    // Four buttons share the inner width less three gaps of 4 * s: 16 * s of margins plus 12 * s
    // of gaps make the 28 * s.
    const int q = (L.panel_w - 28 * s) / 4;
    for (int i = 0; i < 4; ++i) {
        L.buttons[i][0] = L.panel_x + 8 * s + i * (q + 4 * s);
        L.buttons[i][1] = L.content_bottom + s;
        L.buttons[i][2] = q;
        L.buttons[i][3] = 22 * s;
    }
    L.row_count = int(morvek_runtime_ui_view_row_count(ui));
    const int sel = int(morvek_runtime_ui_view_selected_row(ui));
    // Scrolling follows from the selection alone: past the first screen, the selected row is the
    // last one shown. With 11 visible rows and row 13 selected, rows 3 to 13 appear.
    L.first_row = sel < L.visible_rows ? 0 : sel - L.visible_rows + 1;
}

// Paints back to front, as later parts cover earlier ones. Call it once per displayed frame,
// because it also counts down the status line. A null pointer, an empty size or a pitch shorter
// than a row draws nothing.
void morvek_runtime_ui_render_argb8888(MorvekRuntimeUi* ui, uint32_t* pixels, int width, int height, int pitch) {
    if (!ui || !pixels || width <= 0 || height <= 0 || pitch < 4 * width) return;
    const Target t{pixels, width, height, pitch};
    LauncherTheme th;
    launcher_theme_for_game(&th, ui->desc.theme_id);
    // A closed menu can still show a toast. No layout is computed on this path, so the scale
    // formula is repeated and must match the one in the layout.
    if (!ui->open) {
        if (morvek_runtime_ui_toast_visible(ui)) render_toast(ui, t, height < 224 ? 1 : height / 224, th);
        return;
    }
    MorvekRuntimeUiLayout L;
    morvek_runtime_ui_layout(&L, ui, width, height);
    const int s = L.scale;
    const int R = L.panel_x + L.panel_w - 8 * s;
    const uint32_t panel = pack(th.panel), hover = pack(th.control_hovered), border = pack(th.border),
                   accent = pack(th.accent2), text = pack(th.text), muted = pack(th.text_muted);

    // A backdrop_dim of 0.5882353 gives alpha 130 and 1.0 about 221. Larger values are capped at
    // 255 here; negative ones become 0 in rect().
    int dim = int(130.0f * (ui->backdrop_dim / 0.5882353f));
    rect(t, 0, 0, width, height, 0x000000, dim > 255 ? 255 : dim);
    rect(t, L.panel_x, L.panel_y, L.panel_w, L.panel_h, panel, int(238 * ui->opacity));
    outline(t, L.panel_x, L.panel_y, L.panel_w, L.panel_h, s, accent);

    draw_text(t, L.panel_x + 8 * s, L.panel_y + 8 * s, s, accent, title_of(ui), R);
    char rt[192];
    right_text(ui, rt, sizeof rt);
    if (rt[0]) {
        // Right-aligned, but never left of the inner margin; a longer text starts at the margin
        // and loses its end at R.
        int x = R - text_width(rt, s);
        if (x < L.panel_x + 8 * s) x = L.panel_x + 8 * s;
        draw_text(t, x, L.panel_y + 8 * s + L.subtitle_wrap, s, muted, rt, R);
    }
    const int rule_x = L.panel_x + 8 * s < 0 ? 0 : L.panel_x + 8 * s, rule_w = L.panel_w - 16 * s;
    if (rule_w >= 1) rect(t, rule_x, L.panel_y + 24 * s + L.subtitle_wrap, rule_w, s, border, 255);

    const size_t selected = morvek_runtime_ui_view_selected_row(ui);
    const char* hint = "UP/DOWN SELECT  LEFT/RIGHT CHANGE  ENTER ACCEPT";
    for (int k = 0; k < L.visible_rows && L.first_row + k < L.row_count; ++k) {
        const size_t r = size_t(L.first_row + k);
        MorvekRuntimeUiRow row;
        // The position comes from k, so a row that can't be fetched leaves its place empty and the
        // others don't shift.
        if (!morvek_runtime_ui_view_row(ui, r, &row)) continue;
        const bool sel = r == selected;
        const int ty = L.header + k * L.row_height;
        // The highlight goes down before the text, which would otherwise be covered. It starts 3 *
        // s above the text.
        if (sel)
            rect(t, L.panel_x + 4 * s, L.header - 3 * s + k * L.row_height, L.panel_w - 8 * s, L.row_height, hover,
                 255);
        if (!row.item) {  // a section or a folder
            const bool folder = ui->in_section != 0;
            draw_text(t, L.panel_x + 8 * s, ty, s, sel ? text : muted, row.label, R - 12 * s);
            draw_text(t, R - 5 * s, ty, s, sel ? accent : muted, ">", R);
            if (folder && sel) hint = "ENTER OPEN  ESC BACK";
            continue;
        }
        if (sel) hint = row.item->help ? row.item->help : hint;
        const uint32_t label_c = row.enabled && sel ? text : muted;
        const int vw = text_width(row.value, s);
        // Relies on the numeric order of the kinds: those up to MORVEK_UI_CHOICE get minus and
        // plus buttons in touch mode.
        if (L.touch && row.item->kind <= MORVEK_UI_CHOICE) {
            const int by = L.header - s + k * L.row_height;
            // Measured from the right: the plus box is 22 * s wide, then come 4 * s, the value, 4
            // * s and the minus box. The minus box therefore moves with the width of the value.
            const int plus_x = R - 22 * s, minus_x = R - 30 * s - vw - 22 * s;
            outline(t, plus_x, by, 22 * s, 22 * s, s, border);
            outline(t, minus_x, by, 22 * s, 22 * s, s, border);
            draw_text(t, L.panel_x + 8 * s, ty, s, label_c, row.label, minus_x - 4 * s);
            draw_text(t, minus_x + 22 * s + 4 * s, ty, s, label_c, row.value, plus_x - 4 * s);
            draw_text(t, minus_x + 8 * s, by + 15 * s / 2, s, label_c, "-", R);
            draw_text(t, plus_x + 8 * s, by + 15 * s / 2, s, label_c, "+", R);
        } else {
            // The value is placed first and the label is cut 8 * s before it, so a long label
            // gives way to the value.
            const int vx = R - vw;
            draw_text(t, vx, ty, s, row.enabled && sel ? accent : label_c, row.value, R);
            draw_text(t, L.panel_x + 8 * s, ty, s, label_c, row.label, vx - 8 * s);
        }
    }
    if (rule_w >= 1) rect(t, rule_x, L.content_bottom - 4 * s, rule_w, s, border, 255);
    int status_y;
    if (L.touch) {
        static const char* const kButtons[4] = {"Back", "Up", "Down", "Close"};
        // The order of the captions must match that of the layout's buttons, since b indexes both.
        for (int b = 0; b < 4; ++b) {
            const int* bt = L.buttons[b];
            outline(t, bt[0], bt[1], bt[2], bt[3], s, border);
            draw_text(t, bt[0] + (bt[2] - text_width(kButtons[b], s)) / 2, bt[1] + 15 * s / 2, s, text, kButtons[b],
                      bt[0] + bt[2]);
        }
        status_y = L.content_bottom + 24 * s;
    } else {
        // The help wraps at spaces onto up to three lines under the rows
        // (two while a status line wants the third).
        status_y = height - 18 * s;
        const int x = L.panel_x + 8 * s;
        // The last character needs no gap after it, hence the added s: 11 units of width hold (11
        // + 1) / 6 = 2 characters, which take 6 + 5.
        const int cols = (R - x + s) / (6 * s);
        HelpLines lines;
        wrap_help(hint, cols, ui->status_frames > 0 ? 2 : 3, &lines);
        // Help lines start at 3 * s and 11 * s below the rows. The usual status position is 16 * s
        // below them and would run into the second line, so the status takes the third line's
        // place at 19 * s.
        if (lines.count > 1 && ui->status_frames > 0) status_y = L.content_bottom + 19 * s;
        for (int i = 0; i < lines.count; ++i)
            draw_text(t, x, L.content_bottom + 3 * s + i * 8 * s, s, muted, lines.text[i], R);
    }
    if (ui->status_frames > 0) {
        draw_text(t, R - text_width(ui->status, s), status_y, s, accent, ui->status, R);
        // Counted in renders of the open menu, not in time; a closed menu returns earlier and
        // leaves the count as it is.
        --ui->status_frames;
    }
    if (morvek_runtime_ui_toast_visible(ui)) render_toast(ui, t, s, th);
}
