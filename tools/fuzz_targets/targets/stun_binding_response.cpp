// The STUN Binding response reader, which takes whatever a server (or
// anyone on the path) answers: any bytes give an address, "not ours" or a
// refusal, and an address it gives is a usable unicast one with a port.
#include <cstring>

#include "fuzz_support.h"
#include "psx_mnet.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 4096) return 0;
    const uint8_t fixed[12] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    uint8_t own[12] = {};
    // The input's own transaction id too, so that the attribute walk is reached.
    if (size >= 20) std::memcpy(own, data + 8, 12);
    for (const uint8_t* txid : {fixed, static_cast<const uint8_t*>(own)}) {
        uint32_t a = 0;
        uint16_t p = 0;
        const int r = mnet_stun_parse_binding_response_ex(data, int(size), txid, &a, &p);
        if (r != 0 && r != 1 && r != -1) __builtin_trap();
        if (r == 0 && ((a >> 24) == 0 || (a >> 24) >= 224 || p == 0)) __builtin_trap();
        uint32_t b = 0;
        if (mnet_stun_parse_binding_response(data, int(size), txid, &b) != r || (r == 0 && b != a)) __builtin_trap();
    }
    return 0;
}

void kv_fuzz_seeds(std::vector<KvFuzzSeed>& out) {
    // A success response with MAPPED-ADDRESS and XOR-MAPPED-ADDRESS.
    std::vector<uint8_t> m = {0x01, 0x01, 0x00, 0x18, 0x21, 0x12, 0xA4, 0x42, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    const uint8_t mapped[12] = {0x00, 0x01, 0x00, 0x08, 0x00, 0x01, 0x1F, 0x90, 198, 51, 100, 7};
    const uint8_t xored[12] = {0x00, 0x20, 0x00, 0x08, 0x00, 0x01, 0x3E, 0x82, 0xE7, 0x21, 0xC0, 0x45};
    m.insert(m.end(), mapped, mapped + 12);
    m.insert(m.end(), xored, xored + 12);
    out.push_back({"mapped_and_xor", m});
    m.resize(32);
    m[3] = 0x0C;
    out.push_back({"mapped_only", m});
}
