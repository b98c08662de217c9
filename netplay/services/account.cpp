// The lobby account: a browser sign-in whose long-lived secret is kept in
// the account file, a session token proved from it at start-up (challenge,
// HMAC-SHA256 proof), handle changes and sign-out. One std::thread a job, at
// most one job at a time; the caller polls what the worker publishes (flags
// as atomics, texts under a lock). Proofs and secrets go over HTTPS whenever
// the lobby is wss://; plain HTTP only to loopback or the named test host.
//
// The account file is written mode 0600 through an exclusive temporary file
// and a rename, only into a folder no group or other user may write. It is
// not encrypted: this host has no per-user protection to lean on.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

#include "mnet_account.h"
#include "psx_host_open.h"
#include "mnet_services.h"
#include "psx_host_hash.h"

// Runs the account's jobs on a worker thread around one shared Account, returned by acct().
// start() joins the previous thread, raises busy and runs the job; the jobs use http_post for
// traffic and challenge() for the proof that the session, handle and sign-out requests carry.
// state is 0 signed out, 1 working, 2 signed in and 3 failed with a text in error. Set the secret
// path before mnet_account_init, which reads the file once, then call mnet_account_pump regularly
// to start the saved sign-in. The mutex is not recursive, so no helper that takes it may be called
// while it is held.
extern char** environ;

void mnet_sha256_init(MNetSha256* ctx) { psx_sha256_init(ctx); }
void mnet_sha256_update(MNetSha256* ctx, const void* data, size_t len) { psx_sha256_update(ctx, data, len); }
void mnet_sha256_final(MNetSha256* ctx, uint8_t digest[32]) { psx_sha256_final(ctx, digest); }
void mnet_sha256_compute(const void* data, size_t len, uint8_t digest[32]) { psx_sha256_compute(data, len, digest); }

void mnet_hmac_sha256(const void* key, size_t key_len, const void* msg, size_t msg_len, uint8_t out[32]) {
    // Zero filled because a key under 64 bytes has to be padded with zeros; a longer one is
    // replaced by its 32-byte digest.
    uint8_t k[64] = {};
    if (key_len > 64) mnet_sha256_compute(key, key_len, k);
    else if (key_len) std::memcpy(k, key, key_len);
    uint8_t pad[64];
    MNetSha256 c;
    for (int i = 0; i < 64; ++i) pad[i] = k[i] ^ 0x36;
    uint8_t inner[32];
    mnet_sha256_init(&c);
    mnet_sha256_update(&c, pad, 64);
    mnet_sha256_update(&c, msg, msg_len);
    mnet_sha256_final(&c, inner);
    // The outer pass starts again from the same padded key and hashes the inner digest, not the
    // message.
    for (int i = 0; i < 64; ++i) pad[i] = k[i] ^ 0x5c;
    mnet_sha256_init(&c);
    mnet_sha256_update(&c, pad, 64);
    mnet_sha256_update(&c, inner, 32);
    mnet_sha256_final(&c, out);
}

namespace {

// Lower case matters: mnet_account_proof uses this text as key material, so other digits would
// give another proof.
std::string hex(const uint8_t* d, size_t n) {
    static const char* k = "0123456789abcdef";
    std::string s;
    for (size_t i = 0; i < n; ++i) {
        s += k[d[i] >> 4];
        s += k[d[i] & 15];
    }
    return s;
}

}  // namespace

std::string mnet_account_proof(const std::string& secret, const std::string& nonce) {
    uint8_t d[32];
    mnet_sha256_compute(secret.data(), secret.size(), d);
    // The HMAC key is the 64-character hex text of the digest, not its 32 raw bytes. At exactly 64
    // bytes it goes into the HMAC block without being hashed again.
    const std::string key = hex(d, 32);
    uint8_t mac[32];
    mnet_hmac_sha256(key.data(), key.size(), nonce.data(), nonce.size(), mac);
    return hex(mac, 32);
}

