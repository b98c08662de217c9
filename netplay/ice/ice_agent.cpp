// The ICE agent over the attached ICE library. The library calls back on its
// own thread; those callbacks touch the record only under its lock (the
// candidate filter and the pair log only read), and the owner's thread never
// emits a signal while holding the lock.
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>

#include "mnet_ice.h"
#include "mnet_services.h"
#include "psx_attach.h"
#include "psx_host_options.h"

namespace {

// Empty until mnet_ice_attach_backend fills it. An agent copies it at creation and keeps calling
// through that copy.
MNetIceBackend g_backend;

// 256 slots of 2048 bytes make 524,288 bytes of payload in each agent, which is why agents belong
// on the heap and not on a stack.
constexpr int kRecvSlots = 256;
constexpr int kCandSlots = 32;
constexpr int kDatagram = 2048;
constexpr int kCandLine = 280;
constexpr int kSdp = 4096;

uint64_t now_ms() { return mnet_svc_now_ms(); }

// Cut to the buffer, always terminated.
void copy_text(char* dst, size_t size, const char* src) {
    if (!size) return;
    const size_t n = src ? strnlen(src, size - 1) : 0;
    if (n) std::memcpy(dst, src, n);
    dst[n] = 0;
}

void log_line(const char* text) {
    std::fputs(text, stderr);
    std::fflush(stderr);
}

}  // namespace

// The lock guards what the library's thread writes: state, gathering_done, pair_logged, recv_drops
// and both rings. The remaining fields belong to the owner's thread. None has an initialiser, so
// the agent must be made with "new MNetIceAgent()": the parentheses are what zero them.
struct MNetIceAgent {
    MNetIceBackend ops;
    void* impl;
    std::mutex lock;
    int32_t state;
    uint8_t gathering_done;
    uint8_t frozen;
    uint32_t recv_drops;
    struct Datagram {
        uint8_t data[kDatagram];
        int32_t len;
        uint64_t at;
    } recv[kRecvSlots];
    // A ring: read is the oldest datagram, write the next free slot, and count tells full from
    // empty, since read equals write in both cases. The candidate ring below works the same way.
    int recv_count, recv_read, recv_write;
    char cand[kCandSlots][kCandLine];
    int cand_count, cand_read, cand_write;
    char stun_host[128], turn_host[128], turn_user[192], turn_password[128], bind_address[64];
    uint16_t turn_port, stun_port, local_port;
    uint8_t turn_configured;
    uint8_t controlling, deferred, gathered, remote_set, pair_logged;
    // Atomic because the library's thread reads it in cb_state and cb_candidate without the lock,
    // while the owner's thread may be setting it for a relay restart.
    std::atomic<uint8_t> force_relay;
    uint8_t fallback_done;
    uint32_t remote_accepted, remote_public;
    MNetIceEmitFn emit;
    void* user;
};

