// The launcher's word on its emoji renderer (the sprites themselves are the
// chat's: launcher/netplay/launcher_np_chat.cpp).
#include "launcher_emoji.h"

#include <cstdio>

const char* launcher_emoji_backend_name() { return "none"; }
bool launcher_emoji_flags_available() { return false; }

void launcher_emoji_log() {
    static bool logged = false;
    if (logged) return;
    logged = true;
    std::fprintf(stderr, "[mui] color emoji backend: %s; flags: %s\n", launcher_emoji_backend_name(),
                 launcher_emoji_flags_available() ? "bundled sheet" : "provider");
}
