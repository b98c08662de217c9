// The program's one match behind the psx_netplay_* calls: its cards and
// save requests, the diagnostics file, the lobby's ICE hand-over, and the
// start, step and end the session and the frame pass call.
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

NetplayMatch g_np{};
// The second tick of PSX_NET_FORCE_DESYNC_TICK=A,B (-1: none).
int64_t s_force_desync_next = -1;

int export_cards(uint8_t* out) {
    uint32_t mask = 0;
    for (int slot = 0; slot < 2; ++slot)
        if (memcard_is_present(slot) && memcard_export_raw(slot, out + 4 + slot * kNetplayCardImage) == 0)
            mask |= 1u << slot;
    std::memcpy(out, &mask, 4);
    return 0;
}

// The match's own card folder: "netplay/" beside this side's cards.
std::string match_card_folder() {
    const char* path = nullptr;
    uint8_t first[2];
    int present = 0, dirty = 0;
    for (int slot = 0; slot < 2; ++slot)
        if (memcard_debug_info(slot, &path, first, &present, &dirty) == 0 && path && *path) {
            const std::string p = path;
            const size_t cut = p.find_last_of('/');
            return (cut == std::string::npos ? std::string(".") : p.substr(0, cut)) + "/netplay";
        }
    return "netplay";
}

// The guest plays on the host's cards in a folder of its own beside its
// cards ("netplay/"), so its own files stay as they were.
int import_cards(const uint8_t* blob) {
    uint32_t mask = 0;
    std::memcpy(&mask, blob, 4);
    if (mask > 3) return -1;
    const std::string folder = match_card_folder();
    for (int slot = 0; slot < 2; ++slot) {
        if (!(mask >> slot & 1)) {
            memcard_rebind_path(slot, "");
            continue;
        }
        const std::string own = folder + "/card" + std::to_string(slot + 1) + ".mcd";
        if (memcard_rebind_path(slot, own.c_str()) != 0) return -1;
        if (memcard_import_raw(slot, blob + 4 + slot * kNetplayCardImage) != 0) return -1;
    }
    sio_cards_replaced();
    return 0;
}

int export_card(int port, uint8_t* image) {
    if (port < 0 || port > 1 || !memcard_is_present(port)) return 0;
    return memcard_export_raw(port, image) == 0 ? 1 : -1;
}

// The guest's card plays in a file of the host's own "netplay/" folder, so
// the host's second card stays as it was.
int install_card(int port, const uint8_t* image) {
    if (port < 0 || port > 1) return -1;
    const std::string own = match_card_folder() + "/card" + std::to_string(port + 1) + ".mcd";
    if (memcard_rebind_path(port, own.c_str()) != 0 || memcard_import_raw(port, image) != 0) return -1;
    sio_cards_replaced();
    return 0;
}

const NetplayCardOps kCards = {
    .export_blob = export_cards, .import_blob = import_cards, .export_card = export_card, .install_card = install_card};

// A match holds its admission while a coordinated save is written, so the
// write's end, not its report at the next frame, is what it waits for.
bool states_pending() { return savestate_write_pending(); }

// A blob from the host is checked like a slot file before it is used.
bool blob_loadable(const uint8_t* data, size_t size, char* reason, size_t reason_size) {
    uint32_t bios = 0, entry = 0;
    savestate_get_integrity(&bios, &entry);
    return boot_state_check_buffer(data, size, bios, entry, reason, reason_size);
}

bool queue_load_blob(const uint8_t* data, size_t size) { return savestate_request_load_blob_protocol(data, size); }

const NetplayStateOps kStates = {
    .queue_save = savestate_request_save_protocol,
    .queue_load = savestate_request_load_protocol,
    .queue_load_blob = queue_load_blob,
    .pending = states_pending,
    .take_save_failed = savestate_take_save_failed,
    .take_load_completed = savestate_take_load_completed,
    .take_load_failed = savestate_take_load_failed,
    .read_slot = savestate_read_slot,
    .write_slot = savestate_write_slot,
    .slot_compatible = savestate_slot_compatible,
    .blob_loadable = blob_loadable,
};

// The player's and the debug server's save and load requests during a match.
bool match_request(int op, int slot) {
    return op == 0 ? psx_netplay_request_save(slot) : psx_netplay_request_load(slot);
}