namespace {

// Numbers outside 1 to 5 are stored as 0. States 3 and 4 are the ones in which mnet_ice_agent_send
// works, and the first of them to arrive logs the chosen pair once; reset_impl clears pair_logged,
// so a restarted agent logs again.
void cb_state(int state, void* user) {
    auto* a = static_cast<MNetIceAgent*>(user);
    if (state < 1 || state > 5) state = 0;
    bool log_pair = false;
    {
        std::lock_guard<std::mutex> g(a->lock);
        a->state = state;
        if ((state == 3 || state == 4) && !a->pair_logged) {
            a->pair_logged = 1;
            log_pair = true;
        }
    }
    // The library is asked after the lock is released, so a call back into this record from inside
    // it cannot deadlock.
    if (log_pair) {
        char local[512] = "", remote[512] = "";
        a->ops.selected_candidates(a->impl, local, sizeof local, remote, sizeof remote);
        std::fprintf(stderr, "mnet_ice: selected candidates\n  local:  %s\n  remote: %s\n", local[0] ? local : "(none)",
                     remote[0] ? remote : "(none)");
        if (a->force_relay.load(std::memory_order_relaxed) &&
            !(std::strstr(local, " typ relay") && std::strstr(remote, " typ relay"))) {
            auto kind = [](const char* c) {
                return std::strstr(c, " typ relay")   ? "relay"
                       : std::strstr(c, " typ srflx") ? "srflx"
                       : std::strstr(c, " typ prflx") ? "prflx"
                       : std::strstr(c, " typ host")  ? "host"
                                                      : "unknown";
            };
            std::fprintf(stderr,
                         "mnet_ice: force_relay but pair is local=%s remote=%s (the library still gathers local "
                         "host; non-relay was stripped from signaled SDP/trickle)\n",
                         kind(local), kind(remote));
        }
        char la[256] = "", ra[256] = "";
        a->ops.selected_addresses(a->impl, la, sizeof la, ra, sizeof ra);
        std::fprintf(stderr, "mnet_ice: selected addresses local=%s remote=%s\n", la, ra);
        std::fflush(stderr);
    }
    if (state == 5) log_line("mnet_ice: state=FAILED (check STUN/TURN / NAT path)\n");
}

// Under force_relay other candidates are dropped before they reach the queue, so they are not
// signalled. The line is copied, cut to 279 characters, and is sent later by mnet_ice_agent_poll
// on the owner's thread.
void cb_candidate(const char* line, void* user) {
    auto* a = static_cast<MNetIceAgent*>(user);
    if (!line || !line[0]) return;
    if (a->force_relay.load(std::memory_order_relaxed) && !std::strstr(line, " typ relay")) return;
    std::lock_guard<std::mutex> g(a->lock);
    // When full, the oldest line makes room: a 33rd candidate before the next poll pushes out the
    // first.
    if (a->cand_count == kCandSlots) {
        a->cand_read = (a->cand_read + 1) % kCandSlots;
        --a->cand_count;
    }
    copy_text(a->cand[a->cand_write], kCandLine, line);
    a->cand_write = (a->cand_write + 1) % kCandSlots;
    ++a->cand_count;
}

void cb_gathering_done(void* user) {
    auto* a = static_cast<MNetIceAgent*>(user);
    std::lock_guard<std::mutex> g(a->lock);
    a->gathering_done = 1;
}

void cb_receive(const void* data, size_t len, void* user) {
    auto* a = static_cast<MNetIceAgent*>(user);
    // Empty datagrams and those above 2048 bytes are ignored and do not count in recv_drops, which
    // counts the ones pushed out of a full ring.
    if (len < 1 || len > size_t(kDatagram)) return;
    // Taken before the lock, so time spent waiting for it does not make the datagram look later
    // than it was.
    const uint64_t at = now_ms();
    std::lock_guard<std::mutex> g(a->lock);
    if (a->recv_count == kRecvSlots) {
        a->recv_read = (a->recv_read + 1) % kRecvSlots;
        --a->recv_count;
        ++a->recv_drops;
    }
    MNetIceAgent::Datagram& d = a->recv[a->recv_write];
    std::memcpy(d.data, data, len);
    d.len = int32_t(len);
    d.at = at;
    a->recv_write = (a->recv_write + 1) % kRecvSlots;
    ++a->recv_count;
}

// Static storage, so the pointer given to create stays valid for as long as the program runs.
const MNetIceBackendCallbacks kCallbacks = {
    .state_changed = cb_state, .candidate = cb_candidate, .gathering_done = cb_gathering_done, .receive = cb_receive};

// Builds the library's agent from the stored settings, so changes to force_relay or controlling
// have to be made before the call. It overwrites impl; on a restart reset_impl must have destroyed
// the old one first.
bool make_impl(MNetIceAgent* a) {
    const bool relay = a->force_relay.load();
    MNetIceBackendConfig c{};
    // A null host leaves STUN out, both when none is set and when relaying is forced. The strings
    // point into the agent's own buffers, not at the caller's config.
    c.stun_host = a->stun_host[0] && !relay ? a->stun_host : nullptr;
    c.stun_port = a->stun_port;
    if (a->turn_configured) {
        c.turn_host = a->turn_host;
        c.turn_port = a->turn_port;
        c.turn_user = a->turn_user;
        c.turn_password = a->turn_password;
    }
    c.bind_address = a->bind_address[0] ? a->bind_address : nullptr;
    c.local_port = a->local_port;
    c.controlling = a->controlling;
    c.force_relay = relay ? 1 : 0;
    a->impl = a->ops.create(&c, &kCallbacks, a);
    return a->impl != nullptr;
}

// Back to state 0 without the library's agent: queues, flags and counts.
void reset_impl(MNetIceAgent* a) {
    // Destroyed before the lock is taken: a callback may be waiting for that lock, and a destroy
    // that waits for the callback would then hang. recv_drops, frozen, force_relay and
    // fallback_done are not reset and carry over to the next agent.
    if (a->impl) a->ops.destroy(a->impl);
    a->impl = nullptr;
    std::lock_guard<std::mutex> g(a->lock);
    a->state = 0;
    a->gathering_done = 0;
    a->recv_count = a->recv_read = a->recv_write = 0;
    a->cand_count = a->cand_read = a->cand_write = 0;
    a->gathered = a->deferred = a->pair_logged = a->remote_set = 0;
    a->remote_accepted = a->remote_public = 0;
}

// Starts gathering, then sends the local description as a type 1 signal. Candidates found later do
// not go through here; they follow as type 3 from the poll.
int emit_local_description(MNetIceAgent* a) {
    if (!a->impl) return -1;
    a->gathered = 1;
    if (a->ops.gather(a->impl) != 0) return -1;
    char sdp[kSdp] = "";
    a->ops.local_description(a->impl, sdp, sizeof sdp);
    MNetIceSignal sig{};
    sig.type = 1;
    sig.slot = 255;
    if (a->force_relay.load()) {
        char stripped[kSdp];
        if (mnet_ice_strip_non_relay(sdp, stripped, sizeof stripped) == 0) std::memcpy(sdp, stripped, sizeof sdp);
    }
    copy_text(sig.text, sizeof sig.text, sdp);
    if (a->emit) a->emit(&sig, a->user);
    return 0;
}

// Accepts the SDP form with "a=" and the bare form, after leading blanks. The 12 and 10 are the
// lengths of the two prefixes.
bool starts_candidate(const char* p) {
    while (*p == ' ' || *p == '\t') ++p;
    return std::strncmp(p, "a=candidate:", 12) == 0 || std::strncmp(p, "candidate:", 10) == 0;
}

}  // namespace

