// What the netplay pages do through the game's table: the player's name,
// connecting and listing, the host's addresses, a lobby start with its input
// delay, the launch, the game's error codes as messages, joining a room.
// A null table or slot skips its step; every failure ends in the status line.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "launcher_model.h"
#include "launcher_netplay.h"
#include "mnet_moderation.h"
#include "launcher_pages.h"
#include "shell/launcher_debug.h"
#include "psx_utf8.h"

namespace {

// Unlike the footer's counterpart this accepts a null model, so the functions built on it need
// only test the returned table.
const MorvekLauncherCNetplayCallbacks* helpers_table(const LauncherModel* m) {
    return m && m->netplay_available ? m->netplay : nullptr;
}

// The array's size is deduced from its type, so a call cannot pass a wrong length, and a plain
// pointer will not compile. Null text is stored as an empty string.
template <size_t N>
void put(char (&dst)[N], const char* s) {
    np_copy_utf8(dst, N, s ? s : "");
}

// The blocked list last sent since the connection came up.
bool s_was_connected = false;
// np_push_blocks sizes its local copy from this array and copies all of it back, so the two sizes
// must stay tied together.
char s_last_blocks[10496];

}  // namespace

// Copies text with a terminator in every case where there is a buffer. At most size - 1 bytes are
// kept, fewer when the cut would fall inside a multi-byte character. Null text gives an empty
// string, and a null or zero-sized buffer is left alone.
void np_copy_utf8(char* out, size_t size, const char* text) {
    if (!out || !size) return;
    // Never end inside a character.
    const size_t n = text ? psx_utf8_cut_length(text, std::strlen(text), size - 1) : 0;
    if (n) std::memcpy(out, text, n);
    out[n] = '\0';
}

void np_set_status(LauncherModel* m, const char* text) {
    if (m) put(m->np.status, text);
}

// Picks the account handle only when the account state is 2 and the handle is not empty, and the
// locally entered name otherwise. The result is borrowed from the table or the model, so callers
// copy it if they need to keep it.
const char* np_effective_name(const LauncherModel* m) {
    if (!m) return "";
    const MorvekLauncherCNetplayCallbacks* np = helpers_table(m);
    if (np && np->account_state && np->account_handle && np->account_state(np->context) == 2) {
        const char* h = np->account_handle(np->context);
        if (h && *h) return h;
    }
    return m->netplay_name;
}

// An image must be selected in any case. A game without a disc check accepts any selected image;
// with one, both the verdict and the check's own result must agree.
bool np_disc_ok(const LauncherModel* m) {
    if (!m || !m->image_path[0]) return false;
    if (!m->info.disc_verify) return true;
    return (m->disc_verdict == 1 || m->disc_verdict == 2) && m->disc_verify.disc_ok;
}

const char* np_disc_message(const LauncherModel* m) { return m ? m->disc_verify.note : ""; }

// Gets a room list whatever the connection's state. The player name goes first so it is set before
// any connect. On a live connection the status line is left as it is; otherwise the "Connecting"
// message replaces it.
void np_connect_and_list(LauncherModel* m) {
    const MorvekLauncherCNetplayCallbacks* np = helpers_table(m);
    if (!np) return;
    if (np->set_player_name && m->netplay_name[0]) np->set_player_name(np->context, m->netplay_name);
    const bool connected = np->connected && np->connected(np->context);
    if (connected) {
        if (np->request_list) np->request_list(np->context);
        m->np.list_requested = true;
        return;
    }
    // Skipped while an attempt is already under way, so pressing Refresh repeatedly does not start
    // a second one. The list is requested right after, without waiting for the connection to
    // finish.
    if (np->connect && !(np->connecting && np->connecting(np->context))) np->connect(np->context);
    if (np->request_list) np->request_list(np->context);
    m->np.list_requested = true;
    np_set_status(m, "Connecting to lobby server\xE2\x80\xA6");
}

