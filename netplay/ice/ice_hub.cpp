// The host's ICE hub (one agent per other room member, prepared while the
// room waits), its store of early signals, and the ICE round-trip probe.
// Only the lobby's thread calls in; the agents lock for themselves.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "mnet_ice.h"
#include "mnet_services.h"
#include "psx_host_options.h"

namespace {

// These bounds cap memory: the hub tracks eight players, and the hold keeps at most 8 x 24 = 192
// early signals.
constexpr int kPeers = 8;
constexpr int kHoldSenders = 8;
constexpr int kHoldMessages = 24;

// Truncating copy that ends in a zero byte even for a null source. The size must be at least 1,
// because size - 1 would wrap at 0.
void put(char* dst, size_t size, const char* src) {
    const size_t n = src ? strnlen(src, size - 1) : 0;
    if (n) std::memcpy(dst, src, n);
    dst[n] = 0;
}

// "TAG" 'P'|'Q' timestamp ' ' hold.
int send_stamp(MNetIceAgent* a, const char* tag, char kind, uint64_t ts, uint64_t hold) {
    char buf[64];
    // A ping made at 5000 with tag MNETHP1 reads "MNETHP1P5000 0". The answer repeats that
    // timestamp, so the asker needs no table of open pings.
    const int n =
        std::snprintf(buf, sizeof buf, "%s%c%llu %u", tag, kind, static_cast<unsigned long long>(ts), unsigned(hold));
    return mnet_ice_agent_send(a, buf, n);
}

// Answers pings, and gives each usable answer's sample (-1 none) to `take`.
template <typename Take>
void serve_pings(MNetIceAgent* a, const char* tag, Take take) {
    char buf[64];
    int n = 0;
    uint64_t at = 0;
    const size_t tl = std::strlen(tag);
    // Reading at most 63 bytes leaves room for the zero byte that sscanf needs. The loop drains
    // the queue, and datagrams that are not stamps are dropped here.
    while (mnet_ice_agent_recv_at(a, buf, 63, &n, &at) == 0) {
        buf[n] = 0;
        // A stamp has at least the tag, one kind letter and one more character; checking this
        // first keeps buf[tl] and the sscanf start inside the received data.
        if (size_t(n) < tl + 2 || std::memcmp(buf, tag, tl) != 0) continue;
        unsigned long long ts = 0;
        unsigned hold = 0;
        if (std::sscanf(buf + tl + 1, "%llu %u", &ts, &hold) != 2) continue;
        if (buf[tl] == 'P') {
            // The answer carries how long the ping sat in the queue before this call, so slow
            // polling on this side does not count as network time.
            const uint64_t now = mnet_svc_now_ms();
            send_stamp(a, tag, 'Q', ts, now > at ? now - at : 0);
        } else if (buf[tl] == 'Q') {
            // The timestamp is this side's own clock coming back, so the two clocks need not
            // agree. A timestamp later than the arrival would wrap the subtraction, and one older
            // than 59999 ms is too stale to use.
            if (ts > at || at - ts > 59999) continue;
            const uint64_t raw = at - ts;
            // Sent at 1000, answered at 1080 with a hold of 30: the sample is 80 - 30 = 50. A hold
            // as large as the raw time gives 0, not a negative value.
            take(int(hold < raw ? raw - hold : 0));
        }
    }
}

}  // namespace

// ---- held signals --------------------------------------------------------------

struct MNetSigHold {
    // One sender's queue in order of arrival. The slot owns msgs, and a null msgs is what marks
    // the slot as free.
    struct Slot {
        char sender[64];
        struct Held {
            MNetIceSignal signal;
            int seat;
        } * msgs;
        int count;
        // Time of the first message. Later ones do not refresh it, so the whole queue ages from
        // its start.
        uint64_t created;
    } slot[kHoldSenders];
    // Counts pushes refused for lack of room or memory. Clearing the slots leaves it alone; the
    // hub zeroes it when its mode changes.
    int rejects;
};

