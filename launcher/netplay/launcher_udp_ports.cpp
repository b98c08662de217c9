// UDP ports for a netplay session: whether one binds on this machine (the
// socket is closed at once, nothing is held), the host's search from 7777
// and the guest's bind in 7778..7809, and the port of an endpoint text.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "launcher_netplay.h"

// Sockets need no start-up on POSIX.
int lqv_net_startup() { return 1; }

int launcher_udp_port_available(int port) {
    if (port < 1 || port > 65535) return 0;
    lqv_net_startup();
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    if (fd < 0) return 0;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_ANY);
    a.sin_port = htons(uint16_t(port));
    const int ok = bind(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) == 0;
    close(fd);
    return ok;
}

int launcher_udp_find_free_port(int start, int span) {
    if (start < 1 || start > 65535) start = 7777;
    if (span <= 0) span = 32;
    for (int i = 0; i < span && start + i <= 65535; ++i)
        if (launcher_udp_port_available(start + i)) return start + i;
    return -1;
}

int launcher_udp_prepare_guest_bind(char* text, size_t size) {
    const int port = launcher_udp_find_free_port(7778, 32);
    if (port < 0 || !text || size < 16) return -1;
    const int n = std::snprintf(text, size, "0.0.0.0:%d", port);
    return n > 0 && size_t(n) < size ? 0 : -1;
}

int launcher_endpoint_port(const char* text) {
    if (!text || !*text) return 7777;
    const char* colon = std::strrchr(text, ':');
    if (!colon || !colon[1]) return 7777;
    long v = 0;
    for (const char* p = colon + 1; *p >= '0' && *p <= '9'; ++p) {
        v = v * 10 + (*p - '0');
        if (v > 65535) return 7777;
    }
    return v >= 1 ? int(v) : 7777;
}

int launcher_endpoint_set_port(char* text, size_t size, int port) {
    if (!text || size < 4 || port < 1 || port > 65535) return -1;
    char host[64];
    const char* colon = std::strrchr(text, ':');
    const size_t n = colon ? size_t(colon - text) : std::strlen(text);
    std::snprintf(host, sizeof host, "%.*s", int(n < 63 ? n : 63), text);
    if (!host[0]) std::snprintf(host, sizeof host, "0.0.0.0");
    const int w = std::snprintf(text, size, "%s:%d", host, port);
    return w > 0 && size_t(w) < size ? 0 : -1;
}
