// The lockstep match: start over the LAN transport, admission of each tick
// on both machines' pads, frame commits and their comparison, and the ways a
// match ends. The program's one match behind the psx_netplay_* calls is in
// netplay_program_match.cpp.
#include "psx_netplay_match.h"

#include "netplay_match_internal.h"

#include <algorithm>
#include <chrono>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "mnet_ice.h"
#include "mnet_input.h"
#include "psx_console.h"
#include "psx_cpu.h"
#include "psx_host_options.h"
#include "psx_memcard.h"
#include "psx_memory.h"
#include "psx_mnet.h"
#include "psx_netplay_config.h"
#include "psx_netplay_diag.h"
#include "psx_netplay_digest.h"
#include "psx_netplay_rb.h"
#include "psx_start_bisect.h"
#include "psx_netplay_rb_link.h"
#include "psx_snap_ring.h"
#include "psx_netplay_texts.h"
#include "psx_savestate.h"
#include "psx_services.h"
#include "psx_clock.h"
#include "psx_host_hash.h"
#include "psx_host_platform.h"
#include "psx_host_profile_install.h"
#include "psx_boot_state.h"
#include "psx_ram_write_watch.h"
#include "psx_sio.h"

namespace {

void sample_local(uint32_t, MNetInputRecord* rec, void* user) {
    const auto* m = static_cast<const NetplayMatch*>(user);
    rec->len = sizeof(PsxNetPad);
    std::memcpy(rec->payload, &m->local_pad, sizeof(PsxNetPad));
}

// A row's pad, or a released one when the record is short; a record from
// the wire is normalised like a local pad before it reaches a port.
PsxNetPad pad_of(const MNetInputRecord& rec) {
    PsxNetPad pad = kEmptyNetPad;
    if (rec.present && rec.len >= sizeof(PsxNetPad)) std::memcpy(&pad, rec.payload, sizeof pad);
    psx_netplay_normalize_pad(&pad);
    return pad;
}

// Each port takes the pad of the slot that drives it; a port no slot
// drives holds a released pad.
void publish(uint32_t, const MNetInputRecord* rows, int count, void* user) {
    auto* m = static_cast<NetplayMatch*>(user);
    for (PsxNetPad& p : m->admitted) p = pad_of(MNetInputRecord{});
    for (int slot = 0; slot < count && slot < 3; ++slot) {
        const int port = netplay_match_port_of(m, slot);
        if (port >= 0) m->admitted[port] = pad_of(rows[slot]);
    }
    m->admitted_ready = 1;
}

}  // namespace

void netplay_match_end(NetplayMatch* m, NetplayEnd why) {
    // A peer that leaves while the boots disagree left for that reason.
    if (why == NETPLAY_END_PEER_LEFT && m->boot_mismatch) why = NETPLAY_END_BOOT_MISMATCH;
    if (why == NETPLAY_END_PEER_LEFT && m->end == NETPLAY_END_NONE) why = netplay_match_peer_end(m);
    if (m->end == NETPLAY_END_NONE) m->end = why;
    m->active = 0;
}

namespace {

void diverge(NetplayMatch* m, const NetplayCommit& c, uint32_t remote) {
    m->diverged = 1;
    m->diverge_tick = c.tick;
    m->diverge_local = c.local;
    m->diverge_remote = remote;
    if (netplay_rb_link_say_diverge(c.tick, c.local, remote)) return;
    std::printf("psxmorvek: FIRST CORE DIVERGE tick=%u local=%08x remote=%08x\n", c.tick, c.local, remote);
    std::fflush(stdout);
}

// Every peer's digest of the commit is in.
bool all_in(const NetplayMatch* m, const NetplayCommit& c) {
    return c.has_local && c.has_remote && (m->peers[1] < 0 || c.has_other);
}

// A peer's digest that differs from ours, first peer first; null: none yet.
const uint32_t* differing(const NetplayCommit& c) {
    if (!c.has_local) return nullptr;
    if (c.has_remote && c.remote != c.local) return &c.remote;
    if (c.has_other && c.other != c.local) return &c.other;
    return nullptr;
}

// Tick 0 is the boot: differing there is a boot mismatch, not a divergence,
// and later ticks' differences wait until tick 0 is known to agree.
void compare(NetplayMatch* m, const NetplayCommit& c) {
    if (!c.has_local || (!c.has_remote && !c.has_other) || m->diverged || m->boot_mismatch) return;
    const NetplayCommit& boot = m->commits[0];
    const uint32_t* apart = differing(c);
    if (c.tick == 0) {
        if (apart) {
            m->boot_mismatch = 1;
            m->boot_local = c.local;
            m->boot_remote = *apart;
            return;
        }
        if (!all_in(m, c)) return;
        // Tick 0 agrees: the first later tick that differed, if any.
        const NetplayCommit* first = nullptr;
        for (const NetplayCommit& e : m->commits)
            if (e.tick && differing(e) && (!first || e.tick < first->tick)) first = &e;
        if (first) diverge(m, *first, *differing(*first));
        return;
    }
    if (!apart) return;
    if (c.tick < kNetplayCommitRing && !(boot.tick == 0 && all_in(m, boot))) return;
    diverge(m, c, *apart);
}

PsxNetPad neutral_pad() {
    PsxNetPad pad = kEmptyNetPad;
    psx_netplay_normalize_pad(&pad);
    return pad;
}

// Two seats: nothing heard from the other for the limit. More: any one
// seat unheard that long (the others' datagrams say nothing of it).
bool peer_lost(const NetplayMatch* m, uint64_t limit_ms) {
    if (m->slot_count == 2) return mnet_session_peer_disconnected(m->session, limit_ms) != 0;
    return mnet_session_peer_disconnected(m->session, 0) || mnet_session_disconnected_peers(m->session, limit_ms);
}

// A watcher heard lately that stands too far behind: past the ticks the
// players still send it, it could never follow again.
// One not yet past its start is heard by its datagrams and stands at tick 0.
bool watcher_behind(const NetplayMatch* m, uint64_t now) {
    const bool heard = (m->watcher_heard_ms && now - m->watcher_heard_ms < kNetplayWatcherHeardMs) ||
                       (!m->spectator && mnet_session_watcher_following(m->session));
    return heard && m->tick > m->watcher_tick + kNetplayWatcherLead;
}

NetplayCommit& commit_slot(NetplayMatch* m, uint32_t tick) {
    NetplayCommit& c = m->commits[tick % kNetplayCommitRing];
    if (c.tick != tick) c = NetplayCommit{tick, 0, 0, 0, 0, 0, 0};
    return c;
}

}  // namespace

