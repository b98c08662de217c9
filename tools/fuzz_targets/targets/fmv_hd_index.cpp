// The FMV HD set's readers: a movie's index.bin and the set's liste.txt, read
// when the first movie frame is looked up. The first byte picks the file
// and, in its top bit, whether the legacy index is allowed.
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "psx_fmv_hd.h"
#include "psx_host_options.h"

namespace {

void put32(std::vector<uint8_t>& b, uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(uint8_t(v >> (8 * i)));
}

// A valid current-version index of two 2x2-cell frames over a 16x16 picture.
std::vector<uint8_t> index_bytes() {
    std::vector<uint8_t> b = {'F', 'M', 'V', 'H', 'D', '0', '0', '3'};
    for (uint32_t v : {2u, 2u, 2u, 1u, 0u, 1u, 16u, 16u, 16u, 16u, 0u, 0u, 0u, 10u}) put32(b, v);
    for (int i = 0; i < 8; ++i) b.push_back(uint8_t(i * 30));
    put32(b, 0);
    put32(b, 5);
    return b;
}

void write(const std::filesystem::path& p, const uint8_t* data, size_t size) {
    std::filesystem::create_directories(p.parent_path());
    FILE* f = std::fopen(p.c_str(), "wb");
    if (!f) return;
    if (size) std::fwrite(data, 1, size, f);
    std::fclose(f);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const std::filesystem::path root = std::filesystem::path(kv_fuzz::scratch_dir()) / "fmv";
    std::filesystem::remove_all(root);
    const std::vector<uint8_t> good = index_bytes();
    static const char kList[] = "a\nb\n";
    if (data[0] & 1) {
        write(root / "liste.txt", data + 1, size - 1);
        write(root / "a" / "index.bin", good.data(), good.size());
    } else {
        write(root / "liste.txt", reinterpret_cast<const uint8_t*>(kList), sizeof kList - 1);
        write(root / "a" / "index.bin", data + 1, size - 1);
    }
    psx_host_option_set("PSX_FMV_HD_DIR", root.c_str());
    psx_host_option_set("PSX_FMV_HD_LEGACY", data[0] & 0x80 ? "1" : "0");
    gpu_fmv_hd_shutdown();
    std::vector<uint32_t> frame(16 * 16, 0x00808080u);
    FmvHdSource src{};
    src.delivered_lba = 2;
    FmvHdFrame out{};
    gpu_fmv_hd_lookup(frame.data(), 16, 16, 16, &src, &out);
    char json[1024];
    gpu_fmv_hd_debug_json(json, sizeof json);
    gpu_fmv_hd_shutdown();
    return 0;
}

void kv_fuzz_seeds(std::vector<KvFuzzSeed>& out) {
    std::vector<uint8_t> index = {0};
    const std::vector<uint8_t> good = index_bytes();
    index.insert(index.end(), good.begin(), good.end());
    out.push_back({"index", index});
    std::vector<uint8_t> legacy = index;
    legacy[0] = 0x80;
    std::memcpy(&legacy[1], "FMVHD002", 8);
    out.push_back({"legacy", legacy});
    const char list[] = "\x01# movies\r\na\n../b\nc/d\n\n";
    out.push_back({"list", std::vector<uint8_t>(list, list + sizeof list - 1)});
}
