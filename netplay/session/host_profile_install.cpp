// The host profile installer: refuses a host that cannot simulate the title
// the qualified way, else offers the catalog's fitting rules and logs them.
#include <cfenv>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "psx_host_hash.h"
#include "psx_host_options.h"
#include "psx_host_profile_install.h"
#include "psx_overlay_native.h"

namespace {

PsxHostProfileProvider s_provider = nullptr;

struct Registration {
    bool present = false;
    PsxHostCaps caps{};
    PsxHostProfileRule rules[8]{};
    PsxHostCatalog catalog{};
};
Registration s_reg;

bool loopback_endpoint(const char* s) {
    static const char kPrefix[] = "127.0.0.1:";
    if (std::strncmp(s, kPrefix, sizeof kPrefix - 1)) return false;
    s += sizeof kPrefix - 1;
    const size_t n = std::strlen(s);
    if (n < 1 || n > 5) return false;
    uint32_t port = 0;
    for (size_t i = 0; i < n; ++i) {
        if (s[i] < '0' || s[i] > '9') return false;
        port = port * 10 + uint32_t(s[i] - '0');
    }
    return port >= 1 && port <= 65535;
}

// A refused start leaves no seal behind: a game played alone afterwards runs
// its compiled overlay code again.
bool fail(std::string* out, const char* text) {
    if (out) *out = text;
    psx_overlay_session_end_interpreted();
    return false;
}

}  // namespace

const char* const kPsxSimulationTestingOverrides[17] = {"PSX_FORCE_INTERP",
                                                        "PSX_LOAD_DELAY",
                                                        "PSX_MMIO_WAIT",
                                                        "PSX_POLL_PROOF",
                                                        "PSX_IDLE_SKIP",
                                                        "PSX_SHELLWIN_INTERP",
                                                        "PSX_KERNEL_BLESS",
                                                        "PSX_KERNEL_PATCH_RANGES",
                                                        "PSX_KORV_CARD_EVCB_PROTECT",
                                                        "PSX_EVENT_STEP_CONSERVATIVE",
                                                        "PSX_RB_CD_BISECT",
                                                        "PSX_ND_SIB_OT_BATCH",
                                                        "PSX_ND_SIB_OT_AVSZ",
                                                        "PSX_ND_SIB_OT_BIAS",
                                                        "PSX_ND_SIB_OT_IDX",
                                                        "PSX_FIBER_STACK_KB",
                                                        "PSX_FAIL_FAST_UNKNOWN_DISPATCH"};

PsxHostProfileProvider psx_mod_netplay_host_profiles() { return s_provider; }
void psx_netplay_set_host_profile_provider(PsxHostProfileProvider provider) { s_provider = provider; }

int psx_netplay_direct_loopback_scope(const PsxNetplayConfig* cfg) {
    if (!cfg) return 0;
    if (resolve_transport(cfg) != 0 || cfg->force_input_relay || cfg->host_relay || cfg->ice_host_relay ||
        cfg->force_turn)
        return 0;
    return loopback_endpoint(cfg->bind) && (!cfg->peer[0] || loopback_endpoint(cfg->peer)) ? 1 : 0;
}

bool psx_netplay_host_profile_register(const PsxHostCaps* caps, const PsxHostCatalog* catalog) {
    s_reg = Registration{};
    if (!caps && !catalog) return true;
    if (!caps || !catalog || !catalog->rules || catalog->count < 1 || catalog->count > 8) return false;
    if (!psx_host_caps_validate(caps, catalog)) return false;
    s_reg.caps = *caps;
    std::memcpy(s_reg.rules, catalog->rules, sizeof(PsxHostProfileRule) * catalog->count);
    s_reg.catalog = {s_reg.rules, catalog->count};
    s_reg.present = true;
    return true;
}

const PsxHostCaps* psx_netplay_host_profile_caps() { return s_reg.present ? &s_reg.caps : nullptr; }
const PsxHostCatalog* psx_netplay_host_profile_catalog() { return s_reg.present ? &s_reg.catalog : nullptr; }

