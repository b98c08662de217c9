// Mod memory arenas: allocation, render-pass journal, hash, snapshot blob.
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <new>

#include "bus_internal.h"
#include "psx_mod_memory.h"
#include "psx_snapshot.h"

// Hands out zeroed blocks from two fixed arenas by moving a used mark forward, and makes changes
// to them reversible while a render pass is active. The two marks are the shared state: they bound
// the hash, the snapshot blob and, for the GPU DMA arena, the address checks. During a pass,
// draw-memory writes and snapshot restores first have rp_mod_journal copy the touched pages, and
// the rollback puts pages and marks back. Single blocks cannot be freed; a session reset empties
// both arenas together.
alignas(64) uint8_t mod_memory[PSX_MOD_MEMORY_CAPACITY];
alignas(64) uint8_t mod_gpu_dma_memory[PSX_MOD_GPU_DMA_CAPACITY];
uint32_t mod_memory_used;
uint32_t mod_gpu_dma_memory_used;

namespace {

constexpr uint32_t kJournalBits = 256 + 2048;
constexpr uint32_t kCookieMul = 0x9E3779B1u;
constexpr uint32_t kCookieTag = 0x4D4F4441u;  // "MODA"
constexpr uint64_t kHashStart = 0x14650FB0739D0383ull;
constexpr uint64_t kHashPrime = 0x100000001B3ull;

struct RpPage {
    uint8_t* page;
    uint32_t bit;
    uint8_t bytes[4096];
};

uint32_t s_rp_mod_bits[kJournalBits / 32];
RpPage* s_rp_mod_log;
uint32_t s_rp_mod_n;
uint32_t s_rp_mod_cap;
// Used lengths when the current pass first touched an arena (restored by the
// rollback so a pass cannot leak arena space).
bool s_rp_used_saved;
uint32_t s_rp_saved_mod_used;
uint32_t s_rp_saved_gpu_used;

// Later calls in the same pass return early, so the saved marks stay the oldest ones. It has to
// run before a mark moves.
void rp_save_used_lengths() {
    if (!g_psx_render_pass_active || s_rp_used_saved) return;
    s_rp_used_saved = true;
    s_rp_saved_mod_used = mod_memory_used;
    s_rp_saved_gpu_used = mod_gpu_dma_memory_used;
}

bool valid_alignment(uint32_t& alignment) {
    if (alignment == 0) alignment = 1;
    return (alignment & (alignment - 1)) == 0 && alignment <= 4096;
}

uint32_t arena_alloc(uint8_t* base, uint32_t& used, uint32_t capacity, uint32_t guest_base, uint32_t length,
                     uint32_t alignment) {
    if (length == 0 || !valid_alignment(alignment)) return 0;
    // The 64-bit sum keeps the rounding from wrapping. With used 5, alignment 16 and length 8, the
    // block starts at 16 and used becomes 24.
    uint64_t off = ((uint64_t)used + alignment - 1) & ~(uint64_t)(alignment - 1);
    if (off > capacity || capacity - off < length) return 0;
    rp_save_used_lengths();
    std::memset(base + off, 0, length);
    used = (uint32_t)(off + length);
    return guest_base + (uint32_t)off;
}

bool grow_log() {
    uint32_t cap = s_rp_mod_cap ? s_rp_mod_cap * 2 : 64;
    // A failed realloc leaves the old log intact, so pointer and capacity change only after the
    // check.
    void* p = std::realloc(s_rp_mod_log, (size_t)cap * sizeof(RpPage));
    if (!p) return false;
    s_rp_mod_log = static_cast<RpPage*>(p);
    s_rp_mod_cap = cap;
    return true;
}

void clear_journal() {
    std::memset(s_rp_mod_bits, 0, sizeof s_rp_mod_bits);
    s_rp_mod_n = 0;
    s_rp_used_saved = false;
}

uint32_t blob_bytes() {
    uint32_t m = mod_memory_used, g = mod_gpu_dma_memory_used;
    return (m || g) ? 16 + m + g : 0;
}

}  // namespace

int psx_mod_gpu_dma_in_used(uint32_t off, uint32_t n) {
    uint32_t used = mod_gpu_dma_memory_used;
    // off <= used is tested before the subtraction, which would otherwise wrap. With 0x100 bytes
    // used, offset 0xFC with n 4 passes and 0xFD fails.
    return used <= PSX_MOD_GPU_DMA_CAPACITY && off <= 0x7FFFFFu && off <= used && used - off >= n;
}

