// The game's one netplay table for the launcher. Each slot looks at the LAN
// lobby's mode first: while this launcher hosts or sits in a LAN room the
// call goes to the LAN lobby, otherwise to the lobby route's slot (the lobby
// client, app/startup/lobby_table.cpp), which may be null.
#include "netplay_table.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "launcher_bridge.h"
#include "lobby_table.h"
#include "morvek_launcher.h"
#include "netplay_admission.h"
#include "netplay_lobby_link.h"
#include "netplay_mod_plan.h"
#include "psx_host_options.h"
#include "psx_host_paths.h"
#include "psx_lan.h"
#include "psx_lobby.h"
#include "psx_mnet.h"
#include "psx_netplay_match.h"
#include "psx_mod_launcher_provider.h"
#include "psx_netplay_texts.h"
#include "psx_mod_netplay.h"
#include "psx_netplay_config.h"
#include "psx_netplay_match.h"
#include "psx_user_settings.h"

namespace {

MorvekLauncherCNetplayCallbacks g_table{};
MorvekLauncherCNetplayLaunch g_pending{};  // a launch the LAN room agreed
// What a LAN match binds: the host its room's endpoint, a guest the endpoint
// it joined with ("" for none given: any address, the system's port).
std::string g_lan_room_endpoint, g_lan_join_bind;
MorvekLauncherCNetplayCallbacks* g_route = nullptr;  // the lobby route's slots
std::string g_error;  // a LAN answer the launcher shows as the last error
std::string g_echo_host;  // [netplay] ip_echo_host: who tells the public address
bool g_was_seated = false;

template <size_t N>
void put(char (&dst)[N], const std::string& s) {
    std::snprintf(dst, N, "%s", s.c_str());
}

bool lan_mode() { return lan::lobby().hosting() || lan::lobby().joined(); }
void push_match_caps(void*);
const PsxLobbyMatchSettings* room_caps();

// This player's BIOS offer as the LAN room carries it: what a start of this
// run settles from, with the file it boots when it has no OpenBIOS built in.
// The settings' BIOS path when they give one, else the launcher's last choice.
void lan_take_bios_offer(const MorvekLauncherCSettings* settings = nullptr) {
    const PsxLobbyBiosOffer o =
        lobby_table_own_bios_offer(settings && settings->bios_path[0] ? settings->bios_path : nullptr);
    lan::LocalOffers& to = lan::lobby().offers;
    to.bios_valid = o.valid != 0;
    to.prefer_openbios = o.prefer_openbios != 0;
    to.can_openbios = o.can_openbios != 0;
    to.can_scph1001 = o.can_scph1001 != 0;
    to.retail_crc = o.retail_crc;
    to.bios_file = std::string(o.file, strnlen(o.file, sizeof o.file));
    to.bios_file_crc = o.file_crc;
}

// The host's match settings with its mod plan, and their text for the LAN
// room's state; false when the plan failed or does not encode.
bool lan_caps_text(PsxLobbyMatchSettings& k, std::string& text) {
    k = lobby_table_match_settings(nullptr);
    if (!lobby_table_mod_plan_error().empty()) return false;
    std::string buf(8192, '\0');
    if (!psx_lobby_encode_match_caps(buf.data(), buf.size(), &k)) return false;
    text = buf.c_str();
    return true;
}

// LAN rooms in the list: the heard ones after their 8 s, else the file's own.
int lan_rows() {
    lan::Lobby& l = lan::lobby();
    l.prune_rooms(static_cast<uint32_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count()));
    if (l.room_count() > 0) return l.room_count();
    return l.file_room_visible() ? 1 : 0;
}

int32_t list_count(void* ctx) {
    const int lobby = g_route && g_route->list_count ? g_route->list_count(ctx) : 0;
    return lobby + lan_rows();
}

int32_t list_get(void* ctx, int32_t index, MorvekLauncherCNetplayLobby* out) {
    if (!out) return 0;
    const int lobby = g_route && g_route->list_count ? g_route->list_count(ctx) : 0;
    if (index < lobby) return g_route->list_get ? g_route->list_get(ctx, index, out) : 0;
    index -= lobby;
    lan::Lobby& l = lan::lobby();
    const int rows = lan_rows();
    if (index < 0 || index >= rows) return 0;
    *out = MorvekLauncherCNetplayLobby{};
    if (l.room_count() > 0) {
        const lan::Room& r = l.room(index);
        put(out->target, "lan:" + r.key);
        put(out->name, "LAN - " + (r.name.empty() ? std::string("Lobby") : r.name));
        put(out->host_name, r.game.empty() ? std::string("PSX") : r.game);
        out->players = r.players;
        out->max_players = r.seats;
        out->locked = r.has_password;
        out->latency_ms = r.latency_ms;
        return 1;
    }
    lan::State s;
    if (!l.read_file_state(s)) return 0;
    put(out->target, "lan:" + s.endpoint);
    put(out->name, "LAN - " + (s.room_name.empty() ? std::string("Lobby") : s.room_name));
    put(out->host_name, s.game_name.empty() ? std::string("PSX") : s.game_name);
    out->players = lan::occupied_seats(s);
    out->max_players = s.seat_count;
    out->locked = !s.password.empty();
    out->latency_ms = l.hosting() ? 0 : -1;
    return 1;
}

// Whether an IPv4 UDP socket can bind this port on any address now.
bool udp_port_free(int port) {
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_ANY);
    const bool ok = bind(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) == 0;
    close(fd);
    return ok;
}

