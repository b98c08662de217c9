// Plug-ins: functions the host compiled in and registered under an id,
// which package features name. Activation runs the committed list, each
// plug-in with its own options, resources and package files answering the
// queries while it runs.
#include <algorithm>

#include "vmod_internal.h"

namespace MorvekMod {

namespace {

// A null callback returns 0. One already in the list returns 1 without being added again, so
// repeated registration does not make it run twice.
int add_callback(std::vector<VmodCallback>& list, VmodCallback callback) {
    if (!callback) return 0;
    if (std::find(list.begin(), list.end(), callback) == list.end()) list.push_back(callback);
    return 1;
}

// current_plugin is cleared however the activation ends.
struct CurrentPlugin {
    Runtime& context;
    ~CurrentPlugin() { context.current_plugin = nullptr; }
};

}  // namespace

// Old frame callbacks are dropped and resets run before the first plug-in starts, so frame
// callbacks that plug-ins register while activating survive. Without an initialized runtime and a
// committed plan nothing happens.
void mod_runtime_activate_plugins() {
    Runtime& context = state();
    if (!context.initialized || !context.committed) return;
    context.frame_callbacks.clear();
    CurrentPlugin clear{context};
    // Iterates over a copy, because a reset callback may register another one and make the
    // original vector reallocate.
    const std::vector<VmodCallback> resets = context.reset_callbacks;
    for (VmodCallback c : resets) c();
    for (const ResolvedPlugin& p : context.active_plugins) {
        // Points into active_plugins, so that list must not change while the loop runs.
        context.current_plugin = &p;
        if (p.activate) p.activate();
    }
}

}  // namespace MorvekMod

using namespace MorvekMod;

extern "C" {

// Registering the same id with the same function again succeeds; a different function returns 0
// and the first one stays.
int internal_mod_register_activation_plugin(const char* plugin_id, VmodPluginFunction activate) {
    Runtime& context = state();
    if (!plugin_id || !activate || !valid_id(plugin_id)) return 0;
    const auto it = context.registered_plugins.find(plugin_id);
    if (it != context.registered_plugins.end()) return it->second.activate == activate ? 1 : 0;
    context.registered_plugins.emplace(plugin_id, RegisteredPlugin{activate, {}});
    return 1;
}

int internal_mod_register_exclusive_plugin(const char* plugin_id, const char* exclusive_name,
                                           VmodPluginFunction activate) {
    // Checked before registering, so a bad exclusive name leaves no entry behind.
    if (!exclusive_name || !valid_id(exclusive_name)) return 0;
    if (!internal_mod_register_activation_plugin(plugin_id, activate)) return 0;
    RegisteredPlugin& entry = state().registered_plugins.at(plugin_id);
    // A new entry has no exclusive name yet, so only an existing one can conflict here. A plug-in
    // registered plainly before gains the name.
    if (!entry.exclusive.empty() && entry.exclusive != exclusive_name) return 0;
    entry.exclusive = exclusive_name;
    return 1;
}

int vmod_register_plugin(VmodContext* context, const char* plugin_id, const char* exclusive_name,
                         VmodPluginFunction activate) {
    return guarded(context, [&] {
        return exclusive_name && *exclusive_name
                   ? internal_mod_register_exclusive_plugin(plugin_id, exclusive_name, activate)
                   : internal_mod_register_activation_plugin(plugin_id, activate);
    });
}

// Reset callbacks stay registered through activation and deactivation, unlike frame callbacks.
int internal_mod_register_reset_callback(VmodCallback callback) {
    return add_callback(state().reset_callbacks, callback);
}

// Both activation and deactivation empty this list, so a plug-in has to register its callback each
// time it is activated.
int internal_mod_register_frame_callback(VmodCallback callback) {
    return add_callback(state().frame_callbacks, callback);
}

void internal_mod_runtime_frame_tick_c(void) {
    // A callback added during the tick is first called on the next one.
    const std::vector<VmodCallback> callbacks = state().frame_callbacks;
    // Because this is a copy, a callback that empties the list during the tick does not stop the
    // remaining ones from being called.
    for (VmodCallback c : callbacks) c();
}

void internal_mod_runtime_activate_plugins_c(void) { mod_runtime_activate_plugins(); }

// Returns 1 for a committed plan even when the list of active plug-ins is empty.
int vmod_activate(VmodContext* context) {
    return guarded(context, [&] {
        if (!context->committed) return 0;
        mod_runtime_activate_plugins();
        return 1;
    });
}

// The plan stays committed and the active plug-ins stay listed, so activation can follow again
// without a new bind.
void internal_mod_runtime_deactivate(void) {
    Runtime& context = state();
    context.frame_callbacks.clear();
    const std::vector<VmodCallback> resets = context.reset_callbacks;
    for (VmodCallback c : resets)
        if (c) c();
    context.current_plugin = nullptr;
}

}  // extern "C"
