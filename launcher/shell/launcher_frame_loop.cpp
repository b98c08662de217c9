// The launcher's frame loop: Dear ImGui on the window's GL context, host
// events into ImGui's input, one frame per event or 16 ms, the script's step
// between render and present, and the header of the launcher's page.
#include <imgui.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "launcher_np_lobby.h"
#include "launcher_emoji.h"
#include "launcher_netplay.h"
#include "backends/imgui_impl_opengl3.h"
#include "imgui_compat.h"
#include "card_manager.h"
#include "launcher_setup.h"
#include "launcher_backend.h"
#include "launcher_binds.h"
#include "launcher_backgrounds.h"
#include "launcher_builtin_picker.h"
#include "launcher_capture.h"
#include "launcher_cover.h"
#include "mui_snes_binds.h"
#include "launcher_debug.h"
#include "launcher_gl.h"
#include "launcher_mod_commit.h"
#include "launcher_pages.h"
#include "launcher_paks.h"
#include "launcher_settings_rows.h"
#include "launcher_page_controls.h"
#include "launcher_shell.h"
#include "launcher_ui_glyphs.h"
#include "launcher_views.h"
#include "morvek_launcher_game.h"
#include "psx_exit_origin.h"
#include "psx_host_input.h"
#include "psx_host_launcher_window.h"
#include "psx_host_open.h"
#include "psx_host_options.h"
#include "psx_host_time.h"

namespace fs = std::filesystem;