// PSX_NET_DIAG: the status file's summary once a match and a line at its
// rate (PSX_NET_DIAG_HZ) and at the end, in saves/netplay/net_diag.jsonl
// of the working folder.
uint64_t g_last_admitted_us;  // PSX_NETPLAY_TIMING: when the last tick was admitted

void diag_open(const PsxNetplayConfig* cfg) {
    g_last_admitted_us = 0;
    const PsxNetplayLobbyOps* lobby = psx_netplay_lobby_ops();
    const bool in_room = lobby && lobby->in_room && lobby->in_room();
    NetplayDiagStart start{};
    start.match = in_room ? "hosted_lobby" : "direct_ip";
    start.lobby_server = "";
    start.lobby_id = "";
    start.is_host = g_np.local_slot == 0;
    start.slot = g_np.local_slot;
    start.session_id = cfg->session_id;
    start.input_delay = g_np.delay;
    start.force_input_relay = cfg->force_input_relay;
    start.ice = g_np.ice_adopted;
    start.bind = g_np.ice_adopted ? "" : cfg->bind;
    start.peer = cfg->peer;
    netplay_diag_begin(&start);
    np_pad_diag_reset();
    np_cd_bisect_cold_reset();
}

void diag_line(const NetplayMatch& m, bool last) {
    if (!m.session) return;
    MNetSessionStats st;
    mnet_session_get_stats(m.session, &st);
    netplay_diag_status(st, m.frames_finished, m.stall_code ? mnet_admit_stall_name(int(m.stall_code)) : "", m.pumps,
                        netplay_end_tag(m.end), last);
}

}  // namespace

const char* netplay_end_text(NetplayEnd end) {
    if (end == NETPLAY_END_DESYNC) return "The match ended: the players' games no longer agree (their frames differ).";
    if (end == NETPLAY_END_LOCAL_QUIT) return "The match ended: you left.";
    if (end == NETPLAY_END_HOST_PROFILE) return "The match ended: the machines settled on no common host profile.";
    if (end == NETPLAY_END_CONTENT) return "The match ended: the players run different content.";
    if (end == NETPLAY_END_WINDOW_CLOSE) return "The match ended: the window was closed.";
    if (end == NETPLAY_END_BARRIER_ESCAPE) return "The match ended: you left while it waited for the other player.";
    const char* t = netplay_exit_reason_text(netplay_end_tag(end));
    return t ? t : "The match ended.";
}

void netplay_end_room_text(NetplayEnd end, const char* refusal, char* buf, size_t size) {
    if (!buf || !size) return;
    buf[0] = 0;
    if (end == NETPLAY_END_NONE) return;
    if (const char* t = netplay_exit_reason_text(netplay_end_tag(end))) {
        std::snprintf(buf, size, "%s", t);
        return;
    }
    const char* line = netplay_end_text(end);
    if (end == NETPLAY_END_CONTENT) {
        // What the players can change before they start again.
        std::snprintf(buf, size, "%.*s; choose matching mods, options and media before starting again.",
                      int(std::strlen(line) - 1), line);
        return;
    }
    if (end != NETPLAY_END_HOST_PROFILE || !refusal || !*refusal) {
        std::snprintf(buf, size, "%s", line);
        return;
    }
    // The refusal in brackets: a gate's error name as it is, a settlement's
    // sentence without its capital and full stop.
    std::string why = refusal;
    if (why.back() == '.') why.pop_back();
    if (why.size() > 1 && std::isupper(static_cast<unsigned char>(why[0])) &&
        std::islower(static_cast<unsigned char>(why[1])))
        why[0] = char(std::tolower(static_cast<unsigned char>(why[0])));
    std::snprintf(buf, size, "%.*s (%s).", int(std::strlen(line) - 1), line, why.c_str());
}

