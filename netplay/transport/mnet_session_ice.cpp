// The session's ICE paths: one agent to the host (transport kind 2) or the
// host's star of seat agents (kind 3), the pump's ICE steps and the relay
// fallback when the direct path does not come up.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "mnet_session_internal.h"
#include "psx_host_options.h"

namespace {

// The transport keeps its agents as untyped pointers and calls out through function pointers, so
// this pair restores the agent type. The single agent and the hub's seats share the same two
// functions.
int agent_send(void* agent, const void* data, int len) {
    return mnet_ice_agent_send(static_cast<MNetIceAgent*>(agent), data, len);
}
int agent_recv(void* agent, void* buf, int capacity, int* len) {
    return mnet_ice_agent_recv(static_cast<MNetIceAgent*>(agent), buf, capacity, len);
}

void emit_untagged(const MNetIceSignal* signal, void* user) {
    auto* s = static_cast<MNetSession*>(user);
    if (s->cb.on_ice_signal) s->cb.on_ice_signal(signal, s->cb.user);
}

void emit_tagged(const MNetIceSignal* signal, void* user) {
    auto* tag = static_cast<MNetSession::IceTag*>(user);
    // The agent's signal is read-only, so the slot is written into a copy. The tag sits inside the
    // session record, which therefore must not move while a seat agent can still emit.
    MNetIceSignal t = *signal;
    t.slot = tag->slot;
    if (tag->s->cb.on_ice_signal) tag->s->cb.on_ice_signal(&t, tag->s->cb.user);
}

MNetIceAgent* seat(const MNetSession* s, int slot) {
    return static_cast<MNetIceAgent*>(s->transport.seat_agents[slot]);
}

// Order matters: the hub's seat agents are reachable only through the transport's table, so they
// are destroyed before the shutdown. A transport of another kind is left running here.
void free_agents(MNetSession* s) {
    if (s->transport.kind == 3)
        for (int i = 1; i < 8; ++i) mnet_ice_agent_destroy(seat(s, i));
    mnet_ice_agent_destroy(s->ice);
    s->ice = nullptr;
    if (s->transport.kind == 2 || s->transport.kind == 3) mnet_transport_shutdown(&s->transport);
}

// A decimal from the environment within [lo, hi], else the default.
uint64_t env_ms(const char* name, uint64_t lo, uint64_t hi, uint64_t def) {
    const char* v = psx_host_option(name);
    if (!v || !*v) return def;
    char* end = nullptr;
    const unsigned long long n = std::strtoull(v, &end, 10);
    // One trailing character rejects the whole value. "3000ms" stops the parse at the m and yields
    // the default, as does 900 where the lower bound is 1000.
    return end && !*end && n >= lo && n <= hi ? n : def;
}

// The options as they stand when a link starts: a later change applies to
// the next link, never to one already waiting.
void read_fallback_times(MNetSession* s) {
    const uint64_t fallback = mnet_ice_relay_fallback_ms();
    // Zero turns the fallback off through the flag. The pump then skips relay_fallback_check, so
    // the 5000 stored beside it decides nothing there.
    s->ice_fallback_off = fallback == 0;
    s->ice_fallback_ms = fallback ? fallback : 5000;
    s->ice_private_ms = env_ms("MNET_ICE_RELAY_PRIVATE_MS", 1000, 30000, 2500);
    s->ice_dead_ms = env_ms("MNET_ICE_RELAY_DEAD_MS", 2000, 30000, 6000);
}

// Shared by a fresh start and an adoption. The old transport is shut down before its fields are
// overwritten, and state 0 lets the pump raise the session to 1 once the agent reaches state 4.
void install_one(MNetSession* s, MNetIceAgent* a) {
    mnet_transport_shutdown(&s->transport);
    s->ice = a;
    s->transport.kind = 2;
    s->transport.agent = a;
    s->transport.send = agent_send;
    s->transport.receive = agent_recv;
    read_fallback_times(s);
    s->link_start = mnet_now(s);
    s->link_established = 0;
    s->state = 0;
}

// Decides by agent state: 5 falls back at once, 3 and 4 only when the path stays silent, and the
// rest on elapsed time. With 2500 for private remotes and 5000 overall, an agent that knows only
// private remotes falls back at 2500 ms and another at 5000 ms.
void relay_fallback_check(MNetSession* s, uint64_t now) {
    MNetIceAgent* a = s->ice;
    const uint64_t early = s->ice_private_ms < s->ice_fallback_ms ? s->ice_private_ms : s->ice_fallback_ms;
    const int st = mnet_ice_agent_state(a);
    const bool only_private = mnet_ice_agent_remote_only_private(a);
    const uint64_t elapsed = now - s->link_start;
    bool fall = false;
    if (st == 5) {
        fall = true;
    } else if (st == 3 || st == 4) {
        // A selected path can still carry nothing. If the link came up at 4000 ms and the limit is
        // 6000, the fallback comes at 10000 ms unless a datagram arrived before. A path that is
        // already a relay gains nothing from forcing one.
        if (!s->last_datagram && s->link_established && now - s->link_established >= s->ice_dead_ms) {
            char type[16];
            mnet_ice_agent_selected_info(a, type, sizeof type, nullptr, 0, nullptr, 0);
            fall = std::strcmp(type, "unknown") != 0 && std::strcmp(type, "relay") != 0;
        }
    } else {
        fall = (only_private && elapsed >= early) || elapsed >= s->ice_fallback_ms;
    }
    if (!fall) return;
    if (only_private)
        std::fprintf(stderr,
                     "mnet_ice: TURN fallback with RFC1918-only remotes so far — restarting force_relay so both sides "
                     "can gather typ relay (early=%llums stall=%llums)\n",
                     static_cast<unsigned long long>(early), static_cast<unsigned long long>(elapsed));
    else
        std::fprintf(stderr, "mnet_ice: TURN fallback after host/STUN stall (%llums) — restarting force_relay\n",
                     static_cast<unsigned long long>(elapsed));
    std::fflush(stderr);
    if (mnet_ice_agent_restart_force_relay(a) == 0) {
        // The relay attempt gets a full time allowance of its own, and state 0 lets the pump mark
        // the link up again. If the restart fails, the link's times and state stay as they were.
        s->link_start = now;
        s->link_established = 0;
        s->state = 0;
    }
}

}  // namespace

