// The lobby's snapshot: what the netplay table says of the room, copied into
// one record a frame; the files the room's mods need; and the script's
// "netplay:" commands, which drive a room without a mouse.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "launcher_model.h"
#include "launcher_netplay.h"
#include "launcher_np_lobby.h"
#include "launcher_pages.h"
#include "shell/launcher_debug.h"

namespace {

// Gives null for a null model, for netplay that is not available and for an absent table, so
// np_debug_lan_command needs one test to refuse its command.
const MorvekLauncherCNetplayCallbacks* lobby_snapshot_table(const LauncherModel* m) {
    return m && m->netplay_available ? m->netplay : nullptr;
}

// A table without in_lobby leaves only the launcher's own flag to go by, so a room then counts as
// joined when it was entered as a LAN room. The table itself must not be null.
bool in_lobby(const LauncherModel* m, const MorvekLauncherCNetplayCallbacks* cb) {
    return cb->in_lobby ? cb->in_lobby(cb->context) != 0 : m->np.room_is_lan;
}

// A whole decimal number in [lo, hi], else -1.
long whole_number(const char* text, long lo, long hi) {
    if (!text || !*text) return -1;
    long v = 0;
    for (const char* p = text; *p; ++p) {
        if (*p < '0' || *p > '9') return -1;
        v = v * 10 + (*p - '0');
        // Checking after each digit keeps the value at or below hi before the next multiplication,
        // so a very long run of digits is refused before it can overflow.
        if (v > hi) return -1;
    }
    return v < lo ? -1 : v;
}

// On a match, rest points into text itself and lives no longer than it does; on a mismatch it is
// left as it was. An empty remainder still counts as a match, so "chat=" gives an empty argument.
bool starts(const char* text, const char* prefix, const char** rest) {
    const size_t n = std::strlen(prefix);
    if (std::strncmp(text, prefix, n) != 0) return false;
    *rest = text + n;
    return true;
}

// Called only once the join has succeeded. The endpoint kept here is what the "room-code" command
// later splits to build the LAN code, so it carries no "lan:" prefix.
void after_join(LauncherModel* m, const char* endpoint) {
    m->np.room_is_lan = true;
    m->np.room_max_players = np_room_max_players_for(m, true);
    std::snprintf(m->np.lan_address, sizeof m->np.lan_address, "%s", endpoint);
}

// Every check that can refuse comes before the first change, so a bad endpoint, an unfit disc or a
// port in use leaves the model and the backend as they were.
int host_command(LauncherModel* m, const MorvekLauncherCNetplayCallbacks* cb, const char* endpoint_text) {
    if (!cb->create || std::strlen(endpoint_text) > 95 || !np_disc_ok(m)) return -1;
    if (!launcher_udp_port_available(launcher_endpoint_port(endpoint_text))) return -1;
    // The play settings go to the backend before the room is made. Each setter is optional, and
    // one that is absent is simply passed over.
    if (cb->rollback_set) cb->rollback_set(cb->context, m->rollback ? 1 : 0);
    if (cb->input_prediction_set) cb->input_prediction_set(cb->context, m->input_prediction);
    if (cb->input_delay_set) cb->input_delay_set(cb->context, m->input_delay);
    const int max = np_clamp_host_max_players(m);
    char endpoint[96];
    // The length check above allows 95 characters, which with the terminator exactly fills this
    // buffer, so the endpoint is not cut here.
    std::snprintf(endpoint, sizeof endpoint, "%s", endpoint_text);
    if (cb->create(cb->context, "Native LAN check", endpoint, "", &m->settings, 1, max) != 0) return -1;
    // Room state is written only after create has returned 0. A failed create therefore leaves no
    // launcher state that claims a hosted room.
    m->np.room_is_lan = true;
    m->np.host_lan = true;
    m->np.room_max_players = max;
    std::snprintf(m->np.lan_address, sizeof m->np.lan_address, "%s", endpoint);
    np_new_room_salt();
    std::fprintf(stderr, "[dbg] netplay-host seated=%d auto=%d\n", cb->in_lobby ? cb->in_lobby(cb->context) : 0,
                 m->np.delay_by_hand ? 0 : 1);
    return 1;
}

// The argument is "endpoint,bind", or "code,bind" when code is true. Both forms end in the same
// join call, because a code is first turned into a host and port. Returns 1 when joined and -1 for
// any refusal; it does not wait.
int join_command(LauncherModel* m, const MorvekLauncherCNetplayCallbacks* cb, const char* arg, bool code) {
    if (!cb->join || !np_disc_ok(m)) return -1;
    const char* comma = code ? std::strrchr(arg, ',') : std::strchr(arg, ',');
    if (!comma) return -1;
    const size_t head = size_t(comma - arg);
    // An empty head is refused, as is one over 127 characters for a code or 95 for an address. The
    // limit of 63 for the rest matches the bind buffer below with its terminator.
    if (head == 0 || head > (code ? 127u : 95u) || std::strlen(comma + 1) > 63) return -1;
    char bind[64];
    std::snprintf(bind, sizeof bind, "%s", comma + 1);
    std::string endpoint(arg, head);
    if (code) {
        char host[64], port[16], message[160] = {};
        if (!np_resolve_room_code(endpoint.c_str(), host, sizeof host, port, sizeof port, message, sizeof message)) {
            std::fprintf(stderr, "[dbg] netplay-join-code refused: %s\n", message);
            return -1;
        }
        endpoint = std::string(host) + ":" + port;
    }
    // The "lan:" prefix goes only into the join target. join_modal in the modals code strips the
    // same prefix before it stores an address.
    const std::string target = "lan:" + endpoint;
    if (cb->join(cb->context, target.c_str(), "", bind) != 0) return -1;
    after_join(m, endpoint.c_str());
    if (code) std::fprintf(stderr, "[dbg] netplay-join-code ok\n");
    return 1;
}

// Returns 0 while the room is not yet fit to start, so a script can ask again, and -1 when asking
// again would not help: this player is not the host, or the start itself failed.
int play_command(LauncherModel* m, const MorvekLauncherCNetplayCallbacks* cb) {
    if (!in_lobby(m, cb)) return 0;
    LobbySnapshot snap;
    np_lobby_snapshot(m, cb, &snap);
    if (!snap.is_host) return -1;
    // The gate needs two occupied seats, local media, guests who are all ready, and no required
    // file lacking on either side. With two seated and one guest not ready, the answer is 0.
    if (snap.occupied_count < 2 || snap.media_missing || snap.not_ready_count > 0 || snap.lacking_files_count > 0 ||
        snap.local_missing_count > 0)
        return 0;
    // Read before the start, so the line logged below carries the round trip the room had measured
    // while it was still a room.
    const int rtt = np_lobby_max_peer_rtt_ms(cb);
    const bool ok = np_lobby_start(m, cb);
    // The match's own rule: a watched one plays without rollback.
    const int rollback = cb->rollback_get ? cb->rollback_get(cb->context) != 0 : m->rollback;
    // Printed after the start call, whether or not it succeeded, so the delay values are those in
    // force once np_lobby_start has run. A backend without a delay getter shows as -1.
    std::fprintf(stderr, "[dbg] netplay-start rtt_ms=%d auto=%d delay=%d backend_delay=%d rollback=%d\n", rtt,
                 m->np.delay_by_hand ? 0 : 1, m->input_delay,
                 cb->input_delay_get ? cb->input_delay_get(cb->context) : -1, rollback);
    return ok ? 1 : -1;
}

// Until the room browser lists `n` rooms. The list comes only when asked
// for, so it is asked for again every 30 frames, as a player presses Refresh.
int wait_rooms_command(LauncherModel* m, const MorvekLauncherCNetplayCallbacks* cb, long n) {
    // Kept between calls, because each call is one look at the list. It goes back to 0 only when
    // enough rooms are shown.
    static int frames = 0;
    if (n < 0 || !cb->list_count || !cb->list_get || !cb->request_list) return -1;
    int shown = 0;
    for (int i = 0, count = cb->list_count(cb->context); i < count; ++i) {
        MorvekLauncherCNetplayLobby room{};
        // An entry the table counts but fails to deliver is not counted. With a count of 3 and one
        // failed read, a wait for 3 goes on.
        if (cb->list_get(cb->context, i, &room)) ++shown;
    }
    if (shown >= n) {
        frames = 0;
        return 1;
    }
    // The first 29 short looks only count; the 30th asks for the list, then the 60th, and so on.
    // Asking on each call would send a request per frame.
    if (++frames % 30 == 0) {
        if (m->np.mode == 1) {
            if (cb->list_scope_set) cb->list_scope_set(cb->context, 1);
            cb->request_list(cb->context);
        } else {
            np_connect_and_list(m);
        }
    }
    return 0;
}

// Waits until the slowest peer's round trip reaches ms, and does not wait for it to fall below.
// With peers at 20 and 45, a wait for 40 is met and a wait for 50 is not.
int wait_rtt_command(LauncherModel* m, const MorvekLauncherCNetplayCallbacks* cb, long ms) {
    if (ms < 0 || !in_lobby(m, cb) || !cb->member_count) return -1;
    const int n = cb->member_count(cb->context);
    if (n <= 0) return 0;
    // Starting at -1 keeps peers with a negative round trip from satisfying even a wait for 0: the
    // worst value stays below 0 and the command returns 0.
    int peers = 0, worst = -1;
    for (int i = 0; i < n && cb->member_get; ++i) {
        MorvekLauncherCNetplayMember mem{};
        if (!cb->member_get(cb->context, i, &mem) || mem.is_local) continue;
        ++peers;
        worst = std::max(worst, int(mem.rtt_ms));
    }
    if (peers == 0 || worst < ms) return 0;
    std::fprintf(stderr, "[dbg] netplay-room peers=%d rtt_ms=%d auto=%d delay=%d backend_delay=%d\n", peers, worst,
                 m->np.delay_by_hand ? 0 : 1, m->input_delay,
                 cb->input_delay_get ? cb->input_delay_get(cb->context) : -1);
    return 1;
}

}  // namespace

