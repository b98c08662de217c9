// A lobby player for process tests: runs the steps of its arguments against
// a lobby server, pumping the client every 16 ms, and prints the room record
// as one JSON line after each step.
//   connect=URL,NAME  create=NAME,BIND[,caps|ice|turn]  join=ID|first,BIND  ready
//   start  chat=TEXT  list  automatch=RULESET  accept  leave  wait=KIND
//   login  sign_out  handle=H  secret=PATH  sleep=MS  game=NAME,VERSION
//   moderate=ID,LEVEL (moderation.ini beside the secret, else here; the
//   blocked ids go to the server)  report=ID|last (a room chat line)
// KIND: connected upgraded refused rooms in_room members2 all_ready launch error
// found automatch_room automatch_rtt room_rtt disconnected ice rtt path chat
// signed_in signed_out relay_path (the host relay's probe answered). A
// wait gives up after 10 s, or the seconds of wait=KIND,S (exit 1). The record carries each member's
// latency, the relay and ICE status texts and the reported path.
#include <nlohmann/json.hpp>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <thread>

#include "mnet_account.h"
#include "mnet_ice.h"
#include "mnet_moderation.h"
#include "mnet_services.h"
#include "psx_host_options.h"
#include "psx_lobby.h"
#include "psx_netplay_texts.h"

using nlohmann::json;

namespace {

// Translates the lobby's BIOS entries into seats for netplay_bios_settle() and its result back
// into a token and a CRC. Returns 0 when settled and 1 when refused; on a refusal token and crc
// stay untouched and `refusal` gets the reason, if there is room for one.
int settle(const PsxLobbyBiosEntry* e, int n, char* token, size_t ts, uint32_t* crc, char* refusal, size_t rs) {
    NetplayBiosSeat seats[16]{};
    // Clamped to the 16 seats of the array, so a negative n counts as none and 20 as 16.
    const size_t count = n < 0 ? 0 : n > 16 ? 16 : size_t(n);
    for (size_t i = 0; i < count; ++i)
        seats[i] = {e[i].valid,           e[i].can_openbios, e[i].can_scph1001,
                    e[i].prefer_openbios, e[i].retail_crc,   e[i].is_host};
    NetplayBiosSettlement s{};
    netplay_bios_settle(&s, seats, count);
    if (s.choice == 2) {
        if (refusal && rs) netplay_bios_describe_refusal(&s, seats, count, refusal, rs);
        return 1;
    }
    std::snprintf(token, ts, "%s", netplay_bios_token(s.choice));
    *crc = s.retail_crc;
    return 0;
}

const char* no_profile() { return nullptr; }

// Takes a snapshot of the whole client state, so the test that reads the line can check any field
// after any step without asking again.
json record(const std::string& step) {
    const PsxLobbyJoinInfo* ji = psx_lobby_join_info();
    json members = json::array();
    for (int i = 0; i < psx_lobby_member_count(); ++i) {
        PsxLobbyMember m;
        // A seat that can't be read is left out, so `members` may be shorter than the member
        // count.
        if (psx_lobby_member_get(i, &m))
            members.push_back({{"seat", m.seat},
                               {"name", m.display_name},
                               {"ready", m.ready != 0},
                               {"rtt", psx_lobby_member_latency_ms(m.seat)}});
    }
    json chat = json::array();
    for (int i = 0; i < psx_lobby_chat_count(); ++i) chat.push_back(psx_lobby_chat_line(i)->text);
    // Two parallel arrays: room_rtts[i] belongs to rooms[i].
    json rooms = json::array(), room_rtts = json::array();
    for (int i = 0; i < psx_lobby_room_count(); ++i) {
        rooms.push_back(psx_lobby_room(i)->lobby_id);
        room_rtts.push_back(psx_lobby_room(i)->rtt_ms);
    }
    // Both buffers start as empty strings, so the record gets valid text even if a call writes
    // nothing into them.
    char caps[9700] = "";
    char relay[1024] = "";
    psx_lobby_relay_status_text(relay, sizeof relay);
    psx_lobby_encode_match_caps(caps, sizeof caps, psx_lobby_match_caps());
    return {{"step", step},
            {"connected", psx_lobby_connected()},
            {"connecting", psx_lobby_connecting()},
            {"upgraded", psx_lobby_upgraded()},
            {"player_id", psx_lobby_player_id()},
            {"in_room", psx_lobby_in_room()},
            {"is_host", psx_lobby_is_host()},
            {"members", members},
            {"all_ready", psx_lobby_all_ready()},
            {"chat", chat},
            {"last_error", psx_lobby_last_error()},
            {"launch_pending", psx_lobby_launch_pending()},
            {"bind", ji->bind_endpoint},
            {"peer", ji->peer_endpoint},
            {"host_endpoint", ji->host_endpoint},
            {"guest_endpoint", ji->guest_endpoint},
            {"session_id", ji->session_id},
            {"match_caps", caps},
            {"rooms", rooms},
            {"room_rtts", room_rtts},
            {"automatch_state", psx_lobby_automatch_state()},
            {"automatch_error", psx_lobby_automatch_error()},
            {"automatch_room", psx_lobby_automatch_room()},
            {"automatch_rtt", psx_lobby_automatch_rtt_ms()},
            {"ice_connected", psx_lobby_ice_connected_count()},
            {"ice_handover", psx_lobby_ice_handover_ready()},
            {"ice_error", psx_lobby_ice_launch_error()},
            {"relay_status", relay},
            {"path_reported", psx_lobby_path_reported()},
            {"account_state", mnet_account_state()},
            {"account_handle", mnet_account_handle()}};
}

// Pumps before it looks at the clock, so even 0 ms gives one round. With 16 ms of sleep per round,
// 32 ms gives at most two.
void pump_ms(int ms) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    do {
        mnet_account_pump();
        psx_lobby_pump();
        std::this_thread::sleep_for(std::chrono::milliseconds(16));
    } while (std::chrono::steady_clock::now() < end);
}