int mnet_session_start_ice(MNetSession* s, const MNetIceConfig* ice) {
    if (!s || !ice) return -1;
    free_agents(s);
    MNetIceAgent* a = mnet_ice_agent_create(ice, emit_untagged, s);
    if (!a) return -1;
    // Installed before gathering starts, so s->ice is set by then and a failure can be undone with
    // free_agents. The previous link is already gone at this point, even when the call returns -1.
    install_one(s, a);
    if (mnet_ice_agent_start_gathering(a) != 0) {
        free_agents(s);
        return -1;
    }
    return 0;
}

int mnet_session_start_ice_hub(MNetSession* s, const MNetIceConfig* ice, uint32_t seat_mask) {
    // Bit n asks for an agent for seat n, and bit 0 is refused. 0x06 creates agents for seats 1
    // and 2, while 0, 0x07 and 0x100 return -1.
    if (!s || !ice || !seat_mask || (seat_mask & 1) || seat_mask > 0xFFu) return -1;
    free_agents(s);
    void* seats[8] = {};
    bool ok = true;
    for (int i = 1; i < 8 && ok; ++i) {
        if (!(seat_mask >> i & 1)) continue;
        // Filled before the agent exists, because the agent receives this tag's address for its
        // emits.
        s->ice_tag[i] = {s, uint8_t(i)};
        seats[i] = mnet_ice_agent_create(ice, emit_tagged, &s->ice_tag[i]);
        ok = seats[i] != nullptr;
    }
    if (ok) ok = mnet_transport_start_ice_hub(&s->transport, agent_send, agent_recv, seats) == 0;
    for (int i = 1; i < 8 && ok; ++i)
        if (seats[i]) ok = mnet_ice_agent_start_gathering(static_cast<MNetIceAgent*>(seats[i])) == 0;
    if (!ok) {
        // The local table lists every agent made so far, whether or not the hub took them over, so
        // the cleanup works after a failure at any of the three steps.
        for (void* a : seats) mnet_ice_agent_destroy(static_cast<MNetIceAgent*>(a));
        mnet_transport_shutdown(&s->transport);
        return -1;
    }
    s->link_start = mnet_now(s);
    s->link_established = 0;
    s->state = 0;
    return 0;
}

int mnet_session_start_ice_hub_adopt(MNetSession* s, const void* seats_record, int n) {
    if (!s || !seats_record || n < 1 || n > 7) return -1;
    const auto* in = static_cast<const MNetIceSeat*>(seats_record);
    void* seats[8] = {};
    for (int i = 0; i < n; ++i) {
        const int slot = in[i].slot;
        // Every record is checked before free_agents runs, so a bad slot, a repeated slot or an
        // agent not in state 4 leaves the current link untouched.
        if (slot < 1 || slot > 7 || seats[slot] || !in[i].agent || mnet_ice_agent_state(in[i].agent) != 4) return -1;
        seats[slot] = in[i].agent;
    }
    free_agents(s);
    if (mnet_transport_start_ice_hub(&s->transport, agent_send, agent_recv, seats) != 0) return -1;
    for (int i = 1; i < 8; ++i) {
        if (!seats[i]) continue;
        s->ice_tag[i] = {s, uint8_t(i)};
        mnet_ice_agent_set_emit(static_cast<MNetIceAgent*>(seats[i]), emit_tagged, &s->ice_tag[i]);
        mnet_ice_agent_freeze(static_cast<MNetIceAgent*>(seats[i]));
    }
    s->link_start = mnet_now(s);
    // The agents are already in state 4, yet the session starts at 0. The next pump finds all
    // seats up, moves to 1 and stamps the time.
    s->link_established = 0;
    s->last_datagram = 0;
    s->state = 0;
    return 0;
}

