// The host's port job: bind the game's UDP port, then try a UPnP gateway
// mapping, a NAT-PMP mapping and a STUN Binding from the game port, in that
// order, to learn the public endpoint. Non-blocking, one step a pump; the
// game socket answers the guests' reachability probes until release (at
// most 10 answers a second to one source, so the port is no reflector).
#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "mnet_services.h"
#include "psx_host_options.h"

namespace {

constexpr char kProbe[] = "VINDO_HOSTPROBE1 ";
constexpr char kProbeAck[] = "VINDO_HOSTPROBE1_ACK ";

int udp_socket() { return socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0); }

bool to_addr(const char* host, uint16_t port, sockaddr_in* out) {
    *out = {};
    out->sin_family = AF_INET;
    out->sin_port = htons(port);
    if (inet_pton(AF_INET, host, &out->sin_addr) == 1) return true;
    addrinfo hints{};
    hints.ai_family = AF_INET;
    addrinfo* res = nullptr;
    if (getaddrinfo(host, nullptr, &hints, &res) != 0 || !res) return false;
    out->sin_addr = reinterpret_cast<sockaddr_in*>(res->ai_addr)->sin_addr;
    freeaddrinfo(res);
    return true;
}

// "host:port" with a port.
bool parse_hostport(const char* text, std::string* host, uint16_t* port) {
    if (!text) return false;
    const char* colon = std::strrchr(text, ':');
    if (!colon || colon == text) return false;
    const long p = std::strtol(colon + 1, nullptr, 10);
    if (p < 1 || p > 65535) return false;
    host->assign(text, size_t(colon - text));
    *port = uint16_t(p);
    return true;
}

bool private_ipv4(const char* host) {
    in_addr a{};
    if (inet_pton(AF_INET, host, &a) != 1) return false;
    const uint32_t v = ntohl(a.s_addr);
    return (v >> 24) == 10 || (v >> 20) == 0xAC1 || (v >> 16) == 0xC0A8 || (v >> 24) == 127;
}

}  // namespace

// Outside the unnamed namespace: MNetHostPort, the header's struct, holds
// one, and a field of a file-local type there draws a linkage warning.
struct PortJobHttp {
    int fd = -1;
    int state = 0;  // 0 idle, 1 connecting, 2 receiving, 3 done, 4 failed
    std::string request, reply;
    size_t sent = 0;
    uint64_t deadline = 0;
    void close_fd() {
        if (fd >= 0) close(fd);
        fd = -1;
    }
};

