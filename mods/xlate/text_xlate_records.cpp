// Text records at function entry: a Shift-JIS string an argument register
// points at is captured for table authors, or swapped for a full-width copy
// of its translation written below the stack pointer.
#include <cstring>

#include "psx_cpu.h"
#include "psx_debug.h"
#include "psx_debug_server.h"
#include "psx_debug_traces.h"
#include "psx_gpu.h"
#include "psx_host_options.h"
#include "psx_kernel_bless.h"
#include "psx_memory.h"
#include "psx_mod_services.h"
#include "psx_text_xlate.h"
#include "xlate/text_xlate_internal.h"

namespace text_xlate_detail {

namespace {

bool env_first_is_1(const char* name) {
    const char* v = psx_host_option(name);
    return v && v[0] == '1';
}
bool little_endian() {
    XlateState& s = xs();
    if (s.little_endian < 0) s.little_endian = env_first_is_1("PSX_XLATE_LE") ? 1 : 0;
    return s.little_endian == 1;
}
bool allow_nul() {
    XlateState& s = xs();
    if (s.allow_nul < 0) s.allow_nul = env_first_is_1("PSX_XLATE_ALLOW_NUL") ? 1 : 0;
    return s.allow_nul == 1;
}

inline uint32_t record_ram_off(uint32_t addr) { return addr & g_psx_ram_mask & 0x1FFFFFFFu; }
// Tells whether a record may begin with this byte: printable ASCII, a double-byte lead, or
// half-width katakana (0xA1 to 0xDF). Control bytes, 0x00 and 0xFF fail, so a pointer to an empty
// string is passed over early.
bool textish(uint8_t b) { return (b >= 0x20 && b <= 0x7E) || (b >= 0x81 && b <= 0x9F) || (b >= 0xA1 && b <= 0xFC); }
bool lead(uint8_t b) { return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC); }
bool trail(uint8_t b) { return (b >= 0x40 && b <= 0x7E) || (b >= 0x80 && b <= 0xFC); }

// One record from `addr`: at most 512 bytes before its terminator, with at
// least 2 double-byte or 3 text characters.
bool read_record(const uint8_t* ram, uint32_t addr, uint8_t* out, uint32_t* out_len, Term* term) {
    if (!in_ram(addr) || !textish(ram[record_ram_off(addr)])) return false;
    uint32_t n = 0, dbl = 0, txt = 0;
    bool ended = false;
    for (uint32_t i = 0; i < kRecordMax && !ended;) {
        const uint32_t a = addr + i;
        // Running off the end of RAM ends the record as a NUL would.
        if (!in_ram(a)) {
            *term = kTermNul;
            ended = true;
            break;
        }
        const uint8_t b = ram[record_ram_off(a)];
        const bool next_in = in_ram(a + 1);
        const uint8_t nb = next_in ? ram[record_ram_off(a + 1)] : 0;
        if (b == 0x00) {
            *term = kTermNul;
            ended = true;
            break;
        }
        if (b == 0xFF && next_in && nb == 0xFF) {
            *term = kTermFfff;
            ended = true;
            break;
        }
        if (lead(b) && next_in && trail(nb)) {
            // `out` has kRecordMax bytes: a pair beginning at offset 511 would write one byte past
            // it, so the record is given up.
            if (n + 2 > kRecordMax) return false;
            out[n++] = b;
            out[n++] = nb;
            ++dbl;
            ++txt;
            i += 2;
            continue;
        }
        if (n + 1 > kRecordMax) return false;
        out[n++] = b;
        if ((b >= 0xA1 && b <= 0xDF) || (b >= 0x20 && b <= 0x7E)) ++txt;
        ++i;
    }
    // Two letters such as "OK" are turned down, "YES" passes with 3 text characters, and two kanji
    // pass with 2 pairs. The terminator has to start at offset 511 or before, and `*out_len` is
    // set only on success.
    if (!ended || (dbl < 2 && txt < 3)) return false;  // no terminator in the first 512 bytes
    *out_len = n;
    return true;
}

bool capture_worthy(const uint8_t* b, uint32_t len) {
    if (len < 4) return false;
    uint32_t pairs = 0, common = 0, kana = 0;
    for (uint32_t i = 0; i + 2 <= len;) {
        if (lead(b[i]) && trail(b[i + 1])) {
            ++pairs;
            const uint8_t l = b[i], t = b[i + 1];
            if ((l >= 0x81 && l <= 0x83) || (l >= 0x88 && l <= 0x9F) || (l >= 0xE0 && l <= 0xEA)) ++common;
            if (l == 0x83 || (l == 0x82 && t > 0x4E)) ++kana;
            i += 2;
        } else {
            ++i;
        }
    }
    // At least four fifths of the pairs must have a common lead byte, and those pairs must fill
    // half of the bytes. In a 10-byte record with 4 pairs, all 4 common gives 20 >= 16 and 16 >=
    // 10; with 3 common, 15 >= 16 fails.
    return kana >= 2 && pairs >= 1 && 5 * common >= 4 * pairs && 4 * common >= len;
}

// A pointer into the middle of a string would be captured as a record of its own, so what precedes
// it must be a terminator or lie outside RAM: before 0x80000000 comes 0x7FFFFFFF, which in_ram
// rejects. Translation doesn't ask for this.
bool starts_string(const uint8_t* ram, uint32_t addr) {
    if (!in_ram(addr - 1)) return true;
    if (ram[record_ram_off(addr - 1)] == 0) return true;
    return in_ram(addr - 2) && ram[record_ram_off(addr - 1)] == 0xFF && ram[record_ram_off(addr - 2)] == 0xFF;
}

void put_byte(uint32_t addr, uint8_t v) {
    psx_host_write_byte(addr, v);
    psx_kernel_bless_note_range(record_ram_off(addr), 1);
}

void dispatch_hook(CPUState* ctx, uint32_t pc) { text_xlate_on_dispatch(ctx, pc); }
void upload_hook(int x, int y, int w, int h) { text_xlate_vram_upload(x, y, w, h); }
int debug_hook(const char* sub, char* buf, uint64_t size) { return text_xlate_debug_json(sub, buf, size); }

}  // namespace

