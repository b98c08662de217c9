// Translation tables: the TOML files of <install root>/translations, the
// selected language, and (re)loading them into the shared state.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <sstream>
#include "psx_host_open.h"
#include "psx_host_options.h"
#include "psx_host_paths.h"
#include "psx_text_xlate.h"
#include "psx_toml_depth.h"
#include "psx_toml_parse.h"
#include "psx_utf8.h"
#include "xlate/text_xlate_internal.h"

namespace fs = std::filesystem;

namespace text_xlate_detail {

// One function-local static holds the state shared by the loader and the entry points below. C++
// constructs it at the first call, once even if threads race for it, so no caller depends on
// static initialisation order. That covers construction alone; the fields themselves are changed
// in this file with mtx held.
XlateState& xs() {
    static XlateState s;
    return s;
}

// Xors a byte in before multiplying, so the order of the bytes counts, and the product wraps
// modulo 2^64. The result is the key of the table and is matched against the keys of inv, so a
// changed start value or multiplier must reach both sides together.
uint64_t record_hash(const uint8_t* bytes, size_t n) {
    uint64_t h = 0x14650FB0739D0383ull;
    for (size_t i = 0; i < n; ++i) {
        h ^= bytes[i];
        h *= 0x100000001B3ull;
    }
    return h;
}

// Two digits make a byte, high nibble first: "1F8b" gives 0x1F, 0x8B. A character that is no hex
// digit, a space included, empties the whole result, so callers treat an empty vector as bad or
// missing data.
std::vector<uint8_t> hex_to_bytes(const std::string& text) {
    auto nib = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    std::vector<uint8_t> out;
    // Written as i + 1 < size, the test also holds for an empty string; size() - 1 would wrap to a
    // huge unsigned number there.
    for (size_t i = 0; i + 1 < text.size(); i += 2) {
        const int hi = nib(text[i]), lo = nib(text[i + 1]);
        if (hi < 0 || lo < 0) return {};
        out.push_back(uint8_t(hi << 4 | lo));
    }
    return out;
}

// The low byte comes first in the text: "3412" becomes the bytes 0x34, 0x12 and then the halfword
// 0x1234. An odd number of bytes gives an empty result, which the size check of a vram_patch then
// refuses.
std::vector<uint16_t> hex_to_halfwords(const std::string& text) {
    const std::vector<uint8_t> b = hex_to_bytes(text);
    if (b.empty() || b.size() % 2) return {};
    std::vector<uint16_t> out(b.size() / 2);
    for (size_t i = 0; i < out.size(); ++i) out[i] = uint16_t(b[2 * i + 1] << 8 | b[2 * i]);
    return out;
}

namespace {

// 16u << 20 is 16,777,216, the bound that goes to host_read_bounded along with the name of this
// kind of file.
constexpr PSXMorvekV4::HostFileKind kTableFile{"translation table", 16u << 20};

// Looks a key up without throwing: a value that is no table and an absent key both give null. The
// pointer aims into the parsed tree, so it must not outlive the root in parse_file.
const toml::value* member(const toml::value& t, const std::string& key) {
    if (!t.is_table()) return nullptr;
    const auto& tab = t.as_table();
    const auto it = tab.find(key);
    return it == tab.end() ? nullptr : &it->second;
}
// A string or integer member; another type counts as missing.
bool str_of(const toml::value& t, const std::string& key, std::string* out) {
    const toml::value* v = member(t, key);
    if (!v || !v->is_string()) return false;
    *out = v->as_string().str;
    return true;
}
// On a miss *out keeps its value. Callers lean on this: for an optional key they set the default
// first and ignore the result, as with room = 0 here or term = "nul" for str_of.
bool int_of(const toml::value& t, const std::string& key, int64_t* out) {
    const toml::value* v = member(t, key);
    if (!v || !v->is_integer()) return false;
    *out = v->as_integer();
    return true;
}
// The text for the language: its own key when present (even empty), else "en".
std::string text_for(const toml::value& e, const std::string& lang) {
    std::string t;
    // An own key holding "" returns empty text, and parse_file drops an entry without text, so a
    // language can leave a record untranslated although "en" has a text for it.
    if (str_of(e, lang, &t)) return t;
    t.clear();
    str_of(e, "en", &t);
    return t;
}
const toml::array* array_of(const toml::value& root, const char* key) {
    const toml::value* v = member(root, key);
    return v && v->is_array() ? &v->as_array() : nullptr;
}

// The names are compared exactly, so "OFF" counts as a language. With an off language the entries
// are still read, which lets load_tables_locked flag the known records in inv, but armed stays
// false.
bool language_off(const std::string& lang) { return lang.empty() || lang == "jp" || lang == "off"; }

// The tables one file holds, appended to `into`; entries counted as read.
struct Loaded {
    // A list rather than a map, so two entries with the same hash both count as read; the later
    // one wins when they are moved into the shared table.
    std::vector<std::pair<uint64_t, XlateEntry>> entries;
    std::vector<GlyphLabel> labels;
    std::vector<VramPatch> patches;
    std::vector<MsgInplace> inplace;
    std::vector<MsgSep> seps;
    NativeSetup native;  // has_layout: the file has a "[native]" table
    std::vector<NativeMsgPlace> native_places;
    // Stays false when the font's rectangle is refused, and load_tables_locked then keeps the font
    // of an earlier file.
    bool has_font = false;
    NativeFont font;
    std::vector<NativeGlyph> native_glyphs;
};

// An exact, case-sensitive search. An unknown name leaves *out alone and returns false, which
// makes parse_native drop that glyph.
bool mark_of(const std::string& name, PSXMorvekV4::NativeGlyphMark* out) {
    using M = PSXMorvekV4::NativeGlyphMark;
    static const std::pair<const char*, M> kMarks[] = {
        {"acute", M::Acute}, {"tilde", M::Tilde},           {"diaeresis", M::Diaeresis}, {"inverted", M::Inverted},
        {"grave", M::Grave}, {"circumflex", M::Circumflex}, {"cedilla", M::Cedilla}};
    for (const auto& [n, m] : kMarks)
        if (name == n) {
            *out = m;
            return true;
        }
    return false;
}

// The "[native]" layout and glyph map: integers in range, a glyph key of
// exactly one character; a table that breaks a rule gives no layout.
bool parse_native_setup(const toml::value& t, NativeSetup* out) {
    int64_t v[8] = {0, 0, 0, 0, 0, 0, 0, 0};
    static const char* const kKeys[8] = {"line_width", "lines_per_page", "space_glyph", "line_bits",
                                         "page_bits",  "end_bits",       "glyph_bits",  "glyph_bits2"};
    // A missing key leaves 0, which passes. The first two keys go up to 1024 and the other six up
    // to 0xFFFF, so the casts to 16 bits below lose nothing: a space_glyph of 65535 is taken,
    // 65536 refuses the whole table.
    for (int i = 0; i < 8; ++i) {
        int_of(t, kKeys[i], &v[i]);
        if (v[i] < 0 || v[i] > (i < 2 ? 1024 : 0xFFFF)) return false;
    }
    // Built apart from *out, so a bad glyph halfway through the map leaves the caller's setup as
    // it was, without a layout.
    NativeSetup n;
    n.layout = {uint32_t(v[0]), uint32_t(v[1]), uint16_t(v[2]), uint16_t(v[3]),
                uint16_t(v[4]), uint16_t(v[5]), uint16_t(v[6]), uint16_t(v[7])};
    const toml::value* glyphs = member(t, "glyphs");
    if (!glyphs || !glyphs->is_table()) return false;
    for (const auto& [key, code] : glyphs->as_table()) {
        // The key is decoded before it is counted: one that takes several bytes but gives a single
        // code point is fine, while one that gives two code points refuses the whole table.
        std::vector<uint32_t> cps;
        std::string err;
        if (!code.is_integer() || code.as_integer() < 0 || code.as_integer() > 0xFFFF ||
            !PSXMorvekV4::native_text_utf8(key, cps, err) || cps.size() != 1)
            return false;
        n.glyphs[cps[0]] = uint16_t(code.as_integer());
    }
    n.has_layout = true;
    *out = std::move(n);
    return true;
}

void parse_native(const toml::value& root, Loaded& out) {
    // The result can be ignored: a refused table leaves has_layout unset, and the other native
    // lists of the file are still read.
    if (const toml::value* t = member(root, "native")) parse_native_setup(*t, &out.native);
    if (const toml::array* list = array_of(root, "native_msg"))
        for (const toml::value& e : *list) {
            NativeMsgPlace p;
            int64_t addr = 0, room = 0;
            // The address is tested after the cut to 32 bits, so 0x100000000 becomes 0 and is
            // skipped like a missing one.
            if (!str_of(e, "id", &p.id) || p.id.empty() || !int_of(e, "addr", &addr) || uint32_t(addr) == 0) continue;
            int_of(e, "room", &room);
            if (room < 0 || room > 65536) continue;
            p.addr = uint32_t(addr);
            p.room = uint32_t(room);
            out.native_places.push_back(std::move(p));
        }
    if (const toml::value* t = member(root, "native_font"); t && t->is_table()) {
        // x and y start at -1 because 0 is a valid position; the sizes start at 0. Either way a
        // missing key fails the test below.
        int64_t v[6] = {-1, -1, 0, 0, 0, 0};
        static const char* const kKeys[6] = {"x", "y", "width", "height", "cell_width", "cell_height"};
        for (int i = 0; i < 6; ++i) int_of(*t, kKeys[i], &v[i]);
        // Whole halfwords a row, inside VRAM.
        if (v[0] >= 0 && v[1] >= 0 && v[2] >= 4 && v[2] % 4 == 0 && v[3] >= 1 && v[0] + v[2] / 4 <= 1024 &&
            v[1] + v[3] <= 512 && v[4] >= 1 && v[5] >= 1) {
            out.has_font = true;
            out.font = {int32_t(v[0]), int32_t(v[1]), uint32_t(v[2]), uint32_t(v[3]), uint32_t(v[4]), uint32_t(v[5])};
        }
    }
    if (const toml::array* list = array_of(root, "native_glyph"))
        for (const toml::value& e : *list) {
            int64_t src = -1, dst = -1, crop = 0;
            std::string mark;
            if (!int_of(e, "src_cell", &src) || !int_of(e, "dst_cell", &dst) || !str_of(e, "mark", &mark)) continue;
            int_of(e, "crop_top", &crop);
            NativeGlyph g;
            // A bad value drops this one glyph, unlike the "[native]" glyph map, where one bad
            // code costs the whole layout.
            if (src < 0 || src > 0xFFFF || dst < 0 || dst > 0xFFFF || crop < 0 || crop > 64 || !mark_of(mark, &g.mark))
                continue;
            g.src_cell = uint16_t(src);
            g.dst_cell = uint16_t(dst);
            g.crop_top = uint32_t(crop);
            out.native_glyphs.push_back(std::move(g));
        }
}

// Checks (UTF-8, nesting) before the library reads the text.
bool parse_file(const std::string& bytes, const std::string& lang, Loaded& out) {
    // psx_toml_precheck returns true for text it refuses. The failing returns of this function all
    // come before the first write to out, so false means that nothing was loaded from the file.
    if (!psx_utf8_valid(bytes.data(), bytes.size()) || psx_toml_precheck(bytes)) return false;
    toml::value root;
    // toml::parse reports a syntax error by throwing. Caught here, it costs this file and lets the
    // loader go on to the next one.
    try {
        std::istringstream in(bytes);
        root = toml::parse(in, "translation");
    } catch (const std::exception&) { return false; }
    if (!root.is_table()) return false;
    if (const toml::array* list = array_of(root, "entry"))
        for (const toml::value& e : *list) {
            std::string hex;
            if (!str_of(e, "src_hex", &hex)) continue;
            std::vector<uint8_t> bytes_src = hex_to_bytes(hex);
            const std::string text = text_for(e, lang);
            if (bytes_src.empty() || text.empty()) continue;
            std::string term = "nul";
            str_of(e, "term", &term);
            // Other spellings, such as "Ffff", fall back to kTermNul without dropping the entry.
            const int32_t mode = term == "ffff" || term == "FFFF" ? kTermFfff : term == "none" ? kTermNone : kTermNul;
            int64_t ram = 0;
            int_of(e, "ram_addr", &ram);
            // An entry with an address goes into both lists, by address here and by hash in the
            // next line. That is why bytes_src and text are copied and not moved.
            if (uint32_t(ram) != 0) out.inplace.push_back({uint32_t(ram), bytes_src, text, mode, false});
            out.entries.push_back({record_hash(bytes_src.data(), bytes_src.size()), {text, mode}});
        }
    if (language_off(lang)) return true;
    if (const toml::array* list = array_of(root, "glyph_label"))
        for (const toml::value& e : *list) {
            int64_t addr = 0;
            std::string hex;
            if (!int_of(e, "addr", &addr) || uint32_t(addr) == 0 || !str_of(e, "src_hex", &hex)) continue;
            std::vector<uint8_t> src = hex_to_bytes(hex);
            const std::string text = text_for(e, lang);
            if (src.empty() || text.empty()) continue;
            // The width defaults to the source length and may exceed it but not fall short: with 6
            // source bytes, a width of 8 is kept and a width of 4 drops the label.
            int64_t width = int64_t(src.size());
            int_of(e, "width", &width);
            if (uint32_t(width) == 0 || uint32_t(width) < src.size()) continue;
            out.labels.push_back({uint32_t(addr), uint32_t(width), std::move(src), text, false});
        }
    if (const toml::array* list = array_of(root, "vram_patch"))
        for (const toml::value& e : *list) {
            std::string src_hex, dst_hex;
            if (!str_of(e, "src_hex", &src_hex)) continue;
            int64_t x = -1, y = -1, w = 0, h = 0;
            int_of(e, "x", &x);
            int_of(e, "y", &y);
            int_of(e, "w", &w);
            int_of(e, "h", &h);
            VramPatch p;
            p.x = int32_t(uint32_t(x));
            p.y = int32_t(uint32_t(y));
            p.w = int32_t(uint32_t(w));
            p.h = int32_t(uint32_t(h));
            // Missing keys fail here too, as x and y start at -1 and w and h at 0. The sums are
            // made in 64 bits because a w near the 32-bit limit would overflow; x = 1000 with w =
            // 24 just fits.
            if (p.x < 0 || p.y < 0 || p.w < 1 || p.h < 1 || int64_t(p.x) + p.w > 1024 || int64_t(p.y) + p.h > 512)
                continue;
            // An own key that is present but empty still wins over "en_hex". Its data then has no
            // halfwords, and the size check drops the patch.
            if (!str_of(e, lang + "_hex", &dst_hex) && !str_of(e, "en_hex", &dst_hex)) continue;
            p.src = hex_to_halfwords(src_hex);
            p.dst = hex_to_halfwords(dst_hex);
            // Source and replacement must both fill the rectangle exactly: w = 2 and h = 3 need 6
            // halfwords, which is 24 hex digits each.
            const size_t n = size_t(p.w) * size_t(p.h);
            if (p.src.size() != n || p.dst.size() != n) continue;
            out.patches.push_back(std::move(p));
        }
    if (const toml::array* list = array_of(root, "msg_sep"))
        for (const toml::value& e : *list) {
            int64_t addr = 0;
            if (int_of(e, "addr", &addr) && uint32_t(addr) != 0) out.seps.push_back({uint32_t(addr), false});
        }
    parse_native(root, out);
    return true;
}

}  // namespace

// The caller holds s.mtx, as text_xlate_init and text_xlate_set_language do; locking it again in
// here would deadlock. Records in inv outlive a reload and just get their xl flag worked out anew.
void load_tables_locked() {
    XlateState& s = xs();
    s.table.clear();
    s.labels.clear();
    s.patches.clear();
    s.inplace.clear();
    s.seps.clear();
    s.native_msgs.clear();
    s.native_glyphs.clear();
    s.native_font = {};
    s.glyph_pending = s.inplace_pending = s.sep_pending = s.vram_patch_n = 0;
    s.native_pending = s.native_glyph_n = 0;
    s.native_catalogs = s.native_entries = s.native_refused = 0;
    for (auto& [hash, rec] : s.inv) rec.xl = false;
    std::error_code ec;
    // Without a folder the lists stay cleared. The hooks still have to be updated, since an
    // earlier load may have armed them.
    if (s.dir.empty() || !fs::exists(fs::u8path(s.dir), ec)) {
        s.armed = false;
        update_hooks();
        return;
    }
    const bool off = language_off(s.lang);
    // Sorted names: the later of two entries for one record is the same one
    // on every system.
    std::vector<fs::path> files;
    std::vector<std::string> catalogs;  // native text, read for the language
    // The error_code forms keep the walk from throwing. An error ends the loop, and the files
    // found up to then are still loaded.
    for (fs::directory_iterator it(fs::u8path(s.dir), ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code tec;
        if (!it->is_regular_file(tec)) continue;
        if (it->path().extension() == ".toml") files.push_back(it->path());
        else if (it->path().extension() == ".json") catalogs.push_back(psx_path::utf8(it->path()));
    }
    std::sort(files.begin(), files.end());
    std::sort(catalogs.begin(), catalogs.end());
    NativeSetup native;
    std::vector<NativeMsgPlace> places;
    s.native_font = {};
    s.native_glyphs.clear();
    size_t read = 0, counted = 0;
    for (const fs::path& f : files) {
        std::string bytes, why;
        if (!PSXMorvekV4::host_read_bounded(f, kTableFile, &bytes, &why)) continue;
        Loaded l;
        if (!parse_file(bytes, s.lang, l)) continue;
        ++read;
        counted += l.entries.size();
        // The later name overwrites: if a.toml and b.toml hold the same source bytes, the text of
        // b.toml stays, while counted goes up by 2. The other lists are appended, duplicates
        // included.
        for (auto& [hash, e] : l.entries) s.table[hash] = std::move(e);
        for (auto& m : l.inplace) s.inplace.push_back(std::move(m));
        if (off) continue;
        for (auto& g : l.labels) s.labels.push_back(std::move(g));
        for (auto& p : l.patches) s.patches.push_back(std::move(p));
        for (auto& m : l.seps) s.seps.push_back(m);
        // A later file's layout and font take the earlier one's place.
        if (l.native.has_layout) native = std::move(l.native);
        for (auto& p : l.native_places) places.push_back(std::move(p));
        if (l.has_font) s.native_font = l.font;
        for (auto& g : l.native_glyphs) s.native_glyphs.push_back(std::move(g));
    }
    // parse_native takes an x from 0 up, so a negative one means that no file gave a font, and the
    // glyphs to compose are dropped.
    if (s.native_font.x < 0) s.native_glyphs.clear();
    // Has to follow the loop: the layout may come from any of the files and the places are
    // gathered from the whole set. With the language off, catalogs and places are both empty.
    load_native_locked(off ? std::vector<std::string>() : catalogs, native, places);
    s.native_glyph_n = int32_t(s.native_glyphs.size());
    s.glyph_pending = int32_t(s.labels.size());
    s.vram_patch_n = int32_t(s.patches.size());
    s.inplace_pending = int32_t(s.inplace.size());
    s.sep_pending = int32_t(s.seps.size());
    // One non-empty list is enough to arm, but an off language keeps this false even though table
    // and inplace may be filled.
    s.armed = !off && (!s.table.empty() || !s.labels.empty() || !s.patches.empty() || !s.inplace.empty() ||
                       !s.seps.empty() || !s.native_msgs.empty() || !s.native_glyphs.empty());
    for (auto& [hash, rec] : s.inv) rec.xl = s.table.count(hash) != 0;
    std::fprintf(stderr,
                 "[xlate] loaded %zu entries + %zu glyph-labels + %zu vram-patches + %zu msg-inplace from %zu "
                 "file(s) in %s (lang=%s apply=%s)\n",
                 counted, s.labels.size(), s.patches.size(), s.inplace.size(), read, s.dir.c_str(), s.lang.c_str(),
                 s.armed ? "on" : "off");
    if (s.native_catalogs || !places.empty() || !s.native_glyphs.empty())
        std::fprintf(stderr,
                     "[xlate] native text: %zu catalog(s) with %zu messages, %zu of %zu places ready, %zu refused, "
                     "%zu glyph(s) to compose (lang=%s)\n",
                     s.native_catalogs, s.native_entries, s.native_msgs.size(), places.size(), s.native_refused,
                     s.native_glyphs.size(), s.lang.c_str());
    // Runs after armed and the pending counts have their new values, and with mtx still held, so
    // update_hooks must not lock it.
    update_hooks();
}

}  // namespace text_xlate_detail

using namespace text_xlate_detail;

namespace {
std::string env_lang() {
    const char* v = psx_host_option("PSX_LANG");
    return v && *v ? std::string(v) : std::string();
}
}  // namespace

// PSX_LANG beats the argument, and a null or empty argument keeps the language already set. The
// same goes for root: without one the folder stays as it was. The tables are reloaded in every
// case.
void text_xlate_init(const char* root, const char* language) {
    XlateState& s = xs();
    const std::string forced = env_lang();
    std::lock_guard<std::mutex> lock(s.mtx);
    if (!forced.empty()) s.lang = forced;
    else if (language && *language) s.lang = language;
    if (root && *root) s.dir = psx_path::utf8(fs::u8path(root) / "translations");
    if (const char* c = psx_host_option("PSX_XLATE_CAPTURE")) {
        if (c[0] == '0') s.capture = false;
        if (c[0] == '1') s.capture = true;
    }
    load_tables_locked();
}

// A null language becomes "" here, which switches translation off, whereas text_xlate_init would
// keep the old one. While PSX_LANG is set it replaces the argument, so such a call changes nothing
// once that language is loaded.
void text_xlate_set_language(const char* language) {
    XlateState& s = xs();
    std::string want = env_lang();
    if (want.empty()) want = language ? language : "";
    std::lock_guard<std::mutex> lock(s.mtx);
    if (want == s.lang) return;
    s.lang = want;
    load_tables_locked();
}

// Works on a Loaded of its own and takes no lock, so the running tables are not touched. If ok is
// false the counts are 0. An off language reports entries and in-place messages but no labels,
// patches, separators or native parts.
TextXlateFileCounts text_xlate_parse_file_text(const std::string& bytes, const std::string& language) {
    TextXlateFileCounts c;
    Loaded l;
    c.ok = parse_file(bytes, language, l);
    c.entries = l.entries.size();
    c.labels = l.labels.size();
    c.patches = l.patches.size();
    c.separators = l.seps.size();
    c.inplace = l.inplace.size();
    c.native_layout = l.native.has_layout;
    c.native_font = l.has_font;
    c.native_places = l.native_places.size();
    c.native_glyphs = l.native_glyphs.size();
    return c;
}

void text_xlate_reset_for_tests() {
    XlateState& s = xs();
    {
        // The block ends the lock before update_hooks is called. Unlike a reload, this also
        // empties inv and the scratch ring and forgets the folder, so text_xlate_init has to name
        // a root again before tables can load.
        std::lock_guard<std::mutex> lock(s.mtx);
        s.dir.clear();
        s.lang = "en";
        s.table.clear();
        s.labels.clear();
        s.patches.clear();
        s.inplace.clear();
        s.seps.clear();
        s.native_msgs.clear();
        s.native_glyphs.clear();
        s.native_font = {};
        s.native_pending = s.native_glyph_n = 0;
        s.native_catalogs = s.native_entries = s.native_refused = 0;
        s.inv.clear();
        s.glyph_pending = s.inplace_pending = s.sep_pending = s.vram_patch_n = 0;
        s.armed = s.capture = false;
        std::fill(std::begin(s.scratch_ring), std::end(s.scratch_ring), 0u);
        s.scratch_pos = 0;
        s.calls = 0;
        s.hits = 0;
        s.allow_nul = s.little_endian = -1;
    }
    update_hooks();
}
