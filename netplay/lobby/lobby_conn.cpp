// Connection side of the lobby client: the connect worker, TLS, the opening
// handshake, the send queue and the pump.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "lobby_json.h"
#include "mnet_account.h"
#include "psx_host_options.h"

namespace lobby {
namespace {

// Opens the lobby's WebSocket connection and keeps it moving from the caller's thread.
// psx_lobby_connect checks the address and starts a worker, which resolves, connects, does TLS and
// sends the upgrade request. psx_lobby_pump collects the result through finish_worker, reads the
// server's answer, then flushes the queue and drains frames into handle_server_json. The worker
// touches only its Worker record, never the Client, and a generation number marks results that a
// disconnect has overtaken. Nothing moves unless the pump is called repeatedly.
Client g_client;
Client* g_cur = &g_client;
std::string g_default_url;  // the [netplay] lobby_url setting
std::string g_plain_host;  // [netplay] lobby_plain_host

// getrandom may return fewer bytes than asked or be interrupted, hence the loop.
void fill_random(void* p, size_t n) {
    uint8_t* b = static_cast<uint8_t*>(p);
    while (n) {
        const ssize_t r = getrandom(b, n, 0);
        if (r < 0) {
            if (errno == EINTR) continue;
            // getrandom has no other failure on a booted kernel; keep the key unique anyway
            std::abort();
        }
        b += r;
        n -= size_t(r);
    }
}

void set_blocking(int fd, bool on) {
    const int fl = fcntl(fd, F_GETFL, 0);
    fcntl(fd, F_SETFL, on ? (fl & ~O_NONBLOCK) : (fl | O_NONBLOCK));
}

bool host_is_loopback(const std::string& h) {
    if (h == "localhost" || h == "::1" || h == "[::1]") return true;
    in_addr a{};
    return inet_pton(AF_INET, h.c_str(), &a) == 1 && (ntohl(a.s_addr) >> 24) == 127;
}

// Takes both by reference and clears them, so a second call does nothing. SSL_free does not close
// a descriptor given through SSL_set_fd, so the socket is closed separately.
void close_conn(int& fd, SSL*& ssl) {
    if (ssl) {
        SSL_free(ssl);
        ssl = nullptr;
    }
    if (fd >= 0) {
        ::close(fd);
        fd = -1;
    }
}

// The cancel flag alone is not enough, since psx_lobby_connect clears it for the next attempt; the
// generation still tells an old attempt apart.
bool worker_stale(Worker& w, uint32_t gen) {
    return w.cancel.load(std::memory_order_acquire) || w.gen.load(std::memory_order_acquire) != gen;
}

// Writes all of `n` bytes on a blocking socket (worker) or a non-blocking one
// (pump): a full socket buffer is waited on for up to 1 s, then the write
// fails rather than leave half a frame on the stream.
bool write_all(int fd, SSL* ssl, const char* p, size_t n) {
    while (n) {
        ssize_t r;
        short want = POLLOUT;
        if (ssl) {
            // SSL_write takes an int length, so large texts go in pieces of 65536 bytes. After a
            // WANT result p and n are unchanged, so the retry repeats the same arguments, as
            // OpenSSL requires.
            const int k = SSL_write(ssl, p, int(n > 65536 ? 65536 : n));
            if (k > 0) {
                r = k;
            } else {
                const int e = SSL_get_error(ssl, k);
                // TLS may have to read before it can go on writing, so the poll below waits for
                // whichever direction OpenSSL named.
                if (e == SSL_ERROR_WANT_READ) want = POLLIN;
                else if (e != SSL_ERROR_WANT_WRITE) return false;
                r = -1;
                // Sends the TLS case down the same wait path as a full plain socket.
                errno = EAGAIN;
            }
        } else {
            // Without MSG_NOSIGNAL a write to a closed peer would raise SIGPIPE and by default end
            // the process.
            r = ::send(fd, p, n, MSG_NOSIGNAL);
        }
        if (r > 0) {
            p += r;
            n -= size_t(r);
            continue;
        }
        if (r == 0) return false;
        if (errno == EINTR) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) return false;
        pollfd pf{fd, want, 0};
        if (::poll(&pf, 1, 1000) <= 0) return false;
    }
    return true;
}

// >0 bytes, 0 closed, -1 nothing waiting, -2 error
ssize_t read_some(Client& c, void* buf, size_t n) {
    if (c.ssl) {
        const int k = SSL_read(c.ssl, buf, int(n));
        if (k > 0) return k;
        const int e = SSL_get_error(c.ssl, k);
        // WANT_WRITE also counts as nothing waiting: the caller tries again at the next pump.
        if (e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE) return -1;
        // ZERO_RETURN is a proper TLS close; a connection that ends without one comes back as -2.
        // Both callers drop the connection either way.
        return e == SSL_ERROR_ZERO_RETURN ? 0 : -2;
    }
    for (;;) {
        const ssize_t r = ::recv(c.fd, buf, n, 0);
        if (r >= 0) return r;
        if (errno == EINTR) continue;
        return errno == EAGAIN || errno == EWOULDBLOCK ? -1 : -2;
    }
}

// Needs a blocking socket: SSL_connect is called once, with no retry on WANT_READ. On success the
// caller owns *out; on failure it still owns fd.
int tls_open(int fd, const lobby_ws::Url& u, SSL** out) {
    SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
    if (!ctx) return -5;
    SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
    // The system trust store (SSL_CERT_FILE / SSL_CERT_DIR honoured).
    SSL_CTX_set_default_verify_paths(ctx);
    // With SSL_VERIFY_PEER a client handshake fails when the certificate does not verify, so no
    // later check is needed for the chain.
    SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
    SSL* ssl = SSL_new(ctx);
    // The SSL object holds its own reference to the context.
    SSL_CTX_free(ctx);
    if (!ssl) return -5;
    in_addr a4{};
    in6_addr a6{};
    // A numeric host is matched against the certificate's IP entries and sends no SNI, which
    // carries DNS names only. A named host gets both SNI and a host name check.
    const bool numeric = inet_pton(AF_INET, u.host.c_str(), &a4) == 1 || inet_pton(AF_INET6, u.host.c_str(), &a6) == 1;
    if (numeric) {
        X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), u.host.c_str());
    } else {
        SSL_set_tlsext_host_name(ssl, u.host.c_str());
        SSL_set1_host(ssl, u.host.c_str());
    }
    SSL_set_fd(ssl, fd);
    if (SSL_connect(ssl) != 1) {
        const long v = SSL_get_verify_result(ssl);
        std::fprintf(stderr, "psx_lobby: TLS to %s refused: %s\n", u.host.c_str(),
                     v != X509_V_OK ? X509_verify_cert_error_string(v) : "handshake failed");
        ERR_clear_error();
        SSL_free(ssl);
        return -5;
    }
    *out = ssl;
    return 0;
}

