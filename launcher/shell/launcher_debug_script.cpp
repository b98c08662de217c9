// The automation script and the window capture behind its shots.
#include "launcher_debug.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <strings.h>
#include <vector>

#include "launcher_builtin_picker.h"
#include "launcher_capture.h"
#include "launcher_cover.h"
#include "card_manager.h"
#include "launcher_setup.h"
#include "launcher_gl.h"
#include "launcher_ui_glyphs.h"
#include "mods_catalog.h"
#include "launcher_model.h"
#include "launcher_model_extras.h"
#include "launcher_paks.h"
#include "launcher_platform.h"
#include "psx_host_input.h"
#include "psx_host_launcher_window.h"
#include "psx_host_options.h"

#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb/stb_image_write.h>
#undef STB_IMAGE_WRITE_STATIC
#undef STB_IMAGE_WRITE_IMPLEMENTATION

namespace {

struct ScriptState {
    char script[LAUNCHER_SCRIPT_MAX_TEXT + 1] = {};
    const char* cmds[LAUNCHER_SCRIPT_MAX_COMMANDS] = {};
    int32_t count = 0, index = 0, wait = 0;
    int32_t pending_frames = 0;  // frames the current command has waited
    bool active = false;
    bool resume_after_launch = false;
    LauncherNetplayHandler netplay = nullptr;
    int32_t drag_frame = 0;  // frames into the current drag: command
    int32_t sweep_frame = 0;  // frames into the current sweep: command
    int32_t pad_hold[32] = {};  // frames each held virtual pad button has left
    bool unpaced = false;  // frames follow one another as fast as they are drawn
};
ScriptState s_script;

// One line naming the code points of the UI's strings that the current
// font has no glyph of (the built-in font's '?' would stand in).
void report_missing_glyphs() {
    const ImFont* font = ImGui::GetFont();
    std::string missing;
    int total = 0;
    for (const ImWchar* c = kUiExtraCodePoints; *c; ++c, ++total)
        if (!font || !font->FindGlyphNoFallback(*c)) {
            char one[16];
            std::snprintf(one, sizeof one, " U+%04X", unsigned(*c));
            missing += one;
        }
    std::fprintf(stderr, "[dbg] glyphs: %d code points beyond Latin-1, missing:%s\n", total,
                 missing.empty() ? " none" : missing.c_str());
}

bool starts(const char* cmd, const char* prefix, const char** arg) {
    const size_t n = std::strlen(prefix);
    if (std::strncmp(cmd, prefix, n) != 0) return false;
    *arg = cmd + n;
    return true;
}

int view_of(const char* name) {
    static const char* const kViews[] = {"dashboard",    "settings", "controller", "netplay",     "mods",
                                         "assist_tools", "credits",  "lobby",      "netplay_mode"};
    for (int i = 0; i < 9; ++i)
        if (!std::strcmp(name, kViews[i])) return i;
    return -1;
}

// Where the script last put the pointer (mouse: and wheel: act there).
int s_pointer_x = 0, s_pointer_y = 0;

void click(float x, float y) {
    s_pointer_x = int(x), s_pointer_y = int(y);
    psx_host_push_mouse_motion(int(x), int(y));
    psx_host_push_mouse_button(int(x), int(y), true);
    psx_host_push_mouse_button(int(x), int(y), false);
}

// The selected feature's option `id` set to `value` ("id:value"): true when
// the mod table took it.
bool mod_option_command(LauncherModel* model, const char* arg) {
    const MorvekLauncherCModProvider* p = model->mod_provider;
    const char* colon = std::strchr(arg, ':');
    if (!p || !colon || !p->feature_get || !p->feature_set_option) return false;
    MorvekLauncherCModFeature f{};
    if (!p->feature_get(p->user_data, model->selected_feature, &f)) return false;
    const std::string id(arg, size_t(colon - arg));
    return p->feature_set_option(p->user_data, f.package_id, f.id, id.c_str(), colon + 1) != 0;
}

// The file `arg` after "resource:" imported for that resource of the
// selected feature (a job of the preparation thread): true when queued.
bool resource_import_command(LauncherModel* model, const char* arg) {
    const MorvekLauncherCModProvider* p = model->mod_provider;
    const char* colon = std::strchr(arg, ':');
    if (!p || !colon || !p->feature_get || colon - arg > 95) return false;
    MorvekLauncherCModFeature f{};
    if (!p->feature_get(p->user_data, model->selected_feature, &f)) return false;
    const std::string id(arg, size_t(colon - arg));
    return launcher_model_import_mod_resource(model, f.package_id, f.id, id.c_str(), colon + 1);
}

// A button by its index or its name in the console's button list ("cross",
// "L-Stick Up"), -1 when neither.
int button_of(const LauncherModel* m, const char* text, const char** rest) {
    char name[32];
    size_t n = std::strcspn(text, ",");
    if (n >= sizeof name) return -1;
    std::memcpy(name, text, n);
    name[n] = '\0';
    *rest = text[n] == ',' ? text + n + 1 : nullptr;
    char* end = nullptr;
    const long v = std::strtol(name, &end, 10);
    if (n && end && !*end) return int(v);
    for (int b = 0; m->system && m->system->button_names && b < m->system->button_count; ++b)
        if (!strcasecmp(m->system->button_names[b], name)) return b;
    return -1;
}

// The controller pages' capture and source commands: capbtn:B[,slot] (a
// key), cappad:B[,slot] (a pad press), caphk:I (a hotkey), capassist:I[,pad],
// mapall, source:KIND (the configured player's input source).
bool capture_command(LauncherModel* model, const char* cmd) {
    const char* arg = nullptr;
    const char* rest = nullptr;
    if (starts(cmd, "capbtn:", &arg) || starts(cmd, "cappad:", &arg)) {
        const bool pad = cmd[3] == 'p';
        const int b = button_of(model, arg, &rest);
        const int slot = rest ? std::atoi(rest) : 0;
        if (b < 0) {
            std::fprintf(stderr, "[dbg] unknown button: %s\n", arg);
            return true;
        }
        model->capture.map_all_active = model->capture.map_all_wait_rest = 0;
        if (pad) {
            launcher_model_begin_pad_capture(model, b);
            model->capture.slot = slot == 1 ? 1 : 0;
        } else {
            launcher_model_begin_capture_slot(model, b, slot);
        }
        return true;
    }
    if (starts(cmd, "caphk:", &arg)) {
        launcher_model_begin_hk_capture(model, std::atoi(arg));
        return true;
    }
    if (starts(cmd, "capassist:", &arg)) {
        const char* comma = std::strchr(arg, ',');
        launcher_model_begin_assist_capture(model, std::atoi(arg), comma ? std::atoi(comma + 1) : 0);
        return true;
    }
    if (!std::strcmp(cmd, "mapall")) {
        launcher_model_begin_map_all(model);
        return true;
    }
    if (starts(cmd, "source:", &arg)) {
        const int p = model->config_player;
        launcher_model_set_source(model, p, std::atoi(arg), 0, nullptr, nullptr);
        model->settings.player_source[p] = model->players[p].source_kind;
        return true;
    }
    return false;
}

// drag:X1,Y1,X2,Y2 spread over frames the way a hand does it: press at the
// source, move past the drag threshold, reach the target, rest there a frame
// so it accepts, release. True on the frame it is done.
bool drag_command(ScriptState& s, const char* arg) {
    float x1 = 0, y1 = 0, x2 = 0, y2 = 0;
    if (std::sscanf(arg, "%f,%f,%f,%f", &x1, &y1, &x2, &y2) != 4) {
        std::fprintf(stderr, "[dbg] bad drag: %s\n", arg);
        return true;
    }
    const float dx = x2 - x1, dy = y2 - y1;
    const float len = std::sqrt(dx * dx + dy * dy);
    const float step = len > 0 ? 12.0f / len : 0.0f;
    switch (s.drag_frame++) {
        case 0:
            s_pointer_x = int(x1), s_pointer_y = int(y1);
            psx_host_push_mouse_motion(s_pointer_x, s_pointer_y);
            psx_host_push_mouse_button(s_pointer_x, s_pointer_y, true);
            return false;
        case 1: psx_host_push_mouse_motion(int(x1 + dx * step), int(y1 + dy * step)); return false;
        case 2:
        case 3:
            s_pointer_x = int(x2), s_pointer_y = int(y2);
            psx_host_push_mouse_motion(s_pointer_x, s_pointer_y);
            return false;
        default:
            psx_host_push_mouse_button(s_pointer_x, s_pointer_y, false);
            s.drag_frame = 0;
            return true;
    }
}

// sweep:X1,Y1,X2,Y2,N: the pointer goes from the first place to the second
// in N frames (at least 1), one motion a frame and no button, as a hand
// moving across the page. True on the frame it arrives.
bool sweep_command(ScriptState& s, const char* arg) {
    float x1 = 0, y1 = 0, x2 = 0, y2 = 0;
    int frames = 0;
    if (std::sscanf(arg, "%f,%f,%f,%f,%d", &x1, &y1, &x2, &y2, &frames) != 5 || frames < 1) {
        std::fprintf(stderr, "[dbg] bad sweep: %s\n", arg);
        return true;
    }
    const float t = frames > 1 ? float(s.sweep_frame) / float(frames - 1) : 1.0f;
    s_pointer_x = int(x1 + (x2 - x1) * t), s_pointer_y = int(y1 + (y2 - y1) * t);
    psx_host_push_mouse_motion(s_pointer_x, s_pointer_y);
    if (++s.sweep_frame < frames) return false;
    s.sweep_frame = 0;
    return true;
}

// "within:N:COMMAND": COMMAND with a bound of N frames on its wait, else 0
// and `cmd` itself.
int32_t bound_of(const char** cmd) {
    const char* arg = nullptr;
    if (!starts(*cmd, "within:", &arg)) return 0;
    char* end = nullptr;
    const long n = std::strtol(arg, &end, 10);
    if (end == arg || *end != ':' || n < 1 || n > 1000000) return -1;
    *cmd = end + 1;
    return int32_t(n);
}

// One command without its bound: 1 finished, 0 carry on, -1 pending (not taken).
int run_bare(LauncherPlatform* platform, LauncherModel* model, const char* cmd, const char** taken) {
    ScriptState& s = s_script;
    const char* arg = nullptr;
    static const char* const kModelFree[] = {
        "size:", "click:", "hover:", "key:", "mouse:", "wheel:", "text:", "wait:", "shot:"};
    if (!model) {
        bool allowed = !std::strcmp(cmd, "quit");
        for (const char* p : kModelFree) allowed = allowed || !std::strncmp(cmd, p, std::strlen(p));
        if (!allowed) return -1;
    }
    if (starts(cmd, "netplay:", &arg)) {
        const int r = s.netplay ? s.netplay(model, arg) : -1;
        if (r == 0) return -1;
        *taken = cmd;
        ++s.index;
        if (r < 0) {
            std::fprintf(stderr, "[dbg] netplay command refused: %s\n", arg);
            return 1;
        }
        return 0;
    }
    if (starts(cmd, "drag:", &arg)) {
        if (!drag_command(s, arg)) return -1;
        *taken = cmd;
        ++s.index;
        return 0;
    }
    if (starts(cmd, "sweep:", &arg)) {
        if (!sweep_command(s, arg)) return -1;
        *taken = cmd;
        ++s.index;
        return 0;
    }
    if (!std::strcmp(cmd, "wait-cover")) {
        // Until the cover download that runs has ended.
        if (launcher_cover_job_poll(nullptr) == LAUNCHER_COVER_FETCHING) return -1;
        *taken = cmd;
        ++s.index;
        return 0;
    }
    if (!std::strcmp(cmd, "wait-ready")) {
        if (model->prep_busy) return -1;
        *taken = cmd;
        ++s.index;
        return 0;
    }
    *taken = cmd;
    ++s.index;
    if (!std::strcmp(cmd, "quit")) return 1;
    if (!std::strcmp(cmd, "rest")) {
        // The script ends here and the launcher stays open, idle, as a
        // player leaves it (the window's close or a signal ends it).
        s.active = false;
        return 0;
    }
    if (!std::strcmp(cmd, "unpaced")) {
        // The next frames are not held to 60 a second: each one costs what
        // drawing it costs, as the frames a moving pointer asks for do.
        s.unpaced = true;
        return 0;
    }
    if (!std::strcmp(cmd, "glyphs")) {
        // Which of the strings' code points the window's font draws itself.
        report_missing_glyphs();
        return 0;
    }
    if (starts(cmd, "view:", &arg)) {
        const int v = view_of(arg);
        if (v >= 0) launcher_model_set_view(model, v);
    } else if (starts(cmd, "wait:", &arg)) {
        // The command's own frame is the first one waited.
        const int n = std::atoi(arg);
        s.wait = n > 1 ? n - 1 : 0;
    } else if (starts(cmd, "shot:", &arg)) {
        if (platform && platform->pixel_width > 0 && platform->pixel_height > 0)
            launcher_capture_png(arg, platform->pixel_width, platform->pixel_height);
    } else if (starts(cmd, "size:", &arg)) {
        int w = 0, h = 0;
        if (std::sscanf(arg, "%dx%d", &w, &h) == 2 && w > 0 && h > 0 && platform && platform->window) {
            psx_host_lwin_set_size(platform->window, w, h);
            launcher_platform_refresh_metrics(platform);
        }
    } else if (starts(cmd, "click:", &arg)) {
        float x = 0, y = 0;
        int button = 1;
        const int n = std::sscanf(arg, "%f,%f,%d", &x, &y, &button);
        // The host injects the left button only; other buttons do nothing.
        if (n >= 2 && button == 1) click(x, y);
    } else if (starts(cmd, "hover:", &arg)) {
        float x = 0, y = 0;
        if (std::sscanf(arg, "%f,%f", &x, &y) == 2) {
            s_pointer_x = int(x), s_pointer_y = int(y);
            psx_host_push_mouse_motion(int(x), int(y));
        }
    } else if (starts(cmd, "key:", &arg)) {
        // "ctrl+", "shift+" and "alt+" in front hold those with the key's press.
        int mods = 0;
        for (bool more = true; more;) {
            more = false;
            static const struct {
                const char* prefix;
                int mod;
            } kMods[] = {{"ctrl+", 0x0040}, {"shift+", 0x0001}, {"alt+", 0x0100}};
            for (const auto& k : kMods)
                if (!strncasecmp(arg, k.prefix, std::strlen(k.prefix)) && arg[std::strlen(k.prefix)]) {
                    mods |= k.mod;
                    arg += std::strlen(k.prefix);
                    more = true;
                }
        }
        const int sc = !std::strcmp(arg, "escape") ? 41 : psx_host_scancode_from_name(arg);
        if (sc > 0) {
            psx_host_push_key(sc, mods, true);
            psx_host_push_key(sc, 0, false);  // the modifiers let go with the key
        } else {
            std::fprintf(stderr, "[dbg] unknown key: %s\n", arg);
        }
    } else if (starts(cmd, "mouse:", &arg)) {
        // Button N (1 left, 2 middle, 3 right, 4-5 extra) pressed where the pointer is.
        const int b = std::atoi(arg);
        if (!psx_host_push_mouse_button_of(s_pointer_x, s_pointer_y, b, true) ||
            !psx_host_push_mouse_button_of(s_pointer_x, s_pointer_y, b, false))
            std::fprintf(stderr, "[dbg] unknown mouse button: %s\n", arg);
    } else if (starts(cmd, "wheel:", &arg)) {
        const int steps = !std::strcmp(arg, "up") ? 1 : !std::strcmp(arg, "down") ? -1 : 0;
        if (!steps || !psx_host_push_mouse_wheel(s_pointer_x, s_pointer_y, steps))
            std::fprintf(stderr, "[dbg] unknown wheel turn: %s\n", arg);
    } else if (starts(cmd, "text:", &arg)) {
        char text[256];
        std::snprintf(text, sizeof text, "%s", arg);
        psx_host_lwin_push_text(text);
    } else if (starts(cmd, "padbutton:", &arg)) {
        // "b" or "b,n": button b pressed, held n frames (1: released at once).
        int b = -1, frames = 1;
        const int n = std::sscanf(arg, "%d,%d", &b, &frames);
        if (n >= 1 && b >= 0 && b <= 31) {
            psx_host_virtual_pad_button(b, true);
            if (frames > 1) s.pad_hold[b] = frames;
            else psx_host_virtual_pad_button(b, false);
        }
    } else if (starts(cmd, "padaxis:", &arg)) {
        int axis = -1, value = 0;
        if (std::sscanf(arg, "%d,%d", &axis, &value) == 2 && axis >= 0 && axis <= 5 && value >= -32768 &&
            value <= 32767)
            psx_host_virtual_pad_axis(axis, int16_t(value));
    } else if (starts(cmd, "player:", &arg)) {
        const int p = std::atoi(arg);
        model->config_player = p < 0 ? 0 : p > 7 ? 7 : p;
    } else if (starts(cmd, "tab:", &arg)) {
        launcher_model_set_player_tab(model, std::atoi(arg));
    } else if (starts(cmd, "cardtab:", &arg)) {
        launcher_model_set_card_tab(model, std::atoi(arg));
    } else if (starts(cmd, "disc:", &arg)) {
        launcher_model_select_disc(model, std::atoi(arg));
    } else if (starts(cmd, "start:", &arg)) {
        launcher_model_select_start(model, std::atoi(arg));
    } else if (capture_command(model, cmd)) {
    } else if (starts(cmd, "mod-select:", &arg)) {
        model->selected_feature = std::atoi(arg);
    } else if (starts(cmd, "mod-option:", &arg)) {
        // "id:value" on the selected feature, through the page's own road.
        if (!mod_option_command(model, arg))
            std::fprintf(stderr, "Launcher script: mod option rejected: %.*s\n", int(std::strcspn(arg, ":")), arg);
    } else if (starts(cmd, "resource-import:", &arg)) {
        // "resource:file" for the selected feature, as its Files row would ask.
        if (!resource_import_command(model, arg))
            std::fprintf(stderr, "Launcher script: resource import refused: %.*s\n", int(std::strcspn(arg, ":")), arg);
    } else if (starts(cmd, "pak:", &arg)) {
        if (!launcher_pak_script_command(model, arg))
            std::fprintf(stderr, "Launcher script: pak command refused: %s\n", arg);
    } else if (starts(cmd, "card:", &arg)) {
        card_manager_ui::script_command(model, platform, arg);
    } else if (starts(cmd, "mods-pick:", &arg)) {
        // The file the Mods pages asked for, chosen in the built-in browser
        // when the request already opened there.
        if (mods_pick().in_browser && launcher_pick_is_open()) {
            std::error_code ec;
            if (std::filesystem::is_directory(std::filesystem::u8path(arg), ec)) launcher_pick_enter(arg);
            else launcher_pick_set_selected(arg);
            launcher_pick_confirm();
        } else {
            mods_pick_answer(arg);
        }
    } else if (!std::strcmp(cmd, "mods-cancel")) {
        if (mods_pick().in_browser && launcher_pick_is_open()) launcher_pick_cancel();
        else mods_pick_answer(nullptr);
    } else if (starts(cmd, "rom:", &arg)) {
        // The game image chosen as the disc row's browser would (empty: none).
        launcher_model_set_rom(model, arg);
    } else if (starts(cmd, "import-save:", &arg)) {
        // The save row's Import with its file already chosen.
        launcher_model_import_sram(model, arg);
    } else if (starts(cmd, "mods-tab:", &arg)) {
        model->mods_tab = std::atoi(arg) ? 1 : 0;
    } else {
        // The commands whose model operations come with their pages.
        std::fprintf(stderr, "[dbg] unknown command: %s\n", cmd);
    }
    return 0;
}

// The script's next command, as run_bare answers; one still waiting when its
// bound passes stops the script, as a refusal does.
int run_command(LauncherPlatform* platform, LauncherModel* model, const char** taken) {
    ScriptState& s = s_script;
    if (s.index >= s.count) return 1;
    const char* cmd = s.cmds[s.index];
    const int32_t bound = bound_of(&cmd);
    if (bound < 0) {
        std::fprintf(stderr, "[dbg] bad bound: %s\n", cmd);
        *taken = cmd;
        ++s.index;
        return 1;
    }
    const int r = run_bare(platform, model, cmd, taken);
    if (r != -1) {
        s.pending_frames = 0;
        return r;
    }
    if (bound == 0 || ++s.pending_frames < bound) return -1;
    std::fprintf(stderr, "[dbg] script stopped: still waiting after %d frames: %s\n", bound, cmd);
    s.pending_frames = 0;
    s.drag_frame = 0;
    *taken = cmd;
    ++s.index;
    return 1;
}

}  // namespace

