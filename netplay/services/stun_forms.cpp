// STUN Binding responses (RFC 5389): the one reader, shared by the
// transport's address discovery and the host's port job.
#include <cstring>

#include "mnet_services.h"

namespace {
bool usable(uint32_t a) { return (a >> 24) != 0 && (a >> 24) < 224; }
}  // namespace

int mnet_stun_parse_binding_response_ex(const uint8_t* msg, int len, const uint8_t txid[12], uint32_t* out_address,
                                        uint16_t* out_port) {
    if (!msg || !txid || len < 20) return -1;
    if (msg[0] != 0x01 || msg[1] != 0x01 || msg[4] != 0x21 || msg[5] != 0x12 || msg[6] != 0xA4 || msg[7] != 0x42)
        return -1;
    if (std::memcmp(msg + 8, txid, 12) != 0) return 1;
    const int body = msg[2] << 8 | msg[3];
    if (body == 0 || body % 4 || body != len - 20) return -1;
    bool have_mapped = false, have_xor = false;
    uint32_t mapped = 0, xmapped = 0;
    uint16_t mport = 0, xport = 0;
    int at = 20;
    while (at < len) {
        if (len - at < 4) return -1;
        const int type = msg[at] << 8 | msg[at + 1];
        const int alen = msg[at + 2] << 8 | msg[at + 3];
        const int padded = (alen + 3) & ~3;
        const int left = len - at - 4;
        if (alen > left || padded > left) return -1;
        const uint8_t* v = msg + at + 4;
        if (type == 0x0001 || type == 0x0020) {
            if (alen != 8 || v[0] != 0 || v[1] != 0x01) return -1;
            uint16_t p = uint16_t(v[2] << 8 | v[3]);
            uint32_t a = uint32_t(v[4]) << 24 | uint32_t(v[5]) << 16 | uint32_t(v[6]) << 8 | v[7];
            if (type == 0x0020) {
                p ^= 0x2112;
                a ^= 0x2112A442u;
            }
            if (!usable(a) || p == 0) return -1;
            if (type == 0x0020) {
                have_xor = true;
                xmapped = a;
                xport = p;
            } else {
                have_mapped = true;
                mapped = a;
                mport = p;
            }
        }
        at += 4 + padded;
    }
    if (!have_xor && !have_mapped) return -1;
    if (out_address) *out_address = have_xor ? xmapped : mapped;
    if (out_port) *out_port = have_xor ? xport : mport;
    return 0;
}
