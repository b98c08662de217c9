// The host port job's message forms: SSDP answers, the gateway's device
// description, SOAP bodies, HTTP answers, NAT-PMP requests and replies, and
// the default gateway from the kernel's route table. Pure text and byte
// functions; 1 on success, 0 otherwise.
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "mnet_services.h"

namespace {

void put_form_text(char* out, size_t size, const std::string& s) {
    if (!out || !size) return;
    std::snprintf(out, size, "%s", s.c_str());
}

bool ieq(const char* a, const char* b, size_t n) {
    for (size_t i = 0; i < n; ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

}  // namespace

int mnet_hr_ssdp_location(const char* response, char* out, size_t size) {
    if (!response || !out || !size) return 0;
    const char* p = response;
    while (*p) {
        const char* e = std::strchr(p, '\n');
        const size_t n = e ? size_t(e - p) : std::strlen(p);
        const char* colon = static_cast<const char*>(std::memchr(p, ':', n));
        if (colon && colon - p == 8 && ieq(p, "location", 8)) {
            const char* v = colon + 1;
            const char* end = p + n;
            while (v < end && (*v == ' ' || *v == '\t')) ++v;
            while (end > v && (end[-1] == ' ' || end[-1] == '\t' || end[-1] == '\r')) --end;
            put_form_text(out, size, std::string(v, size_t(end - v)));
            return out[0] != 0;
        }
        p += n;
        if (*p) ++p;
    }
    return 0;
}

int mnet_hr_xml_text(const char* xml, const char* name, char* out, size_t size) {
    if (!xml || !name || !out || !size) return 0;
    const size_t nl = std::strlen(name);
    for (const char* p = std::strchr(xml, '<'); p; p = std::strchr(p + 1, '<')) {
        const char* t = p + 1;
        if (*t == '/' || *t == '?' || *t == '!') continue;
        const char* q = t;
        while (*q && *q != '>' && *q != ' ' && *q != '\t' && *q != '/' && *q != ':') ++q;
        if (*q == ':') t = q + 1;
        if (std::strncmp(t, name, nl) != 0) continue;
        const char c = t[nl];
        if (c != '>' && c != ' ' && c != '\t') continue;
        const char* gt = std::strchr(t, '>');
        if (!gt) return 0;
        const char* close = std::strstr(gt + 1, "</");
        if (!close) return 0;
        put_form_text(out, size, std::string(gt + 1, size_t(close - gt - 1)));
        return 1;
    }
    return 0;
}

int mnet_hr_absolute_url(const char* url, const char* base, char* out, size_t size) {
    if (!url || !out || !size) return 0;
    if (std::strstr(url, "://") || !base || !std::strstr(base, "://")) {
        put_form_text(out, size, url);
        return 1;
    }
    const std::string b = base;
    const size_t scheme = b.find("://") + 3;
    const size_t path = b.find('/', scheme);
    if (url[0] == '/') {
        put_form_text(out, size, b.substr(0, path == std::string::npos ? b.size() : path) + url);
        return 1;
    }
    const size_t last = b.rfind('/');
    const std::string dir = path == std::string::npos || last < scheme ? b + "/" : b.substr(0, last + 1);
    put_form_text(out, size, dir + url);
    return 1;
}

int mnet_hr_igd_control_url(const char* description, const char* location, char* out_url, size_t url_size,
                            char* out_service, size_t service_size) {
    if (!description || !out_url || !url_size) return 0;
    static const char* const kTypes[] = {"urn:schemas-upnp-org:service:WANIPConnection:2",
                                         "urn:schemas-upnp-org:service:WANIPConnection:1",
                                         "urn:schemas-upnp-org:service:WANPPPConnection:1"};
    char base[512] = "";
    const bool has_base = mnet_hr_xml_text(description, "URLBase", base, sizeof base) && base[0];
    for (const char* type : kTypes) {
        for (const char* p = std::strstr(description, "<service>"); p; p = std::strstr(p + 9, "<service>")) {
            const char* end = std::strstr(p, "</service>");
            if (!end) break;
            const std::string block(p, size_t(end - p));
            if (block.size() > 2047) continue;
            char st[128] = "", ctl[512] = "";
            if (!mnet_hr_xml_text(block.c_str(), "serviceType", st, sizeof st) || std::strcmp(st, type) != 0) continue;
            if (!mnet_hr_xml_text(block.c_str(), "controlURL", ctl, sizeof ctl) || !ctl[0]) continue;
            mnet_hr_absolute_url(ctl, has_base ? base : location, out_url, url_size);
            put_form_text(out_service, service_size, type);
            return 1;
        }
    }
    return 0;
}

int mnet_hr_soap_body(const char* service, const char* action, const char* const (*args)[2], int count, char* out,
                      size_t size) {
    if (!service || !action || !out || !size) return 0;
    std::string s =
        "<?xml version=\"1.0\"?>\r\n<s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\" "
        "s:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\"><s:Body><u:";
    s += std::string(action) + " xmlns:u=\"" + service + "\">";
    for (int i = 0; i < count; ++i)
        s += std::string("<") + args[i][0] + ">" + (args[i][1] ? args[i][1] : "") + "</" + args[i][0] + ">";
    s += std::string("</u:") + action + "></s:Body></s:Envelope>\r\n";
    if (s.size() >= size) return 0;
    std::memcpy(out, s.c_str(), s.size() + 1);
    return 1;
}

int mnet_hr_natpmp_mapping_request(uint8_t out[12], uint16_t internal_port, uint16_t external_port, uint32_t lifetime) {
    if (!out) return 0;
    out[0] = 0;
    out[1] = 1;
    out[2] = out[3] = 0;
    out[4] = uint8_t(internal_port >> 8);
    out[5] = uint8_t(internal_port);
    out[6] = uint8_t(external_port >> 8);
    out[7] = uint8_t(external_port);
    out[8] = uint8_t(lifetime >> 24);
    out[9] = uint8_t(lifetime >> 16);
    out[10] = uint8_t(lifetime >> 8);
    out[11] = uint8_t(lifetime);
    return 1;
}

int mnet_hr_natpmp_parse_address(const uint8_t* reply, size_t len, char* out, size_t size) {
    if (!reply || len < 12 || reply[0] != 0 || reply[1] != 128 || reply[2] || reply[3]) return 0;
    char t[16];
    std::snprintf(t, sizeof t, "%u.%u.%u.%u", reply[8], reply[9], reply[10], reply[11]);
    put_form_text(out, size, t);
    return 1;
}

int mnet_hr_natpmp_parse_mapping(const uint8_t* reply, size_t len, uint16_t* out_port, uint16_t* out_result) {
    if (!reply || len < 16 || reply[0] != 0 || reply[1] != 129) return 0;
    const uint16_t result = uint16_t(reply[2] << 8 | reply[3]);
    if (out_result) *out_result = result;
    const uint16_t port = uint16_t(reply[10] << 8 | reply[11]);
    if (result || !port) return 0;
    if (out_port) *out_port = port;
    return 1;
}

int mnet_hr_http_split(const char* response, size_t len, int* out_status, const char** out_body, size_t* out_body_len) {
    if (!response || len < 12 || std::strncmp(response, "HTTP/", 5) != 0) return 0;
    const char* sp = static_cast<const char*>(std::memchr(response, ' ', len));
    if (!sp) return 0;
    if (out_status) *out_status = std::atoi(sp + 1);
    const std::string r(response, len);
    size_t at = r.find("\r\n\r\n");
    size_t skip = 4;
    if (at == std::string::npos) {
        at = r.find("\n\n");
        skip = 2;
    }
    const size_t body = at == std::string::npos ? len : at + skip;
    if (out_body) *out_body = response + body;
    if (out_body_len) *out_body_len = len - body;
    return 1;
}

int mnet_hr_gateway_from_route(const char* text, char* out, size_t size) {
    if (!text || !out || !size) return 0;
    const char* p = std::strchr(text, '\n');  // the header line
    while (p && *p) {
        ++p;
        char iface[64], dest[16], gw[16];
        if (std::sscanf(p, "%63s %15s %15s", iface, dest, gw) == 3 && std::strcmp(dest, "00000000") == 0 &&
            std::strcmp(gw, "00000000") != 0 && std::strlen(gw) == 8) {
            const unsigned long v = std::strtoul(gw, nullptr, 16);
            char t[16];
            std::snprintf(t, sizeof t, "%lu.%lu.%lu.%lu", v & 255, v >> 8 & 255, v >> 16 & 255, v >> 24 & 255);
            put_form_text(out, size, t);
            return 1;
        }
        p = std::strchr(p, '\n');
    }
    return 0;
}

int mnet_hr_default_gateway(char* out, size_t size) {
    FILE* f = std::fopen("/proc/net/route", "r");
    if (!f) return 0;
    std::string text;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0 && text.size() < 65536) text.append(buf, n);
    std::fclose(f);
    return mnet_hr_gateway_from_route(text.c_str(), out, size);
}
