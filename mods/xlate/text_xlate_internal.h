// The translation's state, shared by its loader, its dispatch hook and its
// patch passes. One instance; the containers are guarded by `mtx`, the
// flags are read without it as a cheap first test.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "psx_native_text.h"

namespace text_xlate_detail {

enum Term : int32_t { kTermNone = 0, kTermNul = 1, kTermFfff = 2 };

struct XlateEntry {
    std::string text;
    int32_t term = kTermNul;
};
struct GlyphLabel {
    uint32_t addr = 0, width = 0;
    std::vector<uint8_t> src;
    std::string text;
    bool patched = false;
};
struct VramPatch {
    int32_t x = 0, y = 0, w = 0, h = 0;
    std::vector<uint16_t> src, dst;
    uint64_t applied = 0;
};
struct MsgInplace {
    uint32_t addr = 0;
    std::vector<uint8_t> src;
    std::string text;
    int32_t term = kTermNul;
    bool done = false;
};
struct MsgSep {
    uint32_t addr = 0;
    bool done = false;
};
// Text in the title's own glyph codes: the layout and glyph map of a
// "[native]" table, the places of "[[native_msg]]" (a catalog id at a RAM
// address), and a "[native_font]" atlas in VRAM with the accented letters
// "[[native_glyph]]" composes into it.
struct NativeSetup {
    bool has_layout = false;
    PSXMorvekV4::NativeTextLayout layout;
    std::map<uint32_t, uint16_t> glyphs;
};
struct NativeMsgPlace {
    std::string id;
    uint32_t addr = 0, room = 0;  // room 0: the original's own length
};
struct NativeMsg {
    std::string id;
    uint32_t addr = 0;
    std::vector<uint8_t> src, dst;  // glyph codes, low byte first
    bool done = false;
};
struct NativeFont {
    int32_t x = -1, y = -1;  // VRAM halfwords
    uint32_t width = 0, height = 0, cell_width = 0, cell_height = 0;  // pixels, 4 a halfword
};
struct NativeGlyph {
    uint16_t src_cell = 0, dst_cell = 0;
    PSXMorvekV4::NativeGlyphMark mark = PSXMorvekV4::NativeGlyphMark::Acute;
    uint32_t crop_top = 0;
    uint64_t composed = 0;
    std::string last_error;
};
struct CaptureRecord {
    uint8_t bytes[96] = {};
    uint8_t kept = 0;
    uint16_t len = 0;
    uint32_t addr = 0, pc = 0, ra = 0, first_frame = 0;
    uint64_t count = 0;
    uint32_t term = kTermNul;
    bool xl = false;
};

constexpr size_t kRecordMax = 512;
constexpr size_t kCaptureMax = 60000;
constexpr uint32_t kSweepEvery = 512;

struct XlateState {
    std::string dir, lang = "en";
    std::unordered_map<uint64_t, XlateEntry> table;
    std::vector<GlyphLabel> labels;
    std::vector<VramPatch> patches;
    std::vector<MsgInplace> inplace;
    std::vector<MsgSep> seps;
    int32_t glyph_pending = 0, inplace_pending = 0, sep_pending = 0;
    int32_t vram_patch_n = 0;
    std::vector<NativeMsg> native_msgs;
    int32_t native_pending = 0;
    NativeFont native_font;
    std::vector<NativeGlyph> native_glyphs;
    int32_t native_glyph_n = 0;
    size_t native_catalogs = 0, native_entries = 0, native_refused = 0;
    bool armed = false, capture = false;
    std::unordered_map<uint64_t, CaptureRecord> inv;
    uint32_t scratch_ring[32] = {};
    std::atomic<uint32_t> scratch_pos{0};
    std::atomic<uint64_t> calls{0}, hits{0};
    int allow_nul = -1, little_endian = -1;  // read at first use
    std::mutex mtx;
};
XlateState& xs();

uint64_t record_hash(const uint8_t* bytes, size_t n);
std::vector<uint8_t> hex_to_bytes(const std::string& text);
std::vector<uint16_t> hex_to_halfwords(const std::string& text);
// The native catalogs (the ".json" files of the folder) for the language,
// and the places the tables name resolved against them into `native_msgs`;
// the caller holds the lock.
void load_native_locked(const std::vector<std::string>& catalog_files, const NativeSetup& setup,
                        const std::vector<NativeMsgPlace>& places);
// Loads every table file again; the caller holds the lock.
void load_tables_locked();
// Attaches or detaches the console hooks to match the flags.
void update_hooks();

// Guest RAM: an address is in RAM when its bits 0x1F800000 are clear.
inline bool in_ram(uint32_t addr) { return (addr & 0x1F800000u) == 0; }
// The full-width code of one code point.
uint16_t full_width(uint32_t cp);
// Decodes one code point at `at` (lenient: a bad byte is 0xFFFD, one byte).
uint32_t next_code_point(const std::string& s, size_t& at);
// The three RAM sweeps, the lock held.
void sweep_labels_locked();
void sweep_inplace_locked();
void sweep_seps_locked();
void sweep_native_locked();
int vram_patches_apply_locked(int x, int y, int w, int h, bool all);
// Composes the accented letters into the font atlas when an upload covered
// it; the number composed.
int native_glyphs_apply_locked(int x, int y, int w, int h, bool all);
// Writes `bytes` at `addr` through the host-write path (every byte in RAM,
// checked by the caller) and blesses exactly what was written.
void write_text(uint32_t addr, const std::vector<uint8_t>& bytes);
bool range_in_ram(uint32_t addr, size_t n);
bool netplay_blocks();

}  // namespace text_xlate_detail
