/*
 * Supplies the netplay tests with a clock they move by hand, simulated network settings, a stderr
 * capture, loopback sockets and a player that drives one session. The clock is a single value
 * shared by the OS layer, while a FakeClock lives, and by each player's session. A player's
 * frame() pumps its session, which calls back for the local pad and with the published rows. Pads
 * follow from slot and tick alone, and the published rows feed a running hash, so players that saw
 * the same match end with equal digests.
 */
#include "netplay_test_support.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <vector>
#include <sstream>

#include "psx_host_options.h"

namespace nptest {

namespace {
uint64_t g_now = 1000;
uint64_t read_now() { return g_now; }
}  // namespace

FakeClock::FakeClock() {
    // Set back to 1000 so that a test does not start from the time an earlier one left.
    g_now = 1000;
    mnet_os_set_monotonic_clock(read_now);
}
// Only the OS layer's clock is handed back; now() and session_clock() keep reading the last value.
FakeClock::~FakeClock() { mnet_os_set_monotonic_clock(nullptr); }
void FakeClock::advance(uint64_t ms) { g_now += ms; }
uint64_t now() { return g_now; }
uint64_t session_clock(void*) { return g_now; }

void sim_settings(const char* latency, const char* jitter, const char* loss, const char* seed) {
    psx_host_option_set("MNET_SIM_LATENCY_MS", latency);
    psx_host_option_set("MNET_SIM_JITTER_MS", jitter);
    psx_host_option_set("MNET_SIM_LOSS_PCT", loss);
    psx_host_option_set("MNET_SIM_SEED", seed);
}

StderrCapture::StderrCapture() {
    char tmpl[] = "/tmp/np_stderr_XXXXXX";
    const int fd = mkstemp(tmpl);
    path_ = tmpl;
    // Text already buffered belongs to the old stderr, so it goes out before descriptor 2 is
    // switched.
    std::fflush(stderr);
    saved_ = dup(2);
    dup2(fd, 2);
    // Descriptor 2 keeps the file open, so the first one is no longer needed.
    close(fd);
}
StderrCapture::~StderrCapture() {
    // Flushed while descriptor 2 is still the file, or the last captured text would land on the
    // real stderr.
    std::fflush(stderr);
    dup2(saved_, 2);
    close(saved_);
    unlink(path_.c_str());
}
std::string StderrCapture::text() {
    std::fflush(stderr);
    // Opened anew by path, so reading does not move the position the captured text is written at.
    std::ifstream in(path_);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

LoopSocket::LoopSocket() {
    sock = mnet_os_socket_create_dgram();
    MNetAddr a;
    mnet_os_resolve_sockaddr("127.0.0.1", 0, &a);
    mnet_os_bind(sock, &a);
    mnet_os_set_nonblocking(sock);
    // Bound to port 0, so the port the system chose has to be asked for.
    sockaddr_in sa{};
    socklen_t sl = sizeof sa;
    getsockname(int(sock), reinterpret_cast<sockaddr*>(&sa), &sl);
    port = ntohs(sa.sin_port);
}
LoopSocket::~LoopSocket() { mnet_os_socket_destroy(&sock); }
std::string LoopSocket::endpoint() const { return "127.0.0.1:" + std::to_string(port); }
int LoopSocket::send_to(uint16_t to, const uint8_t* d, int n) const {
    MNetAddr a;
    mnet_os_resolve_sockaddr("127.0.0.1", to, &a);
    return mnet_os_sendto(sock, d, n, &a);
}
int LoopSocket::recv(uint8_t* buf, int cap, int ms) const {
    if (mnet_os_poll_recv(sock, ms) <= 0) return 0;
    int wb = 0;
    const int n = mnet_os_recvfrom(sock, buf, cap, nullptr, &wb);
    // A timeout, an error and an empty datagram all come back as 0.
    return n < 0 ? 0 : n;
}

uint16_t free_port() {
    // The socket closes on return, so nothing holds the port from then on; bind it soon.
    LoopSocket s;
    return s.port;
}

}  // namespace nptest

#include "psx_host_hash.h"

namespace nptest {

MNetInputRecord pad_for(uint8_t slot, uint32_t tick) {
    MNetInputRecord r{};
    r.len = 8;
    // Wraps at 256 and can be worked out again by a test: slot 1 at tick 2 gives 62 + 7 = 69 and
    // so the bytes 69 to 76.
    for (int i = 0; i < 8; ++i) r.payload[i] = uint8_t(tick * 31 + slot * 7 + i);
    return r;
}

namespace {

void sample_cb(uint32_t tick, MNetInputRecord* rec, void* user) {
    auto* p = static_cast<Player*>(user);
    ++p->samples;
    const MNetInputRecord pad = pad_for(p->slot, tick);
    rec->len = pad.len;
    std::memcpy(rec->payload, pad.payload, sizeof rec->payload);
}

}  // namespace

struct PlayerAccess {
    static void publish(uint32_t tick, const MNetInputRecord* rows, int count, void* user) {
        auto* p = static_cast<Player*>(user);
        ++p->published;
        p->last_published = tick;
        p->last_count = count;
        // Keeps at most 8 rows for the test to look at; the hash below takes them all.
        for (int i = 0; i < count && i < 8; ++i) p->last_row[i] = rows[i];
        psx_sha256_update(p->sha_, &tick, sizeof tick);
        for (int i = 0; i < count; ++i) {
            psx_sha256_update(p->sha_, &rows[i].len, sizeof rows[i].len);
            // Only the first `len` bytes count, so leftovers behind a short payload cannot make
            // two digests differ.
            psx_sha256_update(p->sha_, rows[i].payload, rows[i].len);
        }
    }
};

Player::Player(uint8_t slots, uint8_t local, uint8_t delay, uint32_t occupied, uint32_t session) : slot(local) {
    // The hash is ready before the session exists, because the publish callback writes into it.
    sha_ = new vmod_sha256_ctx;
    psx_sha256_init(sha_);
    MNetSessionConfig cfg{};
    cfg.slot_count = slots;
    cfg.local_slot = local;
    cfg.input_delay = delay;
    cfg.resend_depth = 3;
    cfg.session_id = session;
    cfg.magic = kMNetMagic;
    cfg.occupied_mask = occupied;
    MNetSessionCallbacks cb{};
    cb.sample_local = sample_cb;
    cb.publish = PlayerAccess::publish;
    cb.clock = session_clock;
    // The session keeps this address for its callbacks, so the player must stay where it is while
    // the session lives.
    cb.user = this;
    s = mnet_session_create(&cfg, &cb);
}

Player::~Player() {
    // The session goes first: its callbacks use the hash freed after it.
    mnet_session_destroy(s);
    delete sha_;
}

std::string Player::digest_hex() {
    // Finishing a hash ends it, so a copy is finished and the digest can be read in mid-match.
    vmod_sha256_ctx copy = *sha_;
    uint8_t out[32];
    psx_sha256_final(&copy, out);
    char hex[65];
    for (int i = 0; i < 32; ++i) std::snprintf(hex + 2 * i, 3, "%02x", out[i]);
    return hex;
}

int Player::frame() {
    // What has arrived is taken in first, as it may be what lets the current tick be admitted. A
    // tick that is not admitted returns 0 without advancing, and the next call tries it again.
    mnet_session_pump(s);
    if (!mnet_session_is_running(s)) return 0;
    if (!mnet_session_try_admit(s, mnet_session_sim_tick(s))) return 0;
    mnet_session_advance(s);
    return 1;
}

uint32_t row_digest(uint32_t tick, const MNetInputRecord* row, int count) {
    std::vector<uint8_t> b;
    // The tick goes in low byte first whatever the machine: 258 gives 2, 1, 0, 0. Each row then
    // adds its length, a zero byte and its payload.
    for (int i = 0; i < 4; ++i) b.push_back(uint8_t(tick >> (8 * i)));
    for (int i = 0; i < count; ++i) {
        b.push_back(uint8_t(row[i].len));
        b.push_back(0);
        b.insert(b.end(), row[i].payload, row[i].payload + row[i].len);
    }
    // 32-bit FNV-1a: XOR first, then multiply, with the overflow dropped.
    uint32_t h = 0x811C9DC5u;
    for (uint8_t c : b) h = (h ^ c) * 0x01000193u;
    return h;
}

}  // namespace nptest