int mnet_account_parse_url(const char* url, MNetAccountUrl* out) {
    if (!url || !out) return -1;
    *out = {};
    // Stands for both schemes when the URL names no port. A URL with no scheme is read as plain
    // ws.
    out->port = 8765;
    const char* p = url;
    if (std::strncmp(p, "wss://", 6) == 0) {
        out->tls = 1;
        p += 6;
    } else if (std::strncmp(p, "ws://", 5) == 0) {
        p += 5;
    }
    const char* slash = std::strchr(p, '/');
    std::string hp(p, slash ? size_t(slash - p) : std::strlen(p));
    if (hp.empty() || hp.size() > 191) return -1;
    const size_t colon = hp.rfind(':');
    const size_t bracket = hp.rfind(']');
    // A colon inside brackets belongs to an IPv6 address. In [::1] the last colon comes before the
    // bracket, so the port stays at its default; in [::1]:9000 it comes after, giving 9000. An
    // IPv6 host therefore has to be bracketed.
    if (colon != std::string::npos && (bracket == std::string::npos || bracket < colon)) {
        // atoi gives 0 for missing or non-numeric text, which the range check then refuses.
        out->port = std::atoi(hp.c_str() + colon + 1);
        hp.resize(colon);
        if (out->port <= 0 || out->port > 65535) return -1;
    }
    std::snprintf(out->host, sizeof out->host, "%s", hp.c_str());
    return 0;
}

int mnet_open_url(const char* url) {
    // The address comes from the server's reply, so only web schemes are handed to the desktop
    // opener; others could start some other program.
    if (!url || (std::strncmp(url, "http://", 7) != 0 && std::strncmp(url, "https://", 8) != 0)) {
        std::fputs("mnet_account: refusing to open a non-http(s) URL\n", stderr);
        std::fflush(stderr);
        return 0;
    }
    pid_t pid = 0;
    // Passed as a plain argument with no shell between, so characters such as & or ; in the URL
    // are not interpreted.
    char* const argv[] = {const_cast<char*>("xdg-open"), const_cast<char*>(url), nullptr};
    if (posix_spawnp(&pid, "xdg-open", nullptr, nullptr, argv, environ) != 0) {
        std::fprintf(stderr, "mnet_account: could not launch a browser; visit:\n  %s\n", url);
        std::fflush(stderr);
        return 0;
    }
    int status = 0;
    // Waits for xdg-open to end, both to learn its exit code and to leave no zombie. The calling
    // thread is blocked meanwhile.
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "mnet_account: could not launch a browser; visit:\n  %s\n", url);
        std::fflush(stderr);
        return 0;
    }
    return 1;
}