void np_split_endpoint(const char* endpoint, char* host, size_t host_size, char* port, size_t port_size) {
    np_copy_utf8(host, host_size, endpoint ? endpoint : "");
    std::snprintf(port, port_size, "7777");
    // The split is made in the host copy, so the caller's text is not changed. The last colon
    // counts, and the host buffer needs room for the whole endpoint, port included.
    if (char* colon = std::strrchr(host, ':')) {
        *colon = '\0';
        if (colon[1]) np_copy_utf8(port, port_size, colon + 1);
    }
}

// Adds one item to a comma-separated list in a fixed buffer. "Ann" followed by text "Bob" and
// detail "disc" becomes "Ann, Bob (disc)"; a null detail leaves out the brackets. The field must
// already be terminated, which the snapshot's memset ensures.
void lobby_append(char* field, size_t size, const char* text, const char* detail) {
    const size_t used = std::strlen(field);
    // With no room for even one more byte beside the terminator, the item is dropped and the list
    // stays as it is.
    if (used + 1 >= size) return;
    std::string piece = used ? ", " : "";
    piece += text;
    if (detail) piece = piece + " (" + detail + ")";
    // Cut where a whole character ends: a peer's name may be cut, never split.
    np_copy_utf8(field + used, size - used, piece.c_str());
}

