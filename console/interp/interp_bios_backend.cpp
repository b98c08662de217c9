// The interpreter BIOS back end: the player's BIOS image run entirely in the
// interpreter. Every guest address (ROM, kernel RAM, title code) is fetched
// and executed by the block driver; calls and returns are followed inside
// blocks, so only host callers (exception delivery, SYSCALL vectors, mods)
// nest dispatches.
#include <cstdio>

#include "interp_block.h"
#include "interp_internal.h"
#include "psx_poll_skip.h"
#include "psx_bios.h"
#include "psx_debug_traces.h"
#include "psx_dispatch.h"
#include "psx_func_override.h"
#include "psx_irq_delivery.h"
#include "psx_mod_hooks.h"
#include "psx_vsync_query.h"

using namespace interp_detail;

namespace {

PsxBiosImage s_image = {};
uint32_t s_shell_anchor = 0, s_deliver_anchor = 0;
PsxBiosBackend s_backend = {&s_image, interp_bios_dispatch, interp_bios_dispatch_call, nullptr, 0, nullptr, 0};

int dirty_ram_dispatch_hook(CPUState* ctx, uint32_t pc, uint32_t ret) { return (int)dirty_ram_dispatch(ctx, pc, ret); }

void interp_restore_hook() {
    dirty_ram_ld_delay_discard();
    dirty_ram_irq_ambient_resync_after_restore();
    psx_poll_skip_reset();  // the loop watched belongs to the abandoned timeline
}

// One target of the loop: overrides first, then a block of interpretation.
void run_target(CPUState* ctx, uint32_t target, uint32_t ret) {
    int32_t saved_active = g_dirty_ram.interp_active, saved_phase = g_dirty_ram.exec_phase;
    g_dirty_ram.interp_active = 1;
    g_dirty_ram.exec_phase = 1;
    fntrace_record(ctx, target);
    ctx->pc = 0;
    if (!interp_dispatch_prologue(ctx, target)) {
        if (__builtin_expect(g_psx_mod_guest_functions != 0, 0) && psx_mod_dispatch_guest_function(ctx, target)) {
            // a plug-in's guest function ran: pc is the return address
        } else if (g_psx_bios_hle_hook && g_psx_bios_hle_hook(ctx, target & 0x1FFFFFFFu)) {
            ctx->pc = ctx->r[31];
        } else if (g_psx_func_override_hook && g_psx_func_override_hook(ctx, target & 0x1FFFFFFFu)) {
            ctx->pc = ctx->r[31];
        } else if (psx_mod_enter_function(ctx, target)) {
            // an entry filter or a replacement answered: pc is the return address
        } else if (psx_vsync_query_hle_try(ctx, target)) {
            // stepped natively; pc is the routine's return address
        } else {
            g_unsupported_seen = 0;
            PsxDirtyPcRow* row = interp_note_block_entry(ctx, target);
            BlockMode mode = {true, false, true};
            interp_run_block(ctx, target, ret, mode, row);
        }
    }
    interp_dispatch_finish(ctx, target);
    g_dirty_ram.interp_active = saved_active;
    g_dirty_ram.exec_phase = saved_phase;
}

inline bool on_scratchpad(uint32_t sp) { return (sp & 0x1FFFFFFFu) - 0x1F800000u <= 0x3FFu; }

void dispatch_loop(CPUState* ctx, uint32_t pc, uint32_t R) {
    const int32_t D = g_psx_dispatch_depth++;
    const uint32_t S0 = ctx->r[29];
    uint32_t T = pc;

    auto return_path = [&]() {
        --g_psx_dispatch_depth;
        if (D != 0) {
            ctx->pc = 0;
            return;
        }
        // The outermost keeps pc (R, or 0) through the final check.
        psx_cyc_batch_flush();
        psx_check_interrupts_at(ctx, R);
        if (ctx->pc == R) ctx->pc = 0;
    };

    for (;;) {
        if (T != 0) {
            run_target(ctx, T, R);
            psx_rfe_escape_check(ctx);
            if (g_psx_call_bail) {
                if (R != 0 && ctx->pc == R && ctx->r[29] == S0) {
                    ++g_psx_bail_resolved;
                    g_psx_call_bail = 0;
                    ctx->pc = 0;
                    return_path();
                    return;
                }
                if (D != 0) {
                    --g_psx_dispatch_depth;
                    return;
                }
                g_psx_call_bail = 0;
                ++g_psx_bail_flattened;
            }
        }
        uint32_t next = ctx->pc;
        if (next != 0) {
            if (R != 0 && next == R) {
                uint32_t sp = ctx->r[29];
                bool returned = sp == S0 || ((on_scratchpad(sp) != on_scratchpad(S0)) && ctx->r[31] == R);
                if (returned) {
                    return_path();
                    return;
                }
            }
            T = next;
            continue;
        }
        if (R == 0) {
            --g_psx_dispatch_depth;
            if (D == 0) psx_check_interrupts(ctx);
            return;
        }
        if (ctx->r[29] == S0 && ctx->r[31] == R) {
            return_path();
            return;
        }
        // The guest abandoned the call: unwind to the owner of the return.
        const uint32_t gave_up = T;
        g_psx_call_bail = 1;
        ctx->pc = ctx->r[31];
        ++g_psx_bail_first;
        if (D != 0) {
            --g_psx_dispatch_depth;
            return;
        }
        g_psx_call_bail = 0;
        ++g_psx_bail_flattened;
        T = ctx->r[31];
        if (T == 0 || T == gave_up) {
            // Nowhere to continue (0, or the target that just gave up with
            // this same r31): end the call rather than bail for ever.
            --g_psx_dispatch_depth;
            ctx->pc = 0;
            return;
        }
    }
}

}  // namespace