namespace {

// The session's execution identity: this build's constant and the start's
// content identity (empty or 64 hex digits, folded to lower case), turned
// into the identity the qualified host profile allows when one is
// registered. False for a malformed content identity.
bool session_content_identity(const char* content, const PsxHostCaps* caps, char out[65]) {
    out[0] = 0;
    char folded[65] = "";
    const size_t n = content ? std::strlen(content) : 0;
    if (n != 0 && n != 64) return false;
    for (size_t i = 0; i < n; ++i) {
        const char c = content[i];
        if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
        folded[i] = char(std::tolower(static_cast<unsigned char>(c)));
    }
    folded[n] = 0;
    static const char kBuild[] = "6b657374726176f0206e6174697665206c6f636b73746570206d617463682031";
    vmod_sha256_ctx h;
    psx_sha256_init(&h);
    psx_sha256_update(&h, "psx-session-execution-v1:", 25);
    psx_sha256_update(&h, kBuild, 64);
    psx_sha256_update(&h, folded, n);
    uint8_t d[32];
    psx_sha256_final(&h, d);
    char exec[65];
    psx_sha256_hex(d, exec);
    if (!caps) {
        std::memcpy(out, exec, 65);
        return true;
    }
    return psx_host_required_content_identity(exec, caps->artifact, out) != 0;
}

NetplayWaitStep g_wait_step = nullptr;

// The front end's wait step: true when it ended the match.
bool wait_step_ends(NetplayMatch& m) {
    const char* tag = g_wait_step ? g_wait_step() : nullptr;
    if (!tag) return false;
    NetplayEnd why = NETPLAY_END_BARRIER_ESCAPE;
    if (std::strcmp(tag, "sdl_window_close") == 0) why = NETPLAY_END_WINDOW_CLOSE;
    else if (std::strcmp(tag, "netplay_local_quit") == 0) why = NETPLAY_END_LOCAL_QUIT;
    netplay_match_end(&m, why);
    return true;
}

int said_end(const char** tag) {
    if (tag) *tag = netplay_end_tag(g_np.end);
    std::printf("psxmorvek: %s\n", netplay_end_text(g_np.end));
    std::fflush(stdout);
    return 0;
}

}  // namespace

NetplayMatch* psx_netplay_match() { return &g_np; }

namespace {

const PsxNetplayLobbyOps* g_lobby = nullptr;

// The lobby's hand-over, owned here until a session adopts it.
struct IceStash {
    int count = 0;
    PsxNetplayIceSeat seats[8] = {};
    int host = 0;
    MNetIceAgent* guest = nullptr;
} g_stash;

void destroy_agent(MNetIceAgent* a) {
    if (!a) return;
    if (g_lobby && g_lobby->destroy_agent) g_lobby->destroy_agent(a);
    else mnet_ice_agent_destroy(a);
}

// Lobby signals into the session, the lobby's kinds 1 and 3 read as the
// session's 2 and 4; adopted agents are past signalling, so theirs are dropped.
void drain_lobby_signals(NetplayMatch& m) {
    if (!g_lobby || !g_lobby->poll_signal) return;
    MNetIceSignal sig{};
    int type = 0, flag = 0;
    while (g_lobby->poll_signal(&type, &flag, sig.text, int(sizeof sig.text)) > 0) {
        if (m.ice_adopted) continue;
        sig.type = type == 1 ? 2 : type == 3 ? 4 : type;
        sig.flag = uint8_t(flag);
        sig.slot = 255;
        mnet_session_push_signal(m.session, &sig);
    }
}

}  // namespace

void psx_netplay_set_lobby_ops(const PsxNetplayLobbyOps* ops) { g_lobby = ops; }
const PsxNetplayLobbyOps* psx_netplay_lobby_ops() { return g_lobby; }

void psx_netplay_ice_stash_discard() {
    for (int i = 0; i < g_stash.count; ++i) destroy_agent(g_stash.seats[i].agent);
    destroy_agent(g_stash.guest);
    g_stash = IceStash{};
}

int psx_netplay_ice_stash_held() { return g_stash.count > 0 || g_stash.guest ? 1 : 0; }

int psx_netplay_ice_stash_from_lobby() {
    if (!g_lobby || !g_lobby->ice_launch || !g_lobby->ice_launch()) return 0;
    psx_netplay_ice_stash_discard();
    g_stash.host = g_lobby->is_host && g_lobby->is_host() ? 1 : 0;
    const char* err = nullptr;
    if (g_stash.host) {
        const int n = g_lobby->take_hub ? g_lobby->take_hub(g_stash.seats, 8) : -1;
        g_stash.count = n > 0 ? n : 0;
        if (!g_stash.count) err = "hub";
    } else {
        g_stash.guest = g_lobby->take_guest ? g_lobby->take_guest() : nullptr;
        if (!g_stash.guest) err = "guest";
    }
    if (err) {
        const char* why = g_lobby->launch_error ? g_lobby->launch_error() : "";
        std::fprintf(stderr, "psx_netplay: ICE %s handover failed: %s\n", err, why && *why ? why : "(none)");
        std::fflush(stderr);
        return 0;
    }
    return g_stash.host ? g_stash.count : 1;
}

