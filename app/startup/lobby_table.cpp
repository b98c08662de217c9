// The launcher's netplay slots answered by the lobby client. Slots the client
// does not serve yet stay null, which hides what needs them.
#include "lobby_table.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "bios_resolution.h"
#include "launcher_bridge.h"
#include "morvek_launcher.h"
#include "netplay_admission.h"
#include "netplay_lobby_link.h"
#include "netplay_mod_plan.h"
#include "netplay_table.h"
#include "psx_bios.h"
#include "psx_bios_module.h"
#include "psx_host_paths.h"
#include "psx_lobby.h"
#include "psx_mod_launcher_provider.h"
#include "psx_mod_netplay.h"
#include "psx_netplay_texts.h"
#include "psx_user_settings.h"
#include "runtime_paths.h"

namespace {

// Bridges the launcher's netplay callbacks to the process-wide lobby client. `lobby_table_route`
// gives the client the title and settings, then fills this table on its first call; the slots are
// null until then. Page choices collect in `g_caps`, and `caps_from` merges them with the launcher
// settings, picture shape and mod plan whenever a room is created or started. Once the client
// reports a pending launch, `lobby_fill_launch` turns the room's members and settings into a
// session launch. The slots keep their state in these globals and in the client, so the context
// argument goes unused.
MorvekLauncherCNetplayCallbacks g_lobby_table{};
// Stored by `set_lobby_url` and read at the next `connect`, so changing it does not touch a
// connection already open. Empty means the client is given null instead.
std::string g_url;  // the address the Network Settings page chose
// Kept because `set_ready` and `content_ready_set` receive no settings record yet still have to
// refresh the BIOS offer. Updated by `create` and `request_start`.
std::string g_bios_path;  // the launcher's BIOS choice as the last settings record gave it

// `caps_from` works on a copy, so the settings of one start never leak back into these choices.
PsxLobbyMatchSettings g_caps{};  // what the host's pages chose for the next room and start
bool g_relay_via_ice_setting = true;  // `[netplay] relay_via_ice`
// Cleared and rewritten by each `lobby_table_fill_mod_plan`; `plan_refused` reads it, so the check
// belongs right after the plan it judges.
std::string g_plan_error;  // why the last mod plan could not be made ("" when it was)
std::string g_disc;  // the launcher's disc, whose mods the plan fingerprints

// Copies into a fixed array, cutting what does not fit and always terminating: "openbios" in a
// `char[8]` becomes "openbio". A null source gives an empty string. Bytes after the terminator are
// left as they were.
template <size_t N>
void lobby_put(char (&dst)[N], const char* s) {
    // `strnlen` stops at N - 1, so a long source is not read past what can be stored.
    const size_t n = s ? strnlen(s, N - 1) : 0;
    if (n) std::memcpy(dst, s, n);
    dst[n] = 0;
}

// The lobby's BIOS settlement is the session's (one rule for lobby and LAN).
int settle_bios(const PsxLobbyBiosEntry* e, int n, char* token, size_t token_size, uint32_t* crc, char* refusal,
                size_t refusal_size) {
    NetplayBiosSeat seats[16]{};
    // The seat array holds 16: a negative count becomes 0, and entries beyond the sixteenth are
    // ignored.
    const size_t count = n < 0 ? 0 : n > 16 ? 16 : size_t(n);
    for (size_t i = 0; i < count; ++i)
        seats[i] = {e[i].valid,           e[i].can_openbios, e[i].can_scph1001,
                    e[i].prefer_openbios, e[i].retail_crc,   e[i].is_host};
    NetplayBiosSettlement s{};
    netplay_bios_settle(&s, seats, count);
    // Choice 2 means the seats share no BIOS. The caller gets 1 with `token` and `crc` untouched,
    // and the reason only if it passed a buffer for it.
    if (s.choice == 2) {
        if (refusal && refusal_size) netplay_bios_describe_refusal(&s, seats, count, refusal, refusal_size);
        return 1;
    }
    std::snprintf(token, token_size, "%s", netplay_bios_token(s.choice));
    *crc = s.retail_crc;
    // Zero is success here, the reverse of the launcher slots that return 1 when they filled their
    // output.
    return 0;
}

bool mod_runtime_netplay_content_negotiation_on() { return PSXMorvekV4::mod_runtime_netplay_content_negotiation(); }

// Null means no profile at all, while "" means a profile that names no version; the two are kept
// apart for the client.
const char* profile_version() {
    const PSXModNetplayProfile* p = psx_mod_netplay_profile();
    return p ? (p->version ? p->version : "") : nullptr;
}

// Shared by the room chat and the server chat, so both show a line the same way. The caller has
// already checked both pointers.
void copy_chat(const PsxLobbyChatLine* l, MorvekLauncherCNetplayChatMessage* out) {
    *out = MorvekLauncherCNetplayChatMessage{};
    lobby_put(out->sender, l->name);
    lobby_put(out->message_id, l->message_id);
    lobby_put(out->account_id, l->account);
    lobby_put(out->text, l->text);
    out->own = l->own;
    out->system = l->system;
    out->sequence = int32_t(l->sequence);
}

// The launcher's settings that every seat must share; with content
// negotiation, the host's mod plan too (or why it could not be made).
PsxLobbyMatchSettings caps_from(const MorvekLauncherCSettings* s) {
    // With null settings, `turbo_loads` and `auto_skip_fmv` keep what `g_caps` holds. `valid` must
    // be set, since `lobby_fill_launch` refuses settings without it.
    PsxLobbyMatchSettings k = g_caps;
    k.valid = 1;
    if (s) {
        k.turbo_loads = s->turbo_loads != 0;
        k.auto_skip_fmv = s->skip_fmv != 0;
    }
    // A title's profile picks the picture shape every seat plays: its own
    // feature when it has one, else the settings' shape.
    const PSXModNetplayProfile* p = psx_mod_netplay_profile();
    if (p && p->aspect_modes) {
        // Modes are 0 for 4:3, 1 for 16:9 and 2 for 21:9. A negative index means the title has no
        // such feature of its own, and the mode then comes from the settings' ratio.
        int mode = title_netplay_feature_aspect_index();
        if (mode < 0) {
            const int64_t num = k.aspect_num, den = k.aspect_den;
            // Cross-multiplying compares ratios without division, so unreduced forms match: 32:18
            // gives 32 * 9 = 288 = 18 * 16, mode 1. A zero or negative term, or another shape,
            // gives mode 0. The 64-bit operands keep the products from overflowing.
            mode = num <= 0 || den <= 0 ? 0 : num * 9 == den * 21 ? 2 : num * 9 == den * 16 ? 1 : 0;
        }
        // If the profile refuses the mode, 4:3 is set in its place and `mode` follows, so the
        // ratio written below matches what the profile was told.
        if (!psx_mod_netplay_set_aspect(uint32_t(mode))) psx_mod_netplay_set_aspect(0), mode = 0;
        k.aspect_num = mode == 2 ? 21 : mode == 1 ? 16 : 4;
        k.aspect_den = mode == 0 ? 3 : 9;
    }
    // The result is dropped on purpose of the flow: failure stays in `g_plan_error`, and callers
    // about to publish these settings must ask `plan_refused` first.
    lobby_table_fill_mod_plan(k);
    return k;
}

// A room is not made nor started on a plan that failed: the player sees why.
bool plan_refused() {
    // Call it only after `caps_from`; before that it would judge the previous plan. On failure the
    // reason becomes the lobby's last error, which the launcher reads through its `last_error`
    // slot.
    if (g_plan_error.empty()) return false;
    psx_lobby_set_last_error(g_plan_error.c_str());
    return true;
}

// A room automatch opened comes without the settings a created room carries:
// its host publishes its own once, so the seats' ICE agents connect while
// they wait and the match can start.
void publish_automatch_room_caps() {
    // Runs on every pump, so this latch limits it to one attempt per room. Leaving the room, or no
    // longer being its host, rearms it.
    static bool published = false;
    if (!psx_lobby_in_room() || !psx_lobby_is_host() || !psx_lobby_automatch_room()) {
        published = false;
        return;
    }
    const PsxLobbyMatchSettings* room = psx_lobby_match_caps();
    if (published || (room && room->valid)) return;
    // Set before the plan is made, so a failing plan is reported once and not rebuilt on every
    // pump.
    published = true;
    // No settings record reaches the pump, so the room gets the choices held in `g_caps`.
    const PsxLobbyMatchSettings k = caps_from(nullptr);
    if (!plan_refused()) psx_lobby_set_match_caps(&k);
}

// A launch named in a hand-off record carries no bind (the room was joined
// by another process): each side binds the port the launch names for it.
std::string bind_of(const PsxLobbyJoinInfo& ji, bool host) {
    // A bind address from this process's own create or join wins; the rest applies only without
    // one.
    if (ji.bind_endpoint[0]) return ji.bind_endpoint;
    const char* own = host ? ji.host_endpoint : ji.guest_endpoint;
    // The last colon separates the port, so earlier colons in the address do no harm. A missing
    // colon gives port 0.
    const char* colon = std::strrchr(own, ':');
    const int port = colon ? std::atoi(colon + 1) : 0;
    return "0.0.0.0:" + std::to_string(port > 0 && port < 65536 && (host || ji.player_count <= 2) ? port : 0);
}

// The room's agreed launch as the start-up copies it: which seat each
// session slot drives (spectators drive none), endpoints, match settings.
int32_t lobby_fill_launch(void*, MorvekLauncherCNetplayLaunch* out) {
    // Each path that returns 0 leaves `out` untouched, because it is first written after the last
    // refusal.
    if (!out) return 0;
    const PsxLobbyJoinInfo& ji = *psx_lobby_join_info();
    const PsxLobbyMatchSettings& k = *psx_lobby_match_caps();
    // All three are needed: the join details, the room's settings, and a launch not yet cleared.
    if (!ji.valid || !k.valid || !psx_lobby_launch_pending()) return 0;
    const bool host = psx_lobby_is_host() != 0;
    bool spectator = ji.local_is_spectator != 0;
    int local_seat = ji.local_slot;
    // A host that spectates still runs its end of the session, so it goes on as seat 0 and skips
    // the spectator checks below.
    if (ji.host_spectates && host) local_seat = 0, spectator = false;
    // A spectator has no player slot and is reached through a relay slot, which must be above 0;
    // players keep 0.
    const int wire = spectator ? psx_lobby_local_wire_slot() : 0;
    if (spectator && wire <= 0) {
        std::fprintf(stderr,
                     "netplay: refusing to launch as a spectator - the host published no spectator relay slot (lobby "
                     "seat %d)\n",
                     ji.local_slot);
        return 0;
    }
    // Gathers the seats of the playing members, which the plan maps to session slots. `host_seat`
    // stays -1 when the host is not among them.
    int seats[8];
    int n = 0, host_seat = -1;
    const char* host_id = psx_lobby_host_player_id();
    const char* own_id = psx_lobby_player_id();
    if (spectator) local_seat = -1;
    for (int i = 0; i < psx_lobby_member_count(); ++i) {
        PsxLobbyMember m;
        // Spectators and seats outside 0 to 7 drive no slot. A member the client cannot return is
        // skipped, not treated as the end of the list.
        if (!psx_lobby_member_get(i, &m) || m.is_spectator || m.seat < 0 || m.seat > 7) continue;
        if (n < 8) seats[n++] = m.seat;
        // Empty ids are excluded first, or two unknown players would compare as equal. A match on
        // the own id replaces the seat taken from the join details, so the member list decides.
        if (host_id && *host_id && !std::strcmp(m.player_id, host_id)) host_seat = m.seat;
        if (!spectator && own_id && *own_id && !std::strcmp(m.player_id, own_id)) local_seat = m.seat;
    }
    NetplaySlotPlan plan;
    netplay_plan_session_slots(seats, n, host_seat, local_seat, host, plan);
    // Without a slot this peer's input would belong to nobody, so a player is refused here; for a
    // spectator a negative slot is expected.
    if (!spectator && plan.local_slot < 0) {
        std::fprintf(stderr, "netplay: this peer (seat %d) is not in the start's seat table - refusing to launch\n",
                     ji.local_slot);
        return 0;
    }
    *out = MorvekLauncherCNetplayLaunch{};
    out->active = 1;
    out->reserved_port = -1;
    // The two cases differ in meaning: a player gets its session slot from the plan, a spectator
    // its lobby slot.
    out->local_slot = spectator ? ji.local_slot : plan.local_slot;
    out->spectator = spectator;
    out->spectator_wire_slot = wire;
    lobby_put(out->host_endpoint, bind_of(ji, host).c_str());
    lobby_put(out->guest_endpoint, ji.peer_endpoint);
    // A session id that is zero or negative becomes 1, so the launch never carries 0.
    out->session_id = ji.session_id > 0 ? uint32_t(ji.session_id) : 1u;
    out->input_delay = k.input_delay;
    // Held to 2 through 16, as in `input_prediction_set`, because these settings came from the
    // room and not from this copy's page: 0 becomes 2 and 20 becomes 16.
    out->input_prediction = k.input_prediction < 2 ? 2 : k.input_prediction > 16 ? 16 : k.input_prediction;
    const int players = ji.host_spectates ? 3 : 2;
    out->plan_slot_count = plan.slot_count;
    // The larger of the two counts wins: two planned slots with a spectating host give 3, four
    // planned slots give 4. `plan_slot_count` keeps the plan's own number.
    out->slot_count = players < plan.slot_count ? plan.slot_count : players;
    out->plan_occupied_mask = int32_t(plan.occupied_mask);
    out->plan_valid = 1;
    out->plan_host_seat = plan.host_seat;
    for (int i = 0; i < 8; ++i) out->plan_slot_seats[i] = plan.seat_of_slot[i];
    // The host relay and ICE carry the traffic themselves, so either one turns the forced input
    // relay off.
    const bool transport = ji.host_relay_transport || ji.ice_transport;
    out->force_input_relay = k.force_input_relay && !transport;
    // Host and guest sharing one endpoint means both were pointed at the same relay, so relaying
    // is switched on even if the settings did not ask for it.
    if (!transport && ji.host_endpoint[0] && !std::strcmp(ji.host_endpoint, ji.guest_endpoint)) {
        if (!out->force_input_relay)
            std::fprintf(stderr, "psxmorvek: launch force_input_relay inferred (host_endpoint==guest_endpoint=%s)\n",
                         ji.host_endpoint);
        out->force_input_relay = 1;
    }
    out->force_turn = k.force_turn != 0;
    out->rollback = k.rollback != 0;
    out->guest_memcard_active = k.guest_memcard_active != 0;
    out->host_relay = ji.host_relay_transport != 0;
    out->ice_hub = ji.relay_via_ice != 0;
    out->spectator_relay = ji.host_spectates != 0;
    // The BIOS the room settled travels with its settings; the session boots it.
    if (k.session_bios[0]) lobby_table_set_session_bios(k.session_bios, k.session_bios_crc);
    return 1;
}

// A guest's seat is ready once its copy can run the room's match (the
// launcher tells every frame); the lobby hears a change, again every 2 s
// until its room state shows it.
void content_ready_set(void*, int32_t ready) {
    // -1 means nothing has been sent in this room, so neither 0 nor 1 is mistaken for a repeat.
    static int sent = -1;
    static std::chrono::steady_clock::time_point sent_at;
    static bool host_told = false;
    if (!psx_lobby_in_room()) host_told = false;
    // A host tells its room once which BIOS it offers, its readiness as it
    // stands, so the guests' pages can say what the session boots.
    if (psx_lobby_in_room() && psx_lobby_is_host() && !host_told && !psx_lobby_launch_pending()) {
        // The offer goes to the client first because it travels with the next ready message.
        // `host_told` is set only when that message was accepted; otherwise the next call tries
        // again.
        lobby_table_refresh_bios_offer(g_bios_path.c_str());
        host_told = psx_lobby_set_ready(psx_lobby_local_ready()) == 0;
    }
    if (!psx_lobby_in_room() || psx_lobby_is_host() || psx_lobby_launch_pending() || psx_lobby_local_is_spectator()) {
        // Forgetting the last value lets the first report in the next room go out without waiting.
        sent = -1;
        return;
    }
    // The launcher's word alone is not enough: a guest still missing mods of the room counts as
    // not ready.
    const int want = ready && psx_lobby_need_mods_count() == 0 ? 1 : 0;
    const auto now = std::chrono::steady_clock::now();
    // Nothing is sent when the lobby already shows the value, or when the same value went out
    // under 2 s ago. If 1 was sent at 0 s and the lobby still shows 0, a call at 1.5 s waits and
    // one at 2.1 s sends again; a changed value goes at once.
    if (want == (psx_lobby_local_ready() ? 1 : 0) || (want == sent && now - sent_at < std::chrono::seconds(2))) return;
    lobby_table_refresh_bios_offer(g_bios_path.c_str());
    // Recorded only on success, so a failed send is retried on the next call without the 2 s wait.
    if (psx_lobby_set_ready(want) == 0) sent = want, sent_at = now;
}

// The lambdas capture nothing, which lets them convert to the table's plain function pointers.
// List getters return 0 for a missing entry or a null output and clear the record before filling
// it, so fields not named here read as zero.
void fill_lobby_table() {
    MorvekLauncherCNetplayCallbacks& t = g_lobby_table;
    t.default_url = [](void*) -> const char* { return psx_lobby_default_url(); };
    t.set_lobby_url = [](void*, const char* url) { g_url = url ? url : ""; };
    t.connect = [](void*) { psx_lobby_connect(g_url.empty() ? nullptr : g_url.c_str()); };
    t.connected = [](void*) -> int32_t { return psx_lobby_connected(); };
    t.connecting = [](void*) -> int32_t { return psx_lobby_connecting(); };
    t.pump = [](void*) {
        // The client is pumped first so the room state tested next includes what just arrived.
        psx_lobby_pump();
        publish_automatch_room_caps();
    };
    t.set_player_name = [](void*, const char* name) { psx_lobby_set_display_name(name); };
    t.player_name = [](void*) -> const char* { return psx_lobby_display_name(); };
    t.request_list = [](void*) { psx_lobby_request_list(); };
    t.list_count = [](void*) -> int32_t { return psx_lobby_room_count(); };
    t.list_get = [](void*, int32_t i, MorvekLauncherCNetplayLobby* out) -> int32_t {
        const PsxLobbyRoom* r = psx_lobby_room(i);
        if (!r || !out) return 0;
        *out = MorvekLauncherCNetplayLobby{};
        lobby_put(out->target, r->lobby_id);
        lobby_put(out->name, r->name);
        out->players = r->player_count;
        out->max_players = r->max_slots;
        out->locked = r->has_password;
        out->latency_ms = r->rtt_ms;
        lobby_put(out->country, r->host_country);
        out->spectators_allowed = r->allow_spectators;
        out->spectators_max = r->max_spectators;
        out->spectators = r->spectator_count;
        return 1;
    };
    t.in_lobby = [](void*) -> int32_t { return psx_lobby_in_room(); };
    t.local_ready = [](void*) -> int32_t { return psx_lobby_local_ready(); };
    t.all_ready = [](void*) -> int32_t { return psx_lobby_all_ready(); };
    t.last_error = [](void*) -> const char* { return psx_lobby_last_error(); };
    t.clear_last_error = [](void*) { psx_lobby_set_last_error(nullptr); };
    t.chat_send = [](void*, const char* text) -> int32_t { return psx_lobby_send_chat(text); };
    t.chat_count = [](void*) -> int32_t { return psx_lobby_chat_count(); };
    t.chat_get = [](void*, int32_t i, MorvekLauncherCNetplayChatMessage* out) -> int32_t {
        const PsxLobbyChatLine* l = psx_lobby_chat_line(i);
        if (!l || !out) return 0;
        copy_chat(l, out);
        return 1;
    };
    t.server_chat_send = [](void*, const char* text) -> int32_t { return psx_lobby_send_server_chat(text); };
    t.chat_report = [](void*, const char* const* ids, int32_t n, const char* reason, const char* note) -> int32_t {
        return psx_lobby_report_chat(ids, n, reason, note);
    };
    t.set_blocks = [](void*, const char* blocked) { psx_lobby_set_blocks(blocked); };
    t.server_chat_count = [](void*) -> int32_t { return psx_lobby_server_chat_count(); };
    t.server_chat_get = [](void*, int32_t i, MorvekLauncherCNetplayChatMessage* out) -> int32_t {
        const PsxLobbyChatLine* l = psx_lobby_server_chat_line(i);
        if (!l || !out) return 0;
        copy_chat(l, out);
        return 1;
    };
    t.online_count = [](void*) -> int32_t { return psx_lobby_online_count(); };
    t.online_get = [](void*, int32_t i, MorvekLauncherCNetplayOnlinePlayer* out) -> int32_t {
        const PsxLobbyOnline* p = psx_lobby_online(i);
        if (!p || !out) return 0;
        *out = MorvekLauncherCNetplayOnlinePlayer{};
        lobby_put(out->name, p->display_name);
        lobby_put(out->account_id, p->account);
        lobby_put(out->country, p->country);
        lobby_put(out->room_name, p->lobby_name);
        out->in_room = p->lobby_id[0] != 0;
        out->hosting = p->hosting;
        out->is_me = !std::strcmp(p->display_name, psx_lobby_display_name());
        return 1;
    };
    t.create = [](void*, const char* name, char* endpoint, const char* password, const MorvekLauncherCSettings* s,
                  int32_t lan, int32_t max_players) -> int32_t {
        if (lan) return -1;  // LAN rooms are the LAN lobby's
        // Remembered even if the creation fails below, so later BIOS offers use the newest choice.
        if (s) g_bios_path = s->bios_path;
        psx_lobby_set_max_slots(max_players);
        // The plan is made and checked before the room exists, so no guest can enter a room whose
        // mods could not be described. The mod offer follows, still ahead of the create call.
        const PsxLobbyMatchSettings k = caps_from(s);
        if (plan_refused()) return -1;
        if (mod_runtime_netplay_content_negotiation_on()) lobby_table_refresh_mod_offer();
        return psx_lobby_create(name, nullptr, nullptr, password, endpoint, &k);
    };
    t.join = [](void*, const char* target, const char* password, char* bind) -> int32_t {
        return psx_lobby_join(target, password, bind);
    };
    t.member_count = [](void*) -> int32_t { return psx_lobby_member_count(); };
    t.member_get = [](void*, int32_t i, MorvekLauncherCNetplayMember* out) -> int32_t {
        PsxLobbyMember m;
        if (!out || !psx_lobby_member_get(i, &m)) return 0;
        *out = MorvekLauncherCNetplayMember{};
        out->seat = m.seat;
        lobby_put(out->name, m.display_name);
        lobby_put(out->account_id, m.account);
        out->ready = m.ready;
        out->is_host = psx_lobby_member_is_host(&m);
        out->rtt_ms = psx_lobby_member_latency_ms(m.seat);
        // Compared by id, since display names need not be unique; an empty id is never local.
        out->is_local = m.player_id[0] && !std::strcmp(m.player_id, psx_lobby_player_id());
        out->bios_reported = m.bios_offer;
        out->has_scph_dump = m.can_scph1001;
        out->prefers_openbios = m.prefer_openbios;
        lobby_put(out->bios_file, m.bios_file);
        out->bios_file_crc = m.bios_file_crc;
        out->spectator = m.is_spectator;
        out->memcard_capable = m.memcard_offer;
        out->memcard_present = m.has_card;
        out->memcard_offered = m.share_card;
        lobby_put(out->country, m.country);
        return 1;
    };
    t.set_ready = [](void*, int32_t ready) {
        // Ready carries the BIOS offer, so it is refreshed first.
        lobby_table_refresh_bios_offer(g_bios_path.c_str());
        psx_lobby_set_ready(ready);
    };
    t.request_start = [](void*, const MorvekLauncherCSettings* s) -> int32_t {
        if (s) g_bios_path = s->bios_path;
        lobby_table_refresh_bios_offer(g_bios_path.c_str());
        // Settings are built anew, not reused from the room's creation, so changes to the pages or
        // mods since then are part of the start.
        const PsxLobbyMatchSettings k = caps_from(s);
        if (plan_refused()) return -1;
        return psx_lobby_request_start(&k);
    };
    t.launch_pending = [](void*) -> int32_t { return psx_lobby_launch_pending(); };
    t.clear_launch_pending = [](void*) { psx_lobby_clear_launch_pending(); };
    t.fill_launch = lobby_fill_launch;
    t.leave = [](void*, int32_t) { psx_lobby_leave(); };
    t.is_host = [](void*) -> int32_t { return psx_lobby_is_host(); };
    t.move_member = [](void*, int32_t from, int32_t to) -> int32_t { return psx_lobby_move_member(from, to); };
    t.kick_member = [](void*, int32_t seat) -> int32_t { return psx_lobby_kick(seat); };
    t.seat_move_self = [](void*, int32_t seat) -> int32_t { return psx_lobby_seat_move_self(seat); };
    t.seat_swap_request = [](void*, int32_t seat) -> int32_t { return psx_lobby_seat_swap_request(seat); };
    t.seat_swap_incoming = [](void*, char* name, size_t size, int32_t* seat) -> int32_t {
        // Stays -1 if the client names no seat, so the caller never reads an unset value.
        int from = -1;
        const int r = psx_lobby_seat_swap_incoming(name, size, &from);
        if (seat) *seat = from;
        return r;
    };
    t.seat_swap_respond = [](void*, int32_t accept) -> int32_t { return psx_lobby_seat_swap_respond(accept); };
    t.seat_swap_outgoing = [](void*) -> int32_t { return psx_lobby_seat_swap_outgoing(); };
    t.seat_swap_clear = [](void*) { psx_lobby_seat_swap_clear(); };
    t.input_delay_get = [](void*) -> int32_t { return g_caps.input_delay; };
    // Clamped to 0 through 20 frames: -3 becomes 0 and 35 becomes 20. It reaches a room only with
    // the next settings built from `g_caps`.
    t.input_delay_set = [](void*, int32_t f) { g_caps.input_delay = f < 0 ? 0 : f > 20 ? 20 : f; };
    t.rollback_get = [](void*) -> int32_t { return g_caps.rollback; };
    t.rollback_set = [](void*, int32_t on) { g_caps.rollback = on != 0; };
    t.input_prediction_set = [](void*, int32_t f) { g_caps.input_prediction = f < 2 ? 2 : f > 16 ? 16 : f; };
    t.relay_host_set = [](void*, int32_t on) {
        // Stored twice: the client's preference and the settings sent with the room have to agree.
        psx_lobby_set_relay_host_pref(on);
        g_caps.relay_host = on != 0;
    };
    t.content_ready_set = content_ready_set;
    t.relay_via_ice_get = [](void*) -> int32_t { return psx_lobby_relay_via_ice_pref(); };
    // The room's settings carry the choice: its create and start name the relay.
    // `[netplay] relay_via_ice = false` keeps every room on the host's port.
    t.relay_via_ice_set = [](void*, int32_t on) {
        on = on && g_relay_via_ice_setting;
        psx_lobby_set_relay_via_ice_pref(on);
        g_caps.relay_via_ice = on != 0;
    };
    t.ingest_launch = [](void*, const char* record, char* message, size_t size) -> int32_t {
        return psx_lobby_ingest_record(record, message, size);
    };
    t.automatch_offered = [](void*) -> int32_t {
        // Asking whether automatch is offered also requests the rulesets, so the answer can turn
        // positive on a later call once they have arrived.
        psx_lobby_automatch_request_rulesets();
        return psx_lobby_automatch_available();
    };
    t.automatch_ruleset_count = [](void*) -> int32_t { return psx_lobby_automatch_ruleset_count(); };
    t.automatch_ruleset_get = [](void*, int32_t i, MorvekLauncherCNetplayRuleset* out) -> int32_t {
        PsxLobbyRuleset r;
        if (!out || !psx_lobby_automatch_ruleset_get(i, &r)) return 0;
        *out = MorvekLauncherCNetplayRuleset{};
        lobby_put(out->id, r.id);
        lobby_put(out->name, r.label);
        lobby_put(out->description, r.caps_summary);
        lobby_put(out->release, r.game_version);
        out->players = r.max_slots;
        // The first ruleset in the client's order is the default.
        out->is_default = i == 0;
        return 1;
    };
    t.automatch_queue = [](void*, const char* ruleset) -> int32_t {
        return psx_lobby_automatch_queue(ruleset, 0, nullptr);
    };
    t.automatch_cancel = [](void*) { psx_lobby_automatch_cancel(); };
    t.automatch_state = [](void*) -> int32_t { return psx_lobby_automatch_state(); };
    t.automatch_queued_secs = [](void*) -> int32_t { return psx_lobby_automatch_queued_secs(); };
    t.automatch_pool = [](void*) -> int32_t { return psx_lobby_automatch_pool(); };
    t.automatch_found_get = [](void*, MorvekLauncherCNetplayFound* out) -> int32_t {
        PsxLobbyFound f;
        if (!out || !psx_lobby_automatch_found_get(&f)) return 0;
        *out = MorvekLauncherCNetplayFound{};
        lobby_put(out->opponent, f.opponent_discord);
        lobby_put(out->handle, f.opponent_handle);
        lobby_put(out->country, f.opponent_country);
        lobby_put(out->queue, f.ruleset_label);
        out->latency_ms = f.est_rtt_ms;
        out->seconds_left = f.seconds_to_answer;
        return 1;
    };
    t.automatch_accept = [](void*, int32_t accept) { psx_lobby_automatch_accept(accept); };
    t.automatch_error = [](void*) -> const char* { return psx_lobby_automatch_error(); };
}

}  // namespace

