// The launcher's word on its emoji renderer and flag sheet (the sprites
// themselves are the chat's: launcher/netplay/launcher_np_chat.cpp).
#include "launcher_emoji.h"

#include <cstdio>

#include "launcher_netplay.h"
#include "morvek_emoji.h"

const char* launcher_emoji_backend_name() { return morvek_emoji_backend_name(); }
bool launcher_emoji_flags_available() { return morvek_emoji_flags_available() != 0; }

void launcher_emoji_log() {
    static bool logged = false;
    if (logged) return;
    logged = true;
    np_emoji_init_once();
    std::fprintf(stderr, "[mui] color emoji backend: %s; flags: %s\n", launcher_emoji_backend_name(),
                 launcher_emoji_flags_available() ? "bundled sheet" : "provider");
}
