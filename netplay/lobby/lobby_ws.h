// WebSocket framing and the opening handshake for the lobby connection: pure
// functions over caller buffers, so the connection code and the fuzz target
// share one reader.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace lobby_ws {

constexpr size_t kRecvBufSize = 17823;  // raw frame bytes held after the handshake
constexpr size_t kTextFrameMax = 17806;  // largest server text payload handed on
constexpr size_t kWriteMax = 65535;  // no 64-bit length form is written
constexpr size_t kHandshakeMax = 4095;  // server answer up to its blank line
constexpr size_t kControlMax = 125;  // RFC 6455 control frame payload limit
constexpr int kDefaultPort = 8765;
constexpr int kDefaultTlsPort = 443;

void sha1(const void* data, size_t len, uint8_t out[20]);
std::string base64(const uint8_t* data, size_t len);
// Sec-WebSocket-Accept for a key; empty when the key is 92 characters or more.
std::string accept_key(const std::string& key);

struct Url {
    bool tls = false;
    std::string host;  // at most 127 characters
    int port = kDefaultPort;
    std::string path = "/";  // at most 127 characters
};
// "ws://", "wss://" or no scheme. -1 for any other scheme or an empty host.
int parse_url(const char* url, Url* out);

std::string upgrade_request(const Url& u, const std::string& key);
// Scans a server answer: 0 while the blank line is not in, 1 accepted, -1
// refused. *body_at gets the offset of the first byte after the blank line.
int check_answer(const char* buf, size_t len, const std::string& key, size_t* body_at);

// One client frame (FIN, masked with `mask`) of opcode `op`; empty when the
// payload is over kWriteMax.
std::string encode_frame(uint8_t op, const void* payload, size_t len, const uint8_t mask[4]);

enum class Drain { ok, closed, protocol };
struct Sink {
    void* ctx;
    void (*text)(void* ctx, const char* text, size_t len);
    void (*ping)(void* ctx, const uint8_t* payload, size_t len);  // answer with a pong
};
// Takes every complete frame from the front of buf, moving what is left to
// the front. Text frames of at most kTextFrameMax bytes go to the sink (NUL
// terminated); longer ones, binary, pong and fragmented messages are dropped.
// A close frame gives `closed`; a masked server frame, a 64-bit length or a
// control frame over 125 bytes gives `protocol` (the connection is dropped).
// `in_fragment` carries a fragmented message being skipped across calls.
Drain drain(uint8_t* buf, size_t* count, bool* in_fragment, const Sink& sink);
// The payload length the frame at the front of buf declares (its 16- or
// 64-bit form read when its bytes are in); 0 while its header is not.
uint64_t declared_length(const uint8_t* buf, size_t count);

}  // namespace lobby_ws
