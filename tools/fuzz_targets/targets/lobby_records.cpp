// The lobby's texts that arrive whole rather than as frames: the launch
// record the launcher hands back after a restart, and a room's match
// settings as another client or the LAN lobby wrote them. What the reader
// accepts, the writer writes again and the reader reads back the same.
#include <cstring>
#include <string>

#include "fuzz_support.h"
#include "lobby/lobby_client.h"
#include "psx_lobby.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 100000) return 0;
    static lobby::Client c;
    lobby::use(&c);
    lobby::reset_keep_identity(c);
    const std::string text(reinterpret_cast<const char*>(data), size);
    char err[256];
    const int r = psx_lobby_ingest_record(text.c_str(), err, sizeof err);
    if (r != 0 && r != -1) __builtin_trap();
    if (std::strlen(err) >= sizeof err || c.queue_count < 0 || c.queue_count > lobby::kQueueSlots) __builtin_trap();
    PsxLobbyMatchSettings k{};
    if (psx_lobby_decode_match_caps(text.c_str(), &k)) {
        static char out[9700], again[9700];
        if (psx_lobby_encode_match_caps(out, sizeof out, &k)) {
            PsxLobbyMatchSettings k2{};
            if (!psx_lobby_decode_match_caps(out, &k2)) __builtin_trap();
            if (!psx_lobby_encode_match_caps(again, sizeof again, &k2) || std::strcmp(out, again)) __builtin_trap();
        }
    }
    lobby::use(nullptr);
    return 0;
}

void kv_fuzz_seeds(std::vector<KvFuzzSeed>& out) {
    auto add = [&](const char* name, const std::string& s) {
        out.push_back({name, std::vector<uint8_t>(s.begin(), s.end())});
    };
    add("record", R"({"handoff_player_id":"p1","handoff_lobby_url":"wss://h:9/","handoff_server_ip":"10.0.0.1",)"
                  R"("handoff_seat":{"op":"joined","lobby_id":"L","host_endpoint":"1.2.3.4:7777"},)"
                  R"("handoff_launch":{"op":"launch","host_endpoint":"1.2.3.4:7777"}})");
    add("no_player", R"({"handoff_seat":{"op":"created"}})");
    add("caps", R"({"v":1,"match_caps":{"v":1,"language":"de_DE.UTF-8","input_delay":25,"relay":"host",)"
                R"("session_bios":"scph1001","session_bios_crc":"0badf00d","mod_plan_fp":")" +
                    std::string(64, 'a') +
                    R"(","mods":[{"id":"a.b","ver":"1","name":"N\n","feats":"f=o~v","builtin":true,"size":7}]}})");
    add("bad_mods", R"({"match_caps":{"mods":[{"id":"a b"}]}})");
}
