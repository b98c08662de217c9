// Device digests that rollback play compares (see psx_netplay_digest.h).
#include "psx_netplay_digest.h"

#include <zlib.h>

#include <bit>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "psx_cdrom.h"
#include "psx_clock.h"
#include "psx_code_tracking.h"
#include "psx_cpu.h"
#include "psx_dma.h"
#include "psx_gpu.h"
#include "psx_host_hash.h"
#include "psx_host_options.h"
#include "psx_interp.h"
#include "psx_irq.h"
#include "psx_irq_events.h"
#include "psx_mdec.h"
#include "psx_memory.h"
#include "psx_ram_write_watch.h"
#include "psx_sio.h"
#include "psx_spu.h"
#include "psx_spu_snapshot.h"
#include "psx_timers.h"

namespace {

constexpr uint32_t kPage = 4096;

// One grow-only buffer; a failed grow keeps the old one.
struct Scratch {
    uint8_t* data = nullptr;
    size_t capacity = 0;
    bool fit(size_t n) {
        if (n <= capacity) return true;
        auto* p = static_cast<uint8_t*>(std::realloc(data, n));
        if (!p) return false;
        data = p;
        capacity = n;
        return true;
    }
};

// What the digests keep between calls.
struct DigestState {
    Scratch av, cdrom, shared, sio, sio_parts;
    // RAM by page: a copy of each page as last hashed and its CRC, so a call
    // re-hashes only pages that changed and joins the rest.
    std::vector<uint8_t> shadow;
    std::vector<uint32_t> page_crc;
    uint32_t pages_for = 0;  // RAM bytes the copy was made for (0: none)
    // With the RAM watched, the version each page's CRC is of instead.
    std::vector<uint64_t> crc_ver;
    uLong join_op = 0;
    // The join is linear in each page's CRC: page p adds its CRC shifted
    // over the bytes after it (`shift[p]`, the last page unshifted), so a
    // changed page moves the whole CRC by its own change alone.
    std::vector<uLong> shift;
    uint32_t whole = 0;
    bool whole_valid = false;
    int spu_regs_only = -1;
    uint32_t (*mod_digest)(void) = nullptr;
};
DigestState s_dg;

void put32(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
    p[2] = uint8_t(v >> 16);
    p[3] = uint8_t(v >> 24);
}

uint32_t fold(const uint32_t* v, size_t n) {
    uint8_t b[32];
    for (size_t i = 0; i < n; ++i) put32(b + 4 * i, v[i]);
    return crc32_compute(b, 4 * n);
}

// CRC of a word sequence written little-endian: on a little-endian host the
// words' own bytes, in one pass (the icache table alone is 1,024 words).
uint32_t words_update(uint32_t crc, const uint32_t* w, size_t n) {
    if constexpr (std::endian::native == std::endian::little) return crc32_update(crc, w, 4 * n);
    uint8_t b[4];
    for (size_t i = 0; i < n; ++i) {
        put32(b, w[i]);
        crc = crc32_update(crc, b, 4);
    }
    return crc;
}

uint32_t cpu_part(const CPUState* c) {
    uint32_t crc = 0xFFFFFFFFu;
    crc = words_update(crc, c->r, 32);
    const uint32_t mid[6] = {c->pc, c->hi, c->lo, c->cop0[PSX_COP0_SR], c->cop0[PSX_COP0_CAUSE], c->cop0[PSX_COP0_EPC]};
    crc = words_update(crc, mid, 6);
    crc = words_update(crc, c->gte_data, 32);
    crc = words_update(crc, c->gte_ctrl, 32);
    return ~crc;
}

uint32_t clk_part() {
    uint8_t b[20];
    const uint64_t cyc = psx_cycle_count;
    put32(b, uint32_t(cyc));
    put32(b + 4, uint32_t(cyc >> 32));
    put32(b + 8, psx_irq_stat());
    put32(b + 12, psx_irq_mask());
    put32(b + 16, interrupts_get_cycles_since_vblank());
    uint32_t crc = crc32_update(0xFFFFFFFFu, b, sizeof b);
    crc = words_update(crc, g_psx_icache_tv, 1024);
    return ~crc;
}

uint32_t timers_part() {
    uint16_t counts[3], targets[3];
    uint32_t modes[3], irq[3], rem[3];
    timers_get_snapshot(counts, modes, targets, irq, rem);
    uint32_t crc = 0xFFFFFFFFu;
    uint8_t h[2];
    for (uint16_t v : counts) {
        h[0] = uint8_t(v);
        h[1] = uint8_t(v >> 8);
        crc = crc32_update(crc, h, 2);
    }
    crc = words_update(crc, modes, 3);
    for (uint16_t v : targets) {
        h[0] = uint8_t(v);
        h[1] = uint8_t(v >> 8);
        crc = crc32_update(crc, h, 2);
    }
    crc = words_update(crc, irq, 3);
    crc = words_update(crc, rem, 3);
    return ~crc;
}

// A page's CRC becomes `crc`; the whole follows while it is known.
void set_page_crc(DigestState& d, uint32_t p, uint32_t crc) {
    const uint32_t change = d.page_crc[p] ^ crc;
    d.page_crc[p] = crc;
    if (!d.whole_valid || !change) return;
    d.whole ^= p + 1 == d.page_crc.size() ? change : uint32_t(crc32_combine_op(change, 0, d.shift[p]));
}

// The joined CRC from every page, and the shifts it is kept with after.
uint32_t join_all(DigestState& d) {
    const uint32_t pages = uint32_t(d.page_crc.size());
    uLong crc = d.page_crc[0];
    for (uint32_t p = 1; p < pages; ++p) crc = crc32_combine_op(crc, d.page_crc[p], d.join_op);
    if (d.shift.size() != pages) {
        d.shift.assign(pages, 0);
        for (uint32_t p = 0; p + 1 < pages; ++p) d.shift[p] = crc32_combine_gen(z_off_t(pages - 1 - p) * kPage);
    }
    d.whole = uint32_t(crc);
    d.whole_valid = true;
    return d.whole;
}

// The RAM CRC from per-page CRCs: a page whose bytes equal the kept copy
// (or, with the RAM watched, whose version is the one hashed) keeps its
// CRC; the page CRCs are joined in order with crc32_combine, which
// gives exactly the CRC of the whole.
uint32_t ram_part() {
    const uint8_t* ram = memory_get_ram_ptr();
    const uint32_t bytes = memory_get_ram_bytes();
    if (!ram || bytes == 0) return 0;
    if (bytes % kPage) return crc32_compute(ram, bytes);
    DigestState& d = s_dg;
    const uint32_t pages = bytes / kPage;
    uint32_t watched = 0;
    if (const uint64_t* ver = ram_watch_versions(RAM_WATCH_MAIN, &watched); ver && watched == pages) {
        // Only the pages written since their CRC was taken are read; the
        // copy is left behind and made again when the watch stops.
        d.pages_for = 0;
        if (d.crc_ver.size() != pages || d.page_crc.size() != pages) {
            d.crc_ver.assign(pages, 0);
            d.page_crc.assign(pages, 0);
            d.join_op = crc32_combine_gen(kPage);
            d.whole_valid = false;
        }
        for (uint32_t p = 0; p < pages; ++p) {
            if (d.crc_ver[p] == ver[p]) continue;
            set_page_crc(d, p, crc32_compute(ram + size_t(p) * kPage, kPage));
            d.crc_ver[p] = ver[p];
        }
    } else if (d.pages_for != bytes) {
        d.crc_ver.clear();
        d.shadow.assign(bytes, 0);
        d.page_crc.assign(pages, 0);
        std::memcpy(d.shadow.data(), ram, bytes);
        for (uint32_t p = 0; p < pages; ++p) d.page_crc[p] = crc32_compute(ram + size_t(p) * kPage, kPage);
        d.join_op = crc32_combine_gen(kPage);
        d.pages_for = bytes;
        d.whole_valid = false;
    } else {
        uint8_t* shadow = d.shadow.data();
        for (uint32_t p = 0; p < pages; ++p) {
            const size_t at = size_t(p) * kPage;
            if (std::memcmp(shadow + at, ram + at, kPage) == 0) continue;
            std::memcpy(shadow + at, ram + at, kPage);
            set_page_crc(d, p, crc32_compute(ram + at, kPage));
        }
    }
    return d.whole_valid ? d.whole : join_all(d);
}

uint32_t dirty_part() {
    const uint32_t n = dirty_ram_get_bitmap_word_count();
    if (n == 0) return 0;
    uint32_t crc = 0xFFFFFFFFu;
    for (uint32_t i = 0; i < n; ++i) {
        const uint32_t w = dirty_ram_get_bitmap_word(i);
        crc = words_update(crc, &w, 1);
    }
    return ~crc;
}

bool regs_only() {
    if (s_dg.spu_regs_only < 0) {
        const char* v = psx_host_option("PSX_RB_SPU_DIG_REGS_ONLY");
        s_dg.spu_regs_only = (v && std::strcmp(v, "1") == 0) ? 1 : 0;
        if (s_dg.spu_regs_only) {
            std::fprintf(stderr,
                         "psxmorvek: rb SPU digest REGS-ONLY (PSX_RB_SPU_DIG_REGS_ONLY=1 — skip SPU RAM in spu/aux)\n");
            std::fflush(stderr);
        }
    }
    return s_dg.spu_regs_only == 1;
}

}  // namespace