bool netplay_blocks() { return PSXMorvekV4::mod_runtime_netplay_active() != 0; }

// Needs `at` inside the string and moves it on by at least one byte, so the loops over it end.
// Continuation bytes are masked without a check: C3 A9 gives 3 << 6 | 0x29, which is 0xE9.
uint32_t next_code_point(const std::string& s, size_t& at) {
    const uint8_t b = uint8_t(s[at]);
    if (b < 0x80) return s[at++] & 0x7F;
    const size_t left = s.size() - at;
    if ((b & 0xE0) == 0xC0 && left >= 2) {
        const uint32_t cp = uint32_t(b & 0x1F) << 6 | (uint8_t(s[at + 1]) & 0x3F);
        at += 2;
        return cp;
    }
    if ((b & 0xF0) == 0xE0 && left >= 3) {
        const uint32_t cp =
            uint32_t(b & 0x0F) << 12 | uint32_t(uint8_t(s[at + 1]) & 0x3F) << 6 | (uint8_t(s[at + 2]) & 0x3F);
        at += 3;
        return cp;
    }
    // Also reached by a sequence cut off at the end and by 4-byte sequences, whose bytes come out
    // one by one, as four spaces.
    ++at;
    return 0xFFFFFFFFu;  // maps to the full-width space
}

uint16_t full_width(uint32_t cp) {
    // Full-width input folds onto ASCII first: U+FF21 becomes 0x41 and then 0x8260.
    if (cp >= 0xFF01 && cp <= 0xFF5E) cp -= 0xFEE0;
    if (cp > 0x7E) return 0x8140;
    // Letters and digits lie in unbroken runs in Shift-JIS, so an offset is enough: 'C' is 0x8262.
    // The punctuation is scattered and needs the switch; what isn't listed there, '#' included,
    // becomes the space 0x8140.
    if (cp >= 'A' && cp <= 'Z') return uint16_t(0x8260 + (cp - 'A'));
    if (cp >= 'a' && cp <= 'z') return uint16_t(0x8281 + (cp - 'a'));
    if (cp >= '0' && cp <= '9') return uint16_t(0x824F + (cp - '0'));
    switch (cp) {
        case '!': return 0x8149;
        case '"': return 0x8168;
        case '$': return 0x8190;
        case '%': return 0x8193;
        case '&': return 0x8195;
        case '\'': return 0x8166;
        case '(': return 0x8169;
        case ')': return 0x816A;
        case '*': return 0x8196;
        case '+': return 0x817B;
        case ',': return 0x8143;
        case '-': return 0x817C;
        case '.': return 0x8144;
        case '/': return 0x815E;
        case ':': return 0x8146;
        case ';': return 0x8147;
        case '<': return 0x8183;
        case '=': return 0x8181;
        case '>': return 0x8184;
        case '?': return 0x8148;
        case '@': return 0x8197;
        case '[': return 0x816D;
        case ']': return 0x816E;
        case '_': return 0x8151;
        default: return 0x8140;
    }
}

