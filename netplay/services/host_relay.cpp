// The host relay: on a room's host it runs the port job and reports the
// public endpoint it found; on a guest it probes the host's endpoint with
// numbered datagrams and reports whether the direct path works, so the
// lobby can relay the match when it does not.
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "mnet_services.h"

// `next` is the time in milliseconds before which nothing more is sent; 0 means nothing has been
// sent yet.
struct MNetHostProbe {
    int fd = -1;
    sockaddr_in host{};
    std::string request, answer;
    int attempts = 0, max_attempts = 6;
    uint64_t next = 0;
};

// On success the caller owns *out and frees it with mnet_host_probe_close; on failure *out is
// null. The name lookup can block the calling thread.
int mnet_host_probe_open(MNetHostProbe** out, const char* endpoint, int attempts) {
    if (!out) return -1;
    *out = nullptr;
    if (!endpoint) return -1;
    const char* colon = std::strrchr(endpoint, ':');
    if (!colon || colon == endpoint) return -1;
    const long port = std::strtol(colon + 1, nullptr, 10);
    // strtol gives 0 when no digits follow the colon, so this range test rejects that case too.
    if (port < 1 || port > 65535) return -1;
    const std::string host(endpoint, size_t(colon - endpoint));
    addrinfo hints{};
    // Asking for IPv4 only is what makes the copy into a sockaddr_in below valid.
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* res = nullptr;
    if (getaddrinfo(host.c_str(), nullptr, &hints, &res) != 0 || !res) return -1;
    auto* p = new (std::nothrow) MNetHostProbe();
    if (!p) {
        freeaddrinfo(res);
        return -1;
    }
    std::memcpy(&p->host, res->ai_addr, sizeof p->host);
    freeaddrinfo(res);
    p->host.sin_port = htons(uint16_t(port));
    uint32_t n = 0;
    // The socket must be non-blocking, or the receive loop in the pump would hang once the queue
    // is empty.
    p->fd = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (p->fd < 0 || getrandom(&n, sizeof n, 0) != sizeof n) {
        mnet_host_probe_close(&p);
        return -1;
    }
    // The random number ties an answer to this probe, so a late reply to an earlier one does not
    // count.
    p->request = "VINDO_HOSTPROBE1 " + std::to_string(n);
    p->answer = "VINDO_HOSTPROBE1_ACK " + std::to_string(n);
    p->max_attempts = attempts > 0 ? attempts : 6;
    *out = p;
    return 0;
}

// Returns 1 once answered, 0 while waiting and -1 when the attempts are used up.
int mnet_host_probe_pump(MNetHostProbe* p) {
    if (!p) return -1;
    char buf[256];
    ssize_t n;
    // Reads until the queue is empty, dropping datagrams that differ from the expected answer in
    // length or content.
    while ((n = recv(p->fd, buf, sizeof buf, 0)) >= 0)
        if (size_t(n) == p->answer.size() && std::memcmp(buf, p->answer.data(), size_t(n)) == 0) return 1;
    const uint64_t now = mnet_svc_now_ms();
    if (p->next && now < p->next) return 0;
    // Tested after the wait, so the last datagram also gets its 400 ms. Six attempts pumped
    // steadily go out at 0 to 2000 ms and fail at about 2400 ms.
    if (p->attempts >= p->max_attempts) return -1;
    sendto(p->fd, p->request.data(), p->request.size(), 0, reinterpret_cast<sockaddr*>(&p->host), sizeof p->host);
    ++p->attempts;
    p->next = now + 400;
    return 0;
}

void mnet_host_probe_close(MNetHostProbe** p) {
    if (!p || !*p) return;
    if ((*p)->fd >= 0) close((*p)->fd);
    delete *p;
    *p = nullptr;
}

// `job` serves the host role and `probe` the guest role; update() drops the one that the current
// role does not use.
struct MNetHostRelay {
    MNetHostPort* job = nullptr;
    MNetHostProbe* probe = nullptr;
    uint64_t retry_at = 0;
    uint64_t next_probe = 0;
    MNetHostRelayStatus st{};
};

namespace {

void clear_guest(MNetHostRelay* r) {
    mnet_host_probe_close(&r->probe);
    r->st.probing = 0;
    r->st.probed[0] = 0;
    r->st.path[0] = 0;
    r->next_probe = 0;
}

}  // namespace

MNetHostRelay* mnet_host_relay_create() { return new (std::nothrow) MNetHostRelay(); }