namespace {

// Inside a lockstep tick nothing a pump takes reaches the guest before the
// next barrier, which pumps on its own: a pump every 131,072 cycles (about
// four a frame, where the clock asks about twenty) keeps the peer answered,
// each skipped one an empty socket read less. Transfers, the start and
// rollback play take every pump.
constexpr uint64_t kLockstepPumpCycles = 131072;

bool pump_due(const NetplayMatch& m) {
    if (!m.frame_admitted || m.xfer_stage != NETPLAY_XFER_IDLE || netplay_rb_link_active() ||
        mnet_session_state_busy(m.session))
        return true;
    const uint64_t now = psx_cycle_count;
    return now < m.pump_cycles || now - m.pump_cycles >= kLockstepPumpCycles;
}

}  // namespace

void psx_netplay_pump() {
    NetplayMatch& m = g_np;
    if (!m.active || !m.session || !pump_due(m)) return;
    m.pump_cycles = psx_cycle_count;
    if (g_lobby && g_lobby->pump && (m.ice_adopted || (g_lobby->in_room && g_lobby->in_room()))) g_lobby->pump();
    drain_lobby_signals(m);
    mnet_session_pump(m.session);
    netplay_match_take_commits(&m);
    ++m.pumps;
}

namespace {
int service_active() { return g_np.active; }
// A rollback replay or rewind runs ticks the player already heard: the host
// audio keeps what the SPU renders for them out of the output. The tick in
// the machine is the one admitted last.
int service_resimulating() { return g_np.active && g_np.tick && netplay_rb_link_reruns(g_np.tick - 1); }
// A match's frames must run alike on both machines: the registry's active
// hook puts interrupt delivery in its reproducible mode (and the GPU's
// per-frame work waits for an interrupt check).
const PsxService kService = {
    .host_poll = psx_netplay_pump, .active = service_active, .resimulating = service_resimulating};
}  // namespace

int psx_netplay_active() { return g_np.active; }
uint32_t psx_netplay_sim_tick() { return g_np.active && g_np.tick ? g_np.tick - 1 : 0xFFFFFFFFu; }
int psx_netplay_is_resimulating() { return psx_netplay_rb_is_resimulating() || service_resimulating(); }
int psx_netplay_local_view_shed() { return g_np.active && g_np.view_shed.on ? 1 : 0; }

namespace {

int refuse_ice(const char* why) {
    psx_netplay_ice_stash_discard();
    std::fprintf(stderr, "psx_netplay: host relay over ICE refused: %s\n", why);
    std::fflush(stderr);
    if (g_lobby && g_lobby->set_error) g_lobby->set_error(why);
    return -5;
}

// The host relay over the waiting room's connected agents: no bind, no dial.
int start_over_ice(const PsxNetplayConfig* cfg, const NetplayMatchLimits* limits) {
    if (cfg->spectator) return refuse_ice("spectators are not on the ICE host-relay path");
    if (!psx_netplay_ice_stash_held()) psx_netplay_ice_stash_from_lobby();
    if (!psx_netplay_ice_stash_held()) return refuse_ice("no ICE connection was handed over for this launch");
    MNetIceSeat seats[8] = {};
    int n = 0;
    MNetIceAgent* guest = nullptr;
    char text[160];
    if (g_stash.host) {
        if (cfg->local_slot != 0) {
            std::snprintf(text, sizeof text, "host launch with a non-host seat (%d)", cfg->local_slot);
            return refuse_ice(text);
        }
        int connected[8], slots[8], err = 0;
        for (int i = 0; i < g_stash.count; ++i) connected[i] = g_stash.seats[i].seat;
        if (psx_ice_hub_map_seats(cfg->seat_of_slot, cfg->seat_map_valid, netplay_match_seat_count(cfg),
                                  cfg->host_spectates, connected, unsigned(g_stash.count), slots, &err) != 0) {
            std::snprintf(text, sizeof text, "cannot seat the connected players: %s", psx_ice_hub_map_error_text(err));
            return refuse_ice(text);
        }
        for (int i = 0; i < g_stash.count; ++i) {
            std::printf("psx_netplay: ICE hub lobby seat %d -> session slot %d\n", connected[i], slots[i]);
            seats[i] = {uint8_t(slots[i]), g_stash.seats[i].agent};
        }
        n = g_stash.count;
        std::fflush(stdout);
    } else {
        if (cfg->local_slot == 0) return refuse_ice("guest launch holding the host seat");
        guest = g_stash.guest;
    }
    g_stash = IceStash{};  // the start owns the agents now
    char why[512];
    const int rc = netplay_match_start_adopted(&g_np, cfg, limits, seats, n, guest, why, sizeof why);
    if (rc == 0) {
        g_np.ice_adopted = 1;
        return 0;
    }
    for (int i = 0; i < n; ++i) destroy_agent(seats[i].agent);
    destroy_agent(guest);
    if (rc == -6) {
        std::fprintf(stderr, "psx_netplay: ICE adopt failed; the match is not started\n");
        if (g_lobby && g_lobby->set_error) g_lobby->set_error(why);
    } else {
        std::fprintf(stderr, "psxmorvek: %s\n", why);
    }
    std::fflush(stderr);
    return rc;
}

}  // namespace