namespace {
// Takes null or empty arguments and returns null for them, which is why count, get and drop below
// do no checks of their own. The const_cast lets readers and writers share one search.
MNetSigHold::Slot* hold_find(const MNetSigHold* h, const char* sender) {
    if (!h || !sender || !*sender) return nullptr;
    for (const MNetSigHold::Slot& s : h->slot)
        if (s.msgs && std::strcmp(s.sender, sender) == 0) return const_cast<MNetSigHold::Slot*>(&s);
    return nullptr;
}
// Clearing the whole slot also nulls msgs, which returns the slot to the free ones.
void hold_free(MNetSigHold::Slot* s) {
    delete[] s->msgs;
    *s = {};
}
}  // namespace

MNetSigHold* mnet_sig_hold_create() { return new (std::nothrow) MNetSigHold(); }

void mnet_sig_hold_destroy(MNetSigHold* h) {
    if (!h) return;
    mnet_sig_hold_clear(h);
    delete h;
}

// Stores a copy of the signal and returns 0, or -1 when it is refused. Bad arguments return -1
// without raising the rejects count.
int mnet_sig_hold_push(MNetSigHold* h, const char* sender, int seat, const MNetIceSignal* signal, uint64_t now) {
    if (!h || !sender || !*sender || !signal) return -1;
    MNetSigHold::Slot* s = hold_find(h, sender);
    if (!s) {
        for (MNetSigHold::Slot& f : h->slot)
            if (!f.msgs) {
                s = &f;
                break;
            }
        if (s) {
            // The message array is allocated only once a sender appears. If that fails, the slot
            // stays free and the push is refused just as if the table were full.
            s->msgs = new (std::nothrow) MNetSigHold::Slot::Held[kHoldMessages];
            if (!s->msgs) s = nullptr;
        }
        if (s) {
            put(s->sender, sizeof s->sender, sender);
            s->count = 0;
            s->created = now;
        }
    }
    // Nothing old is evicted to make room: a ninth sender, or a 25th message from one sender, is
    // turned away and the earlier messages stay in order.
    if (!s || s->count >= kHoldMessages) {
        ++h->rejects;
        return -1;
    }
    s->msgs[s->count].signal = *signal;
    s->msgs[s->count].seat = seat;
    ++s->count;
    return 0;
}

int mnet_sig_hold_count(const MNetSigHold* h, const char* sender) {
    const MNetSigHold::Slot* s = hold_find(h, sender);
    return s ? s->count : 0;
}

// The returned pointer leads into the slot's own array, so it is valid only until that sender is
// dropped, cleared or expired.
const MNetIceSignal* mnet_sig_hold_get(const MNetSigHold* h, const char* sender, int index, int* seat) {
    const MNetSigHold::Slot* s = hold_find(h, sender);
    if (!s || index < 0 || index >= s->count) return nullptr;
    if (seat) *seat = s->msgs[index].seat;
    return &s->msgs[index].signal;
}

void mnet_sig_hold_drop(MNetSigHold* h, const char* sender) {
    if (MNetSigHold::Slot* s = hold_find(h, sender)) hold_free(s);
}

void mnet_sig_hold_clear(MNetSigHold* h) {
    if (!h) return;
    for (MNetSigHold::Slot& s : h->slot)
        if (s.msgs) hold_free(&s);
}

// Frees whole queues, not single messages. The comparison is strict, so with a limit of 30000 a
// queue aged exactly 30000 stays for now.
void mnet_sig_hold_expire(MNetSigHold* h, uint64_t now, uint64_t max_age) {
    if (!h) return;
    for (MNetSigHold::Slot& s : h->slot)
        if (s.msgs && now - s.created > max_age) hold_free(&s);
}

int mnet_sig_hold_rejects(const MNetSigHold* h) { return h ? h->rejects : 0; }

// ---- the hub -------------------------------------------------------------------