uint64_t now_ms() {
    using namespace std::chrono;
    return uint64_t(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

// How long a connected server may take to answer the upgrade.
// PSX_LOBBY_ANSWER_MS may only shorten it (a test of the wait need not sit
// through it).
constexpr uint64_t kAnswerMs = 10000;
uint64_t answer_ms() {
    const char* v = psx_host_option("PSX_LOBBY_ANSWER_MS");
    const long ms = v && *v ? std::strtol(v, nullptr, 10) : 0;
    // "500" gives 500 ms, while "50", "-1" and "20000" all give the full 10000. The test for 100
    // comes before the cast, so a negative number cannot wrap into a large one.
    return ms >= 100 && uint64_t(ms) < kAnswerMs ? uint64_t(ms) : kAnswerMs;
}

void disconnect(Client& c);

// Drops the connection with the line and the error text a player sees.
void drop_with(Client& c, const std::string& why) {
    std::fprintf(stderr, "psx_lobby: %s\n", why.c_str());
    disconnect(c);
    set_error(c, why);
}

// A frame the receive buffer cannot take, said with its size.
void drop_oversized(Client& c, uint64_t size) {
    char b[160];
    std::snprintf(b, sizeof b, "a frame of %llu bytes from the server, more than the %zu-byte limit",
                  (unsigned long long)size, lobby_ws::kTextFrameMax);
    drop_with(c, b);
}

// Runs on its own thread with its own copies of the URL and request. The result code is 0 for
// connected with the request sent, -1 cancelled or overtaken, -2 name not resolved, -3 no address
// reached, -4 request not written, -5 TLS failed.
void connect_worker(Worker* w, uint32_t gen, lobby_ws::Url u, std::string request) {
    int rc = -3, fd = -1;
    SSL* ssl = nullptr;
    addrinfo hints{}, *res = nullptr;
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    const std::string port = std::to_string(u.port);
    if (getaddrinfo(u.host.c_str(), port.c_str(), &hints, &res) != 0 || !res) {
        rc = -2;
    } else {
        // Cancelling is noticed between addresses, not during getaddrinfo or a wait in poll.
        for (addrinfo* ai = res; ai && !w->cancel.load(std::memory_order_acquire); ai = ai->ai_next) {
            fd = ::socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC, ai->ai_protocol);
            if (fd < 0) continue;
            // A non-blocking connect lets poll cap the wait at 3 s for each address, instead of
            // the system's much longer time-out.
            set_blocking(fd, false);
            bool ok = ::connect(fd, ai->ai_addr, ai->ai_addrlen) == 0;
            if (!ok && errno == EINPROGRESS) {
                pollfd pf{fd, POLLOUT, 0};
                int err = 0;
                socklen_t el = sizeof err;
                // poll also reports a failed connect as writable, so SO_ERROR decides whether it
                // worked.
                ok = ::poll(&pf, 1, 3000) == 1 && getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &el) == 0 && err == 0;
            }
            if (ok) break;
            ::close(fd);
            fd = -1;
        }
        freeaddrinfo(res);
        if (fd >= 0) {
            // Back to blocking, as tls_open needs; the two time-outs below then bound each read
            // and write.
            set_blocking(fd, true);
            timeval tv{5, 0};  // a TLS peer that never answers ends the attempt
            setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
            setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
            int one = 1;
            setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            rc = 0;
            // Checked before and after the handshake, so an abandoned attempt neither starts TLS
            // nor sends its request.
            if (worker_stale(*w, gen)) rc = -1;
            if (rc == 0 && u.tls) rc = tls_open(fd, u, &ssl);
            if (rc == 0 && worker_stale(*w, gen)) rc = -1;
            if (rc == 0 && !write_all(fd, ssl, request.data(), request.size())) rc = -4;
            if (rc != 0) close_conn(fd, ssl);
        }
    }
    if (rc != 0 && rc != -5 && worker_stale(*w, gen)) rc = -1;
    w->rc = rc;
    w->fd = rc == 0 ? fd : -1;
    w->ssl = rc == 0 ? ssl : nullptr;
    w->result_gen = gen;
    // Must stay the last store: the release makes the plain fields above visible to the thread
    // that reads `done` with acquire.
    w->done.store(1, std::memory_order_release);
}