int psx_netplay_start(const PsxNetplayConfig* asked) {
    // The rollback engine plays two seats, each on the port of its number:
    // a match whose host spectates runs in delay-sync.
    PsxNetplayConfig lockstep;
    const PsxNetplayConfig* cfg = asked;
    if (asked && asked->rollback && asked->host_spectates) {
        lockstep = *asked;
        lockstep.rollback = 0;
        cfg = &lockstep;
        std::fprintf(stderr, "psxmorvek: a match whose host spectates runs in delay-sync (rollback seats two)\n");
    }
    // Only the LAN transport is built: ICE starts wait for the lobby services.
    const int transport = resolve_transport(cfg);
    if (transport < 0) {
        std::fprintf(stderr, "psxmorvek: netplay refused: no transport can carry this match\n");
        return -4;
    }
    if (transport == 1) {
        std::fprintf(stderr,
                     "psxmorvek: netplay refused: a peer-to-peer ICE match is not carried yet; use the host relay "
                     "or a LAN match (PSX_NET_TRANSPORT=lan)\n");
        return -4;
    }
    NetplayMatchLimits limits{};
    netplay_match_limits_from_env(&limits);
    char why[512];
    if (transport == 2) {
        if (const int rc = start_over_ice(cfg, &limits)) return rc;
    } else if (cfg->spectator && cfg->rollback) {
        // A rollback episode is agreed between its two seats alone: a
        // watcher has no part in it and could not follow a rewind.
        std::fprintf(stderr,
                     "psxmorvek: netplay refused: a spectator watches a delay-sync match only (the rollback engine "
                     "plays two seats)\n");
        return -1;
    } else if (const int rc = netplay_match_start(&g_np, cfg, &limits, why, sizeof why)) {
        std::fprintf(stderr, "psxmorvek: %s\n", why);
        return rc;
    }
    // Both machines must settle on one host profile and run the same content.
    char identity[65] = "";
    const PsxHostCaps* caps = psx_netplay_host_profile_caps();
    const PsxHostCatalog* catalog = psx_netplay_host_profile_catalog();
    uint8_t nonce[16] = {};
    if (!session_content_identity(cfg->content_identity, caps, identity) || (caps && !psx_host_session_nonce(nonce)) ||
        !netplay_match_set_agreement(&g_np, identity, caps, catalog, nonce)) {
        std::fprintf(stderr, "psxmorvek: netplay refused: the match's content identity could not be agreed on\n");
        netplay_match_shutdown(&g_np);
        return -5;
    }
    netplay_match_set_cards(&g_np, &kCards);
    netplay_match_set_states(&g_np, &kStates);
    savestate_set_request_hook(match_request);
    diag_open(cfg);
    if (const char* v = psx_host_option("PSX_NET_FORCE_DESYNC_TICK"); v && *v) {
        char first[24] = {};
        std::strncpy(first, v, sizeof first - 1);
        if (char* c = std::strchr(first, ',')) *c = 0;
        g_np.force_desync_tick = int64_t(netplay_match_limit(first, 0, 0x7FFFFFFF, 0));
        std::printf("psxmorvek: netplay test: a divergence is planted at tick %lld\n",
                    static_cast<long long>(g_np.force_desync_tick));
        // "A,B": a second one at B, once the first was planted.
        s_force_desync_next = -1;
        if (const char* comma = std::strchr(v, ','); comma && comma[1]) {
            s_force_desync_next = int64_t(netplay_match_limit(comma + 1, 0, 0x7FFFFFFF, 0));
            std::printf("psxmorvek: netplay test: a second divergence is planted at tick %lld\n",
                        static_cast<long long>(s_force_desync_next));
        }
    }
    std::printf("psx_netplay: started transport=%s slot=%d delay=%d bind=%s peer=%s liveness=%u admit_stall=%u\n",
                g_np.ice_adopted ? "ice-relay" : "lan", g_np.local_slot, g_np.delay,
                g_np.ice_adopted ? "(agents)" : cfg->bind, cfg->peer[0] ? cfg->peer : "(learned)",
                g_np.limits.liveness_ms, g_np.limits.admit_stall_ms);
    // Port 0 lets the system choose: say what it chose, or nobody could join.
    if (const size_t n = std::strlen(cfg->bind);
        !g_np.ice_adopted && n >= 2 && std::strcmp(cfg->bind + n - 2, ":0") == 0)
        std::printf("psx_netplay: the system gave UDP port %u for bind=%s\n",
                    unsigned(mnet_session_local_port(g_np.session)), cfg->bind);
    std::fflush(stdout);
    if (g_np.host_spectates) {
        int ports = 0;
        for (int slot = 0; slot < g_np.slot_count; ++slot) ports += netplay_match_port_of(&g_np, slot) >= 0;
        std::fprintf(stderr,
                     "psxmorvek: HOST SPECTATES - slot 0 runs the match with a muted pad; %d pad port(s) at session "
                     "slot - 1\n",
                     ports);
        std::fflush(stderr);
    }
    if (g_np.spectator) {
        std::fprintf(stderr,
                     "psxmorvek: SPECTATING - simulating %d seat(s) from the wire, relay slot %u, contributing no "
                     "input\n",
                     g_np.slot_count, unsigned(cfg->relay_slot));
        std::fflush(stderr);
    }
    psx_services_register(PSX_SERVICE_NETPLAY, &kService);
    if (cfg->rollback) {
        // Each seat's snapshot audit is a file of its own (two sides may share the folder).
        netplay_snap_ring_set_audit_slot(g_np.local_slot);
        netplay_rb_link_start(&g_np);
    }
    // Each tick's frame digest then reads only the RAM pages written since
    // the last one, not a compare over all of RAM (the rollback link turns
    // the same watch on for its snapshots, with its own line).
    else if (const char* off = nullptr; !ram_watch_start(&off))
        std::printf("psxmorvek: netplay ram watch off (%s): each frame digest compares all of RAM\n", off ? off : "?");
    return 0;
}

