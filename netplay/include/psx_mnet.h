// The netplay transport: sockets and clocks (mnet_os_*), the session
// datagrams (mnet_proto_*), the per-tick input ring (mnet_ring_*), the
// transport with its link simulator, the lockstep session and its services
// (state transfer, probes, rollback control queues, transport profiles) and
// the interface and STUN helpers. Everything runs on the caller's thread.
// Results: 0 or -1; 1 or 0 for tests; counts and sizes otherwise.
#pragma once

#include <cstddef>
#include <cstdint>

// ---- OS layer -------------------------------------------------------------

using MNetSocket = uint64_t;
constexpr MNetSocket kMNetInvalidSocket = ~uint64_t(0);

// A 16-byte IPv4 socket address (sockaddr_in layout).
struct MNetAddr {
    uint8_t bytes[16];
};

int mnet_os_startup();
int mnet_os_socket_valid(MNetSocket sock);
MNetSocket mnet_os_socket_create_dgram();
void mnet_os_socket_destroy(MNetSocket* sock);
int mnet_os_setsockopt_reuseaddr(MNetSocket sock, int on);
int mnet_os_setsockopt_broadcast(MNetSocket sock, int on);
int mnet_os_setsockopt_recvbuf(MNetSocket sock, int bytes);
int mnet_os_bind(MNetSocket sock, const MNetAddr* addr);
int mnet_os_set_nonblocking(MNetSocket sock);
int mnet_os_recvfrom(MNetSocket sock, void* buf, int size, MNetAddr* from, int* would_block);
// Lets the kernel hand a run of a sender's equal datagrams to the socket as
// one (UDP GRO): a read then gets them end to end with the size each but
// the last has. 0 when the socket takes it.
int mnet_os_setsockopt_udp_gro(MNetSocket sock, int on);
// Up to n reads in one call (recvmmsg), the i-th into bufs + i * stride
// (stride bytes at most) with its length and source (none asked when froms
// is null) and, where `segs` is given, the size of each datagram a
// coalesced read holds (0 for a read of one datagram); the count, or -1 with
// *would_block set as for mnet_os_recvfrom.
int mnet_os_recvfrom_many(MNetSocket sock, uint8_t* bufs, int stride, int32_t* lens, MNetAddr* froms, int32_t* segs,
                          int n, int* would_block);
int mnet_os_sendto(MNetSocket sock, const void* data, int len, const MNetAddr* addr);
uint64_t mnet_os_wall_ms();
// The one clock of the netplay stack: the host's monotonic milliseconds
// unless a test put its own behind it (null restores the host's).
uint64_t mnet_os_monotonic_ms();
void mnet_os_set_monotonic_clock(uint64_t (*clock)());
void mnet_os_sleep_micros(uint32_t us);
// Gives the processor to another runnable thread, if any, and returns.
void mnet_os_yield();
int mnet_os_poll_recv(MNetSocket sock, int timeout_ms);
int mnet_os_last_error();
int mnet_os_random_bytes(void* buf, size_t n);
int mnet_os_parse_hostport(const char* text, char* host, size_t host_size, uint16_t* port);
int mnet_os_resolve_sockaddr(const char* host, uint16_t port, MNetAddr* addr);

// ---- wire protocol --------------------------------------------------------

constexpr int kMNetMaxDatagram = 1200;
constexpr int kMNetWireVersion = 3;
constexpr uint32_t kMNetMagic = 0x4D4E4554u;  // "MNET"
constexpr int kMNetMaxInputEntries = 21;
constexpr int kMNetChunkBytes = 1120;
constexpr uint32_t kMNetMaxTransfer = 8u * 1024 * 1024;
constexpr int kMNetRecvBatch = 16;
// A coalesced read holds at most 64 datagrams and one UDP payload's bytes.
constexpr int kMNetCoalescedMax = 65536;
constexpr int kMNetRecvDatagrams = kMNetRecvBatch * 64;
// A hub's relays waiting to go out together, at most.
constexpr int kMNetRelayBatch = 64;
// A HELLO may carry a 32-bit capability word after its four header bytes
// (a peer of the plain form ignores it: HELLO's extra bytes are free). The
// one capability: INPUT may end in a tail of row confirms and frame commits,
// sent only to peers that announced it.
constexpr uint32_t kMNetCapInputTail = 1u;
constexpr uint8_t kMNetInputTailTag = 0x54;  // not an ack count (3-8)
constexpr int kMNetTailConfirms = 16;
constexpr int kMNetTailCommits = 8;
// Why a BYE's sender ended the match, in BYE's byte 11 with the tick it
// names after the header (22 bytes): a peer of the plain form reads any BYE
// as a leave, and 0 is the plain 18-byte BYE.
enum MNetByeReason : uint8_t {
    MNET_BYE_LEAVE = 0,
    MNET_BYE_DIVERGED = 1,  // a divergence the sender could not heal
};

