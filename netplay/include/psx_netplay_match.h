// A delay-based lockstep match between two kestravo processes: every guest
// frame (a tick) runs only once both machines' pads for it are in, the two
// pads sit on console ports 1 and 2, and each side sends the digest of the
// frame it just finished so a divergence ends the match with its reason.
//
// All state lives in one NetplayMatch record: the internals take it, and
// the psx_netplay_* calls use the one global instance start-up fills. Tests
// build a host and a guest in one process. Emulation thread only.
#pragma once

#include <cstddef>
#include <cstdint>

#include "psx_host_gate.h"
#include "psx_net_pad.h"

struct MNetSession;
struct MNetIceAgent;
struct MNetIceSeat;
struct PsxNetplayConfig;

// Why a match ended; the tag names the text of netplay_exit_reason_text.
enum NetplayEnd : int32_t {
    NETPLAY_END_NONE = 0,
    NETPLAY_END_PEER_LEFT,  // BYE, or nothing heard for the liveness limit
    NETPLAY_END_LINK_STALL,  // the other side never joined
    NETPLAY_END_ADMIT_STALL,  // one tick waited longer than the admit limit
    NETPLAY_END_DESYNC,  // the frame digests or the input rows differ (here, or the peer's BYE said so)
    NETPLAY_END_LOCAL_QUIT,  // this side left
    NETPLAY_END_CARDS_FAILED,  // the host's cards could not be taken
    NETPLAY_END_LOAD_FAILED,  // a coordinated load did not apply
    NETPLAY_END_HOST_PROFILE,  // the machines settled on no common host profile
    NETPLAY_END_CONTENT,  // the machines run different content
    NETPLAY_END_WINDOW_CLOSE,  // the window was closed while the match waited
    NETPLAY_END_BARRIER_ESCAPE,  // Escape pressed while the match waited
    NETPLAY_END_BOOT_MISMATCH,  // tick 0's digests differ: the machines booted differently
    NETPLAY_END_LOAD_STALL,  // a coordinated save or load waited longer than its limit
};

// A coordinated transfer may wait this long (the admit limit does not apply).
constexpr uint64_t kNetplayStateBarrierMs = 90000;
// While a tick waits, a line every this often says what for.
constexpr uint64_t kNetplayWaitLineMs = 2000;

// Tick 0's digests differing this long end the match (a peer lost meanwhile
// ends it for the same reason).
constexpr uint64_t kNetplayBootMismatchMs = 3000;

struct NetplayMatchLimits {
    uint32_t liveness_ms;  // PSX_NET_LIVENESS_MS: 500..600000, else 1500
    uint32_t admit_stall_ms;  // PSX_NET_ADMIT_STALL_MS: 2000..600000, else 20000
    uint32_t link_ms;  // PSX_NET_LINK_MS: 1000..600000, else 60000
    uint32_t free_ticks;  // the first ticks have no liveness limit (loading both sides)
};

// Each commit the ring keeps: the local and the peer's core digest of a
// tick; in a three-seat match `other` is the second peer's.
struct NetplayCommit {
    uint32_t tick;
    uint32_t local, remote;
    uint8_t has_local, has_remote;
    uint32_t other;
    uint8_t has_other;
};

constexpr uint32_t kNetplayCommitRing = 256;

// The cards both machines start the match with: a word of the cards present
// (bit 0 card 1, bit 1 card 2), then both raw images (zeros when absent).
constexpr uint32_t kNetplayCardImage = 131072;
constexpr uint32_t kNetplayCardBlob = 4 + 2 * kNetplayCardImage;  // 262,148

// Where the blob comes from and goes to; null: no card agreement.
struct NetplayCardOps {
    int (*export_blob)(uint8_t* out);  // kNetplayCardBlob bytes; 0 or -1
    int (*import_blob)(const uint8_t* blob);  // into this side's match cards; 0 or -1
    // The shared guest card (either may be null: no guest card):
    // one port's raw image, 1 exported, 0 no card there, -1 failed;
    int (*export_card)(int port, uint8_t* image);
    // a guest's image into one port of this side's match cards, 0 or -1.
    int (*install_card)(int port, const uint8_t* image);
};
// A guest's card upload: the flag byte, three zero bytes, the image.
constexpr uint32_t kNetplayCardUpload = 4 + kNetplayCardImage;  // 131,076

enum NetplayCardStep : int32_t {
    NETPLAY_CARDS_START = 0,
    NETPLAY_CARDS_ASKED,  // the host's probe is out
    NETPLAY_CARDS_SENDING,  // the host sends its blob
    NETPLAY_CARDS_RECEIVING,  // the guest's cards differ: it waits for the host's
    NETPLAY_CARDS_AGREED,
    NETPLAY_CARDS_UPLOADING,  // the guest's card is on its way to the host
};

