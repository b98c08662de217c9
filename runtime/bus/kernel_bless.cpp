// Kernel bless: per-body verdicts of translated kernel code against the ROM.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "bus_internal.h"
#include "psx_kernel_bless.h"

namespace {

// Decides whether a translated kernel body can be dispatched by comparing its RAM bytes with the
// ROM bytes, and remembers the answer per body in kbless_state. psx_kernel_bless_dispatchable
// finds the body by key and uses the remembered verdict, or makes one through body_differs and
// psx_kernel_patch_cmp. The note_store and note_range calls set verdicts back to unknown when RAM
// in the window changes, so the next dispatch compares again. Set the source before configuring:
// configure copies its window and patch ranges, while the body table is read from s_src on each
// query.
PsxKernelBlessSource s_src;

// -1 means not configured yet, 0 off, 1 on. The first dispatch query that finds -1 configures.
int kbless_enabled = -1;
// The window is [lo, lo + span). Callers test it as a - lo >= span in unsigned arithmetic, which
// also turns away addresses below lo because they wrap to large values.
uint32_t s_kb_lo, s_kb_span, s_kb_rom_off;
const PsxKernelPatchRange* s_kb_pr;
uint32_t s_kb_pr_n;
int kbless_paranoid;
// One verdict per row of the body table: 0 unknown, 1 same as the ROM, 2 different.
uint8_t kbless_state[PSX_KBLESS_MAX_BODIES];

// These totals are left alone by kernel_bless_reset, so they run on across boots.
uint64_t kbless_native_hits, kbless_verifies, kbless_invalidations, kbless_patch_skips;
uint64_t kbless_paranoid_checks, kbless_paranoid_bytes, kbless_paranoid_stale_clean, kbless_paranoid_stale_mismatch;
unsigned s_paranoid_reports;

bool env_starts(const char* name, char c) {
    const char* e = std::getenv(name);
    return e && e[0] == c;
}

bool bytes_differ(const uint8_t* ram, const uint8_t* rom, uint32_t window_start, uint32_t rom_off, uint32_t a,
                  uint32_t b) {
    // RAM [a, b) against ROM at rom_off + (x - window_start); out-of-ROM bytes differ.
    if (b <= a) return false;
    // The sum is 64 bits wide so that a large ROM offset cannot wrap past the bound check below.
    // With window_start 0x500 and rom_off 0x10000, RAM 0x600 is compared with ROM 0x10100.
    uint64_t ro = (uint64_t)rom_off + (a - window_start);
    if (a < window_start || ro + (b - a) > PSX_BIOS_ROM_BYTES || b > PSX_RAM_MAX_BYTES) return true;
    return std::memcmp(ram + a, rom + ro, b - a) != 0;
}

bool body_differs(const PsxKernelBody& b, uint64_t* skips) {
    return psx_kernel_patch_cmp(s_kb_pr, s_kb_pr_n, psx_bus::g_bus.ram, psx_bus::g_bus.bios_rom, s_kb_lo, s_kb_rom_off,
                                b.start, b.end, skips) != 0;
}

// A count above the limit would index past kbless_state, so such a table is refused as a whole.
bool table_usable() { return s_src.body_count >= 1 && s_src.body_count <= PSX_KBLESS_MAX_BODIES && s_src.bodies; }

}  // namespace

namespace psx_bus {
// Leaves s_src in place; the next dispatch query sees -1 and configures from it again.
void kernel_bless_reset() {
    kbless_enabled = -1;
    s_kb_lo = s_kb_span = s_kb_rom_off = 0;
    s_kb_pr = nullptr;
    s_kb_pr_n = 0;
    kbless_paranoid = 0;
    std::memset(kbless_state, 0, sizeof kbless_state);
}
}  // namespace psx_bus

// Copies the struct but not the body and patch tables it points to, so those must outlive their
// use here. The window and verdicts in force stay until a reset and a new configure.
void psx_kernel_bless_set_source(const PsxKernelBlessSource* src) { s_src = src ? *src : PsxKernelBlessSource{}; }

void psx_kernel_bless_reset_for_boot() { psx_bus::kernel_bless_reset(); }

