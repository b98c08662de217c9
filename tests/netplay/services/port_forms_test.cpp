// The host port job's message forms on fixture texts: SSDP answers, gateway
// device descriptions, URLs, SOAP, HTTP answers, NAT-PMP and route tables.
#include <gtest/gtest.h>

#include <string>

#include "mnet_services.h"

TEST(PortForms, SsdpLocationAndXmlText) {
    char out[512];
    // The header name matches in mixed case here and in capitals elsewhere, and the spaces and
    // tabs on both sides of the value are dropped.
    EXPECT_EQ(mnet_hr_ssdp_location("HTTP/1.1 200 OK\r\nCACHE-CONTROL: max-age=120\r\nLocation: \t http://192.168.1.1:"
                                    "5000/rootDesc.xml \t\r\nST: x\r\n\r\n",
                                    out, sizeof out),
              1);
    EXPECT_STREQ(out, "http://192.168.1.1:5000/rootDesc.xml");
    // The name must match from the start of its line: XLOCATION ends in the right letters but is
    // another header.
    EXPECT_EQ(mnet_hr_ssdp_location("HTTP/1.1 200 OK\r\nXLOCATION: http://x/\r\n\r\n", out, sizeof out), 0);
    // A header with no value counts as no answer, the same 0 as a missing one.
    EXPECT_EQ(mnet_hr_ssdp_location("HTTP/1.1 200 OK\r\nLOCATION:\r\n", out, sizeof out), 0);

    const char* xml =
        "<s:Envelope><s:Body><u:GetExternalIPAddressResponse><NewExternalIPAddress>203.0.113.9"
        "</NewExternalIPAddress></u:GetExternalIPAddressResponse></s:Body></s:Envelope>";
    EXPECT_EQ(mnet_hr_xml_text(xml, "NewExternalIPAddress", out, sizeof out), 1);
    EXPECT_STREQ(out, "203.0.113.9");
    // A namespace prefix and attributes do not hide the element: "a:Body" with attr="1" is still
    // found as Body.
    EXPECT_EQ(mnet_hr_xml_text("<a:Body attr=\"1\">x</a:Body>", "Body", out, sizeof out), 1);
    EXPECT_STREQ(out, "x");
    // The tag name must match to its end, so Body does not match Bodyx.
    EXPECT_EQ(mnet_hr_xml_text("<Bodyx>y</Bodyx>", "Body", out, sizeof out), 0);
}

TEST(PortForms, TheGatewaysDescriptionGivesTheBestServicesControlUrl) {
    const std::string v1 =
        "<service><serviceType>urn:schemas-upnp-org:service:WANIPConnection:1</serviceType>"
        "<controlURL>/ctl/IPConn</controlURL></service>";
    const std::string v2 =
        "<service><serviceType>urn:schemas-upnp-org:service:WANIPConnection:2</serviceType>"
        "<controlURL>ctl/IPConn2</controlURL></service>";
    const std::string ppp =
        "<service><serviceType>urn:schemas-upnp-org:service:WANPPPConnection:1</serviceType>"
        "<controlURL>http://10.0.0.1/ppp</controlURL></service>";
    // Row 1 takes version 2 over version 1 although it stands second, and its relative
    // "ctl/IPConn2" is resolved in /dev/, the folder of the description's URL. Row 2 prefers the
    // IP service to the PPP one listed before it, and its leading slash starts again at the host.
    // Row 3 settles for PPP and keeps its full URL. In row 4 URLBase replaces the host and port
    // the description came from. Row 5 has an empty control URL and must be refused.
    struct Row {
        std::string desc;
        const char* url;
        const char* service;
    } rows[] = {
        {"<root>" + v1 + v2 + "</root>", "http://192.168.1.1:5000/dev/ctl/IPConn2",
         "urn:schemas-upnp-org:service:WANIPConnection:2"},
        {"<root>" + ppp + v1 + "</root>", "http://192.168.1.1:5000/ctl/IPConn",
         "urn:schemas-upnp-org:service:WANIPConnection:1"},
        {"<root>" + ppp + "</root>", "http://10.0.0.1/ppp", "urn:schemas-upnp-org:service:WANPPPConnection:1"},
        {"<root><URLBase>http://192.168.1.254:80</URLBase>" + v1 + "</root>", "http://192.168.1.254:80/ctl/IPConn",
         "urn:schemas-upnp-org:service:WANIPConnection:1"},
        {"<root><service><serviceType>urn:schemas-upnp-org:service:WANIPConnection:1</serviceType><controlURL>"
         "</controlURL></service></root>",
         nullptr, nullptr},
    };
    for (const Row& r : rows) {
        char url[512], svc[128];
        const int got = mnet_hr_igd_control_url(r.desc.c_str(), "http://192.168.1.1:5000/dev/desc.xml", url, sizeof url,
                                                svc, sizeof svc);
        // A null url in the row stands for a refusal, so one table holds both outcomes.
        EXPECT_EQ(got, r.url ? 1 : 0) << r.desc;
        if (got && r.url) {
            EXPECT_STREQ(url, r.url);
            EXPECT_STREQ(svc, r.service);
        }
    }
    char out[512];
    mnet_hr_absolute_url("x", "http://h", out, sizeof out);
    EXPECT_STREQ(out, "http://h/x");
    // Without a base the reference is passed through as it is.
    mnet_hr_absolute_url("x", nullptr, out, sizeof out);
    EXPECT_STREQ(out, "x");
}