void interp_install(void) {
    static const PsxDispatchInterpOps kDispatchOps = {.dirty_ram_dispatch = dirty_ram_dispatch_hook,
                                                      .icache_fetch = psx_icache_fetch};
    psx_dispatch_attach_interp(&kDispatchOps);
    // The guest's cache flushes (stores with SR.IsC set) reach the tags.
    static const PsxBusIcacheOps bus_ops = {.isc_store = psx_icache_isc_store};
    psx_bus_attach_icache(&bus_ops);
    static const PsxClockInterpOps kClockOps = {.restore = interp_restore_hook};
    psx_clock_attach_interp(&kClockOps);
    static const PsxIrqInterpLink link = {&g_dirty_ram.safe_resume_pc, &g_dirty_ram.pump_site,
                                          &g_dirty_ram.interp_active, &g_dirty_ram.exec_phase,
                                          dirty_ram_ld_delay_flush};
    psx_irq_set_interp_link(&link);
    interp_note_host_stack_base();
}

void interp_bios_dispatch(CPUState* ctx, uint32_t pc) { dispatch_loop(ctx, pc, 0); }

void interp_bios_dispatch_call(CPUState* ctx, uint32_t pc, uint32_t ret) { dispatch_loop(ctx, pc, ret); }

PsxBiosBackend* interp_bios_backend(void) { return &s_backend; }

void interp_bios_backend_set_anchors(uint32_t shell_entry_phys, uint32_t deliver_event_ret) {
    s_shell_anchor = shell_entry_phys & 0x1FFFFFFFu;
    s_deliver_anchor = deliver_event_ret;
}

int interp_bios_backend_activate(const char** err) {
    const uint8_t* rom = memory_get_bios_ptr();
    if (!rom) {
        if (err) *err = "no BIOS image is loaded";
        return 0;
    }
    s_image = {};
    s_image.size = PSX_BIOS_ROM_BYTES;
    s_image.crc32 = memory_get_bios_crc32();
    s_image.image_wordsum = memory_get_bios_checksum();
    s_image.sha256 = "";
    s_image.image_id = "INTERPRETED";
    s_image.bundled = 0;
    s_image.shell_entry_phys = s_shell_anchor;
    s_image.deliver_event_ret = s_deliver_anchor;
    interp_install();
    if (!psx_bios_register(&s_backend)) {
        if (err) *err = "backend registry full";
        return 0;
    }
    if (!psx_bios_activate(&s_backend)) {
        if (err) *err = "the interpreter back end could not be activated";
        return 0;
    }
    memory_set_active_bios_crc32(s_image.crc32);
    return 1;
}
