// The texture pack's readers of outside bytes: the tracking blob (HDT1),
// the session's residency blob (PHDR) and the key and file-name grammar.
// The first byte picks the reader.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <vector>

#include "fuzz_support.h"
#include "hdtex/hashes_pack_internal.h"
#include "psx_hd_texture_session.h"
#include "psx_hd_textures.h"
#include "texture_files.h"

namespace {

// State that the readers need before they can run: a VRAM image, a pack folder holding one 4 x 4
// PNG, a pack opened on that folder, and the session configured on the same folder. The session is
// given the vector's own storage, so the vector must keep its size and outlive every later call.
struct Setup {
    // 524288 is 1024 x 512, one 16-bit word for each VRAM pixel.
    std::vector<uint16_t> vram = std::vector<uint16_t>(524288, 0);
    HdTexturePack* pack = nullptr;
    Setup() {
        const std::filesystem::path root = std::filesystem::path(kv_fuzz::scratch_dir()) / "pack";
        std::filesystem::create_directories(root);
        const std::vector<uint8_t> png = texfiles::png(texfiles::solid(4, 4, 9, 9, 9, 255), 4, 4);
        std::ofstream(root / "00000001-index.png", std::ios::binary)
            .write(reinterpret_cast<const char*>(png.data()), std::streamsize(png.size()));
        char msg[256];
        hd_texture_pack_create(root.string().c_str(), &pack, msg, sizeof msg);
        gpu_hd_textures_set_vram(vram.data());
        gpu_hd_textures_configure(root.string().c_str(), 0, 0, msg, sizeof msg);
        gpu_hd_textures_configure(root.string().c_str(), 1, 0, msg, sizeof msg);
    }
};

// Built on the first call, whether that comes from the seeds or from an input, and then kept for
// the whole process. State loaded by one input is therefore still in the pack when the next one
// runs.
Setup& setup() {
    static Setup s;
    return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    Setup& s = setup();
    const uint8_t* p = data + 1;
    const size_t n = size - 1;
    switch (data[0] % 3) {
        case 0: {
            // The check and the load must give the same verdict on the same bytes. After an
            // accepted load, saving must succeed and give a blob of exactly the length that was
            // read.
            const int ok = hd_texture_pack_tracking_state_check(p, n);
            if (hd_texture_pack_tracking_state_load(s.pack, p, n) != ok) __builtin_trap();
            void* out = nullptr;
            size_t out_size = 0;
            if (ok && (!hd_texture_pack_tracking_state_save(s.pack, &out, &out_size) || out_size != n))
                __builtin_trap();
            // When the blob was refused nothing was saved, out is still null, and free does
            // nothing.
            std::free(out);
            break;
        }
        case 1: gpu_hd_textures_residency_load(p, n); break;
        default: {
            uint64_t key = 0;
            const std::string text(reinterpret_cast<const char*>(p), n);
            hdpack::parse_key_text(text, &key);
            hdpack::parse_png_filename(text, &key);
            break;
        }
    }
    return 0;
}

void kv_fuzz_seeds(std::vector<KvFuzzSeed>& out) {
    Setup& s = setup();
    const std::vector<uint16_t> words(64, 7);
    // The upload starts at x 1016 and is 16 wide, so it runs 8 pixels past the 1024-pixel row,
    // while its 4 rows from 508 end exactly at the bottom, 512. The 64 words fill 16 x 4.
    hd_texture_pack_track_upload(s.pack, 1016, 508, 16, 4, words.data(), words.size(), nullptr);
    void* blob = nullptr;
    size_t size = 0;
    if (hd_texture_pack_tracking_state_save(s.pack, &blob, &size)) {
        std::vector<uint8_t> seed{0};
        seed.insert(seed.end(), static_cast<uint8_t*>(blob), static_cast<uint8_t*>(blob) + size);
        out.push_back({"hdt1", seed});
        std::free(blob);
    }
    gpu_hd_textures_track_upload(0, 0, 8, 8, nullptr);
    uint8_t* res = nullptr;
    if (gpu_hd_textures_residency_save(&res, &size)) {
        std::vector<uint8_t> seed{1};
        seed.insert(seed.end(), res, res + size);
        out.push_back({"phdr", seed});
        std::free(res);
    }
    // The selector byte is a literal of its own because a hex escape takes every hex digit after
    // it: joined up, "\x020A1B2C3D" would be read as one oversized character.
    const std::string key =
        "\x02"
        "0A1B2C3D-index.PNG";
    out.push_back({"name", std::vector<uint8_t>(key.begin(), key.end())});
}