int netplay_match_seat_count(const PsxNetplayConfig* cfg) {
    if (!cfg || !cfg->host_spectates) return 2;
    return std::clamp(cfg->slot_count, 2, 3);
}

bool netplay_match_relay_usable(const PsxNetplayConfig* cfg) {
    return cfg && cfg->relay_slot >= 1 && cfg->relay_slot <= 255 && cfg->relay_slot >= netplay_match_seat_count(cfg);
}

int netplay_match_port_of(const NetplayMatch* m, int slot) {
    if (!m || slot < 0 || slot > 2 || slot >= m->slot_count || (m->host_spectates && slot == 0)) return -1;
    const int port = m->port_map_valid ? m->port_of_slot[slot] : m->host_spectates ? slot - 1 : slot;
    return port == 0 || port == 1 ? port : -1;
}

int netplay_match_local_port(const NetplayMatch* m) {
    return !m || m->spectator ? -1 : netplay_match_port_of(m, m->local_slot);
}

uint32_t netplay_match_limit(const char* text, uint32_t lo, uint32_t hi, uint32_t dflt) {
    if (!text || !*text) return dflt;
    char* end = nullptr;
    errno = 0;
    const unsigned long long v = std::strtoull(text, &end, 10);
    if (errno || !end || *end || *text == '-' || v < lo || v > hi) return dflt;
    return uint32_t(v);
}

void netplay_match_limits_from_env(NetplayMatchLimits* out) {
    if (!out) return;
    out->liveness_ms = netplay_match_limit(psx_host_option("PSX_NET_LIVENESS_MS"), 500, 600000, 1500);
    out->admit_stall_ms = netplay_match_limit(psx_host_option("PSX_NET_ADMIT_STALL_MS"), 2000, 600000, 20000);
    out->link_ms = netplay_match_limit(psx_host_option("PSX_NET_LINK_MS"), 1000, 600000, 60000);
    out->free_ticks = 48;
}

const char* netplay_end_tag(NetplayEnd end) {
    switch (end) {
        case NETPLAY_END_PEER_LEFT: return "netplay_peer_disconnect";
        case NETPLAY_END_LINK_STALL: return "netplay_link_stall";
        case NETPLAY_END_ADMIT_STALL: return "netplay_admit_stall";
        case NETPLAY_END_DESYNC: return "netplay_desync";
        case NETPLAY_END_LOCAL_QUIT: return "netplay_local_quit";
        case NETPLAY_END_CARDS_FAILED:
        case NETPLAY_END_LOAD_FAILED: return "netplay_load_failed";
        case NETPLAY_END_HOST_PROFILE: return "netplay_host_profile_unsettled";
        case NETPLAY_END_CONTENT: return "netplay_content_mismatch";
        case NETPLAY_END_WINDOW_CLOSE: return "sdl_window_close";
        case NETPLAY_END_BARRIER_ESCAPE: return "netplay_barrier_escape";
        case NETPLAY_END_BOOT_MISMATCH: return "netplay_boot_mismatch";
        case NETPLAY_END_LOAD_STALL: return "netplay_load_stall";
        case NETPLAY_END_NONE: break;
    }
    return "";
}

