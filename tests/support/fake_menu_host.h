// A game-menu host built in code for the menu provider's tests and its
// benchmark: two discs, twelve empty slots, every request answered. With
// `sessions` the session rows are on and read 1.
#pragma once

#include "psx_menu_host.h"

namespace kvtest {

inline PsxMenuHost fake_menu_host(int (*set_paused)(int), bool sessions) {
    PsxMenuHost h{};
    h.version = 2;
    h.set_paused = set_paused;
    h.netplay_active = [] { return 0; };
    h.video_get = [](PsxHostVideoSettings*) {};
    h.video_apply = [](const PsxHostVideoSettings*) { return 0; };
    h.disc_count = [] { return 2; };
    h.disc_mounted = [] { return 1; };
    h.disc_insert = [](int) { return 0; };
    h.state_slot_count = [] { return 12; };
    h.state_available = [] { return 0; };
    h.state_info = [](int, int64_t*) { return 0; };
    h.state_save = [](int) { return 0; };
    h.state_load = [](int) { return 0; };
    h.request_exit = [](int) { return 0; };
    if (sessions) {
        h.session_enabled = [](int) { return 1; };
        h.session_get = [](int, int* out) {
            *out = 1;
            return 1;
        };
        h.session_set = [](int, int) { return 1; };
    } else {
        h.session_enabled = [](int) { return 0; };
        h.session_get = [](int, int*) { return 0; };
        h.session_set = [](int, int) { return 0; };
    }
    return h;
}

}  // namespace kvtest