// Answers -1 without a model, 1 when the first memory card slot is enabled and has a path, and 0
// otherwise. The file behind the path is not opened or checked.
int np_local_memcard_has_card(const LauncherModel* m) {
    if (!m) return -1;
    return m->settings.memcard_enabled[0] && m->settings.memcard_path[0][0] ? 1 : 0;
}

// Turns keys of the form "package/feature;package/feature" into a list a player can read. Each key
// is looked up in the mod provider, and labels keep the order in which they first appear.
std::string lobby_files_labels(const LauncherModel* m, const char* keys) {
    if (!keys || !*keys) return "";
    const MorvekLauncherCModProvider* p = m ? m->mod_provider : nullptr;
    std::vector<std::string> labels;
    // Two features may need the same file; comparing labels keeps it from being listed twice.
    auto add = [&](const std::string& label) {
        if (std::find(labels.begin(), labels.end(), label) == labels.end()) labels.push_back(label);
    };
    const std::string list = keys;
    // The condition allows from to equal the size so that the last key is handled too. After it,
    // from becomes size + 1 and the loop ends, even for a list that closes with a semicolon.
    for (size_t from = 0; from <= list.size();) {
        size_t end = list.find(';', from);
        if (end == std::string::npos) end = list.size();
        const std::string key = list.substr(from, end - from);
        from = end + 1;
        const size_t slash = key.find('/');
        // Empty keys and keys without a slash are passed over: "a/b;;c" looks up only package "a"
        // with feature "b".
        if (key.empty() || slash == std::string::npos) continue;
        const std::string package = key.substr(0, slash), feature = key.substr(slash + 1);
        std::vector<std::string> found;
        const int n = p && p->feature_resource_count && p->feature_resource_get
                          ? p->feature_resource_count(p->user_data, package.c_str(), feature.c_str())
                          : 0;
        for (int i = 0; i < n; ++i) {
            MorvekLauncherCModResource r{};
            if (p->feature_resource_get(p->user_data, package.c_str(), feature.c_str(), i, &r) && r.required)
                found.push_back(r.label);
        }
        // When this player's provider knows no required file for the feature, the feature's own
        // name stands in, so the key still shows up in the text.
        if (found.empty()) found.push_back(feature);
        for (const std::string& f : found) add(f);
    }
    std::string out;
    for (const std::string& l : labels) out += (out.empty() ? "" : ", ") + l;
    return out;
}