bool mnet_ice_attach_backend(const MNetIceBackend* ops) { return psx_ops_attach(g_backend, ops, "ICE backend"); }
// create doubles as the sign that a backend is attached; mnet_ice_agent_create tests the same
// pointer.
bool mnet_ice_backend_attached() { return g_backend.create != nullptr; }

// 0 means that no fallback is wanted; a switch value starting with "0" does not count as set. The
// delay must be a whole number from 2000 to 60000, and anything else gives 5000: "3000" is used,
// while "1500" and "3000x" are not.
uint64_t mnet_ice_relay_fallback_ms() {
    const char* off = psx_host_option("MNET_ICE_NO_RELAY_FALLBACK");
    if (off && *off && *off != '0') return 0;
    const char* v = psx_host_option("MNET_ICE_RELAY_FALLBACK_MS");
    if (!v || !*v) return 5000;
    char* end = nullptr;
    const unsigned long long n = std::strtoull(v, &end, 10);
    return end && !*end && n >= 2000 && n <= 60000 ? uint64_t(n) : 5000;
}

// Drops the candidate lines that are not relayed and keeps every other line. CRLF endings become
// LF, and a last line without an ending gets one. After -1 the output may be half written and
// unterminated, so callers must use it only on 0.
int mnet_ice_strip_non_relay(const char* sdp, char* out, size_t size) {
    if (!sdp || !out || !size) return -1;
    size_t w = 0;
    const char* p = sdp;
    while (*p) {
        const char* e = std::strchr(p, '\n');
        const size_t n = e ? size_t(e - p) : std::strlen(p);
        size_t k = n;
        if (k && p[k - 1] == '\r') --k;
        char line[kSdp];
        if (k >= sizeof line) return -1;
        std::memcpy(line, p, k);
        line[k] = 0;
        if (!(starts_candidate(line) && !std::strstr(line, " typ relay"))) {
            // w + k + 1 is the length with this line and its newline; staying below size leaves
            // room for the final 0. With size 16, a first line of 14 characters gives 15 and fits,
            // one of 15 does not.
            if (w + k + 1 >= 4095 || w + k + 1 >= size) return -1;
            std::memcpy(out + w, line, k);
            w += k;
            out[w++] = '\n';
        }
        p += n;
        if (*p == '\n') ++p;
    }
    out[w] = 0;
    return 0;
}

