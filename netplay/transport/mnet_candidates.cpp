// Connection candidates before a match: this machine's IPv4 addresses in a
// ranked list, free UDP ports, an endpoint's port rewritten, and the public
// address learnt from one STUN Binding exchange. Nothing here leaves the
// machine unless an argument or a setting names a host.
#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "mnet_internal.h"

namespace {

// Both settings start empty, which turns off the step that uses them: no route preference, and no
// STUN exchange unless the config names a server.
std::string g_route_probe;
std::string g_stun_host;

// Sort key for one candidate. The address is in host byte order, which the shifts in rank_class
// and dotted depend on.
struct Ranked {
    uint32_t address;
    char name[128];
    int preferred;
    int rank;
};

int rank_class(uint32_t a) {
    if ((a >> 24) == 10 || (a >> 20) == 0xAC1 || (a >> 16) == 0xC0A8) return 0;
    if ((a >> 22) == (0x6440 >> 6)) return 1;  // 100.64.0.0/10
    if ((a >> 16) == 0xA9FE) return 3;
    if ((a >> 24) == 127) return 4;
    return 2;
}

// Drops 0.x.x.x and everything from 224 up (multicast, reserved, broadcast). Loopback passes here
// and is merely ranked last.
bool usable(uint32_t a) { return (a >> 24) != 0 && (a >> 24) < 224; }

void dotted(uint32_t a, char* out, size_t n) {
    std::snprintf(out, n, "%u.%u.%u.%u", a >> 24, a >> 16 & 255, a >> 8 & 255, a & 255);
}

// The local address the kernel would route to the probe address from, or 0.
// connect() on UDP sends nothing.
uint32_t route_preferred() {
    if (g_route_probe.empty()) return 0;
    char host[256];
    uint16_t port = 53;
    MNetAddr addr;
    // Text that does not parse as host:port is taken whole as a host name, with port 53.
    if (mnet_os_parse_hostport(g_route_probe.c_str(), host, sizeof host, &port) != 0) {
        std::snprintf(host, sizeof host, "%s", g_route_probe.c_str());
        port = 53;
    }
    if (mnet_os_resolve_sockaddr(host, port ? port : 53, &addr) != 0) return 0;
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return 0;
    sockaddr_in sa;
    std::memcpy(&sa, addr.bytes, sizeof sa);
    uint32_t out = 0;
    // Connecting makes the kernel choose a route and a source address, which getsockname then
    // reads back. If either call fails, out stays 0, meaning no preference.
    if (::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0) {
        sockaddr_in local{};
        socklen_t sl = sizeof local;
        if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &sl) == 0) out = ntohl(local.sin_addr.s_addr);
    }
    ::close(fd);
    return out;
}

// The preferred address beats every rank, then rank, then numeric address. Entries with equal
// addresses share the first three keys, so they end up adjacent, as the duplicate pass in
// mnet_ipv4_normalize_candidates needs; the name only settles which of them comes first.
int ranked_candidate_compare(const void* pa, const void* pb) {
    const Ranked& a = *static_cast<const Ranked*>(pa);
    const Ranked& b = *static_cast<const Ranked*>(pb);
    if (a.preferred != b.preferred) return a.preferred ? -1 : 1;
    if (a.rank != b.rank) return a.rank < b.rank ? -1 : 1;
    if (a.address != b.address) return a.address < b.address ? -1 : 1;
    return std::strcmp(a.name, b.name);
}