// Walks room mods, then their features, then each feature's files, and keeps those that are
// required and not ready on this machine. It gives an empty list when the provider or the table
// lacks a needed callback, so an empty result does not prove that everything was checked.
std::vector<LobbyMissingFile> lobby_local_missing_files(LauncherModel* m, const MorvekLauncherCNetplayCallbacks* cb) {
    std::vector<LobbyMissingFile> out;
    const MorvekLauncherCModProvider* p = m ? m->mod_provider : nullptr;
    if (!p || !cb || !cb->lobby_mods_count || !cb->lobby_mods_get || !p->feature_resource_count ||
        !p->feature_resource_get)
        return out;
    const int count = cb->lobby_mods_count(cb->context);
    for (int i = 0; i < count; ++i) {
        MorvekLauncherCNetplayLobbyMod mod{};
        if (!cb->lobby_mods_get(cb->context, i, &mod) || !mod.usable) continue;
        // The text comes in a fixed array filled by the backend; ending it here bounds the string
        // copy on the next line.
        mod.features[sizeof mod.features - 1] = '\0';
        const std::string features = mod.features;
        for (size_t from = 0; from <= features.size();) {
            size_t end = features.find(',', from);
            if (end == std::string::npos) end = features.size();
            const std::string feature = features.substr(from, end - from);
            from = end + 1;
            if (feature.empty()) continue;
            const int n = p->feature_resource_count(p->user_data, mod.package_id, feature.c_str());
            for (int r = 0; r < n; ++r) {
                LobbyMissingFile f{mod.package_id, feature, mod.name, MorvekLauncherCModResource{}};
                if (!p->feature_resource_get(p->user_data, mod.package_id, feature.c_str(), r, &f.resource)) continue;
                if (!f.resource.required || f.resource.ready) continue;
                // A file is known by its label here. One wanted by two mods is kept once, with the
                // first mod's name, and so adds only one to local_missing_count.
                const bool seen = std::any_of(out.begin(), out.end(), [&](const LobbyMissingFile& o) {
                    return !std::strcmp(o.resource.label, f.resource.label);
                });
                if (!seen) out.push_back(f);
            }
        }
    }
    return out;
}

