// The lobby's WebSocket layer: digest, accept value, URLs, client frames and
// the reader of server frames.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "lobby/lobby_ws.h"

using namespace lobby_ws;

namespace {

// Lower-case hex, high half of each byte first, to match the way the expected digests are written.
std::string hex(const uint8_t* d, size_t n) {
    static const char h[] = "0123456789abcdef";
    std::string s;
    for (size_t i = 0; i < n; ++i) {
        s += h[d[i] >> 4];
        s += h[d[i] & 15];
    }
    return s;
}

// Unmasked, as the reader demands of a server. Passing fin = false leaves out the top bit and so
// starts or continues a fragmented message; a continuation has op 0.
std::string server_frame(int op, const std::string& p, bool fin = true) {
    std::string f;
    f += char((fin ? 0x80 : 0) | op);
    if (p.size() <= 125) {
        f += char(p.size());
    } else {
        f += char(126);
        f += char(p.size() >> 8);
        f += char(p.size() & 0xFF);
    }
    return f + p;
}

// Collects what the reader hands out, so a test can compare it after the call.
struct Seen {
    std::vector<std::string> texts;
    std::vector<std::string> pings;
};

// The Sink keeps a bare pointer to `s`, which must outlive it. The callbacks capture nothing and
// reach `s` through their first argument, as plain function pointers require.
Sink sink_for(Seen& s) {
    return Sink{&s,
                [](void* c, const char* t, size_t n) {
                    // The reader has to put a NUL right behind the text, so that a callback may
                    // treat it as a C string; a missing one would make strlen differ from n.
                    EXPECT_EQ(std::strlen(t), n);
                    static_cast<Seen*>(c)->texts.emplace_back(t, n);
                },
                [](void* c, const uint8_t* p, size_t n) {
                    static_cast<Seen*>(c)->pings.emplace_back(reinterpret_cast<const char*>(p), n);
                }};
}

}  // namespace