// Returns 0 and fills the outputs only on a valid response. Otherwise: -1 bad bind text, -2 no
// usable server or unresolved host, -3 socket failure, -4 no answer in time, -5 only unusable
// answers, -6 no random bytes, -7 bind failed. It blocks the caller for up to the timeout.
int stun_binding_discover(const MNetExternalIpv4Config* cfg, const char* bind, uint32_t* out_address,
                          uint16_t* out_port) {
    MNetExternalIpv4Config c;
    mnet_external_ipv4_config_init(&c);
    if (cfg) c = *cfg;
    const char* server = c.server && *c.server ? c.server : g_stun_host.c_str();
    uint16_t port = c.port ? c.port : 19302;
    // Zero or negative means 750 ms, and larger requests are capped at 1000 ms, so 5000 becomes
    // 1000.
    int timeout = c.timeout_ms <= 0 ? 750 : c.timeout_ms > 1000 ? 1000 : c.timeout_ms;
    if (!*server) return -2;
    // "host:port" names its own port (one colon: not an IPv6 literal).
    char named_host[256];
    uint16_t named_port = 0;
    const char* colon = std::strchr(server, ':');
    if (colon && colon == std::strrchr(server, ':') &&
        mnet_os_parse_hostport(server, named_host, sizeof named_host, &named_port) == 0 && named_port) {
        server = named_host;
        port = named_port;
    }
    MNetAddr srv;
    if (std::strcmp(server, "0.0.0.0") == 0 || mnet_os_resolve_sockaddr(server, port, &srv) != 0) return -2;
    uint8_t txid[12];
    if (mnet_os_random_bytes(txid, sizeof txid) != 0) return -6;
    uint8_t req[20] = {0x00, 0x01, 0x00, 0x00, 0x21, 0x12, 0xA4, 0x42};
    // The random id fills the request from offset 8. The same bytes go to the parser, which ties a
    // response to this request.
    std::memcpy(req + 8, txid, 12);
    MNetAddr local;
    if (bind && *bind) {
        char host[256];
        uint16_t bport = 0;
        if (mnet_os_parse_hostport(bind, host, sizeof host, &bport) != 0 || bport == 0) return -1;
        if (mnet_os_resolve_sockaddr(host, bport, &local) != 0) return -2;
    } else {
        mnet_os_resolve_sockaddr(nullptr, 0, &local);
    }
    MNetSocket sock = mnet_os_socket_create_dgram();
    if (!mnet_os_socket_valid(sock)) return -3;
    if (bind && *bind) mnet_os_setsockopt_reuseaddr(sock, 1);  // any port is its own
    mnet_os_set_nonblocking(sock);
    if (mnet_os_bind(sock, &local) != 0) {
        mnet_os_socket_destroy(&sock);
        return -7;
    }
    // The deadline counts from here across all resends, so resending never extends the total wait.
    const uint64_t start = mnet_os_monotonic_ms();
    int interval = 250;
    bool malformed = false;
    int result = 1;
    while (mnet_os_monotonic_ms() - start < uint64_t(timeout)) {
        if (mnet_os_sendto(sock, req, sizeof req, &srv) < 0) {
            result = -3;
            break;
        }
        // Reads until the current interval passes quietly, so a stray datagram does not trigger an
        // early resend. The breaks leave only this inner loop; the -3 check after it ends the
        // outer one.
        for (;;) {
            const uint64_t spent = mnet_os_monotonic_ms() - start;
            if (spent >= uint64_t(timeout)) break;
            int wait = int(uint64_t(timeout) - spent);
            if (wait > interval) wait = interval;
            const int r = mnet_os_poll_recv(sock, wait);
            if (r < 0) {
                result = -3;
                break;
            }
            if (r == 0) break;
            uint8_t buf[kMNetMaxDatagram];
            MNetAddr from;
            int wb = 0;
            const int n = mnet_os_recvfrom(sock, buf, sizeof buf, &from, &wb);
            if (n < 0) {
                if (wb) break;
                result = -3;
                break;
            }
            if (std::memcmp(from.bytes, srv.bytes, 8) != 0) continue;  // family, port and address
            uint32_t a = 0;
            uint16_t p = 0;
            const int parsed = mnet_stun_parse_binding_response_ex(buf, n, txid, &a, &p);
            if (parsed == 0) {
                if (out_address) *out_address = a;
                if (out_port) *out_port = p;
                mnet_os_socket_destroy(&sock);
                return 0;
            }
            // A bad answer is remembered but does not stop the wait, since a good one may still
            // arrive. It only turns the final -4 into -5.
            if (parsed < 0) malformed = true;
        }
        if (result == -3) break;
        // Backs off between sends. With 750 ms and no replies: send at 0, wait 250, send again,
        // wait 500, then the deadline ends the loop.
        interval = interval < timeout / 2 ? interval * 2 : timeout;
    }
    mnet_os_socket_destroy(&sock);
    if (result == -3) return -3;
    return malformed ? -5 : -4;
}

}  // namespace

void mnet_set_route_probe_address(const char* text) { g_route_probe = text ? text : ""; }
void mnet_set_stun_host(const char* text) { g_stun_host = text ? text : ""; }

// Filters, sorts and removes duplicates, returning the number of distinct addresses even when that
// exceeds capacity. With five distinct addresses and capacity 3, it writes three and returns 5;
// capacity 0 with a null out just counts. A preferred value of 0 means none.
int mnet_ipv4_normalize_candidates(const MNetIpv4Candidate* list, long long count, uint32_t preferred,
                                   MNetIpv4Interface* out, int capacity) {
    if (count < 0 || count > 2147483647LL || (count > 0 && !list) || (capacity > 0 && !out) || capacity < 0) return -1;
    std::vector<Ranked> kept;
    kept.reserve(size_t(count));
    for (long long i = 0; i < count; ++i) {
        if (!usable(list[i].address)) continue;
        Ranked r{};
        r.address = list[i].address;
        std::memcpy(r.name, list[i].name, sizeof r.name);
        r.name[sizeof r.name - 1] = 0;
        r.preferred = preferred && r.address == preferred;
        r.rank = rank_class(r.address);
        kept.push_back(r);
    }
    if (kept.size() > 1) std::qsort(kept.data(), kept.size(), sizeof(Ranked), ranked_candidate_compare);
    int distinct = 0;
    uint32_t last = 0;
    for (size_t i = 0; i < kept.size(); ++i) {
        // Sorting made duplicates neighbours, so comparing with the previous address is enough.
        // The first one, with the lowest name in strcmp order, is kept.
        if (distinct && kept[i].address == last) continue;
        if (distinct < capacity) {
            dotted(kept[i].address, out[distinct].address, sizeof out[distinct].address);
            std::snprintf(out[distinct].name, sizeof out[distinct].name, "%s", kept[i].name);
        }
        last = kept[i].address;
        ++distinct;
    }
    return distinct;
}

