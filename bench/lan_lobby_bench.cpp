// The LAN host's pump per launcher frame: the state file re-read, the
// probes and beacon when due, and a receive with nothing waiting (goal:
// under 0.5 ms a frame). A seated guest's JOIN pulse every 400 ms is part
// of the run, as it is in a room.
#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "psx_lan.h"

namespace {

void BM_LanHostPump(benchmark::State& st) {
    const std::string dir =
        (std::filesystem::temp_directory_path() / ("kv_lan_bench_" + std::to_string(getpid()))).string();
    std::filesystem::create_directories(dir);
    lan::Lobby host, guest;
    for (lan::Lobby* l : {&host, &guest}) {
        l->broadcast = "127.0.0.1";
        l->game_name = "Kestravo";
        l->version = "bench";
        l->file_path = dir + "/netplay_lan_lobby.txt";
    }
    int port = 0;
    for (int p = 27777; p < 27877 && !port; ++p) {
        if (host.create("Bench", p, "", 4) == lan::kOk) port = p;
    }
    if (!port) {
        st.SkipWithError("no free port");
        return;
    }
    guest.join("127.0.0.1:" + std::to_string(port), "");
    for (int i = 0; i < 50 && guest.my_seat() < 0; ++i) {
        guest.pump();
        host.pump();
        usleep(2000);
    }
    for (auto _ : st) {
        host.pump();
        guest.pump();
    }
    host.leave();
    guest.leave();
    std::filesystem::remove_all(dir);
}
BENCHMARK(BM_LanHostPump)->Unit(benchmark::kMicrosecond);

}  // namespace