// The dispatch hook while translation is on or text is captured, the upload
// note while VRAM patches are loaded, and the debug command always.
void update_hooks() {
    XlateState& s = xs();
    // Static because their addresses are handed over and stay in use after the return. Passing
    // null detaches, so this has to run again whenever a flag or count tested here changes.
    static const PsxXlateDispatchOps kDispatch = {.dispatch = dispatch_hook};
    static const GpuUploadNoteOps kUpload = {.uploaded = upload_hook};
    static const DebugXlateOps kDebug = {.reply = debug_hook};
    fntrace_attach_xlate(s.armed || s.capture ? &kDispatch : nullptr);
    gpu_attach_upload_note(s.armed && (s.vram_patch_n > 0 || s.native_glyph_n > 0) ? &kUpload : nullptr);
    debug_server_attach_xlate(&kDebug);
}

}  // namespace text_xlate_detail

using namespace text_xlate_detail;

void text_xlate_transcode(const std::string& utf8, std::vector<uint8_t>& out) {
    const bool le = little_endian();
    for (size_t at = 0; at < utf8.size();) {
        const uint32_t cp = next_code_point(utf8, at);
        // These stay single bytes, as markers that text_xlate_on_dispatch expands once it knows
        // the terminator. Glyph bytes can't be mistaken for them: full_width yields no byte below
        // 0x40.
        if (cp == 0x0A || cp == 0x0C || cp == 0x0D) {
            out.push_back(uint8_t(cp));
            continue;
        }
        const uint16_t c = full_width(cp);
        if (le) {
            out.push_back(uint8_t(c));
            out.push_back(uint8_t(c >> 8));
        } else {
            out.push_back(uint8_t(c >> 8));
            out.push_back(uint8_t(c));
        }
    }
}

