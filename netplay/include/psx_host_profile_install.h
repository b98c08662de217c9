// Whether this machine may take part in a qualified netplay match: the
// installer checks the host, builds its offers from the title's catalog and
// registers them for the session before any transport starts.
#pragma once

#include <cstdint>
#include <string>

#include "psx_host_profile.h"
#include "psx_netplay_config.h"

// What a title's catalog provider is told about this machine and the start.
struct PsxHostProfileQuery {
    PsxHostCpu cpu;
    uint32_t compiled_backend;
    uint32_t backend_set;
    uint32_t fp_contract;
    uint32_t reserved_one[2];
    uint32_t direct_loopback;
    const uint8_t* executable_sha256;
    const char* empty_text;
    const char* bios_identifier;
    uint32_t bios_word_sum;
    uint32_t reserved_zero;
    int32_t slot_count;
    int32_t max_players;
    uint32_t occupied_mask;
    int32_t rollback;
    uint32_t loading_plan;
    uint32_t renderer;  // 1 OpenGL, 2 Vulkan, 0 software
    uint32_t texture_banks;
    uint32_t aspect_mode;
    uint32_t spectator;
};

// Fills `out` (rules stay owned by the provider) and returns non-zero.
using PsxHostProfileProvider = int (*)(const PsxHostProfileQuery* query, PsxHostCatalog* out);

// The title's catalog provider: the registered one, else none.
PsxHostProfileProvider psx_mod_netplay_host_profiles();
// Start-up registers the title configuration's reader here (null clears it).
void psx_netplay_set_host_profile_provider(PsxHostProfileProvider provider);

// 1 when bind (and peer, when given) are "127.0.0.1:" and a port 1..65535
// written in one to five digits.
int psx_netplay_direct_loopback_scope(const PsxNetplayConfig* cfg);

// The session's registered host record and catalog (null arguments clear it).
bool psx_netplay_host_profile_register(const PsxHostCaps* caps, const PsxHostCatalog* catalog);
const PsxHostCaps* psx_netplay_host_profile_caps();
const PsxHostCatalog* psx_netplay_host_profile_catalog();

// The simulation testing switches that disqualify a host.
extern const char* const kPsxSimulationTestingOverrides[17];

// false with the refusal sentence in `out_error`; true (and an empty error)
// when the start is no netplay start or the host qualified. `bios_backend`
// is non-zero when a BIOS module compiled for this user runs.
bool psx_install_required_host_profile(PsxNetplayConfig* config, uint32_t available_backends, int bios_backend,
                                       uint32_t renderer, uint32_t texture_banks, std::string* out_error);