// Rebuilds the record from nothing on each call, so no seat or name lingers from the frame before.
// It also writes room_max_players back to the model when the backend reports a slot count.
void np_lobby_snapshot(LauncherModel* m, const MorvekLauncherCNetplayCallbacks* cb, LobbySnapshot* out) {
    // Clearing the bytes also ends every text field at length zero, which lobby_append relies on.
    // LobbySnapshot must therefore stay a plain record without members such as std::string.
    std::memset(out, 0, sizeof *out);
    // Set before the early return, so a caller without a model or table still gets a two-seat room
    // to draw.
    out->seat_count = 2;
    if (!m || !cb) return;
    out->is_host = cb->is_host && cb->is_host(cb->context) != 0;
    const int count = cb->member_count ? cb->member_count(cb->context) : 0;
    const int slots = cb->lobby_max_slots ? cb->lobby_max_slots(cb->context) : 0;
    // The backend's count wins when it is above 1. A count of 12 is stored whole in the model but
    // gives 8 seats; without a count, a remembered size of 1 gives 2.
    if (slots > 1) {
        m->np.room_max_players = slots;
        out->seat_count = std::min(slots, 8);
    } else {
        const int size =
            m->np.room_max_players > 0 ? m->np.room_max_players : np_room_max_players_for(m, m->np.room_is_lan);
        out->seat_count = size > 1 ? std::min(size, 8) : 2;
    }
    if (cb->lobby_allow_spectators && cb->lobby_allow_spectators(cb->context)) {
        const int cap = cb->lobby_max_spectators ? cb->lobby_max_spectators(cb->context) : 0;
        out->spectator_capacity = std::clamp(cap, 0, 4);
        out->first_spectator_seat = cb->spectator_slot ? cb->spectator_slot(cb->context, 0) : 0;
        // Player seats start at 0, so a first spectator seat below 1 cannot be a separate range.
        // Spectating is then treated as off, whatever capacity was reported.
        if (out->first_spectator_seat < 1) out->spectator_capacity = 0;
    }
    for (int i = 0; i < count; ++i) {
        MorvekLauncherCNetplayMember mem{};
        if (!cb->member_get) break;
        if (!cb->member_get(cb->context, i, &mem)) continue;
        mem.name[sizeof mem.name - 1] = '\0';
        mem.files_text[sizeof mem.files_text - 1] = '\0';
        if (mem.spectator) {
            // Spectator seats are numbered after an offset. If the first is 8 and the capacity 4,
            // seat 9 goes to index 1, while seat 12 gives 4 and is left out.
            const int d = mem.seat - out->first_spectator_seat;
            if (out->spectator_capacity > 0 && d >= 0 && d < out->spectator_capacity) {
                out->spectators[d] = mem;
                out->spectator_occupied[d] = mem.name[0] != '\0';
            }
        } else if (mem.seat >= 0 && mem.seat <= 7) {
            out->seats[mem.seat] = mem;
            // A member without a name is stored but does not count as an occupant, so the tallies
            // below pass over that seat.
            out->seat_occupied[mem.seat] = mem.name[0] != '\0';
        }
    }
    // Runs after all members are placed, so names are listed in seat order and not in the order of
    // the member list. Seats past seat_count are not counted.
    for (int s = 0; s < out->seat_count; ++s) {
        if (!out->seat_occupied[s]) continue;
        ++out->occupied_count;
        const MorvekLauncherCNetplayMember& mem = out->seats[s];
        // The host counts as an occupant but is left out of the ready and file checks that follow.
        if (mem.is_host) continue;
        // Missing files are counted only once the member lacks no mods. The local player is left
        // out because local_missing_count covers this machine.
        if (mem.content_reported && !mem.is_local && mem.mods_missing == 0 && mem.files_missing > 0) {
            ++out->lacking_files_count;
            lobby_append(out->lacking_files_text, sizeof out->lacking_files_text, mem.name,
                         lobby_files_labels(m, mem.files_text).c_str());
        }
        // Lacking a mod makes a guest not ready even if the ready flag is set. A guest can also be
        // in both lists: unready, with all mods, and short of two files.
        if (!mem.ready || (mem.content_reported && mem.mods_missing > 0)) {
            ++out->not_ready_count;
            lobby_append(out->not_ready_names, sizeof out->not_ready_names, mem.name);
        }
    }
    const std::vector<LobbyMissingFile> files = lobby_local_missing_files(m, cb);
    out->local_missing_count = int32_t(files.size());
    for (const LobbyMissingFile& f : files)
        lobby_append(out->local_missing_names, sizeof out->local_missing_names, f.resource.label);
    out->media_missing = !launcher_model_can_launch(m);
    // The link flag is considered only with four seats or more; for fewer the memset leaves it
    // false. A reported layout of 1 settles it, and otherwise the separate link query decides.
    if (out->seat_count > 3) {
        if (cb->lobby_console_layout && cb->lobby_console_layout(cb->context) == 1) out->psx_link = true;
        else out->psx_link = cb->lobby_is_psx_link && cb->lobby_is_psx_link(cb->context) != 0;
    }
}