// Rebuilds the host's address list and chooses the one to show. The list is emptied first, so an
// address that has gone away, such as after a network change, cannot linger.
void np_refresh_host_ip(LauncherModel* m) {
    const MorvekLauncherCNetplayCallbacks* np = helpers_table(m);
    if (!np) return;
    LauncherNetplayUi& u = m->np;
    u.address_count = 0;
    // Adds one address, ignoring empty ones, anything past the eighth, and duplicates. For a
    // duplicate the first label wins. Since addresses are unique, the choice made at the end can
    // match at most one entry.
    auto add = [&](const char* address, const char* label) {
        if (!address || !*address || u.address_count >= 8) return;
        for (int i = 0; i < u.address_count; ++i)
            if (!std::strcmp(u.addresses[i].address, address)) return;
        MorvekLauncherCNetplayLocalAddress& a = u.addresses[u.address_count++];
        put(a.address, address);
        put(a.label, label);
    };
    if (np->local_address_get)
        for (int i = 0; i < 8; ++i) {
            MorvekLauncherCNetplayLocalAddress a{};
            if (!np->local_address_get(np->context, i, &a)) break;
            // The strings were filled in by the game's table, so a terminator is forced before
            // they are compared or copied.
            a.address[sizeof a.address - 1] = a.label[sizeof a.label - 1] = '\0';
            add(a.address, a.label);
        }
    // The single-address slot is only a fallback for when the list above gave nothing usable.
    if (!u.address_count && np->local_ip) {
        char ip[64] = {};
        if (np->local_ip(np->context, ip, sizeof ip)) {
            ip[63] = '\0';
            add(ip, "Local network");
        }
    }
    if (!u.address_count) {
        put(m->host_ip, "Unavailable");
        return;
    }
    // An earlier preference wins over the address currently shown. If neither is in the list, pick
    // stays 0 and the first address becomes both the shown one and the new preference.
    const char* want = u.preferred_ip[0] ? u.preferred_ip : m->host_ip;
    int pick = 0;
    for (int i = 0; i < u.address_count; ++i)
        if (!std::strcmp(u.addresses[i].address, want)) pick = i;
    put(m->host_ip, u.addresses[pick].address);
    put(u.preferred_ip, u.addresses[pick].address);
}

// Uses the slowest peer, since the input delay must cover the worst link in the room. The local
// member is skipped, and an empty room or missing slots give 0, which np_auto_input_delay turns
// into its lowest delay.
int np_lobby_max_peer_rtt_ms(const MorvekLauncherCNetplayCallbacks* np) {
    if (!np || !np->member_count || !np->member_get) return 0;
    int worst = 0;
    const int n = np->member_count(np->context);
    for (int i = 0; i < n; ++i) {
        MorvekLauncherCNetplayMember mem{};
        if (np->member_get(np->context, i, &mem) && !mem.is_local) worst = std::max(worst, int(mem.rtt_ms));
    }
    return worst;
}

// Turns a round trip in milliseconds into frames of input delay. Rollback uses fixed steps with
// exclusive upper bounds: 49 gives 4, 50 gives 5, and 200 or more gives 10.
int np_auto_input_delay(bool rollback, int rtt) {
    if (rollback) {
        if (rtt < 50) return 4;
        if (rtt < 80) return 5;
        if (rtt < 120) return 7;
        if (rtt < 160) return 8;
        if (rtt < 200) return 9;
        return 10;
    }
    if (rtt <= 0) return 4;
    // Delay-sync converts the round trip to frames at 60 per second, rounds up and adds 3. 50 ms
    // is 3 frames, so 6; 100 ms is 6 frames, so 9. From about 267 ms the result stays at the cap
    // of 20.
    const int frames = int(std::ceil(std::min(rtt, 60000) * 60.0 / 1000.0)) + 3;
    return std::min(frames, 20);
}

namespace {

// Whether someone sits in the room's spectator seats.
bool lobby_watched(const MorvekLauncherCNetplayCallbacks* np) {
    if (!np->member_count || !np->member_get) return false;
    const int n = np->member_count(np->context);
    for (int i = 0; i < n; ++i) {
        MorvekLauncherCNetplayMember mem{};
        if (np->member_get(np->context, i, &mem) && mem.spectator) return true;
    }
    return false;
}

}  // namespace