// Pumps until the condition named by `kind` holds. False means time ran out or the kind is
// unknown; the caller treats both as a failed wait.
bool wait_for(const std::string& kind, int seconds) {
    // Declared before the table because the "found" entry captures it by reference.
    PsxLobbyFound found;
    const std::map<std::string, std::function<bool()>> kinds = {
        {"connected", [] { return psx_lobby_upgraded() && *psx_lobby_player_id(); }},
        {"refused", [] { return !psx_lobby_connected() && !psx_lobby_connecting(); }},
        {"disconnected", [] { return !psx_lobby_connected(); }},
        {"rooms", [] { return psx_lobby_room_count() > 0; }},
        {"room_rtt", [] { return psx_lobby_room_count() > 0 && psx_lobby_room(0)->rtt_ms >= 0; }},
        {"automatch_rtt", [] { return psx_lobby_automatch_rtt_ms() >= 0; }},
        {"in_room", [] { return psx_lobby_in_room() != 0; }},
        {"members2", [] { return psx_lobby_member_count() >= 2; }},
        {"all_ready", [] { return psx_lobby_all_ready() == 1; }},
        {"launch", [] { return psx_lobby_launch_pending() || *psx_lobby_last_error(); }},
        {"ice", [] { return psx_lobby_ice_connected_count() > 0; }},
        {"error", [] { return *psx_lobby_last_error() != 0; }},
        {"rtt",
         [] {
             // One member with a latency of 0 or more is enough; a negative value doesn't count as
             // measured.
             for (int i = 0; i < psx_lobby_member_count(); ++i) {
                 PsxLobbyMember m;
                 if (psx_lobby_member_get(i, &m) && psx_lobby_member_latency_ms(m.seat) >= 0) return true;
             }
             return false;
         }},
        {"path", [] { return *psx_lobby_path_reported() != 0; }},
        {"chat", [] { return psx_lobby_chat_count() > 0; }},
        {"signed_in", [] { return mnet_account_state() == 2; }},
        {"signed_out", [] { return mnet_account_state() == 0 || mnet_account_state() == 3; }},
        {"rulesets", [] { return psx_lobby_automatch_available() == 1; }},
        {"found", [&] { return psx_lobby_automatch_found_get(&found) == 1; }},
        {"automatch_room", [] { return psx_lobby_automatch_room() == 1 && psx_lobby_in_room(); }},
        {"relay_path",
         [] {
             MNetHostRelayStatus st;
             return psx_lobby_host_relay_status(&st) && st.mode == 2 && st.path[0];
         }},
    };
    const auto it = kinds.find(kind);
    if (it == kinds.end()) return false;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    int tick = 0;
    // The condition is tested right after pumping, so news that has just arrived ends the wait
    // without another sleep.
    while (std::chrono::steady_clock::now() < end) {
        mnet_account_pump();
        psx_lobby_pump();
        if (it->second()) return true;
        // Room lists and their round-trip times need fresh requests, so every 12th round, after
        // about 200 ms, asks again. For other kinds tick doesn't move and nothing is sent.
        if ((kind == "rooms" || kind == "room_rtt") && ++tick % 12 == 0) psx_lobby_request_list();
        std::this_thread::sleep_for(std::chrono::milliseconds(16));
    }
    return false;
}