struct MNetHostIcePeer {
    // Separate from agent: a slot can be in use with a null agent when creating or gathering
    // failed. The agent's callback holds this record's address, so a record must stay in place
    // while its agent lives.
    int in_use;
    MNetHostIce* hub;
    char player[64];
    int peer_seat, own_seat;
    MNetIceAgent* agent;
    // Number of the current attempt, 1 to 255. On the host 0 means that the guest has not yet
    // opened one.
    int generation;
    uint64_t created;
    // Last path successfully reported for the current agent: empty, "direct" or "fail".
    char path[8];
    // Relay-only through the room's TURN server: set once the direct road
    // toward this player failed, and kept by every later agent.
    int relay;
    // Times in milliseconds; a rebuild_at of 0 means that no rebuild is planned.
    uint64_t next_report, rebuild_at;
    // Smoothed round trip in milliseconds, -1 until the first sample.
    int rtt;
    uint64_t next_ping;
};

struct MNetHostIce {
    // 0 is off, 1 is the host with one peer per guest, 2 is a guest that accepts signals only from
    // host_id.
    int mode;
    MNetHostIcePeer peer[kPeers];
    MNetSigHold hold;
    void (*send_signal)(const char*, int, int, const char*, void*);
    int (*send_json)(const char*, void*);
    void* user;
    char stun[128];
    uint16_t stun_port;
    char bind[64];
    char turn[128], turn_user[192], turn_password[128];
    uint16_t turn_port;
    char host_id[64];
    // Signals refused at the door, and path reports sent. Refusals by the hold are counted in
    // hold.rejects instead.
    int rejects, reports;
    char last_path[8];
};

