// The one table of named points on the launcher window, at its logical
// layout of 1100 x 880 and scale 1: each holds a theme colour (within a
// tolerance) or, for text, differs from the background somewhere in its box.
// A script's click:name means click:x,y at the point's centre.
#pragma once

#include <cstdlib>
#include <string>

#include "launcher_theme.h"

namespace launcher_test {

enum class ProbeKind { Colour, NotBackground };

struct Probe {
    const char* name;
    int x, y, w, h;  // the box, logical units
    ProbeKind kind;
    const float* (*colour)(const LauncherTheme& th);  // Colour probes
    int tolerance;  // per channel, 0..255
};

inline const float* background_of(const LauncherTheme& th) { return th.background; }
inline const float* accent_of(const LauncherTheme& th) { return th.accent; }
inline const float* control_of(const LauncherTheme& th) { return th.control; }
inline const float* background2_of(const LauncherTheme& th) { return th.background2; }
inline const float* warn_of(const LauncherTheme& th) { return th.warn; }
inline const float* good_of(const LauncherTheme& th) { return th.good; }
inline const float* focus_ring_of(const LauncherTheme& th) { return th.focus_ring; }
inline const float* panel_of(const LauncherTheme& th) { return th.panel; }
// The red of the netplay tests' flag sheet fixture.
inline const float* fixture_flag_of(const LauncherTheme&) {
    static const float c[4] = {200 / 255.0f, 10 / 255.0f, 20 / 255.0f, 1.0f};
    return c;
}
// The same under the theme's text colour, as a glyph in a line of text
// draws it.
inline const float* fixture_flag_in_text_of(const LauncherTheme& th) {
    static float c[4];
    const float* flag = fixture_flag_of(th);
    for (int i = 0; i < 3; ++i) c[i] = flag[i] * th.text[i];
    c[3] = 1.0f;
    return c;
}
// The pure red the regional package's test artwork is painted in.
inline const float* artwork_red_of(const LauncherTheme&) {
    static const float kRed[3] = {1.0f, 0.0f, 0.0f};
    return kRed;
}
// The cover fixtures' front (green) and back (blue).
inline const float* cover_front_of(const LauncherTheme&) {
    static const float c[3] = {0.0f, 200 / 255.0f, 0.0f};
    return c;
}
inline const float* cover_back_of(const LauncherTheme&) {
    static const float c[3] = {0.0f, 0.0f, 220 / 255.0f};
    return c;
}
// The title bar of a focused modal: ImGui's own dark style, which the theme keeps.
inline const float* title_bar_of(const LauncherTheme&) {
    static const float c[4] = {0.16f, 0.29f, 0.48f, 1.0f};
    return c;
}

inline const Probe kProbes[] = {
    // Below the top glow, above where the background turns to background2.
    {"window_corner", 4, 200, 1, 1, ProbeKind::Colour, background_of, 2},
    {"bg_top", 4, 4, 1, 1, ProbeKind::NotBackground, nullptr, 2},
    {"bg_low", 4, 876, 1, 1, ProbeKind::Colour, background2_of, 4},
    // The navigation's first two buttons, Settings and Mods; Mods holds the
    // control colour only while enabled (disabled, it is faded).
    {"nav_settings", 854, 30, 8, 4, ProbeKind::NotBackground, nullptr, 3},
    {"nav_mods", 970, 30, 8, 4, ProbeKind::Colour, control_of, 2},
    {"verdict_heading", 190, 139, 90, 12, ProbeKind::NotBackground, nullptr, 24},
    // The footer's line, just above its row.
    {"footer_bar", 600, 776, 400, 1, ProbeKind::NotBackground, nullptr, 4},
    // The middle of the window, where a modal sits and the body is empty
    // (the gap between the Home page's two columns).
    {"modal_center", 428, 440, 8, 4, ProbeKind::NotBackground, nullptr, 6},
    {"skip_option", 26, 815, 12, 12, ProbeKind::NotBackground, nullptr, 3},
    // A tall strip of the gap between the Home page's columns, where only the
    // backdrop shows: the plain gradient stays within its tolerance there,
    // the towers, waves and streaks do not.
    {"backdrop_strip", 428, 300, 8, 360, ProbeKind::NotBackground, nullptr, 8},
    {"restore_defaults", 30, 810, 120, 20, ProbeKind::NotBackground, nullptr, 3},
    // The confirming buttons of the centred "Skip the launcher on boot?" and
    // "Restore default settings?" dialogs.
    {"skip_confirm", 525, 470, 130, 14, ProbeKind::NotBackground, nullptr, 3},
    {"restore_confirm", 521, 470, 140, 14, ProbeKind::NotBackground, nullptr, 3},
    {"header_title", 80, 20, 140, 16, ProbeKind::NotBackground, nullptr, 24},
    // PLAY's face left of its label, the footer's row at the bottom right:
    // the top of its gradient, where it is still the accent.
    {"play_button", 876, 802, 30, 2, ProbeKind::Colour, accent_of, 6},
    // The blockers tooltip, its right end just above PLAY.
    {"play_tooltip", 1040, 790, 20, 4, ProbeKind::NotBackground, nullptr, 12},
    // The focus ring's top edge just above PLAY, drawn while PLAY has the focus.
    {"play_focus_ring", 900, 798, 20, 1, ProbeKind::Colour, focus_ring_of, 40},
    // The game panel's cover area (a disc with artwork): the picture's
    // centre (the cover fixtures' front and the demo's own cover are green
    // there), the right arrow, and the download button's corner.
    {"boxart_center", 220, 235, 6, 6, ProbeKind::Colour, cover_front_of, 12},
    {"boxart_center_back", 220, 235, 6, 6, ProbeKind::Colour, cover_back_of, 12},
    {"cover_next", 398, 243, 8, 8, ProbeKind::NotBackground, nullptr, 6},
    {"cover_fetch", 385, 140, 20, 20, ProbeKind::Colour, panel_of, 4},
    // The disc checklist under the verdict (with the installed fonts): the
    // Serial row's value and mark, the Region row's mark, and its value's
    // middle line, where "—" is drawn, with the band above it that a letter
    // or "?" would reach into.
    {"disc_serial_value", 140, 417, 60, 11, ProbeKind::NotBackground, nullptr, 24},
    {"disc_serial_mark", 384, 413, 18, 18, ProbeKind::NotBackground, nullptr, 24},
    {"disc_region_mark", 384, 435, 18, 18, ProbeKind::NotBackground, nullptr, 24},
    {"disc_region_dash", 141, 444, 10, 3, ProbeKind::NotBackground, nullptr, 24},
    {"disc_region_above_dash", 140, 434, 14, 8, ProbeKind::NotBackground, nullptr, 24},
    // The loading screen (760 x 540): its window's middle, and Cancel.
    {"loading_center", 330, 262, 100, 16, ProbeKind::NotBackground, nullptr, 8},
    {"loading_cancel", 140, 300, 20, 10, ProbeKind::NotBackground, nullptr, 8},
    // A game with a battery save and ROM patches: the save row's Import and
    // the ROM PATCH box's Browse..., below Browse For Disc.
    {"save_row_import", 236, 446, 10, 4, ProbeKind::Colour, control_of, 6},
    {"rom_patch_box", 220, 541, 10, 4, ProbeKind::Colour, control_of, 6},
    // The Home page: the game panel's Browse For Disc, the first card's tab
    // and New under the controller panel, and the right column's first panel
    // (two columns from 820; left of where a one-column page scrolls).
    {"browse_disc", 40, 374, 360, 26, ProbeKind::NotBackground, nullptr, 6},
    {"card1_tab", 456, 347, 280, 22, ProbeKind::NotBackground, nullptr, 6},
    {"card1_new", 697, 482, 100, 24, ProbeKind::NotBackground, nullptr, 6},
    {"dash_right_column", 700, 115, 20, 4, ProbeKind::NotBackground, nullptr, 12},
    // The save panel's "Open Memory Card Manager", under Browse and New.
    {"card_manager_open", 600, 528, 170, 12, ProbeKind::NotBackground, nullptr, 6},
    // The Home page's controller panel: the player tabs' accent bars and the
    // shown player's Configure.
    {"dash_player_tab_1", 500, 148, 100, 2, ProbeKind::Colour, accent_of, 6},
    {"dash_player_tab_2", 800, 148, 100, 2, ProbeKind::Colour, accent_of, 6},
    {"player_configure", 640, 255, 70, 12, ProbeKind::NotBackground, nullptr, 12},
    // The built-in browser's modal: its title, the listing's first row, the
    // name field's text and the confirm button (text only counts: the
    // modal dims what is behind it).
    {"picker_modal", 214, 178, 100, 12, ProbeKind::NotBackground, nullptr, 40},
    // The Folder field's text, right of its label.
    {"picker_folder_field", 300, 262, 200, 10, ProbeKind::NotBackground, nullptr, 60},
    // The Home page's start combo under "Disc to boot" and, open, its first
    // entry after "New game".
    {"start_from_combo", 100, 310, 10, 6, ProbeKind::NotBackground, nullptr, 24},
    {"start_from_first", 100, 366, 10, 6, ProbeKind::NotBackground, nullptr, 24},
    // The first entry's tooltip while the list is open: its thumbnail, 128 x 96.
    {"start_thumb", 153, 389, 128, 96, ProbeKind::NotBackground, nullptr, 24},
    // The name field right of its caret (empty while nothing is chosen).
    {"picker_name_text", 270, 630, 300, 12, ProbeKind::NotBackground, nullptr, 60},
    {"picker_first_row", 238, 340, 120, 12, ProbeKind::NotBackground, nullptr, 60},
    {"picker_second_row", 238, 361, 120, 12, ProbeKind::NotBackground, nullptr, 60},
    {"picker_name_field", 254, 630, 300, 12, ProbeKind::NotBackground, nullptr, 60},
    {"picker_confirm", 218, 672, 172, 26, ProbeKind::NotBackground, nullptr, 6},
    // The browser's "Showing:" line, over an empty stretch of the Mods page.
    {"picker_filter_line", 214, 222, 100, 10, ProbeKind::NotBackground, nullptr, 40},
    // The Settings page: its tab buttons (accent while chosen) left of their
    // labels, the gaps between grid columns (2 and 3 columns) on the General
    // tab, the Faithful preset button and the volume's "+".
    {"settings_tab_general", 30, 115, 20, 4, ProbeKind::Colour, accent_of, 6},
    {"settings_tab_display", 186, 115, 20, 4, ProbeKind::Colour, accent_of, 6},
    {"settings_col2", 416, 161, 8, 4, ProbeKind::Colour, background_of, 3},
    {"settings_col3", 501, 161, 8, 4, ProbeKind::Colour, background_of, 3},
    {"preset_faithful", 270, 153, 10, 4, ProbeKind::NotBackground, nullptr, 12},
    {"volume_plus", 1036, 201, 4, 4, ProbeKind::NotBackground, nullptr, 12},
    // The Input card's stick deadzone, first of its rows.
    {"stick_deadzone", 900, 400, 20, 8, ProbeKind::NotBackground, nullptr, 24},
    // The Display tab's interpolation target, under Frame interpolation (on).
    {"interp_target", 380, 428, 60, 8, ProbeKind::NotBackground, nullptr, 24},
    // The Audio card's output device combo and, while it is open, its first
    // entry, "(system default)".
    {"audio_device_combo", 800, 266, 8, 4, ProbeKind::NotBackground, nullptr, 3},
    {"audio_device_default", 580, 292, 100, 8, ProbeKind::NotBackground, nullptr, 24},
    // The System card's BIOS row: Browse and Use OpenBIOS.
    {"system_bios_browse", 440, 190, 80, 16, ProbeKind::NotBackground, nullptr, 12},
    {"system_use_openbios", 84, 234, 96, 14, ProbeKind::NotBackground, nullptr, 12},
    // Below the BIOS row and its verdict (no Use OpenBIOS: the build has no
    // OpenBIOS), for a project build: Optimize FMV Playback, and the
    // confirming button of the dialog it raises.
    {"system_pgo_optimize", 56, 320, 130, 12, ProbeKind::NotBackground, nullptr, 12},
    {"pgo_confirm_accept", 529, 485, 100, 10, ProbeKind::NotBackground, nullptr, 12},
    // The PGXP tab and its first row's check box (PGXP vertex correction).
    {"settings_tab_pgxp", 342, 115, 20, 4, ProbeKind::Colour, accent_of, 6},
    {"pgxp_first_checkbox", 518, 190, 4, 4, ProbeKind::NotBackground, nullptr, 12},
    // The controller page: its heading, the source combo's face above its
    // text, the dead zone slider's grab at its right end (50%), the face of
    // Map All, and the duplicate mark left of the first row's Cross.
    {"ctrl_heading", 36, 122, 180, 14, ProbeKind::NotBackground, nullptr, 24},
    {"ctrl_source_combo", 170, 153, 180, 2, ProbeKind::Colour, control_of, 3},
    {"deadzone_slider", 394, 184, 4, 8, ProbeKind::Colour, accent_of, 6},
    {"map_all", 42, 452, 100, 2, ProbeKind::Colour, control_of, 3},
    {"bind_row_0", 385, 264, 4, 12, ProbeKind::Colour, warn_of, 6},
    // The player tabs' accent bars along their bottom edges, drawn under the
    // player shown only.
    {"player_tab_1", 662, 146, 60, 2, ProbeKind::Colour, accent_of, 6},
    {"player_tab_2", 756, 146, 60, 2, ProbeKind::Colour, accent_of, 6},
    // Points the page's tests click: the source list's third entry (the
    // software pad, below None and Keyboard) while the combo is open, the
    // dead zone slider's right end, Rename and Delete Gamepad.
    {"source_entry_3", 248, 226, 20, 8, ProbeKind::NotBackground, nullptr, 12},
    {"deadzone_slider_end", 398, 186, 4, 4, ProbeKind::NotBackground, nullptr, 12},
    {"rename_gamepad", 413, 157, 20, 10, ProbeKind::NotBackground, nullptr, 12},
    {"delete_gamepad", 538, 157, 20, 10, ProbeKind::NotBackground, nullptr, 12},
    // Another console's binding grid (the test host's SNES profile): Auto
    // Map All (Cancel Auto Map while it runs), and the second row's first
    // cell, Down, in the accent while it is being captured.
    {"automap", 44, 361, 60, 12, ProbeKind::NotBackground, nullptr, 12},
    {"generic_cell_down", 112, 286, 40, 2, ProbeKind::Colour, accent_of, 6},
    // Save Profile's face: only the pad's table has it.
    {"save_profile", 338, 453, 60, 2, ProbeKind::Colour, control_of, 3},
    // The setup wizard: its title bar, Browse Disc, the conversion step's
    // button and Continue (the rows with a disc chosen, under a BIOS row with
    // its one-line verdict); the progress modal's title bar.
    {"wizard_modal", 600, 104, 200, 6, ProbeKind::Colour, title_bar_of, 6},
    {"wizard_browse_disc", 660, 352, 90, 14, ProbeKind::NotBackground, nullptr, 12},
    // The verdict under the disc row: the stem of "Disc verified"'s "D" in the good colour.
    {"wizard_disc_verified", 521, 386, 1, 8, ProbeKind::Colour, good_of, 24},
    {"wizard_generate", 300, 567, 160, 14, ProbeKind::NotBackground, nullptr, 12},
    {"wizard_confirm", 300, 669, 130, 14, ProbeKind::NotBackground, nullptr, 12},
    {"progress_modal", 450, 368, 200, 6, ProbeKind::Colour, title_bar_of, 6},
    // "Preparing game" while PLAY's commit runs: its title bar, the
    // report's line and its Cancel.
    {"commit_modal_title", 450, 362, 200, 4, ProbeKind::Colour, title_bar_of, 6},
    {"commit_modal_text", 370, 436, 200, 8, ProbeKind::NotBackground, nullptr, 12},
    {"commit_modal_cancel", 372, 492, 30, 10, ProbeKind::NotBackground, nullptr, 12},
    // The brand picture left of the title, inside its 44 x 33 frame.
    {"brand_picture", 32, 28, 28, 16, ProbeKind::Colour, artwork_red_of, 12},
    // A two-disc title's wizard: the first disc row's Browse and "Find other discs".
    {"wizard_disc1_browse", 748, 389, 60, 8, ProbeKind::NotBackground, nullptr, 12},
    {"wizard_find_discs", 270, 473, 110, 12, ProbeKind::NotBackground, nullptr, 12},
    // Generate & rebuild once a two-disc set is listed (the list pushes it down).
    {"wizard_set_generate", 300, 701, 160, 12, ProbeKind::NotBackground, nullptr, 12},
    // The progress modal's Cancel, under its bar.
    {"progress_cancel", 360, 478, 60, 10, ProbeKind::NotBackground, nullptr, 12},
    // The Mods page's packages/features choice, Install under it, the empty
    // list's line, and the status line's first letter (its left stroke).
    {"mods_choice", 47, 112, 50, 8, ProbeKind::NotBackground, nullptr, 24},
    {"mods_install", 30, 147, 100, 8, ProbeKind::NotBackground, nullptr, 24},
    {"mods_empty", 48, 200, 140, 8, ProbeKind::NotBackground, nullptr, 24},
    {"mods_status", 454, 150, 1, 6, ProbeKind::Colour, warn_of, 40},
    // The packages list's second row, the selected package's reason beside
    // its disabled Remove, and the note under its Remove.
    {"mods_second_package", 48, 262, 100, 16, ProbeKind::NotBackground, nullptr, 24},
    {"mods_remove_reason", 424, 224, 150, 8, ProbeKind::NotBackground, nullptr, 24},
    {"mods_package_note", 356, 248, 300, 16, ProbeKind::NotBackground, nullptr, 24},
    // The features page (over the test host's fixture): Disable all, its
    // status line's first letter, the third feature's switch (no status
    // line above), the first feature's first option switch and its binding
    // row's three slots.
    // The built-in browser's "Use selected file", over the features list's empty lower part.
    {"picker_use_file", 244, 682, 90, 6, ProbeKind::NotBackground, nullptr, 24},
    // The fourth feature's (Art's) file-or-folder resource: Select file, Select folder.
    {"resource_select_file", 392, 360, 60, 8, ProbeKind::NotBackground, nullptr, 12},
    {"resource_select_folder", 488, 360, 80, 8, ProbeKind::NotBackground, nullptr, 12},
    // The test host's own System controls on the Settings page: its first
    // field and "Choose folder" under it.
    {"host_field_1", 60, 208, 200, 8, ProbeKind::NotBackground, nullptr, 12},
    {"host_choose_folder", 44, 235, 80, 8, ProbeKind::NotBackground, nullptr, 12},
    // The packages page's first package option (a switch), the second (a
    // choice) and its list's second entry once open.
    {"package_option_1", 1037, 238, 10, 10, ProbeKind::NotBackground, nullptr, 12},
    {"package_option_2", 920, 266, 60, 8, ProbeKind::NotBackground, nullptr, 12},
    {"package_choice_2", 910, 324, 60, 8, ProbeKind::NotBackground, nullptr, 12},
    {"features_disable_all", 30, 146, 70, 10, ProbeKind::NotBackground, nullptr, 12},
    {"features_status", 24, 172, 1, 8, ProbeKind::Colour, warn_of, 40},
    {"feature_3_switch", 52, 366, 10, 10, ProbeKind::NotBackground, nullptr, 12},
    // The program's own Mods page: Disable all right of Install, the first
    // feature's switch, and a refusal's line above the lists (the switch
    // then one line lower).
    {"mods_disable_all", 150, 147, 70, 8, ProbeKind::NotBackground, nullptr, 12},
    {"feature_1_switch", 52, 230, 10, 10, ProbeKind::NotBackground, nullptr, 12},
    {"mods_refusal", 24, 170, 170, 6, ProbeKind::NotBackground, nullptr, 24},
    {"feature_1_switch_refused", 50, 248, 14, 14, ProbeKind::NotBackground, nullptr, 12},
    {"option_1_switch", 1037, 259, 10, 10, ProbeKind::NotBackground, nullptr, 12},
    {"binding_slot_1", 650, 341, 60, 8, ProbeKind::NotBackground, nullptr, 12},
    {"binding_slot_2", 780, 341, 60, 8, ProbeKind::NotBackground, nullptr, 12},
    {"binding_slot_3", 908, 341, 60, 8, ProbeKind::NotBackground, nullptr, 12},
    // The memory card manager's notice line, under its two panes, and the
    // centre of its unsaved-changes prompt.
    // An empty point of the manager's own background is "card_ground".
    {"card_ground", 700, 765, 1, 1, ProbeKind::NotBackground, nullptr, 24},
    // Memory Card 2's Save Card, the reason line's tail (past the card line
    // that takes its place) and the open backup section's "Secondary:" row.
    {"card2_save", 778, 375, 1, 1, ProbeKind::NotBackground, nullptr, 24},
    {"card_backups_reason", 812, 395, 44, 8, ProbeKind::NotBackground, nullptr, 24},
    {"card_backup_rows", 54, 258, 100, 8, ProbeKind::NotBackground, nullptr, 24},
    {"card_notice", 54, 741, 200, 10, ProbeKind::NotBackground, nullptr, 24},
    // The first pane's action row (Export, Import), where the Home page is empty.
    {"card_actions", 82, 658, 40, 8, ProbeKind::NotBackground, nullptr, 24},
    {"guard_modal", 700, 470, 160, 10, ProbeKind::NotBackground, nullptr, 24},
    // The netplay pages: a point of the body below the header's glow, where
    // both pages' cards and room table sit; NETPLAY's face left of its
    // label, beside PLAY.
    {"body_center", 550, 300, 8, 4, ProbeKind::Colour, background_of, 2},
    {"netplay_button", 712, 814, 24, 6, ProbeKind::Colour, control_of, 2},
    // The mode page's three cards, inside below their texts; the room
    // browser's first row (its name), its country flag left of it (text or
    // picture), the server chat's input, the footer's automatch button.
    {"np_mode_host", 100, 320, 20, 4, ProbeKind::Colour, panel_of, 3},
    {"np_mode_join", 460, 320, 20, 4, ProbeKind::Colour, panel_of, 3},
    {"np_mode_online", 820, 320, 20, 4, ProbeKind::Colour, panel_of, 3},
    {"np_room_row0", 60, 170, 60, 8, ProbeKind::NotBackground, nullptr, 24},
    {"np_room_row0_players", 700, 168, 26, 10, ProbeKind::NotBackground, nullptr,
     24},  // "1/2": a room, not the empty line
    {"np_flag0", 25, 170, 24, 8, ProbeKind::NotBackground, nullptr, 24},
    {"np_flag0_picture", 27, 171, 4, 4, ProbeKind::Colour, fixture_flag_of, 6},
    {"np_chat_input", 60, 750, 200, 8, ProbeKind::NotBackground, nullptr, 3},
    {"np_automatch", 900, 806, 20, 4, ProbeKind::Colour, accent_of, 6},
    // The players-online heading of a 928-wide window (880 of content, the
    // least that shows the column); blank when the column is hidden.
    {"np_online_column", 610, 109, 80, 10, ProbeKind::NotBackground, nullptr, 24},
    // The Player Name modal's title bar right of its title, its Cancel and Save.
    {"np_name_modal", 500, 378, 100, 4, ProbeKind::Colour, title_bar_of, 6},
    // Signed in, the modal is taller (the account rows above the name).
    {"np_name_modal_signed_in", 500, 342, 100, 4, ProbeKind::Colour, title_bar_of, 6},
    {"np_name_cancel", 430, 472, 40, 10, ProbeKind::NotBackground, nullptr, 3},
    {"np_name_save", 560, 472, 40, 10, ProbeKind::NotBackground, nullptr, 3},
    {"np_network_settings", 260, 816, 100, 10, ProbeKind::NotBackground, nullptr, 3},
    // The player-name button left of "< Back" on the netplay pages (its face).
    {"np_name_button", 800, 30, 20, 4, ProbeKind::Colour, control_of, 2},
    // The sign-in page's "Sign in with Discord" (its face) and its Back.
    {"np_signin_button", 30, 226, 20, 4, ProbeKind::Colour, control_of, 2},
    {"np_signin_back", 60, 308, 48, 10, ProbeKind::NotBackground, nullptr, 3},
    // The room browser's status line under its heading.
    {"np_status", 30, 130, 200, 4, ProbeKind::NotBackground, nullptr, 24},
    // The title bar of Host Lobby or Join Direct right of its title, and
    // Host Lobby's Create Lobby.
    {"np_room_modal", 600, 300, 100, 4, ProbeKind::Colour, title_bar_of, 6},
    {"np_host_create", 500, 556, 40, 10, ProbeKind::NotBackground, nullptr, 3},
    // An online room's Host Lobby: its title bar, its Allow Spectators box,
    // and Create Lobby (the box's row makes it taller).
    {"np_host_modal_online", 600, 278, 100, 4, ProbeKind::Colour, title_bar_of, 6},
    {"np_allow_spectators", 338, 426, 12, 10, ProbeKind::NotBackground, nullptr, 3},
    {"np_host_create_online", 500, 573, 40, 10, ProbeKind::NotBackground, nullptr, 3},
    // Host Lobby's title bar with the lobby-type and spectator rows; the
    // online room browser's footer button that opens it.
    {"np_host_modal_offers", 600, 252, 100, 4, ProbeKind::Colour, title_bar_of, 6},
    {"np_footer_host", 100, 816, 40, 10, ProbeKind::NotBackground, nullptr, 3},
    // The "Match found" modal's Accept and Decline over the room browser.
    {"np_found_accept", 364, 488, 40, 10, ProbeKind::NotBackground, nullptr, 3},
    {"np_found_decline", 512, 488, 40, 10, ProbeKind::NotBackground, nullptr, 3},
    // A 756-wide window (708 of content): the automatch face and its pool
    // line under it; 755 wide: the Actions button, its menu.
    {"np_automatch_at708", 560, 806, 20, 4, ProbeKind::Colour, accent_of, 6},
    {"np_pool_line", 590, 850, 50, 6, ProbeKind::NotBackground, nullptr, 24},
    {"np_actions", 40, 806, 20, 4, ProbeKind::Colour, control_of, 2},
    {"np_actions_menu", 200, 800, 100, 10, ProbeKind::NotBackground, nullptr, 24},
    // The server chat's first line (its sender), and the player menu's
    // "Ignore Player" when opened there.
    {"np_chat_sender0", 48, 588, 14, 8, ProbeKind::NotBackground, nullptr, 24},
    // The first chat line's text right of its sender "Bo": a flag from the
    // sheet fixture (tinted by the text colour, as glyphs are).
    {"np_chat_flag0", 72, 589, 4, 4, ProbeKind::Colour, fixture_flag_in_text_of, 6},
    {"np_menu_ignore", 80, 644, 60, 8, ProbeKind::NotBackground, nullptr, 24},
    // The automatch tooltip over the chat's Send, left of the pointer.
    {"np_automatch_tip", 400, 768, 150, 4, ProbeKind::NotBackground, nullptr, 24},
    // The lobby page of a room of four seats and two spectator seats: the
    // first row's name, the latency column of rows 0-2 right of a lone
    // "—" (text only when a time shows), the end of the first spectator's
    // status (only "Watching" reaches it, "Waiting" is shorter), the first
    // guest's kick button (P2; the host's own row has only the outlined box),
    // the decline line under the tables.
    {"lobby_seat_row0", 112, 192, 24, 10, ProbeKind::NotBackground, nullptr, 24},
    {"lobby_latency0", 550, 192, 24, 10, ProbeKind::NotBackground, nullptr, 24},
    {"lobby_latency1", 550, 238, 24, 10, ProbeKind::NotBackground, nullptr, 24},
    {"lobby_latency2", 550, 284, 24, 10, ProbeKind::NotBackground, nullptr, 24},
    {"lobby_spectator0_watching", 482, 430, 6, 10, ProbeKind::NotBackground, nullptr, 24},
    {"lobby_spectator1_watching", 482, 476, 6, 10, ProbeKind::NotBackground, nullptr, 24},
    {"lobby_kick0", 634, 230, 8, 4, ProbeKind::Colour, control_of, 4},
    {"lobby_decline_line", 24, 557, 150, 4, ProbeKind::NotBackground, nullptr, 24},
    // The drag handles at the start of seat rows 0-2 and of the second
    // spectator row.
    {"lobby_handle0", 31, 192, 14, 10, ProbeKind::NotBackground, nullptr, 24},
    {"lobby_handle1", 31, 238, 14, 10, ProbeKind::NotBackground, nullptr, 24},
    {"lobby_handle2", 31, 284, 14, 10, ProbeKind::NotBackground, nullptr, 24},
    {"lobby_spectator_handle1", 31, 476, 14, 10, ProbeKind::NotBackground, nullptr, 24},
    // The room-code card's accent frame (a room of two seats), and the
    // footer's Settings.
    {"room_code_card", 24, 360, 1, 120, ProbeKind::Colour, accent_of, 4},
    {"lobby_settings_button", 220, 818, 60, 8, ProbeKind::NotBackground, nullptr, 3},
    // Title bars right of their titles: Lobby Settings (with its manual
    // delay switch and frame box), Swap seats? (with Keep my seat) and Game
    // ROM needed (with Later).
    {"lobby_settings_modal", 420, 266, 100, 3, ProbeKind::Colour, title_bar_of, 6},
    {"lobby_manual_delay", 318, 453, 8, 8, ProbeKind::NotBackground, nullptr, 3},
    {"lobby_delay_box", 380, 453, 20, 8, ProbeKind::NotBackground, nullptr, 3},
    {"swap_modal", 500, 384, 100, 3, ProbeKind::Colour, title_bar_of, 6},
    {"swap_keep", 590, 470, 46, 10, ProbeKind::NotBackground, nullptr, 3},
    {"rom_needed_modal", 420, 386, 100, 3, ProbeKind::Colour, title_bar_of, 6},
    {"rom_later", 520, 466, 48, 10, ProbeKind::NotBackground, nullptr, 3},
    // Lobby Mods over a guest's one-mod plan: its title bar, and its Close
    // where the "different dump" warning pushes it (below) or without it.
    {"lobby_mods_modal", 420, 195, 100, 3, ProbeKind::Colour, title_bar_of, 6},
    {"lobby_mods_close_below_warning", 296, 658, 24, 4, ProbeKind::Colour, control_of, 3},
    {"lobby_mods_close_without_warning", 296, 640, 24, 4, ProbeKind::Colour, control_of, 3},
    {"lobby_mods_button", 360, 818, 60, 8, ProbeKind::NotBackground, nullptr, 3},
};

inline const Probe& probe(const std::string& name) {
    for (const Probe& p : kProbes)
        if (name == p.name) return p;
    std::abort();
}

// "click:name" as "click:x,y" at the probe's centre, at `scale`.
inline std::string click_at(const std::string& name, int scale = 1) {
    const Probe& p = probe(name);
    return "click:" + std::to_string((p.x + p.w / 2) * scale) + "," + std::to_string((p.y + p.h / 2) * scale);
}

// "drag:" from one probe's centre to another's.
inline std::string drag_between(const std::string& from, const std::string& to) {
    return "drag:" + click_at(from).substr(6) + "," + click_at(to).substr(6);
}

// "hover:name" likewise.
inline std::string hover_at(const std::string& name, int scale = 1) {
    return "hover:" + click_at(name, scale).substr(6);
}

}  // namespace launcher_test
