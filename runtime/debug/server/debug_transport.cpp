// The debug server's network side: one loopback listener and the I/O thread.
// One request line and one reply per connection. Platform calls live in
// debug_socket.h.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "debug_server_internal.h"
#include "debug_socket.h"

namespace debug_server_detail {

namespace {

constexpr size_t kLineMax = kTransportLineMax;
constexpr int kSliceMs = 200;  // every wait rechecks io_running this often
constexpr int kReadDeadlineMs = 5000;  // one silent client cannot hold the rest
constexpr int kDrainMs = 2000;
constexpr unsigned kMailboxWaitMs = 30000;
constexpr uint64_t kSendBudgetMs = 15000;
constexpr int kSendTimeoutMs = 2000;
constexpr size_t kSendPiece = 1u << 20;

const char kPong[] = "{\"id\":0,\"ok\":true,\"pong\":true,\"io_thread\":true}\n";
const char kBusy[] = "{\"ok\":false,\"err\":\"emu busy or frozen\"}\n";

uint64_t now_ms() {
    using namespace std::chrono;
    return uint64_t(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

bool running() { return g_server.io_running.load(std::memory_order_acquire) != 0; }

void pause_briefly() { std::this_thread::sleep_for(std::chrono::milliseconds(5)); }

void send_all(DbgSocket fd, const char* data, size_t length) {
    const uint64_t start = now_ms();
    dbg_sock_set_send_timeout(fd, kSendTimeoutMs);
    size_t sent = 0;
    while (sent < length && now_ms() - start <= kSendBudgetMs) {
        const size_t piece = length - sent < kSendPiece ? length - sent : kSendPiece;
        bool transient = false;
        const long n = dbg_sock_send(fd, data + sent, piece, &transient);
        if (n < 0 && transient) continue;
        if (n <= 0) break;  // peer gone or timed out: the rest is dropped
        sent += size_t(n);
    }
    g_server.tcp_stall_ms.fetch_add(now_ms() - start, std::memory_order_relaxed);
}

// The request id of a line that was never parsed: the first "id" key's
// number, 0 when there is none.
int loose_id(const char* line) {
    const char* p = std::strstr(line, "\"id\"");
    if (!p) return 0;
    p += 4;
    while (*p == ' ' || *p == ':') ++p;
    if (*p == '"') ++p;
    if (!((*p >= '0' && *p <= '9') || *p == '-')) return 0;
    const long v = std::strtol(p, nullptr, 10);
    return v > INT32_MAX ? INT32_MAX : v < INT32_MIN ? INT32_MIN : int(v);
}

// Unread input makes the close a reset, which can throw away the reply the
// client has not read yet. End our side and read the rest away first, for a
// bounded time.
void drain_before_close(DbgSocket fd, char* buf) {
    dbg_sock_shutdown_send(fd);
    const uint64_t deadline = now_ms() + kDrainMs;
    while (running()) {
        const uint64_t now = now_ms();
        if (now >= deadline) return;
        const int r = dbg_sock_wait_readable(fd, int(deadline - now < uint64_t(kSliceMs) ? deadline - now : kSliceMs));
        if (r < 0) return;
        if (r == 0) continue;
        bool transient = false;
        const long n = dbg_sock_recv(fd, buf, kLineMax, &transient);
        if (n < 0 && transient) continue;
        if (n <= 0) return;
    }
}

void serve(DbgSocket fd, char* buf) {
    size_t len = 0;
    bool extra = false;
    const TransportLineRead got = transport_read_line(fd, buf, &len, &extra);
    if (got == TransportLineRead::none) return;
    if (got == TransportLineRead::too_long) {
        // A cut line could run a command on half its data: refuse it whole.
        char reply[96];
        const int n = std::snprintf(reply, sizeof reply, "{\"id\":%d,\"ok\":false,\"error\":\"%s\"}\n", loose_id(buf),
                                    "request line too long");
        send_all(fd, reply, size_t(n));
    } else if (transport_is_ping(buf, len)) {
        send_all(fd, kPong, sizeof kPong - 1);
    } else {
        MdMailboxResult* res = md_owner_mailbox_call(g_server.mailbox, buf, kMailboxWaitMs);
        if (md_mailbox_result_status(res) == morvek::diagnostics::MAILBOX_ANSWERED) {
            if (md_mailbox_result_size(res)) send_all(fd, md_mailbox_result_data(res), md_mailbox_result_size(res));
        } else {
            send_all(fd, kBusy, sizeof kBusy - 1);
        }
        md_mailbox_result_destroy(res);
    }
    if (extra) drain_before_close(fd, buf);
}

void io_thread_main() {
    dbg_thread_set_name("psx-dbg-io");
    static thread_local char buf[kLineMax + 2];
    while (running()) {
        const int r = dbg_sock_wait_readable(g_server.listen_fd, kSliceMs);
        if (r <= 0) {
            if (r < 0) pause_briefly();
            continue;
        }
        bool transient = false;
        const DbgSocket fd = dbg_sock_accept(g_server.listen_fd, &transient);
        if (fd == kNoSocket) {
            if (!transient) pause_briefly();
            continue;
        }
        serve(fd, buf);
        dbg_sock_close(fd);
        g_server.replies_sent.fetch_add(1, std::memory_order_release);
    }
}

}  // namespace

TransportLineRead transport_read_line(DbgSocket fd, char* buf, size_t* out_len, bool* extra) {
    const uint64_t deadline = now_ms() + kReadDeadlineMs;
    size_t off = 0;
    while (running()) {
        const uint64_t now = now_ms();
        if (now >= deadline) return TransportLineRead::none;
        const int wait = int(deadline - now < uint64_t(kSliceMs) ? deadline - now : kSliceMs);
        const int r = dbg_sock_wait_readable(fd, wait);
        if (r < 0) return TransportLineRead::none;
        if (r == 0) continue;
        bool transient = false;
        const long n = dbg_sock_recv(fd, buf + off, kLineMax + 1 - off, &transient);
        if (n < 0 && transient) continue;
        if (n <= 0) return TransportLineRead::none;
        const size_t old = off;
        off += size_t(n);
        buf[off] = 0;
        char* lf = static_cast<char*>(std::memchr(buf + old, '\n', off - old));
        if (!lf) {
            if (off <= kLineMax) continue;
            *out_len = off;
            *extra = true;
            return TransportLineRead::too_long;
        }
        *extra = lf + 1 < buf + off;
        *lf = 0;
        off = size_t(lf - buf);
        if (off > 0 && buf[off - 1] == '\r') buf[--off] = 0;
        *out_len = off;
        return TransportLineRead::line;
    }
    return TransportLineRead::none;
}

bool transport_is_ping(const char* line, size_t length) {
    // Cheap pre-test before parsing: most requests are not pings.
    if (!std::memchr(line, 'p', length)) return false;
    const Json j = Json::parse(line, line + length, nullptr, false);
    if (!j.is_object()) return false;
    const auto it = j.find("cmd");
    return it != j.end() && it->is_string() && it->get_ref<const std::string&>() == "ping";
}

bool transport_open(int port) {
    if (port > 0) g_server.port = port;
    g_server.listen_err = 0;
    const char* stage = "";
    const DbgSocket fd = dbg_sock_listen_loopback(g_server.port, 16, &g_server.listen_err, &stage);
    if (fd == kNoSocket) {
        if (std::strcmp(stage, "bind") == 0) std::printf("psxmorvek: debug server bind(%d) FAILED\n", g_server.port);
        else if (std::strcmp(stage, "listen") != 0) std::printf("psxmorvek: debug server %s FAILED\n", stage);
        return false;
    }
    g_server.listen_fd = fd;
    std::printf("psxmorvek: debug server LISTENING on 127.0.0.1:%d\n", g_server.port);
    std::fflush(stdout);
    return true;
}

void transport_start_io() {
    g_server.io_running.store(1, std::memory_order_release);
    try {
        g_server.io_thread = std::thread(io_thread_main);
    } catch (...) { g_server.io_running.store(0, std::memory_order_release); }
}

void transport_stop() {
    g_server.io_running.store(0, std::memory_order_release);
    if (g_server.mailbox) md_owner_mailbox_stop(g_server.mailbox);
    if (g_server.io_thread.joinable()) g_server.io_thread.join();
    dbg_sock_close(g_server.listen_fd);
    g_server.listen_fd = kNoSocket;
}

}  // namespace debug_server_detail