namespace {

// The agents' outgoing callback. With generation 0 nothing is sent, so a host agent prepared in
// advance stays silent until its guest has named an attempt.
void peer_emit(const MNetIceSignal* s, void* user) {
    auto* p = static_cast<MNetHostIcePeer*>(user);
    MNetHostIce* h = p->hub;
    if (!h->send_signal || p->generation <= 0) return;
    // Types 1, 3 and 5 leave as 131, 133 and 135. The other side's mnet_host_ice_push_signal turns
    // them into 2, 4 and 5.
    if (s->type != 1 && s->type != 3 && s->type != 5) return;
    h->send_signal(p->player, s->type + 130, p->generation, s->text, h->user);
}

void drop_agent(MNetHostIcePeer* p) {
    mnet_ice_agent_destroy(p->agent);
    p->agent = nullptr;
}

// Replaces the agent and resets what belongs to one attempt: times, path and round trip. Player,
// seats, generation and relay survive, so callers set the last two themselves.
void build_agent(MNetHostIce* h, MNetHostIcePeer* p) {
    drop_agent(p);
    MNetIceConfig c{};
    c.stun_host = h->stun[0] ? h->stun : nullptr;
    c.stun_port = h->stun_port;
    c.bind_address = h->bind[0] ? h->bind : nullptr;
    if (h->turn[0]) {
        c.turn_host = h->turn;
        c.turn_port = h->turn_port;
        c.turn_user = h->turn_user;
        c.turn_password = h->turn_password;
    }
    // The guest takes the controlling role and the host the controlled one, so the two ends do not
    // claim the same role.
    c.controlling = h->mode == 2;
    c.force_relay = p->relay && h->turn[0];
    // Set before the agent is created, because peer_emit reaches the hub through this link.
    p->hub = h;
    p->agent = mnet_ice_agent_create(&c, peer_emit, p);
    const uint64_t now = mnet_svc_now_ms();
    p->created = now;
    p->path[0] = 0;
    p->next_report = 0;
    p->rebuild_at = 0;
    p->rtt = -1;
    p->next_ping = 0;
    // If gathering cannot start, the slot stays in use without an agent, and this player's later
    // signals go to the hold.
    if (p->agent && mnet_ice_agent_start_gathering(p->agent) != 0) drop_agent(p);
}

void clear_all(MNetHostIce* h) {
    // The agent goes before its record is wiped: wiping first would lose the only pointer to it
    // and leave its callback with an emptied record.
    for (MNetHostIcePeer& p : h->peer) {
        drop_agent(&p);
        p = {};
    }
    mnet_sig_hold_clear(&h->hold);
}

MNetHostIcePeer* find_peer(MNetHostIce* h, const char* id) {
    for (MNetHostIcePeer& p : h->peer)
        if (p.in_use && std::strcmp(p.player, id) == 0) return &p;
    return nullptr;
}

// Every later agent toward this player goes over the room's TURN server.
void go_relay_only(MNetHostIcePeer* p, int generation) {
    // Only sets the flag. The caller must follow with build_agent, which passes it on as
    // force_relay.
    p->relay = 1;
    std::fprintf(stderr, "mnet_ice: hub agent toward %s rebuilt relay-only (generation %d)\n", p->player, generation);
}

// Steps 4-5 of a push, once the slot and its agent exist.
void deliver(MNetHostIce* h, MNetHostIcePeer* p, MNetIceSignal* sig, int generation) {
    // The host follows the guest's numbering. With generation 1 current, a type 2 signal numbered
    // 2 starts a new agent, and a repeat of it numbered 2 is then ignored.
    if (h->mode == 1) {
        if (sig->type == 2) {
            if (generation == 0 || generation == p->generation) return;
            // From generation 0 the waiting agent is used as it is, which is the gain from
            // preparing it early. Only a later change of number needs a fresh agent.
            if (p->generation != 0) {
                // The guest rebuilds its agent when the road failed; with
                // the room's TURN server it rebuilds relay-only, and so
                // does this side, or the guest's relay would face host
                // candidates it cannot reach.
                if (h->turn[0] && !p->relay) go_relay_only(p, generation);
                build_agent(h, p);
                if (!p->agent) return;
            }
            p->generation = generation;
        } else if (generation != p->generation) {
            // Other signals count only for the current attempt; candidates of an abandoned one
            // must not reach the new agent.
            return;
        }
    }
    // mnet_host_ice_update freezes an agent once it completes, and from then on late signals are
    // dropped.
    if (mnet_ice_agent_is_frozen(p->agent)) return;
    mnet_ice_agent_push_signal(p->agent, sig);
}

void offer_held(MNetHostIce* h, MNetHostIcePeer* p) {
    const int n = mnet_sig_hold_count(&h->hold, p->player);
    // The agent is tested on each turn because deliver may rebuild it and fail, leaving null.
    for (int i = 0; i < n && p->agent; ++i) {
        int seat = -1;
        const MNetIceSignal* s = mnet_sig_hold_get(&h->hold, p->player, i, &seat);
        // Signals stored for another seat are skipped here and then discarded with the rest of the
        // queue by the drop below.
        if (!s || seat != p->peer_seat) continue;
        MNetIceSignal copy = *s;
        // The flag holds the generation that mnet_host_ice_push_signal stored, so a held signal
        // passes the same checks as a fresh one.
        deliver(h, p, &copy, copy.flag);
    }
    mnet_sig_hold_drop(&h->hold, p->player);
}

void report(MNetHostIce* h, MNetHostIcePeer* p, const char* path, const char* ice) {
    if (!h->send_json) return;
    char json[128];
    if (ice && *ice)
        std::snprintf(json, sizeof json, "{\"op\":\"path_report\",\"path\":\"%s\",\"ice\":\"%s\"}", path, ice);
    else std::snprintf(json, sizeof json, "{\"op\":\"path_report\",\"path\":\"%s\"}", path);
    // Nothing is recorded when sending fails. An unsent "direct" therefore leaves path and
    // next_report unchanged, and the next update tries again.
    if (h->send_json(json, h->user) != 0) return;
    ++h->reports;
    put(h->last_path, sizeof h->last_path, path);
    put(p->path, sizeof p->path, path);
    // A working direct path is reported again after 45 seconds; a failure gets no such repeat.
    if (std::strcmp(path, "direct") == 0) p->next_report = mnet_svc_now_ms() + 45000;
}

// How long a guest's agent may stay short of connected before it goes over
// TURN: the session's relay fallback time and switch (0: off), read once.
uint64_t relay_after_ms() {
    static const uint64_t ms = mnet_ice_relay_fallback_ms();
    return ms;
}

}  // namespace

int mnet_host_ice_available() { return 1; }
MNetHostIce* mnet_host_ice_create() { return new (std::nothrow) MNetHostIce(); }

void mnet_host_ice_destroy(MNetHostIce** hub) {
    if (!hub || !*hub) return;
    clear_all(*hub);
    delete *hub;
    *hub = nullptr;
}

