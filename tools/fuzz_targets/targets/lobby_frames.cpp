// The lobby client's reader of server bytes after the upgrade, fed in pieces
// as the socket would: frames are taken whole, the buffer never overflows,
// and every text payload goes through the message handler (JSON by path,
// room list, chat, errors) without a connection behind it.
#include <cstring>

#include "fuzz_support.h"
#include "lobby/lobby_client.h"
#include "lobby/lobby_ws.h"

namespace {

// Each input is copied in chunks into the client's own receive buffer and drained there, so a
// frame can be split over several drains, and the sink hands each text to the message handler. The
// client is static and reset for each input, while the Ctx that carries it through the sink's void
// pointer lives for one run. When feeding ends, the counts and string lengths left in the client
// are checked against their limits. The seeds are built as server frames by the frame helper.
struct Ctx {
    lobby::Client* c;
};

// strlen runs before n is checked, so t needs a NUL at t[n] or earlier. A payload with a NUL
// inside gives a shorter strlen and passes.
void on_text(void* p, const char* t, size_t n) {
    if (std::strlen(t) > n || n > lobby_ws::kTextFrameMax) __builtin_trap();
    lobby::handle_server_json(*static_cast<Ctx*>(p)->c, t, n);
}

// Sets the FIN bit beside the opcode and leaves the mask bit clear, as a server does. Up to 125
// bytes the length is the second byte; above that comes 126 and two bytes, high first, so 300 is
// written 126, 1, 44. There is no 64-bit length, so p must stay below 65536.
std::string frame(int op, const std::string& p) {
    std::string f;
    f += char(0x80 | op);
    if (p.size() <= 125) {
        f += char(p.size());
    } else {
        f += char(126);
        f += char(p.size() >> 8);
        f += char(p.size() & 0xFF);
    }
    return f + p;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 200000) return 0;
    static lobby::Client c;
    // The client outlives the run, so what the last input left is cleared first; otherwise a trap
    // could depend on earlier inputs.
    lobby::reset_keep_identity(c);
    c.game_name = size & 1 ? "Kestravo" : "";
    c.player_id = "p1";
    Ctx ctx{&c};
    const lobby_ws::Sink sink{&ctx, on_text, nullptr};
    bool frag = false;
    c.recv_len = 0;
    for (size_t at = 0; at < size;) {
        const size_t room = lobby_ws::kRecvBufSize - c.recv_len;
        if (room == 0) break;  // the client disconnects here
        // The chunk's first byte sets its length and is still fed as data: 0x81 (129) asks for 1 +
        // 129 * 71 = 9160 bytes. The clamps below keep n within the input and the free room, and
        // it stays at least 1, so the loop advances.
        size_t n = 1 + (data[at] % 251) * 71;
        if (n > size - at) n = size - at;
        if (n > room) n = room;
        std::memcpy(c.recv + c.recv_len, data + at, n);
        c.recv_len += n;
        at += n;
        // The frag flag lives outside the loop because a fragmented message may go on in a later
        // chunk. A result other than ok stops the feed, but the checks below still run on what the
        // client holds.
        if (lobby_ws::drain(c.recv, &c.recv_len, &frag, sink) != lobby_ws::Drain::ok) break;
        if (c.recv_len > lobby_ws::kRecvBufSize) __builtin_trap();
    }
    if (c.room_count < 0 || c.room_count > lobby::kRoomMax || c.chat.count < 0 || c.chat.count > lobby::kChatMax ||
        c.server_chat.count < 0 || c.server_chat.count > lobby::kChatMax || c.member_count < 0 ||
        c.member_count > lobby::kMemberMax || c.need_count < 0 || c.need_count > lobby::kPkgMax ||
        c.am.ruleset_count < 0 || c.am.ruleset_count > lobby::kRulesetMax || c.caps.mod_count < 0 ||
        c.caps.mod_count > lobby::kPkgMax || c.online_count < 0 || c.online_count > lobby::kOnlineMax)
        __builtin_trap();
    if (std::strlen(c.join.last_error) > lobby::kErrorMax || std::strlen(c.join.peer_endpoint) > 63 ||
        std::strlen(c.caps.language) > 15)
        __builtin_trap();
    // Relies on the room_count check above to keep i below kRoomMax.
    for (int i = 0; i < c.room_count; ++i)
        if (std::strlen(c.rooms[i].name) > 63 || c.rooms[i].lan_endpoint_count > 4) __builtin_trap();
    return 0;
}

void kv_fuzz_seeds(std::vector<KvFuzzSeed>& out) {
    auto add = [&](const char* name, const std::string& s) {
        out.push_back({name, std::vector<uint8_t>(s.begin(), s.end())});
    };
    add("welcome", frame(1, R"({"op":"welcome","player_id":"p9"})"));
    add("list", frame(1, R"({"op":"lobby_list","lobbies":[{"lobby_id":"a","name":"R\u00e9","game_name":"Kestravo",)"
                         R"("game_version":"","lan_endpoints":["1.2.3.4:5",""]}],"online":[{}]})"));
    add("chat", frame(1, R"({"op":"chat","text":"hi","from_player_id":"p1","system":true})") + frame(9, "x") +
                    frame(1, R"({"op":"error","code":"full"})") + frame(1, R"({"op":"kicked"})"));
    add("fragments", std::string("\x01\x03"
                                 "abc\x80\x01"
                                 "d",
                                 7) +
                         frame(1, R"({"op":"created","lobby_id":"L"})"));
    add("close", frame(8, "") + frame(1, "{}"));
    add("room", frame(1, R"({"op":"joined","lobby_id":"L","host_endpoint":"1.2.3.4:7777","slots":[{"player_id":"p1",)"
                         R"("bios_offer":{"retail_crc":"0badf00d"}},{"slot":1}],"spectators":[{"slot":64}],)"
                         R"("match_caps":{"input_delay":99,"mods":[{"id":"a.b","size":1}],"mod_plan_fp":"ab"}})") +
                    frame(1, R"({"op":"launch","relay_endpoint":"127.0.0.1:9","transport":"ice_p2p"})") +
                    frame(1, R"({"op":"signal","type":102,"text":"40","from_player_id":"p1"})"));
    add("automatch", frame(1, R"({"op":"automatch_rulesets_ok","rulesets":[{"id":"d"}],"probe":{"endpoint":"h:1"}})") +
                         frame(1, R"({"op":"automatch_found","match_id":"m","opponent":{"handle":"x"}})") +
                         frame(1, R"({"op":"error","code":"cooldown","retry_secs":5})"));
}
