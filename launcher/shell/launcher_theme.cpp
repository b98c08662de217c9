// Built-in launcher palettes and the per-game theme_game.ini overrides.
#include "launcher_theme.h"

#include <sys/stat.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "psx_host_open.h"

namespace {

// The tables below fill this by position, so a field moved here must move in both of them too; two
// swapped colours would still compile.
struct Palette {
    LqvColor background, background2, panel, panel_hovered, control, control_hovered, border, accent, accent_dim,
        accent_text, accent2, text, text_muted;
    float radius_panel;
    int32_t background_style, scanlines;
};

// These four are the same for every console, so Palette has no place for them and
// launcher_theme_for_game copies them in by itself.
constexpr LqvColor kGood = {0.275f, 0.89f, 0.608f, 1}, kWarn = {0.961f, 0.698f, 0.235f, 1},
                   kFocus = {0.22f, 0.882f, 0.902f, 1}, kHighlight = {0.604f, 0.361f, 1, 1};

constexpr Palette kDefault = {{0.039f, 0.051f, 0.086f, 1},
                              {0.071f, 0.09f, 0.145f, 1},
                              {0.078f, 0.102f, 0.157f, 1},
                              {0.125f, 0.165f, 0.243f, 1},
                              {0.106f, 0.137f, 0.208f, 1},
                              {0.145f, 0.188f, 0.278f, 1},
                              {0.169f, 0.208f, 0.314f, 1},
                              {0.604f, 0.361f, 1, 1},
                              {0.431f, 0.247f, 0.812f, 1},
                              {1, 1, 1, 1},
                              {0.604f, 0.361f, 1, 1},
                              {0.925f, 0.933f, 0.965f, 1},
                              {0.529f, 0.565f, 0.659f, 1},
                              14,
                              0,
                              1};
constexpr Palette kPsx = {{0.039f, 0.047f, 0.078f, 1},
                          {0.063f, 0.078f, 0.122f, 1},
                          {0.071f, 0.094f, 0.149f, 1},
                          {0.11f, 0.153f, 0.251f, 1},
                          {0.086f, 0.114f, 0.18f, 1},
                          {0.129f, 0.176f, 0.271f, 1},
                          {0.157f, 0.196f, 0.282f, 1},
                          {0.18f, 0.49f, 1, 1},
                          {0.102f, 0.353f, 0.839f, 1},
                          {1, 1, 1, 1},
                          {0.18f, 0.49f, 1, 1},
                          {0.91f, 0.925f, 0.961f, 1},
                          {0.494f, 0.541f, 0.639f, 1},
                          14,
                          0,
                          0};

// The other consoles: the default's dark tones with their own accent.
struct AccentRow {
    // Replaces both accent and accent2; the dim accent and the accent's text colour stay those of
    // kDefault.
    float accent[4];
    float radius;
    int32_t background_style, scanlines;
};

// The casts matter: std::tolower is undefined for a negative char, which a byte above 127 can be.
bool ci(char a, char b) { return std::tolower((unsigned char)a) == std::tolower((unsigned char)b); }
bool is_ci(const char* id, const char* word) {
    const size_t n = std::strlen(word);
    if (std::strlen(id) != n) return false;
    for (size_t i = 0; i < n; ++i)
        if (!ci(id[i], word[i])) return false;
    return true;
}
// True when id starts with word in any case. An id shorter than word fails at its terminator, so
// nothing past its end is read.
bool begins_ci(const char* id, const char* word) {
    for (; *word; ++id, ++word)
        if (!*id || !ci(*id, *word)) return false;
    return true;
}

// The palette of an id, in the rules' order; a null row means the palette itself.
const Palette* palette_of(const char* id, AccentRow* row) {
    // Writing the row is the signal that an accent applies: launcher_theme_for_game presets its
    // red to -1 and looks for a change. The row is written without a null check.
    auto other = [&](AccentRow r) {
        *row = r;
        return &kDefault;
    };
    if (!id) return &kDefault;
    if (!std::strcmp(id, "saturn")) return other({{0.396f, 0.702f, 1, 1}, 14, 0, 0});
    if (is_ci(id, "vb")) return other({{0.918f, 0.114f, 0.153f, 1}, 14, 0, 0});
    if (is_ci(id, "psp")) return other({{0.72f, 0.9f, 1, 1}, 16, 2, 0});
    if (!std::strcmp(id, "ps2")) return other({{0.26f, 0.58f, 1, 1}, 14, 1, 0});
    if (is_ci(id, "cdi")) return other({{0.29f, 0.855f, 0.784f, 1}, 14, 0, 0});
    if (!std::strcmp(id, "dreamcast") || !std::strcmp(id, "DREAMCAST") || !std::strcmp(id, "dc"))
        return other({{1, 0.365f, 0.145f, 1}, 16, 3, 0});
    // The exact tests for "psp" and "ps2" stand above this prefix, which would otherwise take
    // them.
    if (begins_ci(id, "ps")) return &kPsx;
    // The longer "gba" and "gbc" must be tried before "gb", since that prefix matches them as
    // well.
    if (begins_ci(id, "gba")) return other({{0.463f, 0.427f, 0.945f, 1}, 14, 0, 0});
    if (begins_ci(id, "gbc")) return other({{0.859f, 0.239f, 0.616f, 1}, 14, 0, 0});
    if (begins_ci(id, "gb")) return other({{0.545f, 0.675f, 0.059f, 1}, 14, 0, 0});
    if (begins_ci(id, "ge")) return other({{0.09f, 0.635f, 0.902f, 1}, 14, 0, 1});
    if (begins_ci(id, "nds")) return other({{0.078f, 0.788f, 0.886f, 1}, 14, 0, 0});
    // Each test runs only if the one before it held, so a one-letter id stops at its terminator.
    if (ci(id[0], 'n') && id[1] == '6' && id[2] == '4') return other({{0.878f, 0.227f, 0.184f, 1}, 14, 0, 0});
    if (begins_ci(id, "nes")) return other({{0.898f, 0.196f, 0.153f, 1}, 14, 0, 1});
    return &kDefault;
}

// LqvColor is an array, so it can't be assigned, and as a parameter it decays to a pointer. The
// size is therefore taken from the type and not from dst.
void copy(LqvColor dst, const LqvColor src) { std::memcpy(dst, src, sizeof(LqvColor)); }

// The position here is also the index into colours, the bit in colour_mask and the index in
// colour_slot, so all must keep one order. "accent" is 7 and sets bit 128.
const char* const kColourKeys[17] = {"background",      "background2", "panel",      "panel_hovered", "control",
                                     "control_hovered", "border",      "accent",     "accent_dim",    "accent_text",
                                     "accent2",         "text",        "text_muted", "good",          "warn",
                                     "focus_ring",      "highlight"};

// k is not checked and must be 0 to 16; the pointer returned leads into t.
LqvColor* colour_slot(LauncherTheme* t, int k) {
    LqvColor* slots[17] = {&t->background,      &t->background2, &t->panel,      &t->panel_hovered, &t->control,
                           &t->control_hovered, &t->border,      &t->accent,     &t->accent_dim,    &t->accent_text,
                           &t->accent2,         &t->text,        &t->text_muted, &t->good,          &t->warn,
                           &t->focus_ring,      &t->highlight};
    return slots[k];
}

// The entries of words point into overrides.room_words of this same object, so they change with
// the next load and a copy of the struct would still point at the original.
struct OverrideState {
    LauncherThemeOverrides overrides{};
    bool loaded = false;
    bool words_ok = false;
    const char* words[256] = {};
};
OverrideState s_theme;

// Returns a narrower view of the same characters, valid just as long as the text behind it.
std::string_view trim(std::string_view s) {
    while (!s.empty() && std::isspace((unsigned char)s.front())) s.remove_prefix(1);
    while (!s.empty() && std::isspace((unsigned char)s.back())) s.remove_suffix(1);
    return s;
}

// A view has no terminator, hence the explicit length in the format.
void skipped(std::string_view line) {
    std::fprintf(stderr, "morvek-ui: theme_game.ini: skipped \"%.*s\"\n", int(line.size()), line.data());
}

// The value up to ";" or a "#" after white space (colours and room words).
std::string_view cut_comment(std::string_view v) {
    for (size_t i = 0; i < v.size(); ++i) {
        if (v[i] == ';') return v.substr(0, i);
        // A "#" at the very start is kept because it opens a colour: "#ff8800 # warm" is cut to
        // "#ff8800 ", with the trailing space left for the caller to trim.
        if (v[i] == '#' && i > 0 && std::isspace((unsigned char)v[i - 1])) return v.substr(0, i);
    }
    return v;
}

// Takes #rrggbb or #rrggbbaa, with alpha 255 when left out: "#ff8000" gives 1, 0.502, 0, 1. On
// failure out is left untouched.
bool parse_hex_colour(std::string_view v, LqvColor out) {
    if (v.size() != 7 && v.size() != 9) return false;
    if (v[0] != '#') return false;
    int bytes[4] = {0, 0, 0, 255};
    // Checking every digit first means std::stoi below can't throw on bad input.
    for (size_t i = 1; i < v.size(); ++i)
        if (!std::isxdigit((unsigned char)v[i])) return false;
    for (size_t b = 0; b < (v.size() - 1) / 2; ++b)
        bytes[b] = std::stoi(std::string(v.substr(1 + b * 2, 2)), nullptr, 16);
    for (int c = 0; c < 4; ++c) out[c] = float(bytes[c]) / 255.0f;
    return true;
}

}  // namespace