// The save-state calls a coordinated save or load goes through (the real
// ones in the program; tests give their own).
struct NetplayStateOps {
    bool (*queue_save)(int slot);
    bool (*queue_load)(int slot);
    bool (*queue_load_blob)(const uint8_t* data, size_t size);
    bool (*pending)();  // a request queued or a slot file being written
    bool (*take_save_failed)();
    bool (*take_load_completed)();
    bool (*take_load_failed)();
    bool (*read_slot)(int slot, uint8_t** data, size_t* size);  // the caller frees *data
    bool (*write_slot)(int slot, const uint8_t* data, size_t size);
    bool (*slot_compatible)(int slot, char* reason, size_t size);
    bool (*blob_loadable)(const uint8_t* data, size_t size, char* reason, size_t reason_size);
};

// Where a coordinated save or load stands (0 idle).
enum NetplayTransferStage : int32_t {
    NETPLAY_XFER_IDLE = 0,
    NETPLAY_XFER_SAVE_ARMED = 4,  // both write the slot at the target tick
    NETPLAY_XFER_SAVE_PROBE = 5,  // the host asked whether the guest's slot equals its own
    NETPLAY_XFER_SAVE_BLOB = 6,  // the host's slot is on its way
    NETPLAY_XFER_LOAD_PROBE = 7,
    NETPLAY_XFER_LOAD_BLOB = 8,
    NETPLAY_XFER_LOAD_APPLYING = 9,  // the load is queued; frames run unadmitted until it applied
    NETPLAY_XFER_LOAD_READY = 10,  // applied here; waiting for the other side's
};

// The content agreement: each seat sends its 32-byte content identity in
// four "PMD1" pieces over the rollback sync channel (kind 4), and admission
// waits until every seat matched every other.
constexpr uint32_t kNetplayContentPiece = 0x504d4431u;  // "PMD1"

// A spectator's seat byte in the agreement: no seat's.
constexpr uint8_t kNetplayObserverSeat = 9;
// A watcher takes each tick's inputs and row digests from what the players
// still send or it keeps ahead of itself: the players hold while one heard
// within two seconds stands more ticks than this behind them (one gone
// silent holds them that long, once).
constexpr uint32_t kNetplayWatcherLead = 32;
constexpr uint64_t kNetplayWatcherHeardMs = 2000;

struct NetplayContent {
    uint32_t words[8];
    uint32_t seat_mask;
    uint32_t matched;  // seats all four of whose pieces equal ours (own bit preset)
    uint32_t done;  // seats that said they matched every seat
    uint8_t pieces[9];  // per seat, the pieces received (15 complete)
    uint8_t enabled, mismatch, local_seat;
    uint64_t send_ms;  // the last burst of pieces, 0 before the first
    uint32_t sent_state;  // what the last burst told of the seats matched and done
};

// An empty text disables the agreement (true); else 64 hex digits and a
// mask below 512, false otherwise.
bool netplay_content_init(NetplayContent* c, const char* identity_hex, uint32_t seat_mask, uint32_t local_seat);
// One sync message's words and seat byte; index holds the piece number and
// 0x80 when the sender saw a mismatch. True when it was a content piece.
bool netplay_content_note(NetplayContent* c, uint32_t w0, uint32_t w1, uint32_t w2, uint32_t w3, uint8_t seat,
                          uint8_t index);
bool netplay_content_agreed(const NetplayContent* c);

// Own-view shedding: a peer that lags the other presents the shared frame
// instead of its own view until it has caught up.
struct NetplayViewShed {
    int32_t read;  // the switch was read
    int32_t enabled;  // PSX_NET_LOCAL_VIEW_SHED does not start with '0'
    int32_t on;
    uint32_t hold_end;  // the sim tick before which shedding holds
    uint64_t checks_shed;
};
// One check at `sim`: lag = remote lead - input delay. 1 when shedding
// turned on, -1 when it turned off, 0 no change; s->on says the state.
int netplay_view_shed_step(NetplayViewShed* s, uint32_t sim, int32_t remote_lead, int32_t delay);
// Whether this peer presents the shared frame instead of its own view.
int psx_netplay_local_view_shed();

// The seats a start gives: 2, or with the host spectating its requested
// count clamped to 2..3 (the host's slot 0 plays no port then).
int netplay_match_seat_count(const PsxNetplayConfig* cfg);
// A spectator's relay slot is 1..255 and no seat's.
bool netplay_match_relay_usable(const PsxNetplayConfig* cfg);

