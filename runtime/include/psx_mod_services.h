// What the execution core needs of the mod runtime: host-implemented guest
// functions, function-entry and instruction hooks, and the hook context the
// scheduler and interrupt delivery save and restore. With no mod plan
// committed nothing is registered and every query answers "not handled".
#pragma once

#include <cstdint>

struct CPUState;

extern uint32_t g_psx_mod_guest_functions;  // registered host guest functions
extern uint32_t g_psx_mod_function_entry_hooks;  // non-zero while entry hooks exist
extern uint32_t g_psx_mod_instruction_hooks;  // non-zero while instruction hooks exist

int psx_mod_dispatch_guest_function(CPUState* ctx, uint32_t pc);
int psx_mod_function_entry(CPUState* ctx, uint32_t address);
int psx_mod_try_function_replacement(CPUState* ctx, uint32_t address);
void psx_mod_instruction(CPUState* ctx, uint32_t pc, uint32_t word);
uint32_t psx_mod_memory_address(CPUState* ctx, uint32_t pc, uint32_t word, uint32_t address);
bool psx_mod_function_entry_active();
int psx_mod_host_output_scope();
void psx_mod_counter_add(const char* name, uint32_t amount);

struct ModPlugin;
struct ModFunctionEntryContext {
    uint32_t entry_hook_depth;
    uint32_t replacement_depth;
    ModPlugin* plugin;
    CPUState* plugin_ctx;
    uint8_t finish_requested;
};
void mod_runtime_function_entry_context_save(ModFunctionEntryContext* out);
void mod_runtime_function_entry_context_restore(const ModFunctionEntryContext* in);

// The wrapper the mod runtime registers with package-scoped overrides.
int invoke_package_override(CPUState* ctx, int (*fn)(CPUState*), void* scope);
// Arms the package overrides of the committed plan; 0 when all registered.
int mod_runtime_activate_plugins();