namespace {

// The mutex covers url and plain_host as well as the strings. worker, initialised and
// session_attempted have no guard and the jobs don't touch them, so the public functions that use
// them belong on one thread.
struct Account {
    std::mutex m;  // the texts
    MNetAccountUrl url{};
    std::string plain_host;
    std::atomic<int> state{0}, not_offered{0}, cancel{0}, busy{0};
    std::string secret, session, player_id, handle, username, error, code, wanted_handle;
    std::string secret_path;
    std::thread worker;
    bool initialised = false, session_attempted = false;
    // A job still running at exit is left to end with the process.
    ~Account() {
        // Destroying a joinable std::thread calls std::terminate.
        if (worker.joinable()) worker.detach();
    }
};

Account& acct() {
    static Account a;
    return a;
}

void sleep_ms(int ms) { mnet_svc_sleep_ms(ms); }

void set_error(const char* text) {
    std::lock_guard<std::mutex> g(acct().m);
    acct().error = text ? text : "";
}

// Makes text fit inside a JSON string: control characters are dropped, quotes and backslashes
// escaped. cap counts output bytes, and a pair is not split: with cap 3, ab"c gives just ab, since
// the escaped quote would need a fourth byte.
std::string escape(const std::string& v, size_t cap) {
    std::string o;
    for (unsigned char c : v) {
        if (c < 32) continue;
        std::string piece = c == '"' || c == '\\' ? std::string{'\\', char(c)} : std::string(1, char(c));
        if (o.size() + piece.size() > cap) break;
        o += piece;
    }
    return o;
}

// A string value of `key` in a small JSON reply.
std::string value(const std::string& body, const char* key, size_t cap) {
    // A plain text search, not a JSON parser: it takes the first place the quoted key appears, at
    // any depth. A missing key and a value that is not a string both give an empty result.
    const std::string k = std::string("\"") + key + "\"";
    size_t at = body.find(k);
    if (at == std::string::npos) return "";
    at = body.find(':', at + k.size());
    if (at == std::string::npos) return "";
    ++at;
    while (at < body.size() && (body[at] == ' ' || body[at] == '\t' || body[at] == '\r' || body[at] == '\n')) ++at;
    if (at >= body.size() || body[at] != '"') return "";
    std::string out;
    for (++at; at < body.size() && body[at] != '"'; ++at) {
        char c = body[at];
        if (c == '\\' && at + 1 < body.size()) {
            c = body[++at];
            // Any other escaped character stands for itself, which turns \/ in a URL back into a
            // slash.
            c = c == 'r' ? '\r' : c == 't' ? '\t' : c == 'n' ? '\n' : c;
        }
        // Text over the cap is dropped and the result is cut short, with no sign of it to the
        // caller.
        if (out.size() < cap) out += c;
    }
    return out;
}

// Looks only at the text: localhost, ::1 or an address in 127.x.x.x. No name is resolved, so
// another name that points to this machine does not count.
bool is_loopback(const char* host) {
    std::string h = host;
    if (h.size() > 2 && h.front() == '[' && h.back() == ']') h = h.substr(1, h.size() - 2);
    if (h == "localhost" || h == "::1") return true;
    in_addr a{};
    return inet_pton(AF_INET, h.c_str(), &a) == 1 && (ntohl(a.s_addr) >> 24) == 127;
}

int connect_to(const char* host, int port) {
    std::string h = host;
    if (h.size() > 2 && h.front() == '[' && h.back() == ']') h = h.substr(1, h.size() - 2);
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* res = nullptr;
    // A failed lookup gives -1, while the -2 set below remains if no address accepts. http_post
    // hands both on unchanged.
    if (getaddrinfo(h.c_str(), std::to_string(port).c_str(), &hints, &res) != 0 || !res) return -1;
    int fd = -2;
    for (addrinfo* r = res; r; r = r->ai_next) {
        const int s = socket(r->ai_family, r->ai_socktype | SOCK_CLOEXEC, r->ai_protocol);
        if (s < 0) continue;
        // Five seconds for each blocking step, not for the whole request. It is set before connect
        // because on Linux the send timeout bounds that too.
        timeval tv{5, 0};
        setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        setsockopt(s, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
        if (connect(s, r->ai_addr, r->ai_addrlen) == 0) {
            fd = s;
            break;
        }
        close(s);
    }
    freeaddrinfo(res);
    return fd;
}

// One POST a connection; the status, or -1 (no such host), -2 (no address
// connects), -3 (sending failed), -4 (under 12 bytes back), -5 (plain HTTP
// refused for this host, or TLS failed).
int http_post(const char* path, const std::string& json, std::string* body) {
    MNetAccountUrl u;
    std::string plain;
    {
        // Copy the settings and let go of the lock before any network wait, or callers reading a
        // text would stall for as long as the request takes.
        std::lock_guard<std::mutex> g(acct().m);
        u = acct().url;
        plain = acct().plain_host;
    }
    // Comes before connecting, so nothing goes out in plain form to a host that is not allowed.
    // The host must equal the configured name character for character.
    if (!u.tls && !is_loopback(u.host) && (plain.empty() || plain != u.host)) return -5;
    const int fd = connect_to(u.host, u.port);
    if (fd < 0) return fd;
    char req[2048];
    const int n = std::snprintf(req, sizeof req,
                                "POST %s HTTP/1.1\r\nHost: %s:%d\r\nContent-Type: application/json\r\nContent-Length: "
                                "%d\r\nConnection: close\r\n\r\n%s",
                                path, u.host, u.port, int(json.size()), json.c_str());
    // snprintf returns the length it needed, so a request of 2048 bytes or more is refused here
    // instead of being sent cut off.
    if (n <= 0 || n >= int(sizeof req)) {
        close(fd);
        return -3;
    }
    std::string reply;
    SSL_CTX* ctx = nullptr;
    SSL* ssl = nullptr;
    int result = 0;
    if (u.tls) {
        ctx = SSL_CTX_new(TLS_client_method());
        ssl = ctx ? SSL_new(ctx) : nullptr;
        bool ok = ssl && SSL_CTX_set_default_verify_paths(ctx) == 1;
        if (ok) {
            // Makes the handshake itself fail if the certificate chain does not verify.
            SSL_set_verify(ssl, SSL_VERIFY_PEER, nullptr);
            in_addr a4{};
            in6_addr a6{};
            std::string h = u.host;
            if (h.size() > 2 && h.front() == '[') h = h.substr(1, h.size() - 2);
            // An address is checked against the IP entries of the certificate. A name is checked
            // as a host name and also sent as SNI, which is not meant for literal addresses.
            if (inet_pton(AF_INET, h.c_str(), &a4) == 1 || inet_pton(AF_INET6, h.c_str(), &a6) == 1) {
                ok = X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), h.c_str()) == 1;
            } else {
                ok = SSL_set1_host(ssl, h.c_str()) == 1 && SSL_set_tlsext_host_name(ssl, h.c_str()) == 1;
            }
        }
        ok = ok && SSL_set_fd(ssl, fd) == 1 && SSL_connect(ssl) == 1;
        if (!ok) result = -5;
    }
    if (!result) {
        // A short write counts as failure. MSG_NOSIGNAL turns a closed connection into an error
        // instead of a SIGPIPE that would end the process.
        const bool sent = ssl ? SSL_write(ssl, req, n) == n : send(fd, req, size_t(n), MSG_NOSIGNAL) == n;
        if (!sent) result = -3;
    }
    if (!result) {
        char buf[4096];
        // Connection: close was requested, so the end of the stream ends the reply. A timeout or
        // an error also stops the loop, and at most 4095 bytes are kept.
        while (reply.size() < 4095) {
            const int want = int(4095 - reply.size());
            const int got = ssl ? SSL_read(ssl, buf, want) : int(recv(fd, buf, size_t(want), 0));
            if (got <= 0) break;
            reply.append(buf, size_t(got));
        }
        // HTTP/1.1 200 is exactly 12 bytes, so the three status digits that start at offset 9 are
        // there to be read below.
        if (reply.size() < 12) result = -4;
    }
    if (ssl) {
        SSL_shutdown(ssl);
        SSL_free(ssl);
    }
    if (ctx) SSL_CTX_free(ctx);
    // Freeing the SSL object does not close a descriptor given through SSL_set_fd, so it is closed
    // here for both kinds of connection.
    close(fd);
    if (result) return result;
    const size_t split = reply.find("\r\n\r\n");
    if (body) *body = split == std::string::npos ? "" : reply.substr(split + 4);
    return std::atoi(reply.c_str() + 9);
}

