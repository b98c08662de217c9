// Where guest execution meets the mod runtime. The console owns the hook
// points and three counts; the mod runtime attaches one operations table and
// sets the counts as it arms hooks. Every hook point tests its count (or the
// entry watch) first, so a run without mods pays one load and a branch.
// Emulation thread only.
#pragma once

#include <cstdint>

struct CPUState;

struct PsxModHookOps {
    // 1 when a plug-in's guest function handled a call to `target`.
    int (*guest_function)(CPUState* cpu, uint32_t target);
    // 1 when an entry hook or filter handled the call (pc set to r31).
    int (*function_entry)(CPUState* cpu, uint32_t address);
    // 1 when a replacement ran in place of the guest function.
    int (*function_replacement)(CPUState* cpu, uint32_t address);
    void (*instruction)(CPUState* cpu, uint32_t pc, uint32_t word);
    uint32_t (*memory_address)(CPUState* cpu, uint32_t pc, uint32_t word, uint32_t address);
    int (*has_hook)(uint32_t address);
    // The dispatch of the watched entry address (see psx_mod_watch_entry).
    void (*on_dispatch)(uint32_t address);
};

// The hook context: whose plug-in code runs, on which guest context, how
// deeply entry hooks and function replacements nest, and whether the
// running entry hook asked to skip the guest function. Every call into
// plug-in code saves it and puts it back, also when an exception passes;
// the interrupt check around a nested handler, a render pass's checkpoint
// and the scheduler's recovery from a long jump (reset) do too. The plug-in
// is the mod runtime's record, opaque here.
struct ModFunctionEntryContext {
    int32_t entry_depth;
    int32_t replacement_depth;
    const void* plugin;
    CPUState* cpu;
    bool finished;
};
extern ModFunctionEntryContext g_psx_mod_hook_context;
void mod_runtime_function_entry_context_save(ModFunctionEntryContext* out);
void mod_runtime_function_entry_context_restore(const ModFunctionEntryContext* saved);
// Back to no plug-in running (after a long jump abandoned the host stack).
void mod_runtime_function_entry_context_reset();
// Non-zero while an entry hook, a function override or a replacement runs:
// no save state is taken then ("mod_callback").
int psx_mod_function_entry_active();

// Set by the mod runtime: numbers of armed guest functions, function-entry
// hooks and instruction/memory-address hooks.
extern uint32_t g_psx_mod_guest_functions;
extern uint32_t g_psx_mod_function_entry_hooks;
extern uint32_t g_psx_mod_instruction_hooks;
// Number of function replacements the mod runtime keeps; set through
// psx_mod_arm_function_replacements.
extern uint32_t g_psx_mod_function_replacements;
void psx_mod_arm_function_replacements(uint32_t count);
// After a change of the guest-function, entry-hook or replacement counts:
// while any is set interpreted calls end their block, so the dispatch
// offers the callee to the hooks.
void psx_mod_refresh_call_watch();
// Sets the instruction/memory-address hook count and the interpreter pages
// their `count` physical PCs stand on (none detaches).
void psx_mod_arm_instruction_hooks(const uint32_t* pcs, uint32_t count);
// At a dispatch, after the overrides: the entry hooks, then a replacement;
// 1 when one answered (pc is then the return address).
inline int psx_mod_enter_function(CPUState* cpu, uint32_t address);

// A null table detaches (the counts are then the caller's to clear).
bool psx_mod_attach_hooks(const PsxModHookOps* ops);

int psx_mod_dispatch_guest_function(CPUState* cpu, uint32_t target);
int psx_mod_function_entry(CPUState* cpu, uint32_t address);
int psx_mod_function_entry_has_hook(uint32_t address);
int psx_mod_try_function_replacement(CPUState* cpu, uint32_t address);
void psx_mod_instruction(CPUState* cpu, uint32_t pc, uint32_t word);
uint32_t psx_mod_memory_address(CPUState* cpu, uint32_t pc, uint32_t word, uint32_t address);

// Watches for the first transfer to `address` (any segment) and then calls
// on_dispatch once; 0 stops watching. The function trace's transfer latch
// carries the watch, so it costs nothing once it fired.
void psx_mod_watch_entry(uint32_t address);
uint32_t psx_mod_watched_entry();
// The function trace's latch: a transfer to `address` while a watch waits.
void psx_mod_note_transfer(uint32_t address);

inline int psx_mod_enter_function(CPUState* cpu, uint32_t address) {
    if (__builtin_expect((g_psx_mod_function_entry_hooks | g_psx_mod_function_replacements) == 0, 1)) return 0;
    return psx_mod_function_entry(cpu, address) || psx_mod_try_function_replacement(cpu, address);
}