namespace {

bool http_start(PortJobHttp* h, const std::string& url, const std::string& method, const std::string& action,
                const std::string& body, int timeout_ms) {
    h->close_fd();
    *h = PortJobHttp{};
    if (url.rfind("http://", 0) != 0) return false;
    const std::string rest = url.substr(7);
    const size_t slash = rest.find('/');
    const std::string hp = rest.substr(0, slash);
    const std::string path = slash == std::string::npos ? "/" : rest.substr(slash);
    std::string host = hp;
    uint16_t port = 80;
    const size_t colon = hp.rfind(':');
    if (colon != std::string::npos) {
        host = hp.substr(0, colon);
        port = uint16_t(std::atoi(hp.c_str() + colon + 1));
    }
    if (host.empty() || host.size() > 127 || path.size() > 511 || !port) return false;
    sockaddr_in a;
    if (!to_addr(host.c_str(), port, &a)) return false;
    char head[1024];
    if (method == "GET")
        std::snprintf(head, sizeof head,
                      "GET %s HTTP/1.1\r\nHost: %s:%u\r\nUser-Agent: morvek-net\r\nAccept: text/xml\r\nConnection: "
                      "close\r\n\r\n",
                      path.c_str(), host.c_str(), unsigned(port));
    else
        std::snprintf(head, sizeof head,
                      "POST %s HTTP/1.1\r\nHost: %s:%u\r\nUser-Agent: morvek-net\r\nContent-Type: text/xml; "
                      "charset=\"utf-8\"\r\nSOAPAction: \"%s\"\r\nContent-Length: %u\r\nConnection: close\r\n\r\n",
                      path.c_str(), host.c_str(), unsigned(port), action.c_str(), unsigned(body.size()));
    h->request = std::string(head) + body;
    h->fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (h->fd < 0) return false;
    if (connect(h->fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 && errno != EINPROGRESS) {
        h->close_fd();
        return false;
    }
    h->state = 1;
    h->deadline = mnet_svc_now_ms() + uint64_t(timeout_ms);
    return true;
}

bool headers_done(const std::string& r, size_t* need) {
    const size_t split = r.find("\r\n\r\n");
    if (split == std::string::npos) return false;
    *need = std::string::npos;
    for (size_t at = 0; at < split;) {
        const size_t e = r.find("\r\n", at);
        if (e - at > 15 && strncasecmp(r.c_str() + at, "content-length:", 15) == 0)
            *need = split + 4 + std::strtoul(r.c_str() + at + 15, nullptr, 10);
        at = e + 2;
    }
    return true;
}

// One step; 3 done, 4 failed, else still running.
int http_step(PortJobHttp* h) {
    if (h->state == 1) {
        const ssize_t n = send(h->fd, h->request.data() + h->sent, h->request.size() - h->sent, MSG_NOSIGNAL);
        if (n > 0) h->sent += size_t(n);
        if (n < 0 && errno != EAGAIN && errno != ENOTCONN && errno != EWOULDBLOCK) h->state = 4;
        if (h->sent == h->request.size()) h->state = 2;
    }
    if (h->state == 2) {
        char buf[4096];
        for (;;) {
            const ssize_t n = recv(h->fd, buf, sizeof buf, 0);
            if (n > 0) {
                if (h->reply.size() + size_t(n) > 65535) {
                    h->state = 3;
                    break;
                }
                h->reply.append(buf, size_t(n));
                size_t need = 0;
                if (headers_done(h->reply, &need) && need != std::string::npos && h->reply.size() >= need) {
                    h->state = 3;
                    break;
                }
                continue;
            }
            if (n == 0) {
                size_t need = 0;
                h->state = headers_done(h->reply, &need) ? 3 : 4;
            } else if (errno != EAGAIN && errno != EWOULDBLOCK) {
                h->state = 4;
            }
            break;
        }
    }
    if ((h->state == 1 || h->state == 2) && mnet_svc_now_ms() >= h->deadline) {
        size_t need = 0;
        h->state = headers_done(h->reply, &need) ? 3 : 4;
    }
    if (h->state >= 3) h->close_fd();
    return h->state;
}

}  // namespace

struct MNetHostPort {
    MNetHostPortStatus st{};
    int game = -1, ssdp = -1, pmp = -1;
    PortJobHttp http;
    int state = 0;
    uint64_t deadline = 0;
    int router = 0;
    std::string stun, location, control, service, lan, gateway, external;
    sockaddr_in stun_addr{}, gw_addr{}, ssdp_addr{};
    uint8_t txid[12] = {};
    int stun_sent = 0;
    uint64_t stun_next = 0;
    uint16_t mapped = 0;
    bool by_pmp = false;
    uint16_t pmp_port = 5351;
    // probe answers per source: 10 a second
    struct Rate {
        uint32_t addr;
        uint16_t port;
        uint64_t window;
        int count;
    } rate[16] = {};
};

namespace {

void finish(MNetHostPort* j, const std::string& endpoint, const char* method, const std::string& message) {
    std::snprintf(j->st.endpoint, sizeof j->st.endpoint, "%s", endpoint.c_str());
    std::snprintf(j->st.method, sizeof j->st.method, "%s", method);
    std::snprintf(j->st.message, sizeof j->st.message, "%s", message.c_str());
    std::snprintf(j->st.phase, sizeof j->st.phase, "done");
    j->st.done = 1;
    j->state = 7;
    if (j->ssdp >= 0) close(j->ssdp);
    if (j->pmp >= 0) close(j->pmp);
    j->ssdp = j->pmp = -1;
    j->http.close_fd();
}

void phase(MNetHostPort* j, const char* p) { std::snprintf(j->st.phase, sizeof j->st.phase, "%s", p); }

void begin_stun(MNetHostPort* j) {
    if (j->ssdp >= 0) close(j->ssdp);
    if (j->pmp >= 0) close(j->pmp);
    j->ssdp = j->pmp = -1;
    j->http.close_fd();
    phase(j, "stun");
    j->state = 6;
    std::string host;
    uint16_t port = 0;
    if (!parse_hostport(j->stun.c_str(), &host, &port) || !to_addr(host.c_str(), port, &j->stun_addr) ||
        getrandom(j->txid, sizeof j->txid, 0) != sizeof j->txid) {
        finish(j, "", "", "Could not find a public address for this machine: the lobby server will relay the match.");
        return;
    }
    j->stun_sent = 0;
    j->stun_next = 0;
}

void begin_natpmp(MNetHostPort* j) {
    if (j->ssdp >= 0) close(j->ssdp);
    j->ssdp = -1;
    j->http.close_fd();
    if (!j->router) return begin_stun(j);
    phase(j, "nat-pmp");
    char gw[48] = "";
    if (j->gateway.empty()) {
        if (!mnet_hr_default_gateway(gw, sizeof gw)) return begin_stun(j);
        j->gateway = gw;
    }
    j->pmp = udp_socket();
    const uint8_t req[2] = {0, 0};
    if (j->pmp < 0 || !to_addr(j->gateway.c_str(), j->pmp_port, &j->gw_addr) ||
        sendto(j->pmp, req, 2, 0, reinterpret_cast<sockaddr*>(&j->gw_addr), sizeof j->gw_addr) != 2)
        return begin_stun(j);
    j->state = 4;
    j->deadline = mnet_svc_now_ms() + 800;
}

void begin_upnp(MNetHostPort* j) {
    if (!j->router) return begin_stun(j);
    phase(j, "upnp");
    j->ssdp = udp_socket();
    if (j->ssdp < 0) return begin_natpmp(j);
    static const char* const kTargets[] = {"urn:schemas-upnp-org:device:InternetGatewayDevice:1",
                                           "urn:schemas-upnp-org:service:WANIPConnection:1"};
    for (const char* st : kTargets) {
        char msg[256];
        const int n = std::snprintf(msg, sizeof msg,
                                    "M-SEARCH * HTTP/1.1\r\nHOST: 239.255.255.250:1900\r\nMAN: \"ssdp:discover\"\r\n"
                                    "MX: 2\r\nST: %s\r\n\r\n",
                                    st);
        sendto(j->ssdp, msg, size_t(n), 0, reinterpret_cast<sockaddr*>(&j->ssdp_addr), sizeof j->ssdp_addr);
    }
    j->state = 0;
    j->deadline = mnet_svc_now_ms() + 2500;
}

std::string soap(const MNetHostPort* j, const char* action, const char* const (*args)[2], int n) {
    char body[4096];
    if (!mnet_hr_soap_body(j->service.c_str(), action, args, n, body, sizeof body)) return "";
    return body;
}

bool post(MNetHostPort* j, const char* action, const char* const (*args)[2], int n, int timeout_ms) {
    const std::string body = soap(j, action, args, n);
    return !body.empty() && http_start(&j->http, j->control, "POST", j->service + "#" + action, body, timeout_ms);
}

// The LAN address this machine uses toward the control URL's host.
std::string lan_toward(const std::string& url) {
    const size_t start = url.find("://");
    if (start == std::string::npos) return "";
    std::string hp = url.substr(start + 3, url.find('/', start + 3) - start - 3);
    const size_t colon = hp.rfind(':');
    if (colon != std::string::npos) hp.resize(colon);
    sockaddr_in a;
    if (!to_addr(hp.c_str(), 9, &a)) return "";
    const int fd = udp_socket();
    if (fd < 0) return "";
    std::string out;
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
        sockaddr_in me{};
        socklen_t ml = sizeof me;
        char t[INET_ADDRSTRLEN];
        if (getsockname(fd, reinterpret_cast<sockaddr*>(&me), &ml) == 0 &&
            inet_ntop(AF_INET, &me.sin_addr, t, sizeof t))
            out = t;
    }
    close(fd);
    return out;
}

bool rate_ok(MNetHostPort* j, const sockaddr_in& from, uint64_t now) {
    MNetHostPort::Rate* slot = nullptr;
    MNetHostPort::Rate* oldest = &j->rate[0];
    for (MNetHostPort::Rate& r : j->rate) {
        if (r.addr == from.sin_addr.s_addr && r.port == from.sin_port) slot = &r;
        if (r.window < oldest->window) oldest = &r;
    }
    if (!slot) {
        slot = oldest;
        *slot = {from.sin_addr.s_addr, from.sin_port, now, 0};
    }
    if (now - slot->window >= 1000) {
        slot->window = now;
        slot->count = 0;
    }
    return ++slot->count <= 10;
}

void drain_game(MNetHostPort* j) {
    uint8_t buf[1500];
    for (;;) {
        sockaddr_in from{};
        socklen_t fl = sizeof from;
        const ssize_t n = recvfrom(j->game, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &fl);
        if (n < 0) break;
        if (n > 17 && n <= 251 && std::memcmp(buf, kProbe, 17) == 0) {
            if (!rate_ok(j, from, mnet_svc_now_ms())) continue;
            std::string ack = kProbeAck;
            ack.append(reinterpret_cast<char*>(buf) + 17, size_t(n - 17));
            if (sendto(j->game, ack.data(), ack.size(), 0, reinterpret_cast<sockaddr*>(&from), fl) > 0)
                ++j->st.probe_answers;
            continue;
        }
        if (j->state == 6) {
            uint32_t addr = 0;
            uint16_t port = 0;
            if (mnet_stun_parse_binding_response_ex(buf, int(n), j->txid, &addr, &port) == 0 && port) {
                char ep[64];
                std::snprintf(ep, sizeof ep, "%u.%u.%u.%u:%u", addr >> 24, addr >> 16 & 255, addr >> 8 & 255,
                              addr & 255, unsigned(port));
                char msg[200];
                std::snprintf(msg, sizeof msg,
                              "No UPnP or NAT-PMP router answered. Players reach you only if UDP port %u is forwarded "
                              "to this machine; otherwise the lobby server relays the match.",
                              unsigned(j->st.port));
                finish(j, ep, "stun", msg);
                return;
            }
        }
    }
}

}  // namespace