void netplay_core_digest_parts(const CPUState* cpu, NetplayCoreDigestParts* out) {
    if (out) std::memset(out, 0, sizeof *out);
    if (!cpu || !out) return;
    out->cpu = cpu_part(cpu);
    out->clk = clk_part();
    out->timers = timers_part();
    out->ram = ram_part();
    out->dirty = dirty_part();
    uint32_t w[6] = {out->cpu, out->clk, out->timers, out->ram, out->dirty, 0};
    size_t n = 5;
    if (psx_mod_netplay_has_state_digest()) {
        out->mod = psx_mod_netplay_state_digest();
        w[5] = out->mod;
        n = 6;
    }
    out->core = fold(w, n);
}

uint32_t netplay_core_digest(const CPUState* cpu) {
    if (!cpu) return 0;
    NetplayCoreDigestParts p;
    netplay_core_digest_parts(cpu, &p);
    return p.core;
}

uint32_t netplay_master_digest(const CPUState* cpu) {
    if (!cpu) return 0;
    const uint32_t w[2] = {netplay_core_digest(cpu), netplay_cdrom_digest()};
    return fold(w, 2);
}

uint32_t netplay_cdrom_digest() {
    const int n = cdrom_snapshot_bytes();
    if (n <= 0 || !s_dg.cdrom.fit(size_t(n))) return 0;
    cdrom_snapshot_write(s_dg.cdrom.data);
    return crc32_compute(s_dg.cdrom.data, size_t(n));
}