// Answers 1 for done or true, 0 for not yet, and -1 for a refused or unknown command. The waits do
// not block: each call takes one look, and the caller has to call again.
int np_debug_lan_command(LauncherModel* m, const char* command) {
    const MorvekLauncherCNetplayCallbacks* cb = lobby_snapshot_table(m);
    if (!cb || !command) return -1;
    // The backend is pumped before the command is read, so each look sees fresh state and a
    // repeated wait can make progress by itself.
    if (cb->pump) cb->pump(cb->context);
    const char* arg = nullptr;
    if (starts(command, "panel=", &arg)) return -1;  // this game has no cartridge library: chat only
    // The backend's 0 for success becomes the script's 1. Passing it through unchanged would read
    // as "not yet".
    if (starts(command, "chat=", &arg)) {
        if (!in_lobby(m, cb) || !cb->chat_send) return -1;
        return cb->chat_send(cb->context, arg) == 0 ? 1 : -1;
    }
    // The room's chat as its panel shows it: one line a message, ignored
    // and blocked senders left out.
    if (!std::strcmp(command, "chat-lines")) {
        if (!in_lobby(m, cb)) return -1;
        const ChatPanelIo io{cb->context, cb->chat_send, cb->chat_count, cb->chat_get};
        // At most 64 messages are collected, the same number that "wait-chat=" accepts as its
        // upper bound.
        std::vector<ChatPanelLine> lines(64);
        const int n = chat_panel_collect(io, lines.data(), int(lines.size()), nullptr, nullptr);
        for (int i = 0; i < n; ++i)
            std::fprintf(stderr, "[dbg] netplay-chat %s: %s\n", lines[size_t(i)].msg.sender, lines[size_t(i)].msg.text);
        return 1;
    }
    if (starts(command, "wait-chat=", &arg)) {
        const long n = whole_number(arg, 1, 64);
        if (n < 0 || !cb->chat_count) return -1;
        return cb->chat_count(cb->context) >= n ? 1 : 0;
    }
    if (!std::strcmp(command, "leave")) {
        if (!in_lobby(m, cb)) return -1;
        np_lobby_leave(m);
        return 1;
    }
    // These prefixes include the equals sign, so "join=" does not catch "join-code=" or
    // "join-box=" and the order of the tests does not matter.
    if (starts(command, "host=", &arg)) return host_command(m, cb, arg);
    if (starts(command, "join=", &arg)) return join_command(m, cb, arg, false);
    if (starts(command, "join-code=", &arg)) return join_command(m, cb, arg, true);
    if (!std::strcmp(command, "spectators")) {
        // The room's spectator count, this launcher's watching state and
        // whether it may take a spectator seat, and what the page and footer
        // make of them; the line under the table while the host sits in it.
        if (!in_lobby(m, cb)) return -1;
        LobbySnapshot s;
        np_lobby_snapshot(m, cb, &s);
        // A missing callback prints as -1, which keeps "the backend cannot say" apart from a real
        // answer of 0.
        const auto ask = [&](int32_t (*answer)(void*)) { return answer ? int(answer(cb->context)) : -1; };
        std::fprintf(stderr,
                     "[dbg] netplay-spectators count=%d local=%d host_can_spectate=%d table=\"%s\" footer=\"%s\"\n",
                     ask(cb->lobby_spectator_count), ask(cb->local_is_spectator), ask(cb->host_can_spectate),
                     lobby_spectator_count_text(cb, s).c_str(), s.is_host ? "" : lobby_guest_wait_text(cb));
        if (const char* note = lobby_host_spectating_text(s); *note)
            std::fprintf(stderr, "[dbg] netplay-spectator-note \"%s\"\n", note);
        return 1;
    }
    if (!std::strcmp(command, "room-code")) {
        if (!in_lobby(m, cb)) return -1;
        if (!m->np.room_is_lan) {
            // A lobby room has no codes: the address its page shows.
            const std::string address = lobby_room_internet_address(m);
            std::fprintf(stderr, "[dbg] netplay-internet-address %s\n", address.empty() ? "none" : address.c_str());
            return 1;
        }
        char host[64], port[16], code[128];
        np_split_endpoint(m->np.lan_address, host, sizeof host, port, sizeof port);
        // No LAN code means the command is refused, while a missing Internet code below only
        // prints "none": a room can be reachable locally without a known outside address.
        if (!np_room_code_for(host, port, code, sizeof code)) return -1;
        std::fprintf(stderr, "[dbg] netplay-room-code %s\n", code);
        // The Internet code beside it, as the room page shows it.
        if (!np_room_code_for(lobby_external_address(m), port, code, sizeof code)) std::strcpy(code, "none");
        std::fprintf(stderr, "[dbg] netplay-internet-code %s\n", code);
        return 1;
    }
    if (starts(command, "join-box=", &arg)) {
        // Fills the shared code box and opens the direct window, as if the player had typed. It
        // does not join; "join-code=" does that.
        np_copy_utf8(g_np_room_code_input, sizeof g_np_room_code_input, arg);
        m->np.direct_open = true;
        return 1;
    }
    if (!std::strcmp(command, "wait-in-room")) return in_lobby(m, cb) ? 1 : 0;
    // A lobby room's host told the server the address the room is listed at
    // (what the page's Internet address shows), the room made first; refused
    // in a LAN room.
    if (!std::strcmp(command, "wait-advertised")) {
        if (!in_lobby(m, cb)) return 0;
        if (m->np.room_is_lan) return -1;
        return lobby_room_internet_address(m).empty() ? 0 : 1;
    }
    if (starts(command, "wait-players=", &arg)) {
        // 1: the others left (their seats were freed).
        const long n = whole_number(arg, 1, 4);
        // The count must match exactly, so a wait for 2 also holds back while a third player is
        // still in the room.
        if (n < 0 || !in_lobby(m, cb) || !cb->member_count) return -1;
        return cb->member_count(cb->context) == n ? 1 : 0;
    }
    // The room's spectator seats hold N (the host among them when it moved there).
    if (starts(command, "wait-spectators=", &arg)) {
        const long n = whole_number(arg, 0, 4);
        if (n < 0 || !in_lobby(m, cb) || !cb->lobby_spectator_count) return -1;
        return cb->lobby_spectator_count(cb->context) == n ? 1 : 0;
    }
    // The saved sign-in checked (the online card waits for it); the lobby
    // server reached.
    if (!std::strcmp(command, "wait-signed-in"))
        return !cb->account_state || cb->account_state(cb->context) == 2 ? 1 : 0;
    if (!std::strcmp(command, "wait-connected")) return !cb->connected ? -1 : cb->connected(cb->context) ? 1 : 0;
    // Automatch found an opponent: the "Match found" answer is asked for.
    if (!std::strcmp(command, "wait-found"))
        return !cb->automatch_state ? -1 : cb->automatch_state(cb->context) == 2 ? 1 : 0;
    if (starts(command, "wait-rooms=", &arg)) return wait_rooms_command(m, cb, whole_number(arg, 1, 64));
    if (starts(command, "wait-rtt=", &arg)) return wait_rtt_command(m, cb, whole_number(arg, 0, 60000));
    if (!std::strcmp(command, "status")) {
        std::fprintf(stderr, "[dbg] netplay-status %s\n", m->np.status);
        return 1;
    }
    // The room page's "Match Relay" text.
    if (!std::strcmp(command, "relay-status")) {
        char text[200] = "";
        if (!cb->relay_status || !cb->relay_status(cb->context, text, sizeof text)) return -1;
        std::fprintf(stderr, "[dbg] netplay-relay %s\n", text);
        return 1;
    }
    // The BIOS line under the seats, once the room has one.
    if (!std::strcmp(command, "bios-line")) {
        if (!in_lobby(m, cb)) return -1;
        LobbySnapshot snap;
        np_lobby_snapshot(m, cb, &snap);
        const std::string line = lobby_bios_line_text(snap);
        if (line.empty()) return 0;
        std::fprintf(stderr, "[dbg] netplay-bios-line %s\n", line.c_str());
        return 1;
    }
    // Until the room's mod plan holds n mods; then each as "Lobby Mods"
    // lists it for this player, how many this player lacks and the files
    // "Mod files needed" asks this player for.
    if (starts(command, "wait-room-mods=", &arg)) {
        const long n = whole_number(arg, 0, 64);
        if (n < 0 || !in_lobby(m, cb) || !cb->lobby_mods_count || !cb->lobby_mods_get) return -1;
        // Compares for equality, so 0 can be used to wait until the plan is empty. Nothing is
        // printed until the count matches.
        if (cb->lobby_mods_count(cb->context) != n) return 0;
        for (int i = 0; i < n; ++i) {
            MorvekLauncherCNetplayLobbyMod mod{};
            if (!cb->lobby_mods_get(cb->context, i, &mod)) continue;
            mod.name[sizeof mod.name - 1] = '\0';
            std::fprintf(stderr, "[dbg] netplay-room-mod %s %s %s\n", mod.usable ? "OK" : "--", mod.name,
                         lobby_mod_detail(mod, -1).c_str());
        }
        std::string files;
        for (const LobbyMissingFile& f : lobby_local_missing_files(m, cb))
            files += std::string(files.empty() ? "" : ", ") + f.resource.label;
        std::fprintf(stderr, "[dbg] netplay-room-mods-missing %d files: %s\n",
                     cb->lobby_mods_missing ? cb->lobby_mods_missing(cb->context, 1) : 0, files.c_str());
        return 1;
    }
    if (!std::strcmp(command, "play")) return play_command(m, cb);
    if (!std::strcmp(command, "wait-start")) return 0;
    // An unknown command is refused like a failed one, so a misspelt wait ends at once instead of
    // being repeated.
    return -1;
}
