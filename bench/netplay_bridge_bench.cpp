// The launcher's netplay table per launcher frame while this player hosts a
// LAN room with one seated guest: the bridge's pump (the state file re-read,
// probes and beacons when due, a receive) and the reads the room page makes
// each frame (goal: under 0.5 ms a frame).
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>

#include "launcher_bridge.h"
#include "morvek_launcher.h"
#include "netplay_table.h"
#include "psx_lan.h"
#include "psx_user_settings.h"

namespace {

void BM_NetplayBridgeLanHostFrame(benchmark::State& st) {
    PSXMorvekV4::UserSettings s;
    s.has_lan_broadcast = true;
    s.lan_broadcast = "127.0.0.1";
    if (!netplay_table_offer(s, "Kestravo", 2) || !launcher_netplay_table()) {
        st.SkipWithError("the table is not offered");
        return;
    }
    MorvekLauncherCNetplayCallbacks& t = *launcher_netplay_table();
    const std::string room_file = lan::lobby().file_path;
    int port = 0;
    for (int p = 28777; p < 28877 && !port; ++p) {
        char ep[64];
        std::snprintf(ep, sizeof ep, "0.0.0.0:%d", p);
        if (t.create(t.context, "Bench", ep, "", nullptr, 1, 2) == 0) port = p;
    }
    if (!port) {
        st.SkipWithError("no free port");
        return;
    }
    const std::string dir =
        (std::filesystem::temp_directory_path() / ("kv_bridge_bench_" + std::to_string(getpid()))).string();
    std::filesystem::create_directories(dir);
    lan::Lobby guest;
    guest.broadcast = "127.0.0.1";
    guest.game_name = "Kestravo";
    guest.version = lan::lobby().version;
    guest.file_path = dir + "/netplay_lan_lobby.txt";
    guest.join("127.0.0.1:" + std::to_string(port), "");
    for (int i = 0; i < 100 && guest.my_seat() < 0; ++i) {
        guest.pump();
        t.pump(t.context);
        usleep(2000);
    }
    if (guest.my_seat() < 0) st.SkipWithError("the guest was not seated");
    MorvekLauncherCNetplayMember m{};
    for (auto _ : st) {
        t.pump(t.context);
        const int n = t.member_count(t.context);
        for (int i = 0; i < n; ++i) t.member_get(t.context, i, &m);
        benchmark::DoNotOptimize(t.chat_count(t.context));
        benchmark::DoNotOptimize(t.launch_pending(t.context));
        benchmark::DoNotOptimize(t.last_error(t.context));
        guest.pump();
    }
    guest.leave();
    t.leave(t.context, 0);
    std::filesystem::remove_all(dir);
    std::filesystem::remove(room_file);
}
BENCHMARK(BM_NetplayBridgeLanHostFrame)->Unit(benchmark::kMicrosecond);

}  // namespace
