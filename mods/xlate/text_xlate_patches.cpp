// Text at fixed places: labels, in-place messages and separators in RAM,
// written once their original bytes are there; VRAM rectangles replaced
// after the uploads that bring them; and the "xlate" debug reply.
#include <cstdarg>
#include <cstdio>

#include "gr_backend.h"
#include "psx_code_tracking.h"
#include "psx_kernel_bless.h"
#include "psx_memory.h"
#include "psx_text_xlate.h"
#include "xlate/text_xlate_internal.h"

namespace text_xlate_detail {

namespace {

inline uint32_t ram_off(uint32_t addr) { return addr & g_psx_ram_mask & 0x1FFFFFFFu; }

// The bytes at `addr` equal `src`, every one of them in RAM.
bool holds(const uint8_t* ram, uint32_t addr, const std::vector<uint8_t>& src) {
    for (size_t i = 0; i < src.size(); ++i) {
        const uint32_t a = addr + uint32_t(i);
        if (!in_ram(a) || ram[ram_off(a)] != src[i]) return false;
    }
    return true;
}

// Low byte first: 0x8140, the full-width space, goes out as 0x40, 0x81, the same pair
// sweep_seps_locked looks for.
void put_le(std::vector<uint8_t>& out, uint16_t c) {
    out.push_back(uint8_t(c));
    out.push_back(uint8_t(c >> 8));
}

}  // namespace

void write_text(uint32_t addr, const std::vector<uint8_t>& bytes) {
    for (size_t i = 0; i < bytes.size(); ++i) {
        psx_host_write_byte(addr + uint32_t(i), bytes[i]);
        psx_kernel_bless_note_range(ram_off(addr + uint32_t(i)), 1);
    }
    // The bless is handed a pointer into live RAM, so it has to come after the loop has stored the
    // new bytes. An empty vector skips it, as there is no range to name.
    if (!bytes.empty())
        dirty_ram_text_bless(ram_off(addr), memory_get_ram_ptr() + ram_off(addr), uint32_t(bytes.size()));
}

bool range_in_ram(uint32_t addr, size_t n) {
    for (size_t i = 0; i < n; ++i)
        if (!in_ram(addr + uint32_t(i))) return false;
    return true;
}

// Writes each label once its original bytes appear, and counts those still waiting so that
// text_xlate_on_dispatch can stop calling when the count is 0. Labels with no text or no width are
// neither written nor counted.
void sweep_labels_locked() {
    XlateState& s = xs();
    const uint8_t* ram = memory_get_ram_ptr();
    int32_t pending = 0;
    for (GlyphLabel& g : s.labels) {
        if (g.patched || g.text.empty() || g.width == 0) continue;
        if (!range_in_ram(g.addr, g.width) || g.width < g.src.size() || !holds(ram, g.addr, g.src)) {
            ++pending;
            continue;
        }
        // A glyph takes two bytes, so an odd last byte is left alone: a width of 9 has room for 4
        // glyphs. Longer text is cut at a whole glyph, shorter text is filled up: "Menu" in a
        // width of 12 becomes four letters and two spaces.
        const size_t room = g.width & ~1u;
        std::vector<uint8_t> out;
        for (size_t at = 0; at < g.text.size() && out.size() + 2 <= room;)
            put_le(out, full_width(next_code_point(g.text, at)));
        while (out.size() + 2 <= room) put_le(out, 0x8140);
        if (out.empty()) {
            ++pending;
            continue;
        }
        write_text(g.addr, out);
        g.patched = true;
    }
    s.glyph_pending = pending;
}

// Works like sweep_labels_locked, but the room is the length of the original bytes and a
// terminator can follow the text.
void sweep_inplace_locked() {
    XlateState& s = xs();
    const uint8_t* ram = memory_get_ram_ptr();
    int32_t pending = 0;
    for (MsgInplace& m : s.inplace) {
        if (m.done || m.text.empty() || m.src.empty()) continue;
        if (!holds(ram, m.addr, m.src)) {
            ++pending;
            continue;
        }
        // Line feed, form feed and carriage return stand for two-byte control codes, stored low
        // byte first like the glyphs. Every code point thus adds exactly two bytes, which lets the
        // trimming below drop whole units from the end.
        std::vector<uint8_t> out;
        for (size_t at = 0; at < m.text.size();) {
            const uint32_t cp = next_code_point(m.text, at);
            if (cp == 0x0A) out.insert(out.end(), {0xFE, 0xFF});
            else if (cp == 0x0C) out.insert(out.end(), {0x30, 0xFC});
            else if (cp == 0x0D) out.insert(out.end(), {0x10, 0xFC});
            else put_le(out, full_width(cp));
        }
        while (out.size() > m.src.size()) out.resize(out.size() - 2);
        // Set before the empty test: an original of 1 byte trims `out` to nothing, and the message
        // then counts as finished instead of being tried again at each sweep.
        m.done = true;
        if (out.empty()) continue;
        // Padding hides the rest of the original: 10 bytes replaced by two letters become 4 bytes
        // of text and 6 of spaces. With kTermNone the write stops after the text and the remaining
        // original bytes stay.
        if (m.term != kTermNone)
            while (out.size() + 2 <= m.src.size()) put_le(out, 0x8140);
        // The terminator only where it lies in RAM.
        const uint32_t end = m.addr + uint32_t(out.size());
        if (m.term == kTermFfff && in_ram(end) && in_ram(end + 1)) out.insert(out.end(), {0xFF, 0xFF});
        else if (m.term == kTermNul && in_ram(end)) out.push_back(0x00);
        write_text(m.addr, out);
    }
    s.inplace_pending = pending;
}

// Turns a full-width space into 0xFF 0xFF, the pair read_record takes as a terminator, so a record
// running up to it ends there.
void sweep_seps_locked() {
    XlateState& s = xs();
    const uint8_t* ram = memory_get_ram_ptr();
    int32_t pending = 0;
    for (MsgSep& m : s.seps) {
        if (m.done) continue;
        if (!holds(ram, m.addr, {0x40, 0x81})) {
            ++pending;
            continue;
        }
        write_text(m.addr, {0xFF, 0xFF});
        m.done = true;
    }
    s.sep_pending = pending;
}

// Patches carry no done flag, because a later upload can bring the original pixels back; the
// compare with `src` decides each time. `src` and `dst` must each hold w * h halfwords, row by
// row. `all` ignores the rectangle.
int vram_patches_apply_locked(int x, int y, int w, int h, bool all) {
    int written = 0;
    for (VramPatch& p : xs().patches) {
        // The upload has to cover the whole patch: with x 320 and w 16, an upload at 320 of width
        // 8 is passed over, as 336 is beyond 328. The 64-bit sums can't overflow.
        if (!all && (p.x < x || p.y < y || int64_t(p.x) + p.w > int64_t(x) + w || int64_t(p.y) + p.h > int64_t(y) + h))
            continue;
        // The whole rectangle is compared before the first write, so a partial match leaves VRAM
        // as it was.
        bool same = true;
        for (int r = 0; r < p.h && same; ++r)
            for (int c = 0; c < p.w && same; ++c) same = gr_vram_read(p.x + c, p.y + r) == p.src[size_t(r) * p.w + c];
        if (!same) continue;
        for (int r = 0; r < p.h; ++r)
            for (int c = 0; c < p.w; ++c) gr_vram_write(p.x + c, p.y + r, p.dst[size_t(r) * p.w + c]);
        ++p.applied;
        ++written;
    }
    return written;
}

}  // namespace text_xlate_detail