enum MNetKind : uint16_t {
    MNET_HELLO = 1,
    MNET_READY = 2,
    MNET_START = 3,
    MNET_INPUT = 4,
    MNET_DELAY_SYNC = 5,
    MNET_INPUT_CONFIRM = 6,
    MNET_BYE = 7,
    MNET_STATE_BEGIN = 8,
    MNET_STATE_CHUNK = 9,
    MNET_STATE_ACK = 10,
    MNET_STATE_PROBE = 11,
    MNET_STATE_PROBE_REPLY = 12,
    MNET_SIO_MULTI_XFER = 13,
    MNET_STATE_PROBE_DONE = 14,
    MNET_RB_SYNC = 20,
    MNET_RB_SEAL_ROWS = 21,
    MNET_RB_BASELINE = 22,
    MNET_RB_POST = 23,
    MNET_RB_FRAME_COMMIT = 24,
    MNET_RB_RESOLVED = 25,
    MNET_MODSET = 26,
    MNET_MODSET_ACK = 27,
};

struct MNetInputRecord {
    uint32_t tick;
    uint16_t len;
    uint8_t payload[32];
    uint8_t present;
};

struct MNetInputRing {
    MNetInputRecord rec[128];
    uint32_t highest;  // the highest tick present, kept by store and clear
};

// What an INPUT's tail carries, under the INPUT's epoch: the sender's row
// digests {tick, digest} (as INPUT_CONFIRM would) and frame commits
// {w0, w1} (as RB_FRAME_COMMIT would). On the wire, after the entries and
// any ack block: the tag, the two counts, then the pairs, 32-bit each.
struct MNetInputTail {
    uint8_t confirm_count, commit_count;
    uint32_t confirms[kMNetTailConfirms][2];
    uint32_t commits[kMNetTailCommits][2];
};

// One seal row as the rollback engine hands it in: on the wire the tick is
// implied by its position and the bytes go v1, v2, c3, c1, c2, c4, c5.
struct MNetSealRow {
    uint32_t tick;
    uint16_t v1;
    uint16_t v2;
    uint8_t c1, c2, c3, c4, c5;
};

struct MNetMessage {
    uint16_t kind;
    uint32_t session;
    uint8_t h10, h11, h12, h13;
    uint32_t start_tick;
    // HELLO: the capability word, 0 in the plain form
    uint32_t hello_caps;
    // BYE: the sender's reason and its tick, 0 in the plain form
    uint8_t bye_reason;
    uint32_t bye_tick;
    // INPUT
    uint32_t ack_tick;
    uint8_t ack_count;
    uint32_t acks[8];
    uint8_t record_count;
    MNetInputRecord records[kMNetMaxInputEntries];
    uint8_t has_tail;
    MNetInputTail tail;
    // DELAY_SYNC
    uint8_t delay;
    uint32_t delay_tick;
    // INPUT_CONFIRM
    uint32_t confirm_tick;
    uint32_t confirm_digest;
    uint16_t epoch;
    // state transfer and probes
    uint8_t xfer_kind, xfer_tag;
    uint32_t xfer_id, xfer_size, xfer_checksum;
    uint32_t chunk_offset;
    uint16_t chunk_len;
    uint8_t chunk[kMNetChunkBytes];
    uint32_t acked;
    uint8_t probe_match, probe_replied;
    // rollback control
    uint32_t rb_words[6];
    uint8_t rb_seat, rb_kind, rb_flags;
    uint8_t seal_value;
    uint16_t seal_count;
    uint32_t seal_first_tick;
    uint8_t seal_rows[24][10];
    uint8_t post_flag;
    // mod set
    char modset[1024];
    uint16_t modset_len;
    uint8_t modset_status;
    char modset_ack[96];
    // SIO multitap
    uint8_t sio_code;
    uint32_t sio_value;
    uint16_t sio_first, sio_second;
};

