// A plug-in's wish for another disc of a multi-disc set: the host asks it on
// every frame and changes discs when it names one and says it is ready.
#include "mod_disc.h"
#include "psx_debug_traces.h"
#include "psx_mod_services.h"

namespace PSXMorvekV4 {

namespace {
int (*g_provider)(int* ready) = nullptr;
const ModResolution::Plugin* g_owner = nullptr;  // the plug-in that set it
}  // namespace

int mod_runtime_disc_request(int* ready) {
    if (!ready) return 0;
    *ready = 0;
    // A match's machines change discs together or not at all.
    if (!g_provider || mod_runtime_fingerprint().empty() || mod_runtime_netplay_active() || !fntrace_is_game_started())
        return 0;
    // Plug-in code: it runs as its owner, the hook context kept.
    int disc = 0;
    mod_runtime_call_as(g_owner, [&] { disc = g_provider(ready); });
    return disc;
}

}  // namespace PSXMorvekV4

using namespace PSXMorvekV4;

void psx_mod_set_disc_request_provider(int (*provider)(int* ready)) {
    // Only a plug-in of the plan in force, while it activates and outside a
    // match, may ask.
    if (!provider) {
        g_provider = nullptr;
        g_owner = nullptr;
    } else if (mod_disc_append_open() && !mod_runtime_fingerprint().empty() && !mod_runtime_netplay_active()) {
        g_provider = provider;
        g_owner = mod_runtime_current_plugin();
    }
}