int32_t create(void* ctx, const char* name, char* endpoint, const char* password,
               const MorvekLauncherCSettings* settings, int32_t lan_room, int32_t max_players) {
    const std::string ep = endpoint && *endpoint ? endpoint : "0.0.0.0:7777";
    if (!lan_room) {
        lan::lobby().leave();
        // The room's game port: the one asked for or one of the 31 above it.
        std::string chosen;
        if (netplay_room_endpoint_free_port(ep, chosen) < 0) return -4;
        if (endpoint) std::snprintf(endpoint, 96, "%s", chosen.c_str());
        return g_route && g_route->create
                   ? g_route->create(ctx, name, endpoint ? endpoint : chosen.data(), password, settings, 0, max_players)
                   : -1;
    }
    if (psx_lobby_in_room()) psx_lobby_leave();
    lan_take_bios_offer(settings);
    // The room is published with its plan: its first write already holds it.
    PsxLobbyMatchSettings caps{};
    std::string caps_text;
    if (lan::lobby().content_negotiation && !lan_caps_text(caps, caps_text)) {
        std::fprintf(stderr, "psxmorvek: LAN room not made: its mod plan cannot be published: %s\n",
                     lobby_table_mod_plan_error().empty() ? "the match settings do not encode"
                                                          : lobby_table_mod_plan_error().c_str());
        return -1;
    }
    const int r = lan::lobby().create(name && *name ? name : "LAN Lobby", lan::Lobby::endpoint_port(ep),
                                      password ? password : "", 2, caps_text);
    // Only a port in use is the port's fault; a room file that cannot be
    // written is said with its reason, so the player is not sent port hunting.
    if (r == lan::kNoRoomFile) {
        std::fprintf(stderr, "psxmorvek: LAN room not made: its room file %s cannot be written: %s\n",
                     lan::lobby().file_path.c_str(), std::strerror(errno));
        return -1;
    }
    if (r != lan::kOk) return -4;
    g_lan_room_endpoint = ep;
    if (!caps_text.empty()) psx_lobby_set_local_match_caps(&caps);
    // Testing: the room as first written stands a while before anything else.
    if (const char* v = psx_host_option("PSX_LAN_ROOM_HOLD_MS"); v && *v)
        std::this_thread::sleep_for(std::chrono::milliseconds(std::clamp(std::atol(v), 0L, 2000L)));
    if (endpoint) std::snprintf(endpoint, 96, "%s", ep.c_str());
    return 0;
}

