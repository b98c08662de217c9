// Text in the title's own glyph codes and font: the native catalogs of the
// translations folder give a message's original and its translation, the
// tables say where the title keeps the message and how its lines are laid
// out; the original's glyph codes are replaced by the translation's once
// they are in RAM. Accented letters the translation needs are drawn into
// free cells of the title's font atlas after each upload that brings it.
#include <algorithm>
#include <cstdio>
#include <filesystem>

#include "gr_backend.h"
#include "psx_host_hash.h"
#include "psx_host_open.h"
#include "psx_memory.h"
#include "xlate/text_xlate_internal.h"

namespace text_xlate_detail {

namespace {

constexpr PSXMorvekV4::HostFileKind kCatalogFile{"native text catalog", 8u << 20};

std::string sha256_hex(const std::string& text) {
    uint8_t d[32];
    psx_sha256_compute(text.data(), text.size(), d);
    static const char kHex[] = "0123456789abcdef";
    std::string out;
    for (const uint8_t b : d) {
        out.push_back(kHex[b >> 4]);
        out.push_back(kHex[b & 15]);
    }
    return out;
}

std::vector<uint8_t> glyph_bytes(const std::vector<uint16_t>& glyphs) {
    std::vector<uint8_t> out;
    out.reserve(glyphs.size() * 2);
    for (const uint16_t g : glyphs) {
        out.push_back(uint8_t(g));
        out.push_back(uint8_t(g >> 8));
    }
    return out;
}

void refuse(const NativeMsgPlace& p, const std::string& why) {
    ++xs().native_refused;
    std::fprintf(stderr, "[xlate] native message %s at %08x refused: %s\n", p.id.c_str(), p.addr, why.c_str());
}

}  // namespace

void load_native_locked(const std::vector<std::string>& catalog_files, const NativeSetup& setup,
                        const std::vector<NativeMsgPlace>& places) {
    XlateState& s = xs();
    std::vector<PSXMorvekV4::NativeTextCatalog> catalogs;
    for (const std::string& f : catalog_files) {
        std::string bytes, err;
        if (!PSXMorvekV4::host_read_bounded(std::filesystem::u8path(f), kCatalogFile, &bytes, &err)) continue;
        PSXMorvekV4::NativeTextCatalog c;
        // A catalog of another language is refused by its own check.
        if (!c.load(bytes, s.lang, err)) {
            std::fprintf(stderr, "[xlate] native catalog %s skipped: %s\n", f.c_str(), err.c_str());
            continue;
        }
        s.native_entries += c.size();
        catalogs.push_back(std::move(c));
    }
    s.native_catalogs = catalogs.size();
    for (const NativeMsgPlace& p : places) {
        const PSXMorvekV4::NativeTextEntry* e = nullptr;
        for (auto it = catalogs.rbegin(); it != catalogs.rend() && !e; ++it) e = it->find(p.id);
        if (!e) {
            if (!catalogs.empty()) refuse(p, "no catalog entry");
            continue;
        }
        // A catalog written for another version of the text.
        if (sha256_hex(e->original) != e->source_sha256) {
            refuse(p, "source_sha256 does not match the original");
            continue;
        }
        if (!setup.has_layout) {
            refuse(p, "no [native] layout");
            continue;
        }
        if (e->translation.empty()) continue;
        std::vector<uint16_t> src, dst;
        std::string err;
        if (!PSXMorvekV4::native_text_encode(e->original, setup.glyphs, setup.layout, src, err) ||
            !PSXMorvekV4::native_text_encode(e->translation, setup.glyphs, setup.layout, dst, err)) {
            refuse(p, err);
            continue;
        }
        NativeMsg m{p.id, p.addr, glyph_bytes(src), glyph_bytes(dst), false};
        const size_t room = p.room ? p.room : m.src.size();
        if (m.dst.size() > room) {
            refuse(p, "the translation needs " + std::to_string(m.dst.size()) + " bytes, room for " +
                          std::to_string(room));
            continue;
        }
        s.native_msgs.push_back(std::move(m));
    }
    s.native_pending = int32_t(s.native_msgs.size());
}

void sweep_native_locked() {
    XlateState& s = xs();
    const uint8_t* ram = memory_get_ram_ptr();
    int32_t pending = 0;
    for (NativeMsg& m : s.native_msgs) {
        if (m.done) continue;
        bool same = range_in_ram(m.addr, std::max(m.src.size(), m.dst.size()));
        for (size_t i = 0; i < m.src.size() && same; ++i)
            same = ram[(m.addr + uint32_t(i)) & g_psx_ram_mask & 0x1FFFFFFFu] == m.src[i];
        if (!same) {
            ++pending;
            continue;
        }
        write_text(m.addr, m.dst);
        m.done = true;
    }
    s.native_pending = pending;
}

int native_glyphs_apply_locked(int x, int y, int w, int h, bool all) {
    XlateState& s = xs();
    const NativeFont& f = s.native_font;
    if (s.native_glyphs.empty() || f.x < 0) return 0;
    const int fw = int(f.width / 4), fh = int(f.height);
    if (!all && (f.x < x || f.y < y || f.x + fw > x + w || f.y + fh > y + h)) return 0;
    PSXMorvekV4::NativeFontAtlas atlas{f.width, f.height, f.cell_width, f.cell_height, {}};
    atlas.pixels.reserve(size_t(fw) * fh * 2);
    for (int r = 0; r < fh; ++r)
        for (int c = 0; c < fw; ++c) {
            const uint16_t px = gr_vram_read(f.x + c, f.y + r);
            atlas.pixels.push_back(uint8_t(px));
            atlas.pixels.push_back(uint8_t(px >> 8));
        }
    const std::vector<uint8_t> before = atlas.pixels;
    int composed = 0;
    for (NativeGlyph& g : s.native_glyphs) {
        // An upload that kept a letter composed before leaves its cell
        // occupied: nothing to do, and no fault.
        if (PSXMorvekV4::native_font_compose(atlas, g.src_cell, g.dst_cell, g.mark, g.last_error, g.crop_top)) {
            ++g.composed;
            ++composed;
        }
    }
    for (int r = 0; r < fh && composed; ++r)
        for (int c = 0; c < fw; ++c) {
            const size_t i = (size_t(r) * fw + c) * 2;
            if (atlas.pixels[i] != before[i] || atlas.pixels[i + 1] != before[i + 1])
                gr_vram_write(f.x + c, f.y + r, uint16_t(atlas.pixels[i + 1] << 8 | atlas.pixels[i]));
        }
    return composed;
}

}  // namespace text_xlate_detail