namespace {

struct Pictures {
    LauncherTexture brand{}, boxart{}, pad{}, memcard{}, verdict[4]{}, cart[5]{};
    LauncherTexture placeholder{};
};

struct LoopState {
    std::string assets;  // "" none
    bool assets_set = false;
    Pictures pics;
    LauncherGamepadInfo pads[8]{};
    int32_t pad_count = 0;
    LauncherPadSnapshot snaps[8]{};  // the same pads as the binding stores see them
    bool pad_nav_armed = false;
    bool pad_focus_press = false;  // the right face button or Start went down this frame
    bool pad_back_press = false;  // the right face button went down this frame
    bool escape_press = false;  // Escape went down this frame
    bool back_request = false;  // either, with no popup open before the frame and no text field typing
    // 1.86 keeps key levels: a key that went up in the frame it went down
    // is released in the next one.
    bool key_release_next[ImGuiKey_COUNT + 512] = {};
    bool mouse_release_next[3] = {};  // per ImGui button: down and up came in one frame
    int mods_next = 0;  // the modifiers a key's release in the next frame leaves
    bool mods_release_next = false;
    float mouse_x = -FLT_MAX, mouse_y = -FLT_MAX;
    int redraw_frames = 0;  // frames still drawn after the last input
    LauncherModel drawn_model{};  // the model as the last drawn frame left it
};
LoopState s_loop;

// The polled pads as the binding stores take them: instance, name and GUID.
void pad_snapshots() {
    for (int i = 0; i < s_loop.pad_count; ++i) {
        const LauncherGamepadInfo& g = s_loop.pads[i];
        LauncherPadSnapshot& p = s_loop.snaps[i];
        p = LauncherPadSnapshot{};
        p.instance = int32_t(g.id);
        std::memcpy(p.name, g.name, sizeof p.name);
        std::memcpy(p.guid, g.guid, sizeof p.guid);
        p.buttons = launcher_input_gamepad_button_mask(g.id);
        p.has_gyro = g.gyro_valid != 0;
        p.gyro = g.gyro;
    }
}

// The run's mod preparation; Play and the pages reach it through this.
LauncherModPreparation* s_launch_commit = nullptr;

ImVec4 frame_loop_col(const float c[4]) { return ImVec4(c[0], c[1], c[2], c[3]); }

void style_from_theme(const LauncherTheme& th) {
    ImGuiStyle& st = ImGui::GetStyle();
    st.WindowPadding = ImVec2(th.space_lg, th.space_md + 4);
    st.FrameRounding = st.GrabRounding = th.radius_control;
    st.WindowRounding = st.ChildRounding = st.PopupRounding = th.radius_panel;
    st.ItemSpacing = ImVec2(th.space_sm, th.space_sm);
    ImVec4* c = st.Colors;
    c[ImGuiCol_Text] = frame_loop_col(th.text);
    c[ImGuiCol_TextDisabled] = frame_loop_col(th.text_muted);
    c[ImGuiCol_WindowBg] = frame_loop_col(th.background);
    c[ImGuiCol_ChildBg] = frame_loop_col(th.panel);
    c[ImGuiCol_PopupBg] = frame_loop_col(th.panel);
    c[ImGuiCol_Border] = frame_loop_col(th.border);
    c[ImGuiCol_FrameBg] = frame_loop_col(th.control);
    c[ImGuiCol_FrameBgHovered] = frame_loop_col(th.control_hovered);
    c[ImGuiCol_FrameBgActive] = frame_loop_col(th.accent_dim);
    c[ImGuiCol_Button] = frame_loop_col(th.control);
    c[ImGuiCol_ButtonHovered] = frame_loop_col(th.control_hovered);
    c[ImGuiCol_ButtonActive] = frame_loop_col(th.accent_dim);
    c[ImGuiCol_Header] = frame_loop_col(th.panel_hovered);
    c[ImGuiCol_HeaderHovered] = frame_loop_col(th.control_hovered);
    c[ImGuiCol_HeaderActive] = frame_loop_col(th.accent_dim);
    c[ImGuiCol_CheckMark] = frame_loop_col(th.accent);
    c[ImGuiCol_SliderGrab] = frame_loop_col(th.accent);
    c[ImGuiCol_SliderGrabActive] = frame_loop_col(th.accent_dim);
    c[ImGuiCol_Separator] = frame_loop_col(th.border);
    c[ImGuiCol_NavCursor] = frame_loop_col(th.focus_ring);
}

// The views' pictures, each a placeholder when its file is absent, so the
// window looks the same on every machine; one line says so.
void load_pictures(const LauncherModel& m) {
    Pictures& p = s_loop.pics;
    static const uint8_t kGrey[4 * 4] = {64, 68, 80, 255, 64, 68, 80, 255, 64, 68, 80, 255, 64, 68, 80, 255};
    launcher_texture_from_rgba(&p.placeholder, kGrey, 2, 2);
    int missing = 0;
    // A regional package's artwork folder goes before the launcher's own.
    const char* art = m.info.regional_artwork;
    auto load = [&](LauncherTexture* t, const std::string& rel) {
        if (art && *art) {
            launcher_texture_load(t, (fs::u8path(art) / fs::u8path(rel).filename()).string().c_str());
            if (t->id) return;
        }
        const std::string path = launcher_asset_path(rel.c_str());
        launcher_texture_load(t, path.c_str());
        if (!t->id) {
            *t = p.placeholder;
            ++missing;
        }
    };
    const char* boxart = m.info.boxart_path;
    load(&p.boxart, boxart && *boxart ? boxart : "assets/img/boxart.tga");
    {
        // The pad picture without an alpha channel of its own (not a PNG, not
        // a 32-bit TGA) has its backdrop keyed out.
        const std::string path = launcher_asset_path("assets/img/pad.tga");
        uint8_t head[18] = {};
        bool plain = false;
        if (std::FILE* f = PSXMorvekV4::host_fopen_regular(path.c_str())) {
            static const uint8_t kPng[8] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
            plain = std::fread(head, 1, sizeof head, f) == sizeof head &&
                    (!std::memcmp(head, kPng, sizeof kPng) || head[16] == 32);
            std::fclose(f);
        }
        if (plain) launcher_texture_load(&p.pad, path.c_str());
        else launcher_texture_load_colorkey(&p.pad, path.c_str(), 24);
        if (!p.pad.id) {
            p.pad = p.placeholder;
            ++missing;
        }
    }
    load(&p.brand, "assets/img/brand_game.tga");
    static const char* const kVerdicts[4] = {"verdict_ok", "verdict_warn", "verdict_bad", "verdict_none"};
    for (int i = 0; i < 4; ++i) load(&p.verdict[i], std::string("assets/img/") + kVerdicts[i] + ".tga");
    load(&p.memcard, "assets/img/memcard.tga");
    if (launcher_model_pak_ports(&m) > 0) {
        static const char* const kCartFiles[5] = {"cart_empty.tga", "cart_red.tga", "cart_blue.tga", "cart_yellow.tga",
                                                  "cart_green.tga"};
        for (int i = 0; i < 5; ++i) load(&p.cart[i], std::string("assets/img/") + kCartFiles[i]);
    }
    if (missing)
        std::fprintf(stderr, "[launcher] %d launcher pictures are not installed; placeholders are drawn\n", missing);
}

void free_pictures() {
    Pictures& p = s_loop.pics;
    LauncherTexture* all[] = {&p.brand,      &p.boxart,     &p.pad,        &p.memcard, &p.verdict[0],
                              &p.verdict[1], &p.verdict[2], &p.verdict[3], &p.cart[0], &p.cart[1],
                              &p.cart[2],    &p.cart[3],    &p.cart[4]};
    for (LauncherTexture* t : all)
        if (t->id != p.placeholder.id) launcher_texture_free(t);
    launcher_texture_free(&p.placeholder);
    p = Pictures{};
}

// The fonts; the built-in one when the launcher's are not installed.
void apply_scale(float scale) {
    ImGuiIO& io = ImGui::GetIO();
    io.Fonts->Clear();
    const std::string main_font = launcher_asset_path("assets/fonts/LatoLatin-Regular.ttf");
    std::error_code ec;
    static bool said = false;
    ImFont* font = nullptr;
    float font_px = 0;
    if (fs::is_regular_file(main_font, ec)) {
        font_px = 18.0f * scale;
        // Every code point the pages' strings use ("…", "—", "→" among them).
        font = io.Fonts->AddFontFromFileTTF(main_font.c_str(), font_px, nullptr, kUiGlyphRanges);
        // The symbols Lato lacks come from the symbol font beside it; a glyph
        // the main font has is never replaced.
        const std::string symbols = launcher_asset_path("assets/fonts/DejaVuSans.ttf");
        if (font && fs::is_regular_file(symbols, ec)) {
            ImFontConfig merge;
            merge.MergeMode = true;
            io.Fonts->AddFontFromFileTTF(symbols.c_str(), font_px, &merge, kUiGlyphRanges);
        }
    } else {
        if (!said) std::fprintf(stderr, "[launcher] the launcher fonts are not installed; the built-in font is used\n");
        said = true;
        ImFontConfig cfg;
        cfg.SizePixels = font_px = 13.0f * scale;
        font = io.Fonts->AddFontDefault(&cfg);
    }
    imgui_compat::SetFontDensity(scale);
    // Emoji sprites are drawn at the font's size and merged into its atlas
    // as the glyphs of their private-use characters (here only flags from
    // the sheet render: there is no colour-font renderer).
    launcher_emoji_log();
    emoji_set_pixel_size(int(std::lround(font_px)));
    if (font) emoji_atlas_add_glyphs(io.Fonts, font, font_px);
    io.Fonts->Build();
    emoji_atlas_fill(io.Fonts);
    ImGui_ImplOpenGL3_DestroyFontsTexture();
    ImGui_ImplOpenGL3_CreateFontsTexture();
}

int imgui_key_of(int scancode) {
    switch (scancode) {
        case 43: return ImGuiKey_Tab;
        case 80: return ImGuiKey_LeftArrow;
        case 79: return ImGuiKey_RightArrow;
        case 82: return ImGuiKey_UpArrow;
        case 81: return ImGuiKey_DownArrow;
        case 75: return ImGuiKey_PageUp;
        case 78: return ImGuiKey_PageDown;
        case 74: return ImGuiKey_Home;
        case 77: return ImGuiKey_End;
        case 73: return ImGuiKey_Insert;
        case 76: return ImGuiKey_Delete;
        case 42: return ImGuiKey_Backspace;
        case 44: return ImGuiKey_Space;
        case 40: return ImGuiKey_Enter;
        case 41: return ImGuiKey_Escape;
        case 88: return ImGuiKey_KeyPadEnter;
        case 4: return ImGuiKey_A;
        case 6: return ImGuiKey_C;
        case 25: return ImGuiKey_V;
        case 27: return ImGuiKey_X;
        case 29: return ImGuiKey_Y;
        case 28: return ImGuiKey_Z;
        default: return -1;
    }
}

void set_mods(ImGuiIO& io, int mods) {
    io.KeyShift = (mods & 0x0003) != 0;
    io.KeyCtrl = (mods & 0x00C0) != 0;
    io.KeyAlt = (mods & 0x0300) != 0;
}

void key_map(ImGuiIO& io) {
    for (int k = 0; k < ImGuiKey_COUNT; ++k) io.KeyMap[k] = k;
}

// One host event into ImGui's input; close requests into the platform.
void route_event(LauncherPlatform* p, const PsxHostEvent& ev) {
    ImGuiIO& io = ImGui::GetIO();
    const float scale = p->pixel_ratio > 0 ? p->pixel_ratio : 1.0f;
    // A binding slot waiting for input takes the next key, button or wheel turn.
    if ((ev.type == PSX_HOST_EVENT_KEY_DOWN && mod_binding_capture_key(ev.scancode, ev.repeat)) ||
        (ev.type == PSX_HOST_EVENT_MOUSE_BUTTON_DOWN && mod_binding_capture_mouse(ev.button)) ||
        (ev.type == PSX_HOST_EVENT_MOUSE_WHEEL && mod_binding_capture_wheel(ev.dy)))
        return;
    switch (ev.type) {
        case PSX_HOST_EVENT_QUIT: p->close_requested = true; break;
        case PSX_HOST_EVENT_MOUSE_MOTION:
            s_loop.mouse_x = float(ev.x) / scale, s_loop.mouse_y = float(ev.y) / scale;
            break;
        case PSX_HOST_EVENT_MOUSE_BUTTON_DOWN:
        case PSX_HOST_EVENT_MOUSE_BUTTON_UP: {
            s_loop.mouse_x = float(ev.x) / scale, s_loop.mouse_y = float(ev.y) / scale;
            const int b = ev.button == 1 ? 0 : ev.button == 3 ? 1 : ev.button == 2 ? 2 : -1;
            if (b < 0) break;
            if (ev.type == PSX_HOST_EVENT_MOUSE_BUTTON_DOWN) {
                io.MouseDown[b] = true;
                s_loop.mouse_release_next[b] = false;
            } else if (io.MouseDown[b]) {
                s_loop.mouse_release_next[b] = true;  // seen down this frame first
            } else {
                io.MouseDown[b] = false;
            }
            break;
        }
        case PSX_HOST_EVENT_MOUSE_WHEEL: io.MouseWheel += float(ev.dy); break;
        case PSX_HOST_EVENT_KEY_DOWN:
        case PSX_HOST_EVENT_KEY_UP: {
            const int k = imgui_key_of(ev.scancode);
            const bool down = ev.type == PSX_HOST_EVENT_KEY_DOWN;
            // A key let go in the frame it went down keeps the modifiers it
            // went down with for that frame (Ctrl+A is seen as one).
            if (!down && k >= 0 && io.KeysDown[k]) {
                s_loop.mods_next = ev.mods;
                s_loop.mods_release_next = true;
            } else {
                set_mods(io, ev.mods);
                s_loop.mods_release_next = false;
            }
            if (k < 0) break;
            if (down && k == ImGuiKey_Escape && !ev.repeat) s_loop.escape_press = true;
            if (down) {
                io.KeysDown[k] = true;
                s_loop.key_release_next[k] = false;
            } else if (io.KeysDown[k]) {
                s_loop.key_release_next[k] = true;
            }
            break;
        }
        case PSX_HOST_EVENT_TEXT_INPUT: io.AddInputCharactersUTF8(emoji_input_encode(ev.text).c_str()); break;
        case PSX_HOST_EVENT_GAMEPAD_BUTTON_DOWN:
            s_loop.pad_nav_armed = true;
            if (ev.button == 1 || ev.button == 6) s_loop.pad_focus_press = true;  // B (east) or Start
            if (ev.button == 1) s_loop.pad_back_press = true;
            break;
        default: break;
    }
}

// The pad that navigates: player 1's when it is among the polled pads,
// else the first one; null without pads.
const LauncherGamepadInfo* navigating_pad(const LauncherModel* m) {
    if (s_loop.pad_count < 1) return nullptr;
    const LauncherPlayer& p1 = m->players[0];
    if (p1.source_kind == LAUNCHER_SOURCE_GAMEPAD && p1.source_guid[0])
        for (int i = 0; i < s_loop.pad_count; ++i)
            if (!std::strcmp(s_loop.pads[i].guid, p1.source_guid)) return &s_loop.pads[i];
    return &s_loop.pads[0];
}

// ImGui 1.86 reads the pad through its navigation inputs, set afresh each
// frame from what is held: the d-pad and the left stick move, the south
// button activates, the east one cancels, the shoulders change window. Enter
// activates the control the focus ring is on (1.86 gives Enter to text
// fields only); with the ring hidden or on PLAY it stays PLAY's key.
void feed_nav_inputs(const LauncherModel* m, ImGuiIO& io) {
    std::fill(std::begin(io.NavInputs), std::end(io.NavInputs), 0.0f);
    const bool enter = io.KeysDown[ImGuiKey_Enter] || io.KeysDown[ImGuiKey_KeyPadEnter];
    if (enter && !io.WantTextInput && launcher_footer_focus_elsewhere()) io.NavInputs[ImGuiNavInput_Activate] = 1.0f;
    const LauncherGamepadInfo* pad = navigating_pad(m);
    if (!pad) {
        io.BackendFlags &= ~ImGuiBackendFlags_HasGamepad;
        return;
    }
    io.BackendFlags |= ImGuiBackendFlags_HasGamepad;
    const uint32_t held = launcher_input_gamepad_button_mask(pad->id);
    int16_t axes[6];
    launcher_input_gamepad_axes(pad->id, axes);
    auto button = [&](ImGuiNavInput_ in, int b) {
        if (held >> b & 1u) io.NavInputs[in] = 1.0f;
    };
    button(ImGuiNavInput_Activate, 0);
    button(ImGuiNavInput_Cancel, 1);
    button(ImGuiNavInput_Menu, 2);
    button(ImGuiNavInput_Input, 3);
    button(ImGuiNavInput_FocusPrev, 9);
    button(ImGuiNavInput_FocusNext, 10);
    button(ImGuiNavInput_TweakSlow, 9);
    button(ImGuiNavInput_TweakFast, 10);
    button(ImGuiNavInput_DpadUp, 11);
    button(ImGuiNavInput_DpadDown, 12);
    button(ImGuiNavInput_DpadLeft, 13);
    button(ImGuiNavInput_DpadRight, 14);
    // The stick past a quarter of its travel, in full at nine tenths.
    auto stick = [&](ImGuiNavInput_ in, int axis, float sign) {
        constexpr float kFrom = 8192.0f, kFull = 29491.0f;
        const float v = sign * float(axes[axis]);
        if (v > kFrom) io.NavInputs[in] = std::min(1.0f, (v - kFrom) / (kFull - kFrom));
    };
    stick(ImGuiNavInput_LStickLeft, 0, -1.0f);
    stick(ImGuiNavInput_LStickRight, 0, 1.0f);
    stick(ImGuiNavInput_LStickUp, 1, -1.0f);
    stick(ImGuiNavInput_LStickDown, 1, 1.0f);
}

// Whether this pass draws. An unchanging page is not drawn again: a frame
// follows input or window events (and three more, for hover and release),
// a held pad, a change of the model since the last frame drawn, a job, a
// launch, a text field's caret, a cover download, the lobby's pages (their
// snapshot comes from the network), and every pass of a script (its shots
// repeat exactly).
bool frame_needed(const LauncherModel* m, bool events, bool job) {
    const ImGuiIO& io = ImGui::GetIO();
    bool held = false;
    for (int i = 0; i < s_loop.pad_count; ++i) held = held || !launcher_input_gamepad_at_rest(s_loop.pads[i].id);
    if (events || held) s_loop.redraw_frames = 4;
    const bool busy = job || m->prep_busy || m->pending_action != 0 || m->launch_state != 0 || io.WantTextInput ||
                      ImGui::IsAnyItemActive() || m->view == LAUNCHER_PAGE_LOBBY || m->view == LAUNCHER_PAGE_NETPLAY ||
                      launcher_cover_job_poll(nullptr) == LAUNCHER_COVER_FETCHING;
    const bool changed = std::memcmp(m, &s_loop.drawn_model, sizeof *m) != 0;
    if (s_loop.redraw_frames > 0) --s_loop.redraw_frames;
    else if (!busy && !changed && !launcher_debug_active()) return false;
    return true;
}

void release_held_from_last_frame() {
    ImGuiIO& io = ImGui::GetIO();
    for (int k = 0; k < ImGuiKey_COUNT; ++k)
        if (s_loop.key_release_next[k]) io.KeysDown[k] = false, s_loop.key_release_next[k] = false;
    for (int b = 0; b < 3; ++b)
        if (s_loop.mouse_release_next[b]) io.MouseDown[b] = false, s_loop.mouse_release_next[b] = false;
    if (s_loop.mods_release_next) set_mods(io, s_loop.mods_next), s_loop.mods_release_next = false;
}

// "Preparing game": the job's progress while the commit runs.
void draw_commit_modal(LauncherModCommitJob& job, const LauncherTheme& th, bool close_when_finished) {
    const ImGuiViewport* vp = ImGui::GetMainViewport();
    ImGui::SetNextWindowPos(ImVec2(vp->Pos.x + vp->Size.x / 2, vp->Pos.y + vp->Size.y / 2), 0, ImVec2(0.5f, 0.5f));
    ImGui::SetNextWindowSize(ImVec2(420, 0));
    ImGui::PushStyleColor(ImGuiCol_WindowBg, frame_loop_col(th.background));
    ImGui::Begin("Preparing game##launch_commit", nullptr,
                 ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoCollapse |
                     ImGuiWindowFlags_NoSavedSettings);
    ImGui::TextUnformatted("Preparing your game...");
    float progress;
    char text[1024];
    {
        std::lock_guard<std::mutex> l(job.lock);
        progress = job.progress;
        std::snprintf(text, sizeof text, "%s", job.progress_text);
    }
    ImGui::ProgressBar(progress >= 0 ? progress : -float(ImGui::GetTime()), ImVec2(-1, 12), "");
    if (text[0]) ImGui::TextWrapped("%s", text);
    ImGui::TextWrapped("%s", close_when_finished ? "Closing when preparation finishes."
                                                 : "Checking and preparing your selected content. Please wait.");
    if (job.stop_requested) ImGui::TextUnformatted("Canceling preparation...");
    else if (job.cancellable() && ImGui::Button("Cancel")) job.stop_requested = true;
    ImGui::End();
    ImGui::PopStyleColor();
}

// Prepares the selected mods ahead of Play while the player idles.
void background_preparation(LauncherModel* m, LauncherModPreparation& prep) {
    const MorvekLauncherCModProvider* p = m->mod_provider;
    if (!p || !p->background_commit || !p->commit || !p->prepare || !p->revision) return;
    if (ImGui::IsAnyItemActive() || ImGui::IsPopupOpen("", ImGuiPopupFlags_AnyPopupId | ImGuiPopupFlags_AnyPopupLevel))
        return;
    const char* key = launcher_model_effective_rom_path(m);
    if (!key || !*key) return;
    const uint64_t revision = p->revision(p->user_data);
    if (prep.observed && prep.observed_provider == p && prep.observed_key == key && prep.observed_revision == revision)
        return;
    auto fail = [&] {
        std::snprintf(m->mods_message, sizeof m->mods_message, "%s",
                      prep.error_text[0] ? prep.error_text : prep.job.error_text);
        launcher_model_set_view(m, 4);
    };
    if (!prep.observe(p, key, revision)) return fail();
    const int r = prep.request(p, key, false);
    if (r == 1) m->mods_message[0] = '\0';
    else if (r == 3) fail();
}

}  // namespace

