// The hook tables activation builds from the plan's plug-ins: function-entry
// hooks and filters, guest functions, instruction and memory-address hooks
// and PCM callbacks, each in plan order,
// with the console's counts set to match so a session without them pays
// nothing. Every callback runs as its plug-in's call.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <string>

#include "mod_hook_registries.h"
#include "psx_cpu.h"
#include "psx_func_override.h"
#include "psx_host_options.h"
#include "psx_debug.h"
#include "psx_memory.h"
#include "psx_mod_hooks.h"
#include "psx_mod_plugins.h"
#include "psx_mod_services.h"
#include "psx_render_pass.h"
#include "psx_spu.h"
#include "mod_runtime_state.h"

namespace PSXMorvekV4 {

namespace {

struct EntryHook {
    uint32_t address;  // physical
    ModHookHandler entry;
    ModFilterHandler filter;
    const ModResolution::Plugin* plugin;
};
struct GuestFunction {
    uint32_t address;  // physical
    ModHookHandler handler;
    const ModResolution::Plugin* plugin;
};
struct InstructionHook {
    uint32_t address;  // physical
    uint32_t word;  // the code the hook was written for
    ModHookHandler handler;  // an instruction hook, or
    ModMemoryAddressHandler address_handler;  // a memory-address hook
    const ModResolution::Plugin* plugin;
};
struct PcmHook {
    ModPcmCallback callback;
    const ModResolution::Plugin* plugin;
};

struct HookTables {
    std::vector<EntryHook> entries;  // by address, plan order within one
    std::vector<GuestFunction> guest;  // by address
    std::vector<InstructionHook> insns;  // by address, plan order within one
    std::vector<PcmHook> pcm;  // plan order
};
HookTables s_hooks;

auto entries_in(const std::vector<EntryHook>& table, uint32_t phys) {
    return std::equal_range(table.begin(), table.end(), EntryHook{phys, nullptr, nullptr, nullptr},
                            [](const EntryHook& a, const EntryHook& b) { return a.address < b.address; });
}
auto entries_at(uint32_t phys) { return entries_in(s_hooks.entries, phys); }

// The title's own netplay hooks: registered once, kept for the process, run
// after the plan's (and only in a match, or offline with the probe switch).
std::vector<EntryHook>& game_netplay_hooks() {
    static std::vector<EntryHook> table;
    return table;
}
int (*s_netplay_active)() = nullptr;

bool game_netplay_hooks_enabled() {
    if (s_netplay_active && s_netplay_active()) return true;
    static const bool probe = mod_game_filter_probe_on(psx_host_option("PSX_GAME_FILTER_OFFLINE_PROBE"));
    return probe;
}

// An own-view plan of a match keeps the shared simulation untouched: its
// hooks run only while this player's local view is drawn.
bool own_view_outside_local_view() { return mod_runtime_state().netplay_own_view && !psx_mod_local_view_scope(); }

// Host-output calls run on a copy of the guest context whose bus slots
// read through the sandbox and drop every write.
uint32_t s_host_output_depth = 0;

void ho_drop(uint32_t, uint32_t) {}

void run_host_output_hooks(
    CPUState* cpu, uint32_t address,
    std::pair<std::vector<EntryHook>::const_iterator, std::vector<EntryHook>::const_iterator> range) {
    for (auto it = range.first; it != range.second; ++it) {
        if (!it->entry || !it->plugin || !it->plugin->netplay_host_output) continue;
        CPUState sandbox = *cpu;
        sandbox.read_word = mod_sandbox_read_word;
        sandbox.read_half = mod_sandbox_read_half;
        sandbox.read_byte = mod_sandbox_read_byte;
        sandbox.write_word = sandbox.write_half = sandbox.write_byte = ho_drop;
        struct Depth {
            uint32_t saved;
            ~Depth() { s_host_output_depth = saved; }
        } depth{s_host_output_depth};
        ++s_host_output_depth;
        mod_runtime_call_as(it->plugin, [&] {
            g_psx_mod_hook_context.cpu = &sandbox;
            it->entry(&sandbox, address);
        });
    }
}

void update_function_entry_count() {
    g_psx_mod_function_entry_hooks = uint32_t(s_hooks.entries.size() + game_netplay_hooks().size());
}

int register_game_netplay_hook(uint32_t address, ModHookHandler entry, ModFilterHandler filter) {
    if (!address || (!entry && !filter)) return 0;
    std::vector<EntryHook>& table = game_netplay_hooks();
    const uint32_t phys = address & 0x1FFFFFFFu;
    for (const EntryHook& h : table)
        if (h.address == phys && h.entry == entry && h.filter == filter) return 1;
    table.push_back({phys, entry, filter, nullptr});
    std::stable_sort(table.begin(), table.end(),
                     [](const EntryHook& a, const EntryHook& b) { return a.address < b.address; });
    update_function_entry_count();
    psx_mod_refresh_call_watch();
    return 1;
}

}  // namespace

void mix_plugin_pcm(int16_t* samples, uint32_t frames) {
    for (const PcmHook& h : s_hooks.pcm) mod_runtime_call_as(h.plugin, [&] { h.callback(samples, frames); });
}

void mod_clear_hook_tables() {
    spu_set_pcm_overlay(nullptr);
    s_hooks = {};
    update_function_entry_count();
    g_psx_mod_guest_functions = 0;
    psx_mod_arm_instruction_hooks(nullptr, 0);
    psx_mod_refresh_call_watch();
}

void mod_build_hook_tables() {
    mod_clear_hook_tables();
    if (!mod_runtime_plan_ready()) return;
    for (const ModResolution::Plugin& plugin : mod_runtime_plan().plugins) {
        for (const RegisteredFunctionEntryHook& h : mod_function_entry_hooks(plugin.id))
            s_hooks.entries.push_back({h.address & 0x1FFFFFFFu, h.entry, h.filter, &plugin});
        for (const RegisteredGuestFunction& g : mod_guest_functions(plugin.id))
            s_hooks.guest.push_back({g.address, g.handler, &plugin});
        for (const RegisteredInstructionHook& h : mod_instruction_hooks(plugin.id))
            s_hooks.insns.push_back(
                {h.address & 0x1FFFFFFFu, h.instruction, h.instruction_handler, h.address_handler, &plugin});
        if (ModPcmCallback pcm = mod_pcm_callback(plugin.id)) s_hooks.pcm.push_back({pcm, &plugin});
    }
    std::stable_sort(s_hooks.insns.begin(), s_hooks.insns.end(),
                     [](const InstructionHook& a, const InstructionHook& b) { return a.address < b.address; });
    std::vector<uint32_t> pcs;
    for (const InstructionHook& h : s_hooks.insns) pcs.push_back(h.address);
    psx_mod_arm_instruction_hooks(pcs.data(), uint32_t(pcs.size()));
    std::stable_sort(s_hooks.entries.begin(), s_hooks.entries.end(),
                     [](const EntryHook& a, const EntryHook& b) { return a.address < b.address; });
    std::stable_sort(s_hooks.guest.begin(), s_hooks.guest.end(),
                     [](const GuestFunction& a, const GuestFunction& b) { return a.address < b.address; });
    update_function_entry_count();
    g_psx_mod_guest_functions = uint32_t(s_hooks.guest.size());
    psx_mod_refresh_call_watch();
    if (!s_hooks.pcm.empty()) spu_set_pcm_overlay(mix_plugin_pcm);
}

int mod_run_guest_function(CPUState* cpu, uint32_t target) {
    if (own_view_outside_local_view()) return 0;
    const uint32_t phys = target & 0x1FFFFFFFu;
    const auto it = std::lower_bound(s_hooks.guest.begin(), s_hooks.guest.end(), phys,
                                     [](const GuestFunction& g, uint32_t a) { return g.address < a; });
    if (it == s_hooks.guest.end() || it->address != phys) return 0;
    const uint32_t ra = cpu->r[31];
    mod_runtime_call_as(it->plugin, [&] {
        g_psx_mod_hook_context.cpu = cpu;
        it->handler(cpu, target);
    });
    cpu->pc = ra;  // a guest function returns to its caller
    return 1;
}

int mod_run_function_entry(CPUState* cpu, uint32_t address) {
    const auto [from, to] = entries_at(address & 0x1FFFFFFFu);
    const bool own_view = own_view_outside_local_view();
    if (own_view) run_host_output_hooks(cpu, address, {from, to});
    for (auto it = own_view ? to : from; it != to; ++it) {
        int handled = 0;
        mod_runtime_call_as(it->plugin, [&] {
            ++g_psx_mod_hook_context.entry_depth;
            g_psx_mod_hook_context.cpu = cpu;
            if (it->filter) handled = it->filter(cpu, address);
            else it->entry(cpu, address);
            // An entry handler may ask to skip the guest function.
            handled = handled || g_psx_mod_hook_context.finished;
        });
        if (handled) {
            cpu->pc = cpu->r[31];  // the filter answered the call
            return 1;
        }
    }
    // The title's netplay hooks run outside the hook context.
    if (game_netplay_hooks().empty() || !game_netplay_hooks_enabled()) return 0;
    const auto [gfrom, gto] = entries_in(game_netplay_hooks(), address & 0x1FFFFFFFu);
    for (auto it = gfrom; it != gto; ++it) {
        if (it->entry) it->entry(cpu, address);
        if (it->filter && it->filter(cpu, address)) {
            cpu->pc = cpu->r[31];
            return 1;
        }
    }
    return 0;
}

int mod_has_function_entry(uint32_t address) {
    const uint32_t phys = address & 0x1FFFFFFFu;
    const auto [from, to] = entries_at(phys);
    if (from != to) return 1;
    const auto [gfrom, gto] = entries_in(game_netplay_hooks(), phys);
    return gfrom != gto && game_netplay_hooks_enabled() ? 1 : 0;
}

void mod_runtime_set_netplay_query(int (*active)()) { s_netplay_active = active; }
int mod_runtime_netplay_active() { return s_netplay_active && s_netplay_active() ? 1 : 0; }

void mod_clear_game_netplay_hooks_for_tests() {
    game_netplay_hooks().clear();
    update_function_entry_count();
    psx_mod_refresh_call_watch();
}

bool mod_game_filter_probe_on(const char* value) { return value && std::strcmp(value, "1") == 0; }

}  // namespace PSXMorvekV4

