// The debug transport's sockets on Windows (Winsock 2).
#ifdef _WIN32

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef _WIN32_WINNT
#define _WIN32_WINNT 0x0601  // WSAPoll and WSA_FLAG_NO_HANDLE_INHERIT: Windows 7 SP1 on
#endif
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

#include <climits>

#include "debug_socket.h"

namespace debug_server_detail {

namespace {

// Winsock is started once for the process and left running: other threads
// may still hold sockets while the server stops.
int startup_error() {
    static const int err = [] {
        WSADATA data;
        return WSAStartup(MAKEWORD(2, 2), &data);
    }();
    return err;
}

bool transient_error(int e) { return e == WSAEWOULDBLOCK || e == WSAEINTR || e == WSAEINPROGRESS; }

void not_inherited(SOCKET s) { SetHandleInformation(reinterpret_cast<HANDLE>(s), HANDLE_FLAG_INHERIT, 0); }

}  // namespace

DbgSocket dbg_sock_listen_loopback(int port, int backlog, int* err, const char** stage) {
    if (const int e = startup_error()) {
        *err = e;
        *stage = "WSAStartup";
        return kNoSocket;
    }
    const SOCKET s =
        WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
    if (s == INVALID_SOCKET) {
        *err = WSAGetLastError();
        *stage = "socket()";
        return kNoSocket;
    }
    // Windows' SO_REUSEADDR would let another program bind the same port and
    // take connections meant for this one; exclusive use forbids that.
    const BOOL on = TRUE;
    setsockopt(s, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&on), int(sizeof on));
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(u_short(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);  // never any other address
    if (bind(s, reinterpret_cast<const sockaddr*>(&a), int(sizeof a)) == SOCKET_ERROR) {
        *err = WSAGetLastError();
        *stage = "bind";
        closesocket(s);
        return kNoSocket;
    }
    u_long nonblocking = 1;
    if (listen(s, backlog) == SOCKET_ERROR || ioctlsocket(s, FIONBIO, &nonblocking) == SOCKET_ERROR) {
        *err = WSAGetLastError();
        *stage = "listen";
        closesocket(s);
        return kNoSocket;
    }
    return DbgSocket(s);
}

DbgSocket dbg_sock_accept(DbgSocket listener, bool* transient) {
    const SOCKET s = accept(SOCKET(listener), nullptr, nullptr);
    if (s == INVALID_SOCKET) {
        *transient = transient_error(WSAGetLastError());
        return kNoSocket;
    }
    *transient = false;
    not_inherited(s);
    // An accepted socket inherits the listener's non-blocking mode; hand it
    // out blocking, as on POSIX, and let the caller choose.
    u_long blocking = 0;
    ioctlsocket(s, FIONBIO, &blocking);
    return DbgSocket(s);
}

bool dbg_sock_set_nonblocking(DbgSocket s) {
    u_long nonblocking = 1;
    return ioctlsocket(SOCKET(s), FIONBIO, &nonblocking) != SOCKET_ERROR;
}

int dbg_sock_poll(DbgPollItem* items, size_t count, int timeout_ms) {
    constexpr size_t kMax = 64;
    if (count > kMax) count = kMax;
    WSAPOLLFD p[kMax];
    for (size_t i = 0; i < count; ++i) {
        p[i] = {};
        p[i].fd = SOCKET(items[i].s);
        p[i].events = SHORT((items[i].want_read ? POLLRDNORM : 0) | (items[i].want_write ? POLLWRNORM : 0));
    }
    const int r = WSAPoll(p, ULONG(count), timeout_ms);
    if (r == SOCKET_ERROR) return transient_error(WSAGetLastError()) ? 0 : -1;
    for (size_t i = 0; i < count; ++i) {
        items[i].readable = (p[i].revents & POLLRDNORM) != 0;
        items[i].writable = (p[i].revents & POLLWRNORM) != 0;
        items[i].failed = (p[i].revents & (POLLERR | POLLHUP | POLLNVAL)) != 0;
    }
    return r;
}

long dbg_sock_recv(DbgSocket s, char* buf, size_t n, bool* transient) {
    const int len = n > size_t(INT_MAX) ? INT_MAX : int(n);
    const int r = recv(SOCKET(s), buf, len, 0);
    *transient = r == SOCKET_ERROR && transient_error(WSAGetLastError());
    return r == SOCKET_ERROR ? -1 : long(r);
}

long dbg_sock_send(DbgSocket s, const char* data, size_t n, bool* transient) {
    // Winsock raises no signal for a vanished peer; the call just fails.
    const int len = n > size_t(INT_MAX) ? INT_MAX : int(n);
    const int r = send(SOCKET(s), data, len, 0);
    *transient = r == SOCKET_ERROR && transient_error(WSAGetLastError());
    return r == SOCKET_ERROR ? -1 : long(r);
}

void dbg_sock_close(DbgSocket s) {
    if (s != kNoSocket) closesocket(SOCKET(s));
}

void dbg_sock_shutdown_send(DbgSocket s) {
    if (s != kNoSocket) shutdown(SOCKET(s), SD_SEND);
}

void dbg_thread_set_name(const char* name) {
    // SetThreadDescription exists from Windows 10 1607; look it up so older
    // systems still run.
    using SetDescription = HRESULT(WINAPI*)(HANDLE, PCWSTR);
    const HMODULE k = GetModuleHandleW(L"kernel32.dll");
    const auto fn = k ? reinterpret_cast<SetDescription>(GetProcAddress(k, "SetThreadDescription")) : nullptr;
    if (!fn || !name) return;
    wchar_t wide[64];
    size_t i = 0;
    for (; name[i] && i + 1 < sizeof wide / sizeof wide[0]; ++i) wide[i] = wchar_t(static_cast<unsigned char>(name[i]));
    wide[i] = 0;
    fn(GetCurrentThread(), wide);
}

}  // namespace debug_server_detail

#endif  // _WIN32