uint32_t mnet_proto_checksum(const void* data, size_t n);
uint32_t mnet_checksum(const void* data, size_t n);
const char* mnet_version_string();
int mnet_proto_is_rb_control(int kind);
int mnet_proto_tag_rb_epoch(uint8_t* buf, int len, int capacity, uint16_t epoch);

int mnet_proto_encode_hello(uint8_t* buf, int cap, uint32_t magic, uint32_t session, uint8_t slot, uint8_t slot_count,
                            uint8_t delay);
// HELLO with its capability word: 22 bytes; cap at least 22.
int mnet_proto_encode_hello_caps(uint8_t* buf, int cap, uint32_t magic, uint32_t session, uint8_t slot,
                                 uint8_t slot_count, uint8_t delay, uint32_t caps);
int mnet_proto_encode_ready(uint8_t* buf, int cap, uint32_t magic, uint32_t session, uint8_t slot);
int mnet_proto_encode_bye(uint8_t* buf, int cap, uint32_t magic, uint32_t session, uint8_t slot);
// BYE with a reason: 22 bytes, cap at least 22; reason 0 is the plain BYE.
int mnet_proto_encode_bye_reason(uint8_t* buf, int cap, uint32_t magic, uint32_t session, uint8_t slot, uint8_t reason,
                                 uint32_t tick);
int mnet_proto_encode_start(uint8_t* buf, int cap, uint32_t magic, uint32_t session, uint32_t start_tick);
int mnet_proto_encode_input(uint8_t* buf, int cap, uint32_t magic, uint32_t session, uint8_t slot, uint16_t epoch,
                            uint32_t ack_tick, const MNetInputRecord* records, int n);
int mnet_proto_encode_input_acks(uint8_t* buf, int cap, uint32_t magic, uint32_t session, uint8_t slot, uint16_t epoch,
                                 uint32_t ack_tick, const MNetInputRecord* records, int n, const uint32_t* acks, int m);
// INPUT with an ack block when m is 3-8 (none when m is 0) and a tail when
// `tail` holds anything; -1 when it does not fit or a count is out of range.
int mnet_proto_encode_input_tail(uint8_t* buf, int cap, uint32_t magic, uint32_t session, uint8_t slot, uint16_t epoch,
                                 uint32_t ack_tick, const MNetInputRecord* records, int n, const uint32_t* acks, int m,
                                 const MNetInputTail* tail);
int mnet_proto_encode_delay_sync(uint8_t* buf, int cap, uint32_t magic, uint32_t session, uint8_t delay, uint32_t tick);
int mnet_proto_encode_input_confirm(uint8_t* buf, int cap, uint32_t magic, uint32_t session, uint8_t slot,
                                    uint16_t epoch, uint32_t tick, uint32_t digest);
int mnet_proto_encode_state_begin(uint8_t* buf, int cap, uint32_t magic, uint32_t session, uint8_t slot, uint8_t kind,
                                  uint8_t tag, uint32_t id, uint32_t size, uint32_t checksum);
int mnet_proto_encode_state_chunk(uint8_t* buf, int cap, uint32_t magic, uint32_t session, uint8_t slot, uint32_t id,
                                  uint32_t offset, const void* data, int len);
int mnet_proto_encode_state_ack(uint8_t* buf, int cap, uint32_t magic, uint32_t session, uint8_t slot, uint32_t id,
                                uint32_t acked);
int mnet_proto_encode_state_probe(uint8_t* buf, int cap, uint32_t magic, uint32_t session, uint8_t slot, uint8_t kind,
                                  uint8_t tag, uint32_t size, uint32_t checksum);
int mnet_proto_encode_state_probe_ex(uint8_t* buf, int cap, uint32_t magic, uint32_t session, uint8_t slot,
                                     uint8_t kind, uint8_t tag, uint32_t size, uint32_t checksum, uint8_t replied_mask);
int mnet_proto_encode_state_probe_reply(uint8_t* buf, int cap, uint32_t magic, uint32_t session, uint8_t slot,
                                        uint8_t kind, uint8_t tag, uint32_t size, uint32_t checksum, uint8_t match);