bool psx_netplay_request_save(int slot) { return netplay_match_request_save(&g_np, slot); }
bool psx_netplay_request_load(int slot) { return netplay_match_request_load(&g_np, slot); }

void psx_netplay_shutdown() {
    psx_services_register(PSX_SERVICE_NETPLAY, nullptr);
    savestate_set_request_hook(nullptr);
    if (g_np.session) {
        if (g_np.active) g_np.end = NETPLAY_END_LOCAL_QUIT;
        diag_line(g_np, true);
        std::printf("psx_netplay: the match stopped after %u ticks\n", g_np.tick);
        std::fflush(stdout);
    }
    netplay_rb_link_shutdown();
    netplay_snap_ring_set_audit_slot(-1);
    ram_watch_stop();
    netplay_match_shutdown(&g_np);
    psx_netplay_ice_stash_discard();
}

void psx_netplay_set_wait_step(NetplayWaitStep step) { g_wait_step = step; }

namespace {

uint64_t steady_us() {
    return uint64_t(
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count());
}

// Once a finished tick: the shedding state follows the lag, its turns said.
void local_view_shed_check(NetplayMatch& m) {
    NetplayViewShed& v = m.view_shed;
    if (!v.read) {
        v.read = 1;
        const char* e = psx_host_option("PSX_NET_LOCAL_VIEW_SHED");
        v.enabled = !(e && e[0] == '0');
    }
    if (!v.enabled || !m.session) return;
    MNetSessionStats st;
    mnet_session_get_stats(m.session, &st);
    const uint32_t sim = m.tick;
    const int turned = netplay_view_shed_step(&v, sim, st.remote_lead, m.delay);
    if (!turned) return;
    std::printf("psxmorvek: netplay own view %s (sim=%u remote_lead=%d D=%d; %llu checks shed)\n",
                turned > 0 ? "SHED: this peer is behind, presenting the shared frame" : "restored: caught up", sim,
                st.remote_lead, m.delay, static_cast<unsigned long long>(v.checks_shed));
    std::fflush(stdout);
}

// How the barrier waits for the peer. For the first 300 us it checks the
// socket and yields the processor between checks: a loaded machine adds no
// wake-up to each tick. Then, for up to 20 ms, it sleeps 50 us at a time: a
// sleeper the peer's datagram wakes is moved beside the peer (the kernel
// takes a socket's wake-up for a hand-over), and the two sides of a match
// then take turns on one processor. A peer later than that is late: the
// socket's own wait, 1 ms at a time.
constexpr uint64_t kBarrierSpinUs = 300, kBarrierNapUs = 20000;

void barrier_wait(uint64_t* wait_from_us) {
    const uint64_t now = steady_us();
    if (!*wait_from_us) *wait_from_us = now;
    const uint64_t waited = now - *wait_from_us;
    if (waited < kBarrierSpinUs) {
        if (!mnet_session_wait_recv(g_np.session, 0)) mnet_os_yield();
    } else if (waited < kBarrierNapUs) {
        if (!mnet_session_wait_recv(g_np.session, 0)) mnet_os_sleep_micros(50);
    } else {
        mnet_session_wait_recv(g_np.session, 1);
    }
}

// An admitted tick's pads as the ports take them, and the timing of its wait.
int admitted(PsxNetPad ports[2], uint64_t entered_us) {
    NetplayMatch& m = g_np;
    if (np_pad_diag_enabled() || psx_start_bisect_enabled()) {
        np_pad_diag_set_context(psx_netplay_rb_tip_holding(), netplay_rb_link_replaying(), psx_netplay_rb_active(),
                                m.delay);
        const uint32_t sim = m.tick ? m.tick - 1 : 0;
        for (int i = 0; i < 2; ++i) np_pad_diag_sio(i, sim, ports ? ports[i].buttons : 0xFFFF);
    }
    if (psx_netplay_timing_enabled()) {
        const uint64_t now = steady_us();
        if (g_last_admitted_us) netplay_timing_note(entered_us - g_last_admitted_us, now - entered_us);
        g_last_admitted_us = now;
    }
    return 1;
}

}  // namespace

