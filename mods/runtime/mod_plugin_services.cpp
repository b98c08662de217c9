// The committed plan as plug-ins see it: its options and resources, live
// option changes, and the activation and vblank calls of its plug-ins.
#include <cstdio>
#include <cstring>
#include <map>

#include "mod_builtin_plugins.h"
#include "mod_disc.h"
#include "packages/mod_package_rules.h"
#include "psx_hd_texture_session.h"
#include "psx_mod_pad.h"
#include "psx_debug_traces.h"
#include "psx_host_paths.h"
#include "psx_memory.h"
#include "psx_mod_disc.h"
#include "psx_mod_hooks.h"
#include "psx_mod_services.h"
#include "psx_mod_state.h"
#include "psx_mod_runtime.h"
#include "mod_runtime_state.h"

namespace PSXMorvekV4 {
namespace {

// Beside the committed plan (in the runtime's record): what its plug-ins
// changed and reported this session.
struct RuntimePlan {
    std::map<std::string, std::string> live_values;
    std::string activation_error;
    uint64_t vblanks = 0;
};
RuntimePlan s_rt;

// The local static is built on first use, so a registration made during static initialisation of
// another unit finds a live map. Entries outlast a plan, since commit and forget leave this map
// alone.
std::map<std::string, PsxModOptionChanged>& option_changed_plugins() {
    static std::map<std::string, PsxModOptionChanged> map;
    return map;
}

// A plan can be committed with ok false, so both flags are needed before its plug-ins and
// resources are used.
bool plan_holds() {
    const RuntimeMods& rt = mod_runtime_state();
    return rt.plan_ready && rt.plan.ok;
}

// Copies `value` whole with its NUL, or leaves `out` empty.
int copy_out(const std::string& value, char* out, size_t capacity) {
    // An empty value and a buffer one byte short both give 0: "abc" needs a capacity of 4. Nothing
    // is written then, so the callers clear out[0] first.
    if (value.empty() || capacity < value.size() + 1) return 0;
    std::memcpy(out, value.c_str(), value.size() + 1);
    return 1;
}

std::string live_option_key(const std::string& package, const std::string& feature, const std::string& option) {
    // The separator keeps the parts distinct: without it "ab" with "c" and "a" with "bc" would
    // share one key.
    return package + '\x1F' + feature + '\x1F' + option;
}

}  // namespace

const ModResolution& mod_runtime_plan() { return mod_runtime_state().plan; }
bool mod_runtime_plan_ready() { return plan_holds(); }
const ModResolution::Plugin* mod_runtime_current_plugin() {
    return static_cast<const ModResolution::Plugin*>(g_psx_mod_hook_context.plugin);
}
void mod_runtime_set_current_plugin(const ModResolution::Plugin* plugin) { g_psx_mod_hook_context.plugin = plugin; }

void mod_runtime_commit_plan(const ModResolution& plan) {
    // The current plug-in may point into the plan that is about to be overwritten, so it is
    // cleared before the assignment. Live option values belong to the old plan and go too.
    mod_runtime_set_current_plugin(nullptr);
    RuntimeMods& rt = mod_runtime_state();
    rt.plan = plan;
    rt.plan_ready = true;
    s_rt.live_values.clear();
}

void mod_runtime_forget_plan() {
    mod_runtime_set_current_plugin(nullptr);
    RuntimeMods& rt = mod_runtime_state();
    rt.plan = ModResolution{};
    rt.plan_ready = false;
    s_rt.live_values.clear();
}

// Clears what the last session left, runs the activation callback of each plug-in in plan order,
// builds the hook tables and then arms the function overrides. The clearing has to come first,
// since after the callbacks it would wipe their new choices.
void mod_runtime_activate_plugins() {
    HostLaunchTimingScope whole(plugin_activation, nullptr, nullptr);
    // What the last session's plug-ins chose ends here.
    mod_reset_plan_plugins();
    psx_ram_reset_size_request();
    psx_mod_clear_function_replacements();
    mod_clear_hook_tables();
    mod_pad_ext_reset();
    psx_local_mouse_clear();
    mod_widescreen_session_reset();
    s_rt.activation_error.clear();
    // Extents and tracks behind the disc are taken only while the
    // activation callbacks run, from the calling plug-in's resources.
    mod_disc_clear_appends();
    psx_mod_set_disc_request_provider(nullptr);  // a last session's plug-in asks no more
    // The lambda looks the id up for whichever plug-in is current when it is called, so a plug-in
    // reaches only resources of its own package and feature.
    mod_disc_set_resource_source([](const char* id, const uint8_t** data, uint64_t* size) {
        return psx_mod_current_resource_bytes(id, data, size) != 0;
    });
    if (plan_holds()) {
        mod_disc_set_append_open(true);
        for (const ModResolution::Plugin& plugin : mod_runtime_plan().plugins) {
            HostLaunchTimingScope step(plugin_callback, plugin.package.c_str(), plugin.feature.c_str());
            mod_runtime_call_as(&plugin, [&] { mod_invoke_activation_plugin(plugin.id); });
            step.set_ok(true);
        }
        mod_disc_set_append_open(false);
        // Stands after the loop so that every activation callback has run before the tables are
        // built.
        mod_build_hook_tables();
    }
    // Runs even without a usable plan. On failure the text stays readable through
    // mod_runtime_activation_error, and the outer timing scope is not marked ok.
    if (!mod_arm_function_overrides(&s_rt.activation_error)) return;
    whole.set_ok(true);
}

const std::string& mod_runtime_activation_error() { return s_rt.activation_error; }

void mod_runtime_on_vblank() {
    // Counting first lets the callbacks read a number that includes the current vblank. The frame
    // hooks run last, and also when no plan holds.
    ++s_rt.vblanks;
    if (plan_holds())
        for (const ModResolution::Plugin& plugin : mod_runtime_plan().plugins)
            mod_runtime_call_as(&plugin, [&] { mod_invoke_vblank_plugin(plugin.id); });
    mod_run_frame_hooks();
}

uint64_t mod_runtime_vblanks() { return s_rt.vblanks; }

namespace {
std::map<std::string, bool>& vsync_forced() {
    static std::map<std::string, bool> noted;  // a feature is noted once a process
    return noted;
}
}  // namespace

bool mod_runtime_vsync_forced(const std::string& key) { return vsync_forced().count(key) != 0; }

void mod_runtime_note_vsync_forced_off() {
    std::map<std::string, bool>& noted = vsync_forced();
    const ModResolution::Plugin* p = mod_runtime_current_plugin();
    if (!p || p->package.empty() || p->feature.empty()) return;
    const std::string key = p->package + "/" + p->feature;
    // emplace reports false for a key already present, so each feature gets past this line once.
    // The entry is made before the manifest is looked at, so mod_runtime_vsync_forced is also true
    // for features that declare vsync off.
    if (!noted.emplace(key, true).second) return;
    for (const auto& package : mod_runtime_plan().packages) {
        if (package->id != p->package) continue;
        for (const ModFeature& f : package->feature)
            if (f.id == p->feature && f.vsync_off) return;
    }
    std::printf(
        "psxmorvek: mod %s forces vsync off but its manifest does not declare [[feature]] vsync = \"off\"; the "
        "launcher "
        "can show that only from now on, not before the first session\n",
        key.c_str());
    std::fflush(stdout);
}

void mod_reset_plan_plugins() {
    gpu_hd_textures_shutdown();  // the plug-ins configure a pack afresh
    mod_reset_plugin_sessions();
    mod_title_blocks_reset();
}

}  // namespace PSXMorvekV4

