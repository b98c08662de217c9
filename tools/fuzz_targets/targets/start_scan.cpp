// The start-choice scan over any bytes as a replay, a save state and its
// thumbnail: nothing is listed unless it checks out, and a listed entry's
// thumbnail lies inside its file.
#include <filesystem>
#include <string>

#include "fuzz_support.h"
#include "launcher_start_choices.h"

namespace {

const char kReplay[] = "saves/bios/replays/run-boot-20240102-030405Z.psxrpl";
const char kState[] = "saves/bios/state_80010000_slot03.pst";
const char kThumb[] = "saves/bios/state_80010000_slot03.thumb";

std::vector<uint8_t> u32(uint32_t v) { return {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)}; }

void append(std::vector<uint8_t>& to, const std::vector<uint8_t>& more) {
    to.insert(to.end(), more.begin(), more.end());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    kv_fuzz::clear_scratch();
    kv_fuzz::put_file(kReplay, data, size);
    kv_fuzz::put_file(kState, data, size);
    kv_fuzz::put_file(kThumb, data, size);
    const std::string saves = kv_fuzz::scratch_dir() + "/saves";
    LauncherStartEntry out[4];
    LauncherStartScanInfo info{};
    const int n = psx_start_scan(saves.c_str(), saves.c_str(), "bios", out, 4, &info);
    if (n < 0 || n > 2) __builtin_trap();
    for (int i = 0; i < n; ++i) {
        const LauncherStartEntry& e = out[i];
        if (e.kind != LAUNCHER_START_STATE && e.kind != LAUNCHER_START_REPLAY) __builtin_trap();
        if (e.thumb_path[0] && uint64_t(e.thumb_offset) + uint64_t(e.thumb_width) * e.thumb_height * 4 > uint64_t(size))
            __builtin_trap();
    }
    return 0;
}

void kv_fuzz_seeds(std::vector<KvFuzzSeed>& out) {
    // A power-on replay of two frames with a 1x1 thumbnail and a name.
    std::vector<uint8_t> ext;
    append(ext, u32(0x306)), append(ext, u32(0));
    append(ext, u32(0x80000304u)), append(ext, u32(8)), append(ext, {1, 0, 1, 0, 9, 9, 9, 9});
    append(ext, u32(0x80000305u)), append(ext, u32(4)), append(ext, {'B', 'o', 's', 's'});
    std::vector<uint8_t> r = {'P', 'S', 'X', 'M', 'T', 'I', '3', 0};
    for (uint32_t v : {3u, 12u, 2u, 0u, uint32_t(ext.size())}) append(r, u32(v));
    append(r, ext);
    r.resize(r.size() + 24, 0);
    out.push_back({"replay", r});
    // A state header with a thumbnail's magic in front does not pass as both.
    std::vector<uint8_t> s = {'B', 'X', 'S', 'P'};
    s.resize(64, 0);
    out.push_back({"state", s});
    std::vector<uint8_t> t = {'P', 'S', 'T', 'H'};
    append(t, u32(1)), append(t, u32(1)), append(t, u32(0));
    out.push_back({"thumb", t});
}