const LauncherTexture& launcher_picture(LauncherPicture which) {
    const Pictures& p = s_loop.pics;
    switch (which) {
        case LAUNCHER_PIC_BRAND: return p.brand;
        case LAUNCHER_PIC_VERDICT_OK: return p.verdict[0];
        case LAUNCHER_PIC_VERDICT_WARN: return p.verdict[1];
        case LAUNCHER_PIC_VERDICT_BAD: return p.verdict[2];
        case LAUNCHER_PIC_CART_EMPTY:
        case LAUNCHER_PIC_CART_RED:
        case LAUNCHER_PIC_CART_BLUE:
        case LAUNCHER_PIC_CART_YELLOW:
        case LAUNCHER_PIC_CART_GREEN: return p.cart[which - LAUNCHER_PIC_CART_EMPTY];
        default: return p.verdict[3];
    }
}

bool launcher_launch_commit_active() { return s_launch_commit && s_launch_commit->job.active; }

bool launcher_pad_focus_pressed() { return s_loop.pad_focus_press; }

bool launcher_back_requested() { return s_loop.back_request; }

int launcher_polled_pads(const LauncherPadSnapshot** pads) {
    *pads = s_loop.snaps;
    return s_loop.pad_count;
}

void launcher_backend_set_assets_directory(const char* folder) {
    s_loop.assets_set = folder != nullptr;
    s_loop.assets = folder ? folder : "";
}

