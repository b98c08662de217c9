// A minimal TURN server over UDP on 127.0.0.1 for tests: long-term
// credentials (a 401 with realm and nonce first), Allocate with one relayed
// port on 127.0.0.1, Refresh, CreatePermission, ChannelBind, Send and Data
// indications and ChannelData, as far as libnice's relay candidates need
// them; STUN Binding answers too. It relays only between loopback addresses
// and runs on a thread of its own until destroyed. No third-party server:
// the message forms are the standard's, written here.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace turn_test {

// One thread serves a control socket and one relay socket for each client allocation. Datagrams on
// the control socket go to on_control, which answers STUN and TURN requests and forwards client
// data out of the relay socket; datagrams on a relay socket go to on_relay, which wraps them for
// the client. Once the thread runs, the allocation table belongs to it alone and needs no lock,
// and the destructor touches it only after joining. The counters and the stop flag are atomic
// because other threads use them meanwhile.
class Responder {
  public:
    // Running totals that never go down. `sends` counts client data passed to a relay socket by
    // channel or indication, `datas` counts permitted datagrams from peers, and `refused` counts
    // wrong credentials but not the first unauthenticated request.
    std::atomic<int> allocations{0}, permissions{0}, channels{0}, sends{0}, datas{0}, refused{0};

    Responder(std::string user, std::string password) : user_(std::move(user)), password_(std::move(password)) {
        // Bound before the constructor returns, so port() is usable at once and early datagrams
        // wait in the socket's queue.
        fd_ = open_udp(&port_);
        unsigned char md[EVP_MAX_MD_SIZE];
        unsigned int n = 0;
        // The long-term key is the MD5 of user:realm:password, kept as 16 raw bytes. It reads the
        // members because the parameters have been moved from.
        const std::string text = user_ + ":" + kRealm + ":" + password_;
        EVP_Digest(text.data(), text.size(), md, &n, EVP_md5(), nullptr);
        key_.assign(reinterpret_cast<char*>(md), n);
        // Started last, since run() reads the socket and key without a lock.
        if (fd_ >= 0) thread_ = std::thread([this] { run(); });
    }
    ~Responder() {
        // The thread sees the flag within about one 20 ms poll. Sockets are closed only after the
        // join, so it never polls a closed one here.
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        for (auto& [k, a] : allocs_) ::close(a.relay_fd);
        if (fd_ >= 0) ::close(fd_);
    }
    Responder(const Responder&) = delete;
    Responder& operator=(const Responder&) = delete;

    int port() const { return port_; }
    bool ok() const { return fd_ >= 0; }

  private:
    // Goes into both the key and the challenge; the client derives its key from the challenge, so
    // the two must match.
    static constexpr const char* kRealm = "kestravo-test";
    // Fixed for the server's life, so it never goes stale; a request with another value is
    // challenged again.
    static constexpr const char* kNonce = "4e6f6e63652d31";
    static constexpr uint32_t kCookie = 0x2112A442;

    // Holds a plain descriptor with no destructor, so copies are harmless but closing is explicit:
    // in a Refresh that ends the allocation, or in ~Responder.
    struct Alloc {
        int relay_fd = -1;
        int relay_port = 0;
        sockaddr_in client{};
        std::set<uint32_t> allowed;  // peer IPv4 addresses (network order)
        std::map<uint16_t, sockaddr_in> by_channel;
    };

    std::string user_, password_, key_;
    int fd_ = -1, port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
    std::map<uint64_t, Alloc> allocs_;  // by client address and port