void mnet_host_ice_destroy_agent(MNetIceAgent* agent) { mnet_ice_agent_destroy(agent); }
// Claims the whole range 131 to 136, though the push below accepts only 131, 133 and 135 and
// counts the others as rejects.
int mnet_host_ice_sig_is_ours(int type) { return type >= 131 && type <= 136; }

int mnet_host_ice_push_signal(MNetHostIce* h, const char* sender, int seat, int type, int generation,
                              const char* text) {
    if (!h) return -1;
    const bool ok_type = type == 131 || type == 133 || type == 135;
    // The generation has to fit the signal's eight-bit flag, hence the limit of 256. A guest also
    // refuses senders other than its host.
    if (!h->mode || !sender || !*sender || seat < 0 || !ok_type || generation < 0 || generation >= 256 ||
        (h->mode == 2 && std::strcmp(sender, h->host_id) != 0)) {
        ++h->rejects;
        return -1;
    }
    MNetIceSignal sig{};
    sig.type = type - 129 - (type == 135 ? 1 : 0);  // 131 -> 2, 133 -> 4, 135 -> 5
    sig.flag = uint8_t(generation);
    sig.slot = 255;
    put(sig.text, sizeof sig.text, text);
    MNetHostIcePeer* p = find_peer(h, sender);
    // Without a live agent, or when the seat differs from the known one, the signal waits until an
    // update brings the player list in line.
    if (!p || !p->agent || p->peer_seat != seat)
        return mnet_sig_hold_push(&h->hold, sender, seat, &sig, mnet_svc_now_ms());
    deliver(h, p, &sig, generation);
    return 0;
}