bool psx_install_required_host_profile(PsxNetplayConfig* config, uint32_t available_backends, int bios_backend,
                                       uint32_t renderer, uint32_t texture_banks, std::string* out_error) {
    if (out_error) out_error->clear();
    if (!config || (!config->enabled && !config->host_profile_installed)) return true;
    config->host_profile_installed = 1;
    psx_netplay_host_profile_register(nullptr, nullptr);
    const PsxHostProfileProvider provider = psx_mod_netplay_host_profiles();
    if (!provider) return fail(out_error, "This title has no qualified host simulation catalog.");
    for (const char* name : kPsxSimulationTestingOverrides)
        if (psx_host_option(name))
            return fail(out_error, "Simulation testing overrides are not qualified for netplay host profiles.");
    if (!psx_host_fp_environment_is_default())
        return fail(out_error, "The host floating-point environment is not canonical.");
    PsxHostCpu cpu{};
    psx_host_cpu_detect_sdl3(&cpu);
    const uint32_t contract = uint32_t(psx_host_fp_environment_contract());
    if (cpu.arch == 0 || contract != (cpu.arch == 2 ? 2u : 1u))
        return fail(out_error, "This host floating-point and CPU contract is not supported.");
    const uint32_t backend = psx_host_compiled_backend();
    if (!backend || !(backend & available_backends))
        return fail(out_error, "The simulation backend has not initialized.");
    const uint32_t backend_set = available_backends & backend;
    if (bios_backend) return fail(out_error, "Native BIOS modules are not qualified for this host profile.");
    // Before any guest cycle the compiles stop and the session is sealed to
    // interpreted overlays, whatever compiled code this machine holds.
    if (!psx_overlay_session_interpreted_sealed()) {
        if (!psx_overlay_session_seal_interpreted())
            return fail(out_error, "The interpreted overlay session could not be sealed before gameplay.");
        std::printf("psxmorvek: netplay: compiled overlay code sealed off; the interpreter runs every call\n");
        std::fflush(stdout);
    }
    uint8_t exe[32];
    if (!psx_running_executable_sha256(exe))
        return fail(out_error, "The running executable could not be identified safely.");
    PsxHostCaps caps;
    if (!psx_host_caps_init(&caps, &cpu, int32_t(backend_set), int32_t(backend_set), exe))
        return fail(out_error, "Host simulation capabilities are invalid.");
    const uint32_t loopback = uint32_t(psx_netplay_direct_loopback_scope(config));
    PsxHostProfileQuery q{};
    q.cpu = cpu;
    q.compiled_backend = backend;
    q.backend_set = backend;
    q.fp_contract = contract;
    q.reserved_one[0] = q.reserved_one[1] = 1;
    q.direct_loopback = loopback;
    q.executable_sha256 = exe;
    q.empty_text = "";
    q.bios_identifier = "";
    q.slot_count = config->slot_count;
    q.max_players = config->slot_count;
    q.rollback = config->rollback;
    q.renderer = renderer;
    q.texture_banks = texture_banks;
    q.spectator = config->spectator ? 1 : 0;
    PsxHostCatalog catalog{};
    if (!provider(&q, &catalog) || !catalog.rules || catalog.count < 1 || catalog.count > 8)
        return fail(out_error, "No qualified simulation profile is available for this host.");
    for (uint32_t i = 0; i < catalog.count; ++i) {
        const PsxHostProfileRule& rule = catalog.rules[i];
        if (config->spectator && !(rule.flags & PSX_HOST_RULE_SPECTATOR)) continue;
        if (!(rule.flags & PSX_HOST_RULE_FEATURE_INDEPENDENT) && !cpu.features_known) continue;
        if ((rule.flags & PSX_HOST_RULE_LOOPBACK_ONLY) && !loopback) continue;
        psx_host_caps_offer(&caps, &rule, backend);
    }
    if (caps.count == 0 || !psx_host_caps_validate(&caps, &catalog))
        return fail(out_error, "No qualified simulation profile matches this CPU, backend and session route.");
    if (!psx_netplay_host_profile_register(&caps, &catalog))
        return fail(out_error, "Host simulation policy could not be installed before transport.");
    char hex[65];
    psx_sha256_hex(exe, hex);
    std::fprintf(stderr,
                 "psxmorvek: actual-image-sha256=%s cpu-arch=%u features=%llx backend=%u fp=%u overlays=interpreted "
                 "offers=%u features-known=%u compiled-backends=%u available-backends=%u\n",
                 hex, cpu.arch, (unsigned long long)cpu.features, backend, contract, caps.count, cpu.features_known,
                 backend, available_backends);
    for (uint32_t i = 0; i < caps.count; ++i) {
        psx_sha256_hex(caps.offers[i].digest, hex);
        std::fprintf(stderr, "psxmorvek: host offer profile=%s revision=%u backend=%u qualification_sha256=%s\n",
                     caps.offers[i].name, caps.offers[i].revision, caps.offers[i].backend, hex);
    }
    return true;
}