// ---- the account file ----------------------------------------------------------

std::string file_path() {
    std::lock_guard<std::mutex> g(acct().m);
    // Without a configured path the file lies in the working directory.
    return acct().secret_path.empty() ? "netplay_secret" : acct().secret_path;
}

// Write permission on a folder is enough to replace a file in it, whatever the file's own mode.
// Only the folder directly above is looked at: a/b/x checks a/b, a bare name checks the working
// directory.
bool folder_is_private(const std::string& path) {
    const size_t slash = path.rfind('/');
    const std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    struct stat st {};
    return stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && !(st.st_mode & (S_IWGRP | S_IWOTH));
}

bool store_secret(const std::string& id, const std::string& secret) {
    const std::string path = file_path();
    if (!folder_is_private(path)) {
        std::fprintf(stderr, "mnet_account: not storing the sign-in: its folder is writable by others (%s)\n",
                     path.c_str());
        std::fflush(stderr);
        return false;
    }
    const std::string tmp = path + ".tmp";
    // A leftover from an interrupted run would make O_EXCL fail each time.
    unlink(tmp.c_str());
    const int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    const std::string line = id + " " + secret + "\n";
    // fsync comes before the rename, so that a crash can't leave the final name on a file whose
    // contents never reached the disk.
    const bool ok = write(fd, line.data(), line.size()) == ssize_t(line.size()) && fsync(fd) == 0;
    close(fd);
    // rename swaps the file in one step: a reader sees the old line or the new one, and a failure
    // keeps the old file.
    if (!ok || rename(tmp.c_str(), path.c_str()) != 0) {
        unlink(tmp.c_str());
        return false;
    }
    return true;
}

