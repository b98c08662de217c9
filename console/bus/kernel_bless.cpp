// Kernel bless: per-body verdicts of translated kernel code against the ROM.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "bus_internal.h"
#include "psx_host_options.h"
#include "psx_kernel_bless.h"

namespace {

// The guard's state: the back end's source table, the window and verdicts
// (kernel_bless_reset clears them for a boot) and the counters.
struct KernelBlessState {
    PsxKernelBlessSource src;
    int enabled = -1;  // -1 until configured
    uint32_t lo, span, rom_off;
    const PsxKernelPatchRange* pr;
    uint32_t pr_n;
    int paranoid;
    uint8_t verdict[PSX_KBLESS_MAX_BODIES];

    uint64_t native_hits, verifies, invalidations, patch_skips;
    uint64_t paranoid_checks, paranoid_bytes, paranoid_stale_clean, paranoid_stale_mismatch;
    unsigned paranoid_reports;
};
KernelBlessState s_kb;

bool env_starts(const char* name, char c) {
    const char* e = psx_host_option(name);
    return e && e[0] == c;
}

bool bytes_differ(const uint8_t* ram, const uint8_t* rom, uint32_t window_start, uint32_t rom_off, uint32_t a,
                  uint32_t b) {
    // RAM [a, b) against ROM at rom_off + (x - window_start); out-of-ROM bytes differ.
    if (b <= a) return false;
    uint64_t ro = (uint64_t)rom_off + (a - window_start);
    if (a < window_start || ro + (b - a) > PSX_BIOS_ROM_BYTES || b > PSX_RAM_MAX_BYTES) return true;
    return std::memcmp(ram + a, rom + ro, b - a) != 0;
}

bool body_differs(const PsxKernelBody& b, uint64_t* skips) {
    return psx_kernel_patch_cmp(s_kb.pr, s_kb.pr_n, psx_bus::g_bus.ram, psx_bus::g_bus.bios_rom, s_kb.lo, s_kb.rom_off,
                                b.start, b.end, skips) != 0;
}

bool table_usable() {
    return s_kb.src.body_count >= 1 && s_kb.src.body_count <= PSX_KBLESS_MAX_BODIES && s_kb.src.bodies;
}

}  // namespace

namespace psx_bus {
void kernel_bless_reset() {
    s_kb.enabled = -1;
    s_kb.lo = s_kb.span = s_kb.rom_off = 0;
    s_kb.pr = nullptr;
    s_kb.pr_n = 0;
    s_kb.paranoid = 0;
    std::memset(s_kb.verdict, 0, sizeof s_kb.verdict);
}
}  // namespace psx_bus

void psx_kernel_bless_set_source(const PsxKernelBlessSource* src) { s_kb.src = src ? *src : PsxKernelBlessSource{}; }

void psx_kernel_bless_reset_for_boot() { psx_bus::kernel_bless_reset(); }

int psx_kernel_bless_configure(char* err, unsigned err_size) {
    s_kb.enabled = (s_kb.src.body_count <= PSX_KBLESS_MAX_BODIES && !env_starts("PSX_KERNEL_BLESS", '0')) ? 1 : 0;
    s_kb.lo = s_kb.src.ram_lo;
    s_kb.span = s_kb.src.ram_hi - s_kb.src.ram_lo;
    s_kb.rom_off = s_kb.src.rom_off;
    s_kb.pr = s_kb.src.patch_ranges;
    s_kb.pr_n = s_kb.src.patch_ranges ? s_kb.src.patch_range_count : 0;
    if (env_starts("PSX_KERNEL_PATCH_RANGES", '0')) s_kb.pr_n = 0;
    s_kb.paranoid = env_starts("PSX_KERNEL_BLESS_PARANOID", '1') ? 1 : 0;
    if (s_kb.paranoid)
        std::fprintf(
            stderr,
            "psxmorvek: kernel-bless paranoid mode ON (diagnostic: every kernel dispatch re-compares its body)\n");
    if (s_kb.span == 0) {
        s_kb.enabled = 0;
        return 0;
    }
    if ((uint64_t)s_kb.rom_off + s_kb.span > PSX_BIOS_ROM_BYTES) {
        if (err)
            std::snprintf(err, err_size, "FATAL: psx_bios_image kbless window [0x%X,+0x%X) exceeds the %u-byte ROM\n",
                          s_kb.rom_off, s_kb.span, (unsigned)PSX_BIOS_ROM_BYTES);
        s_kb.enabled = 0;
        return 1;
    }
    return 0;
}