int mnet_ipv4_enumerate(MNetIpv4Interface* out, int capacity) {
    if (capacity < 0 || (capacity > 0 && !out)) return -1;
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) return -1;
    std::vector<MNetIpv4Candidate> raw;
    for (ifaddrs* i = list; i; i = i->ifa_next) {
        // getifaddrs may list an interface with no address, so the null test must come before the
        // family is read.
        if (!i->ifa_addr || i->ifa_addr->sa_family != AF_INET || !(i->ifa_flags & IFF_UP)) continue;
        MNetIpv4Candidate c{};
        c.address = ntohl(reinterpret_cast<const sockaddr_in*>(i->ifa_addr)->sin_addr.s_addr);
        // The name is copied because ifa_name belongs to the list released below.
        std::snprintf(c.name, sizeof c.name, "%s", i->ifa_name && *i->ifa_name ? i->ifa_name : "Unnamed interface");
        raw.push_back(c);
    }
    freeifaddrs(list);
    return mnet_ipv4_normalize_candidates(raw.data(), (long long)raw.size(), route_preferred(), out, capacity);
}

// Tests by binding a throwaway socket on the port. It is closed before returning, so a 1 reserves
// nothing and the caller must still handle its own bind failing.
int mnet_udp_port_available(int port) {
    if (port < 1 || port > 65535) return 0;
    MNetSocket s = mnet_os_socket_create_dgram();
    if (!mnet_os_socket_valid(s)) return 0;
    MNetAddr a;
    mnet_os_resolve_sockaddr(nullptr, uint16_t(port), &a);
    const int ok = mnet_os_bind(s, &a) == 0;
    mnet_os_socket_destroy(&s);
    return ok;
}

int mnet_udp_find_free_port(int start, int span) {
    if (start < 1 || start > 65535) start = 7777;
    if (span <= 0) span = 32;
    // The scan stops at 65535: a start of 65530 with span 32 tries six ports. With both defaults
    // it covers 7777 to 7808.
    for (int p = start; p < start + span && p <= 65535; ++p)
        if (mnet_udp_port_available(p)) return p;
    return -1;
}

int mnet_endpoint_set_port(char* text, size_t size, int port) {
    if (!text || size < 4 || port < 1 || port > 65535) return -1;
    char host[64];
    uint16_t old = 0;
    char parsed[256];
    if (mnet_os_parse_hostport(text, parsed, sizeof parsed, &old) == 0 && parsed[0] && std::strlen(parsed) < 64) {
        std::strcpy(host, parsed);
    } else if (!text[0] || text[0] == ':') {
        std::strcpy(host, "0.0.0.0");
    } else {
        const char* colon = std::strrchr(text, ':');
        size_t n = colon ? size_t(colon - text) : std::strlen(text);
        if (n > 63) n = 63;
        std::memcpy(host, text, n);
        host[n] = 0;
        if (!host[0]) std::strcpy(host, "0.0.0.0");
    }
    char result[80];
    const int n = std::snprintf(result, sizeof result, "%s:%d", host, port);
    if (n < 0 || size_t(n) >= size) return -1;
    std::memcpy(text, result, size_t(n) + 1);
    return 0;
}

// The Binding response reader is the lobby services' (mnet_services.h), so the
// host's port job reads STUN the same way.
int mnet_stun_parse_binding_response(const uint8_t* msg, int len, const uint8_t txid[12], uint32_t* out_address) {
    return mnet_stun_parse_binding_response_ex(msg, len, txid, out_address, nullptr);
}

void mnet_external_ipv4_config_init(MNetExternalIpv4Config* cfg) {
    if (!cfg) return;
    cfg->server = nullptr;
    cfg->port = 19302;
    cfg->timeout_ms = 750;
}

int mnet_external_ipv4_discover(const MNetExternalIpv4Config* cfg, char* out, size_t size) {
    if (!out || !size) return -1;
    // Cleared before the exchange, so a failure leaves an empty string rather than old contents.
    out[0] = 0;
    uint32_t a = 0;
    const int r = stun_binding_discover(cfg, nullptr, &a, nullptr);
    if (r != 0) return r;
    char text[16];
    dotted(a, text, sizeof text);
    if (std::strlen(text) >= size) return -1;
    std::strcpy(out, text);
    return 0;
}

// Unlike the address-only call, this needs a bind text with a nonzero port, because the public
// port reported belongs to that local port. The socket is closed on return, leaving the port for
// the caller to bind.
int mnet_external_udp_endpoint_discover(const MNetExternalIpv4Config* cfg, const char* bind, char* out, size_t size) {
    if (!bind || !*bind || !out || !size) return -1;
    out[0] = 0;
    uint32_t a = 0;
    uint16_t p = 0;
    const int r = stun_binding_discover(cfg, bind, &a, &p);
    if (r != 0) return r;
    char text[16], ep[32];
    dotted(a, text, sizeof text);
    std::snprintf(ep, sizeof ep, "%s:%u", text, unsigned(p));
    if (std::strlen(ep) >= size) return -1;
    std::strcpy(out, ep);
    return 0;
}