// Returns the i-th comma-separated field, counted from 0, or an empty string if there are fewer.
// For "a,b,c" and i = 1, `at` moves to 2, the next comma is at 3, and "b" comes back. There is no
// escaping, so a field can't hold a comma.
std::string part(const std::string& v, int i) {
    size_t at = 0;
    for (int k = 0; k < i; ++k) {
        at = v.find(',', at);
        if (at == std::string::npos) return {};
        ++at;
    }
    const size_t end = v.find(',', at);
    return v.substr(at, end == std::string::npos ? std::string::npos : end - at);
}

}  // namespace

// Steps run strictly in the order of the arguments and share one client, so later ones build on
// the state earlier ones left: a join=first, for one, needs a room list that has already arrived.
int main(int argc, char** argv) {
    // The program hands these from its environment; so does this player.
    for (const char* name :
         {"MNET_HOST_ICE_BIND", "MNET_HOST_ICE_NO_STUN", "MNET_CHAT_FILTER", "PSX_NET_ALLOW_STUN_ONLY"})
        if (const char* v = std::getenv(name)) psx_host_option_set(name, v);
    // Static, so the pointer handed to the lobby stays good for the whole run.
    static const PsxLobbyServices services{settle, no_profile};
    psx_lobby_set_services(&services);
    // The waiting room's ICE agents run on libnice, as in the program.
    mnet_ice_attach_backend(mnet_ice_libnice_backend());
    psx_lobby_set_game_identity("Kestravo", "1.0");
    psx_lobby_set_disc_fp("00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff");
    const PsxLobbyBiosOffer bios{1, 1, 0, 1, 0};
    // Set by the secret step and read by moderate, so secret has to come first if moderation.ini
    // is to lie beside it.
    std::string secret_dir;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // Splits at the first "=" only, so a value may contain more of them, as in a URL with a
        // query. A step without one gets an empty value.
        const size_t eq = arg.find('=');
        const std::string step = arg.substr(0, eq), v = eq == std::string::npos ? "" : arg.substr(eq + 1);
        int rc = 0;
        if (step == "connect") {
            // The name is set before connecting, so it is in place when the client introduces
            // itself.
            psx_lobby_set_display_name(part(v, 1).c_str());
            // The account follows the lobby's address, as in the program.
            mnet_account_init(part(v, 0).c_str());
            rc = psx_lobby_connect(part(v, 0).c_str());
        } else if (step == "game") {
            psx_lobby_set_game_identity(part(v, 0).c_str(), part(v, 1).c_str());
        } else if (step == "secret") {
            mnet_account_set_secret_path(v.c_str());
            // Keeps the directory part: "/tmp/a/secret" gives "/tmp/a". A bare file name gives an
            // empty string, which moderate turns into ".".
            secret_dir = v.substr(0, v.rfind('/') == std::string::npos ? 0 : v.rfind('/'));
        } else if (step == "moderate") {
            morvek_moderation_load(secret_dir.empty() ? "." : secret_dir.c_str());
            morvek_moderation_set(part(v, 0).c_str(), "", std::atoi(part(v, 1).c_str()));
            char blocked[4096];
            // The list is built after the new level is set, so the server gets the state that
            // includes this change.
            morvek_moderation_blocked_list(blocked, sizeof blocked);
            rc = psx_lobby_set_blocks(blocked);
        } else if (step == "report") {
            std::string id = v;
            if (v == "last" && psx_lobby_chat_count() > 0)
                id = psx_lobby_chat_line(psx_lobby_chat_count() - 1)->message_id;
            // Points into `id`, which must stay alive and unchanged until the report call returns.
            const char* ids[] = {id.c_str()};
            rc = psx_lobby_report_chat(ids, 1, "spam", "said twice");
        } else if (step == "login") {
            rc = mnet_account_login_begin();
        } else if (step == "sign_out") {
            rc = mnet_account_sign_out();
        } else if (step == "handle") {
            rc = mnet_account_set_handle(v.c_str());
        } else if (step == "create") {
            PsxLobbyMatchSettings caps;
            psx_lobby_match_settings_reset(&caps);
            // The third field picks the settings: none leaves valid at 0, "caps" sets valid alone,
            // "ice" adds both relay flags, and "turn" adds force_turn instead.
            caps.valid = part(v, 2) == "caps" || part(v, 2) == "ice" || part(v, 2) == "turn";
            caps.relay_host = caps.relay_via_ice = part(v, 2) == "ice";
            caps.force_turn = part(v, 2) == "turn";
            caps.input_delay = 4;
            rc = psx_lobby_create(part(v, 0).c_str(), nullptr, nullptr, nullptr, part(v, 1).c_str(), &caps);
        } else if (step == "join") {
            // "first" is replaced only if the client knows a room; otherwise the word itself is
            // sent as the id and the join can't find what was meant.
            const std::string id =
                part(v, 0) == "first" && psx_lobby_room(0) ? psx_lobby_room(0)->lobby_id : part(v, 0);
            rc = psx_lobby_join(id.c_str(), nullptr, part(v, 1).c_str());
        } else if (step == "ready") {
            // The offer goes in ahead of the ready flag, so that it is known by the time this seat
            // counts as ready.
            psx_lobby_set_bios_offer(&bios);
            rc = psx_lobby_set_ready(1);
        } else if (step == "start") {
            // Works on a copy of the room's settings, so only the start request sees the changes:
            // valid is forced on, even for a room created without caps, and session_bios is
            // emptied.
            PsxLobbyMatchSettings caps = *psx_lobby_match_caps();
            caps.valid = 1;
            caps.session_bios[0] = 0;
            rc = psx_lobby_request_start(&caps);
        } else if (step == "chat") {
            rc = psx_lobby_send_chat(v.c_str());
        } else if (step == "list") {
            psx_lobby_request_list();
        } else if (step == "automatch") {
            psx_lobby_automatch_request_rulesets();
            // Queueing needs the rulesets just requested. If they don't arrive in 10 s, the step
            // fails like a wait and ends the run.
            if (!wait_for("rulesets", 10)) rc = -9;
            else rc = psx_lobby_automatch_queue(v.c_str(), 0, nullptr);
        } else if (step == "accept") {
            rc = psx_lobby_automatch_accept(1);
        } else if (step == "leave") {
            rc = psx_lobby_leave();
        } else if (step == "sleep") {
            pump_ms(std::atoi(v.c_str()));
        } else if (step == "wait") {
            // "rooms" waits 10 s and "rooms,3" waits 3; a number that is zero, negative or
            // unreadable falls back to 10.
            const int seconds = part(v, 1).empty() ? 10 : std::atoi(part(v, 1).c_str());
            rc = wait_for(part(v, 0), seconds > 0 ? seconds : 10) ? 0 : -9;
        } else {
            rc = -8;
        }
        // Gives the step's request time to go out and a quick answer time to come in before the
        // state is recorded.
        pump_ms(32);
        json r = record(arg);
        r["rc"] = rc;
        std::printf("%s\n", r.dump().c_str());
        // Into a pipe, stdout is buffered in blocks; without the flush the reading test would see
        // the lines late, perhaps only at exit.
        std::fflush(stdout);
        // Only a failed wait (-9) or an unknown step (-8) ends the run, after its record is
        // printed. Another nonzero rc just shows in the JSON, so a test can provoke a refusal and
        // go on.
        if (rc == -9 || rc == -8) return 1;
    }
    psx_lobby_disconnect();
    return 0;
}