// Meant to be called repeatedly, each call moving the work one step. st.mode becomes 0 when
// disabled, 1 as host and 2 as guest.
void mnet_host_relay_update(MNetHostRelay* r, const MNetHostRelayConfig* c) {
    if (!r || !c) return;
    const uint64_t now = mnet_svc_now_ms();
    if (!c->enabled) {
        mnet_host_port_release(&r->job);
        clear_guest(r);
        r->st.mode = 0;
        return;
    }
    if (c->host) {
        r->st.mode = 1;
        clear_guest(r);
        if (!r->job) {
            if (now < r->retry_at) return;
            const int rc = mnet_host_port_open(&r->job, c->game_port, c->stun_server, 1, c->targets);
            if (rc != 0) {
                r->st.port = {};
                std::snprintf(r->st.port.message, sizeof r->st.port.message, "UDP port %u is in use; retrying.",
                              unsigned(c->game_port));
                // The open is tried again after five seconds instead of on each update.
                r->retry_at = now + 5000;
                return;
            }
        }
        mnet_host_port_pump(r->job);
        mnet_host_port_status(r->job, &r->st.port);
        // `reported` changes only when send returns 0, so a failed send is repeated on the next
        // update and an accepted endpoint is not sent twice in a row.
        if (r->st.port.done && r->st.port.endpoint[0] && std::strcmp(r->st.port.endpoint, r->st.reported) != 0 &&
            c->send) {
            char msg[160];
            std::snprintf(msg, sizeof msg, "{\"op\":\"set_host_endpoint\",\"host_endpoint\":\"%s\"}",
                          r->st.port.endpoint);
            if (c->send(msg, c->user) == 0)
                std::snprintf(r->st.reported, sizeof r->st.reported, "%s", r->st.port.endpoint);
        }
        return;
    }
    r->st.mode = 2;
    mnet_host_port_release(&r->job);
    // Forgetting the reported endpoint makes a later turn as host announce it again, even if
    // unchanged.
    r->st.reported[0] = 0;
    const char* ep = c->host_endpoint;
    if (!ep || !*ep) {
        clear_guest(r);
        return;
    }
    // Compares only as many bytes as `probed` can hold; otherwise an endpoint stored cut would
    // look new on every update and restart the probe.
    if (std::strncmp(ep, r->st.probed, sizeof r->st.probed - 1) != 0) {
        clear_guest(r);
        std::snprintf(r->st.probed, sizeof r->st.probed, "%s", ep);
        r->next_probe = now;
    }
    if (!r->probe && now >= r->next_probe) {
        if (mnet_host_probe_open(&r->probe, ep, 6) != 0) {
            // An endpoint that cannot be opened sends no path report and is tried again after 20
            // seconds.
            r->next_probe = now + 20000;
        } else {
            r->st.probing = 1;
        }
    }
    if (!r->probe) return;
    const int res = mnet_host_probe_pump(r->probe);
    if (!res) return;
    mnet_host_probe_close(&r->probe);
    r->st.probing = 0;
    const char* path = res > 0 ? "direct" : "fail";
    if (c->send) {
        char msg[64];
        std::snprintf(msg, sizeof msg, "{\"op\":\"path_report\",\"path\":\"%s\"}", path);
        // The path is recorded only once the lobby has been told, so the status does not run ahead
        // of the report.
        if (c->send(msg, c->user) == 0) {
            std::snprintf(r->st.path, sizeof r->st.path, "%s", path);
            ++r->st.path_reports;
        }
    }
    // A working path is checked again after 45 seconds, a failed one after 20.
    r->next_probe = now + (res > 0 ? 45000 : 20000);
}

void mnet_host_relay_status(const MNetHostRelay* r, MNetHostRelayStatus* out) {
    if (out) *out = r ? r->st : MNetHostRelayStatus{};
}

// Closes both sockets' owners but keeps the other status fields and timers, unlike
// mnet_host_relay_leave.
void mnet_host_relay_release_port(MNetHostRelay* r) {
    if (!r) return;
    mnet_host_port_release(&r->job);
    mnet_host_probe_close(&r->probe);
    r->st.probing = 0;
}

void mnet_host_relay_leave(MNetHostRelay* r) {
    if (!r) return;
    mnet_host_port_unmap_release(&r->job);
    mnet_host_probe_close(&r->probe);
    // Clearing the whole status, with `reported` and `probed`, makes the next room start from
    // nothing.
    r->st = {};
    r->retry_at = r->next_probe = 0;
}

void mnet_host_relay_destroy(MNetHostRelay** r) {
    if (!r || !*r) return;
    mnet_host_relay_leave(*r);
    delete *r;
    *r = nullptr;
}

// Acts only on a guest with a recorded path and no probe running. Zeroing next_probe lets the next
// update probe and report at once instead of waiting out the 45 or 20 seconds.
void mnet_host_relay_path_cleared(MNetHostRelay* r) {
    if (!r || r->st.mode != 2 || r->probe || !r->st.path[0]) return;
    r->st.path[0] = 0;
    r->next_probe = 0;
}