using namespace PSXMorvekV4;

int psx_mod_option_value(const char* package, const char* feature, const char* option, char* out, unsigned capacity) {
    // Cleared before the other checks so that a failed lookup leaves an empty string and not old
    // text.
    if (out && capacity) out[0] = 0;
    if (!package || !feature || !option || !out || !capacity || !plan_holds()) return 0;
    // A live value wins over the plan's selection. If it is empty or too long for the buffer the
    // call returns 0 and does not fall back to the plan.
    auto live = s_rt.live_values.find(live_option_key(package, feature, option));
    if (live != s_rt.live_values.end()) return copy_out(live->second, out, capacity);
    // The plan's own version of the package, with the selection it recorded.
    for (const auto& p : mod_runtime_plan().packages)
        if (p->id == package)
            return copy_out(
                effective_option_value(*p, mod_selection_of(mod_runtime_plan().selections, package), feature, option),
                out, capacity);
    return 0;
}

int psx_mod_current_option_value(const char* option, char* out, int capacity) {
    if (out && capacity > 0) out[0] = 0;
    // The signed capacity is checked before the cast, where -1 would become 4294967295. A null
    // buffer is refused by the call below.
    if (!mod_runtime_current_plugin() || capacity <= 0) return 0;
    return psx_mod_option_value(mod_runtime_current_plugin()->package.c_str(),
                                mod_runtime_current_plugin()->feature.c_str(), option, out, unsigned(capacity));
}

