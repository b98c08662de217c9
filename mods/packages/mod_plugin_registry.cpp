// The plug-in registry and the built-in resolver registry: ordered maps
// filled by static constructors before main and only read afterwards.
#include <cassert>

#include "packages/mod_package_rules.h"
#include "psx_mod_media.h"
#include "psx_mod_plugins.h"

namespace PSXMorvekV4 {
namespace {

// Constant-initialised, so a constructor running before this file's own
// dynamic initialisation still sees it.
bool s_sealed = false;

// A local static is built on first use. Static constructors in different source files run in no
// fixed order, and a plain global map could be used before it was constructed.
std::map<std::string, RegisteredPlugin>& registered_plugins() {
    static std::map<std::string, RegisteredPlugin> plugins;
    return plugins;
}

std::map<std::string, ModBuiltinResolver>& resolvers() {
    static std::map<std::string, ModBuiltinResolver> map;
    return map;
}

// A late registration stops at the assertion in a debug build; with assertions off it returns
// false and changes nothing.
bool open_for(const std::string& id) {
    assert(!s_sealed && "plug-ins register from static constructors, before main");
    return !s_sealed && valid_id(id);
}

// Searches without operator[], which would add an empty record for an unknown id. The pointer
// stays valid while other ids are added, since a std::map does not move its elements.
const RegisteredPlugin* lookup(const std::string& id) {
    auto it = registered_plugins().find(id);
    return it == registered_plugins().end() ? nullptr : &it->second;
}

// The slot is a pointer to the member to fill, so one body serves all single-callback kinds. The
// first registration wins and a second for the same slot is refused. The record is created after
// the checks, so a refused call leaves no empty plug-in behind.
template <class Fn>
bool set_slot(const std::string& id, Fn fn, Fn RegisteredPlugin::*slot) {
    if (!open_for(id) || !fn) return false;
    if (const RegisteredPlugin* p = lookup(id); p && p->*slot) return false;
    registered_plugins()[id].*slot = fn;
    return true;
}

// Drops the segment bits, so 0x80010000, 0xA0010000 and 0x00010000 all become 0x00010000 and count
// as one place in the duplicate checks.
constexpr uint32_t physical(uint32_t address) { return address & 0x1FFFFFFF; }

// Word-aligned, in KUSEG/KSEG0/KSEG1, inside the first 8 MiB of RAM.
bool instruction_address(uint32_t address) { return address <= 0xBFFFFFFF && (address & 0x1F800003) == 0; }

// The top six bits of a MIPS instruction are its opcode. 0x8C820000 shifted right by 26 is 0x23, a
// load word, and is accepted. The last two cases are the load and store of coprocessor 2
// registers.
bool load_or_store(uint32_t instruction) {
    switch (instruction >> 26) {
        case 0x20:
        case 0x21:
        case 0x22:
        case 0x23:
        case 0x24:
        case 0x25:
        case 0x26:
        case 0x28:
        case 0x29:
        case 0x2A:
        case 0x2B:
        case 0x2E:
        case 0x32:
        case 0x3A: return true;
        default: return false;
    }
}

// Entry hooks and filters share one list, so an id gets one of either at a physical address: after
// 0xA0010000, a request for 0x80010000 is refused. Other ids may still hook the same place.
bool add_entry(const std::string& id, uint32_t address, ModHookHandler entry, ModFilterHandler filter) {
    if (!open_for(id) || address == 0 || (!entry && !filter)) return false;
    if (const RegisteredPlugin* p = lookup(id))
        for (const RegisteredFunctionEntryHook& h : p->function_entry_hooks)
            if (physical(h.address) == physical(address)) return false;
    // The address is kept as it was given, segment bits included, unlike the guest function and
    // instruction hooks below, which store the physical one.
    registered_plugins()[id].function_entry_hooks.push_back({address, entry, filter});
    return true;
}

}  // namespace

bool mod_register_savestate_plugin(const std::string& id, ModPluginCallback fn) {
    return set_slot(id, fn, &RegisteredPlugin::savestate);
}
bool mod_register_activation_plugin(const std::string& id, ModPluginCallback fn) {
    return set_slot(id, fn, &RegisteredPlugin::activation);
}
bool mod_register_session_reset_plugin(const std::string& id, ModPluginCallback fn) {
    return set_slot(id, fn, &RegisteredPlugin::session_reset);
}
bool mod_register_vblank_plugin(const std::string& id, ModPluginCallback fn) {
    return set_slot(id, fn, &RegisteredPlugin::vblank);
}
bool mod_register_pcm_plugin(const std::string& id, ModPcmCallback fn) {
    return set_slot(id, fn, &RegisteredPlugin::pcm);
}

// add_entry() accepts either kind of handler, so each caller passes null for the kind it does not
// register; that null later tells the two apart.
bool mod_register_function_entry_plugin(const std::string& id, uint32_t address, ModHookHandler handler) {
    return handler && add_entry(id, address, handler, nullptr);
}
bool mod_register_function_filter_plugin(const std::string& id, uint32_t address, ModFilterHandler handler) {
    return handler && add_entry(id, address, nullptr, handler);
}

// Addresses from 0xC0000000 up are refused before masking, because 0xCF000000 would otherwise fold
// onto 0x0F000000 and pass the window test. 0x8F000010 is accepted and stored as 0x0F000010.
bool mod_register_guest_function_plugin(const std::string& id, uint32_t address, ModHookHandler handler) {
    if (!open_for(id) || !handler || (address & 3) || address >= 0xC0000000) return false;
    const uint32_t phys = physical(address);
    if (phys < 0x0F000000 || phys > 0x0FFFFFFF) return false;
    // Unlike the hooks, a guest function address belongs to one plug-in, so the search covers all
    // ids and not just this one.
    for (const auto& [other, p] : registered_plugins())
        for (const RegisteredGuestFunction& g : p.guest_functions)
            if (g.address == phys) return false;
    registered_plugins()[id].guest_functions.push_back({phys, handler, nullptr});
    return true;
}

// The instruction word is stored beside the address but plays no part in the duplicate check: any
// hook this id already has at the physical address refuses the new one.
bool mod_register_instruction_plugin(const std::string& id, uint32_t address, uint32_t instruction,
                                     ModHookHandler handler) {
    if (!open_for(id) || !handler || !instruction_address(address)) return false;
    const uint32_t phys = physical(address);
    if (const RegisteredPlugin* p = lookup(id))
        for (const RegisteredInstructionHook& h : p->instruction_hooks)
            if (h.address == phys) return false;
    registered_plugins()[id].instruction_hooks.push_back({phys, instruction, handler, nullptr});
    return true;
}

// Goes into the same list as the instruction hooks, told apart by which of the two handlers is
// null. The same address may be registered again with a different instruction word, but not the
// same pair twice.
bool mod_register_memory_address_plugin(const std::string& id, uint32_t address, uint32_t instruction,
                                        ModMemoryAddressHandler handler) {
    if (!load_or_store(instruction) || !open_for(id) || !handler || !instruction_address(address)) return false;
    const uint32_t phys = physical(address);
    if (const RegisteredPlugin* p = lookup(id))
        for (const RegisteredInstructionHook& h : p->instruction_hooks)
            if (h.address_handler && h.address == phys && h.instruction == instruction) return false;
    registered_plugins()[id].instruction_hooks.push_back({phys, instruction, nullptr, handler});
    return true;
}

// Sets a flag and supplies no callback. mod_plugin_registered() accepts an id that has just this
// flag, while mod_registered_plugin_ids() leaves it out.
bool mod_register_function_override_marker(const std::string& id) {
    if (!open_for(id)) return false;
    if (const RegisteredPlugin* p = lookup(id); p && p->function_override) return false;
    registered_plugins()[id].function_override = true;
    return true;
}

// The id is stored without the "builtin:" prefix that manifests write, since the resolver strips
// it before looking here.
bool mod_register_builtin_resolver(const std::string& id, ModBuiltinResolver resolver) {
    if (!open_for(id) || !resolver || resolvers().count(id)) return false;
    resolvers().emplace(id, std::move(resolver));
    return true;
}

// Registration is refused from here on, so the maps stop growing and references into them stay
// good. The test helpers that clear the maps do not lift the seal.
void mod_plugin_registry_seal() {
    s_sealed = true;
    mod_media_preparers_seal();  // read by commits the same way
}

namespace {
bool has_code(const RegisteredPlugin& p) {
    return p.savestate || p.activation || p.session_reset || p.vblank || p.pcm || !p.function_entry_hooks.empty() ||
           !p.guest_functions.empty() || !p.instruction_hooks.empty();
}
}  // namespace

bool mod_plugin_registered(const std::string& id) {
    const RegisteredPlugin* p = lookup(id);
    return p && (has_code(*p) || p->function_override);
}

// The map is ordered by id, so the list comes out sorted whatever order the constructors ran in.
std::vector<std::string> mod_registered_plugin_ids() {
    std::vector<std::string> ids;
    for (const auto& [id, p] : registered_plugins())
        if (has_code(p)) ids.push_back(id);
    return ids;
}

// This getter and the next two return copies, and an unknown id gives the same empty list as a
// plug-in without such hooks.
std::vector<RegisteredFunctionEntryHook> mod_function_entry_hooks(const std::string& id) {
    const RegisteredPlugin* p = lookup(id);
    return p ? p->function_entry_hooks : std::vector<RegisteredFunctionEntryHook>();
}
std::vector<RegisteredGuestFunction> mod_guest_functions(const std::string& id) {
    const RegisteredPlugin* p = lookup(id);
    return p ? p->guest_functions : std::vector<RegisteredGuestFunction>();
}
std::vector<RegisteredInstructionHook> mod_instruction_hooks(const std::string& id) {
    const RegisteredPlugin* p = lookup(id);
    return p ? p->instruction_hooks : std::vector<RegisteredInstructionHook>();
}
ModPcmCallback mod_pcm_callback(const std::string& id) {
    const RegisteredPlugin* p = lookup(id);
    return p ? p->pcm : nullptr;
}

// An unknown id or an unset slot does nothing, so callers need not ask first whether the plug-in
// has this callback.
void mod_invoke_savestate_plugin(const std::string& id) {
    if (const RegisteredPlugin* p = lookup(id); p && p->savestate) p->savestate();
}
void mod_invoke_activation_plugin(const std::string& id) {
    if (const RegisteredPlugin* p = lookup(id); p && p->activation) p->activation();
}
void mod_invoke_vblank_plugin(const std::string& id) {
    if (const RegisteredPlugin* p = lookup(id); p && p->vblank) p->vblank();
}
// Runs over all registered plug-ins in id order, without asking whether a current plan uses them.
void mod_reset_plugin_sessions() {
    for (const auto& [id, p] : registered_plugins())
        if (p.session_reset) p.session_reset();
}

const std::map<std::string, ModBuiltinResolver>& builtin_resolvers() { return resolvers(); }

void mod_clear_plugins_for_tests() { registered_plugins().clear(); }
void mod_clear_builtin_resolvers_for_tests() { resolvers().clear(); }

}  // namespace PSXMorvekV4

using namespace PSXMorvekV4;

// The C entry points test `id` first, because building a std::string from a null pointer is
// undefined. A null callback is refused further down, in set_slot(). The result is 1 when
// registered and 0 when refused.
int psx_mod_register_savestate_plugin(const char* id, PsxModPluginHook fn) {
    return id && mod_register_savestate_plugin(id, fn) ? 1 : 0;
}
int psx_mod_register_activation_plugin(const char* id, PsxModPluginHook fn) {
    return id && mod_register_activation_plugin(id, fn) ? 1 : 0;
}
int psx_mod_register_session_reset_plugin(const char* id, PsxModPluginHook fn) {
    return id && mod_register_session_reset_plugin(id, fn) ? 1 : 0;
}
int psx_mod_register_vblank_plugin(const char* id, PsxModPluginHook fn) {
    return id && mod_register_vblank_plugin(id, fn) ? 1 : 0;
}
int psx_mod_register_pcm_plugin(const char* id, void (*fn)(int16_t* samples, uint32_t frames)) {
    return id && mod_register_pcm_plugin(id, fn) ? 1 : 0;
}