// Takes the worker's result on the owning thread. The join cannot stall for long, as callers have
// seen `done` set or joined already. On success the socket passes to the Client.
void finish_worker(Client& c) {
    Worker& w = c.worker;
    if (w.thread.joinable()) w.thread.join();
    if (!w.done.load(std::memory_order_acquire)) return;
    const int rc = w.rc;
    int fd = w.fd;
    SSL* ssl = w.ssl;
    w.connecting = false;
    w.done.store(0, std::memory_order_relaxed);
    // The Worker gives up the socket here; otherwise ~Client would close it a second time.
    w.fd = -1;
    w.ssl = nullptr;
    // After a disconnect the generation has moved on, so even a good connection is closed here.
    if (w.result_gen != w.gen.load(std::memory_order_relaxed) || rc != 0) {
        close_conn(fd, ssl);
        if (rc == -5 && w.result_gen == w.gen.load(std::memory_order_relaxed))
            set_error(c, "the lobby's certificate was not accepted");
        return;
    }
    // The pump must never block, so from here reads report "nothing waiting" and writes wait in
    // write_all.
    set_blocking(fd, false);
    if (ssl) SSL_set_mode(ssl, SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
    sockaddr_storage peer{};
    socklen_t pl = sizeof peer;
    char addr[INET6_ADDRSTRLEN] = "";
    if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &pl) == 0) {
        if (peer.ss_family == AF_INET)
            inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(&peer)->sin_addr, addr, sizeof addr);
        else if (peer.ss_family == AF_INET6)
            inet_ntop(AF_INET6, &reinterpret_cast<sockaddr_in6*>(&peer)->sin6_addr, addr, sizeof addr);
    }
    // Stays empty when getpeername fails.
    c.server_addr = addr;
    if (*addr && c.url.host != addr)
        std::fprintf(stderr, "psx_lobby: WS connected peer %s (url host %s)\n", addr, c.url.host.c_str());
    c.fd = fd;
    c.ssl = ssl;
    c.connected = true;
    c.upgraded = false;
    c.handshake_len = 0;
    // The wait starts when the pump picks the connection up, not when the worker sent the request.
    c.answer_due_ms = now_ms() + answer_ms();
}