// One pass of the hub, to be called regularly. It takes the settings, removes players who left,
// adds new ones, pumps the agents, and on a guest handles failures. Removing first lets a freed
// slot be used again in the same pass.
void mnet_host_ice_update(MNetHostIce* h, const MNetHostIceConfig* c) {
    if (!h) return;
    // Switching off destroys the agents and the held signals. Mode 0 then makes
    // mnet_host_ice_push_signal refuse input.
    if (!c || !c->enabled || !c->peers) {
        clear_all(h);
        h->mode = 0;
        return;
    }
    const int mode = c->host ? 1 : 2;
    if (mode != h->mode) {
        clear_all(h);
        h->rejects = h->reports = 0;
        h->hold.rejects = 0;
        h->last_path[0] = 0;
        h->mode = mode;
    }
    // Callbacks and user pointer are kept past this call and must stay usable; the strings below
    // are copied. Changed server settings reach an agent only when it is next built.
    h->send_signal = c->send_signal;
    h->send_json = c->send_json;
    h->user = c->user;
    put(h->stun, sizeof h->stun, c->stun_host);
    h->stun_port = c->stun_port;
    put(h->bind, sizeof h->bind, c->bind_address);
    // The TURN host is kept only together with both credentials, so a test of turn[0] elsewhere
    // answers for the whole set.
    put(h->turn, sizeof h->turn, c->turn_user && c->turn_password ? c->turn_host : nullptr);
    put(h->turn_user, sizeof h->turn_user, c->turn_user);
    put(h->turn_password, sizeof h->turn_password, c->turn_password);
    h->turn_port = c->turn_port;
    // Both options are read once per process but applied on each pass, since the copies above
    // overwrite the fields. The bind option only fills a gap, while the other one overrides the
    // configured STUN host.
    static const char* const env_bind = psx_host_option("MNET_HOST_ICE_BIND");
    static const char* const env_no_stun = psx_host_option("MNET_HOST_ICE_NO_STUN");
    if (!h->bind[0] && env_bind && *env_bind) put(h->bind, sizeof h->bind, env_bind);
    if (env_no_stun && env_no_stun[0] == '1') h->stun[0] = 0;
    // A guest takes the first listed peer as its host.
    if (mode == 2) put(h->host_id, sizeof h->host_id, c->peer_count > 0 ? c->peers[0].player_id : nullptr);

    // An entry with a negative seat counts as not listed, so the loop below drops that player's
    // agent.
    auto listed = [&](const char* id) -> const MNetHostIcePeerEntry* {
        for (int i = 0; i < c->peer_count; ++i)
            if (c->peers[i].player_id && c->peers[i].seat >= 0 && std::strcmp(c->peers[i].player_id, id) == 0)
                return &c->peers[i];
        return nullptr;
    };
    for (MNetHostIcePeer& p : h->peer) {
        if (!p.in_use) continue;
        const MNetHostIcePeerEntry* e = listed(p.player);
        if (!e) {
            drop_agent(&p);
            p = {};
            continue;
        }
        // A seat change keeps the agent. Signals that came early with the new seat were held
        // because of the mismatch, and now they can be delivered.
        if (e->seat != p.peer_seat || c->own_seat != p.own_seat) {
            p.peer_seat = e->seat;
            p.own_seat = c->own_seat;
            offer_held(h, &p);
        }
    }
    for (int i = 0, taken = 0; i < c->peer_count && taken < kPeers; ++i) {
        const MNetHostIcePeerEntry& e = c->peers[i];
        if (!e.player_id || !*e.player_id || e.seat < 0) continue;
        // Counts usable entries, including players who already have a slot, so only the first
        // eight usable ones are considered.
        ++taken;
        if (find_peer(h, e.player_id)) continue;
        MNetHostIcePeer* p = nullptr;
        for (MNetHostIcePeer& f : h->peer)
            if (!f.in_use) {
                p = &f;
                break;
            }
        if (!p) break;
        *p = {};
        p->in_use = 1;
        p->hub = h;
        put(p->player, sizeof p->player, e.player_id);
        p->peer_seat = e.seat;
        p->own_seat = c->own_seat;
        // A guest opens attempt 1 at once, while the host waits at 0 for the guest's number.
        p->generation = mode == 2 ? 1 : 0;
        // The agent must exist before the held signals are offered, since offer_held delivers
        // nothing without one.
        build_agent(h, p);
        offer_held(h, p);
    }
    const uint64_t now = mnet_svc_now_ms();
    for (MNetHostIcePeer& p : h->peer) {
        if (!p.in_use || !p.agent) continue;
        mnet_ice_agent_poll(p.agent);
        // Only completed agents (state 4) are frozen and pinged; the rest are just polled.
        if (mnet_ice_agent_state(p.agent) != 4) continue;
        mnet_ice_agent_freeze(p.agent);
        // The first sample is taken as it is, later ones count a quarter, rounded to nearest: 40
        // followed by a sample of 60 gives (60 + 120 + 2) / 4 = 45.
        serve_pings(p.agent, "MNETHP1", [&](int sample) { p.rtt = p.rtt < 0 ? sample : (sample + 3 * p.rtt + 2) / 4; });
        if (now >= p.next_ping) {
            send_stamp(p.agent, "MNETHP1", 'P', now, 0);
            p.next_ping = now + 1000;
        }
    }
    // Only the guest decides on new attempts. The host learns of them from the generation in the
    // guest's next signal, so the two sides do not restart against each other.
    if (mode == 2) {
        for (MNetHostIcePeer& p : h->peer) {
            if (!p.in_use || !p.agent) continue;
            const int st = mnet_ice_agent_state(p.agent);
            if (st == 4) {
                if (std::strcmp(p.path, "direct") != 0 || now >= p.next_report) {
                    char type[16];
                    mnet_ice_agent_selected_info(p.agent, type, sizeof type, nullptr, 0, nullptr, 0);
                    // The candidate type is added to the report only if it is one of these three;
                    // otherwise the field is left out.
                    const bool known =
                        !std::strcmp(type, "host") || !std::strcmp(type, "srflx") || !std::strcmp(type, "prflx");
                    report(h, &p, "direct", known ? type : nullptr);
                }
            } else if (h->turn[0] && !p.relay && relay_after_ms() && (st == 5 || now - p.created >= relay_after_ms())) {
                // The direct road failed or is not up in time: over the
                // room's TURN server from now on, at once.
                if (std::strcmp(p.path, "fail") != 0) report(h, &p, "fail", nullptr);
                // After 255 the number goes back to 1, skipping 0, which stands for no attempt.
                p.generation = p.generation >= 255 ? 1 : p.generation + 1;
                go_relay_only(&p, p.generation);
                build_agent(h, &p);
            } else if (st == 5 || now - p.created >= 25000) {
                // First pass after a failure: report it and set a time. An agent built at 0 that
                // never completes fails at 25000 and is rebuilt at 45000. It is still polled in
                // between, so a late success takes the branch above.
                if (!p.rebuild_at) {
                    if (std::strcmp(p.path, "fail") != 0) report(h, &p, "fail", nullptr);
                    p.rebuild_at = now + 20000;
                } else if (now >= p.rebuild_at) {
                    p.generation = p.generation >= 255 ? 1 : p.generation + 1;
                    build_agent(h, &p);
                }
            }
        }
    }
    mnet_sig_hold_expire(&h->hold, now, 30000);
}