using namespace text_xlate_detail;

void text_xlate_vram_upload(int x, int y, int w, int h) {
    XlateState& s = xs();
    if ((s.vram_patch_n <= 0 && s.native_glyph_n <= 0) || !s.armed) return;
    if (netplay_blocks()) return;
    // The two functions below expect the lock held, and a std::mutex can't be locked again by its
    // owner. Patches go first, so the glyph pass reads the atlas as they left it.
    std::lock_guard<std::mutex> lock(s.mtx);
    if (s.vram_patch_n > 0) vram_patches_apply_locked(x, y, w, h, false);
    if (s.native_glyph_n > 0) native_glyphs_apply_locked(x, y, w, h, false);
}

namespace {

// A reply written piece by piece, each bounded by the room left; the length
// counts every piece whole.
struct Reply {
    char* buf;
    int64_t size;
    int64_t len = 0;
    // Stops at 0 once the length has passed the size; a negative value would turn into a huge
    // size_t in add().
    int64_t room() const { return len < size ? size - len : 0; }
    void add(const char* fmt, ...) __attribute__((format(printf, 2, 3))) {
        va_list ap;
        va_start(ap, fmt);
        const int64_t left = room();
        // vsnprintf returns the length the piece needs, not what it stored. With 2 bytes left, a
        // piece of 5 stores one character and a NUL, yet `len` grows by 5; later pieces get size 0
        // and are only measured.
        const int n = std::vsnprintf(left > 0 ? buf + len : nullptr, size_t(left), fmt, ap);
        va_end(ap);
        if (n > 0) len += n;
    }
    void str(const std::string& t) {
        add("\"");
        for (unsigned char c : t) {
            if (c == '"' || c == '\\') add("\\%c", c);
            else if (c < 0x20) add("\\u%04x", c);
            else add("%c", c);
        }
        add("\"");
    }
};

void capture_list(Reply& r, bool todo_only) {
    XlateState& s = xs();
    r.add("[");
    bool first = true;
    for (const auto& [hash, c] : s.inv) {
        if (todo_only && c.xl) continue;
        // Ends the list between records, so a short buffer gives fewer records and not broken
        // JSON. A record needs at most 192 hex digits and about 150 characters of fields, which
        // fits in 511.
        if (r.room() < 511) break;
        r.add(
            "%s{\"hash\":\"%016llx\",\"addr\":\"%08x\",\"pc\":\"%08x\",\"ra\":\"%08x\",\"len\":%u,\"count\":%llu,"
            "\"term\":\"%s\",\"xl\":%s,\"hex\":\"",
            first ? "" : ",", (unsigned long long)hash, c.addr, c.pc, c.ra, unsigned(c.len),
            (unsigned long long)c.count, c.term == kTermFfff ? "ffff" : "nul", c.xl ? "true" : "false");
        for (uint8_t i = 0; i < c.kept && r.room() > 4; ++i) r.add("%02x", c.bytes[i]);
        r.add("\"}");
        first = false;
    }
    r.add("]");
}

}  // namespace

