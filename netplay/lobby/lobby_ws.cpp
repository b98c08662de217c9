/*
 * Covers a client's WebSocket exchange over caller buffers: URL to upgrade request, check of the
 * server's answer, masked frames out, received bytes split into messages. check_answer recomputes
 * the accept value from the key that upgrade_request sent, so the caller must keep that key until
 * the answer is in. Bytes after the offset it reports already belong to frames and are input for
 * drain. Nothing is kept between calls; the caller owns the buffer, its count and the in_fragment
 * flag.
 */
#include "lobby_ws.h"

#include <cstdlib>
#include <cstring>

#include "psx_host_hash.h"

namespace lobby_ws {
namespace {

// Folds ASCII letters only, so the locale has no say. The length test comes first and keeps the
// loop from reading past e.
bool ieq_prefix(const char* s, const char* e, const char* word) {
    const size_t n = std::strlen(word);
    if (size_t(e - s) < n) return false;
    for (size_t i = 0; i < n; ++i) {
        char a = s[i], b = word[i];
        if (a >= 'A' && a <= 'Z') a = char(a - 'A' + 'a');
        if (b >= 'A' && b <= 'Z') b = char(b - 'A' + 'a');
        if (a != b) return false;
    }
    return true;
}

}  // namespace

void sha1(const void* data, size_t len, uint8_t out[20]) { psx_sha1_compute(data, len, out); }

std::string base64(const uint8_t* d, size_t n) {
    static const char a[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string s;
    s.reserve((n + 2) / 3 * 4);
    // Three bytes give four characters. A 20-byte digest leaves two over after six groups, so it
    // ends in one '=' and is 28 characters long.
    for (size_t i = 0; i < n; i += 3) {
        const uint32_t v =
            uint32_t(d[i]) << 16 | (i + 1 < n ? uint32_t(d[i + 1]) << 8 : 0) | (i + 2 < n ? d[i + 2] : 0);
        s += a[(v >> 18) & 63];
        s += a[(v >> 12) & 63];
        s += i + 1 < n ? a[(v >> 6) & 63] : '=';
        s += i + 2 < n ? a[v & 63] : '=';
    }
    return s;
}

std::string accept_key(const std::string& key) {
    // The longest key taken, 91 characters, makes 127 with the 36-character GUID that RFC 6455
    // appends. check_answer refuses when it gets the empty result.
    if (key.size() >= 92) return {};
    const std::string t = key + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
    uint8_t dg[20];
    sha1(t.data(), t.size(), dg);
    return base64(dg, 20);
}

int parse_url(const char* url, Url* out) {
    if (!url || !out) return -1;
    Url u;
    const char* p = url;
    if (std::strncmp(p, "wss://", 6) == 0) {
        u.tls = true;
        u.port = kDefaultTlsPort;
        p += 6;
    } else if (std::strncmp(p, "ws://", 5) == 0) {
        p += 5;
    } else if (std::strstr(p, "://")) {
        return -1;
    }
    const char* slash = std::strchr(p, '/');
    std::string auth = slash ? std::string(p, slash) : std::string(p);
    if (auth.size() > 191) auth.resize(191);
    if (slash) u.path = std::string(slash).substr(0, 127);
    const size_t colon = auth.rfind(':');
    if (colon != std::string::npos && auth.find(']') == std::string::npos) {
        // The port is read before resize cuts it off: "example:9000" gives 9000, then leaves
        // "example" as the host.
        u.port = std::atoi(auth.c_str() + colon + 1);
        auth.resize(colon);
    }
    if (auth.size() > 127) auth.resize(127);
    if (auth.empty()) return -1;
    u.host = auth;
    *out = u;
    return 0;
}

std::string upgrade_request(const Url& u, const std::string& key) {
    return "GET " + (u.path.empty() ? std::string("/") : u.path) + " HTTP/1.1\r\nHost: " + u.host + ":" +
           std::to_string(u.port) + "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: " + key +
           "\r\nSec-WebSocket-Version: 13\r\n\r\n";
}

int check_answer(const char* buf, size_t len, const std::string& key, size_t* body_at) {
    const char* end = nullptr;
    for (size_t i = 0; i + 4 <= len; ++i)
        if (std::memcmp(buf + i, "\r\n\r\n", 4) == 0) {
            end = buf + i;
            break;
        }
    // Headers are still arriving: the caller reads more and passes the whole answer again from its
    // start.
    if (!end) return 0;
    if (body_at) *body_at = size_t(end - buf) + 4;
    // Status line: "HTTP/1.1 101 ..."
    const char* sp = static_cast<const char*>(std::memchr(buf, ' ', size_t(end - buf)));
    // With end - sp at least 4, sp[4] is at worst the '\r' of the blank line. Testing it refuses a
    // code such as 1010.
    if (!sp || end - sp < 4 || std::strncmp(sp + 1, "101", 3) != 0 || (sp[4] != ' ' && sp[4] != '\r')) return -1;
    const std::string want = accept_key(key);
    for (const char* line = buf; line < end;) {
        const char* nl = line;
        while (nl < end && *nl != '\r') ++nl;
        if (ieq_prefix(line, nl, "sec-websocket-accept:")) {
            const char* v = line + 21;
            while (v < nl && (*v == ' ' || *v == '\t')) ++v;
            const char* ve = nl;
            while (ve > v && (ve[-1] == ' ' || ve[-1] == '\t')) --ve;
            // The first accept header decides; a later one is not looked at.
            return !want.empty() && std::string(v, ve) == want ? 1 : -1;
        }
        line = nl + 2;
    }
    return -1;
}

std::string encode_frame(uint8_t op, const void* payload, size_t len, const uint8_t mask[4]) {
    if (len > kWriteMax) return {};
    std::string f;
    f.reserve(len + 8);
    f += char(0x80 | (op & 0x0F));
    // The 7-bit length ends at 125 because 126 announces a 16-bit one: 300 bytes are written as
    // 126, 0x01, 0x2C.
    if (len <= 125) {
        f += char(0x80 | len);
    } else {
        f += char(0x80 | 126);
        f += char(len >> 8);
        f += char(len & 0xFF);
    }
    f.append(reinterpret_cast<const char*>(mask), 4);
    const uint8_t* p = static_cast<const uint8_t*>(payload);
    for (size_t i = 0; i < len; ++i) f += char(p[i] ^ mask[i & 3]);
    return f;
}

Drain drain(uint8_t* buf, size_t* count, bool* in_fragment, const Sink& sink) {
    size_t at = 0;
    const size_t n = *count;
    Drain rc = Drain::ok;
    while (n - at >= 2) {
        const uint8_t* f = buf + at;
        const uint8_t b0 = f[0], b1 = f[1];
        const unsigned op = b0 & 0x0F;
        const bool fin = (b0 & 0x80) != 0;
        const bool control = (op & 0x08) != 0;
        size_t len = b1 & 0x7F, hdr = 2;
        // After a protocol error the frame borders can't be relied on, so the rest of the buffer
        // is dropped with the bad frame.
        if ((b1 & 0x80) || len == 127 || (control && (len > kControlMax || !fin))) {
            rc = Drain::protocol;
            at = n;
            break;
        }
        if (len == 126) {
            if (n - at < 4) break;
            len = size_t(f[2]) << 8 | f[3];
            hdr = 4;
        }
        // An incomplete frame leaves at unchanged, so it moves to the front and is parsed again
        // from its header once more bytes are in.
        if (n - at < hdr + len) break;
        const uint8_t* pl = f + hdr;
        at += hdr + len;
        if (op == 8) {
            rc = Drain::closed;
            at = n;
            break;
        }
        if (op == 9) {
            if (sink.ping) sink.ping(sink.ctx, pl, len);
            continue;
        }
        if (op == 1) {
            // A fragmented text message is skipped to its last continuation:
            // the server sends each message whole.
            if (!fin) {
                *in_fragment = true;
                continue;
            }
            *in_fragment = false;
            if (len <= kTextFrameMax && sink.text) {
                char text[kTextFrameMax + 1];
                std::memcpy(text, pl, len);
                text[len] = 0;
                sink.text(sink.ctx, text, len);
            }
            continue;
        }
        if (op == 0 && fin) *in_fragment = false;
        // binary, pong, continuations: dropped
    }
    if (at) {
        // The ranges may overlap, hence memmove. A ping payload points into buf, so the sink must
        // use it before returning.
        std::memmove(buf, buf + at, n - at);
        *count = n - at;
    }
    return rc;
}

uint64_t declared_length(const uint8_t* buf, size_t count) {
    if (count < 2) return 0;
    const unsigned len = buf[1] & 0x7F;
    if (len < 126) return len;
    const size_t bytes = len == 126 ? 2 : 8;
    // Without this test a half-received length would be read from bytes that are not in yet.
    if (count < 2 + bytes) return 0;
    uint64_t v = 0;
    for (size_t i = 0; i < bytes; ++i) v = v << 8 | buf[2 + i];
    return v;
}

}  // namespace lobby_ws
