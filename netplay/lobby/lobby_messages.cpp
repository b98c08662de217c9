// The lobby's JSON messages: the dispatch of server messages, the greeting,
// the room list and the chat rings, and the identity the requests carry.
// Server text is outside input: every member is read by path and cut to its
// field; requests keep the server's templates byte for byte.
#include <cstdio>
#include <cstring>

#include "lobby_json.h"
#include "lobby_client.h"
#include "mnet_account.h"
#include "mnet_services.h"
#include "psx_utf8.h"

namespace lobby {
namespace {

// Starts with null members and is replaced as a whole by psx_lobby_set_services. profile_version
// and settle_bios test their own member before calling it, so the lobby also runs with no services
// set.
PsxLobbyServices g_services{};

// Built at "welcome" and again when psx_lobby_set_display_name changes the name while connected.
// The limits given to escape count escaped bytes: a name cut to 63 bytes grows to at most 126 when
// each byte needs a backslash, so 135 holds it whole.
std::string hello_msg(const Client& c) {
    // A signed-in account's session token rides along; none is sent otherwise.
    const std::string session = mnet_account_session();
    return "{\"op\":\"hello\",\"display_name\":\"" + escape(c.display_name, 135) + "\",\"game_name\":\"" +
           escape(c.game_name, 135) + "\"" +
           (session.empty() ? std::string() : ",\"session\":\"" + escape(session, 2047) + "\"") + "}";
}

bool release_version(const std::string& v) { return v != "dev"; }

// Takes one of three shapes: name and version for a release, name alone when the version is "dev",
// and the bare request when a "dev" client has no game name. With "dev" the version is left out,
// so the server is not asked to narrow by it; room_listed filters the answer again.
std::string list_msg(const Client& c) {
    const std::string v = list_version(c);
    if (release_version(v))
        return "{\"op\":\"list\",\"game_name\":\"" + escape(c.game_name, 135) + "\",\"game_version\":\"" +
               escape(v, 135) + "\"}";
    if (!c.game_name.empty()) return "{\"op\":\"list\",\"game_name\":\"" + escape(c.game_name, 135) + "\"}";
    return "{\"op\":\"list\"}";
}

void read_room(const json& o, PsxLobbyRoom& r) {
    std::memset(&r, 0, sizeof r);
    put(r.lobby_id, str(o, "lobby_id", 39));
    put(r.name, str(o, "name", 63));
    put(r.game_name, str(o, "game_name", 63));
    put(r.game_version, str(o, "game_version", 63));
    r.player_count = clamp_int(num(o, "player_count", 0), 0, 64);
    // A room that does not tell its slots reads as a two-player room, while the other counts fall
    // back to 0. The clamp bounds what the server sends: 900 becomes 64, -3 becomes 0.
    r.max_slots = clamp_int(num(o, "max_slots", 2), 0, 64);
    r.has_password = flag(o, "has_password");
    put(r.host_country, str(o, "host_country", 3));
    r.allow_spectators = flag(o, "allow_spectators");
    r.max_spectators = clamp_int(num(o, "max_spectators", 0), 0, 64);
    r.spectator_count = clamp_int(num(o, "spectator_count", 0), 0, 64);
    put(r.host_endpoint, str(o, "host_endpoint", 63));
    // -1 means not measured. on_lobby_list then copies a known round trip over it, or starts a
    // measurement because of it.
    r.rtt_ms = -1;
    const auto lan = o.find("lan_endpoints");
    if (lan != o.end() && lan->is_array())
        for (const json& e : *lan) {
            // An entry that is not a string ends the whole list, whereas an empty string is only
            // skipped. The check for four comes after both, so empty entries use up no place.
            if (!e.is_string()) break;
            const std::string s = e.get<std::string>();
            if (s.empty()) continue;
            if (r.lan_endpoint_count == 4) break;
            put(r.lan_endpoints[r.lan_endpoint_count++], s.substr(0, 63));
        }
}

// Game and version filter of the room list.
bool room_listed(const Client& c, PsxLobbyRoom& r) {
    if (!c.game_name.empty() && c.game_name != r.game_name) return false;
    const std::string v = list_version(c);
    // A room without a version is listed for clients of every version and is shown as "dev". The
    // field is rewritten here, so the caller's record already carries the text.
    if (!r.game_version[0]) {
        put(r.game_version, "dev");
        return true;
    }
    return v.empty() || v == "dev" || v == r.game_version;
}

// Joins the LAN endpoints into one comparable text. Four entries of at most 63 bytes and three
// separators make 255, so the cut takes nothing from a list filled by read_room.
std::string lan_key(const PsxLobbyRoom& r) {
    std::string k;
    for (int i = 0; i < r.lan_endpoint_count; ++i) k += std::string(i ? "|" : "") + r.lan_endpoints[i];
    return k.substr(0, 255);
}

void on_lobby_list(Client& c, const json& j) {
    c.online_count = 0;
    const auto players = j.find("players");
    if (players != j.end() && players->is_array())
        for (const json& o : *players) {
            if (c.online_count == kOnlineMax) break;
            if (!o.is_object()) continue;
            // The record is built in place at the end of the kept ones and the count moves only if
            // it passes the test below. A rejected player is overwritten by the next one.
            PsxLobbyOnline& p = c.online[c.online_count];
            std::memset(&p, 0, sizeof p);
            put(p.display_name, str(o, "display_name", 63));
            put(p.country, str(o, "country", 3));
            put(p.lobby_id, str(o, "lobby_id", 39));
            put(p.lobby_name, str(o, "lobby_name", 63));
            p.hosting = flag(o, "hosting");
            put(p.tag, str(o, "tag", 11));
            put(p.account, str(o, "account", 39));
            put(p.game_name, str(o, "game_name", 63));
            if (p.display_name[0] && (!p.game_name[0] || c.game_name.empty() || c.game_name == p.game_name))
                ++c.online_count;
        }
    // Round trips measured for the last list stay with the same rooms.
    PsxLobbyRoom prev[kRoomMax];
    // The new rooms are written over c.rooms, so the old ones are copied out before the first is
    // read. Without the copy, a room that changed its place would lose its round trip or take
    // another's.
    const int prev_count = c.room_count;
    std::memcpy(prev, c.rooms, sizeof prev);
    c.room_count = 0;
    const auto arr = j.find("lobbies");
    if (arr != j.end() && arr->is_array())
        for (const json& o : *arr) {
            if (c.room_count == kRoomMax) break;
            if (!o.is_object()) continue;
            PsxLobbyRoom& r = c.rooms[c.room_count];
            read_room(o, r);
            if (!room_listed(c, r)) continue;
            // A round trip is carried over only when the id, the host endpoint and the LAN
            // endpoints all agree. The same room at another address counts as unmeasured, because
            // the old time was taken on another route.
            for (int i = 0; i < prev_count; ++i)
                if (!std::strcmp(prev[i].lobby_id, r.lobby_id) &&
                    !std::strcmp(prev[i].host_endpoint, r.host_endpoint) && lan_key(prev[i]) == lan_key(r))
                    r.rtt_ms = prev[i].rtt_ms;
            ++c.room_count;
        }
    // A run of the last list would credit rooms by their old places.
    bool measure = false;
    // One room that has an address but no time is enough to start a run. Rooms without an address
    // cannot be measured and do not count, so a list made of them cancels the run instead.
    for (int i = 0; i < c.room_count && !measure; ++i) {
        const PsxLobbyRoom& r = c.rooms[i];
        measure = r.rtt_ms < 0 && (r.host_endpoint[0] || r.lan_endpoint_count);
    }
    if (measure) list_rtt_start(c);
    else list_rtt_cancel(c);
}

// Forgets the lines but leaves seq alone, so sequence numbers go on rising after a clear and a
// reader can still tell new lines from those it has seen.
void clear_ring(ChatRing& r) { r.head = r.count = 0; }

void on_chat(Client& c, const json& j, bool room_chat) {
    const std::string text = str(j, "text", 255);
    if (text.empty()) return;
    ChatRing& ring = room_chat ? c.chat : c.server_chat;
    // The place is taken before head moves. In a full ring with head 5 it comes out as 5, the
    // oldest line, which is overwritten while head steps to 6; computed after the step it would
    // hit the second oldest.
    const int at = (ring.head + ring.count) % kChatMax;
    if (ring.count == kChatMax) ring.head = (ring.head + 1) % kChatMax;
    else ++ring.count;
    PsxLobbyChatLine& l = ring.lines[at];
    std::memset(&l, 0, sizeof l);
    put(l.player_id, str(j, "from_player_id", 39));
    put(l.name, str(j, "from", 63));
    put(l.text, text);
    mnet_chat_filter_apply(l.text, sizeof l.text);
    // Only room chat can carry system lines; the flag on a server_chat message is ignored. A
    // system line keeps its message id and account empty and is not marked as the player's own.
    l.system = room_chat && flag(j, "system");
    if (!l.system) {
        put(l.message_id, str(j, "mid", 39));
        put(l.account, str(j, "from_account", 39));
        l.own = !c.player_id.empty() && c.player_id == l.player_id;
    }
    l.sequence = ++ring.seq;
}

}  // namespace

// Null means that no service answers, and the callers then fall back to the game version. An empty
// text is a different answer, which list_version and effective_version treat differently.
const char* profile_version() { return g_services.profile_version ? g_services.profile_version() : nullptr; }

// The version for the room list: an empty profile version turns into "dev" here, which switches
// the version filter off. effective_version passes the empty text on, and that is what a join
// request carries.
std::string list_version(const Client& c) {
    if (const char* pv = profile_version()) return *pv ? pv : "dev";
    return c.game_version.empty() ? "0.1.0" : c.game_version;
}

std::string effective_version(const Client& c) {
    if (const char* pv = profile_version()) return pv;
    return c.game_version.empty() ? "0.1.0" : c.game_version;
}

// Returns 0 when a BIOS was settled and non-zero when it was refused. With no service set it
// refuses with a text of its own, so psx_lobby_settle_session_bios needs no separate case.
int settle_bios(const PsxLobbyBiosEntry* e, int n, char* token, size_t token_size, uint32_t* crc, char* refusal,
                size_t refusal_size) {
    if (!g_services.settle_bios) {
        if (refusal && refusal_size) std::snprintf(refusal, refusal_size, "%s", "no BIOS settlement in this build");
        return 1;
    }
    return g_services.settle_bios(e, n, token, token_size, crc, refusal, refusal_size);
}

std::string cut_utf8(std::string s, size_t max) {
    s.resize(psx_utf8_cut_length(s.data(), s.size(), max));
    return s;
}

// Escapes text for a JSON string, with max counting the output bytes. Control characters other
// than newline, return and tab are dropped. With max 3, a"b gives a\": the quote takes two bytes,
// and the b would be the fourth.
std::string escape(const std::string& in, size_t max) {
    std::string out;
    for (const char ch : in) {
        const unsigned char u = static_cast<unsigned char>(ch);
        const char* rep = nullptr;
        char one[2] = {ch, 0};
        if (ch == '"') rep = "\\\"";
        else if (ch == '\\') rep = "\\\\";
        else if (ch == '\n') rep = "\\n";
        else if (ch == '\r') rep = "\\r";
        else if (ch == '\t') rep = "\\t";
        else if (u < 0x20) continue;
        else rep = one;
        // Tested before the piece is added, so a backslash is not left without its second
        // character, which would swallow the closing quote of the request. The first piece that
        // does not fit ends the text.
        if (out.size() + std::strlen(rep) > max) break;
        out += rep;
    }
    return out;
}

void send_now(Client& c, const std::string& msg) {
    queue_send(c, msg);
    flush(c);
}

char* last_error(Client& c) { return c.join.last_error; }

void drop_room(Client& c) { leave_room_state(c); }

void handle_server_json(Client& c, const char* text, size_t len) {
    // Exceptions are turned off, so malformed text comes back as a discarded value and the message
    // is dropped on the next line.
    const json j = json::parse(text, text + len, nullptr, false);
    if (j.is_discarded() || !j.is_object()) return;
    const std::string op = str(j, "op", 31);
    if (op == "welcome") {
        // The id is stored first because later messages are matched against it to find the
        // player's own seat, chat lines and host role.
        c.player_id = str(j, "player_id", 39);
        automatch_reset(c);
        send_now(c, hello_msg(c));
        std::fprintf(stderr, "psx_lobby: hello as \"%s\" for game \"%s\"\n", c.display_name.c_str(),
                     c.game_name.empty() ? "(none)" : c.game_name.c_str());
        // The greeting above is queued and flushed before the list request goes into the queue, so
        // the server learns the name and game first. These two requests are not flushed here.
        queue_send(c, list_msg(c));
        if (c.connected) queue_send(c, "{\"op\":\"get_turn_credentials\"}");
    } else if (op == "lobby_list") {
        on_lobby_list(c, j);
    } else if (op == "created" || op == "joined" || op == "lobby_update" || op == "launch" || op == "seat_swap_ask" ||
               op == "seat_swap_result") {
        on_room_message(c, op, j);
    } else if (op == "chat" || op == "server_chat") {
        on_chat(c, j, op == "chat");
    } else if (op == "signal") {
        // A signal is handled twice: on_signal takes the latency reports, and the last step of
        // this function hands the same message to the services.
        on_signal(c, j);
    } else if (automatch_handle(c, op, j)) {
    } else if (op == "error") {
        on_error(c, j);
    } else if (op == "lobby_closed" || op == "left" || op == "kicked") {
        leave_room_state(c);
    }
    // "host_endpoint_ok" is read and dropped.
    if (op == "turn_credentials" || op == "signal") services_on_json(c, op, j);
}

}  // namespace lobby

