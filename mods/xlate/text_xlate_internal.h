// The translation's state, shared by its loader, its dispatch hook and its
// patch passes. One instance; the containers are guarded by `mtx`, the
// flags are read without it as a cheap first test.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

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
int vram_patches_apply_locked(int x, int y, int w, int h, bool all);
bool netplay_blocks();

}  // namespace text_xlate_detail
