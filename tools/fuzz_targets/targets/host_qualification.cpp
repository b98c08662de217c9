// A peer's qualification record and gate packets: any PCAP bytes decode to a
// valid record (that encodes back to the same bytes) or to nothing, and any
// stream of gate packets leaves the gate consistent.
#include <cstring>
#include <memory>

#include "fuzz_support.h"
#include "psx_host_gate.h"

namespace {

PsxHostProfileRule rule(const char* name) {
    PsxHostProfileRule r{};
    std::strncpy(r.name, name, 31);
    r.revision = 1;
    r.flags = 1;
    r.target_count = 1;
    std::memset(r.digest, 0x22, 32);
    r.targets[0] = {2, 4, 0};
    return r;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    PsxHostCaps caps;
    if (psx_host_caps_decode(&caps, data, size)) {
        if (!psx_host_caps_base_ok(&caps)) __builtin_trap();
        uint8_t again[kPsxPcapMaxBytes];
        if (psx_host_caps_encode(&caps, again, sizeof again) != size || std::memcmp(again, data, size))
            __builtin_trap();
    }
    // The same bytes as a stream of 20-byte gate packets from seat 1.
    static const PsxHostProfileRule rules[1] = {rule("a")};
    const PsxHostCatalog catalog{rules, 1};
    PsxHostCpu cpu{2, 1, 0};
    uint8_t art[32], id[32], nonce[16];
    std::memset(art, 5, 32), std::memset(id, 6, 32), std::memset(nonce, 7, 16);
    PsxHostCaps own;
    psx_host_caps_init(&own, &cpu, 2, 2, art);
    psx_host_caps_offer(&own, &rules[0], 2);
    auto gate = std::make_unique<NpHostGate>();
    if (!np_host_gate_init(gate.get(), &own, &catalog, 3, 0, id, nonce)) __builtin_trap();
    for (size_t at = 0; at + 20 <= size; at += 20) {
        NpHostGatePacket p;
        std::memcpy(&p, data + at, 20);
        np_host_gate_note(gate.get(), &p, p.seat);
        if (gate->error > 10) __builtin_trap();
    }
    return 0;
}

void kv_fuzz_seeds(std::vector<KvFuzzSeed>& out) {
    const PsxHostProfileRule r = rule("a");
    PsxHostCpu cpu{2, 1, 0};
    uint8_t art[32];
    std::memset(art, 5, 32);
    PsxHostCaps caps;
    psx_host_caps_init(&caps, &cpu, 2, 2, art);
    psx_host_caps_offer(&caps, &r, 2);
    uint8_t b[kPsxPcapMaxBytes];
    const size_t n = psx_host_caps_encode(&caps, b, sizeof b);
    out.push_back({"pcap_one_offer", std::vector<uint8_t>(b, b + n)});
}
