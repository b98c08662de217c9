// A home router for process tests, run inside a network namespace the test
// made: it answers UPnP searches (SSDP on 239.255.255.250:1900), serves an
// Internet gateway device description and its WANIPConnection control over
// HTTP on ADDR, and answers NAT-PMP on ADDR:5351. Every answer goes back to the asker alone. The search group is
// joined on the interface the namespace's default route leaves by, where a
// program on this machine sends its search.
//   test_gateway --addr ADDR --external IP --log FILE [--no-igd] [--no-natpmp]
// The log gets one JSON line a request: {"ssdp":"search"}, {"http":"GET
// /rootDesc.xml"}, {"soap":"AddPortMapping","port":P}, {"soap":
// "GetExternalIPAddress"}, {"soap":"DeletePortMapping","port":P} (and
// GetStatusInfo, which a standard client asks first),
// {"natpmp":"address"}, {"natpmp":"map","port":P,"lifetime":L}. Its first
// line, {"ready":1,"http":PORT}, says it listens.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// Opened by main before the first note(); note() doesn't check it for null.
FILE* g_log = nullptr;

// Flushes after each line, so a test can follow the log while the gateway still runs.
void note(const std::string& line) {
    std::fprintf(g_log, "%s\n", line.c_str());
    std::fflush(g_log);
}

// Ends the process with status 2 when the address can't be bound, so callers use the result
// unchecked. Port 0 lets the kernel pick a free one.
int bound_socket(int type, const char* addr, uint16_t port) {
    const int fd = socket(AF_INET, type | SOCK_CLOEXEC, 0);
    const int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    inet_pton(AF_INET, addr, &a.sin_addr);
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        std::perror("bind");
        std::exit(2);
    }
    return fd;
}

uint16_t local_port(int fd) {
    sockaddr_in a{};
    socklen_t l = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &l);
    return ntohs(a.sin_port);
}

// Returns the text of the first <tag> element, or "" when either tag is missing. It matches only
// an opening tag without attributes; the 2 covers its angle brackets. For NewExternalPort (15
// letters) the text starts 17 characters after the opening bracket.
std::string xml_text(const std::string& body, const std::string& tag) {
    const size_t open = body.find("<" + tag + ">");
    if (open == std::string::npos) return "";
    const size_t from = open + tag.size() + 2;
    const size_t close = body.find("</" + tag + ">", from);
    return close == std::string::npos ? "" : body.substr(from, close - from);
}

