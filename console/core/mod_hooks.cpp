// The console's side of the mod hook points: counts first, then the mod
// runtime's table.
#include "psx_mod_hooks.h"

#include "psx_attach.h"
#include "psx_func_override.h"
#include "psx_debug_traces.h"
#include "psx_interp.h"

// Passes guest calls, function entries and single instructions on to an attached table of mod
// callbacks, s_ops. These calls first test a global count, so with nothing hooked they cost one
// load and a predicted branch, and then the table entry, so a missing callback acts like no hook.
// Arming stores a count and tells the interpreter what to look out for. Beside this sits a
// one-shot watch on a single entry address, which fires when a transfer reaches it.
uint32_t g_psx_mod_guest_functions = 0;
uint32_t g_psx_mod_function_entry_hooks = 0;
uint32_t g_psx_mod_instruction_hooks = 0;
uint32_t g_psx_mod_function_replacements = 0;

ModFunctionEntryContext g_psx_mod_hook_context = {};

void mod_runtime_function_entry_context_save(ModFunctionEntryContext* out) {
    if (out) *out = g_psx_mod_hook_context;
}

void mod_runtime_function_entry_context_restore(const ModFunctionEntryContext* saved) {
    if (saved) g_psx_mod_hook_context = *saved;
}

void mod_runtime_function_entry_context_reset() { g_psx_mod_hook_context = {}; }

int psx_mod_function_entry_active() {
    const ModFunctionEntryContext& c = g_psx_mod_hook_context;
    return c.entry_depth > 0 || c.replacement_depth > 0 || func_override_active() ? 1 : 0;
}

namespace {
PsxModHookOps s_ops = {};
uint32_t s_watch = 0;  // physical entry address a plan waits for, 0 = none
}  // namespace

bool psx_mod_attach_hooks(const PsxModHookOps* ops) { return psx_ops_attach(s_ops, ops, "mod hook points"); }

int psx_mod_dispatch_guest_function(CPUState* cpu, uint32_t target) {
    if (__builtin_expect(g_psx_mod_guest_functions == 0, 1) || !s_ops.guest_function) return 0;
    return s_ops.guest_function(cpu, target);
}

int psx_mod_function_entry(CPUState* cpu, uint32_t address) {
    if (__builtin_expect(g_psx_mod_function_entry_hooks == 0, 1) || !cpu || !s_ops.function_entry) return 0;
    return s_ops.function_entry(cpu, address);
}

int psx_mod_function_entry_has_hook(uint32_t address) {
    if (__builtin_expect(g_psx_mod_function_entry_hooks == 0, 1) || !s_ops.has_hook) return 0;
    return s_ops.has_hook(address) ? 1 : 0;
}

// The counts are ORed only to be tested against zero. Code that writes one of them directly must
// call this afterwards, or the interpreter keeps its old setting.
void psx_mod_refresh_call_watch() {
    interp_transfer_watch(INTERP_WATCH_MOD_CALLS, (g_psx_mod_guest_functions | g_psx_mod_function_entry_hooks |
                                                   g_psx_mod_function_replacements) != 0);
}

void psx_mod_arm_function_replacements(uint32_t count) {
    g_psx_mod_function_replacements = count;
    psx_mod_refresh_call_watch();
}

int psx_mod_try_function_replacement(CPUState* cpu, uint32_t address) {
    if (__builtin_expect(g_psx_mod_function_replacements == 0, 1) || !cpu || !s_ops.function_replacement) return 0;
    return s_ops.function_replacement(cpu, address);
}

void psx_mod_instruction(CPUState* cpu, uint32_t pc, uint32_t word) {
    if (__builtin_expect(g_psx_mod_instruction_hooks == 0, 1) || !s_ops.instruction) return;
    s_ops.instruction(cpu, pc, word);
}

// With no hook the address comes back unchanged, so a caller can use the result in either case.
uint32_t psx_mod_memory_address(CPUState* cpu, uint32_t pc, uint32_t word, uint32_t address) {
    if (__builtin_expect(g_psx_mod_instruction_hooks == 0, 1) || !s_ops.memory_address) return address;
    return s_ops.memory_address(cpu, pc, word, address);
}

void psx_mod_arm_instruction_hooks(const uint32_t* pcs, uint32_t count) {
    g_psx_mod_instruction_hooks = count;
    // The interpreter asks the hooks from its sited step, on the pages that
    // hold one: the plain step carries no test for them.
    interp_set_site_pages(PSX_INTERP_SITES_MOD, pcs, count, 0);
    interp_set_site_hooks(PSX_INTERP_SITES_MOD, count != 0 ? 1u : 0u);
}

// The mask drops the top three address bits: 0x80012340 and 0xA0012340 both become 0x00012340 and
// match the same code. An address of 0 ends the watch.
void psx_mod_watch_entry(uint32_t address) {
    s_watch = address & 0x1FFFFFFFu;
    fntrace_refresh_latch();
}

uint32_t psx_mod_watched_entry() { return s_watch; }

void psx_mod_note_transfer(uint32_t address) {
    if (!s_watch || (address & 0x1FFFFFFFu) != s_watch) return;
    // Cleared before the callback runs, so that a new watch set from inside the callback is not
    // wiped here.
    s_watch = 0;
    fntrace_refresh_latch();
    if (s_ops.on_dispatch) s_ops.on_dispatch(address);
}
