// Built-in plug-ins that live above the mod runtime (replays among them):
// registered by id with their session-reset and activation hooks, called by
// the activation of the packages whose features name them.
#include <cstring>
#include <string>

#include "mod_builtin_plugins.h"
#include "psx_mod_runtime.h"

namespace {

struct RegisteredPlugin {
    std::string id;
    PsxModPluginHook session_reset = nullptr, activation = nullptr;
};

struct ModPluginRegistry {
    static constexpr int kMax = 8;
    RegisteredPlugin plugins[kMax];
    int count = 0;
};
ModPluginRegistry s_plugins;

RegisteredPlugin* find(const std::string& id) {
    for (int i = 0; i < s_plugins.count; ++i)
        if (s_plugins.plugins[i].id == id) return &s_plugins.plugins[i];
    return nullptr;
}

// The entry for `id`, made when new; null for an empty id or a full table.
RegisteredPlugin* entry(const char* id) {
    if (!id || !*id) return nullptr;
    if (RegisteredPlugin* p = find(id)) return p;
    if (s_plugins.count == ModPluginRegistry::kMax) return nullptr;
    RegisteredPlugin& p = s_plugins.plugins[s_plugins.count++];
    p.id = id;
    return &p;
}

}  // namespace

bool psx_mod_register_session_reset_plugin(const char* id, PsxModPluginHook hook) {
    RegisteredPlugin* p = hook ? entry(id) : nullptr;
    if (p) p->session_reset = hook;
    return p != nullptr;
}

bool psx_mod_register_activation_plugin(const char* id, PsxModPluginHook hook) {
    RegisteredPlugin* p = hook ? entry(id) : nullptr;
    if (p) p->activation = hook;
    return p != nullptr;
}

namespace PSXMorvekV4 {

bool mod_plugin_registered(const std::string& id) { return find(id) != nullptr; }

void mod_plugins_session_reset() {
    for (int i = 0; i < s_plugins.count; ++i)
        if (s_plugins.plugins[i].session_reset) s_plugins.plugins[i].session_reset();
}

void mod_plugin_activate(const std::string& id) {
    if (const RegisteredPlugin* p = find(id); p && p->activation) p->activation();
}

}  // namespace PSXMorvekV4