// A LAN join answers at once: the host must answer a PING within 750 ms,
// then seat this player within a second.
int32_t join(void* ctx, const char* target, const char* password, char* bind) {
    const bool bind_given = bind && *bind && std::strrchr(bind, ':') && std::atoi(std::strrchr(bind, ':') + 1) != 0;
    g_lan_join_bind = bind_given ? bind : "";
    if (bind && !bind_given) std::snprintf(bind, 64, "0.0.0.0:7778");
    if (!target || std::strncmp(target, "lan:", 4) != 0) {
        lan::lobby().leave();
        return g_route && g_route->join ? g_route->join(ctx, target, password, bind) : -1;
    }
    const std::string key = target + 4;
    if (key.empty()) return -1;
    lan::Lobby& l = lan::lobby();
    for (int i = 0; i < l.room_count(); ++i) {
        if (l.room(i).key == key) {
            l.input_delay = l.room(i).input_delay;
            l.input_prediction = l.room(i).input_prediction;
            l.rollback = l.room(i).rollback;
        }
    }
    lan_take_bios_offer();
    if (!lan::Lobby::host_answers(key, 750)) return -3;
    if (l.join(key, password ? password : "") != lan::kOk) return -3;
    for (int waited = 0; waited < 1000; waited += 5) {
        l.pump();
        if (l.my_seat() >= 0) return 0;
        if (!l.joined()) return l.last_refusal() == "bad_password" ? -2 : -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    l.leave();
    return -3;
}

int32_t in_lobby(void* ctx) {
    lan::Lobby& l = lan::lobby();
    if (l.hosting()) {
        lan::State s;
        return l.read_state(s) ? 1 : 0;
    }
    if (l.joined()) return 1;
    return g_route && g_route->in_lobby ? g_route->in_lobby(ctx) : 0;
}

int32_t member_count(void* ctx) {
    lan::Lobby& l = lan::lobby();
    lan::State s;
    if (lan_mode()) return l.read_state(s) ? lan::occupied_seats(s) : 0;
    return g_route && g_route->member_count ? g_route->member_count(ctx) : 0;
}

int32_t member_get(void* ctx, int32_t index, MorvekLauncherCNetplayMember* out) {
    if (!out) return 0;
    lan::Lobby& l = lan::lobby();
    if (!lan_mode()) return g_route && g_route->member_get ? g_route->member_get(ctx, index, out) : 0;
    lan::State s;
    if (!l.read_state(s)) return 0;
    // The index counts occupied seats only: seats 0 and 2 make index 1 seat 2.
    int k = 0;
    for (int seat = 0; seat < s.seat_count; ++seat) {
        if (s.seat_names[seat].empty()) continue;
        if (k++ != index) continue;
        *out = MorvekLauncherCNetplayMember{};
        out->seat = seat;
        put(out->name, s.seat_names[seat]);
        out->is_host = seat == s.host_seat;
        out->ready = 1;
        out->is_local = s.seat_ids[seat] == l.player_id();
        out->rtt_ms = out->is_local ? 0 : l.rtt(seat).rtt_ms;
        const lan::SlotBios& b = l.slot_bios(seat);
        out->bios_reported = b.valid;
        out->has_scph_dump = b.can_scph1001;
        out->prefers_openbios = b.prefer_openbios;
        put(out->bios_file, b.file);
        out->bios_file_crc = b.file_crc;
        const lan::SlotCard& c = l.slot_card(seat);
        out->memcard_capable = c.valid;
        out->memcard_present = c.has_card;
        out->memcard_offered = c.share;
        return 1;
    }
    return 0;
}

// The LAN chat ring restarts when the player sits down or stands up.
void chat_seated_check(void* ctx) {
    const bool seated = lan_mode() || (g_route && g_route->in_lobby && g_route->in_lobby(ctx));
    if (seated == g_was_seated) return;
    g_was_seated = seated;
    lan::lobby().chat_reset();
}

int32_t chat_send(void* ctx, const char* text) {
    chat_seated_check(ctx);
    if (lan_mode()) return lan::lobby().chat_send(text ? text : "") ? 0 : -1;
    const std::string clean = netplay_clean_chat(text);
    if (clean.empty()) return -1;
    return g_route && g_route->chat_send ? g_route->chat_send(ctx, clean.c_str()) : -1;
}

// What only the lobby server serves: nothing of it in a LAN room.
int32_t server_chat_send(void* ctx, const char* text) {
    const std::string clean = netplay_clean_chat(text);
    if (lan_mode() || clean.empty()) return -1;
    return g_route && g_route->server_chat_send ? g_route->server_chat_send(ctx, clean.c_str()) : -1;
}

int32_t server_chat_count(void* ctx) {
    if (lan_mode()) return 0;
    return g_route && g_route->server_chat_count ? g_route->server_chat_count(ctx) : 0;
}

int32_t chat_report(void* ctx, const char* const* ids, int32_t n, const char* reason, const char* note) {
    if (lan_mode()) return -1;
    return g_route && g_route->chat_report ? g_route->chat_report(ctx, ids, n, reason, note) : -1;
}

void set_blocks(void* ctx, const char* blocked) {
    if (!lan_mode() && g_route && g_route->set_blocks) g_route->set_blocks(ctx, blocked);
}

int32_t automatch_offered(void* ctx) {
    if (lan_mode()) return 0;
    return g_route && g_route->automatch_offered ? g_route->automatch_offered(ctx) : 0;
}

int32_t automatch_queue(void* ctx, const char* ruleset) {
    if (lan_mode()) return -1;
    return g_route && g_route->automatch_queue ? g_route->automatch_queue(ctx, ruleset) : -1;
}

// The match's timing is the player's one choice for either kind of room.
void input_delay_set(void* ctx, int32_t frames) {
    const int32_t f = frames < 2 ? 2 : frames > 20 ? 20 : frames;
    lan::lobby().input_delay = f;
    if (g_route && g_route->input_delay_set) g_route->input_delay_set(ctx, f);
}

void input_prediction_set(void* ctx, int32_t frames) {
    const int32_t f = frames < 2 ? 2 : frames > 16 ? 16 : frames;
    lan::lobby().input_prediction = f;
    if (g_route && g_route->input_prediction_set) g_route->input_prediction_set(ctx, f);
}

void rollback_set(void* ctx, int32_t on) {
    lan::lobby().rollback = on ? 1 : 0;
    if (g_route && g_route->rollback_set) g_route->rollback_set(ctx, on ? 1 : 0);
}

int32_t input_delay_get(void* ctx) {
    if (lan_mode() || !g_route || !g_route->input_delay_get) return lan::lobby().input_delay;
    return g_route->input_delay_get(ctx);
}

int32_t rollback_get(void* ctx) {
    if (lan_mode() || !g_route || !g_route->rollback_get) return lan::lobby().rollback;
    return g_route->rollback_get(ctx);
}

int32_t chat_count(void* ctx) {
    chat_seated_check(ctx);
    if (lan_mode()) return lan::lobby().chat_count();
    return g_route && g_route->chat_count ? g_route->chat_count(ctx) : 0;
}

int32_t chat_get(void* ctx, int32_t index, MorvekLauncherCNetplayChatMessage* out) {
    if (!out) return 0;
    if (!lan_mode()) return g_route && g_route->chat_get ? g_route->chat_get(ctx, index, out) : 0;
    lan::Lobby& l = lan::lobby();
    if (index < 0 || index >= l.chat_count()) return 0;
    const lan::ChatEntry& e = l.chat_entry(index);
    *out = MorvekLauncherCNetplayChatMessage{};
    put(out->sender, e.sender_name);
    put(out->text, e.text);
    out->system = e.system;
    out->own = !e.sender_id.empty() && e.sender_id == l.player_id();
    out->sequence = static_cast<int32_t>(index + l.chat_dropped() + 1);
    return 1;
}

// No error is no text at all (null), not an empty one.
const char* last_error(void* ctx) {
    g_error = lan::lobby().last_error();
    if (g_error.empty() && lan_mode()) g_error = lobby_table_mod_plan_error();
    if (!g_error.empty()) return g_error.c_str();
    const char* e = g_route && g_route->last_error ? g_route->last_error(ctx) : nullptr;
    return e && *e ? e : nullptr;
}

void clear_last_error(void* ctx) {
    lan::lobby().clear_error();
    if (g_route && g_route->clear_last_error) g_route->clear_last_error(ctx);
}

void table_pump(void* ctx) {
    if (g_route && g_route->pump) g_route->pump(ctx);
    lan::lobby().pump();
}

void request_list(void* ctx) {
    lan::lobby().rescan();
    if (g_route && g_route->request_list) g_route->request_list(ctx);
}

// The name and the lobby address are remembered in settings.toml, through
// its writer: nothing when they are already there, and a file that does not
// load as settings is left for the player to mend.
void save_identity(const char* name, const char* url) {
    const std::string& path = g_launcher_title.settings_path;
    const std::string n = name ? name : "", u = url ? url : "";
    if (path.empty() || (n.empty() && u.empty())) return;
    const std::filesystem::path file = std::filesystem::u8path(path);
    const PSXMorvekV4::UserSettings now = PSXMorvekV4::load_user_settings(file);
    if (now.file_unreadable) return;
    if ((n.empty() || (now.has_player_name && now.player_name == n)) &&
        (u.empty() || (now.has_lobby_url && now.lobby_url == u)))
        return;
    PSXMorvekV4::user_settings_update(file, [&](PSXMorvekV4::UserSettings& s) {
        if (!n.empty()) s.has_player_name = true, s.player_name = n;
        if (!u.empty()) s.has_lobby_url = true, s.lobby_url = u;
    });
}

void set_lobby_url(void* ctx, const char* url) {
    const std::string chosen = url && *url ? url : psx_lobby_default_url();
    if (g_route && g_route->set_lobby_url) g_route->set_lobby_url(ctx, chosen.c_str());
    save_identity(nullptr, chosen.c_str());
}

// An empty name plays as "Player" and is not remembered.
void set_player_name(void* ctx, const char* name) {
    const bool given = name && *name;
    if (g_route && g_route->set_player_name) g_route->set_player_name(ctx, given ? name : "Player");
    lan::lobby().display_name = psx_lobby_display_name();
    if (given) save_identity(name, nullptr);
}

// This machine's IPv4 addresses on adapters that are up, loopback left out,
// asked afresh each time (adapters come and go while the launcher runs).
std::vector<std::pair<std::string, std::string>> local_addresses() {
    std::vector<std::pair<std::string, std::string>> out;
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) return out;
    for (const ifaddrs* a = list; a; a = a->ifa_next) {
        if (!a->ifa_addr || a->ifa_addr->sa_family != AF_INET) continue;
        if (!(a->ifa_flags & IFF_UP) || (a->ifa_flags & IFF_LOOPBACK)) continue;
        char text[INET_ADDRSTRLEN] = "";
        inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(a->ifa_addr)->sin_addr, text, sizeof text);
        const std::string ip = text;
        if (ip.empty() || ip == "0.0.0.0" || ip == "127.0.0.1") continue;
        bool seen = false;
        for (const auto& e : out) seen = seen || e.first == ip;
        if (!seen) out.emplace_back(ip, a->ifa_name ? a->ifa_name : "");
    }
    freeifaddrs(list);
    return out;
}