// The address is fixed for the whole run, but the slots are filled only by `lobby_table_route`.
MorvekLauncherCNetplayCallbacks* lobby_table() { return &g_lobby_table; }

PsxLobbyBiosOffer lobby_table_bios_offer(const char* bios_path, const std::filesystem::path& exe_dir,
                                         const std::filesystem::path& remembered) {
    // Starts with no retail image and a preference for the open BIOS; the steps below only add the
    // image and withdraw the preference.
    PsxLobbyBiosOffer o{1, psx_bios_bundled() ? 1 : 0, 0, 1, 0, {}, 0};
    const std::string given = bios_path ? bios_path : "";
    std::filesystem::path candidates[3];
    // Order is priority: the given path, the remembered one, then one found nearby. An empty entry
    // fails the `retail` test and is passed over.
    if (!given.empty()) candidates[0] = resolve_bios_path_from(given, exe_dir);
    candidates[1] = remembered;
    candidates[2] = discover_retail_bios_near(exe_dir);
    // A retail image counts when it is one of the known models' dumps.
    auto retail = [](const std::filesystem::path& p, uint32_t* crc) {
        std::error_code ec;
        // The `error_code` form keeps an unreadable path from throwing; it just does not count.
        if (p.empty() || !std::filesystem::is_regular_file(p, ec)) return false;
        uint64_t size = 0;
        const PsxBiosBackend* b = bios_backend_for_file(p, crc, &size);
        // The bundled BIOS is excluded so it cannot pass as a player's dump, and CRC and size must
        // both fit a known model.
        return b && b != psx_bios_bundled() && psx_known_bios_model(*crc, size);
    };
    for (const std::filesystem::path& c : candidates) {
        uint32_t crc = 0;
        if (!retail(c, &crc)) continue;
        // The search ends at the first retail image even when this build has no selectable BIOS;
        // the offer then names none.
        if (psx_bios_has_selectable()) o.can_scph1001 = 1, o.retail_crc = crc;
        break;
    }
    uint32_t own = 0;
    // Only the player's own choice changes the preference. If the given path is no known dump but
    // one lies nearby, the offer includes that dump and still prefers the open BIOS.
    if (retail(!given.empty() ? candidates[0] : remembered, &own)) o.prefer_openbios = 0;
    // With a retail image and no open BIOS, the preference would name something this copy cannot
    // boot.
    if (!o.can_openbios && o.can_scph1001) o.prefer_openbios = 0;
    // Without a built-in OpenBIOS the session boots the player's own image
    // (as the start-up picks it: the given one, bios.cfg's, the boot ROM
    // beside the program); the offer names it.
    if (o.prefer_openbios && !o.can_openbios) {
        const std::filesystem::path boots = !given.empty()        ? candidates[0]
                                            : !remembered.empty() ? remembered
                                                                  : exe_dir / "bootrom.rom";
        std::error_code ec;
        uint32_t crc = 0;
        uint64_t size = 0;
        if (!boots.empty() && std::filesystem::is_regular_file(boots, ec)) {
            bios_backend_for_file(boots, &crc, &size);
            const std::string name = boots.filename().string();
            // The name must fit with its terminator. A longer one is left out, not cut, since a
            // shortened name would point to another file; an empty file is not named either.
            if (size > 0 && name.size() < sizeof o.file) {
                std::memcpy(o.file, name.c_str(), name.size() + 1);
                o.file_crc = crc;
            }
        }
    }
    return o;
}

