// The native text catalog, encoder and font composer (psx_native_text.h).
#include "psx_native_text.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdio>

namespace PSXMorvekV4 {

namespace {

bool fail(std::string& err, const std::string& why) {
    err = why;
    return false;
}

// Checks the form only; the digest is not compared with any text here. Upper-case digits are
// refused.
bool lower_hex64(const std::string& s) {
    if (s.size() != 64) return false;
    for (const char c : s)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

constexpr size_t kCatalogLimit = 8u << 20;
// Counted in 16-bit glyph codes, not in bytes of text.
constexpr size_t kGlyphLimit = 32768;

}  // namespace

// A strict decoder: one bad sequence fails the whole text. On failure out holds the scalars
// decoded so far, so callers must look at the result before using it.
bool native_text_utf8(const std::string& text, std::vector<uint32_t>& out, std::string& err) {
    out.clear();
    err.clear();
    const auto* s = reinterpret_cast<const unsigned char*>(text.data());
    const size_t n = text.size();
    for (size_t i = 0; i < n;) {
        const unsigned char c = s[i];
        // Zero is left out of this range and matches no lead byte below, so an embedded NUL is an
        // error.
        if (c >= 0x01 && c <= 0x7F) {
            out.push_back(c);
            ++i;
            continue;
        }
        size_t len;
        uint32_t cp, least;
        // C0 and C1 could only start overlong forms, and F5 upwards would pass 0x10FFFF. The
        // variable least is the smallest value that needs this length.
        if (c >= 0xC2 && c <= 0xDF) len = 2, cp = c & 0x1F, least = 0x80;
        else if (c >= 0xE0 && c <= 0xEF) len = 3, cp = c & 0x0F, least = 0x800;
        else if (c >= 0xF0 && c <= 0xF4) len = 4, cp = c & 0x07, least = 0x10000;
        else return fail(err, "Invalid UTF-8 text");
        if (n - i < len) return fail(err, "Truncated UTF-8 text");
        for (size_t k = 1; k < len; ++k) {
            if ((s[i + k] & 0xC0) != 0x80) return fail(err, "Invalid UTF-8 continuation");
            // Each continuation adds six bits: C3 A9 gives 3, then 3 << 6 | 0x29 = 0xE9.
            cp = cp << 6 | (s[i + k] & 0x3F);
        }
        // Catches what the lead byte alone cannot: E0 80 80 decodes to 0, below 0x800, and is
        // overlong. Surrogates are no scalars.
        if (cp < least || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return fail(err, "Invalid Unicode scalar");
        out.push_back(cp);
        i += len;
    }
    return true;
}

// All or nothing: the old entries go first and the new ones move in only after the last has
// passed, so a failed load leaves the catalog empty. An empty language accepts whichever one the
// file names.
bool NativeTextCatalog::load(const std::string& json_text, const std::string& language, std::string& err) {
    entries_.clear();
    err.clear();
    if (json_text.size() > kCatalogLimit) return fail(err, "Translation catalog exceeds 8 MiB");
    nlohmann::json root;
    try {
        root = nlohmann::json::parse(json_text);
    } catch (const nlohmann::json::exception& e) { return fail(err, e.what()); }
    const auto schema = root.is_object() ? root.find("schema") : root.end();
    const auto lang = root.is_object() ? root.find("language") : root.end();
    const auto list = root.is_object() ? root.find("entries") : root.end();
    // The tests run left to right, each guarding the next: an iterator is dereferenced only after
    // it was compared with end(), and a value is read only after its type is known.
    if (!root.is_object() || schema == root.end() || !schema->is_number() || *schema != 1 || lang == root.end() ||
        !lang->is_string() || lang->get<std::string>().empty() ||
        (!language.empty() && lang->get<std::string>() != language) || list == root.end() || !list->is_array())
        return fail(err, "Expected native-text schema 1 and the selected language");
    std::map<std::string, NativeTextEntry> entries;
    std::vector<uint32_t> scratch;
    for (const nlohmann::json& e : *list) {
        auto text_of = [&e](const char* key, std::string* out) {
            const auto it = e.is_object() ? e.find(key) : e.end();
            if (it == e.end() || !it->is_string()) return false;
            *out = it->get<std::string>();
            return true;
        };
        NativeTextEntry entry;
        const bool has_id = text_of("id", &entry.id);
        // The ID is read first so that the messages can name it. An empty translation passes here,
        // but native_text_encode refuses it later; an empty original does not pass.
        if (!has_id || entry.id.empty() || entry.id.size() > 160 || !text_of("original", &entry.original) ||
            entry.original.empty() || !text_of("translation", &entry.translation) || entries.count(entry.id))
            return fail(err, "Invalid or duplicate translation ID: " + entry.id);
        if (!text_of("source_sha256", &entry.source_sha256) || !lower_hex64(entry.source_sha256))
            return fail(err, "Missing source SHA-256: " + entry.id);
        std::string why;
        // Only the validity matters; the decoded scalars are thrown away.
        if (!native_text_utf8(entry.original, scratch, why) || !native_text_utf8(entry.translation, scratch, why))
            return fail(err, entry.id + ": " + why);
        entries.emplace(entry.id, std::move(entry));
    }
    entries_ = std::move(entries);
    return true;
}

// Null for an unknown ID. The pointer is into the map and ends with the next load, which clears
// it.
const NativeTextEntry* NativeTextCatalog::find(const std::string& id) const {
    const auto it = entries_.find(id);
    return it == entries_.end() ? nullptr : &it->second;
}

// Writes one code per glyph. Line, page and message ends add no codes of their own; their bits are
// set on the last glyph before the break, which is why empty lines and pages cannot be expressed
// and are refused.
bool native_text_encode(const std::string& utf8, const std::map<uint32_t, uint16_t>& glyphs,
                        const NativeTextLayout& layout, std::vector<uint16_t>& out, std::string& err) {
    out.clear();
    err.clear();
    if (layout.line_width == 0 || layout.line_width > 1024 || layout.lines_per_page < 1 || layout.lines_per_page > 128)
        return fail(err, "Invalid native text layout");
    std::vector<uint32_t> cps;
    if (!native_text_utf8(utf8, cps, err)) return false;
    if (cps.empty()) return fail(err, "Empty translated message");
    // The glyphs on the current line and the finished lines on the current page.
    uint32_t column = 0, lines = 0;
    const uint16_t every = uint16_t(layout.glyph_bits | layout.glyph_bits2);
    // Needs a glyph to mark, so it is called only with column above 0. With three lines per page,
    // the first two ends set line_bits and the third sets page_bits and restarts the count.
    auto end_line = [&] {
        if (++lines == layout.lines_per_page) {
            lines = 0;
            out.back() |= layout.page_bits;
        } else {
            out.back() |= layout.line_bits;
        }
        column = 0;
    };
    // The shared bits go onto each code here, and the limit is tested before the push, so out
    // cannot grow past kGlyphLimit.
    auto put = [&](uint16_t code) {
        if (out.size() >= kGlyphLimit) return fail(err, "Translated message exceeds native buffer limit");
        out.push_back(uint16_t(code | every));
        ++column;
        return true;
    };
    for (size_t i = 0; i < cps.size(); ++i) {
        const uint32_t cp = cps[i];
        if (cp == 0x0A || cp == 0x0C) {
            if (out.empty() || column == 0) return fail(err, "Empty translated line/page");
            // A form feed ends the page however many lines it has; a line feed does so only on the
            // page's last line.
            if (cp == 0x0C) {
                lines = 0;
                out.back() |= layout.page_bits;
                column = 0;
            } else {
                end_line();
            }
            continue;
        }
        if (cp == 0x20) {
            // Counts the scalars of the word after this space, up to the next space or break.
            // Wrapping is decided here, before the word is written, so words are not split.
            size_t j = 0;
            while (i + 1 + j < cps.size() && cps[i + 1 + j] != 0x20 && cps[i + 1 + j] != 0x0A && cps[i + 1 + j] != 0x0C)
                ++j;
            if (j > layout.line_width) return fail(err, "A translated word exceeds the native line width");
            const bool last = i + 1 == cps.size();
            if (column == 0) {
                if (last) return fail(err, "Translation ends with an empty line/page");
                continue;  // a line never starts with a space
            }
            // The space and the word must both fit. At width 10 and column 6, a word of 3 fills
            // the line exactly, while a word of 4 needs 11 and wraps; the space is then dropped
            // and the break takes its place.
            if (column + 1 + j > layout.line_width) {
                if (last) return fail(err, "Translation ends with an empty line/page");
                end_line();
                continue;
            }
            if (!put(layout.space_glyph)) return false;
            continue;
        }
        // A full line does not wrap by itself. This catches a word that no space came before, such
        // as the first of the text or one after a line feed.
        if (column >= layout.line_width) return fail(err, "A translated word exceeds the native line width");
        // Spaces do not reach this lookup: they take space_glyph, so the map need not hold one.
        const auto g = glyphs.find(cp);
        if (g == glyphs.end()) {
            char name[16];
            std::snprintf(name, sizeof name, "U+%04X", unsigned(cp));
            return fail(err, std::string("Unsupported native glyph ") + name);
        }
        if (!put(g->second)) return false;
    }
    // Refuses a text that ends in a break. It also guarantees that out has a last glyph to carry
    // the end bits.
    if (column == 0) return fail(err, "Translation ends with an empty line/page");
    out.back() |= uint16_t(layout.end_bits | layout.page_bits);
    return true;
}

// Builds the new glyph in a work buffer and writes the atlas only in the final loop, so a failure
// leaves the atlas untouched. The destination cell must be blank beforehand.
bool native_font_compose(NativeFontAtlas& atlas, uint16_t src_cell, uint16_t dst_cell, NativeGlyphMark mark,
                         std::string& err, uint32_t crop_top) {
    err.clear();
    const uint32_t w = atlas.width, h = atlas.height, cw = atlas.cell_width, ch = atlas.cell_height;
    // The zero tests come first because the remainders would divide by zero. The width must be
    // even since two 4-bit pixels share a byte.
    if (!w || !h || !cw || !ch || w % 2 || w % cw || h % ch || cw > 64 || ch > 64 ||
        atlas.pixels.size() != size_t(w) * h / 2)
        return fail(err, "Invalid native font atlas");
    const uint32_t per_row = w / cw, cells = per_row * (h / ch);
    if (crop_top >= ch || src_cell == dst_cell || src_cell >= cells || dst_cell >= cells)
        return fail(err, "Glyph cell outside native atlas");
    // Cells are numbered along each row of the atlas. With width 128 and cells of 8 by 16, cell
    // 17, row 2, column 3 is (16 + 2) * 128 + 8 + 3 = 2315.
    auto pixel_index = [&](uint32_t cell, uint32_t row, uint32_t col) {
        return size_t((cell / per_row) * ch + row) * w + (cell % per_row) * cw + col;
    };
    // An even pixel is the low half of its byte, an odd one the high half: pixel 2315 is the high
    // half of byte 1157.
    auto get = [&](size_t i) { return uint8_t(i % 2 ? atlas.pixels[i / 2] >> 4 : atlas.pixels[i / 2] & 15); };
    std::vector<uint8_t> work(size_t(cw) * ch);
    uint32_t counts[16] = {};
    for (uint32_t r = 0; r < ch; ++r)
        for (uint32_t c = 0; c < cw; ++c) {
            if (get(pixel_index(dst_cell, r, c))) return fail(err, "Destination glyph cell is occupied");
            const uint8_t v = get(pixel_index(src_cell, r, c));
            work[r * cw + c] = v;
            // Counted before cropping, so rows removed below still have a say in the ink colour.
            ++counts[v];
        }
    for (uint32_t r = 0; r < crop_top; ++r)
        for (uint32_t c = 0; c < cw; ++c) work[r * cw + c] = 0;
    // The first and last rows with ink after the crop; marks are placed relative to them.
    int32_t top = -1, bottom = -1;
    for (uint32_t r = 0; r < ch; ++r)
        for (uint32_t c = 0; c < cw; ++c)
            if (work[r * cw + c]) {
                if (top < 0) top = int32_t(r);
                bottom = int32_t(r);
            }
    if (top < 0) return fail(err, "Source font glyph is blank");
    // The most frequent non-zero value of the source, so the mark matches the letter. On a tie the
    // lower value stays; 0 is background and is not considered.
    uint8_t ink = 1;
    for (uint8_t v = 2; v < 16; ++v)
        if (counts[v] > counts[ink]) ink = v;
    const int32_t mid = int32_t(cw / 2), cells_h = int32_t(ch);
    auto set = [&](int32_t r, int32_t c) {
        if (r >= 0 && r < cells_h && c >= 0 && c < int32_t(cw)) work[size_t(r) * cw + size_t(c)] = ink;
    };
    if (mark == NativeGlyphMark::Inverted) {
        // Reversing a row-by-row buffer turns the glyph by 180 degrees: the top left pixel lands
        // at the bottom right.
        std::reverse(work.begin(), work.end());
    } else if (mark == NativeGlyphMark::Cedilla) {
        // The mark takes the three rows under the glyph, so in a cell 16 high the last inked row
        // may be 12 at most.
        if (cw < 8 || ch < 12 || bottom + 3 >= cells_h) return fail(err, "No native-font room for cedilla");
        set(bottom + 1, mid), set(bottom + 2, mid + 1), set(bottom + 3, mid), set(bottom + 3, mid - 1);
    } else {
        // The widest marks reach column mid + 3, which in a cell of width 8 is 7, its last column.
        if (cw < 8 || ch < 12) return fail(err, "Native cell too small for an accent");
        // An accent uses rows top - 3 and top - 2 and leaves row top - 1 blank. A glyph that
        // starts higher than row 3 is moved down: from row 1 it moves by 2, provided its last row
        // stays inside the cell.
        if (top <= 2) {
            const int32_t down = 3 - top;
            if (bottom + down >= cells_h) return fail(err, "No native-font headroom for accent");
            // Runs from the bottom up so that each row is copied before it is overwritten; the
            // rows left free at the top are cleared.
            for (int32_t r = cells_h - 1; r >= 0; --r)
                for (uint32_t c = 0; c < cw; ++c)
                    work[size_t(r) * cw + c] = r - down >= 0 ? work[size_t(r - down) * cw + c] : 0;
            top = 3;
        }
        // The upper and lower row of the accent; after a shift these are rows 0 and 1.
        const int32_t a = top - 3, b = top - 2;
        switch (mark) {
            case NativeGlyphMark::Acute: set(a, mid), set(a, mid + 1), set(b, mid - 1), set(b, mid); break;
            case NativeGlyphMark::Grave: set(a, mid - 2), set(a, mid - 1), set(b, mid - 1), set(b, mid); break;
            case NativeGlyphMark::Circumflex: set(a, mid), set(a, mid + 1), set(b, mid - 1), set(b, mid + 2); break;
            case NativeGlyphMark::Diaeresis: set(a, mid - 2), set(a, mid - 1), set(a, mid + 2), set(a, mid + 3); break;
            default:  // Tilde
                set(b, mid - 2), set(a, mid - 1), set(a, mid), set(b, mid + 1), set(b, mid + 2), set(a, mid + 3);
                break;
        }
    }
    // Nothing below can fail, so the glyph is written whole.
    for (uint32_t r = 0; r < ch; ++r)
        for (uint32_t c = 0; c < cw; ++c) {
            const size_t i = pixel_index(dst_cell, r, c);
            uint8_t& byte = atlas.pixels[i / 2];
            const uint8_t v = work[r * cw + c];
            // Replaces one half of the byte and keeps the other, which at an odd cell width may
            // belong to the neighbouring cell.
            byte = i % 2 ? uint8_t((byte & 0x0F) | v << 4) : uint8_t((byte & 0xF0) | v);
        }
    return true;
}

}  // namespace PSXMorvekV4