// Returns how many settings were accepted, where a line of room words counts once however many
// words it holds. A bad line is passed over and parsing goes on. The result is cleared first, so
// null or empty text leaves no overrides.
int launcher_theme_overrides_parse(const char* text, LauncherThemeOverrides* o) {
    if (!o) return 0;
    std::memset(static_cast<void*>(o), 0, sizeof *o);
    if (!text || !*text) return 0;
    enum { None, Colors, Style, Words } section = None;
    int taken = 0;
    std::string_view all(text);
    while (!all.empty()) {
        const size_t nl = all.find('\n');
        // Trimming also drops the carriage return of a CRLF file. With no newline left, nl is npos
        // and substr takes the rest, so an unterminated last line is still read.
        std::string_view line = trim(all.substr(0, nl));
        all = nl == std::string_view::npos ? std::string_view() : all.substr(nl + 1);
        if (line.empty()) continue;
        if (line.front() == '[') {
            // Headers must match exactly, case included. An unknown one selects None, and its
            // lines are then ignored without a message.
            section = line == "[colors]" ? Colors : line == "[style]" ? Style : line == "[room_words]" ? Words : None;
            continue;
        }
        if (section == None || line.front() == ';') continue;
        if (section == Words) {
            // A count of -1 marks the word list as rejected: its further lines are ignored while
            // the other sections are still read.
            if (o->room_word_count < 0) continue;
            std::string_view body = cut_comment(line);
            bool added = false;
            size_t i = 0;
            while (i < body.size() && o->room_word_count >= 0) {
                while (i < body.size() && (body[i] == ' ' || body[i] == '\t' || body[i] == ',')) ++i;
                size_t j = i;
                while (j < body.size() && body[j] != ' ' && body[j] != '\t' && body[j] != ',') ++j;
                if (j == i) break;
                const std::string_view word = body.substr(i, j - i);
                // A word has 2 to 12 letters, and a 257th word is as bad as a misspelt one: either
                // rejects the whole list, not just that word.
                bool ok = word.size() >= 2 && word.size() <= 12 && o->room_word_count < 256;
                // The 0x80 limit keeps out letters that std::isalpha may accept in some locales.
                for (char c : word) ok = ok && std::isalpha((unsigned char)c) && (unsigned char)c < 0x80;
                if (!ok) {
                    std::fprintf(
                        stderr, "morvek-ui: theme_game.ini: room_words: bad word \"%.*s\"; keeping the built-in list\n",
                        int(word.size()), word.data());
                    o->room_word_count = -1;
                    break;
                }
                char* w = o->room_words[o->room_word_count++];
                // Storing capitals makes the later strcmp test for duplicates ignore case: "fox"
                // and "Fox" become the same word.
                for (size_t k = 0; k < word.size(); ++k) w[k] = char(std::toupper((unsigned char)word[k]));
                w[word.size()] = '\0';
                added = true;
                i = j;
            }
            if (added) ++taken;
            continue;
        }
        const size_t eq = line.find('=');
        if (eq == std::string_view::npos) {
            if (section == Style) skipped(line);
            continue;
        }
        const std::string_view key = trim(line.substr(0, eq));
        std::string_view value = line.substr(eq + 1);
        if (section == Colors) {
            // The inner trim must come before the cut. In "accent = #ff8800" the value starts with
            // a space, and cut_comment would take the "#" after it for a comment and leave no
            // colour.
            value = trim(cut_comment(trim(value)));
            int k = -1;
            for (int i = 0; i < 17; ++i)
                if (key == kColourKeys[i]) k = i;
            LqvColor c;
            if (k < 0 || !parse_hex_colour(value, c)) {
                skipped(line);
                continue;
            }
            copy(o->colours[k], c);
            // A key given twice keeps its last colour, though both lines are counted in taken.
            o->colour_mask |= 1u << k;
            ++taken;
            continue;
        }
        // [style]: the value ends at the first ";" or "#".
        const size_t end = value.find_first_of(";#");
        value = trim(value.substr(0, end));
        // The position of a name is the number stored: "background = waves" gives style[0] = 2.
        // Shorter rows are padded with null, which ends the search below.
        static const char* const kStyleKeys[5] = {"background", "header", "dashboard", "backdrop", "cover"};
        static const char* const kStyleValues[5][5] = {{"plain", "towers", "waves", "spiral", "streaks"},
                                                       {"classic", "hero"},
                                                       {"compact", "fill"},
                                                       {"none", "brand"},
                                                       {"shown", "hidden"}};
        bool ok = false;
        if (key == "featured") {
            const size_t slash = value.find('/');
            // Needs text on both sides of the first slash: "a/b" passes, "/b" and "a/" don't. For
            // an empty value size() - 1 wraps around, but the npos test has already failed by
            // then.
            ok = value.size() <= 159 && slash != std::string_view::npos && slash != 0 && slash != value.size() - 1;
            if (ok) std::snprintf(o->featured, sizeof o->featured, "%.*s", int(value.size()), value.data());
        } else {
            for (int s = 0; s < 5 && !ok; ++s) {
                if (key != kStyleKeys[s]) continue;
                for (int v = 0; v < 5 && kStyleValues[s][v] && !ok; ++v)
                    if (value == kStyleValues[s][v]) o->style[s] = v, o->style_mask |= 1u << s, ok = true;
            }
        }
        if (ok) ++taken;
        else skipped(line);
    }
    return taken;
}

