// The debug transport's sockets on POSIX.
#ifndef _WIN32

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "debug_socket.h"

namespace debug_server_detail {

// Each failure path copies errno before close(), which may overwrite it, and leaves no descriptor
// open.
DbgSocket dbg_sock_listen_loopback(int port, int backlog, int* err, const char** stage) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        *err = errno;
        *stage = "socket()";
        return kNoSocket;
    }
    // Linux never lets two listeners share a port; this only allows a
    // restart while old connections linger in TIME_WAIT.
    const int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);  // never any other address
    if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        *err = errno;
        *stage = "bind";
        close(fd);
        return kNoSocket;
    }
    // accept_all calls accept until nothing waits, so a blocking listener would hang the I/O
    // thread there. A failing fcntl is reported under the "listen" stage too.
    if (listen(fd, backlog) != 0 || fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK) != 0) {
        *err = errno;
        *stage = "listen";
        close(fd);
        return kNoSocket;
    }
    return fd;
}

DbgSocket dbg_sock_accept(DbgSocket listener, bool* transient) {
    // accept4 never hands the listener's O_NONBLOCK to the new socket.
    const int fd = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    *transient = fd < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR);
    return fd < 0 ? kNoSocket : fd;
}

bool dbg_sock_set_nonblocking(DbgSocket s) {
    const int flags = fcntl(s, F_GETFL);
    return flags >= 0 && fcntl(s, F_SETFL, flags | O_NONBLOCK) == 0;
}

int dbg_sock_poll(DbgPollItem* items, size_t count, int timeout_ms) {
    constexpr size_t kMax = 64;
    // Items past the 64th are not polled and keep their old result fields. The transport passes at
    // most 32: 32 connections, or up to 31 and the listener.
    if (count > kMax) count = kMax;
    pollfd p[kMax];
    for (size_t i = 0; i < count; ++i)
        p[i] = {items[i].s, short((items[i].want_read ? POLLIN : 0) | (items[i].want_write ? POLLOUT : 0)), 0};
    const int r = ::poll(p, nfds_t(count), timeout_ms);
    // An interrupted wait returns before the result fields are written, so they hold whatever the
    // caller put there.
    if (r < 0) return errno == EINTR ? 0 : -1;
    for (size_t i = 0; i < count; ++i) {
        items[i].readable = (p[i].revents & POLLIN) != 0;
        items[i].writable = (p[i].revents & POLLOUT) != 0;
        // poll reports these three without being asked. POLLHUP can come together with POLLIN, so
        // an item may be both readable and failed, with data still to read.
        items[i].failed = (p[i].revents & (POLLERR | POLLHUP | POLLNVAL)) != 0;
    }
    return r;
}

// n must be above 0, since a zero-length read also returns 0 and would look like a closed peer.
// read_some keeps to this: at most 8191 bytes are held, leaving 8192 - 8191 = 1.
long dbg_sock_recv(DbgSocket s, char* buf, size_t n, bool* transient) {
    const ssize_t r = recv(s, buf, n, 0);
    *transient = r < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK);
    return long(r);
}

// May take fewer than n bytes; write_some advances by the result and sends the rest later.
long dbg_sock_send(DbgSocket s, const char* data, size_t n, bool* transient) {
    const ssize_t r = send(s, data, n, MSG_NOSIGNAL);  // a vanished peer is an error, not SIGPIPE
    *transient = r < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK);
    return long(r);
}

void dbg_sock_close(DbgSocket s) {
    if (s != kNoSocket) close(s);
}

void dbg_sock_shutdown_send(DbgSocket s) {
    // Receiving still works afterwards, which the draining phase relies on.
    if (s != kNoSocket) shutdown(s, SHUT_WR);
}

// Linux allows 15 characters plus the NUL; a longer name is refused and the old one stays.
// "psx-dbg-call" has 12.
void dbg_thread_set_name(const char* name) { pthread_setname_np(pthread_self(), name); }

}  // namespace debug_server_detail

#endif  // !_WIN32
