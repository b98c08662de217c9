// A host and a guest lockstep match in one process over loopback, for the
// benches that time a match's own work.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "psx_mnet.h"
#include "psx_netplay_config.h"
#include "psx_netplay_match.h"

// A loopback UDP port no socket holds, searched from `first` (0: none).
inline uint16_t bench_free_udp_port(uint16_t first = 41000) {
    for (uint32_t p = first; p < 60000; p += 11)
        if (mnet_udp_port_available(uint16_t(p))) return uint16_t(p);
    return 0;
}

// Both matches started (the guest's peer the host's port), linked by their
// first admissions; false with `why` when either start fails.
inline bool bench_start_netplay_pair(NetplayMatch* host, NetplayMatch* guest, uint32_t session, uint16_t first_port,
                                     char* why, size_t cap) {
    PsxNetplayConfig h, g;
    psx_netplay_config_defaults(&h);
    psx_netplay_config_defaults(&g);
    const std::string host_ep = "127.0.0.1:" + std::to_string(bench_free_udp_port(first_port));
    psx_netplay_copy_addr(h.bind, host_ep.c_str());
    psx_netplay_copy_addr(g.bind, "127.0.0.1:0");
    psx_netplay_copy_addr(g.peer, host_ep.c_str());
    g.local_slot = 1;
    h.session_id = g.session_id = session;
    static const NetplayMatchLimits limits{5000, 60000, 60000, 48};
    return !netplay_match_start(host, &h, &limits, why, cap) && !netplay_match_start(guest, &g, &limits, why, cap);
}
