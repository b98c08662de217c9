// The hook tables activation builds from the plan's plug-ins: function-entry
// hooks and filters, guest functions and PCM callbacks, each in plan order,
// with the console's counts set to match so a session without them pays
// nothing. Every callback runs as its plug-in's call.
#include <algorithm>
#include <vector>

#include "psx_cpu.h"
#include "psx_mod_hooks.h"
#include "psx_mod_plugins.h"
#include "psx_mod_services.h"
#include "psx_spu.h"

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
struct PcmHook {
    ModPcmCallback callback;
    const ModResolution::Plugin* plugin;
};

struct HookTables {
    std::vector<EntryHook> entries;  // by address, plan order within one
    std::vector<GuestFunction> guest;  // by address
    std::vector<PcmHook> pcm;  // plan order
};
HookTables s_hooks;

auto entries_at(uint32_t phys) {
    return std::equal_range(s_hooks.entries.begin(), s_hooks.entries.end(), EntryHook{phys, nullptr, nullptr, nullptr},
                            [](const EntryHook& a, const EntryHook& b) { return a.address < b.address; });
}

}  // namespace

void mix_plugin_pcm(int16_t* samples, uint32_t frames) {
    for (const PcmHook& h : s_hooks.pcm) mod_runtime_call_as(h.plugin, [&] { h.callback(samples, frames); });
}

void mod_clear_hook_tables() {
    spu_set_pcm_overlay(nullptr);
    s_hooks = {};
    g_psx_mod_function_entry_hooks = 0;
    g_psx_mod_guest_functions = 0;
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
        if (ModPcmCallback pcm = mod_pcm_callback(plugin.id)) s_hooks.pcm.push_back({pcm, &plugin});
    }
    std::stable_sort(s_hooks.entries.begin(), s_hooks.entries.end(),
                     [](const EntryHook& a, const EntryHook& b) { return a.address < b.address; });
    std::stable_sort(s_hooks.guest.begin(), s_hooks.guest.end(),
                     [](const GuestFunction& a, const GuestFunction& b) { return a.address < b.address; });
    g_psx_mod_function_entry_hooks = uint32_t(s_hooks.entries.size());
    g_psx_mod_guest_functions = uint32_t(s_hooks.guest.size());
    psx_mod_refresh_call_watch();
    if (!s_hooks.pcm.empty()) spu_set_pcm_overlay(mix_plugin_pcm);
}

int mod_run_guest_function(CPUState* cpu, uint32_t target) {
    const uint32_t phys = target & 0x1FFFFFFFu;
    const auto it = std::lower_bound(s_hooks.guest.begin(), s_hooks.guest.end(), phys,
                                     [](const GuestFunction& g, uint32_t a) { return g.address < a; });
    if (it == s_hooks.guest.end() || it->address != phys) return 0;
    const uint32_t ra = cpu->r[31];
    mod_runtime_call_as(it->plugin, [&] { it->handler(cpu, target); });
    cpu->pc = ra;  // a guest function returns to its caller
    return 1;
}

int mod_run_function_entry(CPUState* cpu, uint32_t address) {
    const auto [from, to] = entries_at(address & 0x1FFFFFFFu);
    for (auto it = from; it != to; ++it) {
        int handled = 0;
        mod_runtime_call_as(it->plugin, [&] {
            if (it->filter) handled = it->filter(cpu, address);
            else it->entry(cpu, address);
        });
        if (handled) {
            cpu->pc = cpu->r[31];  // the filter answered the call
            return 1;
        }
    }
    return 0;
}

int mod_has_function_entry(uint32_t address) {
    const auto [from, to] = entries_at(address & 0x1FFFFFFFu);
    return from != to ? 1 : 0;
}

}  // namespace PSXMorvekV4
