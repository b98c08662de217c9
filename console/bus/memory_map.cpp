// Guest memory map: region decode, the read and write entries with their
// fixed hook order, raw stores, isolated-cache stores and memory_init.
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "bus_internal.h"
#include "psx_bus_diag.h"
#include "psx_bus_plain_store.h"
#include "psx_clock.h"
#include "psx_code_tracking.h"
#include "psx_dma.h"
#include "psx_host_open.h"
#include "psx_io.h"
#include "psx_irq.h"
#include "psx_kernel_bless.h"
#include "psx_mod_memory.h"

namespace psx_bus {

BusState g_bus;

namespace {

uint32_t crc32_bytes(const uint8_t* p, size_t n) {
    static uint32_t table[256];
    static bool ready;
    if (!ready) {
        for (uint32_t i = 0; i < 256; i++) {
            uint32_t c = i;
            for (int k = 0; k < 8; k++) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            table[i] = c;
        }
        ready = true;
    }
    uint32_t c = 0xFFFFFFFFu;
    for (size_t i = 0; i < n; i++) c = table[(c ^ p[i]) & 0xFF] ^ (c >> 8);
    return c ^ 0xFFFFFFFFu;
}

inline uint32_t all_ones(unsigned w) { return w == 4 ? 0xFFFFFFFFu : (w == 2 ? 0xFFFFu : 0xFFu); }

inline bool isolated() {
    return g_psx_memory_sr_ptr && (*g_psx_memory_sr_ptr & 0x10000u) && g_dma_exec_depth <= 0 && g_host_store_depth <= 0;
}
inline bool side_store() { return g_dma_exec_depth > 0 || g_host_store_depth > 0; }

inline bool in_io(uint32_t p) { return psx_io_in_window(p); }

// Aligned read of a non-RAM physical address (region table).
uint32_t region_read(uint32_t p, unsigned w) {
    if (p < 0x01000000u) {  // bits 23..28 not all clear and below 16 MiB: GPU-DMA arena
        uint32_t off = p - 0x00800000u;
        if (psx_mod_gpu_dma_in_used(off, w)) return load_le(mod_gpu_dma_memory + off, w);
        return 0;
    }
    if (p < 0x1F000000u) return 0;
    if (p < 0x1F800000u) {
        uint32_t off = p - 0x1F000000u;
        if (off < mod_memory_used && mod_memory_used - off >= w) return load_le(mod_memory + off, w);
        return all_ones(w);
    }
    if (p <= 0x1F8003FFu) return load_le(g_bus.scratchpad + (p & 0x3FF), w);
    if (p < 0x1F801000u) return 0;
    if (p <= 0x1F803FFFu) return io_read_entry(p, w);
    if (p < 0x1FC00000u) return 0;
    if (p <= 0x1FC7FFFFu) return load_le(g_bus.bios_rom + (p & 0x7FFFF), w);
    return 0;
}

inline uint32_t raw_read_byte(uint32_t addr) {
    if (addr >= 0xC0000000u) return 0;
    if ((addr & 0x1F800000u) == 0) return g_bus.ram[addr & g_psx_ram_mask];
    return region_read(addr & 0x1FFFFFFFu, 1);
}

// B: raw read of an address below 0xC0000000 (word reads of 0xFFFE0130 were
// handled by the caller).
template <unsigned W>
inline uint32_t raw_read(uint32_t addr) {
    if ((addr & (W - 1)) == 0) {
        if ((addr & 0x1F800000u) == 0) {
            uint32_t a = addr & g_psx_ram_mask;
            return load_le(g_bus.ram + a, W);
        }
        return region_read(addr & 0x1FFFFFFFu, W);
    }
    uint32_t p = addr & 0x1FFFFFFFu;
    if (in_io(p)) return io_read_entry(p, W);
    uint32_t v = 0;
    for (unsigned i = 0; i < W; i++) v |= raw_read_byte(addr + i) << (8 * i);
    return v;
}

// A.5 and B.
template <unsigned W>
inline uint32_t plain_read(uint32_t addr) {
    if (addr >= 0xC0000000u) return (W == 4 && addr == PSX_CACHE_CTRL_ADDR) ? g_bus.cache_ctrl : 0;
    return raw_read<W>(addr);
}

constexpr unsigned width_index(unsigned w) { return w == 4 ? 2 : (w == 2 ? 1 : 0); }

// A.2-A.4: the shadow.
template <unsigned W>
__attribute__((noinline)) uint32_t hooked_read(uint32_t addr) {
    const PsxBusShadowOps& ls = g_psx_bus_observers.shadow;
    if (g_ls_mode == 2 && ls.read) return ls.read(addr, W, 0);
    if (g_ls_mode == 1 && !g_bus.ls_op_active && !g_ls_suppress_record && g_dma_exec_depth <= 0) {
        g_bus.ls_op_active = 1;
        uint32_t v = plain_read<W>(addr);
        g_bus.ls_op_active = 0;
        if (ls.read && !psx_bus_in_exception()) ls.read(addr, W, v);
        return v;
    }
    if (g_ds_recording && g_psx_bus_observers.data_shards.read) g_psx_bus_observers.data_shards.read(addr, W);
    const uint32_t v = plain_read<W>(addr);
    // The debug server's read watch sees word reads of RAM.
    if (W == 4 && g_ram_read_watch_active && addr < 0xC0000000u && (addr & 0x1F800000u) == 0 &&
        g_psx_bus_observers.read_watch.ram_read)
        g_psx_bus_observers.read_watch.ram_read(addr & g_psx_ram_mask, v);
    return v;
}

template <unsigned W>
uint32_t cache_read(uint32_t addr);

template <unsigned W>
inline uint32_t read_entry(uint32_t addr) {
    g_psx_memory_width_stats[1][memory_region_class(addr)][width_index(W)]++;
    if (__builtin_expect(g_psx_cache_loads != 0, 0)) return cache_read<W>(addr);
    if (__builtin_expect((g_ls_mode | g_ds_recording | g_ram_read_watch_active) != 0, 0)) return hooked_read<W>(addr);
    return plain_read<W>(addr);
}

// A load while the data cache is in play (g_psx_cache_loads). Isolated, with
// the data cache selected, the load reads the cache lines its address maps
// to, what isolated stores wrote there. With the scratchpad made a data cache
// (cache control RAM clear, DS set) every cached load misses and fills the
// word slot it maps to with the word it read; uncached (KSEG1) loads and
// loads while the cache is isolated do not.
// The console locks up on scratchpad accesses in that mode: they are left
// as they are here.
template <unsigned W>
__attribute__((noinline)) uint32_t cache_read(uint32_t addr) {
    if ((g_psx_cache_loads & PSX_CACHE_LOADS_ISOLATED) && addr < 0xC0000000u && isolated()) {
        uint32_t v = 0;
        for (unsigned i = 0; i < W; i++) v |= uint32_t(g_bus.scratchpad[(addr + i) & 0x3FF]) << (8 * i);
        return v;
    }
    const uint32_t v =
        (g_ls_mode | g_ds_recording | g_ram_read_watch_active) != 0 ? hooked_read<W>(addr) : plain_read<W>(addr);
    const uint32_t p = addr & 0x1FFFFFFFu;
    if ((g_psx_cache_loads & PSX_CACHE_LOADS_FILL) && addr < 0xA0000000u && (p - 0x1F800000u) >= 0x400u &&
        !isolated()) {
        // The fill is the whole word holding the load; a narrow device read
        // is not repeated as a word (its reads may have effects).
        uint32_t word = v;
        if (W != 4 || (addr & 3u) != 0) {
            if (in_io(p)) return v;
            word = raw_read<4>(addr & ~3u);
        }
        store_le(g_bus.scratchpad + (addr & 0x3FCu), word, 4);
    }
    return v;
}

// ---- stores ----------------------------------------------------------------

// The debug server's write trace, off the hot path.
__attribute__((noinline, cold)) void trace_store(uint32_t addr, uint32_t old, uint32_t v, unsigned w) {
    g_psx_bus_observers.write_trace.write_check(addr, old, v, uint8_t(w));
}

// F: RAM store at offset a (already masked), in the fixed hook order.
template <unsigned W>
__attribute__((always_inline)) inline void ram_store(uint32_t a, uint32_t v) {
    if (W == 4 && g_psx_bus_title && psx_bus_word_store_guard(a, v)) return;
    if (g_psx_bus_observers.card_watch.data_write_check) (void)g_psx_bus_observers.card_watch.data_write_check(a, v, W);
    // Most stores touch no tracked page: skip the bookkeeping call for them.
    if (dirty_ram_store_tracked(a)) dirty_ram_note_store(a, W, v);
    if (side_store()) pgxp_invalidate(a);
    if (g_psx_bus_observers.write_trace.write_check && !psx_bus_store_folded<false>(a, v))
        trace_store(a, load_le(g_bus.ram + a, W), v, W);
    store_le(g_bus.ram + a, v, W);
}

// Stores of bytes split off a misaligned store: E.4 onwards for one byte.
void split_byte_store(uint32_t addr, uint32_t byte);

// E.4-E.6 for an aligned or split address below 0xC0000000. `v` holds only
// the stored lanes, `reg` the whole source register for the I/O window.
template <unsigned W>
void region_store(uint32_t addr, uint32_t v, uint32_t reg) {
    if ((addr & 0x1F800000u) == 0) {
        ram_store<W>(addr & g_psx_ram_mask, v);
        return;
    }
    uint32_t p = addr & 0x1FFFFFFFu;
    if (p >= 0x1F800000u && p <= 0x1F8003FFu) {
        uint8_t* d = g_bus.scratchpad + (p & 0x3FF);
        if (side_store()) pgxp_invalidate(p);
        const uint32_t sp = 0x1F800000u | (p & 0x3FF);
        if (g_psx_bus_observers.write_trace.write_check && !psx_bus_store_folded<true>(sp, v))
            trace_store(sp, load_le(d, W), v, W);
        store_le(d, v, W);
        return;
    }
    if (p >= 0x00800000u && p < 0x01000000u) {
        uint32_t off = p - 0x00800000u;
        if (!psx_mod_gpu_dma_in_used(off, W)) return;
        if (side_store()) pgxp_invalidate(p);
        store_le(mod_gpu_dma_memory + off, v, W);
        return;
    }
    if (p >= 0x1F000000u && p < 0x1F800000u) {
        uint32_t off = p - 0x1F000000u;
        if (!(off < mod_memory_used && mod_memory_used - off >= W)) return;
        if (side_store()) pgxp_invalidate(p);
        store_le(mod_memory + off, v, W);
        return;
    }
    if (in_io(p)) io_write_entry(p, reg, W);
}

void split_byte_store(uint32_t addr, uint32_t byte) {
    if (addr >= 0xC0000000u) return;
    region_store<1>(addr, byte & 0xFF, byte & 0xFF);
}

// E.2: isolated-cache store.
void isolated_store(uint32_t addr, uint32_t v, unsigned w) {
    const PsxBusObservers& o = g_psx_bus_observers;
    if (g_ls_mode == 1 && o.shadow.record_unreplayable) o.shadow.record_unreplayable();
    if (o.icache.isc_store) o.icache.isc_store(g_bus.cache_ctrl, addr, v);
    if ((g_bus.cache_ctrl & 0x81u) != 0x80u) return;
    for (unsigned i = 0; i < w; i++) g_bus.scratchpad[(addr + i) & 0x3FF] = (uint8_t)(v >> (8 * i));
}

inline uint32_t lanes_of(uint32_t v, unsigned w) { return w == 4 ? v : v & all_ones(w); }

// E: raw store. A narrow store's `v` may carry the rest of the source register.
// Kept inline in the write entries: the RAM store is the hot path.
template <unsigned W>
__attribute__((always_inline)) inline void raw_store(uint32_t addr, uint32_t v) {
    const uint32_t reg = v;
    v = lanes_of(v, W);
    g_guest_store_count++;
    if (g_psx_track_last_store) {
        if (W == 4) {
            g_guest_last_store_addr = addr;
            g_guest_last_store_val = v;
        } else {
            g_guest_last_store_addr = 0xFFFFFFFFu;
        }
    }
    if (__builtin_expect(g_psx_memory_sr_ptr != nullptr && (*g_psx_memory_sr_ptr & 0x10000u) != 0, 0) && isolated()) {
        isolated_store(addr, v, W);
        return;
    }
    if (W == 4 && addr == PSX_CACHE_CTRL_ADDR) {
        g_bus.cache_ctrl = v;
        memory_cache_mode_update();
        return;
    }
    if (addr >= 0xC0000000u) return;
    if (W > 1 && (addr & (W - 1)) != 0) {
        uint32_t p = addr & 0x1FFFFFFFu;
        if (in_io(p)) {
            io_write_entry(p, reg, W);
            return;
        }
        for (unsigned i = 0; i < W; i++) split_byte_store(addr + i, v >> (8 * i));
        return;
    }
    if ((addr & 0x1F800000u) == 0) {
        ram_store<W>(addr & g_psx_ram_mask, v);
        return;
    }
    region_store<W>(addr, v, reg);
}

// ---- render pass (D) ---------------------------------------------------------

void render_pass_store(uint32_t addr, uint32_t v, unsigned w);

void render_pass_journal_call(uint32_t addr, uint32_t v, unsigned w, bool iso) {
    if (iso) isolated_store(addr, v, w);
    PsxRenderPassStoreCtx ctx{g_bus.ram, g_psx_ram_size, g_bus.scratchpad, PSX_SCRATCHPAD_BYTES, iso ? 1 : 0};
    int r = render_pass_journal_store(&ctx, addr, v, w);
    if (r >= 0 && r < 6) g_render_pass_dropped_writes[r]++;
}

void render_pass_store(uint32_t addr, uint32_t v, unsigned w) {
    if (addr >= 0xC0000000u) {
        render_pass_journal_call(addr, v, w, isolated());
        return;
    }
    bool iso = isolated();
    bool ram = (addr & 0x1F800000u) == 0;
    if (iso) {
        if (ram) {
            render_pass_journal_call(addr, v, w, true);
            return;
        }
    } else {
        uint32_t p = addr & 0x1FFFFFFFu;
        if (w > 1 && (addr & (w - 1)) != 0 && !in_io(p)) {
            for (unsigned i = 0; i < w; i++) render_pass_store(addr + i, (v >> (8 * i)) & 0xFF, 1);
            return;
        }
        if (ram) {
            render_pass_journal_call(addr, v, w, false);
            return;
        }
    }
    // D.3: arena stores are journaled and performed here.
    uint32_t p = addr & 0x1FFFFFFFu;
    if (p >= 0x00800000u && p < 0x01000000u) {
        uint32_t off = p - 0x00800000u;
        if (psx_mod_gpu_dma_in_used(off, w)) {
            if (rp_mod_journal(mod_gpu_dma_memory, PSX_RP_JOURNAL_TAG_GPU_DMA, off, w))
                store_le(mod_gpu_dma_memory + off, v, w);
            return;
        }
    } else if (p >= 0x1F000000u && p < 0x1F800000u) {
        uint32_t off = p - 0x1F000000u;
        if (off < mod_memory_used && mod_memory_used - off >= w) {
            if (rp_mod_journal(mod_memory, PSX_RP_JOURNAL_TAG_MOD, off, w)) store_le(mod_memory + off, v, w);
            return;
        }
    }
    render_pass_journal_call(addr, v, w, iso);
}

template <unsigned W>
__attribute__((noinline)) void hooked_write(uint32_t addr, uint32_t v) {
    if (g_psx_render_pass_active) {
        render_pass_store(addr, lanes_of(v, W), W);
        return;
    }
    const PsxBusShadowOps& ls = g_psx_bus_observers.shadow;
    if (g_ls_mode == 2 && ls.write) {
        if ((addr & 0x1F800000u) == 0 && addr < 0xC0000000u) dirty_ram_note_write(addr & g_psx_ram_mask, W);
        ls.write(addr, W, lanes_of(v, W));
        return;
    }
    if (g_ls_mode == 1 && !g_bus.ls_op_active && !g_ls_suppress_record && g_dma_exec_depth <= 0) {
        if (ls.write && !psx_bus_in_exception()) ls.write(addr, W, lanes_of(v, W));
        g_bus.ls_op_active = 1;
        raw_store<W>(addr, v);
        g_bus.ls_op_active = 0;
        return;
    }
    if (g_ds_recording && g_psx_bus_observers.data_shards.write) {
        if (g_dma_exec_depth > 0) g_psx_bus_observers.data_shards.dma_write();
        else g_psx_bus_observers.data_shards.write(addr, W);
    }
    raw_store<W>(addr, v);
}

template <unsigned W>
__attribute__((always_inline)) inline void write_entry(uint32_t addr, uint32_t v) {
    g_psx_memory_width_stats[2][memory_region_class(addr)][width_index(W)]++;
    if (__builtin_expect((g_psx_render_pass_active | g_ls_mode | g_ds_recording) != 0, 0)) {
        hooked_write<W>(addr, v);
        return;
    }
    raw_store<W>(addr, v);
}

}  // namespace

bool retail_bios_present() {
    return g_psx_bus_title && memory_active_bios_crc32() == g_psx_bus_title->retail_bios_crc32;
}

}  // namespace psx_bus