PsxLobbyBiosOffer lobby_table_own_bios_offer(const char* bios_path) {
    const std::filesystem::path exe = PSXMorvekV4::host_module_path(4096);
    const std::string argv0 = exe.string();
    // Null falls back to the remembered choice, but "" counts as given and means no path, which
    // leaves the one cached in `bios.cfg` and the search.
    return lobby_table_bios_offer(bios_path ? bios_path : g_bios_path.c_str(), exe.parent_path(),
                                  read_cached_path(argv0.c_str(), "bios.cfg"));
}

void lobby_table_refresh_bios_offer(const char* bios_path) {
    const PsxLobbyBiosOffer o = lobby_table_own_bios_offer(bios_path);
    psx_lobby_set_bios_offer(&o);
}

void lobby_table_set_session_bios(const char* token, uint32_t crc) {
    const bool retail = token && !std::strcmp(token, "scph1001");
    // Null and unknown tokens both clear the choice. For "openbios" the CRC is passed as 0
    // whatever the caller gave, as it only identifies a retail image.
    if (!retail && !(token && !std::strcmp(token, "openbios"))) return netplay_set_session_bios("", 0);
    netplay_set_session_bios(token, retail ? crc : 0);
}

PsxLobbyMatchSettings lobby_table_match_settings(const MorvekLauncherCSettings* settings) {
    return caps_from(settings);
}

