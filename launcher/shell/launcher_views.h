// What the router, the footer, the modals and the pages of launcher/shell
// share: the frame loop's pictures, the theme's colours as ImGui's, and the
// small drawn marks.
#pragma once

#include <imgui.h>

#include "launcher_model.h"
#include "launcher_platform.h"
#include "launcher_theme.h"
#include "launcher_widgets.h"

enum LauncherPicture {
    LAUNCHER_PIC_BRAND,
    LAUNCHER_PIC_VERDICT_OK,
    LAUNCHER_PIC_VERDICT_WARN,
    LAUNCHER_PIC_VERDICT_BAD,
    LAUNCHER_PIC_VERDICT_NONE,
    // A Transfer Pak's cartridge, by the picture state 0-4 (empty, red,
    // blue, yellow, green); loaded only when the game has pak ports.
    LAUNCHER_PIC_CART_EMPTY,
    LAUNCHER_PIC_CART_RED,
    LAUNCHER_PIC_CART_BLUE,
    LAUNCHER_PIC_CART_YELLOW,
    LAUNCHER_PIC_CART_GREEN,
};
// The frame loop's picture (id 0 when it is not loaded).
const LauncherTexture& launcher_picture(LauncherPicture which);
// The Play mod preparation job is armed: no modal is drawn meanwhile.
bool launcher_launch_commit_active();
// The gamepad's right face button or Start went down this frame (the
// footer's focus shortcut, with Backspace).
bool launcher_pad_focus_pressed();
// Escape or the pad's east button (B) went down this frame with no popup
// open and no text being typed: the page's "< Back".
bool launcher_back_requested();
// Whether the focus ring shows on a control other than PLAY, so Enter is
// that control's.
bool launcher_footer_focus_elsewhere();
// This frame's polled pads as the binding stores see them; returns their count.
int launcher_polled_pads(const LauncherPadSnapshot** pads);

inline ImVec4 launcher_col(const float c[4]) { return ImVec4(c[0], c[1], c[2], c[3]); }
// The red of refusals, the same in every theme.
inline ImVec4 launcher_fixed_red() { return ImVec4(0.86f, 0.24f, 0.24f, 1.0f); }

// A round mark of `size` pixels at the cursor: a tick in good, a cross in
// warn (or `bad` when given), as one item.
void launcher_state_mark(const LauncherTheme& th, bool good, float size, const ImVec4* bad = nullptr);

// The whole normal screen of a frame (launcher_router.cpp).
void launcher_draw_ui(LauncherModel* model, const LauncherTheme& theme, float logical_width);
// The bar below the body (launcher_footer.cpp).
void launcher_draw_footer(LauncherModel* model, const LauncherTheme& theme);
// Every modal the model asks for, in their order (launcher_modals.cpp).
void launcher_draw_modals(LauncherModel* model, const LauncherTheme& theme);
// Frees the start choices' tooltip picture as the window ends (launcher_page_home.cpp).
void launcher_start_thumb_release();
// The disc verdict heading and checklist (launcher_page_home.cpp).
void launcher_draw_verdict_block(LauncherModel* model, const LauncherTheme& theme, float width);
// The game panel's cover (launcher_cover_view.cpp): whether there is one to
// show (a gallery picture, a downloaded cover, or the download offer; the
// gallery is refreshed when the disc identity changes), drawing it in a
// W x H area, and freeing its pictures as the window ends.
bool launcher_cover_area_wanted(LauncherModel* model);
void launcher_draw_cover_art(LauncherModel* model, const LauncherTheme& theme, float width, float height);
void launcher_cover_art_reset();
// The save row and the ROM PATCH box (launcher_save_row.cpp), drawn only for
// a game that offers a native save, a password or ROM patches.
bool launcher_save_row_offered(const LauncherModel* model);
void launcher_draw_save_row(LauncherModel* model, const LauncherTheme& theme, float width);
void launcher_draw_rom_patch(LauncherModel* model, const LauncherTheme& theme, float width);
// The MSU-1 patch offer a known cartridge dump raises, while it is pending.
void launcher_draw_msu1_offer(LauncherModel* model, const LauncherTheme& theme, float width);

// A dashboard panel: its contents as a group over a filled, bordered box of
// `width` (1.86 has no auto-height child, so the box is drawn behind once
// the group's height is known). launcher_page_home.cpp.
struct LauncherPanelBox {
    ImDrawListSplitter split;
    ImVec2 at;
    float width;
};
void launcher_panel_box_begin(LauncherPanelBox* box, float width);
void launcher_panel_box_end(LauncherPanelBox* box, const LauncherTheme& theme);