namespace {

// Every player's port from the map is 0 or 1, each its own.
bool map_fits(const int32_t port_of_slot[3], int seats, int host_spectates) {
    uint32_t taken = 0;
    for (int slot = host_spectates ? 1 : 0; slot < seats && slot < 3; ++slot) {
        const int port = port_of_slot[slot];
        if (port < 0 || port > 1 || (taken >> port & 1)) return false;
        taken |= 1u << port;
    }
    return true;
}

// The seats, ports, slot and occupied seats a start takes of its
// configuration; -1 with the line said for a spectator without a relay slot.
int seat_match(NetplayMatch* m, const PsxNetplayConfig* cfg, char* why, size_t why_size) {
    const int seats = netplay_match_seat_count(cfg);
    m->slot_count = seats;
    m->host_spectates = cfg->host_spectates ? 1 : 0;
    for (int i = 0; i < 3; ++i) m->port_of_slot[i] = cfg->seat_map_valid ? cfg->seat_of_slot[i] : -1;
    if (cfg->seat_map_valid) {
        std::fprintf(stderr, "psxmorvek: netplay slot->port map:");
        for (int i = 0; i < seats && i < 3; ++i) std::fprintf(stderr, " %d->%d", i, m->port_of_slot[i]);
        std::fprintf(stderr, "\n");
        // No multitap is carried: a map is kept only when it puts each player
        // on a port of its own among the two. The rollback engine plays each
        // seat on the port of its number.
        m->port_map_valid = !cfg->rollback && map_fits(m->port_of_slot, seats, m->host_spectates);
        if (!m->port_map_valid)
            std::fprintf(stderr, "psxmorvek: netplay slot->port map not used: %s\n",
                         cfg->rollback ? "a rollback match plays slot N on port N"
                                       : "it puts a player past the two ports or two on one");
        std::fflush(stderr);
    }
    m->local_slot = std::clamp(cfg->local_slot, 0, seats - 1);
    if (cfg->spectator) {
        if (!netplay_match_relay_usable(cfg)) {
            std::fprintf(stderr,
                         "psxmorvek: spectator without a usable relay slot (%d, seats=%d) \u2014 refusing to start\n",
                         cfg->relay_slot, seats);
            std::fflush(stderr);
            if (why && why_size)
                std::snprintf(why, why_size, "A spectator needs a relay slot of %d or more (it has %d).", seats,
                              cfg->relay_slot);
            return -1;
        }
        m->spectator = 1;
        m->local_slot = seats;
    }
    const uint32_t all = (1u << seats) - 1;
    uint32_t mask = all;
    if (cfg->occupied_mask) mask = (cfg->occupied_mask | (m->spectator ? 0 : 1u << m->local_slot)) & all;
    if (mask != 3 && mask != 7) {
        std::fprintf(stderr, "psx_netplay: occupied_mask=0x%x (sparse seats get local neutral inputs)\n", mask);
        std::fflush(stderr);
    }
    m->occupied_mask = mask;
    // The seats whose commits this side compares with its own.
    m->peers[0] = m->peers[1] = -1;
    for (int slot = 0, n = 0; slot < seats; ++slot)
        if (slot != m->local_slot && (mask >> slot & 1) && n < 2) m->peers[n++] = slot;
    return 0;
}

template <class Link>
int start_with(NetplayMatch* m, const PsxNetplayConfig* cfg, const NetplayMatchLimits* limits, char* why,
               size_t why_size, Link link) {
    if (why && why_size) why[0] = 0;
    if (!m || !cfg || !limits) return -1;
    *m = NetplayMatch{};
    m->force_desync_tick = -1;
    m->limits = *limits;
    if (const int rc = seat_match(m, cfg, why, why_size)) return rc;
    m->guest_card = cfg->guest_memcard ? 1 : 0;
    m->delay = cfg->input_delay < 0 ? 0 : cfg->input_delay > 20 ? 20 : cfg->input_delay;
    MNetSessionConfig sc{};
    sc.slot_count = uint8_t(m->slot_count);
    sc.local_slot = uint8_t(m->local_slot);
    sc.wire_slot = uint8_t(m->spectator ? cfg->relay_slot : m->local_slot);
    sc.occupied_mask = m->occupied_mask == (1u << m->slot_count) - 1 ? 0 : m->occupied_mask;
    sc.input_delay = uint8_t(m->delay);
    sc.resend_depth = 3;
    sc.session_id = cfg->session_id;
    sc.magic = kMNetMagic;
    MNetSessionCallbacks cb{};
    cb.sample_local = sample_local;
    cb.publish = publish;
    cb.user = m;
    m->session = mnet_session_create(&sc, &cb);
    if (!m->session) {
        if (why && why_size) std::snprintf(why, why_size, "The netplay session could not be created.");
        return -2;
    }
    if (const int rc = link(m->session)) {
        mnet_session_destroy(m->session);
        m->session = nullptr;
        return rc;
    }
    // Two seats: state and rollback control come from the one other seat
    // only. With three, from every seat (each seat's agreement pieces count).
    if (m->slot_count == 2 && !m->spectator) mnet_session_set_rb_peer_slot(m->session, 1 - m->local_slot);
    m->local_pad = kEmptyNetPad;
    psx_netplay_normalize_pad(&m->local_pad);
    m->started_ms = mnet_os_monotonic_ms();
    m->active = 1;
    return 0;
}

}  // namespace