uint32_t bump_gen(Worker& w) {
    // Skips 0 on wrap: 0xFFFFFFFF is followed by 1, so a running attempt never carries the initial
    // value 0. The relaxed load is enough because only the owning thread writes gen.
    uint32_t g = w.gen.load(std::memory_order_relaxed) + 1;
    if (g == 0) g = 1;
    w.gen.store(g, std::memory_order_release);
    return g;
}

bool send_frame(Client& c, uint8_t op, const void* p, size_t n) {
    uint8_t mask[4];
    // WebSocket requires client frames to be masked, with a fresh random mask for each.
    fill_random(mask, 4);
    const std::string f = lobby_ws::encode_frame(op, p, n, mask);
    if (f.empty() || c.fd < 0) return false;
    if (!write_all(c.fd, c.ssl, f.data(), f.size())) {
        // Only flagged, because this can run from on_ping inside a drain, where disconnect() would
        // reset the receive state in use. drain_now acts on it.
        c.drop_pending = true;  // the stream may hold half a frame now
        return false;
    }
    return true;
}

void on_text(void* ctx, const char* text, size_t len) {
    Client& c = *static_cast<Client*>(ctx);
    // Once a drop is pending, the remaining messages of the same drain are ignored.
    if (!c.drop_pending) handle_server_json(c, text, len);
}

void on_ping(void* ctx, const uint8_t* p, size_t n) {
    Client& c = *static_cast<Client*>(ctx);
    // 0xA is the pong opcode; a pong returns the ping's payload unchanged.
    send_frame(c, 0xA, p, n);
}

// Does not wait for a worker still running: raising the generation makes its result stale, and a
// later pump or psx_lobby_connect joins it and closes the socket it delivers.
void disconnect(Client& c) {
    Worker& w = c.worker;
    bump_gen(w);
    w.cancel.store(1, std::memory_order_release);
    w.connecting = false;
    if (w.done.load(std::memory_order_acquire)) finish_worker(c);
    automatch_reset(c);
    // Has to come before the reset, which sets fd and ssl to empty values without closing them.
    close_conn(c.fd, c.ssl);
    reset_keep_identity(c);
}

// false when the connection was dropped
bool drain_now(Client& c) {
    const lobby_ws::Sink sink{&c, on_text, on_ping};
    // Read before the drain, which may change the buffer and its length. Afterwards it tells an
    // oversized frame from a malformed one.
    const uint64_t declared = lobby_ws::declared_length(c.recv, c.recv_len);
    const lobby_ws::Drain d = lobby_ws::drain(c.recv, &c.recv_len, &c.in_fragment, sink);
    if (d == lobby_ws::Drain::protocol && declared > lobby_ws::kTextFrameMax) {
        drop_oversized(c, declared);
        return false;
    }
    if (d == lobby_ws::Drain::closed) std::fprintf(stderr, "psx_lobby: server closed the connection\n");
    if (d == lobby_ws::Drain::protocol) std::fprintf(stderr, "psx_lobby: malformed frame from the server\n");
    if (d != lobby_ws::Drain::ok || c.drop_pending) {
        disconnect(c);
        return false;
    }
    return true;
}