using namespace psx_bus;

const uint32_t* g_psx_memory_sr_ptr;
int32_t g_psx_cache_loads;
uint8_t* g_psx_ram = g_bus.ram;
uint8_t* g_psx_scratchpad = g_bus.scratchpad;
uint32_t g_psx_ram_size = PSX_RAM_2MB;
uint32_t g_psx_ram_mask = PSX_RAM_2MB - 1;

uint64_t g_mmio_access_count;
uint64_t g_io_openbus_reads;
uint64_t g_io_openbus_writes;
uint64_t g_vblank_ack_count;
uint64_t g_guest_store_count;
uint64_t g_render_pass_dropped_writes[6];
int g_host_store_depth;

uint32_t psx_read_word(uint32_t addr) { return read_entry<4>(addr); }
uint16_t psx_read_half(uint32_t addr) { return (uint16_t)read_entry<2>(addr); }
uint8_t psx_read_byte(uint32_t addr) { return (uint8_t)read_entry<1>(addr); }
uint32_t psx_guest_read_word(uint32_t addr) { return read_entry<4>(addr); }
uint16_t psx_guest_read_half(uint32_t addr) { return (uint16_t)read_entry<2>(addr); }
uint8_t psx_guest_read_byte(uint32_t addr) { return (uint8_t)read_entry<1>(addr); }