uint32_t netplay_av_digest() {
    const uint32_t n = gpu_snapshot_bytes();
    uint32_t crc = 0xFFFFFFFFu;
    if (n > 0) {
        if (!s_dg.av.fit(n)) return 0;
        gpu_snapshot_write(s_dg.av.data);
        // The tail is host-side present bookkeeping, not guest state.
        if (n >= 12) std::memset(s_dg.av.data + n - 12, 0, 12);
        crc = crc32_update(crc, s_dg.av.data, n);
    }
    if (const uint16_t* vram = gpu_get_vram()) crc = crc32_update(crc, vram, 1024 * 512 * 2);
    return ~crc;
}

uint32_t netplay_spu_regs_digest() {
    const uint32_t n = spu_snapshot_bytes();
    if (n == 0 || !s_dg.shared.fit(n)) return 0;
    spu_snapshot_write(s_dg.shared.data);
    return crc32_compute(s_dg.shared.data, n);
}

uint32_t netplay_spu_digest() {
    const bool skip_ram = regs_only();
    uint8_t r[4];
    put32(r, netplay_spu_regs_digest());
    uint32_t crc = crc32_update(0xFFFFFFFFu, r, 4);
    const uint8_t* ram = spu_get_ram_ptr();
    const uint32_t bytes = spu_get_ram_bytes();
    if (!skip_ram && ram && bytes) crc = crc32_update(crc, ram, bytes);
    return ~crc;
}