// Returns 1 for a public address, 0 for a private, loopback or link-local one, and -1 when the
// line holds no dotted IPv4 address, as with IPv6 or a host name.
int mnet_ice_candidate_is_public_ipv4(const char* line) {
    if (!line) return -1;
    const char* p = line;
    if (std::strncmp(p, "a=", 2) == 0) p += 2;
    if (std::strncmp(p, "candidate:", 10) == 0) p += 10;
    char tok[64] = "";
    // The address is the fifth field, after foundation, component, transport and priority. The
    // first four are skipped whatever their length; just the fifth has to fit in tok.
    for (int i = 0; i < 5; ++i) {
        while (*p == ' ' || *p == '\t') ++p;
        if (!*p) return -1;
        size_t n = 0;
        while (p[n] && p[n] != ' ' && p[n] != '\t') ++n;
        if (i == 4) {
            if (n >= sizeof tok) return -1;
            std::memcpy(tok, p, n);
            tok[n] = 0;
        }
        p += n;
    }
    unsigned b[4];
    char tail = 0;
    // The extra %c catches trailing characters: a clean address converts 4 items, one with
    // something behind it converts 5 and is refused.
    if (std::sscanf(tok, "%u.%u.%u.%u%c", &b[0], &b[1], &b[2], &b[3], &tail) != 4) return -1;
    for (unsigned v : b)
        if (v > 255) return -1;
    // For 172 the second byte decides: 16 to 31 is private, while 15 or 32 is public.
    const bool priv = b[0] == 10 || b[0] == 127 || (b[0] == 169 && b[1] == 254) ||
                      (b[0] == 172 && b[1] >= 16 && b[1] <= 31) || (b[0] == 192 && b[1] == 168);
    return priv ? 0 : 1;
}

MNetIceAgent* mnet_ice_agent_create(const MNetIceConfig* config, MNetIceEmitFn emit, void* user) {
    if (!config || !g_backend.create) return nullptr;
    auto* a = new (std::nothrow) MNetIceAgent();
    if (!a) return nullptr;
    a->ops = g_backend;
    copy_text(a->stun_host, sizeof a->stun_host, config->stun_host);
    copy_text(a->turn_host, sizeof a->turn_host, config->turn_host);
    copy_text(a->turn_user, sizeof a->turn_user, config->turn_user);
    copy_text(a->turn_password, sizeof a->turn_password, config->turn_password);
    copy_text(a->bind_address, sizeof a->bind_address, config->bind_address);
    a->stun_port = config->stun_port ? config->stun_port : 3478;
    a->turn_port = config->turn_port ? config->turn_port : 3478;
    a->local_port = config->local_port;
    // Needs a non-empty host plus a user and a password that are not null; empty strings will do
    // for those two. Without this flag a relay restart is refused.
    a->turn_configured = a->turn_host[0] && config->turn_user && config->turn_password;
    a->controlling = config->controlling ? 1 : 0;
    a->force_relay = config->force_relay ? 1 : 0;
    a->emit = emit;
    a->user = user;
    if (a->force_relay)
        log_line(a->turn_configured ? "mnet_ice: force_relay — strip non-relay from SDP/trickle (no STUN/srflx; the "
                                      "library may still gather local host)\n"
                                    : "mnet_ice: force_relay set but no TURN server in MNetIceConfig — agent "
                                      "created without relay\n");
    // Comes last because create receives the agent as callback data, and a callback may need the
    // fields set above. On failure there is no library agent to destroy, so deleting the record is
    // enough.
    if (!make_impl(a)) {
        delete a;
        return nullptr;
    }
    return a;
}