// Set it before any room is created or started; plans already made are not redone.
void lobby_table_set_disc(const std::string& disc) { g_disc = disc; }

bool lobby_table_fill_mod_plan(PsxLobbyMatchSettings& caps) {
    // Cleared even when negotiation is off, so an old failure cannot make `plan_refused` block a
    // room that needs no plan.
    g_plan_error.clear();
    if (!PSXMorvekV4::mod_runtime_netplay_content_negotiation()) return true;
    return netplay_fill_mod_plan(caps, PSXMorvekV4::mod_runtime_launcher_provider(), g_disc, g_plan_error);
}

const std::string& lobby_table_mod_plan_error() { return g_plan_error; }

void lobby_table_refresh_mod_offer() {
    if (!PSXMorvekV4::mod_runtime_netplay_content_negotiation()) return;
    const PsxLobbyModOffer o = netplay_mod_offer(PSXMorvekV4::mod_runtime_launcher_provider());
    // Null takes the place of an offer that is not valid, so the client is not handed a
    // half-filled one.
    psx_lobby_set_mod_offer(o.valid ? &o : nullptr);
}

MorvekLauncherCNetplayCallbacks* lobby_table_route(const PSXMorvekV4::UserSettings& s, const char* title_name) {
    // Static, so the pointer given to the client outlives this call.
    static const PsxLobbyServices services{settle_bios, profile_version};
    psx_lobby_set_services(&services);
    psx_lobby_set_game_identity(title_name, KESTRAVO_VERSION);
    psx_lobby_set_default_url(s.has_lobby_url ? s.lobby_url.c_str() : "");
    // Relaying over ICE is allowed unless the settings turn it off explicitly.
    g_relay_via_ice_setting = !s.has_relay_via_ice || s.relay_via_ice;
    if (s.has_player_name && !s.player_name.empty()) psx_lobby_set_display_name(s.player_name.c_str());
    // A null `pump` marks the table as unfilled. Later calls pass on the title and settings again
    // but skip this block, which keeps the choices already made in `g_caps`. The link is opened
    // last because it receives the finished table.
    if (!g_lobby_table.pump) {
        psx_lobby_match_settings_reset(&g_caps);
        fill_lobby_table();
        netplay_lobby_link_open(&g_lobby_table);
    }
    return &g_lobby_table;
}

bool lobby_table_offer(const PSXMorvekV4::UserSettings& s, const char* title_name) {
    // Runs before either refusal, so the table is usable through `lobby_table` even when this
    // returns false.
    lobby_table_route(s, title_name);
    if (launcher_netplay_table() && launcher_netplay_table() != &g_lobby_table) return false;
    // The address is read back from the client and not from `s`, because the settings are not its
    // only source.
    if (!*psx_lobby_default_url()) return false;
    launcher_register_netplay_table(&g_lobby_table);
    return true;
}