int netplay_match_start(NetplayMatch* m, const PsxNetplayConfig* cfg, const NetplayMatchLimits* limits, char* why,
                        size_t why_size) {
    return start_with(m, cfg, limits, why, why_size, [&](MNetSession* s) {
        const char* peer = cfg->peer[0] ? cfg->peer : nullptr;
        // Three seats meet at the host, which relays each seat's datagrams
        // to the others; two talk directly. The server's input relay
        // already carries every datagram to every seat: the host talks to it.
        const bool hub = m->slot_count > 2 && m->local_slot == 0 && !cfg->force_input_relay;
        if ((hub ? mnet_session_start_lan_hub(s, cfg->bind) : mnet_session_start_lan(s, cfg->bind, peer)) == 0)
            return 0;
        const int err = mnet_os_last_error();
        if (why && why_size)
            netplay_start_failure_text(-3, true, cfg->bind, cfg->peer, 1, err, std::strerror(err), why, why_size);
        return -3;
    });
}

int netplay_match_start_adopted(NetplayMatch* m, const PsxNetplayConfig* cfg, const NetplayMatchLimits* limits,
                                const MNetIceSeat* seats, int n, MNetIceAgent* guest, char* why, size_t why_size) {
    return start_with(m, cfg, limits, why, why_size, [&](MNetSession* s) {
        const int rc = guest ? mnet_session_adopt_ice_agent(s, guest) : mnet_session_start_ice_hub_adopt(s, seats, n);
        if (rc == 0) return 0;
        if (why && why_size)
            std::snprintf(why, why_size, "The connection to the host was lost before the match started.");
        return -6;
    });
}

void netplay_match_set_cards(NetplayMatch* m, const NetplayCardOps* ops) {
    if (!m) return;
    m->cards = ops;
    m->card_step = NETPLAY_CARDS_START;
}

namespace {

void card_line(const char* what) {
    std::printf("psxmorvek: netplay cards: %s\n", what);
    std::fflush(stdout);
}

void upload_line(const char* what) {
    std::printf("psxmorvek: netplay MEMCARD upload \u2014 %s\n", what);
    std::fflush(stdout);
}

// The seat whose own card plays as the host's second: the one that drives
// port 2 (from the seat map; without one slot 2 when the host spectates,
// else slot 1).
int card_seat(const NetplayMatch* m) {
    if (m->port_map_valid) {
        for (int slot = 0; slot < m->slot_count && slot < 3; ++slot)
            if (m->port_of_slot[slot] == 1) return slot;
        return 1;
    }
    return m->host_spectates ? 2 : 1;
}

// A guest shares its card only from that seat; with no such seat (the host
// spectating two seats) the host plays on its own cards.
bool guest_card_on(const NetplayMatch* m) {
    const int seat = card_seat(m);
    if (seat == 0 || seat >= m->slot_count || (m->local_slot != 0 && m->local_slot != seat)) return false;
    return m->guest_card && m->cards && m->cards->export_card && m->cards->install_card;
}

// The guest's side: its port-0 card goes to the host once, before the
// host's cards are agreed. 0 while it travels, 1 once sent.
int send_guest_card(NetplayMatch* m) {
    MNetSession* s = m->session;
    if (m->card_step == NETPLAY_CARDS_UPLOADING) {
        int kind = -1;
        if (!mnet_session_state_take_ready(s, &kind, nullptr, nullptr, nullptr)) return 0;
        mnet_session_state_finish(s, 0);
        m->card_step = NETPLAY_CARDS_START;
        return 1;
    }
    if (m->card_uploaded) return 1;
    // A host already asking about its own cards takes no guest card.
    int probe_kind = -1;
    if (mnet_session_state_probe_pending(s, &probe_kind, nullptr, nullptr, nullptr)) {
        m->card_uploaded = 1;
        upload_line("the host plays on its own cards; not sent");
        return 1;
    }
    if (mnet_session_state_busy(s)) return 0;
    auto* up = static_cast<uint8_t*>(std::calloc(1, kNetplayCardUpload));
    if (!up) return 0;
    const int got = m->cards->export_card(0, up + 4);
    uint32_t size = 4;
    if (got > 0) {
        up[0] = 1;
        size = kNetplayCardUpload;
    } else if (got < 0) {
        upload_line("local slot-1 export failed; telling host to use its own cards");
    }
    const int begun = mnet_session_state_begin(s, 5, 0, up, size);
    std::free(up);
    if (begun != 0) return 0;  // tried again next frame
    m->card_uploaded = 1;
    m->card_step = NETPLAY_CARDS_UPLOADING;
    char line[96];
    std::snprintf(line, sizeof line, "sending local slot-1 card to host (%u bytes)", size);
    upload_line(line);
    return 0;
}

// The host's side: waits for the guest's upload, installs it as its second
// card, and only then are its cards final. 1 once they are.
int take_guest_card(NetplayMatch* m) {
    if (m->host_cards_final) return 1;
    MNetSession* s = m->session;
    int kind = -1, slot = -1;
    const uint8_t* data = nullptr;
    uint32_t size = 0;
    if (!mnet_session_state_take_ready_from(s, &slot, &kind, nullptr, &data, &size)) return 0;
    if (kind != 5 || slot != card_seat(m)) {
        std::printf("psxmorvek: netplay ignoring MEMCARD upload from seat %d (guest_memcard=%d)\n", slot,
                    m->guest_card);
        std::fflush(stdout);
        mnet_session_state_finish(s, 0);
        return 0;
    }
    if (size == kNetplayCardUpload && data && data[0] == 1) {
        if (m->cards->install_card(1, data + 4) == 0) {
            char line[96];
            std::snprintf(line, sizeof line, "seat 1 card installed as slot 2 (%u bytes)", size);
            upload_line(line);
        } else {
            upload_line("slot-2 import failed; using host cards");
        }
    } else {
        upload_line("seat 1 has no card; using host cards");
    }
    mnet_session_state_finish(s, 0);
    m->host_cards_final = 1;
    // The blob the agreement sends is read again, with the guest's card in it.
    std::free(m->card_blob);
    m->card_blob = nullptr;
    return 1;
}

int cards_agreed(NetplayMatch* m) {
    m->card_step = NETPLAY_CARDS_AGREED;
    std::free(m->card_blob);
    m->card_blob = nullptr;
    return 1;
}

}  // namespace