// Only the low 32 bits of `size` count, read as signed, so 0x80000000 returns 0. A null `sub`
// means "stats", an unknown one lists the captures. The result is the full length and can exceed
// `size` when the reply was cut.
int text_xlate_debug_json(const char* sub, char* buf, uint64_t size) {
    if (!buf || int32_t(size) <= 0) return 0;
    XlateState& s = xs();
    const std::string what = sub ? sub : "stats";
    Reply r{buf, int64_t(int32_t(size))};
    std::lock_guard<std::mutex> lock(s.mtx);
    if (what == "reload") {
        load_tables_locked();
        r.add("{\"reloaded\":true,\"entries\":%zu}", s.table.size());
    } else if (what == "stats") {
        size_t glyph_patched = 0, inplace_done = 0;
        uint64_t vram_applied = 0;
        for (const GlyphLabel& g : s.labels) glyph_patched += g.patched;
        for (const MsgInplace& m : s.inplace) inplace_done += m.done;
        for (const VramPatch& p : s.patches) vram_applied += p.applied;
        size_t native_done = 0;
        uint64_t composed = 0;
        for (const NativeMsg& m : s.native_msgs) native_done += m.done;
        for (const NativeGlyph& g : s.native_glyphs) composed += g.composed;
        r.add("{\"lang\":");
        r.str(s.lang);
        r.add(
            ",\"apply\":%s,\"capture\":%s,\"table_entries\":%zu,\"distinct_captured\":%zu,\"calls\":%llu,"
            "\"hits\":%llu,\"glyph_labels\":%zu,\"glyph_patched\":%zu,\"glyph_pending\":%d,\"vram_patches\":%zu,"
            "\"vram_applied\":%llu,\"msg_inplace\":%zu,\"msg_inplace_patched\":%zu,\"msg_inplace_pending\":%d,"
            "\"native_catalogs\":%zu,\"native_entries\":%zu,\"native_msgs\":%zu,\"native_patched\":%zu,"
            "\"native_pending\":%d,\"native_refused\":%zu,\"native_glyphs\":%zu,\"native_composed\":%llu}",
            s.armed ? "true" : "false", s.capture ? "true" : "false", s.table.size(), s.inv.size(),
            (unsigned long long)s.calls.load(), (unsigned long long)s.hits.load(), s.labels.size(), glyph_patched,
            s.glyph_pending, s.patches.size(), (unsigned long long)vram_applied, s.inplace.size(), inplace_done,
            s.inplace_pending, s.native_catalogs, s.native_entries, s.native_msgs.size(), native_done, s.native_pending,
            s.native_refused, s.native_glyphs.size(), (unsigned long long)composed);
    } else if (what == "vpatch") {
        // This reply also acts: `all` makes the zero rectangle irrelevant, so while armed every
        // patch whose original pixels are in VRAM is applied before the list is written.
        const int now = s.armed ? vram_patches_apply_locked(0, 0, 0, 0, true) : 0;
        r.add("{\"applied_now\":%d,\"patches\":[", now);
        bool first = true;
        for (const VramPatch& p : s.patches) {
            if (r.room() < 159) break;
            r.add("%s{\"x\":%d,\"y\":%d,\"w\":%d,\"h\":%d,\"applied\":%llu}", first ? "" : ",", p.x, p.y, p.w, p.h,
                  (unsigned long long)p.applied);
            first = false;
        }
        r.add("]}");
    } else if (what == "native") {
        const int now = s.armed ? native_glyphs_apply_locked(0, 0, 0, 0, true) : 0;
        r.add("{\"composed_now\":%d,\"msgs\":[", now);
        bool first = true;
        for (const NativeMsg& m : s.native_msgs) {
            if (r.room() < 511) break;
            r.add("%s{\"id\":", first ? "" : ",");
            r.str(m.id);
            r.add(",\"addr\":\"%08x\",\"src_bytes\":%zu,\"bytes\":%zu,\"patched\":%s}", m.addr, m.src.size(),
                  m.dst.size(), m.done ? "true" : "false");
            first = false;
        }
        r.add("],\"glyphs\":[");
        first = true;
        for (const NativeGlyph& g : s.native_glyphs) {
            if (r.room() < 255) break;
            r.add("%s{\"src_cell\":%u,\"dst_cell\":%u,\"composed\":%llu,\"last\":", first ? "" : ",",
                  unsigned(g.src_cell), unsigned(g.dst_cell), (unsigned long long)g.composed);
            r.str(g.last_error);
            r.add("}");
            first = false;
        }
        r.add("]}");
    } else if (what == "glyph") {
        r.add("[");
        bool first = true;
        for (const GlyphLabel& g : s.labels) {
            if (r.room() < 255) break;
            r.add("%s{\"addr\":\"%08x\",\"width\":%u,\"patched\":%s,\"en\":", first ? "" : ",", g.addr, g.width,
                  g.patched ? "true" : "false");
            r.str(g.text);
            r.add("}");
            first = false;
        }
        r.add("]");
    } else {
        capture_list(r, what == "todo");
    }
    if (r.len >= r.size) buf[r.size - 1] = 0;
    return int(r.len);
}
