// The enhancements of the runtime itself, offered as the bundled packages
// beside the program: fast loading, CD speed, the debug server, a bezel,
// 8 MiB of main RAM and HD textures. Each activation reads its feature's
// options from the committed plan and calls the host setters; a bad number
// falls back to its default.
//
// Registered by static constructors: this folder is an OBJECT library, so
// the program keeps them although nothing calls them by name.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "psx_debug_server.h"
#include "psx_hd_texture_session.h"
#include "psx_memory.h"
#include "psx_mod_runtime.h"
#include "psx_mod_services.h"

namespace {

// A base-10 integer above 0, the whole text; else `fallback`.
uint32_t number_or(const char* text, uint32_t fallback) {
    if (!text[0] || text[0] == '-' || text[0] == '+') return fallback;
    errno = 0;
    char* end = nullptr;
    const unsigned long long v = std::strtoull(text, &end, 10);
    if (errno || *end || v == 0 || v > 0xFFFFFFFFull) return fallback;
    return uint32_t(v);
}

bool option_true(const char* option) {
    char v[16] = {};
    psx_mod_current_option_value(option, v, int(sizeof v));
    return std::strcmp(v, "true") == 0;
}

uint32_t option_number(const char* option, uint32_t fallback) {
    char v[32] = {};
    psx_mod_current_option_value(option, v, int(sizeof v));
    return number_or(v, fallback);
}

void builtin_fast_loading_activate() {
    if (option_true("uncapped")) psx_mod_set_load_acceleration(0, 0);
    else psx_mod_set_load_acceleration(option_number("multiplier", 4), 0);
}

void builtin_cd_speed_activate() {
    if (option_true("instant")) psx_mod_set_disc_speed(0, option_number("instant_budget", 32));
    else psx_mod_set_disc_speed(option_number("multiplier", 4), 0);
}

// The loopback server of --debug-port, with its own output-folder rules.
void builtin_debug_server_activate() { debug_server_request(1); }

void builtin_bezel_activate() {
    char path[1024] = {};
    if (psx_mod_current_resource_path("artwork", path, int(sizeof path))) {
        psx_mod_set_bezel_artwork(path);
        return;
    }
    std::printf("psxmorvek: bezel artwork enabled with no image selected\n");
    std::fflush(stdout);
}

void builtin_8mb_ram_activate() { psx_mod_set_main_ram_8mb(1); }

// Every texture-pack resource of the feature must be usable, unless its
// replacements are off.
bool texture_install_check(std::string* error) {
    using namespace PSXMorvekV4;
    const ModResolution::Plugin* me = mod_runtime_current_plugin();
    if (!me) return true;
    char replacements[16] = {};
    psx_mod_current_option_value("replacements", replacements, int(sizeof replacements));
    if (std::strcmp(replacements, "false") == 0) return true;
    for (const auto& package : mod_runtime_plan().packages) {
        if (package->id != me->package) continue;
        for (const ModResource& r : package->resource) {
            if (r.feature != me->feature || r.texture_game_id.empty()) continue;
            char path[4096] = {};
            psx_mod_current_resource_path(r.id.c_str(), path, int(sizeof path));
            char root[4096] = {}, status[1024] = {};
            if (!gpu_hd_textures_validate_install(path, r.texture_game_id.c_str(), root, sizeof root, status,
                                                  sizeof status)) {
                *error = status;
                return false;
            }
        }
    }
    return true;
}

void builtin_hd_textures_activate() {
    std::string why;
    if (!texture_install_check(&why)) {
        std::fprintf(stderr, "psxmorvek: HD textures: %s\n", why.c_str());
        std::fflush(stderr);
        return;
    }
    char replacements[16] = {};
    const bool replace = !psx_mod_current_option_value("replacements", replacements, int(sizeof replacements)) ||
                         std::strcmp(replacements, "true") == 0;
    psx_mod_set_hd_texture_pack("pack", replace ? 1 : 0, option_true("dump") ? 1 : 0);
}

bool psx_register_builtin_speed_plugins() {
    return psx_mod_register_activation_plugin("psx.fast-loading", builtin_fast_loading_activate) &&
           psx_mod_register_activation_plugin("psx.cd-speed", builtin_cd_speed_activate);
}
bool psx_register_builtin_debug_plugin() {
    return psx_mod_register_activation_plugin("psx.debug-server", builtin_debug_server_activate);
}
bool psx_register_builtin_bezel_plugin() {
    return psx_mod_register_activation_plugin("psx.bezel", builtin_bezel_activate);
}
bool psx_register_builtin_ram_plugins() {
    return psx_mod_register_activation_plugin("psx.8mb-ram", builtin_8mb_ram_activate);
}
bool psx_register_builtin_hd_textures_plugin() {
    return psx_mod_register_activation_plugin("psx.hd-textures", builtin_hd_textures_activate);
}

[[maybe_unused]] const bool s_registered = psx_register_builtin_speed_plugins() &&
                                           psx_register_builtin_debug_plugin() && psx_register_builtin_bezel_plugin() &&
                                           psx_register_builtin_ram_plugins() &&
                                           psx_register_builtin_hd_textures_plugin();

}  // namespace