void mnet_ice_agent_destroy(MNetIceAgent* a) {
    if (!a) return;
    // The library's agent goes first, as its callbacks use the record that is deleted next.
    if (a->impl) a->ops.destroy(a->impl);
    delete a;
}

int mnet_ice_agent_start_gathering(MNetIceAgent* a) {
    if (!a) return -1;
    // The controlled side waits for the peer's description. The request is remembered and 0
    // returned; push_signal starts the gathering when the type 2 signal arrives, or when a type 6
    // signal hands over control.
    if (!a->controlling && !a->remote_set) {
        a->deferred = 1;
        return 0;
    }
    if (a->gathered) return 0;
    return emit_local_description(a);
}

// Moves what the library's thread has queued to the emit function, and must be called regularly or
// the candidate ring overflows. The lines are copied out under the lock and sent after it, so emit
// may call back into the agent.
void mnet_ice_agent_poll(MNetIceAgent* a) {
    if (!a) return;
    char lines[kCandSlots][kCandLine];
    int n = 0;
    bool done = false;
    {
        std::lock_guard<std::mutex> g(a->lock);
        while (a->cand_count && n < kCandSlots) {
            std::memcpy(lines[n++], a->cand[a->cand_read], kCandLine);
            a->cand_read = (a->cand_read + 1) % kCandSlots;
            --a->cand_count;
        }
        // Read in the same locked step as the queue, so the end mark cannot overtake a candidate
        // queued before it.
        done = a->gathering_done;
        a->gathering_done = 0;
    }
    // The queue has already been drained by now, so without an emit function these lines are gone;
    // set it before polling.
    if (!a->emit) return;
    MNetIceSignal sig{};
    sig.slot = 255;
    for (int i = 0; i < n; ++i) {
        sig.type = 3;
        copy_text(sig.text, sizeof sig.text, lines[i]);
        a->emit(&sig, a->user);
    }
    // Sent after the candidates, so that the peer gets the end mark last.
    if (done) {
        sig.type = 5;
        sig.text[0] = 0;
        a->emit(&sig, a->user);
    }
}