int psx_kernel_bless_configure(char* err, unsigned err_size) {
    kbless_enabled = (s_src.body_count <= PSX_KBLESS_MAX_BODIES && !env_starts("PSX_KERNEL_BLESS", '0')) ? 1 : 0;
    s_kb_lo = s_src.ram_lo;
    s_kb_span = s_src.ram_hi - s_src.ram_lo;
    s_kb_rom_off = s_src.rom_off;
    s_kb_pr = s_src.patch_ranges;
    s_kb_pr_n = s_src.patch_ranges ? s_src.patch_range_count : 0;
    // With no ranges, patched bytes are compared like the rest, so a patched body counts as
    // different.
    if (env_starts("PSX_KERNEL_PATCH_RANGES", '0')) s_kb_pr_n = 0;
    kbless_paranoid = env_starts("PSX_KERNEL_BLESS_PARANOID", '1') ? 1 : 0;
    if (kbless_paranoid)
        std::fprintf(
            stderr,
            "psxmorvek: kernel-bless paranoid mode ON (diagnostic: every kernel dispatch re-compares its body)\n");
    // An empty window is no error: the feature goes off and start-up carries on.
    if (s_kb_span == 0) {
        kbless_enabled = 0;
        return 0;
    }
    // The whole window must lie inside the ROM. On failure the caller gets 1 and, if it gave a
    // buffer, the message; the dispatch query prints it and exits.
    if ((uint64_t)s_kb_rom_off + s_kb_span > PSX_BIOS_ROM_BYTES) {
        if (err)
            std::snprintf(err, err_size, "FATAL: psx_bios_image kbless window [0x%X,+0x%X) exceeds the %u-byte ROM\n",
                          s_kb_rom_off, s_kb_span, (unsigned)PSX_BIOS_ROM_BYTES);
        kbless_enabled = 0;
        return 1;
    }
    return 0;
}

int psx_kernel_bless_dispatchable(uint32_t key) {
    if (kbless_enabled < 0) {
        char msg[256];
        if (psx_kernel_bless_configure(msg, sizeof msg) != 0) {
            std::fputs(msg, stderr);
            std::exit(1);
        }
    }
    if (kbless_enabled != 1) return 0;
    if (key - s_kb_lo >= s_kb_span) return 0;
    if (!table_usable()) return 0;
    uint32_t lo = 0, hi = s_src.body_count;
    const PsxKernelBody* rows = s_src.bodies;
    // Binary search, so the rows must be sorted by ascending key.
    while (lo < hi) {
        uint32_t mid = (lo + hi) / 2;
        if (rows[mid].key == key) {
            lo = mid;
            hi = mid + 1;
            break;
        }
        if (rows[mid].key < key) lo = mid + 1;
        else hi = mid;
    }
    if (lo >= s_src.body_count || rows[lo].key != key) return 0;
    const uint32_t i = lo;
    const PsxKernelBody& b = rows[i];
    // A reference, so the assignments to v below are what store the verdict.
    uint8_t& v = kbless_state[i];
    // Paranoid mode compares again even when a verdict exists. It passes no skip counter, which
    // keeps the patch statistics to real verifies.
    if (v != 0 && kbless_paranoid) {
        bool differs = body_differs(b, nullptr);
        kbless_paranoid_checks++;
        kbless_paranoid_bytes += b.end - b.start;
        if (differs && v == 1) {
            kbless_paranoid_stale_clean++;
            if (s_paranoid_reports < 16) {
                s_paranoid_reports++;
                std::fprintf(stderr,
                             "KBLESS PARANOID: key %08X body [%08X,%08X) is marked clean but differs from the ROM\n",
                             key, b.start, b.end);
            }
            v = 2;
            return 0;
        }
        // A body that matches again while marked different is counted but stays refused until its
        // verdict is cleared.
        if (!differs && v == 2) {
            kbless_paranoid_stale_mismatch++;
            return 0;
        }
    }
    if (v == 1) {
        kbless_native_hits++;
        return 1;
    }
    // The refusal sticks, so a modified body costs no compare per dispatch.
    if (v == 2) return 0;
    kbless_verifies++;
    if (body_differs(b, &kbless_patch_skips)) {
        v = 2;
        return 0;
    }
    v = 1;
    kbless_native_hits++;
    return 1;
}

