// A small WebSocket lobby server for the tests, on 127.0.0.1 only: its own
// framing and OpenSSL's SHA-1 (not the client's), plain TCP or TLS with a
// throwaway self-signed certificate made here through OpenSSL's API. It logs
// every client frame and sends what the test hands it.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/sha.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace lobby_test {

// A self-signed certificate for "localhost", written as PEM (cert, key).
struct TestCert {
    std::string cert_pem, key_pem;
};

inline TestCert make_cert(const char* cn) {
    EVP_PKEY* key = EVP_EC_gen("P-256");
    X509* x = X509_new();
    // The version field counts from zero: 2 means X.509 v3, the version that may carry the
    // extensions added below.
    X509_set_version(x, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(x),
                     long(std::chrono::steady_clock::now().time_since_epoch().count() & 0x7fffffff));
    // Valid from an hour ago until a day ahead, so a checking clock that runs slightly slow still
    // accepts it.
    X509_gmtime_adj(X509_getm_notBefore(x), -3600);
    X509_gmtime_adj(X509_getm_notAfter(x), 3600 * 24);
    X509_set_pubkey(x, key);
    X509_NAME* name = X509_get_subject_name(x);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(cn), -1, -1, 0);
    // `name` points into x and must not be freed; the issuer gets its own copy of it.
    X509_set_issuer_name(x, name);
    X509V3_CTX v3;
    X509V3_set_ctx_nodb(&v3);
    X509V3_set_ctx(&v3, x, x, nullptr, nullptr, 0);
    const char* exts[][2] = {{"basicConstraints", "critical,CA:TRUE"},
                             {"subjectAltName", "DNS:localhost,IP:127.0.0.1"},
                             {"keyUsage", "critical,digitalSignature,keyCertSign"}};
    for (auto& e : exts) {
        X509_EXTENSION* ext = X509V3_EXT_conf(nullptr, &v3, e[0], e[1]);
        X509_add_ext(x, ext, -1);
        X509_EXTENSION_free(ext);
    }
    // Signing comes last because the signature covers the names, dates, key and extensions; a
    // change after this point would invalidate it.
    X509_sign(x, key, EVP_sha256());
    TestCert out;
    BIO* b = BIO_new(BIO_s_mem());
    PEM_write_bio_X509(b, x);
    char* p = nullptr;
    long n = BIO_get_mem_data(b, &p);
    // p points into the BIO's own memory, so the bytes are copied out before BIO_free.
    out.cert_pem.assign(p, size_t(n));
    BIO_free(b);
    b = BIO_new(BIO_s_mem());
    // No cipher is given, so the key is written unencrypted and the Server constructor can read it
    // back without a passphrase.
    PEM_write_bio_PrivateKey(b, key, nullptr, nullptr, 0, nullptr, nullptr);
    n = BIO_get_mem_data(b, &p);
    out.key_pem.assign(p, size_t(n));
    BIO_free(b);
    X509_free(x);
    EVP_PKEY_free(key);
    return out;
}

// One client frame as parse_frames() took it apart: the low four bits of the first byte, whether
// the mask bit was set, and the payload already unmasked.
struct Frame {
    int op;
    bool masked;
    std::string payload;
};