void launcher_debug_init() {
    if (s_script.resume_after_launch) {
        s_script.resume_after_launch = false;
        return;
    }
    launcher_debug_init_script(psx_host_option("LQV_SCRIPT"));
}

void launcher_debug_init_script(const char* text) {
    const LauncherNetplayHandler handler = s_script.netplay;
    s_script = ScriptState{};
    s_script.netplay = handler;
    if (!text || !*text) return;
    ScriptState& s = s_script;
    std::snprintf(s.script, sizeof s.script, "%s", text);
    char* p = s.script;
    while (p && *p && s.count < LAUNCHER_SCRIPT_MAX_COMMANDS) {
        char* end = std::strchr(p, ';');
        if (end) *end = '\0';
        while (*p == ' ' || *p == '\t') ++p;
        if (*p) s.cmds[s.count++] = p;
        p = end ? end + 1 : nullptr;
    }
    s.active = s.count > 0;
    if (s.active) std::fprintf(stderr, "[dbg] script: %d commands\n", s.count);
}

bool launcher_debug_active() { return s_script.active; }
bool launcher_debug_paced() { return !s_script.unpaced; }
int32_t launcher_debug_command_count() { return s_script.count; }
const char* launcher_debug_command(int32_t i) { return i >= 0 && i < s_script.count ? s_script.cmds[i] : nullptr; }
void launcher_debug_set_netplay_handler(LauncherNetplayHandler handler) { s_script.netplay = handler; }

