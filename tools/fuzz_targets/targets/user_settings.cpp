// The settings.toml reader: any bytes give a record (an unparsable file only
// sets file_unreadable), never an exception.
#include "fuzz_support.h"
#include "user_settings.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const PSXMorvekV4::UserSettings s = PSXMorvekV4::load_user_settings(kv_fuzz::put_file("settings.toml", data, size));
    if (s.volume < 0 || s.volume > 100 || s.disc_selected < 1) __builtin_trap();
    return 0;
}

void kv_fuzz_seeds(std::vector<KvFuzzSeed>& out) {
    for (const char* text :
         {"[audio]\nvolume = 80\n[launcher]\nskip_launcher = true\n",
          "[bios]\npath = \"bios/scph.bin\"\n[disc]\npath = \"discs/t.cue\"\nselected = 2\n",
          "[memcard]\ndir = \"cards\"\ncard1 = \"a.mcd\"\nenable2 = false\n", "[audio\n", "audio = 3\n"}) {
        std::string t(text);
        out.push_back({"settings_" + std::to_string(out.size()), {t.begin(), t.end()}});
    }
}