int32_t local_address_get(void*, int32_t index, MorvekLauncherCNetplayLocalAddress* out) {
    if (!out || index < 0) return 0;
    *out = MorvekLauncherCNetplayLocalAddress{};
    const auto all = local_addresses();
    if (static_cast<size_t>(index) >= all.size()) return 0;
    put(out->address, all[static_cast<size_t>(index)].first);
    put(out->label, all[static_cast<size_t>(index)].second);
    return out->address[0] ? 1 : 0;
}

int32_t local_ip(void*, char* out, size_t size) {
    if (!out || size == 0) return 0;
    const auto all = local_addresses();
    std::snprintf(out, size, "%s", all.empty() ? "Unavailable" : all[0].first.c_str());
    return all.empty() ? 0 : 1;
}

bool lobby_room();

// This machine's public address as a web echo service sees it: one plain
// HTTP request, the first run of digits and dots of the reply's body.
// Without a service, the address the `[netplay] stun_host` maps this
// machine to (one Binding exchange). Neither set: no answer, and nothing
// leaves the machine. The host of a lobby room is answered the endpoint
// its room was advertised at, with no network asked (none until then).
int32_t external_ip(void*, char* out, size_t size) {
    if (!out || size == 0) return 0;
    if (lobby_room() && psx_lobby_is_host()) {
        std::snprintf(out, size, "%s", psx_lobby_advertised_endpoint());
        return out[0] ? 1 : 0;
    }
    if (g_echo_host.empty()) {
        const int r = mnet_external_ipv4_discover(nullptr, out, size);
        if (r != 0) out[0] = 0;
        if (r == 0) std::fprintf(stderr, "psx_lobby: public address %s from the STUN host\n", out);
        return r == 0 ? 1 : 0;
    }
    std::string host = g_echo_host, port = "80";
    if (const size_t colon = host.rfind(':'); colon != std::string::npos && host.find(':') == colon)
        port = host.substr(colon + 1), host.resize(colon);
    const std::string reply = netplay_http_get_once(host, port, 3000);
    const std::string ip = netplay_echo_reply_address(reply);
    if (ip.empty()) return 0;
    std::snprintf(out, size, "%s", ip.c_str());
    return 1;
}

// The session BIOS of a LAN start, settled from the named seats' offers
// (the host's own taken afresh) by the rule a lobby start follows; with
// content negotiation the room's match settings carry it too. False when
// the seats cannot agree: the reason is logged and kept as the room's error.
bool lan_settle_bios(lan::Lobby& l, const MorvekLauncherCSettings* settings, std::string& token, uint32_t& crc) {
    token = "openbios", crc = 0;
    lan_take_bios_offer(settings);
    lan::State s;
    if (!l.read_state(s)) return true;
    l.sync_local_offers(s);
    NetplayBiosSeat seats[lan::kMaxSeats]{};
    size_t n = 0;
    const int host = s.host_seat >= 0 && s.host_seat < lan::kMaxSeats ? s.host_seat : 0;
    for (int i = 0; i < std::min(s.seat_count, lan::kMaxSeats); ++i) {
        if (s.seat_names[i].empty()) continue;
        const lan::SlotBios& b = l.slot_bios(i);
        seats[n++] = {
            uint32_t(b.valid), uint32_t(b.can_openbios), uint32_t(b.can_scph1001), uint32_t(b.prefer_openbios),
            b.retail_crc,      uint32_t(i == host)};
    }
    NetplayBiosSettlement settled{};
    netplay_bios_settle(&settled, seats, n);
    if (settled.choice == 2) {
        char why[192];
        netplay_bios_describe_refusal(&settled, seats, n, why, sizeof why);
        std::printf("psxmorvek: LAN start refused: %s\n", why);
        std::fflush(stdout);
        l.set_error(why);
        lobby_table_set_session_bios("", 0);
        return false;
    }
    token = netplay_bios_token(settled.choice);
    crc = settled.choice == 1 ? settled.retail_crc : 0;
    lobby_table_set_session_bios(token.c_str(), crc);
    if (crc) {
        char name[32];
        netplay_bios_describe_crc(crc, name, sizeof name);
        std::printf("psxmorvek: LAN settled session BIOS = %s (retail %s, crc %08x)\n", token.c_str(), name,
                    unsigned(crc));
    } else {
        std::printf("psxmorvek: LAN settled session BIOS = %s\n", token.c_str());
    }
    std::fflush(stdout);
    if (!l.content_negotiation) return true;
    PsxLobbyMatchSettings k{};
    std::string text;
    if (!lan_caps_text(k, text) || !l.read_state(s)) return false;
    std::snprintf(k.session_bios, sizeof k.session_bios, "%s", token.c_str());
    k.session_bios_crc = crc;
    std::string buf(8192, '\0');
    if (!psx_lobby_encode_match_caps(buf.data(), buf.size(), &k)) return false;
    s.match_caps_text = buf.c_str();
    psx_lobby_set_local_match_caps(&k);
    return l.write_state(s);
}

// The host starts the LAN room's match: two named seats at least, each
// held by a player the room still hears.
int32_t request_start(void* ctx, const MorvekLauncherCSettings* settings) {
    lan::Lobby& l = lan::lobby();
    if (!lan_mode()) return g_route && g_route->request_start ? g_route->request_start(ctx, settings) : -1;
    lan::State s;
    if (!l.hosting() || !l.read_state(s) || lan::occupied_seats(s) < 2 || l.live_seats() < 2) return -1;
    // The start carries the plan as it is now; none starts on a failed one.
    if (l.content_negotiation) {
        push_match_caps(ctx);
        if (!lobby_table_mod_plan_error().empty()) return -1;
    }
    lan::StartFields f;
    f.delay = l.input_delay;
    f.prediction = l.input_prediction;
    f.rollback = l.rollback;
    if (!lan_settle_bios(l, settings, f.bios_token, f.bios_crc)) return -1;
    f.card_active = 0;
    std::printf("psxmorvek: LAN guest memcard (P2 card as slot 2) = off\n");
    return l.start(f) ? 0 : -1;
}