// Starts the match from the host's side. The order counts: rollback is settled first because the
// delay depends on it, the prediction depends on the delay, and all of them are set before the
// start request. Returns false with a status message when the request is refused or has no slot.
bool np_lobby_start(LauncherModel* m, const MorvekLauncherCNetplayCallbacks* np) {
    if (!m || !np) return false;
    // A spectator simulates the seats from their inputs as they are sent: it
    // follows a delay-sync match only, so a watched match plays that way
    // (the room's own rule comes back for the next match).
    const bool watched = lobby_watched(np);
    bool rollback = m->rollback && !watched;
    if (watched && m->rollback)
        std::fprintf(stderr, "netplay: a spectator watches this match: it plays delay-sync, without rollback\n");
    if (np->rollback_set) np->rollback_set(np->context, rollback ? 1 : 0);
    // The table has the last word on rollback, so the value is read back after being set. What it
    // reports, not what was asked for, drives the delay and prediction below.
    if (np->rollback_get) rollback = np->rollback_get(np->context) != 0;
    // Skipped for a watched match; storing the forced "off" would overwrite the room's own rule.
    if (!watched) m->rollback = rollback;
    const int worst = np_lobby_max_peer_rtt_ms(np);
    // A delay the player set by hand is never replaced by the automatic one.
    if (!m->np.delay_by_hand && np->input_delay_set) {
        m->input_delay = np_auto_input_delay(rollback, worst);
        np->input_delay_set(np->context, m->input_delay);
    }
    if (rollback && !m->np.prediction_by_hand && np->input_prediction_set) {
        // Prediction is the delay, counted as at least 2, plus 4, and no more than 16: a delay of
        // 4 gives 8, 0 gives 6, and a hand-set 14 gives 16.
        m->input_prediction = std::min(std::max(int(m->input_delay), 2) + 4, 16);
        np->input_prediction_set(np->context, m->input_prediction);
    }
    // The host counts as ready only when no lobby mods are missing; without that slot it is ready
    // by default. This is sent before the start request, which may depend on it.
    if (np->set_ready)
        np->set_ready(np->context, np->lobby_mods_missing ? np->lobby_mods_missing(np->context, 1) == 0 : 1);
    if (!np->request_start || np->request_start(np->context, &m->settings) != 0) {
        np_set_status(m, "Could not start lobby (need at least two players, or server rejected start).");
        return false;
    }
    np_set_status(m, "");
    // If the launch data is already there, the match launches in this same call. Otherwise the
    // status line shows the wait until a later np_try_launch finds it.
    if (np->launch_pending && np->launch_pending(np->context)) np_try_launch(m);
    else np_set_status(m, "Starting match\xE2\x80\xA6");
    return true;
}

// Turns a pending launch into the launcher's own launch action. It may be called repeatedly:
// without an active launch from fill_launch it returns and changes nothing.
void np_try_launch(LauncherModel* m) {
    const MorvekLauncherCNetplayCallbacks* np = helpers_table(m);
    if (!np || !np->fill_launch) return;
    MorvekLauncherCNetplayLaunch launch{};
    if (!np->fill_launch(np->context, &launch) || !launch.active) return;
    const char* noun = m->media_noun && *m->media_noun ? m->media_noun : "ROM";
    if (!launcher_model_can_launch(m)) {
        std::fprintf(stderr, "netplay: launch refused: no verified %s selected\n", noun);
        char text[160];
        std::snprintf(text, sizeof text, "Cannot start: select your %s first.", noun);
        np_set_status(m, text);
        // A missing game file drops the pending launch, so this refusal is reported once and the
        // match has to be started again. The mod refusal below keeps it pending and is retried
        // instead.
        if (np->clear_launch_pending) np->clear_launch_pending(np->context);
        return;
    }
    const MorvekLauncherCModProvider* p = m->mod_provider;
    // Applies the lobby's mods to the selected game before the launch is handed over, so a failure
    // here stops it while the launcher is still in control.
    if (p && p->commit_netplay && !p->commit_netplay(p->user_data, launcher_model_effective_rom_path(m))) {
        // The provider's own reason, when it gives one: the launch is tried
        // again every frame, so the log gets it once.
        const char* why = m->mods_message[0] ? m->mods_message : p->error ? p->error(p->user_data) : nullptr;
        const std::string text = std::string("Cannot start: ") +
                                 (why && *why ? why : "this lobby's mods could not be applied on this machine.");
        // The status line holds the previous refusal cut to its own size, so only that many bytes
        // are compared. An unchanged reason is then not logged again.
        if (std::strncmp(m->np.status, text.c_str(), sizeof m->np.status - 1) != 0)
            std::fprintf(stderr, "netplay: launch refused: %s\n", text.c_str());
        np_set_status(m, text.c_str());
        return;
    }
    // The launch data goes into the settings before pending_action is set, so the action never
    // exists without the data it needs. The pending flag is cleared between them to stop a second
    // launch.
    m->settings.netplay_launch = launch;
    if (launcher_debug_active())
        std::fprintf(stderr, "[dbg] netplay-launch delay=%d slot=%d enabled=%d\n", launch.input_delay,
                     launch.local_slot, launch.active);
    if (np->clear_launch_pending) np->clear_launch_pending(np->context);
    m->pending_action = 1;
}