int mnet_session_adopt_ice_agent(MNetSession* s, void* agent) {
    auto* a = static_cast<MNetIceAgent*>(agent);
    if (!s || !a || mnet_ice_agent_state(a) != 4) return -1;
    free_agents(s);
    install_one(s, a);
    mnet_ice_agent_set_emit(a, emit_untagged, s);
    mnet_ice_agent_freeze(a);
    s->last_datagram = 0;
    return 0;
}

int mnet_session_push_signal(MNetSession* s, const MNetIceSignal* signal) {
    if (!s || !signal || !s->ice) return -1;
    return mnet_ice_agent_push_signal(s->ice, signal);
}

int mnet_session_push_signal_from(MNetSession* s, int slot, const MNetIceSignal* signal) {
    if (!s || !signal || slot < 1 || slot > 7 || s->transport.kind != 3 || !seat(s, slot)) return -1;
    return mnet_ice_agent_push_signal(seat(s, slot), signal);
}

void session_pump_ice(MNetSession* s) {
    const uint64_t now = mnet_now(s);
    if (s->transport.kind == 3) {
        bool all = true, any = false;
        for (int i = 1; i < 8; ++i) {
            MNetIceAgent* a = seat(s, i);
            if (!a) continue;
            any = true;
            mnet_ice_agent_poll(a);
            if (mnet_ice_agent_state(a) == 4) mnet_ice_agent_freeze(a);
            else all = false;
        }
        // One seat that lags keeps the whole session at 0, although the seats that are up are
        // frozen one by one. The any flag stops an empty table from counting as all up. The hub
        // path returns before the relay fallback.
        if (any && all && s->state == 0) {
            s->state = 1;
            if (!s->link_established) s->link_established = now;
        }
        return;
    }
    if (s->transport.kind != 2 || !s->ice) return;
    MNetIceAgent* a = s->ice;
    // Runs before the poll, so a restarted agent is polled in the same pump. It needs a TURN
    // server, and it is skipped once the session is in state 3 or the agent already uses or has
    // tried the forced relay.
    if (s->state != 3 && mnet_ice_agent_has_turn(a) && !mnet_ice_agent_relay_fallback_done(a) &&
        !mnet_ice_agent_is_force_relay(a) && !s->ice_fallback_off)
        relay_fallback_check(s, now);
    mnet_ice_agent_poll(a);
    const int st = mnet_ice_agent_state(a);
    // With a TURN server the freeze waits for a first datagram, since a silent path may still have
    // to be restarted as a relay.
    if (st == 4 && (!mnet_ice_agent_has_turn(a) || s->last_datagram)) mnet_ice_agent_freeze(a);
    if (s->state == 0 && st == 4) {
        s->state = 1;
        if (!s->link_established) s->link_established = now;
    }
}

void session_ice_free(MNetSession* s) { free_agents(s); }

int mnet_session_ice_state(const MNetSession* s) {
    if (!s) return 0;
    if (s->transport.kind == 3) {
        // The hub reports its worst seat: 5 wins at once, otherwise the lowest state does, so
        // seats at 4, 2 and 4 give 2.
        int worst = 4;
        for (int i = 1; i < 8; ++i) {
            MNetIceAgent* a = seat(s, i);
            if (!a) continue;
            const int st = mnet_ice_agent_state(a);
            if (st == 5) return 5;
            if (st < worst) worst = st;
        }
        return worst;
    }
    return s->ice ? mnet_ice_agent_state(s->ice) : 0;
}

void session_ice_stats(const MNetSession* s, MNetSessionStats* o) {
    o->ice_state = mnet_session_ice_state(s);
    MNetIceAgent* a = s->ice;
    if (!a && s->transport.kind == 3)
        for (int i = 1; i < 8 && !a; ++i) a = seat(s, i);
    if (!a) {
        std::strcpy(o->path_kind, "lan");
        return;
    }
    mnet_ice_agent_selected_info(a, o->path_kind, sizeof o->path_kind, o->local_addr, sizeof o->local_addr,
                                 o->remote_addr, sizeof o->remote_addr);
    o->ice_recv_drops = mnet_ice_agent_recv_drops(a);
}