std::string launcher_asset_path(const char* path) {
    std::string p = path ? path : "";
    std::replace(p.begin(), p.end(), '\\', '/');
    const bool absolute = (!p.empty() && p[0] == '/') ||
                          (p.size() > 2 && std::isalpha((unsigned char)p[0]) && p[1] == ':' && p[2] == '/');
    if (absolute) return p;
    if (!s_loop.assets_set) {
        std::string base = psx_host_lwin_base_path();
        std::replace(base.begin(), base.end(), '\\', '/');
        if (!base.empty() && !p.empty() && base.back() != '/') base += '/';
        return base + p;
    }
    char dir[4096];
    if (!launcher_assets_dir_resolve(s_loop.assets.c_str(), dir, sizeof dir)) return p;
    const fs::path folder = fs::u8path(dir);
    if (p.rfind("assets/", 0) == 0) return (folder / fs::u8path(p.substr(7))).string();
    return (folder.parent_path() / fs::u8path(p)).string();
}

// A context of the launcher's own, made current: keyboard navigation on, no
// ini or log files, the host's keys mapped. The caller restores its own.
static ImGuiContext* open_launcher_context() {
    IMGUI_CHECKVERSION();
    ImGuiContext* ctx = ImGui::CreateContext();
    ImGui::SetCurrentContext(ctx);
    ImGuiIO& io = ImGui::GetIO();
    io.ConfigFlags |= ImGuiConfigFlags_NavEnableKeyboard;
    io.IniFilename = nullptr;
    io.LogFilename = nullptr;
    key_map(io);
    return ctx;
}