int mnet_host_port_open(MNetHostPort** out, uint16_t port, const char* stun_server, int router,
                        const MNetHostPortTargets* targets) {
    if (!out) return -1;
    *out = nullptr;
    auto* j = new (std::nothrow) MNetHostPort();
    if (!j) return -1;
    auto try_bind = [&](uint16_t p) {
        const int fd = udp_socket();
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(p);
        const char* bind_host = targets && targets->bind_host ? targets->bind_host : "0.0.0.0";
        inet_pton(AF_INET, bind_host, &a.sin_addr);
        if (fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) return fd;
        if (fd >= 0) close(fd);
        return -1;
    };
    if (port) {
        j->game = try_bind(port);
        j->st.port = port;
    } else {
        for (uint16_t p = 7777; p <= 7808 && j->game < 0; ++p) {
            j->game = try_bind(p);
            j->st.port = p;
        }
    }
    if (j->game < 0) {
        delete j;
        return -2;
    }
    const char* no_router = psx_host_option("MNET_HOST_RELAY_NO_ROUTER");
    j->router = router && !(no_router && no_router[0] == '1');
    j->stun = stun_server ? stun_server : "";
    to_addr(targets && targets->ssdp_group ? targets->ssdp_group : "239.255.255.250",
            targets && targets->ssdp_port ? targets->ssdp_port : 1900, &j->ssdp_addr);
    if (targets && targets->gateway) j->gateway = targets->gateway;
    if (targets && targets->natpmp_port) j->pmp_port = targets->natpmp_port;
    std::snprintf(j->st.message, sizeof j->st.message, "Opening UDP port %u...", unsigned(j->st.port));
    *out = j;
    const char* env = psx_host_option("MNET_HOST_RELAY_ENDPOINT");
    if (env && *env) {
        finish(j, env, "env", "Advertising MNET_HOST_RELAY_ENDPOINT (test override).");
        return 0;
    }
    begin_upnp(j);
    return 0;
}

