// The HD texture session as plug-ins reach it: the pack from the calling
// feature's folder resource, the dump switch and a reload.
#include <cstdio>

#include "psx_hd_texture_session.h"
#include "psx_mod_runtime.h"
#include "psx_mod_services.h"

// Feeds the texture session from a plug-in's choices and turns a failed configure or reload into a
// line on stderr and a 0. The resource name is resolved to a path first, so a null, empty or
// unresolved name leaves the session as it was.
int psx_mod_set_hd_texture_pack(const char* resource, int replace, int dump) {
    char path[4096] = {};
    if (!resource || !resource[0] || !psx_mod_current_resource_path(resource, path, int(sizeof path))) {
        std::fprintf(stderr, "psxmorvek: HD textures require a selected pack folder\n");
        std::fflush(stderr);
        return 0;
    }
    char message[512] = {};
    if (!gpu_hd_textures_configure(path, replace, dump, message, sizeof message)) {
        std::fprintf(stderr, "psxmorvek: HD textures: %s\n", message);
        std::fflush(stderr);
        return 0;
    }
    std::printf("psxmorvek: HD textures: %s (replacements %s, dumping %s)\n", path, replace ? "on" : "off",
                dump ? "on" : "off");
    std::fflush(stdout);
    return 1;
}

int psx_mod_set_hd_texture_dump(int on) {
    GpuHdTextureDiag diag{};
    gpu_hd_textures_get_diag(&diag);
    // With a null or empty root in the diagnostics the switch is not set and the caller gets 0.
    if (!diag.root || !diag.root[0]) return 0;
    gpu_hd_textures_set_dump_enabled(on);
    return 1;
}

int psx_mod_reload_hd_texture_pack() {
    // Starts zeroed, so the failure line still prints a valid text if the reload leaves no
    // message.
    char message[512] = {};
    if (gpu_hd_textures_reload(message, sizeof message)) return 1;
    std::fprintf(stderr, "psxmorvek: HD textures: %s\n", message);
    std::fflush(stderr);
    return 0;
}
