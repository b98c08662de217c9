// The lobby side's readers of network input: LAN beacon announcements, chat
// lines through the filter, SSDP answers, gateway device descriptions, HTTP
// answers, NAT-PMP replies, route tables and ICE signalling text through a
// host ICE hub. The first byte picks the reader; the rest is its input.
#include <cstring>
#include <string>

#include "fuzz_support.h"
#include "mnet_ice.h"
#include "mnet_services.h"

// Copies everything after the selector byte into a string and hands it to the readers of one case,
// chosen by the selector modulo 7, so 6 and 13 both reach the ICE hub. Some cases trap when a
// result breaks a limit; the others only need the call to return. The beacon listener and the hub
// are static and outlive a run, so what one input leaves in them can meet the next.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The selector must exist before data[0] is read; a lone selector byte is accepted and gives
    // the reader an empty input.
    if (size < 1 || size > 70000) return 0;
    const std::string in(reinterpret_cast<const char*>(data + 1), size - 1);
    char out[2048];
    switch (data[0] % 7) {
        case 0: {
            static MNetLanBeacon* b = nullptr;
            if (!b && mnet_lan_beacon_listen_open(&b, 0, "127.0.0.1") != 0) return 0;
            mnet_lan_beacon_listen_inject(b, in.data(), in.size());
            MNetLanRoom r;
            for (int i = 0; mnet_lan_beacon_get(b, i, &r); ++i)
                if (std::strlen(r.endpoint) > 63 || !mnet_lan_endpoint_valid(r.endpoint)) __builtin_trap();
            break;
        }
        case 1: {
            std::string t = in.substr(0, 4095);
            // Drops everything from the first zero byte, so t.size() is the real line length: ab,
            // zero, cd becomes 2, and the copy below takes 3 bytes with the terminator. With the
            // cut to 4095 that is at most 4096, the size of buf.
            t.resize(std::strlen(t.c_str()));
            char buf[4096];
            std::memcpy(buf, t.c_str(), t.size() + 1);
            mnet_chat_filter_apply(buf, sizeof buf);
            if (std::strlen(buf) > t.size()) __builtin_trap();  // masking never grows a line
            break;
        }
        case 2: mnet_hr_ssdp_location(in.c_str(), out, sizeof out); break;
        case 3: {
            char svc[128];
            mnet_hr_igd_control_url(in.c_str(), "http://192.168.1.1:5000/desc.xml", out, sizeof out, svc, sizeof svc);
            break;
        }
        case 4: {
            int status = 0;
            const char* body = nullptr;
            size_t n = 0;
            // An accepted split must give a body that runs exactly to the end of the input; in the
            // http seed that is the 2 bytes of ok.
            if (mnet_hr_http_split(in.data(), in.size(), &status, &body, &n) && body + n != in.data() + in.size())
                __builtin_trap();
            uint16_t port = 0, result = 0;
            mnet_hr_natpmp_parse_mapping(reinterpret_cast<const uint8_t*>(in.data()), in.size(), &port, &result);
            mnet_hr_natpmp_parse_address(reinterpret_cast<const uint8_t*>(in.data()), in.size(), out, sizeof out);
            break;
        }
        case 5: mnet_hr_gateway_from_route(in.c_str(), out, sizeof out); break;
        default: {
            // Signalling text a hub holds for a sender it does not know yet.
            static MNetHostIce* hub = mnet_host_ice_create();
            static const MNetHostIcePeerEntry none[1] = {};
            MNetHostIceConfig c{};
            c.enabled = 1;
            c.host = 1;
            c.peers = none;
            mnet_host_ice_update(hub, &c);
            // Types run from 130 to 137; the signal seed's first byte 1 gives 131, as does empty
            // input. Neither of the two bytes read here is removed from the text that is passed
            // on.
            const int type = in.empty() ? 131 : 130 + (uint8_t(in[0]) % 8);
            mnet_host_ice_push_signal(hub, "guest", 1, type, in.size() > 1 ? uint8_t(in[1]) : 0, in.c_str());
            if (mnet_host_ice_held_count(hub, "guest") > 24) __builtin_trap();
            break;
        }
    }
    return 0;
}

void kv_fuzz_seeds(std::vector<KvFuzzSeed>& out) {
    auto add = [&](const char* name, char pick, const std::string& s) {
        std::vector<uint8_t> v{uint8_t(pick)};
        v.insert(v.end(), s.begin(), s.end());
        out.push_back({name, v});
    };
    add("beacon", 0, "MNETBC1\nANNOUNCE\nroom\n192.168.1.2:7777\nName\n\n\npw=1 players=1 max=2 started=0\n");
    add("chat", 1, "you a.s.s, \xC3\xBC\xE2\x82\xAC sh1t");
    add("ssdp", 2, "HTTP/1.1 200 OK\r\nLOCATION: http://192.168.1.1:5000/desc.xml\r\n\r\n");
    add("igd", 3,
        "<root><device><serviceList><service><serviceType>urn:schemas-upnp-org:service:WANIPConnection:1"
        "</serviceType><controlURL>/ctl</controlURL></service></serviceList></device></root>");
    add("http", 4, "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
    add("route", 5,
        "Iface\tDestination\tGateway\tFlags\nenp1s0\t00000000\t0101A8C0\t0003\nenp1s0\t0001A8C0\t00000000\t0001\n");
    add("signal", 6, "\x01\x01v=0\na=ice-ufrag:x\n");
}