void mnet_host_port_pump(MNetHostPort* j) {
    if (!j) return;
    drain_game(j);
    const uint64_t now = mnet_svc_now_ms();
    switch (j->state) {
        case 0: {
            char buf[2048];
            sockaddr_in from{};
            socklen_t fl = sizeof from;
            ssize_t n;
            while ((n = recvfrom(j->ssdp, buf, sizeof buf - 1, 0, reinterpret_cast<sockaddr*>(&from), &fl)) > 0) {
                buf[n] = 0;
                char loc[512];
                if (!mnet_hr_ssdp_location(buf, loc, sizeof loc)) continue;
                // Only a device on this network, at the address that answered.
                char src[INET_ADDRSTRLEN];
                inet_ntop(AF_INET, &from.sin_addr, src, sizeof src);
                const std::string l = loc;
                const size_t hs = l.find("://");
                std::string host =
                    hs == std::string::npos ? "" : l.substr(hs + 3, l.find_first_of(":/", hs + 3) - hs - 3);
                if (!private_ipv4(host.c_str()) || host != src) continue;
                j->location = l;
                close(j->ssdp);
                j->ssdp = -1;
                if (!http_start(&j->http, j->location, "GET", "", "", 4000)) return begin_natpmp(j);
                j->state = 1;
                j->deadline = now + 4500;
                return;
            }
            if (now >= j->deadline) begin_natpmp(j);
            return;
        }
        case 1:
        case 2:
        case 3: {
            const int h = http_step(&j->http);
            if (h < 3) {
                if (now >= j->deadline) begin_natpmp(j);
                return;
            }
            int status = 0;
            const char* body = nullptr;
            size_t blen = 0;
            if (h == 4 || !mnet_hr_http_split(j->http.reply.data(), j->http.reply.size(), &status, &body, &blen) ||
                status != 200)
                return begin_natpmp(j);
            const std::string b(body, blen);
            if (j->state == 1) {
                char url[512], svc[128];
                if (!mnet_hr_igd_control_url(b.c_str(), j->location.c_str(), url, sizeof url, svc, sizeof svc))
                    return begin_natpmp(j);
                j->control = url;
                j->service = svc;
                j->lan = lan_toward(j->control);
                const std::string port = std::to_string(j->st.port);
                const char* const args[][2] = {{"NewRemoteHost", ""},
                                               {"NewExternalPort", port.c_str()},
                                               {"NewProtocol", "UDP"},
                                               {"NewInternalPort", port.c_str()},
                                               {"NewInternalClient", j->lan.c_str()},
                                               {"NewEnabled", "1"},
                                               {"NewPortMappingDescription", "Vindo netplay host"},
                                               {"NewLeaseDuration", "7200"}};
                if (j->lan.empty() || !post(j, "AddPortMapping", args, 8, 4000)) return begin_natpmp(j);
                j->state = 2;
            } else if (j->state == 2) {
                j->mapped = uint16_t(j->st.port);
                if (!post(j, "GetExternalIPAddress", nullptr, 0, 4000)) return begin_natpmp(j);
                j->state = 3;
            } else {
                char ip[64] = "";
                mnet_hr_xml_text(b.c_str(), "NewExternalIPAddress", ip, sizeof ip);
                if (!ip[0] || std::strcmp(ip, "0.0.0.0") == 0) return begin_natpmp(j);
                char msg[200];
                std::snprintf(msg, sizeof msg, "Your router forwards UDP port %u (UPnP).", unsigned(j->st.port));
                return finish(j, std::string(ip) + ":" + std::to_string(j->st.port), "upnp", msg);
            }
            j->deadline = now + 4500;
            return;
        }
        case 4:
        case 5: {
            uint8_t buf[64];
            ssize_t n;
            while ((n = recv(j->pmp, buf, sizeof buf, 0)) > 0) {
                if (j->state == 4) {
                    char ext[48];
                    if (!mnet_hr_natpmp_parse_address(buf, size_t(n), ext, sizeof ext)) continue;
                    j->external = ext;
                    uint8_t req[12];
                    mnet_hr_natpmp_mapping_request(req, uint16_t(j->st.port), uint16_t(j->st.port), 7200);
                    sendto(j->pmp, req, 12, 0, reinterpret_cast<sockaddr*>(&j->gw_addr), sizeof j->gw_addr);
                    j->state = 5;
                    j->deadline = now + 800;
                    continue;
                }
                uint16_t port = 0, result = 0;
                if (!mnet_hr_natpmp_parse_mapping(buf, size_t(n), &port, &result)) return begin_stun(j);
                j->by_pmp = true;
                j->mapped = port;
                char msg[200];
                std::snprintf(msg, sizeof msg, "Your router forwards UDP port %u (NAT-PMP).", unsigned(port));
                return finish(j, j->external + ":" + std::to_string(port), "nat-pmp", msg);
            }
            if (now >= j->deadline) begin_stun(j);
            return;
        }
        case 6: {
            if (j->stun_next && now < j->stun_next) return;
            if (j->stun_sent == 3)
                return finish(
                    j, "", "",
                    "Could not find a public address for this machine: the lobby server will relay the match.");
            uint8_t req[20] = {0x00, 0x01, 0x00, 0x00, 0x21, 0x12, 0xA4, 0x42};
            std::memcpy(req + 8, j->txid, 12);
            sendto(j->game, req, sizeof req, 0, reinterpret_cast<sockaddr*>(&j->stun_addr), sizeof j->stun_addr);
            ++j->stun_sent;
            j->stun_next = now + 500;
            return;
        }
        default: return;
    }
}