int psx_game_register_netplay_function_entry(uint32_t address, void (*entry)(CPUState*, uint32_t)) {
    return PSXMorvekV4::register_game_netplay_hook(address, entry, nullptr);
}

int psx_game_register_netplay_function_filter(uint32_t address, int (*filter)(CPUState*, uint32_t)) {
    return PSXMorvekV4::register_game_netplay_hook(address, nullptr, filter);
}

int psx_mod_host_output_scope() {
    return PSXMorvekV4::s_host_output_depth && PSXMorvekV4::mod_runtime_state().netplay_own_view ? 1 : 0;
}

int psx_mod_finish_function(CPUState* cpu) {
    if (psx_mod_host_output_scope()) return 0;  // the guest call always runs
    ModFunctionEntryContext& c = g_psx_mod_hook_context;
    if (!cpu || cpu != c.cpu || !c.plugin) return 0;
    c.finished = true;
    return 1;
}

namespace PSXMorvekV4 {

namespace {

auto insns_at(uint32_t phys) {
    return std::equal_range(s_hooks.insns.begin(), s_hooks.insns.end(),
                            InstructionHook{phys, 0, nullptr, nullptr, nullptr},
                            [](const InstructionHook& a, const InstructionHook& b) { return a.address < b.address; });
}

// The word in RAM at `pc` is still the one the hook was written for (the
// title may have loaded other code there since).
bool code_is(uint32_t pc, uint32_t word) {
    uint32_t now = 0;
    return psx_peek_word(pc, &now) && now == word;
}

}  // namespace

void mod_run_instruction(CPUState* cpu, uint32_t pc, uint32_t word) {
    if (!cpu || pc >= 0xC0000000u || own_view_outside_local_view()) return;
    const auto [from, to] = insns_at(pc & 0x1FFFFFFFu);
    for (auto it = from; it != to; ++it) {
        if (!it->handler || it->word != word || !code_is(pc, word)) continue;
        const uint32_t resume = cpu->pc;
        mod_runtime_call_as(it->plugin, [&] { it->handler(cpu, pc); });
        cpu->r[0] = 0;
        // The interpreter owns the flow of guest code; a hook that moves it
        // leaves the guest in a state nothing can continue from.
        if (cpu->pc != resume) psx_fatal_halt("a mod instruction hook changed the program counter");
    }
}

uint32_t mod_run_memory_address(CPUState* cpu, uint32_t pc, uint32_t word, uint32_t address) {
    if (!cpu || pc >= 0xC0000000u || own_view_outside_local_view()) return address;
    const auto [from, to] = insns_at(pc & 0x1FFFFFFFu);
    for (auto it = from; it != to; ++it) {
        if (!it->address_handler || it->word != word || !code_is(pc, word)) continue;
        uint32_t moved = address;
        mod_runtime_call_as(it->plugin, [&] { moved = it->address_handler(cpu, pc, word, address); });
        // The access keeps its alignment; a result that changes it is dropped.
        if ((moved & 3u) == (address & 3u)) address = moved;
        else psx_mod_counter_add("mod.memory_address.bad_alignment", 1);
    }
    return address;
}

int psx_mod_instruction_range_has_hook(uint32_t first, uint32_t end) {
    if (s_hooks.insns.empty() || own_view_outside_local_view()) return 0;
    if (first >= 0xC0000000u || first >= end || end > 0xC0000000u) return 1;
    const uint64_t from = first & 0x1FFFFFFFu, to = from + uint64_t(end - first);
    if (to > 0x20000000u) return 1;
    const auto it = std::lower_bound(s_hooks.insns.begin(), s_hooks.insns.end(), uint32_t(from),
                                     [](const InstructionHook& h, uint32_t a) { return h.address < a; });
    return it != s_hooks.insns.end() && it->address < to && (it->handler || it->address_handler) ? 1 : 0;
}

}  // namespace PSXMorvekV4