uint32_t netplay_mdec_digest() {
    const size_t n = mdec_snapshot_bytes();
    if (n == 0 || !s_dg.shared.fit(n)) return 0;
    mdec_snapshot_write(s_dg.shared.data);
    return crc32_compute(s_dg.shared.data, n);
}

uint32_t netplay_aux_digest() {
    const uint32_t w[2] = {netplay_spu_digest(), netplay_mdec_digest()};
    return fold(w, 2);
}

uint32_t netplay_spad_digest() {
    const uint8_t* p = memory_get_scratchpad_ptr();
    return p ? crc32_compute(p, 1024) : 0;
}

uint32_t netplay_dma_digest() {
    const uint32_t n = dma_snapshot_bytes();
    if (n == 0 || !s_dg.shared.fit(n)) return 0;
    dma_snapshot_write(s_dg.shared.data);
    return crc32_compute(s_dg.shared.data, n);
}

uint32_t netplay_sio_digest_of(const uint8_t* snap, uint32_t n, const SioSnapshotSections* e) {
    if (!snap || n == 0) return 0;
    if (e->end[4] == n && e->end[3] <= n) return crc32_compute(snap, e->end[3]);
    return crc32_compute(snap, n);
}

void netplay_sio_parts_of(const uint8_t* snap, uint32_t n, const SioSnapshotSections* e, NetplaySioDigestParts* out) {
    std::memset(out, 0, sizeof *out);
    if (!snap || n == 0 || e->end[4] != n || e->end[3] > n) return;
    for (int i = 1; i < 5; ++i)
        if (e->end[i] < e->end[i - 1]) return;
    uint32_t from = 0;
    for (int i = 0; i < 5; ++i) {
        out->part[i] = crc32_compute(snap + from, e->end[i] - from);
        from = e->end[i];
    }
}

uint32_t netplay_sio_digest() {
    const unsigned n = sio_snapshot_bytes();
    if (n == 0 || !s_dg.sio.fit(n)) return 0;
    sio_snapshot_write(s_dg.sio.data);
    SioSnapshotSections e{};
    sio_snapshot_section_ends(&e);
    return netplay_sio_digest_of(s_dg.sio.data, n, &e);
}

uint32_t netplay_sio_digest_parts(NetplaySioDigestParts* out) {
    const unsigned n = sio_snapshot_bytes();
    if (!out) return n;
    std::memset(out, 0, sizeof *out);
    if (n == 0 || !s_dg.sio_parts.fit(n)) return n;
    sio_snapshot_write(s_dg.sio_parts.data);
    SioSnapshotSections e{};
    sio_snapshot_section_ends(&e);
    netplay_sio_parts_of(s_dg.sio_parts.data, n, &e, out);
    return n;
}

uint32_t netplay_baseline_ext_digest() {
    const uint32_t w[5] = {netplay_aux_digest(), netplay_cdrom_digest(), netplay_spad_digest(), netplay_dma_digest(),
                           netplay_sio_digest()};
    return fold(w, 5);
}

void netplay_digest_forget_pages() {
    s_dg.shadow.clear();
    s_dg.shadow.shrink_to_fit();
    s_dg.page_crc.clear();
    s_dg.crc_ver.clear();
    s_dg.pages_for = 0;
    s_dg.whole_valid = false;
}

uint32_t netplay_ram_crc_plain() {
    const uint8_t* ram = memory_get_ram_ptr();
    const uint32_t bytes = memory_get_ram_bytes();
    return ram && bytes ? crc32_compute(ram, bytes) : 0;
}

void psx_mod_netplay_set_state_digest(uint32_t (*digest)(void)) { s_dg.mod_digest = digest; }
bool psx_mod_netplay_has_state_digest() { return s_dg.mod_digest != nullptr; }
uint32_t psx_mod_netplay_state_digest() { return s_dg.mod_digest ? s_dg.mod_digest() : 0; }
