// The debug server's network side: one loopback listener and the I/O thread.
// One request line and one reply per connection. Platform calls live in
// debug_socket.h.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

#include "debug_server_internal.h"
#include "debug_socket.h"

namespace debug_server_detail {

namespace {

constexpr size_t kLineMax = 8191;
constexpr int kSliceMs = 200;  // every wait rechecks io_running this often
constexpr int kReadDeadlineMs = 5000;  // one silent client cannot hold the rest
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

// Reads one line into buf (NUL-terminated, line feed and one carriage return
// cut). False when the client closed, failed, went silent past the deadline
// or the server stopped: such a client gets no reply.
bool read_line(DbgSocket fd, char* buf, size_t* out_len) {
    const uint64_t deadline = now_ms() + kReadDeadlineMs;
    size_t off = 0;
    while (running()) {
        const uint64_t now = now_ms();
        if (now >= deadline) return false;
        const int wait = int(deadline - now < uint64_t(kSliceMs) ? deadline - now : kSliceMs);
        const int r = dbg_sock_wait_readable(fd, wait);
        if (r < 0) return false;
        if (r == 0) continue;
        bool transient = false;
        const long n = dbg_sock_recv(fd, buf + off, kLineMax - off, &transient);
        if (n < 0 && transient) continue;
        if (n <= 0) return false;
        const size_t old = off;
        off += size_t(n);
        buf[off] = 0;
        if (char* lf = static_cast<char*>(std::memchr(buf + old, '\n', off - old))) {
            *lf = 0;
            off = size_t(lf - buf);
        } else if (off < kLineMax) {
            continue;
        }
        if (off > 0 && buf[off - 1] == '\r') buf[--off] = 0;
        *out_len = off;
        return true;
    }
    return false;
}

void serve(DbgSocket fd, char* buf) {
    size_t len = 0;
    if (!read_line(fd, buf, &len)) return;
    if (transport_is_ping(buf, len)) {
        send_all(fd, kPong, sizeof kPong - 1);
        return;
    }
    MdMailboxResult* res = md_owner_mailbox_call(g_server.mailbox, buf, kMailboxWaitMs);
    if (md_mailbox_result_status(res) == morvek::diagnostics::MAILBOX_ANSWERED) {
        if (md_mailbox_result_size(res)) send_all(fd, md_mailbox_result_data(res), md_mailbox_result_size(res));
    } else {
        send_all(fd, kBusy, sizeof kBusy - 1);
    }
    md_mailbox_result_destroy(res);
}

void io_thread_main() {
    dbg_thread_set_name("psx-dbg-io");
    static thread_local char buf[kLineMax + 1];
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