int mnet_proto_encode_state_probe_done(uint8_t* buf, int cap, uint32_t magic, uint32_t session, uint8_t slot,
                                       uint8_t kind, uint8_t tag, uint32_t size, uint32_t checksum);
int mnet_proto_encode_sio_multi_xfer(uint8_t* buf, int cap, uint32_t magic, uint32_t session, uint8_t slot,
                                     uint8_t code, uint32_t value, uint16_t first, uint16_t second);
int mnet_proto_encode_rb_sync(uint8_t* buf, int cap, uint32_t magic, uint32_t session, uint8_t slot, uint32_t epoch_id,
                              uint32_t w1, uint32_t w2, uint32_t w3, uint8_t seat, uint8_t kind, uint8_t flags);
int mnet_proto_encode_rb_seal_rows(uint8_t* buf, int cap, uint32_t magic, uint32_t session, uint8_t slot, uint32_t w0,
                                   uint32_t w1, uint32_t w2, uint8_t value, uint32_t first_tick,
                                   const uint8_t (*rows)[10], int n);
int mnet_proto_encode_rb_baseline(uint8_t* buf, int cap, uint32_t magic, uint32_t session, uint8_t slot,
                                  const uint32_t words[6]);
int mnet_proto_encode_rb_post(uint8_t* buf, int cap, uint32_t magic, uint32_t session, uint8_t slot,
                              const uint32_t words[4], uint8_t flag);
int mnet_proto_encode_rb_frame_commit(uint8_t* buf, int cap, uint32_t magic, uint32_t session, uint8_t slot,
                                      uint32_t w0, uint32_t w1);
int mnet_proto_encode_rb_resolved(uint8_t* buf, int cap, uint32_t magic, uint32_t session, uint8_t slot, uint32_t tick);
int mnet_proto_encode_modset(uint8_t* buf, int cap, uint32_t magic, uint32_t session, uint8_t slot, const char* text);
int mnet_proto_encode_modset_ack(uint8_t* buf, int cap, uint32_t magic, uint32_t session, uint8_t slot, uint8_t status,
                                 const char* text);
// Zeroes `msg`, then fills it; -1 for anything the wire does not allow. An
// INPUT, the datagram of every tick, zeroes only its own fields (`kind` up to
// `delay`) and sets `epoch`; what lies past them is left as it was.
int mnet_proto_decode(const uint8_t* buf, int len, uint32_t magic, MNetMessage* msg);

void mnet_ring_clear(MNetInputRing* ring);
void mnet_ring_store(MNetInputRing* ring, const MNetInputRecord* record);
int mnet_ring_get(const MNetInputRing* ring, uint32_t tick, MNetInputRecord* out);
uint32_t mnet_ring_highest_valid(const MNetInputRing* ring);

// ---- transport and link simulator ----------------------------------------

struct MNetNetsim;

using MNetIceSendFn = int (*)(void* agent, const void* data, int len);
using MNetIceRecvFn = int (*)(void* agent, void* buf, int capacity, int* len);

struct MNetTransport {
    int32_t kind;  // 0 none, 1 UDP, 2 one ICE agent, 3 ICE hub
    MNetSocket socket;
    MNetAddr peer;
    MNetAddr pending_peer;
    int32_t peer_known;
    int32_t pending;
    int32_t learn_peer;
    int32_t hub;
    int32_t connected;  // the socket is connected to `peer`
    int32_t seat_known[8];
    MNetAddr seat_addr[8];
    MNetIceSendFn send;
    MNetIceRecvFn receive;
    void* agent;
    void* seat_agents[8];
    int32_t next_seat;
    MNetNetsim* sim;
    int32_t sim_tried;
    // What a UDP hub checks before it learns or relays (the owner's values).
    uint32_t hub_magic;
    uint32_t hub_session;
    // UDP datagrams read ahead in one system call and handed out one a
    // receive. Inside a drain (`draining`, a session pump's receive loop) a
    // read that came short answers "nothing more" once, as the empty socket
    // would have, without asking it again.
    struct {
        // The reads of one call, each in its own `stride` bytes of `area`
        // (allocated at bind; a coalesced read's size where the socket
        // takes them, else one datagram's), with the source of each.
        uint8_t* area;
        int32_t stride;
        MNetAddr from[kMNetRecvBatch];
        // The datagrams they held, in order: where in `area`, how long,
        // which read (a coalesced read is cut at its datagram size).
        uint32_t at[kMNetRecvDatagrams];
        int32_t len[kMNetRecvDatagrams];
        uint8_t read[kMNetRecvDatagrams];
        int32_t count, next, came_short, draining;
        // The socket is connected and what came before is read: the kernel
        // queues only the peer's datagrams, so their sources go unasked.
        int32_t peer_only;
        // A hub's relays of read-ahead datagrams, sent together once the
        // batch is taken (or the list is full): which datagram, its length.
        int32_t relay[kMNetRelayBatch];
        int32_t relay_len[kMNetRelayBatch];
        int32_t relay_n;
        // Reads since bind that came coalesced, and the datagrams they held.
        uint32_t coalesced_reads, coalesced_datagrams;
    } rx;
    int32_t gso_off;  // the path refused a segmented send: one datagram a message
    // A learning transport's candidates before it has its peer: each
    // source's HELLO/READY count (its second makes it the peer, so that one
    // replayed datagram never takes the seat), and the sources already said
    // to be refused (one line each).
    MNetAddr offer_addr[8];
    uint8_t offer_count[8];
    int32_t offer_n;
    MNetAddr refused_addr[16];
    int32_t refused_n;
};