namespace {
// The result points into the committed plan, so it holds only until the next commit or forget.
// Matching package and feature as well as the id lets two features use the same resource id.
const ModResolution::Resource* current_resource(const char* id) {
    if (!id || !id[0] || !plan_holds() || !mod_runtime_current_plugin()) return nullptr;
    for (const ModResolution::Resource& r : mod_runtime_plan().resources)
        if (r.package == mod_runtime_current_plugin()->package && r.feature == mod_runtime_current_plugin()->feature &&
            r.resource == id)
            return &r;
    return nullptr;
}
}  // namespace

int psx_mod_current_resource_path(const char* resource, char* out, int capacity) {
    if (out && capacity > 0) out[0] = 0;
    if (!out || capacity <= 0) return 0;
    const ModResolution::Resource* r = current_resource(resource);
    return r ? copy_out(psx_path::utf8(r->path), out, size_t(capacity)) : 0;
}

int psx_mod_current_resource_bytes(const char* resource, const uint8_t** data, uint64_t* size) {
    // Both outputs are cleared before any check. On success data points at the resource's own
    // bytes, not at a copy, so the caller must not free it.
    if (data) *data = nullptr;
    if (size) *size = 0;
    if (!data || !size) return 0;
    const ModResolution::Resource* r = current_resource(resource);
    if (!r || !r->data) return 0;
    *data = r->data->data();
    *size = r->data->size();
    return 1;
}

int psx_mod_register_option_changed_plugin(const char* plugin, PsxModOptionChanged fn) {
    if (!plugin || !plugin[0] || !fn) return 0;
    option_changed_plugins()[plugin] = fn;
    return 1;
}

int psx_mod_option_live_capable(const char* package, const char* feature) {
    if (!package || !feature || !plan_holds()) return 0;
    for (const ModResolution::Plugin& p : mod_runtime_plan().plugins)
        if (p.package == package && p.feature == feature && option_changed_plugins().count(p.id)) return 1;
    return 0;
}

int psx_mod_option_live_host_only(const char* package, const char* feature) {
    if (!package || !feature || !plan_holds()) return 0;
    // A single matching plug-in without netplay_host_only makes the answer 0. So does finding no
    // match, which this flag keeps apart from "all of them are host-only".
    bool any = false;
    for (const ModResolution::Plugin& p : mod_runtime_plan().plugins) {
        if (p.package != package || p.feature != feature) continue;
        if (!p.netplay_host_only) return 0;
        any = true;
    }
    return any ? 1 : 0;
}

int psx_mod_set_option_live(const char* package, const char* feature, const char* option, const char* value) {
    if (!package || !feature || !option || !value) return 0;
    // No match runs in this build, so the netplay refusal (-1) never applies.
    if (!psx_mod_option_live_capable(package, feature)) return 0;
    const std::string key = live_option_key(package, feature, option);
    auto before = s_rt.live_values.find(key);
    const bool had = before != s_rt.live_values.end();
    const std::string previous = had ? before->second : std::string();
    auto undo = [&] {
        if (had) s_rt.live_values[key] = previous;
        else s_rt.live_values.erase(key);
    };
    // Stored before the callbacks run, so that one reading the option back gets the new value. If
    // none accepts, undo restores the earlier live value, or erases the entry so that the plan's
    // value shows again.
    s_rt.live_values[key] = value;
    bool accepted = false;
    try {
        for (const ModResolution::Plugin& p : mod_runtime_plan().plugins) {
            if (p.package != package || p.feature != feature) continue;
            auto cb = option_changed_plugins().find(p.id);
            if (cb == option_changed_plugins().end()) continue;
            // The callback stands left of the ||, so it runs even after another plug-in has
            // accepted. One acceptance is enough: results of 1 and then 0 leave accepted true.
            mod_runtime_call_as(&p, [&] { accepted = cb->second(option, value) != 0 || accepted; });
        }
    } catch (...) {
        // A callback that throws leaves the option as it was.
        undo();
        throw;
    }
    if (accepted) return 1;
    undo();
    return 0;
}

int psx_mod_feature_selected(const char* package, const char* feature) {
    // Tests plan_ready alone, so the selection can be asked for even when the plan is not ok.
    // psx_mod_feature_active is stricter and wants a usable plan that holds a plug-in of the
    // feature.
    if (!package || !feature || !mod_runtime_state().plan_ready) return 0;
    return mod_runtime_manager().feature_enabled(package, feature) ? 1 : 0;
}

int psx_mod_feature_active(const char* package, const char* feature) {
    if (!package || !feature || !plan_holds()) return 0;
    for (const ModResolution::Plugin& p : mod_runtime_plan().plugins)
        if (p.package == package && p.feature == feature) return 1;
    return 0;
}

int psx_mod_game_started() { return fntrace_is_game_started() ? 1 : 0; }