void load_secret() {
    // The file holds one short line. Read bounded and only as a regular file:
    // a FIFO put there would hold the start until a writer came.
    constexpr PSXMorvekV4::HostFileKind kSecret{"the netplay secret", 4096};
    std::string text, id, secret;
    // On any failure the fields stay empty, which the rest of the code treats as not signed in.
    if (!PSXMorvekV4::host_read_bounded(file_path(), kSecret, &text)) return;
    if (!mnet_account_parse_secret(text, &id, &secret)) return;
    std::lock_guard<std::mutex> g(acct().m);
    acct().player_id = id;
    acct().secret = secret;
}

void forget_secret() {
    // file_path() takes the lock and releases it again, so this has to come before the guard
    // below.
    unlink(file_path().c_str());
    std::lock_guard<std::mutex> g(acct().m);
    acct().secret.clear();
    acct().player_id.clear();
    acct().session.clear();
}

// ---- jobs ----------------------------------------------------------------------------

void login_job() {
    // Asks for a URL and a code, opens the URL in the browser, then polls with the code until the
    // server decides. Each ending except a cancel sets state, after the texts it refers to.
    Account& a = acct();
    std::string body;
    int st = http_post("/auth/discord/start", "{}", &body);
    const std::string url = value(body, "url", 1023), code = value(body, "code", 127);
    // 503 is read as sign-in not being offered, which mnet_account_available then reports; a later
    // successful start clears it.
    if (st == 503) {
        a.not_offered = 1;
        set_error("This lobby server does not offer Discord sign-in.");
        a.state = 3;
        return;
    }
    if (st != 200 || url.empty() || code.empty()) {
        set_error("Could not reach the lobby server to start the sign-in.");
        a.state = 3;
        return;
    }
    a.not_offered = 0;
    {
        std::lock_guard<std::mutex> g(a.m);
        a.code = code;
    }
    if (!mnet_open_url(url.c_str())) {
        set_error("Could not launch a browser. Check your default browser setup, then press Retry.");
        a.state = 3;
        return;
    }
    // Each pending round waits 8 x 250 ms, so 150 rounds last about five minutes plus request
    // time. The short sleeps let a cancel be noticed quickly.
    for (int poll = 0; poll < 150; ++poll) {
        // Leaves state alone: the cancel comes from mnet_account_login_begin, which sets it for
        // the next attempt.
        if (a.cancel) return;
        st = http_post("/auth/discord/poll", "{\"code\":\"" + escape(code, 158) + "\"}", &body);
        if (st == 202) {
            for (int w = 0; w < 8 && !a.cancel; ++w) sleep_ms(250);
            continue;
        }
        if (st == 200) {
            const std::string secret = value(body, "netplay_secret", 95), id = value(body, "player_id", 63);
            {
                std::lock_guard<std::mutex> g(a.m);
                a.session = value(body, "session", 1023);
                a.handle = value(body, "handle", 63);
                a.username = value(body, "discord_username", 63);
                // Both parts are needed for a later proof. If either is missing, the stored pair
                // stays as it was.
                if (!secret.empty() && !id.empty()) {
                    a.secret = secret;
                    a.player_id = id;
                }
            }
            // Outside the lock, because store_secret takes it through file_path. If storing fails,
            // the sign-in still holds for this run.
            if (!secret.empty() && !id.empty()) store_secret(id, secret);
            a.state = 2;
            return;
        }
        std::fprintf(stderr, "mnet_account: poll ended with HTTP %d %s\n", st, body.c_str());
        std::fflush(stderr);
        // Negative values are http_post's own codes for a request that got no usable answer, so
        // they get the lost contact text.
        set_error(st == 403 && body.find("expired") != std::string::npos
                      ? "That sign-in expired before it finished. Press Retry to start a new one."
                  : st < 0 ? "Lost contact with the lobby server during sign-in. Press Retry."
                           : "Discord sign-in did not complete. Press Retry.");
        a.state = 3;
        return;
    }
    if (a.cancel) return;
    set_error("Discord did not answer in time. Press Retry.");
    a.state = 3;
}

