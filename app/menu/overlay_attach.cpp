// Attaches the overlay menu provider to the game window and routes the
// host's events, the overlay drawing and the "overlay" pause to it.
#include "psx_host_options.h"
#include "psx_overlay_attach.h"

#include <cstdio>
#include <cstdlib>

#include "gl_renderer.h"
#include "input/host_hotkeys.h"
#include "psx_host_hooks.h"
#include "psx_host_input.h"
#include "psx_host_pause.h"
#include "psx_host_video.h"
#include "psx_menu_host.h"
#include "psx_overlay_menu.h"
#include "psx_runtime_menu.h"

namespace {

struct OverlayAttach {
    const PsxMenuProvider* ovl = nullptr;
    int pause_held = 0;
};
OverlayAttach s_attach;

// Outlives the sessions: registered once, attached by each.
struct MenuProviderRegistry {
    const PsxMenuProvider* provider = nullptr;
};
MenuProviderRegistry s_registry;

int ovl_sink(const void* event, void*) {
    const PsxMenuProvider* p = s_attach.ovl;
    return p && p->event ? p->event(p->user_data, static_cast<const PsxHostEvent*>(event)) : 0;
}

int ovl_draw(int width, int height, void*) {
    const PsxMenuProvider* p = s_attach.ovl;
    return p && p->draw ? p->draw(p->user_data, width, height) : 0;
}

void let_go_of_pause() {
    if (s_attach.pause_held && psx_host_pause_depth() > 0) psx_host_pause_pop();
    s_attach.pause_held = 0;
}

}  // namespace

int psx_menu_set_provider(const PsxMenuProvider* provider) {
    if (provider && provider->version != 2) return 0;
    s_registry.provider = provider;
    return 1;
}

const PsxMenuProvider* psx_menu_provider() { return s_registry.provider; }

int morvek_overlay_setup() {
    OverlayAttach& s = s_attach;
    if (s.ovl) return 1;
    const PsxMenuProvider* p = psx_menu_provider() ? psx_menu_provider() : overlay_menu_provider();
    const char* env = psx_host_option("PSX_OVERLAY");
    if (!p || (env && env[0] == '0') || !gl_renderer_presents_to_window()) return 0;
    // The built-in provider takes only a title of two or more discs; it
    // reads the flag at its attach and leaves a one-disc game its own menu.
    g_menu_host.builtin_provider = p == overlay_menu_provider() ? 1 : 0;
    menu_host_refresh();
    if (!p->attach || !p->attach(p->user_data, psx_host_video_window(), &g_menu_host)) return 0;
    s.ovl = p;
    static const PsxHostOverlayOps kOverlayOps = {.input_sink = ovl_sink, .draw = ovl_draw};
    psx_host_attach_overlay(&kOverlayOps, nullptr);
    psx_runtime_menu_set_fallback_enabled(0);
    std::printf("psxmorvek: in-game menu ready (%s)\n", p->name ? p->name : "provider");
    std::fflush(stdout);
    return 1;
}

void morvek_overlay_teardown() {
    OverlayAttach& s = s_attach;
    if (!s.ovl) return;
    psx_host_attach_overlay(nullptr, nullptr);
    psx_host_set_ui_capture(0);
    let_go_of_pause();
    g_menu_host.set_paused(0);
    if (s.ovl->detach) s.ovl->detach(s.ovl->user_data);
    s = {};
    psx_runtime_menu_set_fallback_enabled(1);
}

int morvek_overlay_attached() { return s_attach.ovl ? 1 : 0; }

const char* morvek_overlay_name() { return s_attach.ovl && s_attach.ovl->name ? s_attach.ovl->name : ""; }

int morvek_overlay_is_open() {
    const PsxMenuProvider* p = s_attach.ovl;
    return p && p->is_open && p->is_open(p->user_data) ? 1 : 0;
}

void morvek_overlay_set_open(int open) {
    const PsxMenuProvider* p = s_attach.ovl;
    if (p && p->set_open) p->set_open(p->user_data, open ? 1 : 0);
}

void morvek_overlay_service() {
    OverlayAttach& s = s_attach;
    if (!s.ovl) return;
    const bool open = morvek_overlay_is_open() != 0;
    psx_host_set_ui_capture(open);
    const bool want = menu_host_pause_wanted() && open;
    if (want && !s.pause_held) s.pause_held = psx_host_pause_push("overlay");
    else if (!want && s.pause_held) let_go_of_pause();
}

int morvek_overlay_pause_held() { return s_attach.pause_held; }

// Asked before each iteration: a menu closed by its own input lets go of the
// game at once, so the host-pause loop never takes over the reason.
int morvek_overlay_loop_open() {
    morvek_overlay_service();
    return s_attach.pause_held;
}

void morvek_overlay_loop_iterate(uint64_t) {
    game_menu_pad_poll();  // the pad chord closes it too
    menu_host_service();
}
