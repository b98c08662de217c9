// The chosen BIOS's status: whether it can run now, needs preparing for this
// build, or cannot be used, with the one line shown under the BIOS field.
#include <cstdio>
#include <cstring>

#include "launcher_model.h"

namespace {

void say(LauncherModel* m, const char* text) { std::snprintf(m->bios_message, sizeof m->bios_message, "%s", text); }

// The game's answer for `path` ("" the open BIOS); false without a hook.
bool ask_bios(const LauncherModel* m, const char* path, MorvekLauncherCBiosVerify* out, int32_t* rc) {
    *out = MorvekLauncherCBiosVerify{};
    const MorvekLauncherCGameInfo& g = m->info;
    if (g.bios_check) {
        *rc = g.bios_check(g.bios_check_user, path, m->image_path, out);
        return true;
    }
    if (g.bios_verify) {
        *rc = g.bios_verify(path, out);
        return true;
    }
    return false;
}

// The hook's message, which may lack its terminator.
void say_result(LauncherModel* m, const MorvekLauncherCBiosVerify& v) {
    std::snprintf(m->bios_message, sizeof m->bios_message, "%.*s", int(sizeof v.message), v.message);
}

}  // namespace

void launcher_model_refresh_bios_status(LauncherModel* m) {
    if (!m) return;
    m->bios_message[0] = 0;
    m->bios_usable = m->bios_unconfirmed = m->bios_needs_prepare = 0;
    m->openbios_usable = 1;
    m->bios_not_needed = m->bios_request_refused = 0;
    if (!m->info.bios_selectable) {
        m->bios_usable = 1;
        return;
    }
    const char* path = m->settings.bios_path;
    MorvekLauncherCBiosVerify v;
    int32_t rc = 0;
    if (!ask_bios(m, "", &v, &rc)) {
        if (!path[0]) {
            m->bios_usable = 1;
            say(m, "Using OpenBIOS.");
            return;
        }
        // Without hooks a file that opens is taken as it is.
        if (FILE* f = std::fopen(path, "rb")) {
            std::fclose(f);
            m->bios_usable = 1;
        } else {
            say(m, "BIOS file not found.");
        }
        return;
    }
    if (rc) {
        const bool open_ok = v.usable || v.not_needed;
        m->openbios_usable = open_ok;
        if (!path[0]) {
            m->bios_usable = open_ok;
            m->bios_not_needed = v.not_needed != 0;
            m->bios_unconfirmed = v.unconfirmed != 0;
            say_result(m, v);
            if (!m->bios_message[0] && open_ok && !m->info.named_system_file) say(m, "Using OpenBIOS.");
            return;
        }
    } else if (!path[0]) {
        say(m, "BIOS verification failed.");
        return;
    }
    if (!ask_bios(m, path, &v, &rc) || !rc) {
        say(m, "BIOS verification failed.");
        return;
    }
    m->bios_not_needed = v.not_needed != 0;
    m->bios_usable = v.usable || v.not_needed;
    m->bios_unconfirmed = v.unconfirmed != 0;
    m->bios_needs_prepare = v.needs_prepare != 0;
    say_result(m, v);
}

bool launcher_model_bios_applies(const LauncherModel* m) { return m && m->info.bios_selectable && !m->bios_not_needed; }

bool launcher_model_bios_missing(const LauncherModel* m) { return launcher_model_bios_applies(m) && !m->bios_usable; }
