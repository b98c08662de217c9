#include "netplay_host_profiles.h"

#include <cstdio>
#include <string>

#include "psx_bios_module.h"
#include "psx_host_profile_install.h"
#include "psx_netplay_rb.h"
#include "psx_netplay_texts.h"

namespace {

PsxHostProfileRule s_rules[8];
uint32_t s_count = 0;

int title_catalog(const PsxHostProfileQuery*, PsxHostCatalog* out) {
    if (!out || s_count == 0) return 0;
    *out = {s_rules, s_count};
    return 1;
}

// The known retail images by name, for the seats' BIOS refusal texts.
const char* known_bios_name(uint32_t crc) {
    size_t n = 0;
    const PsxKnownBiosImage* rows = psx_known_bios_images(&n);
    for (size_t i = 0; i < n; ++i)
        if (rows[i].crc32 == crc) return rows[i].label;
    return nullptr;
}

}  // namespace

namespace PSXMorvekV4 {

void startup_note_host_profiles(const GameConfig& cfg) {
    for (const std::string& e : cfg.netplay_host_profile_errors)
        std::fprintf(stderr, "psxmorvek: title configuration: %s\n", e.c_str());
    s_count = 0;
    for (const PsxHostProfileRule& r : cfg.netplay_host_profiles)
        if (s_count < 8) s_rules[s_count++] = r;
    psx_netplay_set_host_profile_provider(s_count ? title_catalog : nullptr);
    // The title PCs a rollback snapshot resumes elsewhere (the engine keeps 16).
    uint32_t aliases[16][2];
    size_t n = 0;
    for (const auto& [from, to] : cfg.netplay_resume_pc_aliases)
        if (n < 16) {
            aliases[n][0] = from;
            aliases[n][1] = to;
            ++n;
        }
    psx_netplay_rb_set_resume_pc_aliases(aliases, n);
}

}  // namespace PSXMorvekV4

bool startup_qualify_netplay_host(PsxNetplayConfig* config, std::string* error) {
    netplay_bios_set_namer(known_bios_name);
    // This build interprets the verified BIOS image: no BIOS module is compiled
    // for the user, and there is only the software-presented interpreter backend.
    if (psx_install_required_host_profile(config, psx_host_compiled_backend(), 0, 0, 0, error)) return true;
    std::fprintf(stderr, "psxmorvek: netplay refused: %s\n", error->c_str());
    return false;
}