void psx_write_word(uint32_t addr, uint32_t value) { write_entry<4>(addr, value); }
void psx_write_half(uint32_t addr, uint32_t value) { write_entry<2>(addr, value); }
void psx_write_byte(uint32_t addr, uint32_t value) { write_entry<1>(addr, value); }

void psx_host_write_word(uint32_t addr, uint32_t value) {
    g_host_store_depth++;
    write_entry<4>(addr, value);
    g_host_store_depth--;
}
void psx_host_write_half(uint32_t addr, uint16_t value) {
    g_host_store_depth++;
    write_entry<2>(addr, value);
    g_host_store_depth--;
}
void psx_host_write_byte(uint32_t addr, uint8_t value) {
    g_host_store_depth++;
    write_entry<1>(addr, value);
    g_host_store_depth--;
}

void psx_write_word_raw(uint32_t addr, uint32_t value) { raw_store<4>(addr, value); }
void psx_write_half_raw(uint32_t addr, uint16_t value) { raw_store<2>(addr, value); }

int psx_peek_word(uint32_t addr, uint32_t* out) {
    if (addr >= 0xC0000000u || (addr & 3)) return 0;
    uint32_t v;
    if ((addr & 0x1F800000u) == 0) {
        v = load_le(g_bus.ram + (addr & g_psx_ram_mask), 4);
    } else {
        uint32_t p = addr & 0x1FFFFFFFu;
        if (p >= 0x1F800000u && p <= 0x1F8003FCu) v = load_le(g_bus.scratchpad + (p & 0x3FF), 4);
        else if (p >= 0x1FC00000u && p <= 0x1FC7FFFCu) v = load_le(g_bus.bios_rom + (p & 0x7FFFF), 4);
        else return 0;
    }
    if (out) *out = v;
    return 1;
}