// A started LAN room becomes a launch once: the LAN socket closes so the
// match can take the room's port.
bool take_lan_launch() {
    lan::Lobby& l = lan::lobby();
    if (g_pending.active) return true;
    lan::State s;
    if (!lan_mode() || !l.read_state(s) || !s.started) return false;
    if (!l.hosting() && !l.started_seen()) return false;
    const lan::StartFields& f = l.start_fields();
    g_pending = MorvekLauncherCNetplayLaunch{};
    g_pending.active = 1;
    int seats[lan::kMaxSeats];
    int n = 0;
    for (int i = 0; i < std::min(s.seat_count, lan::kMaxSeats); ++i) {
        if (!s.seat_names[i].empty() || !s.seat_ids[i].empty()) seats[n++] = i;
    }
    const int local_seat = l.hosting() ? s.host_seat : (l.my_seat() < 0 ? 1 : l.my_seat());
    NetplaySlotPlan plan;
    netplay_plan_session_slots(seats, n, s.host_seat, local_seat, l.hosting(), plan);
    g_pending.reserved_port = -1;
    g_pending.session_id = s.session_id ? s.session_id : 1;
    g_pending.local_slot = plan.local_slot >= 0 ? plan.local_slot : (l.hosting() ? 0 : 1);
    g_pending.input_delay = l.hosting() ? l.input_delay : (f.has_timing ? f.delay : l.input_delay);
    g_pending.input_prediction = l.hosting() ? l.input_prediction : (f.has_timing ? f.prediction : l.input_prediction);
    g_pending.rollback = (l.hosting() ? l.rollback : (f.has_timing ? f.rollback : l.rollback)) ? 1 : 0;
    g_pending.guest_memcard_active = f.card_active ? 1 : 0;
    // The start's token; a retail image's CRC rides in the start (or, with
    // content negotiation, in the room's match settings).
    uint32_t bios_crc = f.bios_crc;
    if (!bios_crc && l.content_negotiation)
        if (const PsxLobbyMatchSettings* k = room_caps(); k && k->valid && f.bios_token == k->session_bios)
            bios_crc = k->session_bios_crc;
    lobby_table_set_session_bios(f.bios_token.empty() ? "openbios" : f.bios_token.c_str(), bios_crc);
    g_pending.slot_count = 2;
    g_pending.plan_slot_count = plan.slot_count;
    g_pending.plan_occupied_mask = static_cast<int32_t>(plan.occupied_mask);
    g_pending.plan_valid = 1;
    g_pending.plan_host_seat = plan.host_seat;
    for (int i = 0; i < 8; ++i) g_pending.plan_slot_seats[i] = plan.seat_of_slot[i];
    if (l.hosting()) {
        // The room's own address and port: a room on loopback plays there only.
        const std::string& ep = g_lan_room_endpoint;
        const size_t colon = ep.rfind(':');
        const std::string host = colon == std::string::npos || colon == 0 ? "0.0.0.0" : ep.substr(0, colon);
        put(g_pending.host_endpoint, host + ":" + std::to_string(lan::Lobby::endpoint_port(s.endpoint)));
    } else {
        put(g_pending.host_endpoint, g_lan_join_bind.empty() ? "0.0.0.0:0" : g_lan_join_bind);
        put(g_pending.guest_endpoint, l.endpoint());
    }
    l.close_socket();
    return true;
}

int32_t launch_pending(void* ctx) {
    if (take_lan_launch()) return 1;
    return g_route && g_route->launch_pending ? g_route->launch_pending(ctx) : 0;
}

void clear_launch_pending(void* ctx) {
    // A lobby launch over ICE hands the waiting room's connections to the
    // match before the lobby forgets the launch they belong to.
    if (!g_pending.active && psx_lobby_launch_pending()) psx_netplay_ice_stash_from_lobby();
    g_pending = MorvekLauncherCNetplayLaunch{};
    lan::lobby().clear_start_seen();
    if (g_route && g_route->clear_launch_pending) g_route->clear_launch_pending(ctx);
}

int32_t fill_launch(void* ctx, MorvekLauncherCNetplayLaunch* out) {
    if (!out) return 0;
    if (take_lan_launch()) {
        *out = g_pending;
        return 1;
    }
    return g_route && g_route->fill_launch ? g_route->fill_launch(ctx, out) : 0;
}

// Leaving a LAN room ends it for its guests (the host) or frees the seat;
// the lobby route leaves its room the same way.
void leave(void* ctx, int32_t reason) {
    if (lan_mode()) {
        lan::lobby().leave();
        g_pending = MorvekLauncherCNetplayLaunch{};
        return;
    }
    if (g_route && g_route->leave) g_route->leave(ctx, reason);
}

// LAN seats are ready as they sit down.
int32_t local_ready(void* ctx) {
    if (lan_mode()) return 1;
    return g_route && g_route->local_ready ? g_route->local_ready(ctx) : 0;
}

int32_t all_ready(void* ctx) {
    if (lan_mode()) return member_count(ctx) >= 2 ? 1 : 0;
    return g_route && g_route->all_ready ? g_route->all_ready(ctx) : 0;
}

int32_t is_host(void* ctx) {
    if (lan_mode()) return lan::lobby().hosting() ? 1 : 0;
    return g_route && g_route->is_host ? g_route->is_host(ctx) : 0;
}

// The host's seat moves: an empty seat takes the member, a taken one swaps.
int32_t move_member(void* ctx, int32_t from, int32_t to) {
    if (lan_mode()) return lan::lobby().swap_seats(from, to) ? 0 : -1;
    return g_route && g_route->move_member ? g_route->move_member(ctx, from, to) : -1;
}

int32_t kick_member(void* ctx, int32_t seat) {
    if (lan_mode()) return lan::lobby().kick(seat) ? 0 : -1;
    return g_route && g_route->kick_member ? g_route->kick_member(ctx, seat) : -1;
}

// A player's own move: an empty seat at once, a taken one asks its player.
int32_t seat_move_self(void* ctx, int32_t seat) {
    if (lan_mode()) return lan::lobby().move_seat(seat) ? 0 : -1;
    return g_route && g_route->seat_move_self ? g_route->seat_move_self(ctx, seat) : -1;
}

int32_t seat_swap_request(void* ctx, int32_t seat) {
    if (lan_mode()) return lan::lobby().move_seat(seat) ? 0 : -1;
    return g_route && g_route->seat_swap_request ? g_route->seat_swap_request(ctx, seat) : -1;
}