void mnet_transport_init(MNetTransport* t);
void mnet_transport_shutdown(MNetTransport* t);
int mnet_transport_start_lan(MNetTransport* t, const char* bind, const char* peer);
int mnet_transport_start_lan_hub(MNetTransport* t, const char* bind);
int mnet_transport_start_ice_hub(MNetTransport* t, MNetIceSendFn send, MNetIceRecvFn receive, void* const seats[8]);
int mnet_transport_send(MNetTransport* t, const void* data, int len);
int mnet_transport_recv(MNetTransport* t, void* buf, int capacity);
void mnet_transport_accept_pending_peer(MNetTransport* t);
// A learning transport without a peer: the pending source sent a HELLO or
// READY of this session. Its second such datagram makes it the peer
// (1, after the other candidates are said to be refused); 0 otherwise.
// `candidate` (when given) is the source's place among the candidates
// (0..7), -1 when the list is full.
int mnet_transport_offer_pending_peer(MNetTransport* t, int* candidate = nullptr);
// Says once a source that what it sent is not answered: the pending
// source of a learning transport, with `why`.
void mnet_transport_refuse_pending(MNetTransport* t, const char* why);

MNetNetsim* mnet_netsim_create();
void mnet_netsim_destroy(MNetNetsim* sim);
int mnet_netsim_hold(MNetNetsim* sim, const void* data, int len, const MNetAddr* from);
int mnet_netsim_due(MNetNetsim* sim, void* buf, int capacity, MNetAddr* from);
void mnet_netsim_heartbeat(MNetNetsim* sim);

// ---- session --------------------------------------------------------------

struct MNetSession;
struct MNetIceSignal;
struct MNetIceConfig;

struct MNetSessionConfig {
    uint8_t slot_count;
    uint8_t local_slot;
    uint8_t wire_slot;
    uint8_t input_delay;
    uint8_t resend_depth;
    uint32_t session_id;
    uint32_t magic;
    uint32_t occupied_mask;
    // Speak only the plain INPUT form: announce no tail and send none
    // (`MNET_INPUT_TAIL=0` does the same for every session of a process).
    uint8_t plain_input;
};

struct MNetSessionCallbacks {
    void (*sample_local)(uint32_t tick, MNetInputRecord* record, void* user);
    void (*publish)(uint32_t tick, const MNetInputRecord* records, int count, void* user);
    uint64_t (*clock)(void* user);
    void (*on_ice_signal)(const MNetIceSignal* signal, void* user);
    void* user;
};