// 0 proved (nonce and proof filled), 1 the server no longer knows us, 2 no answer.
int challenge(std::string* id, std::string* nonce, std::string* proof) {
    std::string secret;
    {
        // Both values are copied under one lock, so the id and the secret belong to the same
        // sign-in.
        std::lock_guard<std::mutex> g(acct().m);
        *id = acct().player_id;
        secret = acct().secret;
    }
    // With nothing stored there is nothing to prove, and no request is made.
    if (id->empty() || secret.empty()) return 1;
    std::string body;
    const int st = http_post("/auth/challenge", "{\"player_id\":\"" + escape(*id, 126) + "\"}", &body);
    // Kept apart from other failures because session_job deletes the saved sign-in on 1. A timeout
    // or a 500 must come out as 2.
    if (st == 401 || st == 403 || st == 404) return 1;
    *nonce = value(body, "nonce", 127);
    if (st != 200 || nonce->empty()) return 2;
    *proof = mnet_account_proof(secret, *nonce);
    return 0;
}

std::string proof_body(const std::string& id, const std::string& nonce, const std::string& proof,
                       const std::string& extra = "") {
    // extra is placed straight after the proof, so it has to bring its own leading comma, as
    // handle_job's does.
    return "{\"player_id\":\"" + escape(id, 126) + "\",\"nonce\":\"" + nonce + "\",\"proof\":\"" + proof + "\"" +
           extra + "}";
}

int session_once() {
    std::string id, nonce, proof, body;
    // Each attempt fetches a new nonce; a retry does not reuse the old proof.
    const int c = challenge(&id, &nonce, &proof);
    if (c) return c;
    const int st = http_post("/auth/session", proof_body(id, nonce, proof), &body);
    if (st == 401 || st == 403 || st == 404) return 1;
    if (st != 200) return 2;
    std::lock_guard<std::mutex> g(acct().m);
    acct().session = value(body, "session", 1023);
    acct().handle = value(body, "handle", 63);
    acct().username = value(body, "discord_username", 63);
    // A 200 without a session text counts as no answer, so it is retried. The guard is still held
    // while the field is read.
    return acct().session.empty() ? 2 : 0;
}

