// The menu host table: a snapshot the menus read under one lock, and posts
// the emulation thread takes.
#include "psx_menu_host.h"

#include <atomic>
#include <mutex>

#include "present/savestate_front_end.h"
#include "psx_cdrom.h"
#include "psx_savestate.h"
#include "psx_video_live.h"

namespace {

constexpr int kMenuSlots = 12;

struct MenuHostState {
    std::mutex mu;  // guards the snapshot
    PsxHostVideoSettings video{};
    int disc_count = 0, disc_mounted = 0, states_on = 0;
    std::atomic<int> state_req{0};  // slot + 1, plus 256 for a save
};
MenuHostState s_host;

// No netplay transport in this build.
int mh_netplay_active() { return 0; }

void mh_video_get(PsxHostVideoSettings* out) {
    if (!out) return;
    std::lock_guard<std::mutex> lock(s_host.mu);
    *out = s_host.video;
}

int mh_disc_count() {
    std::lock_guard<std::mutex> lock(s_host.mu);
    return s_host.disc_count;
}

int mh_disc_mounted() {
    std::lock_guard<std::mutex> lock(s_host.mu);
    return s_host.disc_mounted;
}

int mh_state_slot_count() { return kMenuSlots; }

int mh_state_available() {
    std::lock_guard<std::mutex> lock(s_host.mu);
    return s_host.states_on && !mh_netplay_active();
}

int mh_state_info(int slot, int64_t* mtime) {
    if (slot < 0 || slot >= kMenuSlots || !savestate_slot_exists(slot)) return 0;
    if (mtime && !savestate_slot_mtime(slot, mtime)) *mtime = 0;
    return 1;
}

int mh_state_save(int slot) {
    if (slot < 0 || slot >= kMenuSlots || !mh_state_available()) return 0;
    s_host.state_req.exchange(slot + 1 + 256);
    return 1;
}

int mh_state_load(int slot) {
    if (slot < 0 || slot >= kMenuSlots || !mh_state_available() || !savestate_slot_exists(slot)) return 0;
    s_host.state_req.exchange(slot + 1);
    return 1;
}

}  // namespace

const PsxMenuHost g_menu_host = {.version = 2,
                                 .netplay_active = mh_netplay_active,
                                 .video_get = mh_video_get,
                                 .disc_count = mh_disc_count,
                                 .disc_mounted = mh_disc_mounted,
                                 .state_slot_count = mh_state_slot_count,
                                 .state_available = mh_state_available,
                                 .state_info = mh_state_info,
                                 .state_save = mh_state_save,
                                 .state_load = mh_state_load};

void menu_host_refresh() {
    std::lock_guard<std::mutex> lock(s_host.mu);
    s_host.video = psx_video_current();
    s_host.disc_count = cdrom_disc_roster_count();
    s_host.disc_mounted = cdrom_disc_selected();
    s_host.states_on = savestate_configured() ? 1 : 0;
}

void menu_host_service() {
    menu_host_refresh();
    const int req = s_host.state_req.exchange(0);
    if (req > 0) savestate_submit_slot((req & 0xFF) - 1, req >= 256 ? 1 : 0);
}

int menu_host_pending_state() { return s_host.state_req.load(); }

void menu_host_reset() {
    s_host.state_req.store(0);
    std::lock_guard<std::mutex> lock(s_host.mu);
    s_host.video = {};
    s_host.disc_count = s_host.disc_mounted = s_host.states_on = 0;
}