using lobby::Client;
using lobby::cur;

void psx_lobby_set_services(const PsxLobbyServices* s) { lobby::g_services = s ? *s : PsxLobbyServices{}; }

void psx_lobby_set_display_name(const char* name) {
    if (!name) return;
    Client& c = cur();
    const std::string n = lobby::cut_utf8(name, 63);
    const bool changed = n != c.display_name;
    c.display_name = n;
    if (changed && psx_lobby_connected()) lobby::send_now(c, lobby::hello_msg(c));
}
const char* psx_lobby_display_name() { return cur().display_name.c_str(); }
const char* psx_lobby_player_id() { return cur().player_id.c_str(); }

void psx_lobby_set_game_identity(const char* game_name, const char* game_version) {
    Client& c = cur();
    c.game_name = game_name ? lobby::cut_utf8(game_name, 63) : "";
    c.game_version = game_version && *game_version ? lobby::cut_utf8(game_version, 63) : "0.1.0";
}

const char* psx_lobby_game_version() {
    if (const char* pv = lobby::profile_version()) return pv;
    Client& c = cur();
    return c.game_version.empty() ? "0.1.0" : c.game_version.c_str();
}

// Accepts exactly 64 hex digits and stores them in lower case, so "AB" is kept as "ab". The stored
// value is cleared first and the new one built aside, so null, a wrong length or one bad character
// leaves it empty.
void psx_lobby_set_disc_fp(const char* fp) {
    Client& c = cur();
    c.disc_fp.clear();
    if (!fp || std::strlen(fp) != 64) return;
    std::string lower;
    for (const char* p = fp; *p; ++p) {
        const char ch = *p;
        if (ch >= '0' && ch <= '9') lower += ch;
        else if (ch >= 'a' && ch <= 'f') lower += ch;
        else if (ch >= 'A' && ch <= 'F') lower += char(ch - 'A' + 'a');
        else return;
    }
    c.disc_fp = lower;
}
const char* psx_lobby_disc_fp() { return cur().disc_fp.c_str(); }

