// Translated text in the title's own glyph codes and font: a catalog of
// translated messages for one language (JSON), an encoder that wraps a
// message into the title's lines and pages of 16-bit glyph codes, and a
// composer that draws an accented letter into a free cell of the title's
// 4-bit font atlas. Each function empties its error text first and leaves
// it empty on success.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace PSXMorvekV4 {

// Strict UTF-8 (no NUL, no overlong form, surrogate or value past
// U+10FFFF); on failure `out` keeps what was decoded before the fault.
bool native_text_utf8(const std::string& text, std::vector<uint32_t>& out, std::string& err);

struct NativeTextEntry {
    std::string id, original, translation, source_sha256;
};

class NativeTextCatalog {
  public:
    // Replaces the contents from a catalog file's text (schema 1, at most
    // 8 MiB); `language` empty accepts the file's. A refusal leaves it empty.
    bool load(const std::string& json_text, const std::string& language, std::string& err);
    const NativeTextEntry* find(const std::string& id) const;
    size_t size() const { return entries_.size(); }

  private:
    std::map<std::string, NativeTextEntry> entries_;
};

struct NativeTextLayout {
    uint32_t line_width = 0;  // glyphs a line, 1-1024
    uint32_t lines_per_page = 0;  // 1-128
    uint16_t space_glyph = 0;
    uint16_t line_bits = 0;  // on the last glyph of a line inside a page
    uint16_t page_bits = 0;  // on the last glyph of a page
    uint16_t end_bits = 0;  // with page_bits on the message's last glyph
    uint16_t glyph_bits = 0, glyph_bits2 = 0;  // on every glyph
};

// A message in glyph codes, its words wrapped at the line width.
bool native_text_encode(const std::string& utf8, const std::map<uint32_t, uint16_t>& glyphs,
                        const NativeTextLayout& layout, std::vector<uint16_t>& out, std::string& err);

struct NativeFontAtlas {
    uint32_t width = 0, height = 0;  // pixels
    uint32_t cell_width = 0, cell_height = 0;
    std::vector<uint8_t> pixels;  // 4 bits a pixel, the even pixel in the low nibble
};

enum class NativeGlyphMark {
    Acute = 0,
    Tilde = 1,
    Diaeresis = 2,
    Inverted = 3,
    Grave = 4,
    Circumflex = 5,
    Cedilla = 6
};

// The letter of `src_cell` with `mark` drawn into the empty `dst_cell`
// (its first `crop_top` rows left out); the atlas changes on success only.
bool native_font_compose(NativeFontAtlas& atlas, uint16_t src_cell, uint16_t dst_cell, NativeGlyphMark mark,
                         std::string& err, uint32_t crop_top = 0);

}  // namespace PSXMorvekV4
