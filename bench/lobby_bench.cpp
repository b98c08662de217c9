// The lobby client's receive side: draining many small server frames (goal:
// no heap allocation on the frame path) and reading one full room list
// (goal: under 1 ms).
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <vector>

#include "bench_allocs.h"
#include "lobby/lobby_client.h"
#include "lobby/lobby_ws.h"

namespace {

// Wraps a payload as one final, unmasked WebSocket text frame, as a server sends it. Up to 125
// bytes the length fits the second byte; above that, 126 announces a 16-bit length, high byte
// first. Payloads must stay below 65,536 bytes, as higher length bits are not written.
std::string frame(const std::string& p) {
    std::string f;
    f += char(0x81);
    if (p.size() <= 125) {
        f += char(p.size());
    } else {
        f += char(126);
        f += char(p.size() >> 8);
        f += char(p.size() & 0xFF);
    }
    return f + p;
}

void BM_LobbyDrainSmallFrames(benchmark::State& state) {
    // With its two header bytes the frame is 12 bytes long.
    const std::string one = frame("{\"op\":\"x\"}");  // 10 payload bytes
    std::string segment;
    while (segment.size() + one.size() <= lobby_ws::kRecvBufSize) segment += one;
    // The segment holds whole frames only, so no frame is split between two fills.
    const size_t per_fill = segment.size() / one.size();
    std::vector<uint8_t> buf(lobby_ws::kRecvBufSize);
    size_t seen = 0;
    const lobby_ws::Sink sink{&seen, [](void* c, const char*, size_t) { ++*static_cast<size_t*>(c); }, nullptr};
    // Read after the buffers are allocated, so their allocations stay out of `news`.
    const uint64_t news = g_bench_news.load();
    for (auto _ : state) {
        size_t frames = 0;
        while (frames < 1000) {
            // Bytes, count and fragment flag are set again before each drain, so every call starts
            // from the same full buffer.
            std::memcpy(buf.data(), segment.data(), segment.size());
            size_t count = segment.size();
            bool frag = false;
            lobby_ws::drain(buf.data(), &count, &frag, sink);
            // Advances by whole fills, so a pass may go beyond 1,000 frames: fills of 300 would
            // make 1,200. `seen` counts what the sink really received.
            frames += per_fill;
        }
    }
    state.counters["news"] = double(g_bench_news.load() - news);
    state.counters["frames"] = double(seen);
}
BENCHMARK(BM_LobbyDrainSmallFrames)->Unit(benchmark::kMicrosecond);

void BM_LobbyReadFullRoomList(benchmark::State& state) {
    std::string rooms;
    for (int i = 0; rooms.size() < 17000; ++i)
        rooms += std::string(i ? "," : "") + "{\"lobby_id\":\"room-" + std::to_string(i) +
                 "\",\"name\":\"A lobby with a long name " + std::to_string(i) +
                 "\",\"game_name\":\"Kestravo\",\"game_version\":\"0.1.0\",\"player_count\":1,\"max_slots\":2,"
                 "\"host_endpoint\":\"198.51.100.7:7777\",\"lan_endpoints\":[\"10.0.0.2:7777\"]}";
    // The loop stops once the text reaches 17,000 bytes, and the cut at the last ",{" drops the
    // final room. What remains is whole objects, under 17,000 bytes, with no trailing comma.
    const std::string msg = "{\"op\":\"lobby_list\",\"lobbies\":[" + rooms.substr(0, rooms.rfind(",{")) + "]}";
    // Static, so the client keeps its state between passes: after the first, each list is read
    // over an earlier one.
    static lobby::Client c;
    c.game_name = "Kestravo";
    c.game_version = "0.1.0";
    for (auto _ : state) {
        lobby::handle_server_json(c, msg.c_str(), msg.size());
        benchmark::DoNotOptimize(c.room_count);
    }
    state.counters["bytes"] = double(msg.size());
    state.counters["rooms"] = double(c.room_count);
}
BENCHMARK(BM_LobbyReadFullRoomList)->Unit(benchmark::kMicrosecond);

}  // namespace