int psx_lobby_request_list() {
    Client& c = cur();
    lobby::send_now(c, lobby::list_msg(c));
    return 0;
}

int psx_lobby_room_count() { return cur().room_count; }
// The pointer leads into the array that the next "lobby_list" rewrites in place, so it should not
// be kept across message handling.
const PsxLobbyRoom* psx_lobby_room(int i) { return i >= 0 && i < cur().room_count ? &cur().rooms[i] : nullptr; }
int psx_lobby_online_count() { return cur().online_count; }
const PsxLobbyOnline* psx_lobby_online(int i) { return i >= 0 && i < cur().online_count ? &cur().online[i] : nullptr; }

int psx_lobby_send_chat(const char* text) {
    Client& c = cur();
    if (!psx_lobby_connected() || !c.in_room || !text || !*text) return -1;
    lobby::send_now(c, "{\"op\":\"chat\",\"text\":\"" + lobby::escape(text, 519) + "\"}");
    return 0;
}

int psx_lobby_send_server_chat(const char* text) {
    Client& c = cur();
    if (!psx_lobby_connected() || !text || !*text) return -1;
    lobby::send_now(c, "{\"op\":\"server_chat\",\"game_name\":\"" + lobby::escape(c.game_name, 135) + "\",\"text\":\"" +
                           lobby::escape(text, 519) + "\"}");
    return 0;
}