int32_t seat_swap_incoming(void* ctx, char* name, size_t size, int32_t* seat) {
    if (!lan_mode())
        return g_route && g_route->seat_swap_incoming ? g_route->seat_swap_incoming(ctx, name, size, seat) : 0;
    const lan::SwapState& w = lan::lobby().swap();
    if (!w.incoming) return 0;
    if (name && size) std::snprintf(name, size, "%s", w.requester_name.c_str());
    if (seat) *seat = w.requester_seat;
    return 1;
}

int32_t seat_swap_respond(void* ctx, int32_t accept) {
    if (!lan_mode()) return g_route && g_route->seat_swap_respond ? g_route->seat_swap_respond(ctx, accept) : -1;
    if (!lan::lobby().swap().incoming) return -1;
    lan::lobby().answer_swap(accept != 0);
    return 0;
}

int32_t seat_swap_outgoing(void* ctx) {
    if (lan_mode()) return lan::lobby().swap().outgoing;
    return g_route && g_route->seat_swap_outgoing ? g_route->seat_swap_outgoing(ctx) : 0;
}

void seat_swap_clear(void* ctx) {
    if (lan_mode()) return lan::lobby().clear_swap_result();
    if (g_route && g_route->seat_swap_clear) g_route->seat_swap_clear(ctx);
}

// ---- the room's mods (with content negotiation only) ----------------------

// The host's match settings with its mod plan: into the LAN room's state
// and to its guests, or to the lobby room this player hosts.
void push_match_caps(void*) {
    lan::Lobby& l = lan::lobby();
    if (l.hosting()) {
        if (!l.content_negotiation) return;
        PsxLobbyMatchSettings k{};
        std::string text;
        lan::State s;
        if (!lan_caps_text(k, text) || !l.read_state(s)) return;
        s.match_caps_text = text;
        psx_lobby_set_local_match_caps(&k);
        if (l.write_state(s)) l.announce(s);
        return;
    }
    if (l.joined() || !psx_lobby_in_room() || !psx_lobby_is_host()) return;
    PsxLobbyMatchSettings k = lobby_table_match_settings(nullptr);
    const PsxLobbyMatchSettings* room = psx_lobby_match_caps();
    if (room && room->valid) {
        // What the room already carries stays; the host's choices and plan are new.
        const PsxLobbyMatchSettings mine = k;
        k = *room;
        k.input_delay = mine.input_delay, k.input_prediction = mine.input_prediction;
        k.force_input_relay = mine.force_input_relay, k.relay_host = mine.relay_host;
        k.force_turn = mine.force_turn, k.rollback = mine.rollback;
        k.multitap_analog = mine.multitap_analog, k.guest_memcard = mine.guest_memcard;
        k.guest_memcard_active = 0;
        std::snprintf(k.mod_plan_fp, sizeof k.mod_plan_fp, "%s", mine.mod_plan_fp);
        k.mod_count = mine.mod_count;
        for (int i = 0; i < 12; ++i) k.mods[i] = mine.mods[i];
    }
    if (!lobby_table_mod_plan_error().empty()) {
        std::fprintf(stderr, "psxmorvek: cannot publish lobby mod plan: %s\n", lobby_table_mod_plan_error().c_str());
        return;
    }
    lobby_table_refresh_mod_offer();
    psx_lobby_set_match_caps(&k);
}

// The room's settings: the lobby room's, or the LAN room's as its state
// (or its host's last word, for a guest) carries them.
const PsxLobbyMatchSettings* room_caps() {
    static PsxLobbyMatchSettings lan_caps;
    lan::Lobby& l = lan::lobby();
    if (!lan_mode()) return psx_lobby_in_room() ? psx_lobby_match_caps() : nullptr;
    lan::State s;
    if (!l.read_state(s) || s.match_caps_text.empty() ||
        !psx_lobby_decode_match_caps(s.match_caps_text.c_str(), &lan_caps))
        return nullptr;
    return &lan_caps;
}

const MorvekLauncherCModProvider* mods() { return PSXMorvekV4::mod_runtime_launcher_provider(); }

void fill_mod_slots(MorvekLauncherCNetplayCallbacks& t) {
    t.need_mods_count = [](void*) -> int32_t { return lan_mode() ? 0 : psx_lobby_need_mods_count(); };
    t.need_mods_get = [](void*, int32_t i, MorvekLauncherCNetplayNeedMod* out) -> int32_t {
        PsxLobbyPackage p{};
        if (!out || lan_mode() || !psx_lobby_need_mods_get(i, &p)) return 0;
        *out = MorvekLauncherCNetplayNeedMod{};
        put(out->package_id, p.id);
        put(out->version, p.ver);
        put(out->name, p.name);
        out->builtin = p.builtin;
        out->size = int32_t(p.size);
        return 1;
    };
    // No copy carries mods across to another: none are offered.
    t.need_mods_can_transfer = [](void*) -> int32_t { return psx_lobby_need_mods_can_transfer(); };
    t.mod_xfer_start = [](void*) -> int32_t { return -1; };
    t.mod_xfer_cancel = [](void*) {};
    t.mod_xfer_progress = [](void*) -> int32_t { return -1; };
    t.mod_xfer_failed = [](void*, char* out, size_t size) -> int32_t {
        if (out && size) out[0] = 0;
        return 0;
    };
    t.push_match_caps = push_match_caps;
    t.lobby_mods_count = [](void*) -> int32_t { return netplay_room_mods_count(room_caps()); };
    t.lobby_mods_get = [](void*, int32_t i, MorvekLauncherCNetplayLobbyMod* out) -> int32_t {
        return netplay_room_mod_get(mods(), room_caps(), i, out);
    };
    t.lobby_mods_missing = [](void*, int32_t) -> int32_t { return netplay_room_mods_missing(mods(), room_caps()); };
    t.lobby_mods_download = [](void*) -> int32_t { return -1; };
    t.lobby_mods_can_download = [](void*) -> int32_t { return psx_lobby_need_mods_can_transfer(); };
}

void clear_mod_slots(MorvekLauncherCNetplayCallbacks& t) {
    t.need_mods_count = nullptr, t.need_mods_get = nullptr, t.need_mods_can_transfer = nullptr;
    t.mod_xfer_start = nullptr, t.mod_xfer_cancel = nullptr, t.mod_xfer_progress = nullptr;
    t.mod_xfer_failed = nullptr, t.push_match_caps = nullptr, t.lobby_mods_count = nullptr;
    t.lobby_mods_get = nullptr, t.lobby_mods_missing = nullptr, t.lobby_mods_download = nullptr;
    t.lobby_mods_can_download = nullptr;
}