// One HTTP exchange on an accepted connection: the request (headers and a
// Content-Length body, at most 64 KiB, 2 s), then the answer.
void serve_http(int fd, const std::string& external) {
    // Connections are served one at a time in the main loop, so a silent client would otherwise
    // hold up SSDP and NAT-PMP too. The limit applies to each recv.
    timeval tv{2, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    std::string req;
    char buf[4096];
    size_t need = std::string::npos;
    while (req.size() < 65536) {
        const ssize_t n = recv(fd, buf, sizeof buf, 0);
        if (n <= 0) break;
        req.append(buf, size_t(n));
        const size_t split = req.find("\r\n\r\n");
        if (split == std::string::npos) continue;
        // The total length is worked out once, when the blank line ending the headers has arrived.
        // With that blank line at offset 200 and Content-Length: 50, need is 200 + 4 + 50 = 254.
        // The 15 skips the header's name and colon; strtoul passes over the space. Without the
        // header, the request ends at the blank line.
        if (need == std::string::npos) {
            need = split + 4;
            const size_t cl = req.find("Content-Length:");
            if (cl != std::string::npos && cl < split) need += std::strtoul(req.c_str() + cl + 15, nullptr, 10);
        }
        if (req.size() >= need) break;
    }
    // A request cut short by the timeout or a disconnect is still parsed as far as it came; an
    // empty one ends in the 404 branch.
    const std::string line = req.substr(0, req.find("\r\n"));
    std::string status = "200 OK", body;
    const std::string svc = "urn:schemas-upnp-org:service:WANIPConnection:1";
    // rfind with position 0 is a prefix test, and the trailing space makes the path match whole.
    if (line.rfind("GET /rootDesc.xml ", 0) == 0) {
        note("{\"http\":\"GET /rootDesc.xml\"}");
        // The WANIPConnection service sits two devices below the root, inside WANDevice and
        // WANConnectionDevice. Its controlURL must stay the path the POST branch matches. The /cif
        // and SCPD paths are only named here; asking for them gives 404.
        body =
            "<?xml version=\"1.0\"?><root xmlns=\"urn:schemas-upnp-org:device-1-0\"><device><deviceType>"
            "urn:schemas-upnp-org:device:InternetGatewayDevice:1</deviceType><deviceList><device><deviceType>"
            "urn:schemas-upnp-org:device:WANDevice:1</deviceType><serviceList><service><serviceType>"
            "urn:schemas-upnp-org:service:WANCommonInterfaceConfig:1</serviceType><serviceId>"
            "urn:upnp-org:serviceId:WANCommonIFC1</serviceId><controlURL>/cif</controlURL><eventSubURL>/evt"
            "</eventSubURL><SCPDURL>/cif.xml</SCPDURL></service></serviceList><deviceList><device><deviceType>"
            "urn:schemas-upnp-org:device:WANConnectionDevice:1</deviceType><serviceList><service><serviceType>" +
            svc +
            "</serviceType><serviceId>urn:upnp-org:serviceId:WANIPConn1</serviceId><controlURL>/ctl"
            "</controlURL><SCPDURL>/scpd.xml</SCPDURL></service></serviceList></device></deviceList>"
            "</device></deviceList></device></root>";
    } else if (line.rfind("POST /ctl ", 0) == 0) {
        // The action is the text between '#' and the closing quote: a header ending in
        // `:1#AddPortMapping"` gives AddPortMapping.
        const size_t at = req.find("SOAPAction:");
        const size_t hash = req.find('#', at);
        const size_t quote = req.find('"', hash);
        const std::string action =
            at == std::string::npos || hash == std::string::npos ? "" : req.substr(hash + 1, quote - hash - 1);
        const std::string port = xml_text(req, "NewExternalPort");
        note("{\"soap\":\"" + action + "\"" + (port.empty() ? "" : ",\"port\":" + port) + "}");
        // AddPortMapping and DeletePortMapping succeed with an empty argument list. No table of
        // mappings is kept, so deleting a port that was never added succeeds as well.
        std::string args;
        if (action == "GetExternalIPAddress") args = "<NewExternalIPAddress>" + external + "</NewExternalIPAddress>";
        else if (action == "GetStatusInfo")
            args =
                "<NewConnectionStatus>Connected</NewConnectionStatus><NewLastConnectionError>ERROR_NONE"
                "</NewLastConnectionError><NewUptime>1</NewUptime>";
        else if (action != "AddPortMapping" && action != "DeletePortMapping") status = "500 Internal Server Error";
        body =
            "<?xml version=\"1.0\"?><s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\"><s:Body>"
            "<u:" +
            action + "Response xmlns:u=\"" + svc + "\">" + args + "</u:" + action + "Response></s:Body></s:Envelope>";
    } else {
        status = "404 Not Found";
    }
    const std::string reply = "HTTP/1.1 " + status +
                              "\r\nContent-Type: text/xml\r\nContent-Length: " + std::to_string(body.size()) +
                              "\r\nConnection: close\r\n\r\n" + body;
    send(fd, reply.data(), reply.size(), MSG_NOSIGNAL);
    close(fd);
}

// Network byte order, high byte first: 5351 (0x14E7) is written as 14 E7.
void put16(uint8_t* p, uint16_t v) {
    p[0] = uint8_t(v >> 8);
    p[1] = uint8_t(v);
}

void put32(uint8_t* p, uint32_t v) {
    put16(p, uint16_t(v >> 16));
    put16(p + 2, uint16_t(v));
}

// Answers version 0 requests of exactly the expected length, 2 bytes for the address and 12 for a
// UDP mapping; others, TCP mappings (opcode 2) included, are dropped without a log line or a
// reply. A reply's opcode is the request's plus 128. Bytes 2 and 3 stay zero, the result code for
// success, and the gateway's uptime is always given as 1 second.
void serve_natpmp(int fd, const std::string& external) {
    uint8_t req[64], rep[16] = {};
    sockaddr_in from{};
    socklen_t fl = sizeof from;
    const ssize_t n = recvfrom(fd, req, sizeof req, 0, reinterpret_cast<sockaddr*>(&from), &fl);
    if (n < 2 || req[0] != 0) return;
    if (req[1] == 0 && n == 2) {
        note("{\"natpmp\":\"address\"}");
        rep[1] = 128;
        put32(rep + 4, 1);
        in_addr ext{};
        inet_pton(AF_INET, external.c_str(), &ext);
        // inet_pton already leaves the address in network order, so it's copied as is and not
        // passed through put32.
        std::memcpy(rep + 8, &ext, 4);
        sendto(fd, rep, 12, 0, reinterpret_cast<sockaddr*>(&from), fl);
    } else if (req[1] == 1 && n == 12) {
        const uint16_t internal = uint16_t(req[4] << 8 | req[5]), suggested = uint16_t(req[6] << 8 | req[7]);
        // The top bytes are widened to unsigned first, since shifting a promoted int left by 24
        // could reach its sign bit.
        const uint32_t life = uint32_t(req[8]) << 24 | uint32_t(req[9]) << 16 | uint32_t(req[10]) << 8 | req[11];
        note("{\"natpmp\":\"map\",\"port\":" + std::to_string(internal) + ",\"external\":" + std::to_string(suggested) +
             ",\"lifetime\":" + std::to_string(life) + "}");
        rep[1] = 129;
        put32(rep + 4, 1);
        put16(rep + 8, internal);
        // The suggested external port is granted unchanged, and the lifetime below is echoed, so a
        // delete request (lifetime 0) gets 0 back.
        put16(rep + 10, suggested);
        std::memcpy(rep + 12, req + 8, 4);
        sendto(fd, rep, 16, 0, reinterpret_cast<sockaddr*>(&from), fl);
    }
}

}  // namespace

