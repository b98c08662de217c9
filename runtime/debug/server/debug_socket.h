// The debug transport's sockets: one small layer over BSD sockets (POSIX)
// and Winsock (Windows), so the transport itself has no platform code. No
// call throws or raises a signal; errors come back as the platform's error
// number (errno or WSAGetLastError).
#pragma once

#include <cstddef>
#include <cstdint>

namespace debug_server_detail {

#ifdef _WIN32
using DbgSocket = uintptr_t;  // SOCKET
#else
using DbgSocket = int;
#endif
// INVALID_SOCKET on Windows, -1 on POSIX.
constexpr DbgSocket kNoSocket = DbgSocket(-1);

// A listener on 127.0.0.1:port only, non-blocking, never inherited by child
// processes and never sharing its port with another listener. kNoSocket
// with *err set on failure; `stage` names the call that failed.
DbgSocket dbg_sock_listen_loopback(int port, int backlog, int* err, const char** stage);
// One pending connection, blocking (see dbg_sock_set_nonblocking), not inherited. kNoSocket when none
// waits; *transient tells a retry-worthy condition from a real error.
DbgSocket dbg_sock_accept(DbgSocket listener, bool* transient);
// Puts a socket in non-blocking mode: recv and send then return at once,
// transient when they would wait. false on failure.
bool dbg_sock_set_nonblocking(DbgSocket s);
// One socket of a dbg_sock_poll set: what it waits for, and what it got
// (`failed` for a closed, reset or broken peer; the next call says which).
struct DbgPollItem {
    DbgSocket s = kNoSocket;
    bool want_read = false, want_write = false;
    bool readable = false, writable = false, failed = false;
};
// Waits on every item at once: the number that got something, 0 on time-out
// or interruption, -1 on error.
int dbg_sock_poll(DbgPollItem* items, size_t count, int timeout_ms);
// Bytes moved, 0 when the peer closed (recv), negative on error; *transient
// set for an interrupted or would-block call worth repeating.
long dbg_sock_recv(DbgSocket s, char* buf, size_t n, bool* transient);
long dbg_sock_send(DbgSocket s, const char* data, size_t n, bool* transient);
void dbg_sock_close(DbgSocket s);
// Ends the sending side: the peer reads the reply and then end of stream.
void dbg_sock_shutdown_send(DbgSocket s);
// Names the calling thread for debuggers and profilers (best effort).
void dbg_thread_set_name(const char* name);

}  // namespace debug_server_detail