// Lengths around the 64-byte block matter most: 55 bytes plus the pad byte and the 8-byte length
// make exactly 64, while 56 spills into another block.
TEST(LobbyWs, Sha1MatchesTheStandardVectors) {
    const struct {
        std::string in;
        const char* want;
    } cases[] = {
        {"", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
        {"abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq", "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
        {std::string(1000000, 'a'), "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
        // the bit length fits beside the pad, needs a second block, or a whole padding block
        {std::string(55, 'x'), "cef734ba81a024479e09eb5a75b6ddae62e6abf1"},
        {std::string(56, 'x'), "901305367c259952f4e7af8323f480d59f81335b"},
        {std::string(64, 'x'), "bb2fa3ee7afb9f54c6dfb5d021f14b1ffe40c163"},
    };
    for (const auto& c : cases) {
        uint8_t d[20];
        sha1(c.in.data(), c.in.size(), d);
        EXPECT_EQ(hex(d, 20), c.want) << c.in.size() << " bytes";
    }
}

TEST(LobbyWs, AcceptValueOfTheRfcExample) {
    EXPECT_EQ(accept_key("dGhlIHNhbXBsZSBub25jZQ=="), "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=");
    // An overlong key gives an empty string, which the caller can tell from any real accept value.
    EXPECT_EQ(accept_key(std::string(92, 'k')), "");
    const uint8_t raw[] = {'f', 'o', 'o', 'b', 'a'};
    // Five bytes leave two in the last group and so one "=", four leave one byte and so two.
    EXPECT_EQ(base64(raw, 5), "Zm9vYmE=");
    EXPECT_EQ(base64(raw, 4), "Zm9vYg==");
}

// Without a port, ws and a bare host get 8765 and wss gets 443. An IPv6 host keeps its brackets,
// and an unknown scheme or an empty host is refused.
TEST(LobbyWs, UrlTable) {
    const struct {
        const char* url;
        int rc;
        bool tls;
        const char* host;
        int port;
        const char* path;
    } cases[] = {
        {"ws://192.0.2.7:9000/rooms", 0, false, "192.0.2.7", 9000, "/rooms"},
        {"ws://192.0.2.7", 0, false, "192.0.2.7", 8765, "/"},
        {"192.0.2.7:9000/rooms", 0, false, "192.0.2.7", 9000, "/rooms"},
        {"wss://lobby.example/ws", 0, true, "lobby.example", 443, "/ws"},
        {"wss://localhost:4433/", 0, true, "localhost", 4433, "/"},
        {"ws://[::1]/", 0, false, "[::1]", 8765, "/"},
        {"http://lobby.example/", -1, false, "", 0, ""},
        {"ws:///nohost", -1, false, "", 0, ""},
    };
    for (const auto& c : cases) {
        Url u;
        ASSERT_EQ(parse_url(c.url, &u), c.rc) << c.url;
        // For a refused URL only the return code counts; the fields of `u` are not looked at.
        if (c.rc) continue;
        EXPECT_EQ(u.tls, c.tls) << c.url;
        EXPECT_EQ(u.host, c.host) << c.url;
        EXPECT_EQ(u.port, c.port) << c.url;
        EXPECT_EQ(u.path, c.path) << c.url;
    }
}

TEST(LobbyWs, ClientFramesAreMaskedWithTheRightLengthForm) {
    const uint8_t mask[4] = {0x12, 0x34, 0x56, 0x78};
    const struct {
        size_t n;
        // Two fixed bytes and the four of the mask make 6; from 126 on two length bytes bring it
        // to 8. 65536 no longer fits in them, and the encoder returns an empty string.
        size_t header;  // 0: refused
    } cases[] = {{0, 6}, {125, 6}, {126, 8}, {65535, 8}, {65536, 0}};
    for (const auto& c : cases) {
        const std::string text(c.n, 'q');
        const std::string f = encode_frame(1, text.data(), text.size(), mask);
        if (!c.header) {
            EXPECT_TRUE(f.empty()) << c.n;
            continue;
        }
        ASSERT_EQ(f.size(), c.header + c.n) << c.n;
        // 0x81 is the final-fragment bit together with opcode 1, text.
        EXPECT_EQ(uint8_t(f[0]), 0x81);
        EXPECT_TRUE(uint8_t(f[1]) & 0x80) << "client frames carry a mask";
        const size_t len7 = uint8_t(f[1]) & 0x7F;
        const size_t len = len7 == 126 ? size_t(uint8_t(f[2])) << 8 | uint8_t(f[3]) : len7;
        EXPECT_EQ(len, c.n);
        if (c.n <= 125) { EXPECT_EQ(len7, c.n); }
        std::string back = f.substr(c.header);
        // The mask is the last four bytes of the header in both length forms, hence header - 4.
        // XOR with it a second time brings the text back.
        for (size_t i = 0; i < back.size(); ++i) back[i] = char(back[i] ^ f[c.header - 4 + (i & 3)]);
        EXPECT_EQ(back, text);
    }
}

TEST(LobbyWs, ReaderTakesWholeFramesAndKeepsTheRest) {
    // One text exactly at the limit and one a byte over it: the first must be delivered, the
    // second skipped without losing the frame behind it.
    const std::string at_limit(kTextFrameMax, 'a'), over(kTextFrameMax + 1, 'b');
    const struct {
        const char* what;
        std::string bytes;
        Drain rc;
        std::vector<std::string> texts;
        // Bytes that must remain in the buffer for the next call. "two" makes a 5-byte frame; cut
        // to 3 bytes, all 3 stay. After a close or a protocol error nothing is kept.
        size_t left;
        size_t pings;
    } cases[] = {
        {"two frames in one segment",
         server_frame(1, "{\"a\":1}") + server_frame(1, "{\"b\":2}"),
         Drain::ok,
         {"{\"a\":1}", "{\"b\":2}"},
         0,
         0},
        {"half a frame waits", server_frame(1, "one") + server_frame(1, "two").substr(0, 3), Drain::ok, {"one"}, 3, 0},
        {"a 16-bit length header split", std::string("\x81\x7e\x01", 3), Drain::ok, {}, 3, 0},
        {"largest text frame delivered", server_frame(1, at_limit), Drain::ok, {at_limit}, 0, 0},
        {"one byte over is dropped", server_frame(1, over) + server_frame(1, "next"), Drain::ok, {"next"}, 0, 0},
        {"ping is answered, not delivered", server_frame(9, "hb") + server_frame(1, "x"), Drain::ok, {"x"}, 0, 1},
        {"binary and pong dropped",
         server_frame(2, "bin") + server_frame(10, "p") + server_frame(1, "y"),
         Drain::ok,
         {"y"},
         0,
         0},
        {"fragmented message skipped whole",
         server_frame(1, "part", false) + server_frame(0, "more", false) + server_frame(0, "end") +
             server_frame(1, "whole"),
         Drain::ok,
         {"whole"},
         0,
         0},
        {"close ends the stream", server_frame(8, "") + server_frame(1, "late"), Drain::closed, {}, 0, 0},
        {"masked server frame", std::string("\x81\x83\x01\x02\x03\x04xyz", 10), Drain::protocol, {}, 0, 0},
        {"64-bit length", std::string("\x81\x7f\0\0\0\0\0\0\0\1", 10), Drain::protocol, {}, 0, 0},
        {"oversized ping", server_frame(9, std::string(126, 'p')), Drain::protocol, {}, 0, 0},
    };
    for (const auto& c : cases) {
        // A fresh buffer for each case, of the size kRecvBufSize. It must be writable, because the
        // reader works in place.
        std::vector<uint8_t> buf(kRecvBufSize);
        ASSERT_LE(c.bytes.size(), buf.size()) << c.what;
        std::memcpy(buf.data(), c.bytes.data(), c.bytes.size());
        // Goes in as the number of bytes held and comes back as the number left over.
        size_t count = c.bytes.size();
        bool frag = false;
        Seen seen;
        EXPECT_EQ(drain(buf.data(), &count, &frag, sink_for(seen)), c.rc) << c.what;
        EXPECT_EQ(seen.texts, c.texts) << c.what;
        EXPECT_EQ(count, c.left) << c.what;
        EXPECT_EQ(seen.pings.size(), c.pings) << c.what;
    }
}

TEST(LobbyWs, HandshakeAnswerIsAcceptedOnlyWhole) {
    const std::string key = "dGhlIHNhbXBsZSBub25jZQ==";
    // The lower-case header name and the two blanks before the value are deliberate: the check
    // must ignore case and skip leading blanks. The frame behind the blank line must not be
    // swallowed.
    const std::string good =
        "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
        "sec-websocket-accept:  s3pPLMBiTxaQ9kYGzzhZRbK+xOo=\r\n\r\n\x81\x02hi";
    size_t body = 0;
    // The last four bytes are the frame, so the longest cut lacks just the final newline of the
    // blank line. Each cut must give 0, wait for more, and not a refusal.
    for (size_t cut = 0; cut < good.size() - 4; ++cut)
        ASSERT_EQ(check_answer(good.data(), cut, key, &body), 0) << "cut at " << cut;
    ASSERT_EQ(check_answer(good.data(), good.size(), key, &body), 1);
    // `body` is the offset of the first byte behind the blank line, where the frame reader has to
    // start.
    EXPECT_EQ(good.substr(body), "\x81\x02hi");
    // From here on the answers are complete but wrong. They must give -1, since 0 would leave the
    // caller waiting for bytes that never come.
    const std::string wrong_status = "HTTP/1.1 200 OK\r\nSec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo=\r\n\r\n";
    EXPECT_EQ(check_answer(wrong_status.data(), wrong_status.size(), key, &body), -1);
    const std::string wrong_accept = "HTTP/1.1 101 x\r\nSec-WebSocket-Accept: AAAAAAAAAAAAAAAAAAAAAAAAAAA=\r\n\r\n";
    EXPECT_EQ(check_answer(wrong_accept.data(), wrong_accept.size(), key, &body), -1);
    const std::string no_accept = "HTTP/1.1 101 x\r\n\r\n";
    EXPECT_EQ(check_answer(no_accept.data(), no_accept.size(), key, &body), -1);
}
