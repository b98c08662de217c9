// Observers of the bus that belong to other parts of the runtime (precise
// slices' load/store shadow, data-shard capture, the debug server's traces,
// precision geometry, the overlay loader, the instruction cache, exception
// state and render passes).
//
// The switches below are defined by the bus so that it links on its own;
// their owners set them. The functions are slots of g_psx_bus_hooks that
// each owner fills at its init (field by field, e.g.
// `g_psx_bus_hooks.pgxp_invalidate_word = pgxp_invalidate_word;`). A null slot
// means the observer is not present: the bus then behaves as if it had no
// effect (reads of the shadow replay fall through to the real read).
#pragma once

#include <cstdint>

// g_ls_replay_active and g_psx_render_pass_active come with the clock;
// g_debug_last_store_pc, g_debug_current_func_addr, debug_cpu_ptr and
// s_frame_count with the diagnostics.
#include "psx_clock.h"
#include "psx_debug.h"

// Load/store shadow (0 off, 1 record, 2 replay).
extern int g_ls_mode;
extern int g_ls_suppress_record;
// Data-shard recording.
extern int g_ds_recording;
// Debug server switches.
extern int g_ram_read_watch_active;
extern int g_parity_trace_armed;
extern int g_card_data_write_armed;
// Set while a compiled overlay shard has cycles to flush; called before every write.
extern void (*g_overlay_flush_pending_cycles)();

// Store context handed to the render-pass journal.
struct PsxRenderPassStoreCtx {
    uint8_t* ram;
    uint32_t ram_size;
    uint8_t* scratchpad;
    uint32_t scratchpad_len;  // 1024
    int isolated;
    void (*io_write)(uint32_t phys, uint32_t value, uint32_t width);
};

struct PsxBusHooks {
    // Load/store shadow.
    uint32_t (*ls_read_hook)(uint32_t addr, uint32_t width, uint32_t value);
    void (*ls_write_hook)(uint32_t addr, uint32_t width, uint32_t value);
    void (*ls_shadow_record_unreplayable)();
    // Data shards.
    void (*ds_note_read)(uint32_t addr, uint32_t width);
    void (*ds_note_write)(uint32_t addr, uint32_t width);
    void (*ds_note_dma_write)();
    // Debug server.
    void (*trace_write_check)(uint32_t addr, uint32_t old_value, uint32_t new_value, uint32_t width);
    void (*trace_mmio_write)(uint32_t phys, uint32_t value, uint32_t width);
    void (*trace_mmio_read)(uint32_t phys, uint32_t value, uint32_t width);
    void (*trace_ram_read_watch)(uint32_t ram_offset, uint32_t value);
    void (*parity_trace_note_write)(uint32_t addr, uint32_t width, uint32_t pc);
    int (*card_data_writes_check)(uint32_t ram_offset, uint32_t value, uint32_t width);
    void (*device_trace_note)(uint32_t line, int tag);
    void (*gpu_timeline_note)(uint32_t kind, uint32_t a, uint32_t b);
    int (*fntrace_is_game_started)();
    // Precision geometry.
    void (*pgxp_invalidate_word)(uint32_t phys);
    // Overlay loader.
    void (*overlay_loader_note_code_write)();
    void (*overlay_loader_active_write_check)(uint32_t addr, uint32_t len);
    void (*overlay_loader_resync_validation_after_restore)();
    // Overlay capture around CD-ROM loads into RAM.
    void (*overlay_capture_before_dma)(uint32_t ram_addr, uint32_t bytes);
    void (*overlay_capture_on_dma)(uint32_t ram_addr, uint32_t bytes, const uint8_t* data);
    // Instruction cache: every isolated-cache store.
    void (*icache_isc_store)(uint32_t cache_ctrl, uint32_t addr, uint32_t value);
    // Exception state (non-zero while the guest's exception handler runs).
    int (*get_in_exception)();
    // Render pass: store journal and device-read gate.
    int (*render_pass_store_to)(const PsxRenderPassStoreCtx* ctx, uint32_t addr, uint32_t value, uint32_t width);
    int (*render_pass_mmio_read_allowed)(uint32_t phys, int width);
};

extern PsxBusHooks g_psx_bus_hooks;

inline int psx_bus_in_exception() { return g_psx_bus_hooks.get_in_exception ? g_psx_bus_hooks.get_in_exception() : 0; }
inline int psx_bus_game_started() {
    return g_psx_bus_hooks.fntrace_is_game_started ? g_psx_bus_hooks.fntrace_is_game_started() : 0;
}