uint32_t psx_peek_word_untraced(uint32_t addr) { return plain_read<4>(addr); }

const char* psx_host_byte_store_refusal(uint32_t addr) {
    if (addr >= 0xC0000000u) return "address is not mapped";
    if ((addr & 0x1F800000u) == 0) return nullptr;
    const uint32_t p = addr & 0x1FFFFFFFu;
    if (p >= 0x1F800000u && p <= 0x1F8003FFu) return nullptr;
    if (in_io(p)) return nullptr;
    if (p >= 0x00800000u && p < 0x01000000u && psx_mod_gpu_dma_in_used(p - 0x00800000u, 1)) return nullptr;
    if (p >= 0x1F000000u && p < 0x1F800000u && p - 0x1F000000u < mod_memory_used) return nullptr;
    if (p >= 0x1FC00000u && p <= 0x1FC7FFFFu) return "address is the BIOS ROM (read-only)";
    return "address is not mapped";
}

// ---- RAM size ------------------------------------------------------------------

uint32_t psx_ram_apply_size_request() {
    g_psx_ram_size = g_bus.ram_8mb_requested ? PSX_RAM_MAX_BYTES : PSX_RAM_2MB;
    g_psx_ram_mask = g_psx_ram_size - 1;
    dirty_ram_note_write_all();  // the mirrors moved
    return g_psx_ram_mask;
}
int psx_mod_set_main_ram_8mb(int on) {
    g_bus.ram_8mb_requested = on != 0;
    return 1;
}
void psx_ram_reset_size_request() { g_bus.ram_8mb_requested = 0; }
uint8_t* memory_get_ram_ptr() { return g_bus.ram; }
uint8_t* memory_get_scratchpad_ptr() { return g_bus.scratchpad; }
uint8_t* memory_get_bios_ptr() { return g_bus.bios_rom; }
uint32_t memory_get_ram_bytes() { return g_psx_ram_size; }
int psx_ram_8mb_active() { return g_psx_ram_size > PSX_RAM_2MB; }