// Compares the gaps between patch ranges, which must be sorted by start. For body [0x100,0x200)
// and range [0x140,0x150) it checks [0x100,0x140), jumps to 0x150, and the final return checks
// [0x150,0x200).
int psx_kernel_patch_cmp(const PsxKernelPatchRange* ranges, uint32_t count, const uint8_t* ram, const uint8_t* rom,
                         uint32_t window_start, uint32_t rom_off, uint32_t start, uint32_t end, uint64_t* skips) {
    uint32_t pos = start;
    if (pos < end && ranges && count) {
        for (uint32_t i = 0; i < count; i++) {
            const PsxKernelPatchRange& r = ranges[i];
            if (pos < r.end) {
                if (r.start >= end) break;
                if (pos < r.start && bytes_differ(ram, rom, window_start, rom_off, pos, r.start)) return 1;
                if (skips) (*skips)++;
                // Clamped to the body's end, so a range running past it finishes the walk with
                // "same".
                pos = r.end < end ? r.end : end;
            }
            if (pos >= end) return 0;
        }
    }
    return (pos < end && bytes_differ(ram, rom, window_start, rom_off, pos, end)) ? 1 : 0;
}

int psx_kernel_patch_ends_at(const PsxKernelPatchRange* ranges, uint32_t count, uint32_t addr) {
    for (uint32_t i = 0; ranges && i < count; i++)
        if (ranges[i].end == addr) return 1;
    return 0;
}

int psx_kernel_patch_range_ends_at(uint32_t addr) { return psx_kernel_patch_ends_at(s_kb_pr, s_kb_pr_n, addr); }

// Forgets the verdict of each body holding address a. The loop goes on after a hit because bodies
// may overlap.
void psx_kernel_bless_note_store(uint32_t a) {
    if (kbless_enabled != 1 || a - s_kb_lo >= s_kb_span || !table_usable()) return;
    const PsxKernelBody* rows = s_src.bodies;
    for (uint32_t i = 0; i < s_src.body_count; i++) {
        if (kbless_state[i] && a >= rows[i].start && a < rows[i].end) {
            kbless_state[i] = 0;
            kbless_invalidations++;
        }
    }
}

// Clears every known verdict once the range touches the window, without testing single bodies; the
// price is a fresh compare at their next dispatch.
void psx_kernel_bless_note_range(uint32_t offset, uint32_t length) {
    if (length == 0 || kbless_enabled != 1 || !table_usable()) return;
    uint64_t end = (uint64_t)offset + length;
    if (end > 0xFFFFFFFFull) end = 0xFFFFFFFFull;
    uint64_t wlo = s_kb_lo, whi = (uint64_t)s_kb_lo + s_kb_span;
    if (end <= wlo || offset >= whi) return;
    for (uint32_t i = 0; i < s_src.body_count; i++) {
        if (kbless_state[i]) {
            kbless_state[i] = 0;
            kbless_invalidations++;
        }
    }
}

void psx_kernel_bless_clear_verdicts() { std::memset(kbless_state, 0, sizeof kbless_state); }
void psx_kernel_bless_resync_after_restore() { psx_kernel_bless_clear_verdicts(); }

void psx_kernel_bless_stats(uint64_t out[8]) {
    if (!out) return;
    // Keeps the loop inside kbless_state even when the table is too large.
    uint32_t n = s_src.body_count < PSX_KBLESS_MAX_BODIES ? s_src.body_count : PSX_KBLESS_MAX_BODIES;
    uint64_t clean = 0, modified = 0;
    for (uint32_t i = 0; i < n; i++) {
        clean += kbless_state[i] == 1;
        modified += kbless_state[i] == 2;
    }
    out[0] = s_src.body_count;
    out[1] = clean;
    out[2] = modified;
    out[3] = kbless_native_hits;
    out[4] = kbless_verifies;
    out[5] = kbless_invalidations;
    out[6] = s_kb_pr_n;
    out[7] = kbless_patch_skips;
}

void psx_kernel_bless_paranoid_stats(uint64_t out[5]) {
    if (!out) return;
    out[0] = (uint64_t)kbless_paranoid;
    out[1] = kbless_paranoid_checks;
    out[2] = kbless_paranoid_bytes;
    out[3] = kbless_paranoid_stale_clean;
    out[4] = kbless_paranoid_stale_mismatch;
}

int psx_kernel_bless_table_fits(uint32_t* count, uint32_t* limit) {
    if (count) *count = s_src.body_count;
    if (limit) *limit = PSX_KBLESS_MAX_BODIES;
    return s_src.body_count <= PSX_KBLESS_MAX_BODIES;
}

int psx_kernel_bless_state() { return kbless_enabled; }