uint32_t psx_mod_memory_alloc(uint32_t length, uint32_t alignment) {
    return arena_alloc(mod_memory, mod_memory_used, PSX_MOD_MEMORY_CAPACITY, PSX_MOD_MEMORY_BASE, length, alignment);
}

uint32_t psx_mod_gpu_dma_memory_alloc(uint32_t length, uint32_t alignment) {
    return arena_alloc(mod_gpu_dma_memory, mod_gpu_dma_memory_used, PSX_MOD_GPU_DMA_CAPACITY, PSX_MOD_GPU_DMA_BASE,
                       length, alignment);
}

uint32_t psx_mod_gpu_dma_resolve_address(uint32_t a) {
    uint32_t n = a & 0xFFFFFCu;
    // Bits 24 and up are already gone, so 0x01800010 arrives as 0x800010 and can hit the arena.
    // Without four used bytes there, the address folds back into RAM.
    if (n >= 0x800000u && psx_mod_gpu_dma_in_used(n - 0x800000u, 4)) return n;
    return n & g_psx_ram_mask & 0x7FFFFFu;
}

uint32_t psx_gpu_packet_key(uint32_t a) {
    // This mask keeps 29 bits, so 0x01800010 gives arena offset 0x1000010, which is out of range,
    // and the key folds into RAM.
    uint32_t k = a & 0x1FFFFFFCu;
    if (k >= 0x800000u && psx_mod_gpu_dma_in_used(k - 0x800000u, 4)) return k;
    return k & g_psx_ram_mask & 0x7FFFFFu;
}

int psx_mod_gpu_dma_memory_contains(uint32_t a, uint32_t n) {
    if (n == 0) return 0;
    uint32_t p = a & 0x1FFFFFFFu;
    return p >= 0x800000u && psx_mod_gpu_dma_in_used(p - 0x800000u, n);
}

const uint8_t* psx_mod_gpu_dma_read_view(uint32_t a, uint32_t n) {
    if (!psx_mod_gpu_dma_memory_contains(a, n)) return nullptr;
    return mod_gpu_dma_memory + ((a & 0x1FFFFFFFu) - 0x800000u);
}

int psx_mod_write_gpu_draw_memory(uint32_t a, const void* src, uint32_t n) {
    if (a >= 0xC0000000u || !src || n == 0 || !psx_mod_gpu_dma_memory_contains(a, n)) return 0;
    uint32_t off = (a & 0x1FFFFFFFu) - 0x800000u;
    // A failed journal returns before the arena changes. The copy is a memmove because src may
    // itself point into this arena.
    if (g_psx_render_pass_active && !rp_mod_journal(mod_gpu_dma_memory, PSX_RP_JOURNAL_TAG_GPU_DMA, off, n)) return 0;
    std::memmove(mod_gpu_dma_memory + off, src, n);
    return 1;
}

// Saves the 4096-byte pages the range touches, skipping those whose bit is set, so the log keeps
// their bytes from before the first write. Offset 0xFFF with length 2 saves pages 0 and 1. The tag
// moves an arena's page numbers to its own place in the shared bitmap. After a 0 return the caller
// must not write.
int rp_mod_journal(uint8_t* base, uint32_t tag, uint32_t offset, uint32_t length) {
    if (length == 0) return 1;
    rp_save_used_lengths();
    for (uint32_t p = offset >> 12; p <= (offset + length - 1) >> 12; p++) {
        uint32_t b = tag + p;
        if (b >= kJournalBits) return 0;
        if ((s_rp_mod_bits[b >> 5] >> (b & 31)) & 1) continue;
        if (s_rp_mod_n == s_rp_mod_cap && !grow_log()) return 0;
        RpPage& r = s_rp_mod_log[s_rp_mod_n++];
        r.page = base + (size_t)p * 4096;
        r.bit = b;
        std::memcpy(r.bytes, r.page, 4096);
        s_rp_mod_bits[b >> 5] |= 1u << (b & 31);
    }
    return 1;
}