int psx_kernel_bless_dispatchable(uint32_t key) {
    if (s_kb.enabled < 0) {
        char msg[256];
        if (psx_kernel_bless_configure(msg, sizeof msg) != 0) {
            std::fputs(msg, stderr);
            std::exit(1);
        }
    }
    if (s_kb.enabled != 1) return 0;
    if (key - s_kb.lo >= s_kb.span) return 0;
    if (!table_usable()) return 0;
    uint32_t lo = 0, hi = s_kb.src.body_count;
    const PsxKernelBody* rows = s_kb.src.bodies;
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
    if (lo >= s_kb.src.body_count || rows[lo].key != key) return 0;
    const uint32_t i = lo;
    const PsxKernelBody& b = rows[i];
    uint8_t& v = s_kb.verdict[i];
    if (v != 0 && s_kb.paranoid) {
        bool differs = body_differs(b, nullptr);
        s_kb.paranoid_checks++;
        s_kb.paranoid_bytes += b.end - b.start;
        if (differs && v == 1) {
            s_kb.paranoid_stale_clean++;
            if (s_kb.paranoid_reports < 16) {
                s_kb.paranoid_reports++;
                std::fprintf(stderr,
                             "KBLESS PARANOID: key %08X body [%08X,%08X) is marked clean but differs from the ROM\n",
                             key, b.start, b.end);
            }
            v = 2;
            return 0;
        }
        if (!differs && v == 2) {
            s_kb.paranoid_stale_mismatch++;
            return 0;
        }
    }
    if (v == 1) {
        s_kb.native_hits++;
        return 1;
    }
    if (v == 2) return 0;
    s_kb.verifies++;
    if (body_differs(b, &s_kb.patch_skips)) {
        v = 2;
        return 0;
    }
    v = 1;
    s_kb.native_hits++;
    return 1;
}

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

int psx_kernel_patch_range_ends_at(uint32_t addr) { return psx_kernel_patch_ends_at(s_kb.pr, s_kb.pr_n, addr); }

void psx_kernel_bless_note_store(uint32_t a) {
    if (s_kb.enabled != 1 || a - s_kb.lo >= s_kb.span || !table_usable()) return;
    const PsxKernelBody* rows = s_kb.src.bodies;
    for (uint32_t i = 0; i < s_kb.src.body_count; i++) {
        if (s_kb.verdict[i] && a >= rows[i].start && a < rows[i].end) {
            s_kb.verdict[i] = 0;
            s_kb.invalidations++;
        }
    }
}

void psx_kernel_bless_note_range(uint32_t offset, uint32_t length) {
    if (length == 0 || s_kb.enabled != 1 || !table_usable()) return;
    uint64_t end = (uint64_t)offset + length;
    if (end > 0xFFFFFFFFull) end = 0xFFFFFFFFull;
    uint64_t wlo = s_kb.lo, whi = (uint64_t)s_kb.lo + s_kb.span;
    if (end <= wlo || offset >= whi) return;
    for (uint32_t i = 0; i < s_kb.src.body_count; i++) {
        if (s_kb.verdict[i]) {
            s_kb.verdict[i] = 0;
            s_kb.invalidations++;
        }
    }
}

void psx_kernel_bless_clear_verdicts() { std::memset(s_kb.verdict, 0, sizeof s_kb.verdict); }
void psx_kernel_bless_resync_after_restore() { psx_kernel_bless_clear_verdicts(); }

void psx_kernel_bless_stats(uint64_t out[8]) {
    if (!out) return;
    uint32_t n = s_kb.src.body_count < PSX_KBLESS_MAX_BODIES ? s_kb.src.body_count : PSX_KBLESS_MAX_BODIES;
    uint64_t clean = 0, modified = 0;
    for (uint32_t i = 0; i < n; i++) {
        clean += s_kb.verdict[i] == 1;
        modified += s_kb.verdict[i] == 2;
    }
    out[0] = s_kb.src.body_count;
    out[1] = clean;
    out[2] = modified;
    out[3] = s_kb.native_hits;
    out[4] = s_kb.verifies;
    out[5] = s_kb.invalidations;
    out[6] = s_kb.pr_n;
    out[7] = s_kb.patch_skips;
}

void psx_kernel_bless_paranoid_stats(uint64_t out[5]) {
    if (!out) return;
    out[0] = (uint64_t)s_kb.paranoid;
    out[1] = s_kb.paranoid_checks;
    out[2] = s_kb.paranoid_bytes;
    out[3] = s_kb.paranoid_stale_clean;
    out[4] = s_kb.paranoid_stale_mismatch;
}

int psx_kernel_bless_table_fits(uint32_t* count, uint32_t* limit) {
    if (count) *count = s_kb.src.body_count;
    if (limit) *limit = PSX_KBLESS_MAX_BODIES;
    return s_kb.src.body_count <= PSX_KBLESS_MAX_BODIES;
}

int psx_kernel_bless_state() { return s_kb.enabled; }