struct MNetSessionStats {
    uint32_t sim_tick;
    uint8_t committed_delay, local_slot, slot_count;
    int32_t running;
    int32_t bye_received;
    uint64_t ms_since_last_datagram;
    uint32_t remote_tip;
    int32_t remote_lead;
    uint32_t stall_code, consecutive_stalls, admitted_ticks, stall_episodes, current_stall_ms, longest_stall_ms;
    uint32_t desync, desync_tick, desync_local, desync_remote;
    int32_t ice_state;
    char path_kind[16];
    char local_addr[96];
    char remote_addr[96];
    uint32_t ice_recv_drops;
    int32_t transfer_busy;
    uint8_t transfer_kind;
    int32_t transfer_outbound;
    uint32_t transfer_size, transfer_progress;
    uint32_t datagrams_received, bundles_sent;
    // Datagrams sent, INPUTs sent and received with a tail, and whether
    // every peer takes the tail now.
    uint32_t datagrams_sent, tails_sent, tails_received;
    int32_t input_tail;
    // Local samples whose INPUT went out in the same call, the host time from
    // each sample to that send's return (sum and longest, ns), and samples
    // whose INPUT waited for a later send.
    uint32_t input_wire_samples, input_wire_unsent;
    uint64_t input_wire_ns, input_wire_max_ns;
    uint32_t out_receivers, receivers_done, inbound_mask, probe_receivers, probe_replied, gone_mask;
    int64_t heard_ms[8];
};

MNetSession* mnet_session_create(const MNetSessionConfig* config, const MNetSessionCallbacks* callbacks);
void mnet_session_destroy(MNetSession* s);
int mnet_session_start_lan(MNetSession* s, const char* bind, const char* peer);
int mnet_session_start_lan_hub(MNetSession* s, const char* bind);
// The ICE paths need the agent of the lobby services; without it they
// refuse, so transport kinds 2 and 3 are never entered.
int mnet_session_start_ice(MNetSession* s, const MNetIceConfig* ice);
int mnet_session_start_ice_hub(MNetSession* s, const MNetIceConfig* ice, uint32_t seat_mask);
int mnet_session_start_ice_hub_adopt(MNetSession* s, const void* seats, int n);
int mnet_session_adopt_ice_agent(MNetSession* s, void* agent);
int mnet_session_push_signal(MNetSession* s, const MNetIceSignal* signal);
int mnet_session_push_signal_from(MNetSession* s, int slot, const MNetIceSignal* signal);

void mnet_session_pump(MNetSession* s);
int mnet_session_wait_recv(MNetSession* s, int ms);
// The UDP port a LAN session's socket holds (the system's pick for port 0),
// or 0 for other transports.
uint16_t mnet_session_local_port(const MNetSession* s);
int mnet_session_try_admit(MNetSession* s, uint32_t tick);
// While admission is held above the session (a rollback gate or episode):
// the row digests the peer needs still go out again, as a try would send them.
void mnet_session_keep_confirms(MNetSession* s);
// While the seats hold for a watcher that stands behind: our confirms and
// inputs past its last commit go out again (a lost one would hold it).
void mnet_session_serve_watcher(MNetSession* s);
// Whether a watcher heard lately (any datagram of its slot) still follows:
// its commits moved on within the last 2 s, or it was first heard then. One
// that stands still that long is held for no more.
int mnet_session_watcher_following(const MNetSession* s);
void mnet_session_advance(MNetSession* s);
void mnet_session_set_sim_tick(MNetSession* s, uint32_t tick);
int mnet_session_prepare_local_tip(MNetSession* s, uint32_t tick);
int mnet_session_prime_delay_inputs(MNetSession* s, const void* payload, int len);
void mnet_session_set_input_send_suppress(MNetSession* s, int on);
void mnet_session_hard_resync(MNetSession* s);
void mnet_session_clear_remote_inputs(MNetSession* s);

uint32_t mnet_session_sim_tick(const MNetSession* s);
int mnet_session_is_running(const MNetSession* s);
int mnet_session_committed_delay(const MNetSession* s);
int mnet_session_local_slot(const MNetSession* s);
int mnet_session_is_observer(const MNetSession* s);
int mnet_session_ice_state(const MNetSession* s);
int mnet_session_input_desync(const MNetSession* s, uint32_t* tick, uint32_t* local, uint32_t* remote);
void mnet_session_get_stats(const MNetSession* s, MNetSessionStats* stats);
const char* mnet_admit_stall_name(int code);

int mnet_session_peek_input(const MNetSession* s, int slot, uint32_t tick, MNetInputRecord* out);
int mnet_session_peek_remote_input(const MNetSession* s, int slot, uint32_t tick, MNetInputRecord* out);
int mnet_session_remote_tip(const MNetSession* s, int slot, uint32_t* tick);
int64_t mnet_session_remote_arrival_age_ms(const MNetSession* s, int slot, uint32_t tick);