// Takes types 2, 4, 5 and 6. Types 1 and 3 are the outgoing ones and end in the default case,
// which ignores them and returns 0.
int mnet_ice_agent_push_signal(MNetIceAgent* a, const MNetIceSignal* s) {
    if (!a || !s) return -1;
    switch (s->type) {
        case 2: {
            if (a->frozen || !s->text[0]) return 0;
            // A second description means that the peer has started over. The old library agent
            // cannot be reused for it, so it is replaced, and with TURN available this side goes
            // over to relaying as well. That uses up the one fallback.
            if (a->remote_set) {
                if (a->turn_configured && !a->force_relay) {
                    a->force_relay = 1;
                    a->fallback_done = 1;
                    log_line("mnet_ice: peer ICE restart — adopting force_relay\n");
                }
                reset_impl(a);
                if (!make_impl(a)) return -1;
            }
            if (!a->impl) return -1;
            char sdp[kSdp];
            copy_text(sdp, sizeof sdp, s->text);
            if (a->force_relay) {
                char stripped[kSdp];
                if (mnet_ice_strip_non_relay(sdp, stripped, sizeof stripped) == 0)
                    std::memcpy(sdp, stripped, sizeof sdp);
            }
            a->ops.set_remote_description(a->impl, sdp);
            // The controlled side answers now with its own description, and so does an agent whose
            // start was deferred. A controlling agent that was not deferred returns 0 here.
            const bool deferred = a->deferred;
            a->remote_set = 1;
            if (!(a->controlling && !deferred) && !a->gathered) return emit_local_description(a);
            return 0;
        }
        case 4: {
            if (a->frozen || !s->text[0] || !a->impl) return 0;
            // Checked before the counters, so candidates refused under force_relay do not count in
            // mnet_ice_agent_remote_only_private.
            if (a->force_relay && !std::strstr(s->text, " typ relay")) return 0;
            ++a->remote_accepted;
            if (mnet_ice_candidate_is_public_ipv4(s->text) == 1) ++a->remote_public;
            return a->ops.add_remote_candidate(a->impl, s->text) == 0 ? 0 : -1;
        }
        case 5: return a->impl ? a->ops.set_remote_gathering_done(a->impl) : -1;
        case 6:
            a->controlling = s->flag ? 1 : 0;
            // Gaining control releases a start that was waiting for the peer's description;
            // gathered keeps it from being sent twice.
            if (a->controlling && a->deferred && !a->gathered) return emit_local_description(a);
            return 0;
        default: return 0;
    }
}

// Returns len on success and -1 otherwise, also while the state is not 3 or 4. The lock covers
// reading the state but not the library's send, which could call back.
int mnet_ice_agent_send(MNetIceAgent* a, const void* data, int len) {
    if (!a || !a->impl || !data || len <= 0) return -1;
    int st;
    {
        std::lock_guard<std::mutex> g(a->lock);
        st = a->state;
    }
    if (st != 3 && st != 4) return -1;
    return a->ops.send(a->impl, data, size_t(len)) == 0 ? len : -1;
}

// Takes the oldest datagram without waiting; an empty queue gives -1, the same as bad arguments.
// One larger than the buffer is cut and its rest is lost: 1200 bytes read with a capacity of 1000
// give 1000. len and arrival_ms may be null.
int mnet_ice_agent_recv_at(MNetIceAgent* a, void* buf, int capacity, int* len, uint64_t* arrival_ms) {
    if (!a || !buf || capacity <= 0) return -1;
    std::lock_guard<std::mutex> g(a->lock);
    if (!a->recv_count) return -1;
    const MNetIceAgent::Datagram& d = a->recv[a->recv_read];
    const int n = d.len < capacity ? d.len : capacity;
    std::memcpy(buf, d.data, size_t(n));
    if (len) *len = n;
    if (arrival_ms) *arrival_ms = d.at;
    a->recv_read = (a->recv_read + 1) % kRecvSlots;
    --a->recv_count;
    return 0;
}

int mnet_ice_agent_recv(MNetIceAgent* a, void* buf, int capacity, int* len) {
    return mnet_ice_agent_recv_at(a, buf, capacity, len, nullptr);
}

int mnet_ice_agent_state(const MNetIceAgent* a) {
    if (!a) return 0;
    // The cast is needed because locking changes the mutex, which is not declared mutable in the
    // const agent.
    std::lock_guard<std::mutex> g(const_cast<MNetIceAgent*>(a)->lock);
    return a->state;
}

uint32_t mnet_ice_agent_recv_drops(const MNetIceAgent* a) {
    if (!a) return 0;
    std::lock_guard<std::mutex> g(const_cast<MNetIceAgent*>(a)->lock);
    return a->recv_drops;
}

// Takes no lock because the library's callbacks do not use emit or user. Call it on the thread
// that polls and pushes signals.
void mnet_ice_agent_set_emit(MNetIceAgent* a, MNetIceEmitFn emit, void* user) {
    if (!a) return;
    a->emit = emit;
    a->user = user;
}