int netplay_barrier_admit(const PsxNetPad* local, PsxNetPad ports[2], const char** tag) {
    if (tag) *tag = nullptr;
    const uint64_t entered_us = psx_netplay_timing_enabled() ? steady_us() : 0;
    if (!g_np.running_seen && !g_np.tick) g_np.first_barrier_cycles = psx_cycle_count;
    g_np.guest_cycles = psx_cycle_count;
    uint64_t wait_from_us = 0;
    for (;;) {
        if (const int rp = netplay_rb_link_replay_admit(&g_np, ports, mnet_os_monotonic_ms())) {
            if (rp == 1) return admitted(ports, entered_us);
            if (!g_np.active) break;
            if (wait_step_ends(g_np)) break;
            mnet_session_wait_recv(g_np.session, 1);
            continue;
        }
        if (netplay_rb_link_hold(&g_np, mnet_os_monotonic_ms())) {
            if (!g_np.active) break;
            // Waited like the admission below: a hold (the scheduler's pacing
            // or its grace for a late input) asleep on the socket is woken by
            // the peer's datagram and moved onto the peer's processor.
            if (!netplay_rb_link_replaying()) barrier_wait(&wait_from_us);
            continue;
        }
        const int r = netplay_match_try_admit(&g_np, local, ports, mnet_os_monotonic_ms());
        if (r >= 0 && r != 2) netplay_rb_link_after_try(&g_np, r);
        if (r == 0 && netplay_rb_link_predict(&g_np, ports)) {
            diag_line(g_np, false);
            return admitted(ports, entered_us);
        }
        if (r == 2) return 2;
        if (r > 0) {
            diag_line(g_np, false);
            return admitted(ports, entered_us);
        }
        if (r < 0) break;
        if (wait_step_ends(g_np)) break;
        barrier_wait(&wait_from_us);
    }
    return said_end(tag);
}