int mnet_session_send_bye(MNetSession* s);
// The same with this side's reason for ending the match and its tick.
int mnet_session_send_bye_reason(MNetSession* s, uint8_t reason, uint32_t tick);
// The reason the peer's BYE gave (MNET_BYE_LEAVE when none came or it gave
// none this side knows), with its tick.
int mnet_session_bye_reason(const MNetSession* s, uint32_t* tick);
int mnet_session_peer_disconnected(const MNetSession* s, uint64_t timeout_ms);
int mnet_session_peer_slot_disconnected(const MNetSession* s, int slot, uint64_t timeout_ms);
uint32_t mnet_session_disconnected_peers(const MNetSession* s, uint64_t timeout_ms);
int mnet_session_peer_gone(const MNetSession* s, int slot);
uint32_t mnet_session_peer_gone_mask(const MNetSession* s);
int64_t mnet_session_peer_rx_age_ms(const MNetSession* s, int slot);
void mnet_session_touch_peer_liveness(MNetSession* s);
int mnet_session_request_delay_change(MNetSession* s, int delay);

// ---- session services -----------------------------------------------------

int mnet_session_state_begin(MNetSession* s, int kind, int tag, const void* data, uint32_t size);
int mnet_session_state_busy(const MNetSession* s);
int mnet_session_state_take_ready(MNetSession* s, int* kind, int* tag, const uint8_t** data, uint32_t* size);
int mnet_session_state_take_ready_from(MNetSession* s, int* slot, int* kind, int* tag, const uint8_t** data,
                                       uint32_t* size);
void mnet_session_state_finish(MNetSession* s, int resync);
void mnet_session_state_finish_from(MNetSession* s, int slot, int resync);
int mnet_session_state_drop_peer(MNetSession* s, int slot);
int mnet_session_state_progress(const MNetSession* s, int slot, uint32_t* acked, uint32_t* size);
uint32_t mnet_session_state_pending_receivers(const MNetSession* s);
uint32_t mnet_session_state_inbound_mask(const MNetSession* s);

int mnet_session_state_probe(MNetSession* s, int kind, int tag, uint32_t size, uint32_t checksum);
int mnet_session_state_probe_take_reply(MNetSession* s, int* all_match);
int mnet_session_state_probe_take_reply_from(MNetSession* s, int slot, int* match);
int mnet_session_state_probe_replies(const MNetSession* s, uint32_t* receivers, uint32_t* replied, uint32_t* matched);
int mnet_session_state_probe_pending(const MNetSession* s, int* kind, int* tag, uint32_t* size, uint32_t* checksum);
int mnet_session_state_probe_reply(MNetSession* s, int match);
void mnet_session_state_probe_finish(MNetSession* s);
// A receiver gives up a probe of `kind` it was asked and has not settled
// (what it was asked for ended here): no longer busy with it. 1 when dropped.
int mnet_session_state_probe_drop(MNetSession* s, int kind);

int mnet_session_send_rb_sync(MNetSession* s, uint32_t epoch_id, uint32_t w1, uint32_t w2, uint32_t w3, uint8_t seat,
                              uint8_t kind, uint8_t flags);
int mnet_session_take_rb_sync(MNetSession* s, uint32_t* epoch_id, uint32_t* w1, uint32_t* w2, uint32_t* w3,
                              uint8_t* seat, uint8_t* kind, uint8_t* flags);
// A message taken from the rb_sync queue goes back to its end with its sender
// (a reader of some kinds leaves the others to theirs); 0 when the queue is
// full and it is dropped.
int mnet_session_put_back_rb_sync(MNetSession* s, int from, uint32_t epoch_id, uint32_t w1, uint32_t w2, uint32_t w3,
                                  uint8_t seat, uint8_t kind, uint8_t flags);
int mnet_session_send_rb_seal_rows(MNetSession* s, uint32_t w0, uint32_t w1, uint32_t w2, uint8_t value,
                                   uint32_t first_tick, const MNetSealRow* rows, int n);
int mnet_session_take_rb_seal_rows(MNetSession* s, uint32_t* w0, uint32_t* w1, uint32_t* w2, uint8_t* value,
                                   uint32_t* first_tick, MNetSealRow* rows, int* n);