// Replaces the shared overrides as a whole. A null path or a file that can't be opened is parsed
// as empty text, so it also clears what an earlier load had set.
int launcher_theme_load_game_overrides(const char* path) {
    std::string text;
    if (path && *path) {
        // The first 64 KiB, as text.
        std::FILE* f = PSXMorvekV4::host_fopen_regular(path);
        if (f) {
            char buf[65536];
            struct stat st {};
            const bool sized = fstat(fileno(f), &st) == 0;
            const size_t n = std::fread(buf, 1, sizeof buf, f);
            std::fclose(f);
            // The buffer isn't terminated after fread, so strnlen is bounded by n. It also stops
            // at the first NUL, which is how the check below notices one.
            text.assign(buf, strnlen(buf, n));
            // What is left unread is said, so a theme that seems not to
            // apply names its cause.
            if (sized && uint64_t(st.st_size) > sizeof buf)
                std::fprintf(stderr, "morvek-ui: theme_game.ini: %llu bytes; only the first %zu are read\n",
                             (unsigned long long)st.st_size, sizeof buf);
            if (text.size() < n)
                std::fprintf(stderr, "morvek-ui: theme_game.ini: a NUL byte at offset %zu ends the text\n",
                             text.size());
        }
    }
    OverrideState& s = s_theme;
    const int taken = launcher_theme_overrides_parse(text.c_str(), &s.overrides);
    s.loaded = true;
    // Cleared before the new list is judged, so a rejected list yields null from
    // launcher_theme_room_words and not the words of the previous load.
    s.words_ok = false;
    const int n = s.overrides.room_word_count;
    if (n == 256) {
        bool distinct = true;
        // Compares each pair once, at most 32640 comparisons, and stops at the first duplicate.
        for (int i = 0; i < 256 && distinct; ++i)
            for (int j = i + 1; j < 256 && distinct; ++j)
                distinct = std::strcmp(s.overrides.room_words[i], s.overrides.room_words[j]) != 0;
        if (distinct) {
            // Pointers, not copies: they stay good because s_theme lives as long as the program.
            for (int i = 0; i < 256; ++i) s.words[i] = s.overrides.room_words[i];
            s.words_ok = true;
            return taken;
        }
    }
    // Zero means no list was given and -1 was already reported by the parser, so neither prints
    // here.
    if (n > 0)
        std::fprintf(stderr,
                     "morvek-ui: theme_game.ini: room_words needs 256 different words (got %d); keeping the built-in "
                     "list\n",
                     n);
    return taken;
}

