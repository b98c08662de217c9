// A Hashes.ini texture pack: the index's lines and the walk over the pack
// folder. The first byte picks which replacement files the folder holds
// (named, nested, misnamed), the rest is Hashes.ini.
#include <cstring>
#include <filesystem>
#include <string>

#include "fuzz_support.h"
#include "hdtex/hashes_pack_internal.h"
#include "psx_hd_textures.h"
#include "texture_files.h"

// Builds a texture pack folder from the input, opens it through the pack API, reads its info and
// destroys it. The scratch folder is cleared first, so the pack holds only the files this input's
// layout byte selects plus its Hashes.ini.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    namespace fs = std::filesystem;
    kv_fuzz::clear_scratch();
    kv_fuzz::Cursor in{data, size};
    const uint8_t layout = in.u8();
    // Image content is not what varies here, so one valid 4 by 4 PNG is made once and reused for
    // each name.
    static const std::vector<uint8_t> png = texfiles::png(texfiles::solid(4, 4, 9, 9, 9, 255), 4, 4);
    // The fourth name has the wrong extension, and the last puts a file inside a folder that is
    // itself named like an image.
    const char* names[] = {"00000001-index.png", "sub/0000ABCD-0000ef01.png", "sub/deeper/ZZZZ.png",
                           "0000000A-index.txt", "sub/00000002-index.png/x.png"};
    for (int i = 0; i < 5; ++i)
        if (layout & (1 << i)) kv_fuzz::put_file(std::string("pack/") + names[i], png.data(), png.size());
    kv_fuzz::put_file("pack/Hashes.ini", in.p, in.n);
    const fs::path root = fs::path(kv_fuzz::scratch_dir()) / "pack";
    HdTexturePack* pack = nullptr;
    char msg[256];
    if (hd_texture_pack_create(root.string().c_str(), &pack, msg, sizeof msg) && pack) {
        HdTexturePackInfo info{};
        hd_texture_pack_get_info(pack, &info);
        hd_texture_pack_destroy(pack);
    }
    return 0;
}

void kv_fuzz_seeds(std::vector<KvFuzzSeed>& out) {
    // The first character is the layout byte: 0x1f creates all five files, 0x03 only the first
    // two.
    const char* texts[] = {
        "\x1f[hashes]\n00000001=00000001-index.png\n",
        "\x03[Hashes]\r\n0000ABCD-0000EF01 = sub/0000ABCD-0000ef01.png\r\n; note\n[other]\nx=y\n",
    };
    for (const char* t : texts) out.push_back({"hashes", std::vector<uint8_t>(t, t + std::strlen(t))});
}