int psx_netplay_settle_before_guest(uint64_t cycles, const char** tag) {
    if (tag) *tag = nullptr;
    NetplayMatch& m = g_np;
    if (!m.active || !m.session) return 1;
    m.first_barrier_cycles = 0;
    m.guest_cycles = cycles;
    if (m.gate.active || m.content.enabled) {
        for (;;) {
            const uint64_t now = mnet_os_monotonic_ms();
            mnet_session_pump(m.session);
            if (mnet_session_is_running(m.session)) {
                m.running_seen = 1;
                const int agreed = netplay_match_agreement_step(&m, now);
                if (agreed > 0) break;
                if (agreed < 0) return said_end(tag);
            } else if (m.running_seen || now - m.started_ms >= m.limits.link_ms) {
                if (m.running_seen) netplay_match_agreement_step(&m, now);  // a refusal it sent says more
                else netplay_match_timeout_line(&m, "link stall");
                netplay_match_end(&m, m.running_seen ? NETPLAY_END_PEER_LEFT : NETPLAY_END_LINK_STALL);
                return said_end(tag);
            } else {
                if (!m.link_wait_since_ms) m.link_wait_since_ms = now ? now : 1;
                netplay_match_wait_line(&m, now, m.link_wait_since_ms, true);
            }
            if (wait_step_ends(m)) return said_end(tag);
            mnet_session_wait_recv(m.session, 1);
        }
    }
    char why[160];
    if (!netplay_match_settlement(&m, cycles, why, sizeof why)) {
        std::printf("psxmorvek: netplay refused: %s\n", why);
        std::snprintf(m.refusal, sizeof m.refusal, "%s", why);
        netplay_match_end(&m, NETPLAY_END_HOST_PROFILE);
        return said_end(tag);
    }
    return 1;
}

void psx_netplay_finish_frame() {
    NetplayMatch& m = g_np;
    if (!m.active || !m.frame_admitted || m.tick == 0) return;
    ++m.frames_finished;
    const uint32_t tick = m.tick - 1;
    local_view_shed_check(m);
    const CPUState* cpu = psx_console_cpu();
    // The test switch changes one byte of guest RAM, so the machines really
    // part from here on.
    if (m.force_desync_tick >= 0 && tick == uint64_t(m.force_desync_tick) && g_psx_ram) {
        g_psx_ram[0x1FFF00] ^= 0x5A;
        m.force_desync_tick = s_force_desync_next;  // once: a replay of the tick runs clean
        s_force_desync_next = -1;
    }
    NetplayCoreDigestParts parts;
    netplay_core_digest_parts(cpu, &parts);
    const uint32_t core = parts.core;
    if (psx_netplay_cd_bisect_active()) np_cd_bisect_tick(tick);
    // In rollback play a tick's commit waits until its inputs are known real.
    if (netplay_rb_link_active()) {
        netplay_rb_link_note_parts(tick, parts);
        netplay_rb_link_frame_end(&m, tick, core);
        return;
    }
    if (tick % 32 == 0) {
        std::printf("psxmorvek: rb live dig local tick=%u core=%08x av=%08x cd=%08x spu=%08x mdec=%08x\n", tick, core,
                    netplay_av_digest(), netplay_cdrom_digest(), netplay_spu_digest(), netplay_mdec_digest());
        std::fflush(stdout);
    }
    netplay_match_commit(&m, tick, core);
    netplay_rb_link_frame_end(&m, tick, core);
}

void psx_netplay_flush_resume() {
    if (g_np.active) netplay_rb_link_flush_resume(&g_np);
}

uint32_t netplay_catchup_budget_for(const char* cap_text, int32_t remote_lead, int32_t delay) {
    const uint32_t cap = netplay_match_limit(cap_text, 1, 64, 0);
    if (!cap) return 0;
    const int64_t behind = int64_t(remote_lead) - int64_t(delay);
    return behind <= 0 ? 0 : uint32_t(std::min<int64_t>(cap, behind));
}

namespace {
struct CatchUp {
    const NetplayMatch* match = nullptr;  // the match the cap was read for
    std::string cap;
    uint64_t frames = 0;
} g_catchup;
}  // namespace

uint32_t psx_netplay_catchup_budget() {
    const NetplayMatch& m = g_np;
    if (!m.active || !m.session || !m.frame_admitted) return 0;
    if (g_catchup.match != &m || !g_catchup.frames) {
        const char* v = psx_host_option("PSX_NET_CATCHUP_CAP");
        g_catchup.cap = v ? v : "";
        g_catchup.match = &m;
    }
    MNetSessionStats st;
    mnet_session_get_stats(m.session, &st);
    return netplay_catchup_budget_for(g_catchup.cap.c_str(), st.remote_lead, m.delay);
}

void psx_netplay_catchup_consume_frame() {
    if (g_catchup.frames++ == 0) {
        std::printf("psxmorvek: netplay catch-up: frames run unpaced while the other side is ahead\n");
        std::fflush(stdout);
    }
}