void read_handshake(Client& c) {
    char tmp[4096];
    const size_t room = lobby_ws::kHandshakeMax - c.handshake_len;
    // With the buffer full it still asks for one byte: if that arrives, r is 1 against a room of 0
    // and the size limit below ends the connection.
    const ssize_t r = read_some(c, tmp, room ? (room < sizeof tmp ? room : sizeof tmp) : 1);
    if (r == -1) {
        // The deadline is tested only when nothing is waiting, so an answer that is already there
        // is still read.
        if (now_ms() >= c.answer_due_ms) {
            char b[128];
            std::snprintf(b, sizeof b, "the server sent no WebSocket answer within %llu ms",
                          (unsigned long long)answer_ms());
            drop_with(c, b);
        }
        return;
    }
    if (r <= 0) return drop_with(c, "the server closed the connection before its WebSocket answer");
    if (size_t(r) > room) {
        char b[128];
        std::snprintf(b, sizeof b, "the server's answer passed the %zu-byte limit of its HTTP header",
                      lobby_ws::kHandshakeMax);
        return drop_with(c, b);
    }
    std::memcpy(c.handshake + c.handshake_len, tmp, size_t(r));
    c.handshake_len += size_t(r);
    // The buffer has one byte beyond kHandshakeMax for this NUL.
    c.handshake[c.handshake_len] = 0;
    size_t body = 0;
    const int a = lobby_ws::check_answer(c.handshake, c.handshake_len, c.ws_key, &body);
    // 0 means the header is not complete yet; the bytes stay and the next pump adds to them.
    if (a == 0) return;
    if (a < 0) return drop_with(c, "the server refused the WebSocket upgrade");
    c.upgraded = true;
    // The server may send frames right behind its header. They move to the receive buffer and are
    // drained below, or they would be lost.
    c.recv_len = c.handshake_len - body;  // at most 4,095: fits the receive buffer
    std::memcpy(c.recv, c.handshake + body, c.recv_len);
    c.handshake_len = 0;
    flush(c);
    drain_now(c);
}

}  // namespace

// The worker writes into this object, so it must be joined before the memory goes. worker.fd is
// closed as well, for a result no pump collected.
Client::~Client() {
    worker.cancel.store(1, std::memory_order_release);
    if (worker.thread.joinable()) worker.thread.join();
    close_conn(worker.fd, worker.ssl);
    close_conn(fd, ssl);
}

Client& cur() { return *g_cur; }
void use(Client* c) { g_cur = c ? c : &g_client; }

void set_error(Client& c, const std::string& t) { put(c.join.last_error, t.substr(0, kErrorMax)); }

// A text of exactly kQueueMsgMax bytes fits, since each slot has one more for the NUL. Messages
// may be queued before the upgrade and wait for flush().
bool queue_send(Client& c, const std::string& text) {
    if (text.size() > kQueueMsgMax || c.queue_count >= kQueueSlots) return false;
    std::memcpy(c.queue[c.queue_count], text.c_str(), text.size() + 1);
    ++c.queue_count;
    return true;
}

bool send_text_now(Client& c, const std::string& text) { return send_frame(c, 1, text.data(), text.size()); }

void flush(Client& c) {
    if (!c.upgraded) return;
    for (int i = 0; i < c.queue_count; ++i) send_frame(c, 1, c.queue[i], std::strlen(c.queue[i]));
    // Emptied even after a failed send: that failure sets drop_pending, and the drain that follows
    // ends the connection.
    c.queue_count = 0;
}

// Keeps the names, disc_fp, url and room preferences, but clears player_id and server_addr. It
// closes nothing, so close_conn must have run first.
void reset_keep_identity(Client& c) {
    c.fd = -1;
    c.ssl = nullptr;
    c.connected = c.upgraded = c.drop_pending = c.in_fragment = false;
    c.ws_key.clear();
    c.handshake_len = 0;
    c.recv_len = 0;
    c.queue_count = 0;
    c.player_id.clear();
    c.server_addr.clear();
    c.room_count = 0;
    c.online_count = 0;
    drop_room(c);
    c.server_chat = ChatRing{};
    c.chat = ChatRing{};
    c.bind.clear();
    c.bios_offer = PsxLobbyBiosOffer{};
    c.memcard_offer = PsxLobbyMemcardOffer{};
    c.mod_offer = PsxLobbyModOffer{};
    c.need_count = 0;
    c.can_transfer = false;
    c.ice_error.clear();
    c.asker_id.clear();
    c.asker_name.clear();
    c.asker_seat = -1;
    services_reset(c);
    if (c.game_version.empty()) c.game_version = "0.1.0";
}

}  // namespace lobby

using lobby::Client;
using lobby::cur;

void psx_lobby_set_default_url(const char* url) { lobby::g_default_url = url ? url : ""; }

const char* psx_lobby_default_url() {
    // The pointer stays valid only until the next call changes this string. A non-empty
    // PSX_NET_LOBBY_URL wins over the setting.
    static std::string s;
    const char* env = psx_host_option("PSX_NET_LOBBY_URL");
    s = env && *env ? env : lobby::g_default_url;
    return s.c_str();
}

void psx_lobby_set_plain_host(const char* host) {
    lobby::g_plain_host = host ? host : "";
    mnet_account_set_plain_host(host);
}

