// The host table of 67 slots that compiled code reaches the console through:
// every overlay shard's overlay_init gets it, and so do BIOS modules. Its
// order is the shard ABI; a slot holds a host function or the address of
// host data, and slots 7 and 63 stay empty.
#include <cstdint>

#include "psx_bios.h"
#include "psx_bios_module.h"
#include "psx_bus_diag.h"
#include "psx_clock_latency.h"
#include "psx_debug.h"
#include "psx_dispatch.h"
#include "psx_exceptions.h"
#include "psx_game_tables.h"
#include "psx_gte.h"
#include "psx_gte_precision.h"
#include "psx_interp.h"
#include "psx_irq_delivery.h"
#include "psx_memory.h"
#include "psx_mod_hooks.h"
#include "psx_mod_sites.h"
#include "psx_overlay_loader.h"
#include "psx_overlay_native_irq.h"
#include "psx_pgxp.h"
#include "psx_precise.h"
#include "psx_translated.h"
#include "psx_widescreen.h"
#include "psx_ws_engine.h"
#include "psx_ws_tags.h"

namespace {

// The precision-geometry hooks slot 43 points at.
struct PgxpHooks {
    // Compiled code gets only the address of this struct, so the order of the members is part of
    // what it relies on; the initializer of kPgxp follows the same order by position.
    void* load;
    void* store;
    void* alu;
    void* muldiv;
    void* cop2;
};

template <typename T>
void* fn(T* f) {
    // C++ leaves this conversion to the platform; POSIX systems allow it.
    return reinterpret_cast<void*>(f);
}

const PgxpHooks kPgxp = {fn(&psx_pgxp_load), fn(&psx_pgxp_store), fn(&psx_pgxp_alu), fn(&psx_pgxp_muldiv),
                         fn(&psx_pgxp_cop2)};

// Wrapping the array in a struct lets build return it by value, which a plain array does not
// allow.
struct Table {
    void* slot[kOverlayCallbackSlots];
};

Table build() {
    // Zeroes the whole array, so a slot without an assignment below is null. The slot constant has
    // to be at least 67, as 66 is the highest index written.
    Table t = {};
    void** s = t.slot;
    // Each index is written out, so moving a line changes nothing, while changing a number changes
    // what compiled code reaches.
    s[0] = fn(&overlay_dispatch_call_probed);
    s[1] = fn(&overlay_ci_wrapper);
    s[2] = fn(&overlay_ci_at_wrapper);
    s[3] = fn(&overlay_cpu_charge);
    s[4] = fn(&gte_execute);
    s[5] = fn(&psx_syscall);
    s[6] = fn(&psx_unknown_dispatch);
    s[8] = fn(&psx_restore_state_escape);
    // Slots 9 to 11 hold addresses of host variables, so compiled code works on the live values
    // and not on copies.
    s[9] = &g_psx_call_bail;
    s[10] = &g_psx_bail_first;
    s[11] = &g_psx_bail_resolved;
    s[12] = fn(&psx_ws_backdrop_x);
    s[13] = fn(&psx_ws_x_margin);
    s[14] = fn(&psx_ws_sprite_tag);
    s[15] = fn(&psx_ws_backdrop_value);
    s[16] = fn(&psx_native_bad_entry);
    s[17] = fn(&psx_cyc_load_word);
    s[18] = fn(&psx_cyc_load_half);
    s[19] = fn(&psx_cyc_load_byte);
    s[20] = fn(&psx_cyc_lwc2_read);
    s[21] = fn(&psx_icache_fetch_fn);
    s[22] = fn(&psx_muldiv_set);
    s[23] = fn(&psx_muldiv_stall);
    s[24] = fn(&psx_mult_latency_s);
    s[25] = fn(&psx_mult_latency_u);
    s[26] = fn(&psx_gte_stall);
    s[27] = fn(&psx_gte_read);
    s[28] = fn(&psx_slice_block_impl);
    s[29] = fn(&gte_read_data);
    s[30] = fn(&gte_read_ctrl);
    s[31] = fn(&gte_write_data);
    s[32] = fn(&gte_write_ctrl);
    s[33] = fn(&psx_rfe_mark_escape);
    s[34] = fn(&psx_ws_player_x_bound);
    s[35] = fn(&gte_precision_store_word);
    s[36] = fn(&psx_ws_depth_bound);
    s[37] = fn(&psx_ws_plane_nx);
    s[38] = fn(&psx_ws_xclip_bound);
    s[39] = fn(&psx_ws_cull_keep_result);
    s[40] = fn(&psx_ws_aspect_cone_result);
    s[41] = fn(&psx_ws_angle_widen);
    s[42] = fn(&psx_game_text_native_ok);
    // Points at a constant with static lifetime; the cast only fits it to the slot type.
    s[43] = const_cast<PgxpHooks*>(&kPgxp);
    s[44] = fn(&psx_ws_screen_x_bound);
    s[45] = fn(&psx_mod_function_entry);
    s[46] = &g_debug_last_store_pc;
    s[47] = fn(&psx_ws_masked_reject);
    s[48] = fn(&psx_ws_nclip_branch);
    s[49] = fn(&psx_ws_cull_scale);
    s[50] = fn(&gte_nclip_exact_sign);
    s[51] = fn(&psx_mod_instruction);
    s[52] = fn(&psx_mod_memory_address);
    s[53] = fn(&psx_mod_immediate_select);
    s[54] = fn(&psx_mod_try_function_replacement);
    s[55] = fn(&psx_read_word);
    s[56] = fn(&psx_read_half);
    s[57] = fn(&psx_read_byte);
    s[58] = fn(&psx_write_word);
    s[59] = fn(&psx_write_half);
    s[60] = fn(&psx_write_byte);
    s[61] = &psx_hr_bus_callbacks;
    // The view is asked for once, while the table is built; its address is not refreshed later.
    s[62] = const_cast<PsxDirectMemoryView*>(psx_direct_memory_host_view());
    s[64] = fn(&dirty_ram_ld_delay_stage);
    s[65] = fn(&dirty_ram_ld_delay_begin);
    s[66] = fn(&dirty_ram_ld_delay_end);
    return t;
}

}  // namespace

void* const* overlay_loader_callback_table() {
    // Built on the first call, by one thread even if several arrive together, and kept at the same
    // address until the program ends.
    static const Table t = build();
    return const_cast<void* const*>(t.slot);
}

const void* overlay_loader_callbacks() { return overlay_loader_callback_table(); }