struct NetplayMatch {
    MNetSession* session;
    int32_t active;  // started and not ended
    int32_t running_seen;  // the session reached running once
    int32_t local_slot;  // a spectator's is the seat count
    int32_t slot_count;
    int32_t host_spectates;  // slot 0 runs the match with a muted pad
    int32_t spectator;  // this side watches from its relay slot
    int32_t port_of_slot[3];  // the seat map's console port of slots 0-2, -1 none
    int32_t port_map_valid;  // the map is used (it fits the two ports, lockstep)
    int32_t peers[2];  // the other seats whose commits are compared, -1 none
    // A watcher's last frame commit: the players hold for one that follows.
    uint32_t watcher_tick;
    uint64_t watcher_heard_ms;  // 0: no watcher heard
    uint32_t occupied_mask;  // the seats that play
    int32_t delay;
    uint32_t tick;  // the next tick to admit
    NetplayEnd end;
    NetplayMatchLimits limits;
    uint64_t started_ms;
    uint64_t wait_since_ms;  // the current tick's first wait; 0 while not waiting
    PsxNetPad local_pad;  // what this side plays for the tick being sampled
    PsxNetPad admitted[2];  // the admitted tick's pads, port 1 and 2
    int32_t admitted_ready;
    NetplayCommit commits[kNetplayCommitRing];
    int32_t diverged;  // FIRST CORE DIVERGE said
    uint32_t diverge_tick, diverge_local, diverge_remote;
    int64_t force_desync_tick;  // PSX_NET_FORCE_DESYNC_TICK, -1 off
    uint32_t stall_code;
    const NetplayCardOps* cards;
    NetplayCardStep card_step;
    uint8_t* card_blob;  // kNetplayCardBlob bytes while the agreement runs
    uint32_t card_sum;  // its checksum, taken once
    int32_t guest_card;  // the guest's own card plays as the host's second card
    int32_t host_cards_final;  // the host's cards are what the match plays on
    int32_t card_uploaded;  // this guest sent its card
    const NetplayStateOps* states;  // null: no coordinated save or load
    NetplayTransferStage xfer_stage;
    int32_t xfer_slot;
    uint32_t target_tick;  // the tick whose start both machines save at
    int32_t save_staged;  // this side queued its target save
    int32_t verified_load;  // the guest loads its own copy of the host's slot
    uint32_t verified_size, verified_crc;
    int32_t frame_admitted;  // the frame now running is a tick of the match
    int32_t loads_synced;  // coordinated loads both sides restarted from
    NetplayContent content;
    NpHostGate gate;  // inactive: no host profile is required
    uint64_t gate_send_ms;
    uint32_t gate_sent_state;  // what the gate knew at its last burst (netplay_content.cpp)
    int32_t gate_reported;  // its refusal was said
    char refusal[160];  // why the host profile ended the match: the gate's error or the settlement's sentence
    int32_t settled;  // the settlement line was said
    uint64_t first_barrier_cycles;  // the guest's cycle count when the match first waited
    uint64_t guest_cycles;  // the count now (the program's barrier sets both; tests leave 0)
    int32_t boot_mismatch;  // tick 0's digests differ; admission holds
    uint32_t boot_local, boot_remote;
    uint64_t boot_mismatch_since_ms;  // the first wait that saw it
    uint64_t pumps;  // link pumps from the services poll, between the barriers
    uint64_t pump_cycles;  // the guest's cycle count at the last of them
    uint64_t wait_line_ms;  // the last "admit waiting" line of this wait
    uint64_t link_wait_since_ms;  // the link's first wait before it ran; 0 once running
    int32_t input_desync_said;  // the INPUT desync stall line, once a stall
    int32_t session_tried;  // the last try reached the session's own (its stall_code is the session's)
    int32_t ice_adopted;  // the link runs on agents the waiting room connected
    uint32_t frames_finished;  // frames the driver finished as ticks of the match
    NetplayViewShed view_shed;
};

// The console port a slot's pad goes on (0 or 1), -1 for none (the host
// that spectates): the seat map's when the start kept it, else the slot,
// one lower when the host spectates.
int netplay_match_port_of(const NetplayMatch* m, int slot);
// This side's own port: -1 for a spectator and the host that spectates.
int netplay_match_local_port(const NetplayMatch* m);

// Limits from the environment, each out-of-range value read as its default.
void netplay_match_limits_from_env(NetplayMatchLimits* out);
// Parses one limit: the value when inside lo..hi, else the default.
uint32_t netplay_match_limit(const char* text, uint32_t lo, uint32_t hi, uint32_t dflt);

