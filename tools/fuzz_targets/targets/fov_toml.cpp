// The settings file's video.fov_scale reader.
#include "fuzz_support.h"
#include "psx_gte_projection.h"

// Saves the input as settings.toml and loads the projection scale from it, with no check on the
// value. The seeds give the setting as a number, a quoted ratio and a dotted key.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    psx_projection_scale_load_config(kv_fuzz::put_file("settings.toml", data, size));
    return 0;
}

void kv_fuzz_seeds(std::vector<KvFuzzSeed>& out) {
    for (const char* text :
         {"[video]\nfov_scale = 1.25\n", "[video]\nfov_scale = \"4:3\"\n",
          "# comment\n[video]\n  fov_scale=0.5 # tail\n[audio]\nvolume = 3\n", "video.fov_scale = 2.0\n"}) {
        std::string t(text);
        out.push_back({"fov_" + std::to_string(out.size()), {t.begin(), t.end()}});
    }
}