void text_xlate_on_dispatch(CPUState* ctx, uint32_t pc) {
    XlateState& s = xs();
    if (!s.capture && !s.armed) return;
    // A match's peers would differ: the writes, and sweeps paced by a count
    // that resimulation does not roll back.
    if (netplay_blocks()) return;
    const uint8_t* ram = memory_get_ram_ptr();
    if (!ram) return;
    // fetch_add returns the old value, so the first call sweeps, then the 513th and so on.
    const uint64_t before = s.calls.fetch_add(1);
    if (s.armed && before % kSweepEvery == 0) {
        std::lock_guard<std::mutex> lock(s.mtx);
        if (s.glyph_pending > 0) sweep_labels_locked();
        if (s.inplace_pending > 0) sweep_inplace_locked();
        if (s.sep_pending > 0) sweep_seps_locked();
        if (s.native_pending > 0) sweep_native_locked();
    }
    const uint32_t sp = ctx->r[29];
    // Each translated register of one call gets its own copy area below the
    // last one written, so two never overlap.
    uint32_t area_top = sp;
    // Registers 4 to 7 hold the first four arguments in the MIPS convention, register 29 the stack
    // pointer and 31 the return address.
    for (int reg = 4; reg <= 7; ++reg) {
        const uint32_t addr = ctx->r[reg];
        if (!in_ram(addr) || !textish(ram[record_ram_off(addr)])) continue;
        // A callee may pass our copy on to another function; without this test it could be
        // captured as new text. The ring holds the starts of the last 32 copies, with 0 for a slot
        // not yet used.
        bool ours = false;
        for (uint32_t e : s.scratch_ring)
            if (e && addr >= e && addr - e < kRecordMax + 4) ours = true;
        if (ours) continue;
        uint8_t rec[kRecordMax];
        uint32_t len = 0;
        Term term = kTermNul;
        if (!read_record(ram, addr, rec, &len, &term)) continue;
        // The terminator isn't hashed, so the same text ended either way finds the same entry.
        const uint64_t hash = record_hash(rec, len);
        if (s.capture && starts_string(ram, addr) && capture_worthy(rec, len)) {
            std::lock_guard<std::mutex> lock(s.mtx);
            auto it = s.inv.find(hash);
            if (it != s.inv.end()) {
                ++it->second.count;
                it->second.addr = addr;
                it->second.pc = pc;
                it->second.ra = ctx->r[31];
            } else if (s.inv.size() < kCaptureMax) {
                CaptureRecord c;
                c.kept = uint8_t(len < 96 ? len : 96);
                std::memcpy(c.bytes, rec, c.kept);
                c.len = uint16_t(len);
                c.addr = addr;
                c.pc = pc;
                c.ra = ctx->r[31];
                c.first_frame = uint32_t(s_frame_count);
                c.count = 1;
                c.term = uint32_t(term);
                c.xl = s.table.count(hash) != 0;
                s.inv.emplace(hash, c);
            }
        }
        if (!s.armed) continue;
        XlateEntry entry;
        {
            // Copied under the lock, so the rest works without it and a reload can't pull the
            // entry away.
            std::lock_guard<std::mutex> lock(s.mtx);
            const auto it = s.table.find(hash);
            if (it == s.table.end()) continue;
            entry = it->second;
        }
        // A NUL-ended record with control bytes other than 0x0A and 0x10 keeps its original text
        // unless PSX_XLATE_ALLOW_NUL is on.
        if (term != kTermFfff && !allow_nul() && len > 0) {
            bool control = false;
            for (uint32_t i = 0; i < len && !control;) {
                if (lead(rec[i]) && i + 1 < len && trail(rec[i + 1])) {
                    i += 2;
                    continue;
                }
                if (lead(rec[i]) && i + 1 >= len) break;
                if (rec[i] < 0x20 && rec[i] != 0x0A && rec[i] != 0x10) control = true;
                ++i;
            }
            if (control) continue;
        }
        std::vector<uint8_t> conv;
        text_xlate_transcode(entry.text, conv);
        if (conv.empty()) continue;
        // kTermNul in the table means "as the original": on a record ended by 0xFF 0xFF such an
        // entry gets 0xFF 0xFF too. kTermNone ends up with a 0x00 below.
        const int32_t mode = entry.term == kTermNul ? int32_t(term) : entry.term;
        std::vector<uint8_t> guest;
        guest.reserve(conv.size() + 8);
        for (uint8_t b : conv) {
            if (b == 0x0A) {
                // Line breaks are written only in this mode; a NUL-ended copy loses them, and the
                // text on both sides joins up.
                if (mode == kTermFfff) guest.insert(guest.end(), {0xFE, 0xFF});
            } else if (b == 0x0C) {
                guest.insert(guest.end(), {0x30, 0xFC});
            } else if (b == 0x0D) {
                guest.insert(guest.end(), {0x10, 0xFC});
            } else {
                guest.push_back(b);
            }
        }
        const uint32_t n = uint32_t(guest.size());
        if (n == 0 || n > kRecordMax || sp <= 0x80000FFFu || !in_ram(area_top - 2304)) continue;
        // With sp at 0x801FFF00 the first copy starts at 0x801FF600 and a second one at
        // 0x801FECF8. A copy takes at most 514 bytes with its terminator, so at least 1790 bytes
        // lie between its end and `area_top`, room for the callee's own stack frames. The mask
        // rounds down to 8 bytes.
        const uint32_t dest = (area_top - 2304) & ~7u;
        const uint32_t tail = mode == kTermFfff ? 2 : 1;
        if (!in_ram(dest + n + 2) || !in_ram(dest)) continue;
        for (uint32_t i = 0; i < n; ++i) put_byte(dest + i, guest[i]);
        put_byte(dest + n, mode == kTermFfff ? 0xFF : 0x00);
        if (tail == 2) put_byte(dest + n + 1, 0xFF);
        // Remembered so that the `ours` test recognises the copy at later dispatches.
        s.scratch_ring[s.scratch_pos.fetch_add(1) % 32] = dest;
        ctx->r[reg] = dest;
        ++s.hits;
        area_top = dest - 8;  // the next copy starts below this one's start
    }
}