int netplay_match_cards_step(NetplayMatch* m) {
    if (!m || !m->session) return -1;
    if (!m->cards || m->card_step == NETPLAY_CARDS_AGREED) return 1;
    MNetSession* s = m->session;
    const bool host = m->local_slot == 0;
    if (guest_card_on(m)) {
        if (host ? !take_guest_card(m) : !send_guest_card(m)) return 0;
    } else if (host && (m->card_step == NETPLAY_CARDS_START || m->card_step == NETPLAY_CARDS_ASKED)) {
        // A guest that shares its card when this side does not: said, and dropped.
        int kind = -1, slot = -1;
        if (mnet_session_state_take_ready_from(s, &slot, &kind, nullptr, nullptr, nullptr) && kind == 5) {
            std::printf("psxmorvek: netplay ignoring MEMCARD upload from seat %d (guest_memcard=%d)\n", slot,
                        m->guest_card);
            std::fflush(stdout);
            mnet_session_state_finish(s, 0);
            // The upload's arrival dropped a probe already out: ask again.
            m->card_step = NETPLAY_CARDS_START;
        }
    }
    if (!m->card_blob) {
        m->card_blob = static_cast<uint8_t*>(std::calloc(1, kNetplayCardBlob));
        if (!m->card_blob || m->cards->export_blob(m->card_blob) != 0) {
            card_line("this side's cards could not be read");
            netplay_match_end(m, NETPLAY_END_CARDS_FAILED);
            return -1;
        }
        // Each frame of the agreement asks again: the blob's sum is taken once.
        m->card_sum = mnet_checksum(m->card_blob, kNetplayCardBlob);
    }
    const uint32_t mine = m->card_sum;
    switch (m->card_step) {
        case NETPLAY_CARDS_START:
            if (host) {
                if (mnet_session_state_probe(s, 2, 0, kNetplayCardBlob, mine) == 0) m->card_step = NETPLAY_CARDS_ASKED;
                return 0;
            } else {
                int kind = -1, tag = -1;
                uint32_t size = 0, checksum = 0;
                if (!mnet_session_state_probe_pending(s, &kind, &tag, &size, &checksum) || kind != 2) return 0;
                const int match = size == kNetplayCardBlob && checksum == mine;
                mnet_session_state_probe_reply(s, match);
                if (match) {
                    card_line("hashes match, skip transfer");
                    return cards_agreed(m);
                }
                if (m->spectator) {
                    // The host sends its cards to the seats that differ only.
                    card_line("a spectator's cards differ from the host's; watching needs the same cards");
                    netplay_match_end(m, NETPLAY_END_CARDS_FAILED);
                    return -1;
                }
                card_line("the host's cards differ, waiting for them");
                m->card_step = NETPLAY_CARDS_RECEIVING;
                return 0;
            }
        case NETPLAY_CARDS_ASKED: {
            int all = 0;
            if (!mnet_session_state_probe_take_reply(s, &all)) return 0;
            mnet_session_state_probe_finish(s);
            if (all) {
                card_line("hashes match, skip transfer");
                return cards_agreed(m);
            }
            if (mnet_session_state_begin(s, 2, 0, m->card_blob, kNetplayCardBlob) != 0) return 0;
            card_line("the other side's cards differ, sending this side's");
            m->card_step = NETPLAY_CARDS_SENDING;
            return 0;
        }
        case NETPLAY_CARDS_SENDING: {
            int kind = -1;
            if (!mnet_session_state_take_ready(s, &kind, nullptr, nullptr, nullptr)) return 0;
            mnet_session_state_finish(s, 0);
            card_line("synced");
            return cards_agreed(m);
        }
        case NETPLAY_CARDS_RECEIVING: {
            int kind = -1, slot = -1;
            const uint8_t* data = nullptr;
            uint32_t size = 0;
            if (!mnet_session_state_take_ready_from(s, &slot, &kind, nullptr, &data, &size)) return 0;
            // Only the host's card blob, exactly the size of two cards and their word.
            const bool ok = slot == 0 && kind == 2 && size == kNetplayCardBlob && data;
            const int applied = ok ? m->cards->import_blob(data) : -1;
            mnet_session_state_finish(s, 0);
            if (applied != 0) {
                char line[96];
                std::snprintf(line, sizeof line, "refused a transfer of kind %d and %u bytes; nothing applied", kind,
                              size);
                card_line(line);
                netplay_match_end(m, NETPLAY_END_CARDS_FAILED);
                return -1;
            }
            card_line("synced");
            return cards_agreed(m);
        }
        case NETPLAY_CARDS_AGREED:
        case NETPLAY_CARDS_UPLOADING: break;
    }
    return 1;
}