void render_pass_mod_arenas_rollback() {
    for (uint32_t i = s_rp_mod_n; i-- > 0;) {
        RpPage& r = s_rp_mod_log[i];
        std::memcpy(r.page, r.bytes, 4096);
        s_rp_mod_bits[r.bit >> 5] &= ~(1u << (r.bit & 31));
    }
    s_rp_mod_n = 0;
    if (s_rp_used_saved) {
        mod_memory_used = s_rp_saved_mod_used;
        mod_gpu_dma_memory_used = s_rp_saved_gpu_used;
        s_rp_used_saved = false;
    }
}

uint64_t render_pass_mod_arenas_hash() {
    uint64_t h = kHashStart;
    for (uint32_t i = 0; i < mod_memory_used; i++) h = (h ^ mod_memory[i]) * kHashPrime;
    uint32_t g =
        mod_gpu_dma_memory_used <= PSX_MOD_GPU_DMA_CAPACITY ? mod_gpu_dma_memory_used : PSX_MOD_GPU_DMA_CAPACITY;
    for (uint32_t i = 0; i < g; i++) h = (h ^ mod_gpu_dma_memory[i]) * kHashPrime;
    return h;
}

uint32_t psx_mod_memory_snapshot_bytes() { return blob_bytes(); }

uint32_t psx_mod_memory_layout_cookie() {
    uint32_t m = mod_memory_used, g = mod_gpu_dma_memory_used;
    if (!m && !g) return 0;
    // Multiplying m first makes swapped lengths give different cookies. With m 0 and g 0x10 the
    // result is 0x4D4F4451.
    return g ^ (m * kCookieMul) ^ kCookieTag;
}

void psx_mod_memory_snapshot_write(uint8_t* dst) {
    uint32_t m = mod_memory_used, g = mod_gpu_dma_memory_used;
    if (!dst || (!m && !g)) return;
    // With m 32 and g 8 the blob takes 56 bytes, and the GPU DMA bytes start at 48.
    PsxSnapCursor w = psx_snap_writer(dst, 16 + size_t(m) + g);
    for (uint32_t v : {1u, uint32_t(PSX_MOD_GPU_DMA_CAPACITY), m, g}) pst_w_u32(&w, v);
    pst_w_bytes(&w, mod_memory, m);
    pst_w_bytes(&w, mod_gpu_dma_memory, g);
}

int psx_mod_memory_snapshot_validate(const uint8_t* blob, uint32_t size) {
    uint32_t m = mod_memory_used, g = mod_gpu_dma_memory_used;
    // A blob fits only the arena lengths in force now, so the same allocations must have been made
    // before it is read back; the marks themselves are not restored.
    if (!blob || size < 16 || (!m && !g) || size != 16 + m + g) return 0;
    return psx_le32(blob) == 1 && psx_le32(blob + 4) == PSX_MOD_GPU_DMA_CAPACITY && psx_le32(blob + 8) == m &&
           psx_le32(blob + 12) == g;
}

int psx_mod_memory_snapshot_read(const uint8_t* blob, uint32_t size) {
    if (!psx_mod_memory_snapshot_validate(blob, size)) return 0;
    uint32_t m = mod_memory_used, g = mod_gpu_dma_memory_used;
    if (g_psx_render_pass_active) {
        // Both ranges are journalled before either copy, so a failure here leaves both arenas as
        // they were.
        if (m && !rp_mod_journal(mod_memory, PSX_RP_JOURNAL_TAG_MOD, 0, m)) return 0;
        if (g && !rp_mod_journal(mod_gpu_dma_memory, PSX_RP_JOURNAL_TAG_GPU_DMA, 0, g)) return 0;
    }
    std::memcpy(mod_memory, blob + 16, m);
    std::memcpy(mod_gpu_dma_memory, blob + 16 + m, g);
    return 1;
}

int psx_mod_memory_reset_session() {
    // A reset inside a pass would throw away the saved pages its rollback needs.
    if (g_psx_render_pass_active) return 0;
    render_pass_mod_arenas_rollback();
    clear_journal();
    std::memset(mod_memory, 0, sizeof mod_memory);
    std::memset(mod_gpu_dma_memory, 0, sizeof mod_gpu_dma_memory);
    mod_memory_used = 0;
    mod_gpu_dma_memory_used = 0;
    return 1;
}

int psx_mod_memory_begin_session(int flag) {
    if (!flag) return 1;
    return psx_mod_memory_reset_session();
}