void mnet_host_ice_status(const MNetHostIce* h, MNetHostIceStatus* o) {
    if (!o) return;
    *o = {};
    if (!h) return;
    o->mode = h->mode;
    for (const MNetHostIcePeer& p : h->peer) {
        if (!p.in_use) continue;
        // Entries are packed without gaps: peers is both the count so far and the next free index.
        auto& e = o->entry[o->peers];
        put(e.player_id, sizeof e.player_id, p.player);
        e.seat = p.peer_seat;
        e.state = mnet_ice_agent_state(p.agent);
        e.generation = p.generation;
        if (e.state == 4) {
            ++o->completed;
            char type[16];
            mnet_ice_agent_selected_info(p.agent, type, sizeof type, nullptr, 0, nullptr, 0);
            put(e.path, sizeof e.path, type);
        }
        ++o->peers;
    }
    o->held_rejects = h->hold.rejects;
    o->signal_rejects = h->rejects;
    o->path_reports = h->reports;
    put(o->last_path, sizeof o->last_path, h->last_path);
}

int mnet_host_ice_held_count(const MNetHostIce* h, const char* sender) {
    return h ? mnet_sig_hold_count(&h->hold, sender) : 0;
}

int mnet_host_ice_peer_completed(const MNetHostIce* h, const char* player) {
    if (!h || !player) return 0;
    const MNetHostIcePeer* p = find_peer(const_cast<MNetHostIce*>(h), player);
    return p && p->agent && mnet_ice_agent_state(p->agent) == 4;
}

// -1 stands for an unknown seat as well as for a peer without a sample yet.
int mnet_host_ice_peer_rtt_ms(const MNetHostIce* h, int seat) {
    if (!h) return -1;
    for (const MNetHostIcePeer& p : h->peer)
        if (p.in_use && p.agent && p.peer_seat == seat) return p.rtt;
    return -1;
}

int mnet_host_ice_peer_seat(const MNetHostIce* h, const char* player) {
    if (!h || !player) return -1;
    const MNetHostIcePeer* p = find_peer(const_cast<MNetHostIce*>(h), player);
    return p ? p->peer_seat : -1;
}

// Hands the completed agent to the caller, who must destroy it. The slot becomes free, so a later
// update that still lists this player builds a new agent.
MNetIceAgent* mnet_host_ice_take_completed(MNetHostIce* h, const char* player) {
    if (!mnet_host_ice_peer_completed(h, player)) return nullptr;
    MNetHostIcePeer* p = find_peer(h, player);
    MNetIceAgent* a = p->agent;
    // The callback's user pointer is the slot record, so it is detached before that record is
    // wiped.
    mnet_ice_agent_set_emit(a, nullptr, nullptr);
    mnet_ice_agent_freeze(a);
    *p = {};
    return a;
}

const char* mnet_ice_state_name(int state) {
    // The order must match the agent's state numbers, such as 3 connected, 4 completed and 5
    // failed.
    static const char* const kNames[] = {"idle", "gathering", "connecting", "connected", "completed", "failed"};
    return state >= 0 && state < 6 ? kNames[state] : "unknown";
}

// ---- the ICE round-trip probe --------------------------------------------------------

