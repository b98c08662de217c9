// The match's view of the lobby client: the room it launched from, the
// lobby's ICE hand-over and its ring of signals. The match and the lobby
// never see each other; the program joins them here. The launcher's lobby
// also gets its account and status slots here.
#include "netplay_lobby_link.h"

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "mnet_account.h"
#include "mnet_ice.h"
#include "morvek_launcher.h"
#include "netplay_admission.h"
#include "psx_host_paths.h"
#include "psx_lobby.h"
#include "psx_mnet.h"
#include "psx_netplay_config.h"
#include "psx_netplay_match.h"

namespace {

// The launcher clears the launch-pending flag as it hands the launch over;
// the collected hand-over is what marks a launch over ICE.
int ice_launch() {
    const PsxLobbyJoinInfo* ji = psx_lobby_join_info();
    return ji && ji->relay_via_ice && psx_lobby_ice_handover_ready() ? 1 : 0;
}

int take_hub(PsxNetplayIceSeat* out, int capacity) {
    PsxLobbyIceSeat seats[8];
    const int n = psx_lobby_ice_take_hub(seats, 8);
    if (n <= 0) return n;
    if (n > capacity) {
        for (int i = 0; i < n; ++i) psx_lobby_ice_destroy_agent(seats[i].agent);
        return -1;
    }
    for (int i = 0; i < n; ++i) out[i] = {seats[i].seat, seats[i].agent};
    return n;
}

const PsxNetplayLobbyOps kOps = {
    .in_room = psx_lobby_in_room,
    .ice_launch = ice_launch,
    .is_host = psx_lobby_is_host,
    .take_hub = take_hub,
    .take_guest = psx_lobby_ice_take_guest_agent,
    .destroy_agent = psx_lobby_ice_destroy_agent,
    .launch_error = psx_lobby_ice_launch_error,
    .set_error = psx_lobby_set_last_error,
    .pump = psx_lobby_pump,
    .poll_signal = psx_lobby_poll_signal,
};

}  // namespace

// ---- the launcher's lobby ---------------------------------------------------

namespace {

int discover_udp_endpoint(const char* stun_host, int stun_port, const char* bind, char* out, size_t size) {
    MNetExternalIpv4Config cfg;
    mnet_external_ipv4_config_init(&cfg);
    cfg.server = stun_host;
    cfg.port = uint16_t(stun_port > 0 ? stun_port : 0);
    return mnet_external_udp_endpoint_discover(&cfg, bind, out, size);
}

int first_local_ipv4(char* out, size_t size) {
    MNetIpv4Interface list[4];
    if (mnet_ipv4_enumerate(list, 4) < 1 || !list[0].address[0]) return 0;
    std::snprintf(out, size, "%s", list[0].address);
    return 1;
}

const PsxLobbyNetProbes kProbes = {discover_udp_endpoint, first_local_ipv4, nullptr};

void (*g_lobby_pump)(void*) = nullptr;
std::string g_synced_url;
std::string g_secret_file;  // [netplay] secret_file
int g_logged_state = -1;

// The account follows the lobby address; its sign-in secret is kept in
// [netplay] secret_file (relative to the program's folder), else in
// netplay_secret beside the program.
void account_sync(const char* url) {
    if (!url || !*url || g_synced_url == url) return;
    if (g_synced_url.empty()) {
        std::filesystem::path secret =
            std::filesystem::u8path(g_secret_file.empty() ? "netplay_secret" : g_secret_file);
        const std::filesystem::path exe = PSXMorvekV4::host_module_path(4096);
        if (secret.is_relative() && !exe.empty()) secret = exe.parent_path() / secret;
        const std::string text = secret.string();
        if (secret.is_absolute() && text.size() < 512) mnet_account_set_secret_path(text.c_str());
    }
    g_synced_url = std::string(url).substr(0, 255);
    mnet_account_init(g_synced_url.c_str());
}

void pump(void* ctx) {
    account_sync(psx_lobby_default_url());
    mnet_account_pump();
    const std::string handle = mnet_account_handle();
    if (mnet_account_state() == 2 && !handle.empty() && handle != psx_lobby_display_name())
        psx_lobby_set_display_name(handle.c_str());
    if (g_lobby_pump) g_lobby_pump(ctx);
}

int32_t account_login_begin(void*) {
    const int r = mnet_account_login_begin();
    std::fprintf(stderr, "netplay.account: sign-in request accepted=%d\n", r);
    std::fflush(stderr);
    return r;
}

int32_t account_state(void*) {
    const int st = mnet_account_state();
    if (st != g_logged_state) {
        g_logged_state = st;
        std::fprintf(stderr, "netplay.account: state=%d\n", st);
        if (st == 3) std::fprintf(stderr, "netplay.account: failure=%s\n", mnet_account_error().c_str());
        std::fflush(stderr);
    }
    return st;
}

// The account's texts live here between calls: the table hands out pointers.
const char* keep(int which, std::string text) {
    static std::string held[3];
    held[which] = std::move(text);
    return held[which].c_str();
}

}  // namespace

void netplay_lobby_link_set_secret_file(const std::string& path) { g_secret_file = path; }

void netplay_lobby_link_attach() { psx_netplay_set_lobby_ops(&kOps); }

void netplay_lobby_link_open(MorvekLauncherCNetplayCallbacks* t) {
    if (!t || t->pump == pump) return;
    // Rooms relay over ICE only where the library is attached.
    if (!mnet_ice_backend_attached()) mnet_ice_attach_backend(mnet_ice_libnice_backend());
    psx_lobby_set_net_probes(&kProbes);
    g_lobby_pump = t->pump;
    t->pump = pump;
    t->account_available = [](void*) -> int32_t { return mnet_account_available(); };
    t->account_login_begin = account_login_begin;
    t->account_state = account_state;
    t->account_handle = [](void*) { return keep(0, mnet_account_handle()); };
    t->account_username = [](void*) { return keep(1, mnet_account_username()); };
    t->account_error = [](void*) { return keep(2, mnet_account_error()); };
    t->account_sign_out = [](void*) { mnet_account_sign_out(); };
    t->account_set_handle = [](void*, const char* h) -> int32_t { return mnet_account_set_handle(h ? h : ""); };
    t->relay_status = [](void*, char* out, size_t size) -> int32_t { return psx_lobby_relay_status_text(out, size); };
}

void netplay_lobby_link_take_launch(PsxNetplayConfig& cfg) {
    const PsxLobbyMatchSettings* k = psx_lobby_match_caps();
    // The launcher clears the launch-pending flag as it hands over: the room is what counts.
    if (!psx_lobby_in_room() || !k || !k->valid) return;
    // The match binds the room's game port right after this.
    psx_lobby_host_relay_release_port();
    // The waiting room's agents carry a room whose host relays over ICE.
    if (ice_launch()) cfg.ice_host_relay = 1;
    netplay_set_session_bios(k->session_bios, k->session_bios_crc);
    netplay_set_match_caps_aspect(k->aspect_num, k->aspect_den);
    std::printf("psxmorvek: lobby launch session_bios=%s crc=%08x aspect=%d:%d ice_relay=%d\n",
                k->session_bios[0] ? k->session_bios : "(none)", k->session_bios_crc, k->aspect_num, k->aspect_den,
                cfg.ice_host_relay);
    std::fflush(stdout);
}