// A LAN guest takes its host's match settings when they decode.
bool lan_take_caps(const std::string& text) {
    PsxLobbyMatchSettings k;
    if (!psx_lobby_decode_match_caps(text.c_str(), &k)) return false;
    psx_lobby_set_local_match_caps(&k);
    return true;
}

// A lobby room's spectator seats; a LAN room and the room browser have none.
bool lobby_room() { return !lan_mode() && psx_lobby_in_room(); }

void spectator_slots(MorvekLauncherCNetplayCallbacks& t) {
    t.allow_spectators_get = [](void*) -> int32_t { return psx_lobby_allow_spectators_pref(); };
    t.allow_spectators_set = [](void*, int32_t on) {
        if (!lan_mode()) psx_lobby_set_allow_spectators(on != 0);
    };
    t.lobby_allow_spectators = [](void*) -> int32_t { return lobby_room() ? psx_lobby_allow_spectators() : 0; };
    t.lobby_max_spectators = [](void*) -> int32_t { return lobby_room() ? psx_lobby_max_spectators() : 0; };
    t.lobby_spectator_count = [](void*) -> int32_t { return lobby_room() ? psx_lobby_spectator_count() : 0; };
    t.local_is_spectator = [](void*) -> int32_t { return lobby_room() ? psx_lobby_local_is_spectator() : 0; };
    t.spectator_slot = [](void*, int32_t i) -> int32_t { return lobby_room() ? psx_lobby_spectator_slot(i) : -1; };
    t.host_can_spectate = [](void*) -> int32_t { return lobby_room() && psx_lobby_is_host() ? 1 : 0; };
}

void fill() {
    MorvekLauncherCNetplayCallbacks& t = g_table;
    t = *g_route;
    t.pump = table_pump;
    t.set_player_name = set_player_name;
    t.set_lobby_url = set_lobby_url;
    t.local_ready = local_ready;
    t.all_ready = all_ready;
    t.request_list = request_list;
    t.list_count = list_count;
    t.list_get = list_get;
    t.create = create;
    t.join = join;
    t.in_lobby = in_lobby;
    t.member_count = member_count;
    t.member_get = member_get;
    t.chat_send = chat_send;
    t.chat_count = chat_count;
    t.chat_get = chat_get;
    t.last_error = last_error;
    t.clear_last_error = clear_last_error;
    t.request_start = request_start;
    t.launch_pending = launch_pending;
    t.clear_launch_pending = clear_launch_pending;
    t.fill_launch = fill_launch;
    t.leave = leave;
    t.is_host = is_host;
    t.move_member = move_member;
    t.kick_member = kick_member;
    t.seat_move_self = seat_move_self;
    t.seat_swap_request = seat_swap_request;
    t.seat_swap_incoming = seat_swap_incoming;
    t.seat_swap_respond = seat_swap_respond;
    t.seat_swap_outgoing = seat_swap_outgoing;
    t.seat_swap_clear = seat_swap_clear;
    t.local_ip = local_ip;
    t.local_address_get = local_address_get;
    t.external_ip = external_ip;
    t.input_delay_get = input_delay_get;
    t.input_delay_set = input_delay_set;
    t.input_prediction_set = input_prediction_set;
    t.rollback_get = rollback_get;
    t.rollback_set = rollback_set;
    t.server_chat_send = server_chat_send;
    t.server_chat_count = server_chat_count;
    t.chat_report = chat_report;
    t.set_blocks = set_blocks;
    t.automatch_offered = automatch_offered;
    t.automatch_queue = automatch_queue;
    spectator_slots(t);
}

}  // namespace

unsigned netplay_plan_session_slots(const int* seats, int seat_count, int host_seat, int local_seat, bool is_host,
                                    NetplaySlotPlan& plan) {
    plan = NetplaySlotPlan{};
    plan.local_slot = is_host ? 0 : -1;
    plan.host_seat = host_seat;
    int got[8];
    int n = 0;
    for (int i = 0; seats && i < seat_count && n < 8; ++i) {
        const int seat = seats[i];
        if (seat < 0 || seat == host_seat) continue;
        bool dup = false;
        for (int k = 0; k < n; ++k) dup = dup || got[k] == seat;
        if (!dup) got[n++] = seat;
    }
    if (n == 0) {
        plan.slot_count = 2;
        plan.occupied_mask = 3;
        return plan.occupied_mask;
    }
    std::sort(got, got + n);
    for (int k = 0; k < n; ++k) {
        plan.seat_of_slot[k] = got[k];
        if (!is_host && local_seat == got[k]) plan.local_slot = k + 1;
    }
    plan.slot_count = n + 1;
    plan.occupied_mask = (1u << plan.slot_count) - 1;
    return plan.occupied_mask;
}

void netplay_launch_to_config(const MorvekLauncherCNetplayLaunch& l, PsxNetplayConfig& cfg) {
    cfg.enabled = 1;
    cfg.local_slot = l.local_slot;
    cfg.input_player = -1;
    std::snprintf(cfg.bind, sizeof cfg.bind, "%.63s", l.host_endpoint);
    std::snprintf(cfg.peer, sizeof cfg.peer, "%.63s", l.guest_endpoint);
    cfg.session_id = l.session_id ? l.session_id : 1;
    cfg.input_delay = l.input_delay;
    cfg.prediction = l.input_prediction < 2 ? 2 : l.input_prediction > 16 ? 16 : l.input_prediction;
    cfg.max_players = l.slot_count > l.plan_slot_count ? l.slot_count : l.plan_slot_count;
    cfg.slot_count = l.plan_slot_count > 0 ? l.plan_slot_count : 2;
    cfg.occupied_mask = static_cast<uint32_t>(l.plan_occupied_mask);
    cfg.force_input_relay = l.force_input_relay;
    cfg.force_turn = l.force_turn;
    cfg.rollback = l.rollback ? 1 : 0;
    cfg.spectator = l.spectator;
    cfg.relay_slot = l.spectator_wire_slot;
    cfg.guest_memcard = l.guest_memcard_active;
    cfg.seat_map_valid = l.plan_valid;
    cfg.seat_of_slot[0] = l.plan_host_seat;
    for (int i = 0; i < 8; ++i) cfg.seat_of_slot[i + 1] = l.plan_slot_seats[i];
    cfg.host_relay = l.host_relay;
    cfg.ice_host_relay = l.ice_hub;
    cfg.host_spectates = l.spectator_relay;
}