int psx_lobby_report_chat(const char* const* message_ids, int count, const char* reason, const char* note) {
    Client& c = cur();
    if (!psx_lobby_connected()) return 0;
    const std::string version = psx_lobby_game_version();
    // The context only borrows its texts. version is a local copy that outlives the build call,
    // and the lobby id is given only while in a room.
    const MNetChatReportContext ctx{
        c.game_name.c_str(),           version.c_str(), "psx", c.url.host.c_str(), c.in_room ? c.join.lobby_id : "",
        c.in_room ? "lobby" : "server"};
    char buf[2048];
    if (mnet_chat_report_build(buf, sizeof buf, message_ids, count, reason, note, &ctx) <= 0) return -1;
    lobby::send_now(c, buf);
    return 0;
}

// Sends the ids of a list separated by semicolons as one array. "a;;b" sends a and b; empty ids
// and ids over 39 bytes are skipped. A null list sends an empty array.
int psx_lobby_set_blocks(const char* list) {
    Client& c = cur();
    if (!psx_lobby_connected()) return -1;
    std::string msg = "{\"op\":\"set_blocks\",\"accounts\":[";
    const std::string t = list ? list : "";
    bool first = true;
    for (size_t at = 0; at <= t.size() && list;) {
        size_t end = t.find(';', at);
        if (end == std::string::npos) end = t.size();
        const std::string id = t.substr(at, end - at);
        // Steps past the separator, or past the end after the last id, which is what ends the
        // loop.
        at = end + 1;
        if (id.empty() || id.size() > 39) continue;
        const std::string item = (first ? "\"" : ",\"") + lobby::escape(id, 87) + "\"";
        // The 2 keeps room for the closing "]}", so the finished message stays within 10495 bytes.
        // Ids that no longer fit are left out.
        if (msg.size() + item.size() + 2 > 10495) break;
        msg += item;
        first = false;
    }
    msg += "]}";
    if (lobby::queue_send(c, msg) && c.upgraded) lobby::flush(c);
    return 0;
}

namespace {
// Index 0 is the oldest line. With head 6, index 1 is the line at place 7, wrapped at kChatMax; an
// index outside the count gives null.
const PsxLobbyChatLine* ring_line(const lobby::ChatRing& r, int i) {
    return i >= 0 && i < r.count ? &r.lines[(r.head + i) % lobby::kChatMax] : nullptr;
}
}  // namespace

int psx_lobby_chat_count() { return cur().chat.count; }
const PsxLobbyChatLine* psx_lobby_chat_line(int i) { return ring_line(cur().chat, i); }
int psx_lobby_server_chat_count() { return cur().server_chat.count; }
const PsxLobbyChatLine* psx_lobby_server_chat_line(int i) { return ring_line(cur().server_chat, i); }
void psx_lobby_chat_clear() { lobby::clear_ring(cur().chat); }