void memory_set_sr_ptr(const uint32_t* sr) {
    g_psx_memory_sr_ptr = sr;
    memory_cache_mode_update();
}
void memory_cache_mode_update() {
    const uint32_t cc = g_bus.cache_ctrl;
    const bool isc = g_psx_memory_sr_ptr && (*g_psx_memory_sr_ptr & 0x10000u);
    g_psx_cache_loads = (isc && (cc & 0x81u) == 0x80u ? PSX_CACHE_LOADS_ISOLATED : 0) |
                        ((cc & 0x88u) == 0x80u ? PSX_CACHE_LOADS_FILL : 0);
}
uint32_t memory_get_sr() { return g_psx_memory_sr_ptr ? *g_psx_memory_sr_ptr : 0; }

void memory_control_get(PsxMemoryControl* out) {
    if (!out) return;
    std::memcpy(out->mem_ctrl, g_bus.mem_ctrl, sizeof g_bus.mem_ctrl);
    out->ram_size_reg = g_bus.ram_size_reg;
    out->cache_ctrl = g_bus.cache_ctrl;
}
void memory_control_set(const PsxMemoryControl* in) {
    if (!in) return;
    std::memcpy(g_bus.mem_ctrl, in->mem_ctrl, sizeof g_bus.mem_ctrl);
    g_bus.ram_size_reg = in->ram_size_reg;
    g_bus.cache_ctrl = in->cache_ctrl;
    memory_cache_mode_update();
}