// From here on type 2 and type 4 signals are ignored with a result of 0, while types 5 and 6 still
// work. mnet_ice_agent_restart_force_relay lifts it.
void mnet_ice_agent_freeze(MNetIceAgent* a) {
    if (a) a->frozen = 1;
}
int mnet_ice_agent_is_frozen(const MNetIceAgent* a) { return a && a->frozen; }
int mnet_ice_agent_has_turn(const MNetIceAgent* a) { return a && a->turn_configured; }
int mnet_ice_agent_is_force_relay(const MNetIceAgent* a) { return a && a->force_relay.load(); }
int mnet_ice_agent_relay_fallback_done(const MNetIceAgent* a) { return a && a->fallback_done; }
void mnet_ice_agent_mark_relay_fallback_done(MNetIceAgent* a) {
    if (a) a->fallback_done = 1;
}
// Counts candidates that came as type 4 signals, not those inside a description. With 3 accepted
// and none public it returns 1; with none accepted yet it returns 0.
int mnet_ice_agent_remote_only_private(const MNetIceAgent* a) {
    return a && a->remote_accepted > 0 && a->remote_public == 0;
}

// Works once per agent. fallback_done is set before the new library agent is built, so a failed
// build is not tried again, and force_relay is set first because make_impl reads it.
int mnet_ice_agent_restart_force_relay(MNetIceAgent* a) {
    if (!a || !a->turn_configured || a->fallback_done) return -1;
    a->force_relay = 1;
    a->fallback_done = 1;
    log_line("mnet_ice: auto TURN fallback — restarting ICE with force_relay (STUN/host path failed or stalled)\n");
    reset_impl(a);
    // A frozen agent would ignore the peer's new description, and the restart could not finish.
    a->frozen = 0;
    if (!make_impl(a)) return -1;
    if (a->controlling) return emit_local_description(a);
    // Set after reset_impl, which clears it. The controlled side now waits for a type 2 signal,
    // which counts as the first because remote_set was cleared too.
    a->deferred = 1;
    return 0;
}

// The outputs are emptied first, so they hold valid strings on the early return as well. An output
// that is null or has size 0 is skipped, and the addresses are not fetched if neither is wanted.
void mnet_ice_agent_selected_info(MNetIceAgent* a, char* type, size_t type_size, char* local, size_t local_size,
                                  char* remote, size_t remote_size) {
    if (type && type_size) type[0] = 0;
    if (local && local_size) local[0] = 0;
    if (remote && remote_size) remote[0] = 0;
    if (!a || !a->impl) {
        if (type && type_size) copy_text(type, type_size, "unknown");
        return;
    }
    char lc[512] = "", rc[512] = "";
    a->ops.selected_candidates(a->impl, lc, sizeof lc, rc, sizeof rc);
    if (type && type_size) {
        auto kind = [](const char* c) -> const char* {
            if (std::strstr(c, " typ relay")) return "relay";
            if (std::strstr(c, " typ srflx")) return "srflx";
            if (std::strstr(c, " typ prflx")) return "prflx";
            if (std::strstr(c, " typ host")) return "host";
            return nullptr;
        };
        const char* lk = kind(lc);
        const char* rk = kind(rc);
        // A relay on either end makes the path a relay; otherwise the remote kind goes before the
        // local one. Local host with remote srflx gives "srflx", and no known kind on either side
        // gives "unknown".
        const char* t = (lk && !std::strcmp(lk, "relay")) || (rk && !std::strcmp(rk, "relay")) ? "relay"
                        : rk                                                                   ? rk
                        : lk                                                                   ? lk
                                                                                               : "unknown";
        copy_text(type, type_size, t);
    }
    if ((local && local_size) || (remote && remote_size)) {
        char la[256] = "", ra[256] = "";
        a->ops.selected_addresses(a->impl, la, sizeof la, ra, sizeof ra);
        if (local && local_size) copy_text(local, local_size, la);
        if (remote && remote_size) copy_text(remote, remote_size, ra);
    }
}