struct MNetIceRtt {
    MNetIceAgent* agent;
    // The controlling side pings and gathers samples; the other side only answers.
    int pinger;
    int rtt;
    int samples;
    uint64_t next_ping;
    // Start of the current attempt, set again when the probe moves to the relay.
    uint64_t started;
    int relay_forced;
    char path[16];
};

int mnet_ice_rtt_open(MNetIceRtt** out, const MNetIceConfig* config, MNetIceEmitFn signal, void* user) {
    if (!out || !config) return -1;
    *out = nullptr;
    auto* p = new (std::nothrow) MNetIceRtt();
    if (!p) return -1;
    p->agent = mnet_ice_agent_create(config, signal, user);
    // On failure nothing is left behind, and *out stays null as set above.
    if (!p->agent || mnet_ice_agent_start_gathering(p->agent) != 0) {
        mnet_ice_agent_destroy(p->agent);
        delete p;
        return -1;
    }
    p->pinger = config->controlling;
    p->rtt = -1;
    p->started = mnet_svc_now_ms();
    put(p->path, sizeof p->path, "pending");
    *out = p;
    return 0;
}

void mnet_ice_rtt_push_signal(MNetIceRtt* p, const MNetIceSignal* s) {
    if (p && p->agent) mnet_ice_agent_push_signal(p->agent, s);
}

void mnet_ice_rtt_pump(MNetIceRtt* p) {
    if (!p || !p->agent) return;
    mnet_ice_agent_poll(p->agent);
    int st = mnet_ice_agent_state(p->agent);
    const uint64_t now = mnet_svc_now_ms();
    // Gives the direct road 3.5 seconds before the relay, provided that a TURN server is set and
    // the agent is not already relay-only.
    if (!p->relay_forced && !mnet_ice_agent_is_force_relay(p->agent) && mnet_ice_agent_has_turn(p->agent) && st != 3 &&
        st != 4) {
        if (st == 5) {
            put(p->path, sizeof p->path, "failed");
            return;
        }
        if (now - p->started < 3500) return;
        // Set before the restart is tried, so a failed restart is not repeated on each pump.
        p->relay_forced = 1;
        if (mnet_ice_agent_restart_force_relay(p->agent) == 0) {
            // Direct and relayed samples must not mix, so clock, round trip and count begin again.
            p->started = now;
            p->rtt = -1;
            p->samples = 0;
            put(p->path, sizeof p->path, "pending");
        }
        mnet_ice_agent_poll(p->agent);
        // The restart changed the agent, so the state read earlier no longer holds for the tests
        // below.
        st = mnet_ice_agent_state(p->agent);
    }
    if (st == 3 || st == 4) {
        mnet_ice_agent_selected_info(p->agent, p->path, sizeof p->path, nullptr, 0, nullptr, 0);
        serve_pings(p->agent, "MNETIR2", [&](int sample) {
            // Keeps the lowest sample where the hub smooths: 40, 35, 50 gives 35 with samples at
            // 3. The minimum is least affected by passing delays.
            if (p->rtt < 0 || sample < p->rtt) p->rtt = sample;
            ++p->samples;
        });
        if (p->pinger && now >= p->next_ping) {
            send_stamp(p->agent, "MNETIR2", 'P', now, 0);
            p->next_ping = now + 250;
        }
    } else if (st == 5) {
        put(p->path, sizeof p->path, "failed");
    }
}

int mnet_ice_rtt_state(const MNetIceRtt* p) { return p ? mnet_ice_agent_state(p->agent) : 0; }
int mnet_ice_rtt_ms(const MNetIceRtt* p) { return p ? p->rtt : -1; }
int mnet_ice_rtt_samples(const MNetIceRtt* p) { return p ? p->samples : 0; }

int mnet_ice_rtt_selected_path(const MNetIceRtt* p, char* out, size_t size) {
    if (!out || !size) return 0;
    // A null probe reads "none" and an empty path "pending". The result is the length after any
    // truncation to size.
    put(out, size, !p ? "none" : p->path[0] ? p->path : "pending");
    return int(std::strlen(out));
}

void mnet_ice_rtt_close(MNetIceRtt** p) {
    if (!p || !*p) return;
    mnet_ice_agent_destroy((*p)->agent);
    delete *p;
    *p = nullptr;
}