int mnet_session_send_rb_baseline(MNetSession* s, uint32_t w0, uint32_t w1, uint32_t w2, uint32_t w3, uint32_t w4,
                                  uint32_t w5);
int mnet_session_take_rb_baseline(MNetSession* s, uint32_t* w0, uint32_t* w1, uint32_t* w2, uint32_t* w3, uint32_t* w4,
                                  uint32_t* w5);
int mnet_session_send_rb_post(MNetSession* s, uint32_t w0, uint32_t w1, uint32_t w2, uint32_t w3, uint8_t flag);
int mnet_session_take_rb_post(MNetSession* s, uint32_t* w0, uint32_t* w1, uint32_t* w2, uint32_t* w3, uint8_t* flag);
int mnet_session_send_rb_frame_commit(MNetSession* s, uint32_t w0, uint32_t w1);
// As send, but the commit rides the next INPUT's tail when every peer takes
// it and the driver's admission samples that INPUT (a lockstep match's
// commits; the rollback engine's go at once, their timing its own).
int mnet_session_queue_rb_frame_commit(MNetSession* s, uint32_t w0, uint32_t w1);
int mnet_session_take_rb_frame_commit(MNetSession* s, uint32_t* w0, uint32_t* w1);
int mnet_session_send_rb_resolved(MNetSession* s, uint32_t tick);
int mnet_session_take_rb_resolved(MNetSession* s, uint32_t* tick);
int mnet_session_send_sio_multi_xfer(MNetSession* s, uint8_t code, uint32_t value, uint16_t first, uint16_t second);
int mnet_session_poll_sio_multi_xfer(MNetSession* s, uint8_t* code, uint32_t* value, uint16_t* first, uint16_t* second);
int mnet_session_send_modset(MNetSession* s, const char* text);
int mnet_session_take_modset(MNetSession* s, char* buffer, size_t size);
int mnet_session_send_modset_ack(MNetSession* s, uint8_t status, const char* text);
int mnet_session_take_modset_ack(MNetSession* s, uint8_t* status, char* buffer, size_t size);
int mnet_session_rb_last_take_from(const MNetSession* s);
uint32_t mnet_session_rb_ctrl_dropped(const MNetSession* s);
void mnet_session_set_rb_peer_slot(MNetSession* s, int slot);
int mnet_session_peer_wire_version_mismatch(const MNetSession* s);

int mnet_session_profiles_begin(MNetSession* s, uint32_t nonce, const uint32_t profile[4]);
int mnet_session_profiles_status(const MNetSession* s, uint32_t* chosen, uint32_t* hash);
int mnet_session_profiles_peer(const MNetSession* s, int slot, uint32_t profile[4]);

// ---- interfaces and external address -------------------------------------

struct MNetIpv4Interface {
    char address[16];
    char name[128];
};

struct MNetIpv4Candidate {
    uint32_t address;  // host order
    char name[128];
};

struct MNetExternalIpv4Config {
    const char* server;  // null or empty: the [netplay] stun_host setting
    uint16_t port;  // 0: 19302
    int timeout_ms;  // 0 or less: 750; at most 1000
};

// The two outside services are settings with empty defaults: with no route
// probe address there is no preferred interface, with no STUN host the
// discover functions answer -2 at once.
void mnet_set_route_probe_address(const char* text);
void mnet_set_stun_host(const char* text);

int mnet_ipv4_enumerate(MNetIpv4Interface* out, int capacity);
int mnet_ipv4_normalize_candidates(const MNetIpv4Candidate* list, long long count, uint32_t preferred,
                                   MNetIpv4Interface* out, int capacity);
int mnet_udp_port_available(int port);
int mnet_udp_find_free_port(int start, int span);
int mnet_endpoint_set_port(char* text, size_t size, int port);
int mnet_stun_parse_binding_response(const uint8_t* msg, int len, const uint8_t txid[12], uint32_t* out_address);
int mnet_stun_parse_binding_response_ex(const uint8_t* msg, int len, const uint8_t txid[12], uint32_t* out_address,
                                        uint16_t* out_port);
void mnet_external_ipv4_config_init(MNetExternalIpv4Config* cfg);
int mnet_external_ipv4_discover(const MNetExternalIpv4Config* cfg, char* out, size_t size);
int mnet_external_udp_endpoint_discover(const MNetExternalIpv4Config* cfg, const char* bind, char* out, size_t size);