void session_job() {
    Account& a = acct();
    static const int kSessionBackoffMs[] = {250, 750};
    int r = session_once();
    // Up to three attempts in all, with pauses of 250 and 750 ms. A refusal ends the loop at once,
    // since asking again would not change it.
    for (int i = 0; r == 2 && i < 2; ++i) {
        if (a.cancel) return;
        sleep_ms(kSessionBackoffMs[i]);
        if (a.cancel) return;
        r = session_once();
    }
    if (r == 0) {
        a.state = 2;
    } else if (r == 1) {
        forget_secret();
        a.state = 0;
    } else {
        {
            // Only the session goes. The id, the secret and the file stay for the next start.
            std::lock_guard<std::mutex> g(a.m);
            a.session.clear();
        }
        set_error("Could not reach the sign-in server. Your sign-in is saved; this will retry next time.");
        a.state = 3;
    }
}

void handle_job() {
    Account& a = acct();
    bool stored;
    std::string wanted;
    {
        std::lock_guard<std::mutex> g(a.m);
        // Tested here because challenge() returns non-zero for this case too, and the user would
        // be told the server can't be reached.
        stored = !a.player_id.empty() && !a.secret.empty();
        wanted = a.wanted_handle;
    }
    if (!stored) {
        set_error("Sign in before changing your name.");
        return;
    }
    std::string id, nonce, proof, body;
    if (challenge(&id, &nonce, &proof) != 0) {
        set_error("Could not reach the lobby server.");
        return;
    }
    const int st =
        http_post("/auth/handle", proof_body(id, nonce, proof, ",\"handle\":\"" + escape(wanted, 158) + "\""), &body);
    // state is not touched on any path; mnet_account_set_handle learns the result from error.
    if (st != 200) {
        set_error("That name can't be used. Please pick another one.");
        return;
    }
    std::lock_guard<std::mutex> g(a.m);
    // Takes the name as the server returned it, which may differ from the one asked for.
    a.handle = value(body, "handle", 63);
}

void sign_out_job() {
    std::string id, nonce, proof, body;
    // The revoke needs the secret, so it has to run before forget_secret. Its result is ignored:
    // the local sign-in is removed even when the server can't be reached.
    if (challenge(&id, &nonce, &proof) == 0) http_post("/auth/secret/revoke", proof_body(id, nonce, proof), &body);
    forget_secret();
    {
        std::lock_guard<std::mutex> g(acct().m);
        acct().handle.clear();
        acct().username.clear();
    }
    acct().state = 0;
}

int start(void (*job)()) {
    Account& a = acct();
    // Assigning to a joinable std::thread would terminate the process. Callers check busy first,
    // so the old job is already done.
    if (a.worker.joinable()) a.worker.join();
    // Raised before the thread exists. Set afterwards, it could overwrite the 0 of a job that had
    // already finished and stay up for good.
    a.busy = 1;
    try {
        a.worker = std::thread([job] {
            job();
            // Lowered last, so whoever sees busy at 0 also finds the job's results in place.
            acct().busy = 0;
        });
    } catch (...) {
        a.busy = 0;
        return -1;
    }
    return 0;
}

}  // namespace

// Call it before the first mnet_account_init; that call reads the file, and later ones don't. Null
// or empty goes back to the default name.
void mnet_account_set_secret_path(const char* path) {
    std::lock_guard<std::mutex> g(acct().m);
    acct().secret_path = path ? path : "";
}

// Names the one host besides loopback that http_post may reach without TLS. Null or empty allows
// loopback only.
void mnet_account_set_plain_host(const char* host) {
    std::lock_guard<std::mutex> g(acct().m);
    acct().plain_host = host ? host : "";
}

int mnet_account_parse_secret(const std::string& text, std::string* player_id, std::string* secret) {
    // The first 167 bytes, up to the line's end, split at the first blank.
    std::string line = text.substr(0, 167);
    // strlen also cuts the text at an embedded zero byte, which a std::string would otherwise
    // carry along.
    line.resize(std::strlen(line.c_str()));
    line.resize(line.find_first_of("\r\n") == std::string::npos ? line.size() : line.find_first_of("\r\n"));
    // The caps match what login_job stores: 63 for the id, a blank and 95 for the secret make 159,
    // within the 167 read. Without a blank the outputs are left untouched. A leading blank gives
    // an empty id, which mnet_account_pump treats as nothing stored.
    const size_t blank = line.find(' ');
    if (blank == std::string::npos) return 0;
    *player_id = line.substr(0, std::min<size_t>(blank, 63));
    *secret = line.substr(blank + 1, 95);
    return 1;
}