// Returns 0 once an attempt is started, or when one is already running or connected, so 0 does not
// mean connected. -1 is an unusable address, -3 a thread that could not start.
int psx_lobby_connect(const char* url) {
    Client& c = cur();
    lobby::Worker& w = c.worker;
    if ((c.connected && c.fd >= 0) || w.connecting) return 0;
    // Assigning to a joinable std::thread would terminate the process, so a worker left by
    // disconnect() is joined first. This can wait for its current step; its stale result is then
    // discarded.
    if (w.thread.joinable()) {
        w.cancel.store(1, std::memory_order_release);
        w.thread.join();
        lobby::finish_worker(c);
    }
    lobby::close_conn(c.fd, c.ssl);
    lobby::reset_keep_identity(c);
    const std::string u = url && *url ? url : psx_lobby_default_url();
    lobby_ws::Url parsed;
    const char* why = nullptr;
    if (u.empty()) why = "no lobby address is set";
    else if (lobby_ws::parse_url(u.c_str(), &parsed) != 0) why = "the lobby address is not a ws:// or wss:// URL";
    else if (!parsed.tls && !lobby::host_is_loopback(parsed.host) &&
             (lobby::g_plain_host.empty() || parsed.host != lobby::g_plain_host))
        why = "plain ws:// is only for a local lobby; use wss://";
    if (why) {
        std::fprintf(stderr, "psx_lobby: %s (%s)\n", why, u.c_str());
        lobby::set_error(c, why);
        return -1;
    }
    c.url = parsed;
    std::fprintf(stderr, "psx_lobby: connecting to %s\n", u.c_str());
    uint8_t raw[16];
    lobby::fill_random(raw, sizeof raw);
    // 16 random bytes become a key of 24 characters. It is made after the reset, which clears
    // ws_key, and read_handshake checks the answer against it.
    c.ws_key = lobby_ws::base64(raw, sizeof raw);
    w.cancel.store(0, std::memory_order_relaxed);
    w.done.store(0, std::memory_order_relaxed);
    w.fd = -1;
    w.rc = -1;
    // Everything the worker may touch is set before the thread starts.
    const uint32_t gen = lobby::bump_gen(w);
    w.connecting = true;
    try {
        w.thread = std::thread(lobby::connect_worker, &w, gen, parsed, lobby_ws::upgrade_request(parsed, c.ws_key));
    } catch (...) {
        w.connecting = false;
        return -3;
    }
    return 0;
}

void psx_lobby_disconnect() { lobby::disconnect(cur()); }
int psx_lobby_connected() { return cur().connected && cur().fd >= 0; }
int psx_lobby_upgraded() { return psx_lobby_connected() && cur().upgraded; }
int psx_lobby_connecting() { return cur().worker.connecting; }

// Call it regularly from the thread that owns the client. It makes one pass: collect the worker,
// finish the handshake, send what is queued, then read until nothing is waiting.
void psx_lobby_pump() {
    Client& c = cur();
    if (c.worker.done.load(std::memory_order_acquire)) lobby::finish_worker(c);
    lobby::automatch_probe_pump(c);
    if (!c.connected || c.fd < 0) return;
    if (!c.upgraded) {
        lobby::read_handshake(c);
        // Still false after an incomplete answer or a drop, since the reset clears it too.
        if (!c.upgraded) return;
    }
    lobby::flush(c);
    if (!lobby::drain_now(c)) return;
    lobby::services_pump(c);
    while (c.connected) {
        const size_t room = lobby_ws::kRecvBufSize - c.recv_len;
        // The buffer was drained just before, so a full one holds a single frame that can never be
        // completed.
        if (room == 0) return lobby::drop_oversized(c, lobby_ws::declared_length(c.recv, c.recv_len));
        const ssize_t r = lobby::read_some(c, c.recv + c.recv_len, room);
        if (r == -1) break;
        if (r <= 0) {
            lobby::disconnect(c);
            return;
        }
        c.recv_len += size_t(r);
        // Draining after each read frees room for the next one. On false the connection is already
        // reset.
        if (!lobby::drain_now(c)) return;
    }
}

const char* psx_lobby_last_error() { return cur().join.last_error; }
void psx_lobby_set_last_error(const char* t) { lobby::set_error(cur(), t ? t : ""); }