// Tells that a load has run, not that a file was found or held anything.
bool launcher_theme_game_overrides_loaded() { return s_theme.loaded; }
const LauncherThemeOverrides* launcher_theme_game_overrides() { return &s_theme.overrides; }
const char* launcher_theme_featured_feature() { return s_theme.overrides.featured; }
// Null tells the caller to use the built-in list.
const char* const* launcher_theme_room_words() { return s_theme.words_ok ? s_theme.words : nullptr; }

// Fields whose mask bit is clear keep the theme's own value, so a colour_mask of 128 changes the
// accent and nothing else. A null on either side does nothing.
void launcher_theme_overrides_apply(const LauncherThemeOverrides* o, LauncherTheme* t) {
    if (!o || !t) return;
    for (int k = 0; k < 17; ++k)
        if (o->colour_mask & (1u << k)) copy(*colour_slot(t, k), o->colours[k]);
    // Same order as kStyleKeys in the parser, since s is the index in both.
    int32_t* styles[5] = {&t->background_style, &t->header, &t->dashboard, &t->backdrop, &t->cover};
    for (int s = 0; s < 5; ++s)
        if (o->style_mask & (1u << s)) *styles[s] = o->style[s];
}

void launcher_theme_apply_game_overrides(LauncherTheme* t) { launcher_theme_overrides_apply(&s_theme.overrides, t); }