const char* launcher_debug_step(LauncherPlatform* platform, LauncherModel* model) {
    ScriptState& s = s_script;
    if (!s.active || !model) return nullptr;
    for (int b = 0; b < 32; ++b)
        if (s.pad_hold[b] > 0 && --s.pad_hold[b] == 0) psx_host_virtual_pad_button(b, false);
    const char* taken = nullptr;
    if (model->pending_action == 0) {
        if (s.wait > 0) {
            --s.wait;
            return nullptr;
        }
        if (run_command(platform, model, &taken) == 1) model->pending_action = 2;
    }
    // The launch may come from a command of this frame (a LAN host's play
    // starts at once): the script goes on after it in the next launcher.
    if (model->pending_action == 1) {
        const char* next = s.index < s.count ? s.cmds[s.index] : "";
        if (bound_of(&next) >= 0 && !std::strcmp(next, "netplay:wait-start")) {
            ++s.index;
            s.pending_frames = 0;
        }
        s.resume_after_launch = true;
    }
    return taken;
}

int32_t launcher_debug_step_pending(LauncherPlatform* platform) {
    ScriptState& s = s_script;
    if (!s.active) return 0;
    if (s.wait > 0) {
        --s.wait;
        return 0;
    }
    const char* taken = nullptr;
    return run_command(platform, nullptr, &taken) == 1 ? 1 : 0;
}

int32_t launcher_capture_png(const char* path, int32_t w, int32_t h) {
    const LauncherGl* gl = launcher_gl();
    if (!path || w <= 0 || h <= 0 || !gl) return 0;
    std::vector<uint8_t> rgba(size_t(w) * size_t(h) * 4), rgb(size_t(w) * size_t(h) * 3);
    gl->PixelStorei(LGL_PACK_ALIGNMENT, 1);
    gl->ReadPixels(0, 0, w, h, LGL_RGBA, LGL_UNSIGNED_BYTE, rgba.data());
    for (int y = 0; y < h; ++y) {
        const uint8_t* src = &rgba[size_t(h - 1 - y) * size_t(w) * 4];
        uint8_t* dst = &rgb[size_t(y) * size_t(w) * 3];
        for (int x = 0; x < w; ++x) std::memcpy(dst + x * 3, src + x * 4, 3);
    }
    if (!stbi_write_png(path, w, h, 3, rgb.data(), w * 3)) {
        std::fprintf(stderr, "[dbg] shot FAILED -> %s\n", path);
        return 0;
    }
    std::fprintf(stderr, "[dbg] shot -> %s (%dx%d)\n", path, w, h);
    return 1;
}