// Starts the transport for `cfg` (LAN only): 0, or a start-failure code with
// its text in `why` (the bind diagnosis included).
int netplay_match_start(NetplayMatch* m, const PsxNetplayConfig* cfg, const NetplayMatchLimits* limits, char* why,
                        size_t why_size);
// The same over agents the waiting room already connected: the host's seats
// (`guest` null) or the guest's one agent. The session owns them on success;
// on failure (-6) they are still the caller's.
int netplay_match_start_adopted(NetplayMatch* m, const PsxNetplayConfig* cfg, const NetplayMatchLimits* limits,
                                const MNetIceSeat* seats, int n, MNetIceAgent* guest, char* why, size_t why_size);
// Sends BYE, with this side's reason when the match ended for a divergence.
void netplay_match_shutdown(NetplayMatch* m);
// How the peer's leaving ends this side: NETPLAY_END_DESYNC, said with the
// peer's tick, when its BYE gave a divergence it could not heal as its
// reason, else NETPLAY_END_PEER_LEFT.
NetplayEnd netplay_match_peer_end(NetplayMatch* m);
// Cards to agree before tick 0 (set after start, before the first admission).
void netplay_match_set_cards(NetplayMatch* m, const NetplayCardOps* ops);
// One step of the card agreement: 1 agreed, 0 not yet, -1 the match ends.
int netplay_match_cards_step(NetplayMatch* m);
// One try at the next tick without waiting: 1 admitted (`ports` hold slot 0
// and 1's pads, the tick advanced), 0 not yet, -1 ended (m->end says why).
int netplay_match_try_admit(NetplayMatch* m, const PsxNetPad* local, PsxNetPad ports[2], uint64_t now_ms);
// Commits the digest of the tick that just ran (the one before m->tick),
// sends it, takes the peer's and compares. 0 while they agree, -1 when this
// commit found the first divergence (the match ends).
int netplay_match_commit(NetplayMatch* m, uint32_t tick, uint32_t digest);
// Takes the peer's commits that arrived and compares each with our own.
void netplay_match_take_commits(NetplayMatch* m);
const char* netplay_end_tag(NetplayEnd end);
// The player's line for an end: "The match ended: ...".
const char* netplay_end_text(NetplayEnd end);
// The room's line after a match that came back to it: the exit text when
// the end has one, else the player's line, a host profile's with the
// refusal (`refusal`, may be null or empty) that ended it; empty for no end.
void netplay_end_room_text(NetplayEnd end, const char* refusal, char* buf, size_t size);
// One line of the link's state for the waiting lines and the debug server:
// "ice=... path=... local=... remote=... rx=... recv_drops=... rx_age_ms=...",
// "inactive" without a session.
void netplay_match_link_diag(const NetplayMatch* m, char* buf, size_t size);
// What the current tick waits for: the transport's stall name, or the
// transfer stage's, the cards' or the agreement's when one runs ("?" when
// nothing is named).
void netplay_match_wait_tag(const NetplayMatch* m, char* buf, size_t size);

// The agreements before tick 0: `identity_hex` (64 digits, or empty for
// none) for the content agreement; `caps` and `catalog` (both null for
// none) start the host gate with `nonce`. False when the gate could not
// start (its refusal said).
bool netplay_match_set_agreement(NetplayMatch* m, const char* identity_hex, const PsxHostCaps* caps,
                                 const PsxHostCatalog* catalog, const uint8_t nonce[16]);
// The gate's and the content's messages taken, sent and checked, before
// admission: 1 both agree, 0 not yet, -1 the match ends (m->end says why).
int netplay_match_agreement_step(NetplayMatch* m, uint64_t now_ms);
// Once both agreed and no tick ran: the settlement line, or false with the
// sentence in `why` when the agreement came after guest execution.
bool netplay_match_settlement(NetplayMatch* m, uint64_t cycles, char* why, size_t why_size);

// ---- coordinated save and load -------------------------------------------

constexpr uint32_t kNetplayReadyTag = 0x4C4F4144;  // "LOAD": the host's ready probe

void netplay_match_set_states(NetplayMatch* m, const NetplayStateOps* ops);
// The host starts a coordinated save or load of `slot` (clamped to 0..11).
// False: no match takes the request (the caller handles it as usual); true:
// the match took it (started, refused or ignored, each with its line).
bool netplay_match_request_save(NetplayMatch* m, int slot);
bool netplay_match_request_load(NetplayMatch* m, int slot);
// Right after a tick was admitted: the target save is queued when its tick came.
void netplay_match_stage_target_save(NetplayMatch* m);
// One step of the transfer machine, before admission: 0 admit as usual,
// 1 hold admission, 2 run the frame without a tick (a load is applying),
// -1 the match ends (m->end says why).
int netplay_match_transfer_step(NetplayMatch* m);