int main(int argc, char** argv) {
    std::string addr, external, log;
    bool igd = true, natpmp = true;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--addr" && i + 1 < argc) addr = argv[++i];
        else if (a == "--external" && i + 1 < argc) external = argv[++i];
        else if (a == "--log" && i + 1 < argc) log = argv[++i];
        else if (a == "--no-igd") igd = false;
        else if (a == "--no-natpmp") natpmp = false;
        else return 2;
    }
    in_addr check{};
    // inet_pton rejects an empty string, so this also catches a missing --addr or --external.
    if (inet_pton(AF_INET, addr.c_str(), &check) != 1 || inet_pton(AF_INET, external.c_str(), &check) != 1 ||
        log.empty())
        return 2;
    g_log = std::fopen(log.c_str(), "w");
    if (!g_log) return 2;
    const int http = bound_socket(SOCK_STREAM, addr.c_str(), 0);
    listen(http, 8);
    // The kernel picked this port, so it has to be read back before the ready line and the
    // LOCATION header can name it.
    const uint16_t http_port = local_port(http);
    // Bound to the wildcard address because searches are sent to the multicast group's address,
    // which a socket bound to ADDR wouldn't receive.
    const int ssdp = bound_socket(SOCK_DGRAM, "0.0.0.0", 1900);
    ip_mreq group{};
    inet_pton(AF_INET, "239.255.255.250", &group.imr_multiaddr);
    group.imr_interface.s_addr = htonl(INADDR_ANY);
    if (setsockopt(ssdp, IPPROTO_IP, IP_ADD_MEMBERSHIP, &group, sizeof group) != 0) {
        std::perror("IP_ADD_MEMBERSHIP");
        return 2;
    }
    // Search replies leave through a socket of their own, bound to ADDR, so that they carry the
    // gateway's address as their source.
    const int answer = bound_socket(SOCK_DGRAM, addr.c_str(), 0);
    const int pmp = bound_socket(SOCK_DGRAM, addr.c_str(), 5351);
    // Written only once every socket is bound. A test that waits for this line can send at once,
    // and its requests queue until the loop reads them.
    note("{\"ready\":1,\"http\":" + std::to_string(http_port) + "}");
    pollfd fds[3] = {{http, POLLIN, 0}, {ssdp, POLLIN, 0}, {pmp, POLLIN, 0}};
    for (;;) {
        if (poll(fds, 3, -1) < 0) continue;
        if (fds[0].revents & POLLIN) {
            const int c = accept4(http, nullptr, nullptr, SOCK_CLOEXEC);
            if (c >= 0) serve_http(c, external);
        }
        if (fds[1].revents & POLLIN) {
            char buf[2048];
            sockaddr_in from{};
            socklen_t fl = sizeof from;
            const ssize_t n = recvfrom(ssdp, buf, sizeof buf - 1, 0, reinterpret_cast<sockaddr*>(&from), &fl);
            if (n > 0 && std::strncmp(buf, "M-SEARCH * HTTP/1.1", 19) == 0) {
                note("{\"ssdp\":\"search\"}");
                // With --no-igd the search is still logged but gets no reply; the HTTP side keeps
                // running. The reply names the gateway device type whatever type the search asked
                // for.
                if (igd) {
                    const std::string reply =
                        "HTTP/1.1 200 OK\r\nCACHE-CONTROL: max-age=120\r\nST: "
                        "urn:schemas-upnp-org:device:InternetGatewayDevice:1\r\nUSN: uuid:kestravo-test-gateway\r\n"
                        "EXT:\r\nSERVER: test-gateway\r\nLOCATION: http://" +
                        addr + ":" + std::to_string(http_port) + "/rootDesc.xml\r\n\r\n";
                    sendto(answer, reply.data(), reply.size(), 0, reinterpret_cast<sockaddr*>(&from), fl);
                }
            }
        }
        if ((fds[2].revents & POLLIN) && natpmp) serve_natpmp(pmp, external);
        else if (fds[2].revents & POLLIN) {
            // With --no-natpmp the datagram must still be read, or poll would report it again at
            // once and the loop would spin.
            char drop[64];
            recv(pmp, drop, sizeof drop, 0);
        }
    }
}