// Function overrides plug-ins register before main; activation enters those
// of the plan's plug-ins in the dispatcher's override table.
namespace PSXMorvekV4 {

namespace {

struct FunctionOverridePlugin {
    std::string name;
    std::string owner;  // the plug-in id: the name up to its first colon
    uint32_t address;
    PsxOverrideFn handler;
    uint32_t guard[4];
    uint32_t guard_count;
    int32_t cycles;
    bool armed;
};

std::vector<FunctionOverridePlugin>& function_overrides() {
    static std::vector<FunctionOverridePlugin> list;
    return list;
}

int invoke_package_override(CPUState* cpu, PsxOverrideFn handler, void* scope) {
    int handled = 0;
    mod_runtime_call_as(static_cast<const ModResolution::Plugin*>(scope), [&] {
        g_psx_mod_hook_context.cpu = cpu;
        handled = handler(cpu);
    });
    return handled ? 1 : 0;
}

}  // namespace

void mod_clear_function_overrides_for_tests() {
    func_override_reset_package_armed();
    function_overrides().clear();
}

bool mod_arm_function_overrides(std::string* error) {
    func_override_reset_package_armed();
    for (FunctionOverridePlugin& o : function_overrides()) o.armed = false;
    if (!mod_runtime_plan_ready()) return true;
    for (const ModResolution::Plugin& plugin : mod_runtime_plan().plugins)
        for (FunctionOverridePlugin& o : function_overrides()) {
            if (o.owner != plugin.id || o.armed) continue;
            // An override replaces guest code the peer runs unreplaced: an
            // own-view plan must not take one.
            const int rc = mod_runtime_state().netplay_own_view
                               ? 2
                               : func_override_add_package_scoped(o.name.c_str(), o.address, o.handler, o.guard,
                                                                  o.guard_count, o.cycles, invoke_package_override,
                                                                  const_cast<ModResolution::Plugin*>(&plugin));
            if (rc != 0) {
                if (error)
                    *error =
                        "Cannot arm function override " + o.name + " (registration error " + std::to_string(rc) + ")";
                func_override_reset_package_armed();
                return false;
            }
            o.armed = true;
        }
    func_override_install();
    return true;
}

}  // namespace PSXMorvekV4

int psx_mod_register_function_override(const char* name, uint32_t address, int (*handler)(CPUState*),
                                       const uint32_t* guard_words, uint32_t guard_count, int32_t cycles) {
    using namespace PSXMorvekV4;
    if (!name || !name[0] || (address & 0x1FFFFFFFu) == 0 || (address & 3u) || !handler || guard_count > 4 ||
        (guard_count && !guard_words) || cycles < -1)
        return 0;
    const std::string full = name;
    const size_t colon = full.find(':');
    if (colon == 0 || (colon != std::string::npos && colon + 1 == full.size())) return 0;
    const std::string owner = colon == std::string::npos ? full : full.substr(0, colon);
    for (const auto& o : function_overrides())
        if (o.name == full && o.address == address) return 0;
    FunctionOverridePlugin o{full, owner, address, handler, {}, guard_count, cycles, false};
    for (uint32_t i = 0; i < guard_count; ++i) o.guard[i] = guard_words[i];
    function_overrides().push_back(o);
    mod_register_function_override_marker(owner);
    return 1;
}