void netplay_match_shutdown(NetplayMatch* m) {
    if (!m) return;
    std::free(m->card_blob);
    m->card_blob = nullptr;
    if (!m->session) return;
    // The peer ends its side for the same reason rather than for a leave.
    if (m->end == NETPLAY_END_DESYNC)
        mnet_session_send_bye_reason(m->session, MNET_BYE_DIVERGED, m->diverged ? m->diverge_tick : m->tick);
    else mnet_session_send_bye(m->session);
    mnet_session_destroy(m->session);
    m->session = nullptr;
    if (m->active) netplay_match_end(m, NETPLAY_END_LOCAL_QUIT);
}

NetplayEnd netplay_match_peer_end(NetplayMatch* m) {
    uint32_t tick = 0;
    if (!m || mnet_session_bye_reason(m->session, &tick) != MNET_BYE_DIVERGED) return NETPLAY_END_PEER_LEFT;
    std::printf("psxmorvek: netplay the %s ended the match for a divergence at tick %u that it could not heal\n",
                m->slot_count > 2    ? "other player"
                : m->local_slot == 0 ? "guest"
                                     : "host",
                tick);
    std::fflush(stdout);
    return NETPLAY_END_DESYNC;
}

void netplay_match_take_commits(NetplayMatch* m) {
    if (!m || !m->session) return;
    uint32_t tick = 0, digest = 0;
    while (mnet_session_take_rb_frame_commit(m->session, &tick, &digest)) {
        // Only the seats this side plays with commit for it; a watcher's
        // commit says how far it follows.
        const int from = mnet_session_rb_last_take_from(m->session);
        if (from >= m->slot_count && !m->spectator) {
            if (!m->watcher_heard_ms || tick > m->watcher_tick) m->watcher_tick = tick;
            const uint64_t now = mnet_os_monotonic_ms();
            m->watcher_heard_ms = now ? now : 1;
            continue;
        }
        if (from < 0 || (from != m->peers[0] && from != m->peers[1])) continue;
        // A commit more than a ring behind our own tick has no partner left.
        if (tick + kNetplayCommitRing <= m->tick) continue;
        if (from == m->peers[0] && netplay_rb_link_peer_commit_predates_replay(tick)) continue;
        NetplayCommit& c = commit_slot(m, tick);
        if (from == m->peers[0]) {
            c.remote = digest;
            c.has_remote = 1;
        } else {
            c.other = digest;
            c.has_other = 1;
        }
        compare(m, c);
    }
}

int netplay_match_commit(NetplayMatch* m, uint32_t tick, uint32_t digest) {
    if (!m || !m->session) return 0;
    NetplayCommit& c = commit_slot(m, tick);
    c.local = digest;
    c.has_local = 1;
    // A lockstep tick's commit rides the next tick's INPUT.
    if (netplay_rb_link_active()) mnet_session_send_rb_frame_commit(m->session, tick, digest);
    else mnet_session_queue_rb_frame_commit(m->session, tick, digest);
    const int was = m->diverged;
    compare(m, c);
    netplay_match_take_commits(m);
    return m->diverged && !was ? -1 : 0;
}

void netplay_match_link_diag(const NetplayMatch* m, char* buf, size_t size) {
    if (!buf || !size) return;
    if (!m || !m->session) {
        std::snprintf(buf, size, "inactive");
        return;
    }
    MNetSessionStats st;
    mnet_session_get_stats(m->session, &st);
    static const char* const kIce[] = {"idle", "gathering", "connecting", "connected", "completed", "failed"};
    const char* ice = st.ice_state >= 0 && st.ice_state < 6 ? kIce[st.ice_state] : "?";
    auto text = [](const char* t) { return t[0] ? t : "-"; };
    std::snprintf(buf, size, "ice=%s path=%s local=%s remote=%s rx=%u recv_drops=%u rx_age_ms=%llu", ice,
                  text(st.path_kind), text(st.local_addr), text(st.remote_addr), st.datagrams_received,
                  st.ice_recv_drops, static_cast<unsigned long long>(st.ms_since_last_datagram));
}