// ---- the program's one match ---------------------------------------------

// Start-up: 0 started, else non-zero with the line already printed.
int psx_netplay_start(const PsxNetplayConfig* cfg);

// What a match needs of the lobby client, filled by the program (the match
// never sees the lobby): its pump, its ring of ICE signals and the ICE
// hand-over a relay-via-ICE launch collected. Unset, a start is never inside
// a room.
struct PsxNetplayIceSeat {
    int32_t seat;  // lobby seat
    MNetIceAgent* agent;
};
struct PsxNetplayLobbyOps {
    int (*in_room)();
    int (*ice_launch)();  // the join record marks a launch over ICE
    int (*is_host)();
    int (*take_hub)(PsxNetplayIceSeat* out, int capacity);
    MNetIceAgent* (*take_guest)();
    void (*destroy_agent)(MNetIceAgent* agent);
    const char* (*launch_error)();
    void (*set_error)(const char* text);
    void (*pump)();
    int (*poll_signal)(int* type, int* flag, char* text, int size);
};
void psx_netplay_set_lobby_ops(const PsxNetplayLobbyOps* ops);
const PsxNetplayLobbyOps* psx_netplay_lobby_ops();
// Takes the lobby's hand-over into the stash (a relay-via-ICE launch only):
// the number of agents held, 0 when none was handed over.
int psx_netplay_ice_stash_from_lobby();
int psx_netplay_ice_stash_held();
void psx_netplay_ice_stash_discard();
void psx_netplay_shutdown();
int psx_netplay_active();
// The tick in the machine (the one admitted last; a replay's while it runs
// one again); 0xFFFFFFFF outside a match or before its first tick.
uint32_t psx_netplay_sim_tick();
// A rollback match runs ticks again: the engine's replay of an episode, or
// this side's rewind alone (a tick below where this side stood).
int psx_netplay_is_resimulating();
// The save-state front end's and the debug server's requests during a match
// (netplay_match_request_save/_load on the program's match).
bool psx_netplay_request_save(int slot);
bool psx_netplay_request_load(int slot);
// The frame pass, before each tick: waits for the tick's pads (pumping the
// link) and puts them into `ports`. 1 admitted; 2 a coordinated load is
// applying (the frame runs without a tick, `ports` released pads); 0 the
// match ended, its reason in *tag and printed.
int netplay_barrier_admit(const PsxNetPad* local, PsxNetPad ports[2], const char** tag);
// The frame pass, at the end of each tick: the frame's digest committed.
void psx_netplay_finish_frame();
// The frame pass, once the admitted pads are on the ports: a rollback
// replay's loaded state resumes here (the call then does not return).
void psx_netplay_flush_resume();
// The services poll while the guest runs (PSX_SERVICE_NETPLAY): the link is
// pumped between the barriers too, so inputs, resends and commits keep
// moving through a long frame. Touches no guest state.
void psx_netplay_pump();
NetplayMatch* psx_netplay_match();

// ---- the front end's part while a match waits ----------------------------

// Called at each wait step (the barrier's, and the agreement's before the
// guest runs): the front end serves the debug server, stop signals and
// window events and shows the held frame. Null to keep waiting, else the tag
// that ends the match ("sdl_window_close", "netplay_barrier_escape").
using NetplayWaitStep = const char* (*)();
void psx_netplay_set_wait_step(NetplayWaitStep step);
// Start-up, after psx_netplay_start and before any guest cycle runs: waits
// until both machines settled the host profile and the content, then checks
// and says the settlement with the guest's cycle count now. 1 settled (or
// nothing to settle), 0 the match ended before the guest ran (its text
// printed, *tag its reason).
int psx_netplay_settle_before_guest(uint64_t cycles, const char** tag);

// ---- catch-up ------------------------------------------------------------

// How many frames may run unpaced to catch up with the other side: 0 without
// a cap (PSX_NET_CATCHUP_CAP absent, empty, not a whole number, 0 or above
// 64), else min(cap, max(0, remote lead - input delay)).
uint32_t netplay_catchup_budget_for(const char* cap_text, int32_t remote_lead, int32_t delay);
// The running match's budget (0 without one); the cap is read once a match.
uint32_t psx_netplay_catchup_budget();
// One frame of it ran unpaced.
void psx_netplay_catchup_consume_frame();
