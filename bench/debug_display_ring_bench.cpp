// The display ring's readers on a 1 MiB slot: display_ring_get (the slot's
// display area rendered and PNG-encoded) and display_ring_aux (the whole
// VRAM image written), each to a new file in the output folder.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>

#include "debug/server/debug_server_internal.h"
#include "psx_console.h"
#include "psx_debug_server.h"
#include "psx_debug.h"
#include "psx_gpu.h"
#include "psx_owner_mailbox.h"

namespace {

namespace fs = std::filesystem;

// One recorded 320 x 240 frame, the server's recording switched on the way
// it is while the server runs, and a fresh output folder.
bool ring_up(fs::path* dir) {
    static bool up = [] {
        const std::string rom = std::string(KV_BINARY_DIR) + "/fixtures/bootrom.rom";
        char e[256] = {};
        const PsxConsoleConfig config = {.bios_path = rom.c_str(), .disc_path = nullptr};
        if (!psx_console_init(&config, e, sizeof e)) return false;
        gpu_write_gp1(0x08000001u);  // 320 wide, 15-bit
        gpu_write_gp1(0x05000000u);
        gpu_write_gp1(0x06000000u | (0xC60u << 12) | 0x260u);
        gpu_write_gp1(0x07000000u | (0x100u << 10) | 0x010u);
        gpu_write_gp1(0x03000000u);
        debug_server_detail::g_server.mailbox = md_owner_mailbox_create_psx();
        debug_server_record_display_frame();
        return true;
    }();
    *dir = fs::temp_directory_path() / "kv_display_ring_bench";
    fs::remove_all(*dir);
    fs::create_directories(*dir);
    debug_server_set_output_dir(dir->string().c_str());
    return up;
}

void ask(benchmark::State& state, const char* cmd) {
    fs::path dir;
    if (!ring_up(&dir)) return state.SkipWithError("boot ROM not built");
    const uint64_t frame = s_frame_count;
    uint64_t n = 0;
    for (auto _ : state) {
        const std::string line = std::string("{\"id\":1,\"cmd\":\"") + cmd + "\",\"frame\":" + std::to_string(frame) +
                                 ",\"path\":\"f" + std::to_string(n++) + "\"}";
        morvek::diagnostics::MailboxReply reply;
        reply.limit = 1 << 20;
        execute_owner_request(nullptr, line.c_str(), &reply);
        if (reply.text.find("\"ok\":true") == std::string::npos) return state.SkipWithError(reply.text.c_str());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * (1 << 20));
    fs::remove_all(dir);
}

void BM_DisplayRingGet(benchmark::State& state) { ask(state, "display_ring_get"); }
BENCHMARK(BM_DisplayRingGet)->Unit(benchmark::kMicrosecond);

void BM_DisplayRingAux(benchmark::State& state) { ask(state, "display_ring_aux"); }
BENCHMARK(BM_DisplayRingAux)->Unit(benchmark::kMicrosecond);

}  // namespace