void netplay_match_wait_tag(const NetplayMatch* m, char* buf, size_t size) {
    if (!buf || !size) return;
    if (!m || !m->session) {
        std::snprintf(buf, size, "inactive");
        return;
    }
    MNetSessionStats st;
    mnet_session_get_stats(m->session, &st);
    const char* stall = st.stall_code ? mnet_admit_stall_name(int(st.stall_code)) : "";
    if (!stall || !*stall) stall = "?";
    const bool progress = st.transfer_busy && st.transfer_size;
    auto staged = [&](const char* name) {
        if (progress) std::snprintf(buf, size, "%s_%u/%u", name, st.transfer_progress, st.transfer_size);
        else std::snprintf(buf, size, "%s", name);
    };
    switch (m->xfer_stage) {
        case NETPLAY_XFER_SAVE_ARMED: std::snprintf(buf, size, "save_coord"); return;
        case NETPLAY_XFER_SAVE_PROBE: std::snprintf(buf, size, "save_probe"); return;
        case NETPLAY_XFER_SAVE_BLOB: return staged("save_xfer");
        case NETPLAY_XFER_LOAD_PROBE: std::snprintf(buf, size, "load_probe"); return;
        case NETPLAY_XFER_LOAD_BLOB: return staged("load_xfer");
        case NETPLAY_XFER_LOAD_APPLYING: std::snprintf(buf, size, "load_applying+%s", stall); return;
        case NETPLAY_XFER_LOAD_READY: std::snprintf(buf, size, "load_ready+%s", stall); return;
        case NETPLAY_XFER_IDLE: break;
    }
    if (m->content.enabled && !netplay_content_agreed(&m->content)) {
        std::snprintf(buf, size, "%s", m->content.mismatch ? "content_mismatch" : "content_agreement");
        return;
    }
    if (watcher_behind(m, mnet_os_monotonic_ms())) {
        std::snprintf(buf, size, "watcher_behind");
        return;
    }
    if (m->cards && m->card_step != NETPLAY_CARDS_AGREED) {
        if (m->card_step == NETPLAY_CARDS_SENDING || m->card_step == NETPLAY_CARDS_RECEIVING) staged("mc_xfer");
        else if (m->card_step == NETPLAY_CARDS_UPLOADING) staged("mc_upload");
        else if (m->local_slot == 0 && guest_card_on(m) && !m->host_cards_final) {
            if (progress) staged("mc_guest_recv");
            else std::snprintf(buf, size, "mc_guest_wait");
        } else std::snprintf(buf, size, "mc_probe");
        return;
    }
    std::snprintf(buf, size, "%s", stall);
}

// A wait's line every two seconds says what the tick waits for; with the
// link down, also the link's state.
void netplay_match_wait_line(NetplayMatch* m, uint64_t now, uint64_t since, bool linking) {
    if (!since || now - since < kNetplayWaitLineMs) return;
    if (m->wait_line_ms && now - m->wait_line_ms < kNetplayWaitLineMs) return;
    m->wait_line_ms = now;
    char tag[64];
    netplay_match_wait_tag(m, tag, sizeof tag);
    MNetSessionStats st;
    mnet_session_get_stats(m->session, &st);
    std::printf("psxmorvek: netplay admit waiting sim=%u stall=%s lead=%d (%llums%s)\n", m->tick, tag, st.remote_lead,
                static_cast<unsigned long long>(now - since), linking ? ", linking" : "");
    if (linking) {
        char link[320];
        netplay_match_link_diag(m, link, sizeof link);
        std::printf("psxmorvek: netplay link not up: %s\n", link);
    }
    std::fflush(stdout);
}

// The line a wait that ran out says before the match ends with `why`.
void netplay_match_timeout_line(NetplayMatch* m, const char* what) {
    char tag[64];
    netplay_match_wait_tag(m, tag, sizeof tag);
    MNetSessionStats st;
    mnet_session_get_stats(m->session, &st);
    std::printf("psxmorvek: netplay %s timeout sim=%u stall=%s lead=%d\n", what, m->tick, tag, st.remote_lead);
    std::fflush(stdout);
}