uint32_t memory_get_bios_checksum() { return g_bus.bios_checksum; }
uint32_t memory_get_bios_crc32() { return g_bus.bios_crc32; }
void memory_set_active_bios_crc32(uint32_t crc) {
    g_bus.active_bios_crc32 = crc;
    g_bus.active_bios_crc_set = true;
}
uint32_t memory_active_bios_crc32() { return g_bus.active_bios_crc_set ? g_bus.active_bios_crc32 : g_bus.bios_crc32; }

int memory_init_checked(const char* bios_path, char* err, size_t err_size) {
    psx_ram_apply_size_request();
    std::memset(g_bus.ram, 0, sizeof g_bus.ram);
    std::memset(g_bus.scratchpad, 0, sizeof g_bus.scratchpad);
    g_bus.ram_size_reg = 0;
    std::memset(g_bus.mem_ctrl, 0, sizeof g_bus.mem_ctrl);
    psx_irq_set_stat(0);
    psx_irq_set_mask(0);
    dirty_ram_reset_for_boot();
    kernel_bless_reset();

    // The caller prints the one line; a FIFO, device or folder says what it is.
    std::string why;
    FILE* f = bios_path ? PSXMorvekV4::host_fopen_regular(bios_path, &why) : nullptr;
    if (!f) {
        if (!err) return 1;
        if (why.empty())
            std::snprintf(err, err_size, "FATAL: cannot open BIOS file: %s\n", bios_path ? bios_path : "(null)");
        else
            std::snprintf(err, err_size, "FATAL: BIOS file %s is %s\n", bios_path,
                          why.rfind("a folder", 0) == 0 ? "a folder, not a file" : why.c_str());
        return 1;
    }
    std::error_code ec;
    // Read into a scratch buffer so a wrong-sized file never leaves a half-loaded
    // ROM; one byte more than the ROM tells a longer file from an exact one.
    static uint8_t buf[PSX_BIOS_ROM_BYTES + 1];
    size_t got = std::fread(buf, 1, sizeof buf, f);
    std::fclose(f);
    if (got != PSX_BIOS_ROM_BYTES) {
        long long size = (long long)got;
        if (got > PSX_BIOS_ROM_BYTES) {
            const auto n = std::filesystem::file_size(bios_path, ec);
            if (!ec) size = (long long)n;
        }
        if (err)
            std::snprintf(err, err_size, "FATAL: BIOS file %s is %lld bytes (expected %d)\n", bios_path, size,
                          (int)PSX_BIOS_ROM_BYTES);
        return 2;
    }
    std::memcpy(g_bus.bios_rom, buf, sizeof g_bus.bios_rom);
    uint32_t sum = 0;
    for (uint32_t i = 0; i < PSX_BIOS_ROM_BYTES; i += 4) sum += load_le(g_bus.bios_rom + i, 4);
    g_bus.bios_checksum = sum;
    g_bus.bios_crc32 = crc32_bytes(g_bus.bios_rom, sizeof g_bus.bios_rom);
    return 0;
}

void memory_init(const char* bios_path) {
    char msg[1200];
    if (memory_init_checked(bios_path, msg, sizeof msg) != 0) {
        std::fputs(msg, stderr);
        std::exit(1);
    }
}