void mnet_host_port_status(const MNetHostPort* j, MNetHostPortStatus* out) {
    if (!out) return;
    *out = j ? j->st : MNetHostPortStatus{};
}

void mnet_host_port_release(MNetHostPort** job) {
    if (!job || !*job) return;
    MNetHostPort* j = *job;
    if (j->game >= 0) close(j->game);
    if (j->ssdp >= 0) close(j->ssdp);
    if (j->pmp >= 0) close(j->pmp);
    j->http.close_fd();
    delete j;
    *job = nullptr;
}

void mnet_host_port_unmap_release(MNetHostPort** job) {
    if (!job || !*job) return;
    MNetHostPort* j = *job;
    if (j->by_pmp) {
        if (!j->gateway.empty()) {
            const int fd = udp_socket();
            uint8_t req[12];
            mnet_hr_natpmp_mapping_request(req, uint16_t(j->st.port), 0, 0);
            if (fd >= 0) {
                sendto(fd, req, 12, 0, reinterpret_cast<sockaddr*>(&j->gw_addr), sizeof j->gw_addr);
                close(fd);
            }
        }
    } else if (j->mapped && !j->control.empty()) {
        const std::string port = std::to_string(j->mapped);
        const char* const args[][2] = {
            {"NewRemoteHost", ""}, {"NewExternalPort", port.c_str()}, {"NewProtocol", "UDP"}};
        if (post(j, "DeletePortMapping", args, 3, 600)) {
            for (int waited = 0; waited < 600 && http_step(&j->http) < 3; waited += 10) mnet_svc_sleep_ms(10);
        }
    }
    mnet_host_port_release(job);
}