// Takes the table's last error code and shows it to the player. Rejected names reopen the dialog
// where they can be corrected; the other codes become a status message. An empty code means there
// is nothing to report.
void np_ingest_last_error(LauncherModel* m, const MorvekLauncherCNetplayCallbacks* np) {
    if (!m || !np || !np->last_error) return;
    const char* code = np->last_error(np->context);
    if (!code || !*code) return;
    static const struct {
        const char* code;
        const char* text;
    } kStatus[] = {
        {"password_invalid", "That password can't be used. Use a shorter one without control characters."},
        {"need_players", "Need two players before starting."},
        {"missing_endpoints", "Peer connection info missing \xE2\x80\x94 have guests rejoin, then retry Play."},
        {"host_slot_fixed", "Host stays in seat 1. Rearrange guests among the other seats."},
        {"not_host", "Only the host can start the match."},
        {"not_all_ready", "Lobby server is outdated (ready gate). Retry Play, or redeploy morvek-net-server main."},
        {"connect_timeout_ice",
         "Online connection timed out. Allow the game through your firewall, then rejoin and "
         "retry."},
        {"connect_timeout_lan",
         "LAN connection timed out. Check the address, firewall, and that both players are "
         "still in the lobby."},
        {"peer_disconnected", "The other player stopped responding. Rejoin to retry."},
        {"transport_unavailable", "Online transport could not start. This build must include ICE/NAT traversal."},
        {"netplay_start_failed", "Netplay could not start. Check the log and retry."},
        {"disc_mismatch", "Disc dump does not match the host (TOC / tracks). Mount the same supported .cue dump."},
        {"version_mismatch", "Game version does not match the lobby."},
        {"game_mismatch", "This lobby is for a different game."},
        {"peer_needs_mods",
         "Cannot start yet: a player is missing mods this lobby uses. Open Mods to see who, or "
         "turn the mod off."},
        {"peer_not_ready", "Cannot start yet: a player has not selected their copy of the game."},
        {"local_not_ready", "Cannot start yet: select your copy of the game first."},
        {"peer_needs_files",
         "Cannot start yet: a player has not selected the files this lobby's mods need (a ROM "
         "of another game)."},
        {"need_mods",
         "This lobby needs mods you do not have. Open Mods to see which, install them, then join "
         "again."},
        {"mod_offer_too_large", "Too many mods installed to announce to the lobby. Remove some and try again."},
    };
    LauncherNetplayUi& u = m->np;
    char text[160];
    if (!std::strcmp(code, "name_rejected")) {
        put(u.name_message, "That name can't be used. Please pick another one.");
        // The refused name is erased so it is not sent again by the next connect, and the dialog
        // opens with the reason already set.
        m->netplay_name[0] = '\0';
        u.name_open = u.name_prompted = true;
    } else if (!std::strcmp(code, "lobby_name_rejected")) {
        put(u.host_message, "That lobby name can't be used. Please rename the lobby.");
        u.host_open = true;
    } else if (!std::strcmp(code, "cooldown")) {
        const char* e = np->automatch_error ? np->automatch_error(np->context) : nullptr;
        std::snprintf(text, sizeof text, "Matchmaking: %s", e && *e ? e : "Cooldown For Declining");
        np_set_status(m, text);
    } else {
        // A code without an entry still reaches the player, as "Lobby error:" followed by the code
        // itself, so new codes from the game are visible before they get a text here.
        const char* found = nullptr;
        for (const auto& row : kStatus)
            if (!std::strcmp(code, row.code)) found = row.text;
        if (found) np_set_status(m, found);
        else if (!std::strncmp(code, "The match ended", 15)) np_set_status(m, code);  // the game's own words
        else {
            std::snprintf(text, sizeof text, "Lobby error: %s", code);
            np_set_status(m, text);
        }
    }
    // Cleared last, because the code pointer came from the table and is read up to this point.
    // Without the clear, the same error would be handled again on the next call and reopen a
    // dialog the player had closed.
    if (np->clear_last_error) np->clear_last_error(np->context);
}