int mnet_account_init(const char* lobby_url) {
    MNetAccountUrl u;
    // Parsed into a local first, so a bad URL leaves the previous one in use. A later call may
    // change the lobby without reading the file again.
    if (mnet_account_parse_url(lobby_url, &u) != 0) return -1;
    {
        std::lock_guard<std::mutex> g(acct().m);
        acct().url = u;
    }
    if (!acct().initialised) {
        acct().initialised = true;
        load_secret();
    }
    return 0;
}

void mnet_account_pump() {
    Account& a = acct();
    // Made to be called over and over; at most one saved sign-in is tried in a run.
    if (!a.initialised || a.session_attempted || a.busy) return;
    {
        std::lock_guard<std::mutex> g(a.m);
        if (a.player_id.empty() || a.secret.empty()) return;
    }
    // Set only once an id and a secret exist, so calls made before then don't use up the one
    // attempt.
    a.session_attempted = true;
    a.state = 1;
    start(session_job);
}

int mnet_account_available() { return acct().not_offered ? 0 : 1; }

int mnet_account_login_begin() {
    Account& a = acct();
    if (a.busy) {
        // Asks the running job to stop and gives it 40 x 50 ms, two seconds. A job inside a
        // network step may take longer, since that has a five second limit of its own.
        a.cancel = 1;
        for (int i = 0; i < 40 && a.busy; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
        if (a.busy) {
            set_error("Still finishing the last sign-in attempt. Try again in a moment.");
            return -1;
        }
    }
    // Only after the old job has ended; cleared earlier, the job could miss the request and run
    // on.
    a.cancel = 0;
    set_error(nullptr);
    a.state = 1;
    return start(login_job);
}

// Returns as soon as the job is started; poll mnet_account_busy or call mnet_account_wait to know
// when it has ended. Unlike a login, it does not cancel a running job.
int mnet_account_sign_out() {
    if (acct().busy) return -1;
    return start(sign_out_job);
}

int mnet_account_set_handle(const char* name) {
    Account& a = acct();
    if (a.busy || !name || !*name) return -1;
    {
        std::lock_guard<std::mutex> g(a.m);
        a.wanted_handle = std::string(name).substr(0, 63);
        // The result is judged by error being empty, so a text left from an earlier job has to go
        // first.
        a.error.clear();
    }
    if (start(handle_job) != 0) return -1;
    // Blocks the caller for up to 400 x 10 ms, about four seconds.
    for (int i = 0; i < 400 && a.busy; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::lock_guard<std::mutex> g(a.m);
    return a.error.empty() ? 0 : -1;
}

// Joins with no time limit, so it lasts as long as the job does. Afterwards the thread is no
// longer joinable, and start() skips its own join.
void mnet_account_wait() {
    if (acct().worker.joinable()) acct().worker.join();
}

int mnet_account_state() { return acct().state; }
int mnet_account_busy() { return acct().busy; }

// Each getter returns a copy made under the lock, so the caller's text stays valid while a job
// rewrites the field.
#define KV_TEXT(fn, field)                       \
    std::string fn() {                           \
        std::lock_guard<std::mutex> g(acct().m); \
        return acct().field;                     \
    }
KV_TEXT(mnet_account_handle, handle)
KV_TEXT(mnet_account_username, username)
KV_TEXT(mnet_account_error, error)
KV_TEXT(mnet_account_session, session)
KV_TEXT(mnet_account_player_id, player_id)
#undef KV_TEXT
