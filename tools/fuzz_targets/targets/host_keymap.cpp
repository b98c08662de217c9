// The host keymap (config.ini): any bytes leave every action with at most
// four bindings and a label that fits its buffer.
#include <cstring>
#include <string>

#include "frame/host_keymap.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string path = kv_fuzz::put_file("config.ini", data, size);
    host_keymap_load(path.c_str());
    for (int a = 0; a < 16; ++a) {
        const HostKeyAction* act = host_keymap_action(a);
        if (!act || act->count < 0 || act->count > 4) __builtin_trap();
        char label[64];
        if (std::strlen(host_keymap_label(a, label, sizeof label)) >= sizeof label) __builtin_trap();
    }
    return 0;
}

void kv_fuzz_seeds(std::vector<KvFuzzSeed>& out) {
    const char* texts[] = {
        "[keys]\nquit = Ctrl+Q, Escape\nscreenshot = F12\nfullscreen = Alt+Return\n",
        "; comment\n[keys]\nmenu =\nrewind = Ctrl+Alt+Shift+MINUS, a, b, c, d, e\n",
    };
    for (const char* t : texts) out.push_back({"config", std::vector<uint8_t>(t, t + std::strlen(t))});
}