// Sends the blocked list when it is new to this connection or has changed, which makes frequent
// calls cheap.
void np_push_blocks(LauncherModel* m) {
    const MorvekLauncherCNetplayCallbacks* np = helpers_table(m);
    if (!np || !np->set_blocks) return;
    if (!np->connected || !np->connected(np->context)) {
        // A dropped connection forgets what was sent, so the next connection gets the full list
        // again even if it did not change.
        s_was_connected = false;
        s_last_blocks[0] = '\0';
        return;
    }
    char list[sizeof s_last_blocks];
    morvek_moderation_blocked_list(list, sizeof list);
    // The flag is needed besides the comparison: after a reset the remembered list is empty, and
    // an empty blocked list would look already sent.
    if (s_was_connected && !std::strcmp(list, s_last_blocks)) return;
    np->set_blocks(np->context, list);
    std::memcpy(s_last_blocks, list, sizeof list);
    s_was_connected = true;
}

// Joins the queue under the given ruleset, with null treated as an empty name. Zero from the table
// means success and clears the status line; otherwise the game's own reason is shown, or a general
// one if it has none.
void np_automatch_queue(LauncherModel* m, const char* ruleset) {
    const MorvekLauncherCNetplayCallbacks* np = helpers_table(m);
    if (!np || !np->automatch_queue) return;
    if (np->automatch_queue(np->context, ruleset ? ruleset : "") == 0) {
        np_set_status(m, "");
        return;
    }
    const char* e = np->automatch_error ? np->automatch_error(np->context) : nullptr;
    np_set_status(m, e && *e ? e : "Could not join the automatch queue.");
}

// Joins the room selected in the list. A negative selection means none, and the room is fetched
// again by index here because it may have gone since the list was drawn.
void np_join_selected(LauncherModel* m) {
    const MorvekLauncherCNetplayCallbacks* np = helpers_table(m);
    if (!np) return;
    if (m->selected_lobby < 0) return np_set_status(m, "Select a lobby from the server list.");
    MorvekLauncherCNetplayLobby room{};
    if (!np->list_get || !np->list_get(np->context, m->selected_lobby, &room))
        return np_set_status(m, "Selected lobby is no longer available.");
    room.target[sizeof room.target - 1] = '\0';
    // A locked room is not joined here. The password dialog opens instead, with any password from
    // an earlier room wiped.
    if (room.locked) {
        m->np.join_password[0] = '\0';
        m->np.password_open = true;
        return;
    }
    if (!np->join) return;
    char bind[64];
    // A guest needs a local UDP port of its own; the helper writes the bind address into the
    // buffer, and the join is not attempted if it reports failure.
    if (launcher_udp_prepare_guest_bind(bind, sizeof bind) != 0)
        return np_set_status(m, "No free UDP port near 7778. Try again.");
    const int r = np->join(np->context, room.target, "", bind);
    if (r == 0) {
        // A target starting with "lan:" marks a LAN room, and the address shown is what follows
        // those four characters. For other rooms the stored address is emptied so an old one does
        // not remain.
        const bool lan = !std::strncmp(room.target, "lan:", 4);
        m->np.room_is_lan = lan;
        put(m->np.lan_address, lan ? room.target + 4 : "");
        // A reported size of 0 or 1 cannot hold a match, so it is taken as 2.
        m->np.room_max_players = room.max_players > 1 ? room.max_players : 2;
    } else if (r == -3) {
        np_set_status(m, "No LAN/Direct IP lobby at that address. If the host is online, join from the server list.");
    } else {
        np_set_status(m, "Could not join lobby.");
    }
}

// Opens the dialog with the name now in effect already filled in. It also clears the message, so a
// caller that wants to show a reason must set it after this call.
void np_open_name_modal(LauncherModel* m) {
    if (!m) return;
    put(m->np.name_input, np_effective_name(m));
    m->np.name_message[0] = '\0';
    m->np.name_open = true;
}

// Formats the wait as minutes and two-digit seconds: 125 gives 2:05. There is no hour part, so
// 3600 gives 60:00, and negative input counts as 0.
std::string np_queued_label(int seconds) {
    if (seconds < 0) seconds = 0;
    char text[48];
    std::snprintf(text, sizeof text, "\xE2\x9A\xA1 Queued %d:%02d", seconds / 60, seconds % 60);
    return text;
}

// The list lives beside the network settings.
void np_moderation_load_once() {
    static bool done = false;
    // The flag is set before loading, so there is one attempt per run whatever its result, and
    // later calls cannot overwrite changes made to the list since.
    if (done) return;
    done = true;
    const std::string settings = np_network_settings_path();
    // Without a settings path the current directory is used. The path's temporary objects live
    // until the end of this statement, which covers the call that reads the pointer.
    morvek_moderation_load(settings.empty() ? "." : std::filesystem::path(settings).parent_path().c_str());
}