// Builds in layers, each over the last: palette, accent row, fixed colours and sizes, the game's
// overrides, and finally the names derived from them. A null id gets the default palette.
void launcher_theme_for_game(LauncherTheme* out, const char* id) {
    if (!out) return;
    AccentRow row{};
    bool other = false;
    {
        // No real accent has a negative red, so a value still below zero afterwards means
        // palette_of left the row alone and the palette is used as it is.
        AccentRow probe{{-1, 0, 0, 0}, 0, 0, 0};
        const Palette* p = palette_of(id, &probe);
        other = probe.accent[0] >= 0;
        row = probe;
        // Starting from zeroes and copying the whole struct leaves nothing in out from the theme
        // it held before.
        LauncherTheme t{};
        copy(t.background, p->background);
        copy(t.background2, p->background2);
        copy(t.panel, p->panel);
        copy(t.panel_hovered, p->panel_hovered);
        copy(t.control, p->control);
        copy(t.control_hovered, p->control_hovered);
        copy(t.border, p->border);
        copy(t.accent, p->accent);
        copy(t.accent_dim, p->accent_dim);
        copy(t.accent_text, p->accent_text);
        copy(t.accent2, p->accent2);
        copy(t.text, p->text);
        copy(t.text_muted, p->text_muted);
        t.radius_panel = p->radius_panel;
        t.background_style = p->background_style;
        t.scanlines = p->scanlines;
        if (other) {
            copy(t.accent, row.accent);
            copy(t.accent2, row.accent);
            t.radius_panel = row.radius;
            t.background_style = row.background_style;
            t.scanlines = row.scanlines;
        }
        *out = t;
    }
    LauncherTheme& t = *out;
    copy(t.good, kGood);
    copy(t.warn, kWarn);
    copy(t.focus_ring, kFocus);
    const LqvColor scan = {0, 0, 0, 0.18f};
    copy(t.scanline_color, scan);
    t.space_xs = 4, t.space_sm = 8, t.space_md = 16, t.space_lg = 24;
    t.radius_control = 6;
    t.row_height = 44, t.font_size = 18, t.size_large = 34, t.size_small = 13, t.focus_ring_width = 2.5f;
    copy(t.highlight, kHighlight);
    // Zero is the first name of each row in kStyleValues: classic, compact, none and shown.
    t.header = t.dashboard = t.backdrop = t.cover = 0;
    // Has to follow all the defaults above; run earlier, an override of "good" or "header" would
    // be overwritten by them.
    launcher_theme_apply_game_overrides(&t);
    // The in-game menu's names for the same steps.
    t.gap = t.space_sm, t.inset = t.space_md, t.margin = t.space_lg, t.rounding = t.radius_control;
    t.window_rounding = t.radius_panel;
}
