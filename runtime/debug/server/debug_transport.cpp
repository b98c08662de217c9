// The debug server's network side: one loopback listener and the I/O thread.
// One request line and one reply per connection.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>

#include "debug_server_internal.h"

namespace debug_server_detail {

namespace {

constexpr size_t kLineMax = 8191;
constexpr int kSliceMs = 200;  // every wait rechecks io_running this often
constexpr int kReadDeadlineMs = 5000;  // one silent client cannot hold the rest
constexpr unsigned kMailboxWaitMs = 30000;
constexpr uint64_t kSendBudgetMs = 15000;
constexpr size_t kSendPiece = 1u << 20;

const char kPong[] = "{\"id\":0,\"ok\":true,\"pong\":true,\"io_thread\":true}\n";
const char kBusy[] = "{\"ok\":false,\"err\":\"emu busy or frozen\"}\n";

uint64_t now_ms() {
    using namespace std::chrono;
    return uint64_t(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

bool running() { return S.io_running.load(std::memory_order_acquire) != 0; }

void send_all(int fd, const char* data, size_t length) {
    const uint64_t start = now_ms();
    timeval tv{2, 0};
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    size_t sent = 0;
    while (sent < length && now_ms() - start <= kSendBudgetMs) {
        const size_t piece = length - sent < kSendPiece ? length - sent : kSendPiece;
        const ssize_t n = send(fd, data + sent, piece, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;  // peer gone or timed out: the rest is dropped
        sent += size_t(n);
    }
    S.tcp_stall_ms.fetch_add(now_ms() - start, std::memory_order_relaxed);
}

// Reads one line into buf (NUL-terminated, line feed and one carriage return
// cut). False when the client closed, failed, went silent past the deadline
// or the server stopped: such a client gets no reply.
bool read_line(int fd, char* buf, size_t* out_len) {
    const uint64_t deadline = now_ms() + kReadDeadlineMs;
    size_t off = 0;
    while (running()) {
        const uint64_t now = now_ms();
        if (now >= deadline) return false;
        const int wait = int(deadline - now < uint64_t(kSliceMs) ? deadline - now : kSliceMs);
        pollfd p{fd, POLLIN, 0};
        const int r = ::poll(&p, 1, wait);
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) return false;
        if (r == 0) continue;
        const ssize_t n = recv(fd, buf + off, kLineMax - off, 0);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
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

void serve(int fd, char* buf) {
    size_t len = 0;
    if (!read_line(fd, buf, &len)) return;
    if (transport_is_ping(buf, len)) {
        send_all(fd, kPong, sizeof kPong - 1);
        return;
    }
    MdMailboxResult* res = md_owner_mailbox_call(S.mailbox, buf, kMailboxWaitMs);
    if (md_mailbox_result_status(res) == morvek::diagnostics::MAILBOX_ANSWERED) {
        if (md_mailbox_result_size(res)) send_all(fd, md_mailbox_result_data(res), md_mailbox_result_size(res));
    } else {
        send_all(fd, kBusy, sizeof kBusy - 1);
    }
    md_mailbox_result_destroy(res);
}

void io_thread_main() {
    pthread_setname_np(pthread_self(), "psx-dbg-io");
    static thread_local char buf[kLineMax + 1];
    while (running()) {
        pollfd p{S.listen_fd, POLLIN, 0};
        const int r = ::poll(&p, 1, kSliceMs);
        if (r <= 0) {
            if (r < 0 && errno != EINTR) usleep(5000);
            continue;
        }
        const int fd = accept4(S.listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) usleep(5000);
            continue;
        }
        serve(fd, buf);
        close(fd);
        S.replies_sent.fetch_add(1, std::memory_order_release);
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
    if (port > 0) S.port = port;
    S.listen_err = 0;
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        S.listen_err = errno;
        std::printf("psxmorvek: debug server socket() FAILED\n");
        return false;
    }
    // Linux never lets two listeners share a port; this only allows a
    // restart while old connections linger in TIME_WAIT.
    const int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(S.port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);  // never any other address
    if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        S.listen_err = errno;
        std::printf("psxmorvek: debug server bind(%d) FAILED\n", S.port);
        close(fd);
        return false;
    }
    if (listen(fd, 16) != 0 || fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK) != 0) {
        S.listen_err = errno;
        close(fd);
        return false;
    }
    S.listen_fd = fd;
    std::printf("psxmorvek: debug server LISTENING on 127.0.0.1:%d\n", S.port);
    std::fflush(stdout);
    return true;
}

void transport_start_io() {
    S.io_running.store(1, std::memory_order_release);
    try {
        S.io_thread = std::thread(io_thread_main);
    } catch (...) { S.io_running.store(0, std::memory_order_release); }
}

void transport_stop() {
    S.io_running.store(0, std::memory_order_release);
    if (S.mailbox) md_owner_mailbox_stop(S.mailbox);
    if (S.io_thread.joinable()) S.io_thread.join();
    if (S.listen_fd >= 0) close(S.listen_fd);
    S.listen_fd = -1;
}

}  // namespace debug_server_detail