class Server {
  public:
    // tls: a certificate to serve; null for plain TCP.
    explicit Server(const TestCert* tls = nullptr) {
        // The port stays 0 in the zeroed address, so the kernel picks a free one and getsockname()
        // reads it back. Tests that run side by side therefore don't fight over a fixed port.
        lfd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        int one = 1;
        setsockopt(lfd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(lfd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::listen(lfd_, 4);
        socklen_t al = sizeof a;
        getsockname(lfd_, reinterpret_cast<sockaddr*>(&a), &al);
        port_ = ntohs(a.sin_port);
        if (tls) {
            ctx_ = SSL_CTX_new(TLS_server_method());
            BIO* b = BIO_new_mem_buf(tls->cert_pem.data(), int(tls->cert_pem.size()));
            X509* x = PEM_read_bio_X509(b, nullptr, nullptr, nullptr);
            BIO_free(b);
            b = BIO_new_mem_buf(tls->key_pem.data(), int(tls->key_pem.size()));
            EVP_PKEY* k = PEM_read_bio_PrivateKey(b, nullptr, nullptr, nullptr);
            BIO_free(b);
            // The context takes its own references to certificate and key, which is why both are
            // freed right after.
            SSL_CTX_use_certificate(ctx_, x);
            SSL_CTX_use_PrivateKey(ctx_, k);
            X509_free(x);
            EVP_PKEY_free(k);
        }
        // Started last, since run() uses lfd_ and ctx_ from its first lines on.
        thread_ = std::thread([this] { run(); });
    }
    // The thread is joined before anything is freed, because run() works with the sockets and the
    // TLS objects without a lock. ssl_ goes before the descriptor it reads from.
    ~Server() {
        stop_ = true;
        thread_.join();
        if (ssl_) SSL_free(ssl_);
        if (cfd_ >= 0) ::close(cfd_);
        ::close(lfd_);
        if (ctx_) SSL_CTX_free(ctx_);
    }
    int port() const { return port_; }

    // Bytes sent as they are (whole frames, or pieces of one).
    void send_raw(const std::string& bytes) {
        // Only queues the bytes. The server thread swaps out_ away under the same lock and does
        // the writing, so the test thread never touches the socket.
        std::lock_guard<std::mutex> g(mu_);
        out_ += bytes;
    }
    // Builds an unmasked frame, as a server sends it. Up to 125 bytes the length sits in the
    // second byte; above that the byte is 126 and two big-endian bytes follow, so 300 becomes 126,
    // 1, 44. The payload must not exceed 65535 bytes, the most those two can hold.
    static std::string frame(int op, const std::string& payload, bool fin = true) {
        std::string f;
        f += char((fin ? 0x80 : 0) | op);
        if (payload.size() <= 125) {
            f += char(payload.size());
        } else {
            f += char(126);
            f += char(payload.size() >> 8);
            f += char(payload.size() & 0xFF);
        }
        return f + payload;
    }
    void send_text(const std::string& t) { send_raw(frame(1, t)); }
    // The upgrade answer's accept value, by OpenSSL's SHA-1.
    static std::string accept_of(const std::string& key) {
        const std::string t = key + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
        unsigned char d[SHA_DIGEST_LENGTH];
        SHA1(reinterpret_cast<const unsigned char*>(t.data()), t.size(), d);
        unsigned char b64[64];
        // 20 digest bytes encode to 28 characters and EVP_EncodeBlock adds a terminating NUL,
        // which n leaves out.
        const int n = EVP_EncodeBlock(b64, d, SHA_DIGEST_LENGTH);
        return std::string(reinterpret_cast<char*>(b64), size_t(n));
    }

    // The answer to the upgrade is held back until this is called, and goes
    // out together with `behind` (frame bytes behind the blank line).
    void answer_upgrade(const std::string& behind = "", bool wrong_accept = false) {
        std::lock_guard<std::mutex> g(mu_);
        // The three values change under one lock, so once run() has seen answer_ set, the other
        // two are in place.
        answer_ = true;
        behind_ = behind;
        wrong_accept_ = wrong_accept;
    }
    // Answers the upgrade request with these bytes instead (nothing: never
    // answers), and sends nothing more.
    void answer_raw(const std::string& bytes) {
        std::lock_guard<std::mutex> g(mu_);
        raw_answer_ = bytes;
        // A flag of its own, because an empty raw_answer_ is a real choice: the request is then
        // taken and left without a reply.
        raw_ = true;
    }
    bool upgraded() const { return upgraded_; }
    bool peer_closed() const { return peer_closed_; }
    // Empty until run() writes the 101 answer; from then on the client's request up to and
    // including the blank line.
    std::string request() {
        std::lock_guard<std::mutex> g(mu_);
        return request_;
    }
    std::vector<Frame> frames() {
        std::lock_guard<std::mutex> g(mu_);
        return frames_;
    }
    // texts of the client's text frames whose "op" is `op`
    std::vector<std::string> texts_with(const std::string& op) {
        std::vector<std::string> r;
        // frames() hands out a copy, so the search runs without the lock while the server thread
        // goes on adding frames. The match is on plain text, so it finds only JSON written without
        // blanks around the colon.
        for (const Frame& f : frames())
            if (f.op == 1 && f.payload.find("\"op\":\"" + op + "\"") != std::string::npos) r.push_back(f.payload);
        return r;
    }

  private:
    // Gives plain TCP and TLS one result: above 0 is a byte count, -1 means nothing to read now,
    // and 0 means the connection has ended or failed.
    ssize_t rd(void* b, size_t n) {
        if (ssl_) {
            const int k = SSL_read(ssl_, b, int(n));
            if (k > 0) return k;
            const int e = SSL_get_error(ssl_, k);
            return e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE ? -1 : 0;
        }
        const ssize_t r = ::recv(cfd_, b, n, 0);
        if (r < 0) return errno == EAGAIN || errno == EWOULDBLOCK ? -1 : 0;
        return r;
    }
    void wr(const std::string& s) {
        size_t at = 0;
        while (at < s.size() && !stop_) {
            ssize_t k;
            if (ssl_) {
                // `at` moves only after progress, so a repeated SSL_write gets the same pointer
                // and length, as OpenSSL requires of a retry.
                const int r = SSL_write(ssl_, s.data() + at, int(s.size() - at));
                k = r > 0 ? r : -1;
            } else {
                // MSG_NOSIGNAL turns a write to a closed peer into an error return; without it
                // SIGPIPE would end the test process.
                k = ::send(cfd_, s.data() + at, s.size() - at, MSG_NOSIGNAL);
            }
            if (k > 0) {
                at += size_t(k);
            } else {
                pollfd pf{cfd_, POLLOUT, 0};
                ::poll(&pf, 1, 10);
                if (!ssl_ && k < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return;
            }
        }
    }
    // Takes every whole frame off the front of in_ and leaves a partial one for the next read. A
    // masked "hi" has second byte 0x82: len is 2, hdr grows to 6, the mask lies at 2 to 5, the
    // text at 6, and 8 bytes are erased.
    void parse_frames() {
        for (;;) {
            if (in_.size() < 2) return;
            const uint8_t b0 = uint8_t(in_[0]), b1 = uint8_t(in_[1]);
            size_t len = b1 & 0x7F, hdr = 2;
            if (len == 126) {
                if (in_.size() < 4) return;
                len = size_t(uint8_t(in_[2])) << 8 | uint8_t(in_[3]);
                hdr = 4;
            }
            const bool masked = b1 & 0x80;
            if (masked) hdr += 4;
            if (in_.size() < hdr + len) return;
            std::string p = in_.substr(hdr, len);
            if (masked)
                for (size_t i = 0; i < len; ++i) p[i] = char(p[i] ^ in_[hdr - 4 + (i & 3)]);
            {
                std::lock_guard<std::mutex> g(mu_);
                frames_.push_back({b0 & 0x0F, masked, p});
            }
            in_.erase(0, hdr + len);
        }
    }
    // The server thread: accepts a single client, does the TLS handshake if there is a context,
    // then alternates between reading, answering the upgrade and writing queued bytes. Short poll
    // timeouts let it notice stop_ and new orders from the test.
    void run() {
        pollfd pf{lfd_, POLLIN, 0};
        while (!stop_ && cfd_ < 0) {
            if (::poll(&pf, 1, 10) == 1) cfd_ = ::accept4(lfd_, nullptr, nullptr, SOCK_CLOEXEC);
        }
        if (cfd_ < 0) return;
        if (ctx_) {
            ssl_ = SSL_new(ctx_);
            SSL_set_fd(ssl_, cfd_);
            if (SSL_accept(ssl_) != 1) {  // the client refused our certificate
                peer_closed_ = true;
                return;
            }
        }
        // Non-blocking only from here on: SSL_accept() above finishes in one call on a blocking
        // socket, while the read loop below needs -1 to know when to stop.
        fcntl(cfd_, F_SETFL, fcntl(cfd_, F_GETFL, 0) | O_NONBLOCK);
        std::string hs;
        char buf[4096];
        while (!stop_) {
            pollfd cp{cfd_, POLLIN, 0};
            ::poll(&cp, 1, 5);
            // Reads until rd() has nothing left, since TLS may hold decrypted bytes that poll() on
            // the socket can't see.
            for (;;) {
                const ssize_t r = rd(buf, sizeof buf);
                if (r == -1) break;
                if (r == 0) {
                    peer_closed_ = true;
                    return;
                }
                if (!upgraded_) {
                    hs.append(buf, size_t(r));
                } else {
                    in_.append(buf, size_t(r));
                    parse_frames();
                }
            }
            std::string out;
            bool answer = false;
            {
                std::lock_guard<std::mutex> g(mu_);
                answer = answer_ && !upgraded_;
                if (upgraded_ || answer) out.swap(out_);
            }
            const size_t end = hs.find("\r\n\r\n");
            if (!upgraded_ && end != std::string::npos && !raw_sent_) {
                std::string raw;
                {
                    std::lock_guard<std::mutex> g(mu_);
                    if (raw_) raw.swap(raw_answer_), raw_sent_ = true;
                }
                if (raw_sent_) {
                    if (!raw.empty()) wr(raw);
                    // The connection stays open and is still read, so peer_closed_ shows when the
                    // client gives up.
                    continue;
                }
            }
            if (!upgraded_ && end != std::string::npos && answer) {
                {
                    std::lock_guard<std::mutex> g(mu_);
                    request_ = hs.substr(0, end + 4);
                }
                std::string key;
                const size_t k = hs.find("Sec-WebSocket-Key: ");
                // 19 is the length of the header name with its colon and blank. The search is
                // case-sensitive; without the header the key stays empty.
                if (k != std::string::npos) key = hs.substr(k + 19, hs.find("\r\n", k) - k - 19);
                // The extra "x" yields a value of the right form that belongs to another key, so
                // the client has to compare and not just look for the header.
                const std::string acc = wrong_accept_ ? accept_of(key + "x") : accept_of(key);
                // Answer and `behind_` go out in one write, so the client can receive its first
                // frames in the same read as the headers.
                wr("HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                   "Sec-WebSocket-Accept: " +
                   acc + "\r\n\r\n" + behind_);
                upgraded_ = true;
                // The client may have sent frames right behind its request; they move from hs to
                // in_ and are parsed at once.
                in_ = hs.substr(end + 4);
                parse_frames();
            }
            if (upgraded_ && !out.empty()) wr(out);
        }
    }

    int lfd_ = -1, cfd_ = -1, port_ = 0;
    SSL_CTX* ctx_ = nullptr;
    SSL* ssl_ = nullptr;
    std::thread thread_;
    std::atomic<bool> stop_{false}, upgraded_{false}, peer_closed_{false};
    std::mutex mu_;
    // in_ belongs to the server thread alone and needs no lock.
    std::string out_, in_, request_, behind_;
    bool answer_ = false, wrong_accept_ = false, raw_ = false, raw_sent_ = false;
    std::string raw_answer_;
    std::vector<Frame> frames_;
};

}  // namespace lobby_test
