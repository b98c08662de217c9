// The plug-in registry: the native code behind the plug-in ids that
// manifests name. Built-in and title plug-ins register by id from static
// constructors, before main; a registration never replaces an earlier one,
// and once main has begun the registry is only read (so no lock guards it).
// The mod runtime asks it for a plan's plug-ins and calls their callbacks.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "psx_mod_records.h"

struct CPUState;

namespace PSXMorvekV4 {

using ModPluginCallback = void (*)();
using ModPcmCallback = void (*)(int16_t* samples, uint32_t frames);
using ModHookHandler = void (*)(CPUState* cpu, uint32_t address);
using ModFilterHandler = int (*)(CPUState* cpu, uint32_t address);
using ModMemoryAddressHandler = uint32_t (*)(const CPUState* cpu, uint32_t pc, uint32_t instruction, uint32_t address);

struct RegisteredFunctionEntryHook {
    uint32_t address = 0;  // as given
    ModHookHandler entry = nullptr;  // a hook
    ModFilterHandler filter = nullptr;  // or a filter
};

struct RegisteredGuestFunction {
    uint32_t address = 0;  // physical
    ModHookHandler handler = nullptr;
    void* reserved = nullptr;
};

struct RegisteredInstructionHook {
    uint32_t address = 0;  // physical
    uint32_t instruction = 0;  // the word the hook applies to
    ModHookHandler instruction_handler = nullptr;  // an instruction hook
    ModMemoryAddressHandler address_handler = nullptr;  // or a memory-address hook
};

struct RegisteredPlugin {
    ModPluginCallback savestate = nullptr;
    ModPluginCallback activation = nullptr;
    ModPluginCallback session_reset = nullptr;
    ModPluginCallback vblank = nullptr;
    ModPcmCallback pcm = nullptr;
    std::vector<RegisteredFunctionEntryHook> function_entry_hooks;
    std::vector<RegisteredGuestFunction> guest_functions;
    std::vector<RegisteredInstructionHook> instruction_hooks;  // instruction and memory-address hooks
    bool function_override = false;
};

// What a built-in resolver sees besides its package and selection.
struct ModBuiltinResolverContext {
    const std::map<std::string, std::shared_ptr<const ModPackage>>& packages;  // the active packages
    const std::map<std::string, ModSelection>& selections;  // the effective selections
};
using ModBuiltinResolver = std::function<bool(const ModPackage&, const ModSelection&, const ModBuiltinResolverContext&,
                                              std::vector<ModResolution::Write>&, std::vector<std::string>&)>;

// Callbacks: false for an invalid id, a null function or a slot already held.
bool mod_register_savestate_plugin(const std::string& id, ModPluginCallback fn);
bool mod_register_activation_plugin(const std::string& id, ModPluginCallback fn);
bool mod_register_session_reset_plugin(const std::string& id, ModPluginCallback fn);
bool mod_register_vblank_plugin(const std::string& id, ModPluginCallback fn);
bool mod_register_pcm_plugin(const std::string& id, ModPcmCallback fn);

// Hooks, with the address rules of each kind.
bool mod_register_function_entry_plugin(const std::string& id, uint32_t address, ModHookHandler handler);
bool mod_register_function_filter_plugin(const std::string& id, uint32_t address, ModFilterHandler handler);
bool mod_register_guest_function_plugin(const std::string& id, uint32_t address, ModHookHandler handler);
bool mod_register_instruction_plugin(const std::string& id, uint32_t address, uint32_t instruction,
                                     ModHookHandler handler);
bool mod_register_memory_address_plugin(const std::string& id, uint32_t address, uint32_t instruction,
                                        ModMemoryAddressHandler handler);
bool mod_register_function_override_marker(const std::string& id);
bool mod_register_builtin_resolver(const std::string& id, ModBuiltinResolver resolver);

// Called first thing in main: registrations after it are refused (and
// assert in debug builds).
void mod_plugin_registry_seal();

bool mod_plugin_registered(const std::string& id);
// Ids with a callback or a hook, in id order (an override marker alone is
// not listed).
std::vector<std::string> mod_registered_plugin_ids();
std::vector<RegisteredFunctionEntryHook> mod_function_entry_hooks(const std::string& id);
std::vector<RegisteredGuestFunction> mod_guest_functions(const std::string& id);
std::vector<RegisteredInstructionHook> mod_instruction_hooks(const std::string& id);
ModPcmCallback mod_pcm_callback(const std::string& id);
void mod_invoke_savestate_plugin(const std::string& id);
void mod_invoke_activation_plugin(const std::string& id);
void mod_invoke_vblank_plugin(const std::string& id);
// Every session-reset callback, in id order.
void mod_reset_plugin_sessions();
const std::map<std::string, ModBuiltinResolver>& builtin_resolvers();

void mod_clear_plugins_for_tests();
void mod_clear_builtin_resolvers_for_tests();

}  // namespace PSXMorvekV4

// The plain-function forms: 1 registered, 0 refused (a null id too).
using PsxModPluginHook = void (*)();
int psx_mod_register_savestate_plugin(const char* id, PsxModPluginHook fn);
int psx_mod_register_activation_plugin(const char* id, PsxModPluginHook fn);
int psx_mod_register_session_reset_plugin(const char* id, PsxModPluginHook fn);
int psx_mod_register_vblank_plugin(const char* id, PsxModPluginHook fn);
int psx_mod_register_pcm_plugin(const char* id, void (*fn)(int16_t* samples, uint32_t frames));
// A host function in place of the guest function at `address` while its
// first `guard_count` (0-4) words are `guard_words`; `cycles` (-1 or more)
// are charged when it handled a call. The owner is `name` up to its first
// colon (all of it without one); the override is armed at the next
// activation when the owner is a plug-in of the plan. 1 taken, 0 refused
// (empty name or owner, a colon last, address 0 or unaligned, no handler,
// bad guards or cycles, the same name and address twice).
int psx_mod_register_function_override(const char* name, uint32_t address, int (*handler)(CPUState*),
                                       const uint32_t* guard_words, uint32_t guard_count, int32_t cycles);
