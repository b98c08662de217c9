// Automatch: the server's queue types, this client's place in the queue, the
// offer it accepts or declines, and the texts a refusal shows.
#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "lobby_json.h"
#include "mnet_services.h"
#include "psx_host_time.h"

namespace lobby {
namespace {

// Ends an attempt in state 4 with a text for the player. It leaves the ticket, match id and offer
// as they are, so a caller that also wants those cleared runs back_to_idle first; the other order
// would put the state back to 0.
void fail_with(Client& c, const std::string& text) {
    Automatch& a = c.am;
    a.state = 4;
    a.request_waiting = false;
    a.error = text;
    std::fprintf(stderr, "psx_lobby: automatch failed: %s\n", text.c_str());
}

// Drops what belongs to one stay in the queue. The rulesets, the probe point, the measured round
// trip and the last error text survive, so the next attempt can reuse the measurement; with
// rtt_reported cleared it can be sent again.
void back_to_idle(Automatch& a) {
    a.state = 0;
    a.ticket_id.clear();
    a.match_id.clear();
    a.queued_secs = a.pool = 0;
    a.rtt_reported = a.request_waiting = false;
    a.deadline_ms = 0;
    a.offer = PsxLobbyFound{};
}

// Takes the probe's address from a server message. Without a usable "probe" object the point
// already held stays in force.
void probe_point(Automatch& a, const json& j) {
    const json* p = object_member(j, "probe");
    if (!p || p->dump().size() > 255) return;
    const std::string ep = str(*p, "endpoint", 159);
    // The last colon splits host from port, so a host that contains colons itself stays whole. A
    // port that is not a number becomes 0, which automatch_probe_send refuses.
    const size_t colon = ep.rfind(':');
    if (colon == std::string::npos || colon + 1 >= ep.size()) return;
    a.probe_host = ep.substr(0, colon).substr(0, 127);
    a.probe_port = std::atoi(ep.c_str() + colon + 1);
    a.probe_magic = int_of(*p, "magic", 0);
    a.probe_type = int_of(*p, "type", 200);
}

// The queue request names a single title, so the first entry is the one read. Without "titles" the
// old pool size stays; with an empty or malformed list it becomes 0.
void first_pool(Automatch& a, const json& j) {
    const auto t = j.find("titles");
    if (t == j.end()) return;
    a.pool = t->is_array() && !t->empty() && (*t)[0].is_object() ? int_of((*t)[0], "pool", 0) : 0;
}

// Clearing probe_sent_ms is what allows another probe: automatch_probe_send does nothing while it
// is set.
void probe_close(Automatch& a) {
    if (a.probe_fd >= 0) ::close(a.probe_fd);
    a.probe_fd = -1;
    a.probe_sent_ms = 0;
}

// Tells the server the round trip once per stay in the queue. A measurement that arrives before
// the queue is confirmed waits here until "automatch_queued" calls again.
void report_rtt(Client& c) {
    Automatch& a = c.am;
    if (a.state != 1 || a.rtt_ms < 0 || a.rtt_reported) return;
    queue_send(c, "{\"op\":\"automatch_rtt\",\"rtt_ms\":" + std::to_string(a.rtt_ms) + "}");
    a.rtt_reported = true;
}

}  // namespace

// Sends one UDP probe, with at most one in flight. A failure at any step leaves no probe pending,
// so a later call can try again.
void automatch_probe_send(Client& c) {
    Automatch& a = c.am;
    if (a.probe_host.empty() || a.probe_port <= 0 || a.probe_sent_ms) return;
    addrinfo hints{};
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* res = nullptr;
    if (::getaddrinfo(a.probe_host.c_str(), std::to_string(a.probe_port).c_str(), &hints, &res) != 0 || !res) return;
    // Non-blocking, because automatch_probe_pump reads until recv fails; a blocking socket would
    // stall the pumping thread there.
    const int fd = ::socket(res->ai_family, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    const uint64_t now = mnet_svc_now_ms();
    const uint32_t nonce = uint32_t(now * 2654435761u) ^ uint32_t(now >> 32);
    const uint32_t magic = uint32_t(a.probe_magic);
    const uint16_t type = uint16_t(a.probe_type ? a.probe_type : 200);
    // The datagram is little-endian: magic in bytes 0 to 3, type in 4 and 5, nonce in 6 to 9, and
    // the last four bytes zero. A type of 200 gives d[4] = 200 and d[5] = 0.
    uint8_t d[14] = {};
    for (int i = 0; i < 4; ++i) d[i] = uint8_t(magic >> (8 * i));
    d[4] = uint8_t(type);
    d[5] = uint8_t(type >> 8);
    for (int i = 0; i < 4; ++i) d[6 + i] = uint8_t(nonce >> (8 * i));
    const bool sent = fd >= 0 && ::sendto(fd, d, sizeof d, 0, res->ai_addr, res->ai_addrlen) == ssize_t(sizeof d);
    ::freeaddrinfo(res);
    if (!sent) {
        if (fd >= 0) ::close(fd);
        return;
    }
    probe_close(a);
    a.probe_fd = fd;
    a.probe_nonce = nonce;
    // Zero means no probe in flight, so a clock reading of 0 is stored as 1.
    a.probe_sent_ms = now ? now : 1;
}

// Collects the probe's answer without waiting. Replies are read before the timeout is checked, so
// an answer already in the socket counts even when the pump runs late: read after 2500 ms, it is
// recorded as 2000.
void automatch_probe_pump(Client& c) {
    Automatch& a = c.am;
    if (a.probe_fd < 0 || !a.probe_sent_ms) return;
    uint8_t d[64];
    for (;;) {
        const ssize_t n = ::recv(a.probe_fd, d, sizeof d, 0);
        if (n < 0) break;
        // The nonce ends at byte 9, so a shorter datagram cannot be matched.
        if (n < 10) continue;
        const uint32_t nonce = uint32_t(d[6]) | uint32_t(d[7]) << 8 | uint32_t(d[8]) << 16 | uint32_t(d[9]) << 24;
        // Skips datagrams that do not answer the current probe and keeps reading.
        if (nonce != a.probe_nonce) continue;
        const uint64_t took = mnet_svc_now_ms() - a.probe_sent_ms;
        a.rtt_ms = int(took > 2000 ? 2000 : took);
        std::fprintf(stderr, "psx_lobby: automatch probe %s:%d rtt=%d ms\n", a.probe_host.c_str(), a.probe_port,
                     a.rtt_ms);
        std::fflush(stderr);
        probe_close(a);
        report_rtt(c);
        return;
    }
    // Giving up leaves rtt_ms negative, so the next ruleset list, queue request or queue
    // confirmation probes again.
    if (mnet_svc_now_ms() - a.probe_sent_ms > 2000) {
        std::fprintf(stderr, "psx_lobby: automatch probe timed out (%s:%d) -- queueing without a latency estimate\n",
                     a.probe_host.c_str(), a.probe_port);
        std::fflush(stderr);
        probe_close(a);
    }
}

// The socket is closed first, since overwriting the struct would lose its descriptor. The ruleset
// flags go too, which lets the list be requested again.
void automatch_reset(Client& c) {
    probe_close(c.am);
    c.am = Automatch{};
}

void automatch_leave_for_room(Client& c) {
    Automatch& a = c.am;
    // Must be read before back_to_idle zeroes the state. It is true when the room follows an offer
    // that was found or accepted, and false for a room entered from any other state.
    a.room = a.state == 2 || a.state == 3;
    back_to_idle(a);
}

// Claims a server error for automatch, but only while a queue request is unanswered or the state
// is queued, found or accepted. False leaves the error to the caller, also for a code not known
// here.
bool automatch_error(Client& c, const std::string& code, const json& j) {
    Automatch& a = c.am;
    if (!a.request_waiting && (a.state < 1 || a.state > 3)) return false;
    static const char* const kTexts[][2] = {
        {"need_account", "Sign in to use automatch"},
        {"automatch_off", "This server has no automatch queues"},
        {"already_queued", "This account is already in a queue"},
        {"already_in_lobby", "Leave the room first"},
        {"unknown_ruleset", "That queue type is gone -- refresh"},
        {"need_disc_fp", "The server needs a disc fingerprint this build did not send"},
        {"version_not_pooled", "This release is not the one this queue pools"},
        {"mods_not_pooled", "Turn off sim-affecting mods to queue"},
        {"mod_not_approved", "A mod exemption is not on this queue's approved list"},
        {"slots_not_pooled", "Automatch is two-player only"},
        {"queue_full", "The queue is full -- try again shortly"},
    };
    for (const auto& t : kTexts)
        if (code == t[0]) {
            fail_with(c, t[1]);
            return true;
        }
    if (code == "cooldown") {
        // With retry_secs 30 the player reads "30 Second Cooldown For Declining"; without a
        // positive number the text names no time.
        const int secs = int_of(j, "retry_secs", 0);
        fail_with(c, secs > 0 ? std::to_string(secs) + " Second Cooldown For Declining" : "Cooldown For Declining");
        return true;
    }
    return false;
}

// Applies one server message to the automatch state. True means the op belongs to automatch, even
// when the current state makes it a no-op.
bool automatch_handle(Client& c, const std::string& op, const json& j) {
    Automatch& a = c.am;
    if (op == "automatch_rulesets_ok") {
        a.rulesets_received = true;
        a.rulesets_requested = false;
        // The new list replaces the old one from slot 0.
        a.ruleset_count = 0;
        probe_point(a, j);
        const auto arr = j.find("rulesets");
        if (arr != j.end() && arr->is_array())
            for (const json& o : *arr) {
                if (a.ruleset_count == kRulesetMax) break;
                if (!o.is_object() || o.dump().size() > 1023) continue;
                PsxLobbyRuleset& r = a.rulesets[a.ruleset_count];
                // The slot may still hold a ruleset from an earlier list, or an entry just
                // rejected for having no id.
                std::memset(&r, 0, sizeof r);
                put(r.id, str(o, "id", 47));
                put(r.label, str(o, "label", 63));
                put(r.caps_summary, str(o, "caps_summary", 127));
                put(r.game_version, str(o, "game_version", 63));
                r.max_slots = int_of(o, "max_slots", 2);
                // An entry without an id is not counted, so the next one overwrites its slot.
                if (r.id[0]) ++a.ruleset_count;
            }
        std::fprintf(stderr, "psx_lobby: automatch %d ruleset(s) for \"%s\"\n", a.ruleset_count, c.game_name.c_str());
        // Probing now gives the answer time to arrive before the player queues, so the request can
        // carry it.
        if (a.ruleset_count > 0 && a.rtt_ms < 0) automatch_probe_send(c);
    } else if (op == "automatch_queued") {
        a.state = 1;
        a.error.clear();
        a.request_waiting = false;
        a.ticket_id = str(j, "ticket_id", 39);
        a.queued_secs = 0;
        first_pool(a, j);
        probe_point(a, j);
        // report_rtt needs state 1, set above. It covers a probe answered between the request and
        // this confirmation; if the request already carried the number, rtt_reported is set and
        // nothing is sent.
        if (a.rtt_ms < 0) automatch_probe_send(c);
        else report_rtt(c);
        std::fprintf(stderr, "psx_lobby: automatch queued (pool=%d)\n", a.pool);
    } else if (op == "automatch_status") {
        // A status that arrives after the client left the queue must not alter the counters.
        if (a.state == 1) {
            a.queued_secs = int_of(j, "queued_secs", a.queued_secs);
            first_pool(a, j);
        }
    } else if (op == "automatch_found") {
        a.offer = PsxLobbyFound{};
        a.match_id = str(j, "match_id", 39);
        if (const json* o = object_member(j, "opponent")) {
            put(a.offer.opponent_handle, str(*o, "handle", 63));
            put(a.offer.opponent_discord, str(*o, "discord_username", 63));
            put(a.offer.opponent_country, str(*o, "country", 3));
        }
        put(a.offer.ruleset_id, str(j, "ruleset_id", 47));
        put(a.offer.ruleset_label, str(j, "ruleset_label", 63));
        a.offer.est_rtt_ms = int_of(j, "est_rtt_ms", -1);
        a.offer.seconds_to_answer = int_of(j, "accept_secs", 15);
        a.state = 2;
        // The deadline is kept on the local monotonic clock, so the countdown needs no further
        // messages. With 15 seconds it is now plus 15000 ms; a negative count expires at once.
        a.deadline_ms =
            int64_t(psx_host_mono_ms()) + int64_t(a.offer.seconds_to_answer < 0 ? 0 : a.offer.seconds_to_answer) * 1000;
        std::fprintf(stderr, "psx_lobby: automatch found opponent=\"%s\" est_rtt=%d ms, %d s to answer\n",
                     a.offer.opponent_handle, a.offer.est_rtt_ms, a.offer.seconds_to_answer);
    } else if (op == "automatch_accept_ok") {
        // A missing "accept" reads as yes. The yes is applied only in state 2 or 3, so a late
        // answer cannot bring back an attempt that has ended.
        if (!flag(j, "accept", true)) back_to_idle(a);
        else if (a.state == 2 || a.state == 3) a.state = 3;
    } else if (op == "automatch_requeue") {
        if (flag(j, "queued", true)) {
            a.state = 1;
            a.offer = PsxLobbyFound{};
            a.deadline_ms = 0;
            first_pool(a, j);
            std::fprintf(stderr, "psx_lobby: automatch re-queued (the offer lapsed)\n");
        } else {
            fail_with(c, "The server is out of rooms -- try again shortly");
        }
    } else if (op == "automatch_cancelled") {
        // Comes before the fail_with calls below, which must have the last word on the state. A
        // "declined" without a cooldown, or another reason, simply ends in state 0.
        back_to_idle(a);
        const std::string reason = str(j, "reason", 31);
        const int cooldown = int_of(j, "cooldown_secs", 0);
        if ((reason == "timeout" || reason == "declined") && cooldown > 0) {
            fail_with(c, std::to_string(cooldown) + " Second Cooldown For Declining");
            set_error(c, "cooldown");  // the room browser's status says it
        } else if (reason == "timeout") fail_with(c, "The offer lapsed before you answered");
    } else if (op == "automatch_rtt_ok") {
    } else {
        return false;
    }
    return true;
}

}  // namespace lobby

using lobby::Client;
using lobby::cur;

// Returns 0 whenever connected with a game name set, whether or not a request went out this time.
int psx_lobby_automatch_request_rulesets() {
    Client& c = cur();
    if (!psx_lobby_connected() || c.game_name.empty()) return -1;
    // Once a connection: the launcher asks every frame while its page is up,
    // and each answer would otherwise send the next request at once.
    if (!c.am.rulesets_requested && !c.am.rulesets_received &&
        lobby::queue_send(c,
                          "{\"op\":\"automatch_rulesets\",\"game_name\":\"" + lobby::escape(c.game_name, 135) + "\"}"))
        c.am.rulesets_requested = true;
    lobby::flush(c);
    return 0;
}

int psx_lobby_automatch_available() { return cur().am.rulesets_received && cur().am.ruleset_count > 0; }
int psx_lobby_automatch_ruleset_count() { return cur().am.ruleset_count; }
int psx_lobby_automatch_ruleset_get(int i, PsxLobbyRuleset* out) {
    if (!out || i < 0 || i >= cur().am.ruleset_count) return 0;
    *out = cur().am.rulesets[i];
    return 1;
}

// Sends the queue request; a null or empty ruleset_id takes the first ruleset listed. A 0 means it
// was sent, not that the client is queued: the state moves to 1 when "automatch_queued" arrives.
int psx_lobby_automatch_queue(const char* ruleset_id, int mods_enabled, const char* exemptions) {
    Client& c = cur();
    lobby::Automatch& a = c.am;
    std::string id;
    if (ruleset_id && *ruleset_id) {
        if (!psx_lobby_connected()) return -1;
        id = ruleset_id;
    } else {
        if (a.ruleset_count < 1 || !psx_lobby_connected() || !a.rulesets[0].id[0]) return -1;
        id = a.rulesets[0].id;
    }
    // One attempt at a time. Idle and failed are the states that may queue, and not while an
    // earlier request is unanswered.
    if ((a.state >= 1 && a.state <= 3) || a.request_waiting) return -1;
    if (c.disc_fp.size() != 64) {
        lobby::fail_with(c, "this build cannot fingerprint its disc, so it cannot queue");
        return -1;
    }
    std::string version;
    // A profile's version wins even when it is empty, since only null means no profile. Next comes
    // the stored game version, then "0.1.0".
    if (const char* pv = lobby::profile_version()) version = pv;
    else version = c.game_version.empty() ? "0.1.0" : c.game_version;
    std::string exempt = "[";
    if (exemptions) {
        const std::string t = exemptions;
        size_t at = 0;
        // Splits at semicolons and line breaks. For "a;b" the pieces start at 0 and 2, then at
        // becomes 4, past the size of 3, and the loop ends. Empty pieces and those over 159 bytes
        // are left out.
        while (at <= t.size()) {
            size_t end = t.find_first_of(";\n", at);
            if (end == std::string::npos) end = t.size();
            const std::string piece = t.substr(at, end - at);
            if (!piece.empty() && piece.size() <= 159) {
                if (exempt.size() > 1) exempt += ",";
                exempt += "\"" + lobby::escape(piece, 1024) + "\"";
            }
            // The extra one counts the closing bracket, so the finished array is at most 767
            // bytes.
            if (exempt.size() + 1 > 767) {
                lobby::fail_with(c, "too many mod exemptions to declare");
                return -1;
            }
            at = end + 1;
        }
    }
    exempt += "]";
    // Unknown yet: the probe's answer follows the queue as "automatch_rtt".
    if (a.rtt_ms < 0) lobby::automatch_probe_send(c);
    std::string msg = "{\"op\":\"automatch_queue\",\"titles\":[{\"game_name\":\"" + lobby::escape(c.game_name, 135) +
                      "\",\"game_version\":\"" + lobby::escape(version, 135) + "\",\"disc_fp\":\"" + c.disc_fp +
                      "\",\"ruleset_id\":\"" + lobby::escape(id, 103) +
                      "\",\"max_slots\":2}],\"mods_enabled\":" + lobby::tf(mods_enabled) + ",\"mod_exempt\":" + exempt;
    if (a.rtt_ms >= 0) msg += ",\"rtt_ms\":" + std::to_string(a.rtt_ms);
    msg += "}";
    lobby::send_now(c, msg);
    a.error.clear();
    // Blocks a second request and lets automatch_error claim a refusal that comes before the state
    // has changed.
    a.request_waiting = true;
    a.rtt_reported = a.rtt_ms >= 0;
    return 0;
}

// Changes nothing locally; the server's "automatch_cancelled" brings the state back to idle.
int psx_lobby_automatch_cancel() {
    if (!psx_lobby_connected()) return -1;
    lobby::send_now(cur(), "{\"op\":\"automatch_cancel\"}");
    return 0;
}

int psx_lobby_automatch_state() { return cur().am.state; }
int psx_lobby_automatch_queued_secs() { return cur().am.queued_secs; }
int psx_lobby_automatch_pool() { return cur().am.pool; }
// Points into the stored string, so a caller that keeps the text must copy it before the error
// changes.
const char* psx_lobby_automatch_error() { return cur().am.error.c_str(); }
int psx_lobby_automatch_rtt_ms() { return cur().am.rtt_ms; }

// Gives the offer only while it awaits an answer, so it returns 0 once the player has accepted.
int psx_lobby_automatch_found_get(PsxLobbyFound* out) {
    const lobby::Automatch& a = cur().am;
    if (!out || a.state != 2) return 0;
    *out = a.offer;
    if (a.deadline_ms) {
        const int64_t left = a.deadline_ms - int64_t(psx_host_mono_ms());
        // Rounded up, so 0 shows only when the time is really over: 14001 ms left gives 15, and 1
        // ms gives 1.
        out->seconds_to_answer = left <= 0 ? 0 : int((left + 999) / 1000);
    }
    return 1;
}

// Answers the offer and moves the state at once, without waiting for the server, so a second call
// is refused. The message is built first because declining clears match_id.
int psx_lobby_automatch_accept(int accept) {
    Client& c = cur();
    if (!psx_lobby_connected() || c.am.state != 2) return -1;
    lobby::send_now(c, "{\"op\":\"automatch_accept\",\"match_id\":\"" + lobby::escape(c.am.match_id, 87) +
                           "\",\"accept\":" + lobby::tf(accept) + "}");
    if (accept) c.am.state = 3;
    else lobby::back_to_idle(c.am);
    return 0;
}

int psx_lobby_automatch_room() { return cur().am.room; }

// Shows a refusal decided on this side the same way as one from the server: state 4 with its text.
void psx_lobby_automatch_refuse_local(const char* text) { lobby::fail_with(cur(), text ? text : "automatch failed"); }