bool netplay_prepare_lobby_rematch() {
    g_pending = MorvekLauncherCNetplayLaunch{};
    lobby_table_set_session_bios("", 0);
    psx_lobby_set_ready(0);
    psx_lobby_clear_launch_pending();
    psx_lobby_resume_waiting_room_rtt();
    psx_lobby_clear_signals();
    psx_lobby_set_ice_signal_accept(0);
    if (lan_mode()) {
        bool ok = lan::lobby().prepare_rematch();
        // The other player left during the match: its seat is free again.
        if (ok && psx_netplay_match()->end == NETPLAY_END_PEER_LEFT && lan::lobby().hosting())
            ok = lan::lobby().free_departed_seats();
        if (!ok) std::printf("psxmorvek: the LAN room could not be opened again after the match\n");
        return ok;
    }
    return psx_lobby_in_room() != 0;
}

bool netplay_table_lan_mode() { return lan_mode(); }

void netplay_table_take_room_mods() {
    if (!PSXMorvekV4::mod_runtime_netplay_content_negotiation()) return;
    const PsxLobbyMatchSettings* k = room_caps();
    if (!k || !k->valid) {
        PSXMorvekV4::mod_runtime_set_netplay_match_caps(nullptr);
        return;
    }
    const PsxLobbyMatchCaps c = netplay_room_mod_caps(*k);
    PSXMorvekV4::mod_runtime_set_netplay_match_caps(&c);
    netplay_set_match_caps_aspect(k->aspect_num, k->aspect_den);
    std::string first = c.mod_pkg_count > 0 ? std::string(c.mod_pkgs[0].id) + " [" + c.mod_pkgs[0].feats + "]" : "";
    std::printf("psxmorvek: netplay mods: the room's plan holds %d package(s)%s%s fp=%.16s\n", c.mod_pkg_count,
                first.empty() ? "" : ": ", first.c_str(), c.mod_plan_fp[0] ? c.mod_plan_fp : "(none)");
    std::fflush(stdout);
}

bool netplay_table_offer(const PSXMorvekV4::UserSettings& s, const char* title_name, int players) {
    // Only a two-player title plays matches: any other gets no table.
    if (players != 2) {
        if (launcher_netplay_table() == &g_table) launcher_register_netplay_table(nullptr);
        return false;
    }
    if (launcher_netplay_table() && launcher_netplay_table() != &g_table) return false;
    g_route = lobby_table_route(s, title_name);
    lan::Lobby& l = lan::lobby();
    const std::filesystem::path exe = PSXMorvekV4::host_module_path(4096);
    l.file_path =
        (exe.empty() ? std::filesystem::path("netplay_lan_lobby.txt") : exe.parent_path() / "netplay_lan_lobby.txt")
            .string();
    l.broadcast = s.has_lan_broadcast ? s.lan_broadcast : "";
    g_echo_host = s.has_ip_echo_host ? s.ip_echo_host : "";
    netplay_lobby_link_set_secret_file(s.has_secret_file ? s.secret_file : "");
    l.game_name = title_name ? title_name : "";
    l.version = KESTRAVO_VERSION;
    l.display_name = psx_lobby_display_name();
    l.content_negotiation = PSXMorvekV4::mod_runtime_netplay_content_negotiation();
    l.apply_caps = lan_take_caps;
    if (!g_table.pump) fill();
    // The launcher hides the room's mods while no slot serves them.
    if (l.content_negotiation) fill_mod_slots(g_table);
    else clear_mod_slots(g_table);
    launcher_register_netplay_table(&g_table);
    return true;
}

int netplay_room_endpoint_free_port(const std::string& endpoint, std::string& chosen) {
    chosen.clear();
    const size_t colon = endpoint.rfind(':');
    const std::string host = colon == std::string::npos ? std::string() : endpoint.substr(0, colon);
    const std::string digits = colon == std::string::npos ? endpoint : endpoint.substr(colon + 1);
    if (digits.empty() || digits.size() > 5 || digits.find_first_not_of("0123456789") != std::string::npos) return -1;
    const int asked = std::atoi(digits.c_str());
    if (asked < 1 || asked > 65535) return -1;
    for (int port = asked; port <= asked + 31 && port < 65536; ++port) {
        if (!udp_port_free(port)) continue;
        chosen = (host.empty() ? std::string("0.0.0.0") : host) + ":" + std::to_string(port);
        if (chosen.size() > 95) return chosen.clear(), -1;
        return port;
    }
    return -1;
}

std::string netplay_clean_chat(const char* text) {
    std::string out;
    for (const char* p = text; p && *p && out.size() < 255; ++p) {
        const auto b = static_cast<unsigned char>(*p);
        if (*p == '\r' || *p == '\n') out += ' ';
        else if (b >= 0x20) out += *p;
    }
    return out;
}

std::string netplay_echo_reply_address(const std::string& reply) {
    size_t at = 0;
    for (const char* blank : {"\r\n\r\n", "\n\n"}) {
        const size_t b = reply.find(blank);
        if (b != std::string::npos) {
            at = b + std::strlen(blank);
            break;
        }
    }
    while (at < reply.size() && !std::isdigit(static_cast<unsigned char>(reply[at])) && reply[at] != '.') ++at;
    std::string out;
    while (at < reply.size() && out.size() < 63 &&
           (std::isdigit(static_cast<unsigned char>(reply[at])) || reply[at] == '.'))
        out += reply[at++];
    return out;
}

std::string netplay_http_get_once(const std::string& host, const std::string& port, int timeout_ms) {
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (getaddrinfo(host.c_str(), port.c_str(), &hints, &found) != 0 || !found) return {};
    std::string reply;
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd >= 0) {
        const timeval tv{timeout_ms / 1000, (timeout_ms % 1000) * 1000};
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
        if (connect(fd, found->ai_addr, found->ai_addrlen) == 0) {
            const std::string req = "GET / HTTP/1.1\r\nHost: " + host +
                                    "\r\nUser-Agent: psxmorvek-netplay/1.0\r\nConnection: close\r\n\r\n";
            if (send(fd, req.data(), req.size(), MSG_NOSIGNAL) == ssize_t(req.size())) {
                char b[1024];
                const ssize_t n = recv(fd, b, sizeof b - 1, 0);
                if (n > 0) reply.assign(b, size_t(n));
            }
        }
        close(fd);
    }
    freeaddrinfo(found);
    return reply;
}