namespace {

// A frame of a window of the launcher's own (the loading screen, the lone
// browser): the scale's fonts, the window's size, a fixed 1/60 s step.
void begin_window_frame(LauncherPlatform* platform, float* font_scale) {
    ImGuiIO& io = ImGui::GetIO();
    launcher_platform_refresh_metrics(platform);
    if (platform->ui_scale != *font_scale) {
        *font_scale = platform->ui_scale;
        apply_scale(*font_scale);
    }
    ImGui_ImplOpenGL3_NewFrame();
    const float lw = float(platform->logical_width > 0 ? platform->logical_width : platform->pixel_width);
    const float lh = float(platform->logical_height > 0 ? platform->logical_height : platform->pixel_height);
    io.DisplaySize = ImVec2(lw, lh);
    io.DisplayFramebufferScale =
        ImVec2(lw > 0 ? float(platform->pixel_width) / lw : 1.0f, lh > 0 ? float(platform->pixel_height) / lh : 1.0f);
    io.DeltaTime = 1.0f / 60.0f;
    io.MousePos = ImVec2(s_loop.mouse_x, s_loop.mouse_y);
    ImGui::NewFrame();
}

// Its drawing on the theme's background.
void render_window_frame(LauncherPlatform* platform, const LauncherTheme& theme) {
    ImGui::Render();
    if (const LauncherGl* gl = launcher_gl()) {
        gl->Viewport(0, 0, platform->pixel_width, platform->pixel_height);
        gl->ClearColor(theme.background[0], theme.background[1], theme.background[2], theme.background[3]);
        gl->Clear(LGL_COLOR_BUFFER_BIT);
    }
    ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
}

}  // namespace

int32_t launcher_backend_run_loading(LauncherPlatform* platform, const LauncherTheme* theme, const char* title,
                                     const MorvekLauncherCGameInfo* info, LauncherLoadingPoll poll, void* user) {
    ImGuiContext* const caller = ImGui::GetCurrentContext();
    ImGuiContext* ctx = open_launcher_context();
    style_from_theme(*theme);
    ImGui_ImplOpenGL3_Init("#version 330");
    LauncherTexture boxart{};
    const char* art = info ? info->boxart_path : nullptr;
    launcher_texture_load(&boxart, launcher_asset_path(art && *art ? art : "assets/img/boxart.tga").c_str());
    const char* script = psx_host_option("LQV_LOADING_SCRIPT");
    const bool scripted = script && *script;
    if (scripted) launcher_debug_init_script(script);
    // Never another console's name: the game's own, else "Game".
    const char* name = title && *title ? title : info && info->title && *info->title ? info->title : "Game";
    int32_t cancel = 0, result = 0;
    float font_scale = 0;
    for (;;) {
        release_held_from_last_frame();
        PsxHostEvent ev;
        while (psx_host_poll_event(&ev)) route_event(platform, ev);
        if (platform->close_requested || psx_stop_signal_pending()) cancel = 1;
        char text[256] = {};
        result = poll(user, cancel, text, sizeof text);
        if (result) break;
        begin_window_frame(platform, &font_scale);
        const ImGuiViewport* vp = ImGui::GetMainViewport();
        launcher_draw_backdrop(ImGui::GetBackgroundDrawList(), nullptr, vp->Pos, vp->Size, *theme,
                               float(ImGui::GetTime()), ImTextureID{}, ImVec2(0, 0), true);
        ImGui::SetNextWindowPos(ImVec2(vp->Pos.x + vp->Size.x / 2, vp->Pos.y + vp->Size.y / 2), ImGuiCond_Always,
                                ImVec2(0.5f, 0.5f));
        ImGui::SetNextWindowSize(ImVec2(std::min(vp->Size.x - 32, 560.0f), 0));
        ImGui::Begin("##game_startup", nullptr,
                     ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove |
                         ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_AlwaysAutoResize);
        if (boxart.id && boxart.width > 0 && boxart.height > 0) {
            const float k = std::min(220.0f / float(boxart.width), 240.0f / float(boxart.height));
            ImGui::Image(ImTextureID(intptr_t(boxart.id)), ImVec2(float(boxart.width) * k, float(boxart.height) * k));
        }
        ImGui::TextUnformatted(name);
        ImGui::Spacing();
        ImGui::TextWrapped("%s", text[0] ? text : "Starting game\xE2\x80\xA6");
        ImGui::ProgressBar(-float(ImGui::GetTime()), ImVec2(-1, 12), "");
        if (cancel) ImGui::TextUnformatted("Canceling startup\xE2\x80\xA6");
        else if (ImGui::Button("Cancel")) cancel = 1;
        ImGui::End();
        render_window_frame(platform, *theme);
        if (scripted && launcher_debug_step_pending(platform)) cancel = 1;
        launcher_platform_present(platform);
        psx_host_sleep_micros(16000);
    }
    launcher_texture_free(&boxart);
    if (scripted) launcher_debug_init_script(nullptr);
    ImGui_ImplOpenGL3_Shutdown();
    ImGui::DestroyContext(ctx);
    ImGui::SetCurrentContext(caller == ctx ? nullptr : caller);
    return result;
}