int netplay_match_try_admit(NetplayMatch* m, const PsxNetPad* local, PsxNetPad ports[2], uint64_t now) {
    if (!m || !m->session || !m->active) return -1;
    MNetSession* s = m->session;
    m->session_tried = 0;
    // The host that spectates plays no port: its pad goes out released.
    m->local_pad = local && !(m->host_spectates && m->local_slot == 0) ? *local : kEmptyNetPad;
    psx_netplay_normalize_pad(&m->local_pad);
    np_pad_diag_stage(m->local_slot, m->tick, m->local_pad.buttons);
    mnet_session_pump(s);
    netplay_match_take_commits(m);
    uint32_t row_tick = 0, row_local = 0, row_remote = 0;
    // Input rows that differ stall admission without ending the match: the
    // admit limit ends it if nothing clears the stall.
    const bool input_desync = mnet_session_input_desync(s, &row_tick, &row_local, &row_remote) != 0;
    if (input_desync && !m->input_desync_said) {
        m->input_desync_said = 1;
        std::printf("psxmorvek: netplay INPUT desync tick=%u local=%08x remote=%08x — stalled\n", row_tick, row_local,
                    row_remote);
        std::fflush(stdout);
    }
    if (m->diverged && !netplay_rb_link_takes_divergence(m)) {
        netplay_match_end(m, NETPLAY_END_DESYNC);
        return -1;
    }
    if (m->boot_mismatch) {
        if (!m->boot_mismatch_since_ms) m->boot_mismatch_since_ms = now ? now : 1;
        if (netplay_boot_mismatch_final(m->boot_mismatch_since_ms, now, kNetplayBootMismatchMs)) {
            std::printf("psxmorvek: netplay boot digest mismatch held %llu ms (tick 0: local %08x, remote %08x)\n",
                        static_cast<unsigned long long>(now - m->boot_mismatch_since_ms), m->boot_local,
                        m->boot_remote);
            netplay_match_end(m, NETPLAY_END_BOOT_MISMATCH);
            return -1;
        }
    }
    if (!mnet_session_is_running(s)) {
        // A refusal the other side sent before it left says more than its leaving.
        if (m->running_seen && !m->settled && netplay_match_agreement_step(m, now) < 0) return -1;
        if (m->running_seen) {
            netplay_match_end(m, NETPLAY_END_PEER_LEFT);
            return -1;
        }
        if (now - m->started_ms >= m->limits.link_ms) {
            netplay_match_timeout_line(m, "link stall");
            netplay_match_end(m, NETPLAY_END_LINK_STALL);
            return -1;
        }
        if (!m->link_wait_since_ms) m->link_wait_since_ms = now ? now : 1;
        netplay_match_wait_line(m, now, m->link_wait_since_ms, true);
        return 0;
    }
    m->link_wait_since_ms = 0;
    // The session opens the ticks inside the delay itself.
    m->running_seen = 1;
    const int agreed = netplay_match_agreement_step(m, now);
    if (agreed < 0) return -1;
    const int cards = agreed ? netplay_match_cards_step(m) : 0;
    if (cards < 0) return -1;
    if (cards > 0 && m->tick == 0 && !m->settled && m->gate.active) {
        char why[160];
        if (!netplay_match_settlement(m, m->guest_cycles, why, sizeof why)) {
            std::printf("psxmorvek: netplay refused: %s\n", why);
            std::snprintf(m->refusal, sizeof m->refusal, "%s", why);
            netplay_match_end(m, NETPLAY_END_HOST_PROFILE);
            return -1;
        }
    }
    // A coordinated load holds admission, and runs frames without a tick
    // while it applies.
    const int xfer = cards > 0 ? netplay_match_transfer_step(m) : 0;
    // A watcher whose copy differs leaves there: it admits no further tick.
    if (xfer < 0 || !m->active) return -1;
    if (xfer == 2) {
        m->frame_admitted = 0;
        m->wait_since_ms = 0;
        if (ports) ports[0] = ports[1] = m->local_pad = neutral_pad();
        return 2;
    }
    m->admitted_ready = 0;
    const bool held_for_watcher = watcher_behind(m, now);
    m->session_tried = cards > 0 && xfer == 0 && !m->boot_mismatch && !input_desync && !held_for_watcher;
    // Held for a watcher, the seats still send it what it may have lost.
    if (held_for_watcher) mnet_session_serve_watcher(s);
    if (m->session_tried && mnet_session_try_admit(s, m->tick) && m->admitted_ready) {
        mnet_session_advance(s);
        ++m->tick;
        m->wait_since_ms = 0;
        m->wait_line_ms = 0;
        m->input_desync_said = 0;
        m->stall_code = 0;
        m->frame_admitted = 1;
        if (ports) {
            ports[0] = m->admitted[0];
            ports[1] = m->admitted[1];
        }
        netplay_match_stage_target_save(m);
        return 1;
    }
    MNetSessionStats st;
    mnet_session_get_stats(s, &st);
    m->stall_code = st.stall_code;
    // A rollback side runs the ticks a departed peer's last inputs cover
    // (the admit limit still holds for them), unless the games parted: a
    // peer that ended for a divergence, or one this side found, leaves
    // nothing to run to (the episode that could heal it needs the peer).
    const bool parted = m->diverged || (st.bye_received && mnet_session_bye_reason(s, nullptr) == MNET_BYE_DIVERGED);
    if ((st.bye_received || (m->tick >= m->limits.free_ticks && peer_lost(m, m->limits.liveness_ms))) &&
        (parted || !(st.stall_code == 7 && netplay_rb_link_peer_input_came(m)))) {
        netplay_match_end(m, NETPLAY_END_PEER_LEFT);
        return -1;
    }
    // A state on its way may take longer than one tick's wait: a transfer
    // has its own limit instead of the admit limit.
    const bool transfer = m->xfer_stage != NETPLAY_XFER_IDLE;
    const uint64_t stall_ms = transfer ? kNetplayStateBarrierMs : m->limits.admit_stall_ms;
    if (!m->wait_since_ms) m->wait_since_ms = now ? now : 1;
    else if (now - m->wait_since_ms >= stall_ms) {
        netplay_match_timeout_line(m, transfer ? "state barrier" : "admit stall");
        netplay_match_end(m, transfer ? NETPLAY_END_LOAD_STALL : NETPLAY_END_ADMIT_STALL);
        return -1;
    }
    netplay_match_wait_line(m, now, m->wait_since_ms, false);
    return 0;
}

int netplay_view_shed_step(NetplayViewShed* s, uint32_t sim, int32_t remote_lead, int32_t delay) {
    const int32_t lag = remote_lead - delay;
    if (lag >= 4) {
        const int turned = s->on ? 0 : 1;
        s->on = 1;
        s->hold_end = sim + 60;
        ++s->checks_shed;
        return turned;
    }
    if (!s->on) return 0;
    if (sim >= s->hold_end && lag < 2) {
        s->on = 0;
        return -1;
    }
    if (sim >= s->hold_end || s->hold_end > sim + 120) s->hold_end = sim + 60;
    ++s->checks_shed;
    return 0;
}