    // Port 0 lets the kernel pick a free port, which getsockname then reads back. Non-blocking
    // mode matters because run() reads each socket until it is empty.
    static int open_udp(int* port) {
        const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t n = sizeof a;
        if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
            ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n) != 0) {
            if (fd >= 0) ::close(fd);
            return -1;
        }
        *port = ntohs(a.sin_port);
        return fd;
    }
    // Address and port stay in network order; the key is only compared, never taken apart.
    static uint64_t key_of(const sockaddr_in& a) { return uint64_t(a.sin_addr.s_addr) << 16 | a.sin_port; }
    static bool loopback(uint32_t net_addr) { return (ntohl(net_addr) >> 24) == 127; }

    static uint16_t rd16(const uint8_t* p) { return uint16_t(p[0] << 8 | p[1]); }
    static uint32_t rd32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | p[2] << 8 | p[3]; }
    static void put16(std::string& s, uint16_t v) {
        s += char(v >> 8);
        s += char(v);
    }
    static void put32(std::string& s, uint32_t v) {
        put16(s, uint16_t(v >> 16));
        put16(s, uint16_t(v));
    }

    // The usual reflected CRC-32, bit by bit, as the FINGERPRINT attribute needs it.
    static uint32_t crc32(const uint8_t* d, size_t n) {
        uint32_t c = 0xFFFFFFFFu;
        for (size_t i = 0; i < n; ++i) {
            c ^= d[i];
            for (int k = 0; k < 8; ++k) c = c & 1 ? (c >> 1) ^ 0xEDB88320u : c >> 1;
        }
        return ~c;
    }

    // A message being written: header, then attributes padded to 4.
    struct Msg {
        std::string b;
        Msg(uint16_t type, const uint8_t* txid) {
            put16(b, type);
            put16(b, 0);
            put32(b, kCookie);
            b.append(reinterpret_cast<const char*>(txid), 12);
        }
        // The length field holds the unpadded size, while the header length counts the padding
        // too. A 5-byte value writes 5, adds three zeros and grows the message by 12 bytes.
        void attr(uint16_t type, const std::string& v) {
            put16(b, type);
            put16(b, uint16_t(v.size()));
            b += v;
            while (b.size() % 4) b += '\0';
            set_length(b.size() - 20);
        }
        void set_length(size_t n) {
            b[2] = char(n >> 8);
            b[3] = char(n);
        }
        void xor_address(uint16_t type, const sockaddr_in& a) {
            std::string v;
            put16(v, 1);
            put16(v, uint16_t(ntohs(a.sin_port) ^ (kCookie >> 16)));
            put32(v, ntohl(a.sin_addr.s_addr) ^ kCookie);
            attr(type, v);
        }
        // The HMAC must cover a header length that already includes this attribute, 4 + 20 = 24
        // bytes, so the length is set first. Attributes other than the fingerprint must be added
        // before this.
        void integrity(const std::string& key) {
            set_length(b.size() - 20 + 24);
            unsigned char mac[EVP_MAX_MD_SIZE];
            unsigned int n = 0;
            HMAC(EVP_sha1(), key.data(), int(key.size()), reinterpret_cast<const unsigned char*>(b.data()), b.size(),
                 mac, &n);
            attr(0x0008, std::string(reinterpret_cast<char*>(mac), n));
        }
        // Must come last: the CRC covers everything before it, with the header length already
        // counting these 8 bytes.
        void fingerprint() {
            set_length(b.size() - 20 + 8);
            std::string v;
            put32(v, crc32(reinterpret_cast<const uint8_t*>(b.data()), b.size()) ^ 0x5354554e);
            attr(0x8028, v);
        }
    };

    struct Parsed {
        uint16_t type = 0;
        // Points into the receive buffer, so it holds only until the next datagram is read; the
        // attribute values are copies.
        const uint8_t* txid = nullptr;
        std::map<uint16_t, std::string> attrs;
        size_t integrity_at = 0;  // offset of MESSAGE-INTEGRITY, 0 none
    };

    static bool parse(const uint8_t* d, size_t n, Parsed& out) {
        // The top two bits must be zero, the cookie must match, and the stated length plus the
        // 20-byte header must equal the datagram exactly.
        if (n < 20 || (d[0] & 0xC0) || rd32(d + 4) != kCookie || size_t(rd16(d + 2)) + 20 != n) return false;
        out.type = rd16(d);
        out.txid = d + 8;
        for (size_t at = 20; at + 4 <= n;) {
            const uint16_t t = rd16(d + at), len = rd16(d + at + 2);
            if (at + 4 + len > n) return false;
            if (t == 0x0008) out.integrity_at = at;
            // The first value of a repeated attribute is kept.
            if (!out.attrs.count(t)) out.attrs[t].assign(reinterpret_cast<const char*>(d + at + 4), len);
            // Values are padded to 4 bytes: a length of 5 moves on by 4 + 8 = 12.
            at += 4 + ((len + 3u) & ~3u);
        }
        return true;
    }

    bool integrity_ok(const uint8_t* d, const Parsed& p) const {
        if (!p.integrity_at || !p.attrs.count(0x0008) || p.attrs.at(0x0008).size() != 20) return false;
        std::string copy(reinterpret_cast<const char*>(d), p.integrity_at);
        // The sender computed its HMAC with a length that ended at this attribute, so anything
        // after it, such as a fingerprint, must not count. At offset 100 the length becomes 104.
        const size_t len = p.integrity_at - 20 + 24;
        copy[2] = char(len >> 8);
        copy[3] = char(len);
        unsigned char mac[EVP_MAX_MD_SIZE];
        unsigned int n = 0;
        HMAC(EVP_sha1(), key_.data(), int(key_.size()), reinterpret_cast<const unsigned char*>(copy.data()),
             copy.size(), mac, &n);
        return n == 20 && std::memcmp(mac, p.attrs.at(0x0008).data(), 20) == 0;
    }

    // Undoes xor_address. Accepts only family 1, IPv4, and leaves `out` untouched on failure.
    static bool xor_peer(const Parsed& p, sockaddr_in* out) {
        const auto it = p.attrs.find(0x0012);
        if (it == p.attrs.end() || it->second.size() < 8 || it->second[1] != 1) return false;
        const uint8_t* v = reinterpret_cast<const uint8_t*>(it->second.data());
        *out = sockaddr_in{};
        out->sin_family = AF_INET;
        out->sin_port = htons(uint16_t(rd16(v + 2) ^ (kCookie >> 16)));
        out->sin_addr.s_addr = htonl(rd32(v + 4) ^ kCookie);
        return true;
    }

    void send_to(int fd, const std::string& b, const sockaddr_in& to) {
        ::sendto(fd, b.data(), b.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
    }

    void error(const Parsed& p, const sockaddr_in& from, int code, const char* reason, bool challenge) {
        // Clears the two class bits and sets both for an error: Allocate 0x0003 is answered with
        // 0x0113.
        Msg m(uint16_t((p.type & 0x3EEF) | 0x0110), p.txid);
        std::string v;
        put16(v, 0);
        // The code travels as hundreds and remainder: 437 is sent as 4 and 37.
        v += char(code / 100);
        v += char(code % 100);
        v += reason;
        m.attr(0x0009, v);
        if (challenge) {
            m.attr(0x0014, kRealm);
            m.attr(0x0015, kNonce);
        }
        m.fingerprint();
        send_to(fd_, m.b, from);
    }

    void success(const Parsed& p, const sockaddr_in& from, Msg& m) {
        (void)p;
        m.integrity(key_);
        m.fingerprint();
        send_to(fd_, m.b, from);
    }

    void on_control(const uint8_t* d, size_t n, const sockaddr_in& from) {
        // The top bits 01 cover channel numbers 0x4000 to 0x7FFF, while STUN messages start with
        // 00, so one byte tells them apart.
        if (n >= 4 && (d[0] & 0xC0) == 0x40) {  // ChannelData
            const auto it = allocs_.find(key_of(from));
            const uint16_t ch = rd16(d), len = rd16(d + 2);
            // The datagram may be longer than the stated length because of padding; only `len`
            // bytes are relayed.
            if (it == allocs_.end() || size_t(len) + 4 > n) return;
            const auto peer = it->second.by_channel.find(ch);
            if (peer == it->second.by_channel.end()) return;
            ::sendto(it->second.relay_fd, d + 4, len, 0, reinterpret_cast<const sockaddr*>(&peer->second),
                     sizeof peer->second);
            ++sends;
            return;
        }
        Parsed p;
        if (!parse(d, n, p)) return;
        // Splits the type: 0x0016 gives method 0x0006 and class 0x0010, an indication.
        const uint16_t method = uint16_t(p.type & 0x3EEF), cls = uint16_t(p.type & 0x0110);
        if (method == 0x0001 && cls == 0) {  // Binding
            Msg m(0x0101, p.txid);
            m.xor_address(0x0020, from);
            m.fingerprint();
            send_to(fd_, m.b, from);
            return;
        }
        const auto alloc = allocs_.find(key_of(from));
        // Indications get no reply, so one without an allocation, data, peer address or permission
        // is silently dropped.
        if (method == 0x0006 && cls == 0x0010) {  // Send indication
            sockaddr_in peer{};
            const auto data = p.attrs.find(0x0013);
            if (alloc == allocs_.end() || data == p.attrs.end() || !xor_peer(p, &peer) ||
                !alloc->second.allowed.count(peer.sin_addr.s_addr))
                return;
            send_to(alloc->second.relay_fd, data->second, peer);
            ++sends;
            return;
        }
        if (cls != 0) return;
        // A client's first request normally has no credentials, as it needs the realm and nonce
        // from this reply. That is why it is not counted as refused.
        if (!p.attrs.count(0x0006) || !p.attrs.count(0x0015) || !p.integrity_at)
            return error(p, from, 401, "Unauthorized", true);
        if (p.attrs.at(0x0006) != user_ || p.attrs.at(0x0015) != kNonce || !integrity_ok(d, p)) {
            ++refused;
            return error(p, from, 401, "Unauthorized", true);
        }
        Msg m(uint16_t(method | 0x0100), p.txid);
        if (method == 0x0003) {  // Allocate
            // A repeated Allocate from the same client gets the existing relay port again and is
            // not counted, so a retransmitted request opens no second socket.
            if (alloc == allocs_.end()) {
                Alloc a;
                a.relay_fd = open_udp(&a.relay_port);
                if (a.relay_fd < 0) return error(p, from, 508, "Insufficient Capacity", false);
                a.client = from;
                allocs_[key_of(from)] = a;
                ++allocations;
            }
            const Alloc& a = allocs_[key_of(from)];
            sockaddr_in relayed{};
            relayed.sin_family = AF_INET;
            relayed.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            relayed.sin_port = htons(uint16_t(a.relay_port));
            m.xor_address(0x0016, relayed);
            m.xor_address(0x0020, from);
            std::string life;
            // The reply says 600 seconds whatever was asked. No timer enforces it; an allocation
            // lasts until a Refresh with lifetime 0 or the destructor.
            put32(life, 600);
            m.attr(0x000D, life);
            return success(p, from, m);
        }
        if (alloc == allocs_.end()) return error(p, from, 437, "Allocation Mismatch", false);
        Alloc& a = alloc->second;
        if (method == 0x0004) {  // Refresh
            const auto life = p.attrs.find(0x000D);
            // Only a well-formed lifetime of 0 ends the allocation; a missing one or any other
            // value renews it.
            const bool end = life != p.attrs.end() && life->second.size() == 4 &&
                             rd32(reinterpret_cast<const uint8_t*>(life->second.data())) == 0;
            std::string v;
            put32(v, end ? 0 : 600);
            m.attr(0x000D, v);
            success(p, from, m);
            if (end) {
                ::close(a.relay_fd);
                // Comes last because `a` refers into the erased entry. The reply above went out
                // through the control socket, so closing the relay does not affect it.
                allocs_.erase(alloc);
            }
            return;
        }
        sockaddr_in peer{};
        if (!xor_peer(p, &peer) || !loopback(peer.sin_addr.s_addr)) return error(p, from, 403, "Forbidden", false);
        if (method == 0x0008) {  // CreatePermission
            a.allowed.insert(peer.sin_addr.s_addr);
            ++permissions;
            return success(p, from, m);
        }
        if (method == 0x0009) {  // ChannelBind
            const auto ch = p.attrs.find(0x000C);
            if (ch == p.attrs.end() || ch->second.size() < 2) return error(p, from, 400, "Bad Request", false);
            const uint16_t number = rd16(reinterpret_cast<const uint8_t*>(ch->second.data()));
            if (number < 0x4000 || number > 0x7FFF) return error(p, from, 400, "Bad Request", false);
            // Binding a number again replaces its peer.
            a.by_channel[number] = peer;
            // A binding also grants the permission, without which on_relay would drop the peer's
            // replies.
            a.allowed.insert(peer.sin_addr.s_addr);
            ++channels;
            return success(p, from, m);
        }
    }

    // A datagram from a peer to a relayed port goes to its client, on the
    // peer's channel when one is bound, else in a Data indication.
    void on_relay(Alloc& a, const uint8_t* d, size_t n, const sockaddr_in& from) {
        // Permission goes by address alone, so any port of an allowed peer gets through.
        if (!a.allowed.count(from.sin_addr.s_addr)) return;
        ++datas;
        // A channel needs both address and port to match. Five bytes of data then make a 9-byte
        // frame, padded to 12, with the length field still 5.
        for (const auto& [ch, peer] : a.by_channel)
            if (peer.sin_addr.s_addr == from.sin_addr.s_addr && peer.sin_port == from.sin_port) {
                std::string b;
                put16(b, ch);
                put16(b, uint16_t(n));
                b.append(reinterpret_cast<const char*>(d), n);
                while (b.size() % 4) b += '\0';
                send_to(fd_, b, a.client);
                return;
            }
        uint8_t txid[12];
        for (uint8_t& t : txid) t = uint8_t(std::rand());
        Msg m(0x0017, txid);
        m.xor_address(0x0012, from);
        m.attr(0x0013, std::string(reinterpret_cast<const char*>(d), n));
        send_to(fd_, m.b, a.client);
    }

    void run() {
        uint8_t buf[4096];
        while (!stop_) {
            // Rebuilt on each pass because allocations come and go. Entry 0 is the control socket,
            // and entry i belongs to keys[i - 1].
            std::vector<pollfd> pf{{fd_, POLLIN, 0}};
            std::vector<uint64_t> keys;
            for (auto& [k, a] : allocs_) {
                pf.push_back({a.relay_fd, POLLIN, 0});
                keys.push_back(k);
            }
            // The timeout bounds how long a stop request can go unnoticed; a timeout or an error
            // simply starts another pass.
            if (::poll(pf.data(), pf.size(), 20) <= 0) continue;
            for (size_t i = 0; i < pf.size(); ++i) {
                if (!(pf[i].revents & POLLIN)) continue;
                for (;;) {
                    sockaddr_in from{};
                    socklen_t fl = sizeof from;
                    const ssize_t n = ::recvfrom(pf[i].fd, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &fl);
                    // Normally this means the non-blocking socket is empty.
                    if (n < 0) break;
                    if (!loopback(from.sin_addr.s_addr)) continue;
                    if (i == 0) {
                        on_control(buf, size_t(n), from);
                    } else {
                        // Looked up again by key, since a Refresh handled earlier in this pass on
                        // the control socket may have removed the allocation.
                        const auto it = allocs_.find(keys[i - 1]);
                        if (it == allocs_.end()) break;
                        on_relay(it->second, buf, size_t(n), from);
                    }
                }
            }
        }
    }
};

}  // namespace turn_test