int32_t launcher_backend_run_pick(LauncherPlatform* platform, const LauncherTheme* theme, const char* note,
                                  LauncherPickRequest request, std::string* chosen) {
    ImGuiContext* const caller = ImGui::GetCurrentContext();
    ImGuiContext* ctx = open_launcher_context();
    style_from_theme(*theme);
    ImGui_ImplOpenGL3_Init("#version 330");
    const char* script = psx_host_option("LQV_SCRIPT");
    const bool scripted = script && *script;
    if (scripted) launcher_debug_init_script(script);
    int32_t result = -1;  // -1 while the browser is open
    request.done = [&](const char* path) {
        result = path && *path ? 1 : 0;
        if (result) *chosen = path;
    };
    bool opened = false;
    float font_scale = 0;
    while (result < 0) {
        release_held_from_last_frame();
        PsxHostEvent ev;
        while (psx_host_poll_event(&ev)) route_event(platform, ev);
        if (platform->close_requested || psx_stop_signal_pending()) {
            result = 0;
            break;
        }
        begin_window_frame(platform, &font_scale);
        const ImGuiViewport* vp = ImGui::GetMainViewport();
        // The explanation across the top; the browser's modal over the rest.
        ImGui::SetNextWindowPos(vp->Pos);
        ImGui::SetNextWindowSize(vp->Size);
        ImGui::Begin("##pick_note", nullptr,
                     ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove |
                         ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoBringToFrontOnFocus);
        if (note && *note) ImGui::TextWrapped("%s", note);
        ImGui::Spacing();
        // Without a note the browser opens at once; with one, after it is read.
        const bool browse = ImGui::Button("Browse...##pick_browse", ImVec2(160, 34)) || !(note && *note);
        ImGui::SameLine();
        if (ImGui::Button("Cancel##pick_cancel", ImVec2(120, 34))) result = 0;
        ImGui::End();
        if (browse && !opened) {
            launcher_pick_open(nullptr, request);
            opened = true;
        }
        launcher_pick_draw(*theme);
        // A cancelled browser goes back to the note (its answer was null).
        if (opened && !launcher_pick_is_open() && result == 0 && note && *note) result = -1, opened = false;
        render_window_frame(platform, *theme);
        if (scripted && launcher_debug_step_pending(platform) && result < 0) result = 0;
        launcher_platform_present(platform);
        psx_host_sleep_micros(16000);
    }
    if (launcher_pick_is_open()) launcher_pick_cancel();
    if (scripted) launcher_debug_init_script(nullptr);
    ImGui_ImplOpenGL3_Shutdown();
    ImGui::DestroyContext(ctx);
    ImGui::SetCurrentContext(caller == ctx ? nullptr : caller);
    return result;
}

namespace {

// PLAY's commit on the loop's thread: the window and theme it draws with,
// and the progress, text and stop flag its dialog shows.
struct ForegroundCommit {
    LauncherPlatform* platform = nullptr;
    const LauncherTheme* theme = nullptr;
    LauncherModCommitJob job;
};
ForegroundCommit s_foreground;

// One frame of "Preparing game" for each report, the window's events read
// first and the script's step after.
int32_t foreground_report(void* context, double fraction, const char* text) {
    auto* f = static_cast<ForegroundCommit*>(context);
    LauncherModCommitJob::report(&f->job, fraction, text);
    LauncherPlatform* platform = f->platform;
    if (!platform || !f->theme) return f->job.stop_requested ? 0 : 1;
    release_held_from_last_frame();
    PsxHostEvent ev;
    while (psx_host_poll_event(&ev)) route_event(platform, ev);
    if (platform->close_requested || psx_stop_signal_pending()) f->job.stop_requested = true;
    float scale = platform->ui_scale;  // the loop's fonts are built for it already
    begin_window_frame(platform, &scale);
    draw_commit_modal(f->job, *f->theme, false);
    render_window_frame(platform, *f->theme);
    if (launcher_debug_step_pending(platform)) f->job.stop_requested = true;
    launcher_platform_present(platform);
    return f->job.stop_requested ? 0 : 1;
}

}  // namespace

int32_t launcher_commit_with_progress(const MorvekLauncherCModProvider* p, const char* disc) {
    if (!p || !p->commit_with_progress) return 0;
    LauncherModCommitJob& job = s_foreground.job;
    job.commit_with_progress = p->commit_with_progress;
    job.stop_requested = false;
    {
        std::lock_guard<std::mutex> l(job.lock);
        job.progress = -1;
        job.progress_text[0] = '\0';
    }
    return p->commit_with_progress(p->user_data, disc ? disc : "", foreground_report, &s_foreground);
}