TEST(PortForms, SoapHttpNatPmpAndTheRouteTable) {
    // An empty value still has to appear, as an empty element; the arguments are written in the
    // order given here.
    const char* const args[][2] = {{"NewRemoteHost", ""}, {"NewExternalPort", "7777"}, {"NewProtocol", "UDP"}};
    char body[2048];
    ASSERT_EQ(mnet_hr_soap_body("urn:schemas-upnp-org:service:WANIPConnection:1", "DeletePortMapping", args, 3, body,
                                sizeof body),
              1);
    // Compared whole, because the service's URN, the action name in both tags and the argument
    // order all have to be exact.
    EXPECT_EQ(std::string(body),
              "<?xml version=\"1.0\"?>\r\n<s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\" "
              "s:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\"><s:Body><u:DeletePortMapping "
              "xmlns:u=\"urn:schemas-upnp-org:service:WANIPConnection:1\"><NewRemoteHost></NewRemoteHost>"
              "<NewExternalPort>7777</NewExternalPort><NewProtocol>UDP</NewProtocol></u:DeletePortMapping>"
              "</s:Body></s:Envelope>\r\n");
    // The same arguments do not fit in 100 bytes: the form reports 0 rather than success with a
    // cut body.
    EXPECT_EQ(mnet_hr_soap_body("s", "A", args, 3, body, 100), 0);

    // Bare line feeds end the headers as well as CR LF does, and an answer that stops after its
    // status line is good with an empty body. A status cut to one digit, "2", or another protocol
    // name is refused.
    struct Split {
        std::string in;
        int ok, status;
        std::string body;
    } splits[] = {
        {"HTTP/1.1 200 OK\r\nA: b\r\n\r\n<xml/>", 1, 200, "<xml/>"},
        {"HTTP/1.0 500 Internal\n\nerr", 1, 500, "err"},
        {"HTTP/1.1 204 No Content", 1, 204, ""},
        {"HTTP/1.1 2", 0, 0, ""},
        {"XTTP/1.1 200 OK\r\n\r\n", 0, 0, ""},
    };
    for (const Split& s : splits) {
        int status = 0;
        const char* b = nullptr;
        size_t n = 0;
        EXPECT_EQ(mnet_hr_http_split(s.in.data(), s.in.size(), &status, &b, &n), s.ok) << s.in;
        // After a refusal the outputs are not looked at.
        if (s.ok) {
            EXPECT_EQ(status, s.status) << s.in;
            EXPECT_EQ(std::string(b, n), s.body) << s.in;
        }
    }

    uint8_t req[12];
    mnet_hr_natpmp_mapping_request(req, 7777, 7777, 7200);
    // The length is given because the bytes hold zeros. Operation 1 is the UDP mapping; 7777 is
    // 0x1e61, sent as both the inner and the outer port, and 7200 seconds is 0x1c20, all high byte
    // first.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(req), 12), std::string("\0\1\0\0\x1e\x61\x1e\x61\0\0\x1c\x20", 12));
    // An answer carries its request's operation plus 128, so 128 answers the address request; the
    // address is the last four bytes.
    const uint8_t addr[12] = {0, 128, 0, 0, 0, 0, 0, 1, 203, 0, 113, 7};
    char ext[16];
    EXPECT_EQ(mnet_hr_natpmp_parse_address(addr, 12, ext, sizeof ext), 1);
    EXPECT_STREQ(ext, "203.0.113.7");
    // One byte short is refused, since the address would be incomplete.
    EXPECT_EQ(mnet_hr_natpmp_parse_address(addr, 11, ext, sizeof ext), 0);
    uint8_t map[16] = {0, 129, 0, 0, 0, 0, 0, 1, 0x1e, 0x61, 0x1e, 0x62, 0, 0, 0x1c, 0x20};
    // The result starts at 9 so that the 0 expected below has to come from the parser.
    uint16_t port = 0, result = 9;
    EXPECT_EQ(mnet_hr_natpmp_parse_mapping(map, 16, &port, &result), 1);
    // The outer port comes from bytes 10 and 11, 0x1e62 = 7778, not from the inner port 7777
    // before it.
    EXPECT_EQ(port, 7778);
    EXPECT_EQ(result, 0);
    map[3] = 3;
    EXPECT_EQ(mnet_hr_natpmp_parse_mapping(map, 16, &port, &result), 0);
    EXPECT_EQ(result, 3) << "the result is told even when refused";
    map[3] = 0;
    // The result is back to 0, so the zero outer port alone causes the refusal.
    map[10] = map[11] = 0;
    EXPECT_EQ(mnet_hr_natpmp_parse_mapping(map, 16, &port, &result), 0) << "port 0 is refused";

    // As /proc/net/route writes it.
    const char* route =
        "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n"
        "wlp2s0\t0000A8C0\t00000000\t0001\t0\t0\t600\t00FFFFFF\t0\t0\t0\n"
        "docker0\t00000000\t00000000\t0001\t0\t0\t0\t00000000\t0\t0\t0\n"
        "wlp2s0\t00000000\t0101A8C0\t0003\t0\t0\t600\t00000000\t0\t0\t0\n";
    char gw[16];
    // Only the last row is a default route with a gateway: the first has a destination and docker0
    // has gateway 0. The address is hex in little-endian order, so 0101A8C0 reads from its last
    // byte as C0 A8 01 01, 192.168.1.1.
    EXPECT_EQ(mnet_hr_gateway_from_route(route, gw, sizeof gw), 1);
    EXPECT_STREQ(gw, "192.168.1.1");
    EXPECT_EQ(mnet_hr_gateway_from_route("Iface\tDestination\tGateway\nlo\t0000007F\t00000000\n", gw, sizeof gw), 0);
}
