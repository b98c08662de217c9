#include <cstdlib>
#include <cstring>

#include "psx_host_options.h"
#include "psx_netplay_config.h"

namespace {

bool env_int(const char* name, int32_t* out) {
    const char* v = psx_host_option(name);
    if (!v || !*v) return false;
    *out = int32_t(std::atoi(v));
    return true;
}

}  // namespace

void psx_netplay_config_defaults(PsxNetplayConfig* cfg) {
    if (!cfg) return;
    std::memset(cfg, 0, sizeof *cfg);
    cfg->player_slots = 2;
    cfg->input_player = -1;
    cfg->input_delay = 2;
    cfg->prediction = 4;
    cfg->session_id = 1;
    cfg->rollback = 1;
    psx_netplay_copy_addr(cfg->bind_addr, "0.0.0.0:7777");
}

void psx_netplay_apply_env(PsxNetplayConfig* cfg) {
    if (!cfg) return;
    if (const char* v = psx_host_option("PSX_NETPLAY"); v && *v) cfg->enabled = *v != '0';
    env_int("PSX_NET_SLOT", &cfg->local_slot);
    env_int("PSX_NET_SLOTS", &cfg->player_slots);
    env_int("PSX_NET_INPUT_PLAYER", &cfg->input_player);
    env_int("PSX_NET_DELAY", &cfg->input_delay);
    env_int("PSX_NET_PREDICTION", &cfg->prediction);
    if (const char* v = psx_host_option("PSX_NET_SESSION_ID"); v && *v)
        cfg->session_id = uint32_t(std::strtoul(v, nullptr, 10));
    if (const char* v = psx_host_option("PSX_NET_BIND"); v && *v) psx_netplay_copy_addr(cfg->bind_addr, v);
    if (const char* v = psx_host_option("PSX_NET_PEER"); v && *v) psx_netplay_copy_addr(cfg->peer_addr, v);
    if (const char* v = psx_host_option("PSX_NET_MODE"); v && *v) {
        if (!std::strcmp(v, "rollback") || !std::strcmp(v, "rb")) cfg->rollback = 1;
        if (!std::strcmp(v, "delay") || !std::strcmp(v, "delay-sync")) cfg->rollback = 0;
    }
}