namespace {
MorvekLauncherHostFrameHook s_host_frame = nullptr;
void* s_host_frame_context = nullptr;
}  // namespace

void morvek_launcher_set_host_frame_hook(MorvekLauncherHostFrameHook hook, void* context) {
    s_host_frame = hook;
    s_host_frame_context = context;
}

namespace {

constexpr uint64_t kFramePeriodNs = 16666667u;

// Waits before a pass of the loop. After a drawn frame the next is due one
// period after the last was due (or after that frame began, when it came
// late): the wait for input ends then, so a page that keeps changing is
// drawn 60 times a second and the wait does not add to the frame's own
// time. A script's frames are held to that rate (its
// shots step a fixed 1/60 s) unless it asked for unpaced frames. With
// nothing drawn, the loop sleeps on its input.
void wait_for_next_frame(bool drew, bool scripted, uint64_t due) {
    if (!drew) {
        psx_host_lwin_wait_event(16);
        return;
    }
    const uint64_t now = psx_host_ticks_ns();
    if (now >= due) return;
    if (scripted) {
        if (launcher_debug_paced()) psx_host_sleep_micros(uint32_t((due - now) / 1000));
        return;
    }
    psx_host_lwin_wait_event(int((due - now) / 1000000));
}

}  // namespace

int32_t launcher_backend_run(LauncherPlatform* platform, LauncherModel* model, const LauncherTheme* theme) {
    LauncherModPreparation prep;
    s_launch_commit = &prep;
    s_foreground.platform = platform;
    s_foreground.theme = theme;
    bool close_when_finished = false;
    launcher_boot_timing_mark("mui:backend_run:begin");
    ImGuiContext* const caller = ImGui::GetCurrentContext();
    ImGuiContext* ctx = open_launcher_context();
    ImGuiIO& io = ImGui::GetIO();
    s_loop.pad_nav_armed = false;
    s_loop.redraw_frames = 4;
    imgui_compat::url_opener() = psx_host_lwin_open_url;
    io.GetClipboardTextFn = [](void*) -> const char* {
        static std::string text;
        text = psx_host_lwin_clipboard();
        return text.c_str();
    };
    io.SetClipboardTextFn = [](void*, const char* text) { psx_host_lwin_set_clipboard(text); };
    style_from_theme(*theme);
    ImGui_ImplOpenGL3_Init("#version 330");
    launcher_boot_timing_mark("mui:imgui_gl_ready");
    load_pictures(*model);
    launcher_boot_timing_mark("mui:textures_loaded");
    launcher_debug_init();
    launcher_debug_set_netplay_handler(np_debug_lan_command);

    const char* smoke = psx_host_option("LQV_SMOKE_FRAMES");
    const int limit = smoke ? std::atoi(smoke) : 0;
    // A script's frames step a fixed 1/60 s, so its shots repeat exactly;
    // the limiter keeps that rate where the swap does not wait (llvmpipe).
    const bool scripted = launcher_debug_active();
    int frames = 0;
    float font_scale = 0;
    bool first_swap = true;
    uint64_t last_ns = psx_host_ticks_ns();
    // Whether the last pass drew a frame: only then is the next one due at
    // a set time, so an animating page keeps 60 frames a second while an
    // idle one sleeps on its input.
    bool drew = false;
    uint64_t due_ns = 0;  // when the frame after the last drawn one is due
    const LauncherGl* gl = launcher_gl();
    for (;;) {
        LauncherModCommitJob& job = prep.job;
        // An unsaved card draft holds the window's close until the player
        // answers; once the manager closed for it, the close goes ahead.
        if (card_manager_ui::exit_ready) platform->close_requested = true;
        if (platform->close_requested && model->pending_action == 0 && card_manager_ui::hold_close())
            platform->close_requested = false;
        const bool ending = model->pending_action != 0 || platform->close_requested;
        if (job.active) {
            if (job.done.load(std::memory_order_acquire)) {
                job.join();
                job.active = false;
                const bool close = close_when_finished || platform->close_requested;
                if (close) {
                    platform->close_requested = true;
                    break;
                }
                if (job.stop_requested) {
                    std::snprintf(model->mods_message, sizeof model->mods_message, "Preparation canceled.");
                    launcher_model_launch_finish(model, false);
                    launcher_model_set_view(model, 4);
                } else if (job.succeeded) {
                    model->mods_message[0] = '\0';
                    if (prep.for_launch) {
                        model->pending_action = 1;
                        break;
                    }
                } else {
                    std::snprintf(model->mods_message, sizeof model->mods_message, "%s", job.error_text);
                    launcher_model_launch_finish(model, false);
                    launcher_model_set_view(model, 4);
                }
                if (platform->close_requested || model->pending_action) break;
            } else if (ending) {
                close_when_finished = true;
            }
        } else if (ending && !model->prep_busy) {
            break;
        }
        if (limit > 0 && ++frames > limit) {
            if (job.active) {
                close_when_finished = true;
            } else {
                platform->close_requested = true;
                if (!model->prep_busy) break;
            }
        }
        release_held_from_last_frame();
        wait_for_next_frame(drew, scripted, due_ns);
        drew = false;
        PsxHostEvent ev;
        const LauncherCapturePads capture_pads{s_loop.snaps, s_loop.pad_count, launcher_input_gamepad_at_rest,
                                               launcher_input_gamepad_button_mask};
        bool events = false;
        while (psx_host_poll_event(&ev)) {
            events = true;
            if (ev.type == PSX_HOST_EVENT_QUIT || !launcher_try_capture(model, ev, capture_pads)) {
                if (ev.type == PSX_HOST_EVENT_GAMEPAD_BUTTON_DOWN) launcher_controls_note_pad_press(ev.button);
                route_event(platform, ev);
            }
        }
        // SIGINT or SIGTERM closes the window as its close button does.
        if (psx_stop_signal_pending()) platform->close_requested = true;

        launcher_platform_refresh_metrics(platform);
        if (platform->ui_scale != font_scale || emoji_atlas_dirty()) {
            const bool first = font_scale == 0;
            font_scale = platform->ui_scale;
            apply_scale(font_scale);
            if (first) launcher_boot_timing_mark("mui:fonts_built");
            events = true;
        }
        s_loop.pad_count = launcher_input_poll(s_loop.pads, 8, model->info.offer_gyro);
        pad_snapshots();
        launcher_binds_sync_psx_pad_sources(model, s_loop.snaps, s_loop.pad_count);
        launcher_binds_hydrate_snes_pad_names(model, s_loop.snaps, s_loop.pad_count);

        if (s_host_frame && !prep.job.active && !model->prep_busy && !model->setup_wizard_open)
            s_host_frame(s_host_frame_context, model, platform, 0);
        if (!frame_needed(model, events, job.active || close_when_finished)) continue;
        ImGui_ImplOpenGL3_NewFrame();
        if (s_loop.pad_nav_armed) io.ConfigFlags |= ImGuiConfigFlags_NavEnableGamepad;
        else io.ConfigFlags &= ~ImGuiConfigFlags_NavEnableGamepad;
        feed_nav_inputs(model, io);
        // ImGui closes a popup on Escape before the page is drawn; the page
        // must not take the same press as its Back.
        s_loop.back_request = (s_loop.escape_press || s_loop.pad_back_press) && !io.WantTextInput &&
                              !ImGui::IsPopupOpen("", ImGuiPopupFlags_AnyPopupId | ImGuiPopupFlags_AnyPopupLevel);
        // PLAY two frames after the press, "Launching..." shown between.
        // An unsaved card draft asks first; PLAY is pressed again for the
        // player once the prompt is answered.
        if (launcher_model_launch_due(model)) {
            if (!card_manager_ui::hold_for_launcher([model] { launcher_model_launch_request(model); }))
                launch_play_now(model);
            launcher_model_launch_finish(model, model->pending_action == 1);
        }
        const uint64_t now = psx_host_ticks_ns();
        io.DeltaTime = scripted ? 1.0f / 60.0f : std::max(1e-4f, float(double(now - last_ns) / 1e9));
        const float lw = float(platform->logical_width > 0 ? platform->logical_width : platform->pixel_width);
        const float lh = float(platform->logical_height > 0 ? platform->logical_height : platform->pixel_height);
        io.DisplaySize = ImVec2(lw, lh);
        io.DisplayFramebufferScale = ImVec2(lw > 0 ? float(platform->pixel_width) / lw : 1.0f,
                                            lh > 0 ? float(platform->pixel_height) / lh : 1.0f);
        io.MousePos = ImVec2(s_loop.mouse_x, s_loop.mouse_y);
        ImGui::NewFrame();
        if (prep.job.active) {
            if ((close_when_finished || platform->close_requested) && prep.job.cancellable())
                prep.job.stop_requested = true;
            draw_commit_modal(prep.job, *theme, close_when_finished);
        } else {
            launcher_model_start_pending_mod_import(model);
            launcher_draw_ui(model, *theme, lw);
            s_loop.pad_focus_press = s_loop.pad_back_press = s_loop.escape_press = s_loop.back_request = false;
            launcher_draw_setup_wizard(model, *theme);
            card_manager_ui::draw(model, *theme);
            if (!model->pending_action && !platform->close_requested && model->image_path[0] && !model->prep_busy &&
                model->view != 3 && model->view != 7 && model->view != 8 && model->view != 9)
                background_preparation(model, prep);
        }
        if (prep.job.start_pending) {
            if (platform->close_requested) close_when_finished = true;
            prep.job.start();
        }
        ImGui::Render();
        if (gl) {
            gl->Viewport(0, 0, platform->pixel_width, platform->pixel_height);
            gl->ClearColor(theme->background[0], theme->background[1], theme->background[2], theme->background[3]);
            gl->Clear(LGL_COLOR_BUFFER_BIT);
        }
        ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
        if (s_host_frame) s_host_frame(s_host_frame_context, model, platform, 1);
        launcher_debug_step(platform, model);
        // A queued card dialog opens in the built-in browser; a script may
        // answer it itself first (card:pick, card:cancel).
        card_manager_ui::open_pending_pick(model);
        launcher_platform_present(platform);
        drew = true;
        due_ns = (due_ns != 0 && now < due_ns + kFramePeriodNs ? due_ns : now) + kFramePeriodNs;
        last_ns = now;
        s_loop.drawn_model = *model;
        if (first_swap) launcher_boot_timing_mark("mui:first_swap");
        first_swap = false;
    }

    launcher_boot_timing_mark("mui:action_requested");
    card_manager_ui::discard_unattended();
    card_manager_ui::shutdown();
    launcher_input_shutdown();
    launcher_boot_timing_mark("mui:input_closed");
    launcher_cover_art_reset();
    launcher_cover_job_join();
    launcher_start_thumb_release();
    free_pictures();
    ImGui_ImplOpenGL3_Shutdown();
    ImGui::DestroyContext(ctx);
    ImGui::SetCurrentContext(caller == ctx ? nullptr : caller);
    launcher_boot_timing_mark("mui:backend_closed");
    if (platform->close_requested && model->pending_action == 0) {
        if (model->info.game_running) {
            // Closing over a running game resumes it with the mods committed;
            // a failed commit is said and the game resumes without it.
            const MorvekLauncherCModProvider* p = model->mod_provider;
            if (p && p->commit && !p->commit(p->user_data, launcher_model_effective_rom_path(model))) {
                const char* why = p->error ? p->error(p->user_data) : nullptr;
                std::fprintf(stderr, "[launcher] mod commit failed: %s\n",
                             why && *why ? why : "The mod operation failed.");
                std::snprintf(model->mods_message, sizeof model->mods_message, "%s",
                              why && *why ? why : "The mod operation failed.");
            }
            model->pending_action = 1;
        } else {
            model->pending_action = 2;
        }
    }
    if (model->prep_busy) model->pending_action = 0;
    if (model->pending_action == 1 || model->pending_action == 3)
        launcher_binds_prepare_psx_launch(model, s_loop.snaps, s_loop.pad_count);
    s_launch_commit = nullptr;
    s_foreground.platform = nullptr;
    s_foreground.theme = nullptr;
    if (prep.job.cancellable()) prep.job.stop_requested = true;
    prep.job.join();
    launcher_setup_join();
    return model->pending_action;
}
