// A small menu model for in-game settings, independent of how it is drawn.
//
// A client describes a flat array of items, each with a slash-separated page
// path ("Display", "Graphics/Advanced"), and callbacks that read, write,
// enable and run them. The instance derives sections and folders from the
// paths, keeps the cursor, steps values by kind, asks twice before an action
// with a confirmation, edits text items and keeps a timed status line and a
// toast. The software renderer draws it into an ARGB buffer; pointer presses
// are resolved against the same layout, so both agree to the pixel.
//
// Every function takes the instance first and does nothing for null. One
// thread at a time per instance.
#pragma once

#include <cstddef>
#include <cstdint>

enum MorvekRuntimeUiKind {
    MORVEK_UI_TOGGLE = 0,
    MORVEK_UI_NUMBER = 1,
    MORVEK_UI_CHOICE = 2,
    MORVEK_UI_ACTION = 3,
    MORVEK_UI_TEXT = 4,
};

// Navigation actions of handle_input.
enum MorvekRuntimeUiAction {
    MORVEK_UI_MENU = 0,
    MORVEK_UI_BACK = 1,
    MORVEK_UI_UP = 2,
    MORVEK_UI_DOWN = 3,
    MORVEK_UI_DECREASE = 4,
    MORVEK_UI_INCREASE = 5,
    MORVEK_UI_ACCEPT = 6,
};

struct MorvekRuntimeUiItem {
    const char* key;
    const char* page;  // null or empty: "Settings"
    const char* label;
    const char* help;
    int kind;
    int min, max, step;
    const char* const* choices;
    size_t choice_count;
    const int* values;  // null: choice i stands for min + i
};

struct MorvekRuntimeUiDesc {
    const char* title;
    const char* subtitle;  // read at every draw
    const MorvekRuntimeUiItem* items;
    size_t item_count;
    void* user;
    int (*get)(void* user, const MorvekRuntimeUiItem* item, int* out);
    int (*set)(void* user, const MorvekRuntimeUiItem* item, int value);
    int (*action)(void* user, const MorvekRuntimeUiItem* item);
    int (*enabled)(void* user, const MorvekRuntimeUiItem* item);
    void (*changed)(void* user);
    void (*visibility)(void* user, int open);
    int (*get_text)(void* user, const MorvekRuntimeUiItem* item, char* buffer, size_t size);
    int (*set_text)(void* user, const MorvekRuntimeUiItem* item, const char* text);
    const char* theme_id;
    const char* accept_hint;
    const char* back_hint;
    uint32_t layout_flags;  // bit 0: touch layout
    uint32_t nav_flags;  // bit 0: the cursor skips disabled items
};

enum { MORVEK_UI_MAX_DEPTH = 8, MORVEK_UI_STATUS_FRAMES = 180, MORVEK_UI_SAVED_FRAMES = 90 };

struct MorvekRuntimeUi {
    MorvekRuntimeUiDesc desc;
    char** sections;
    size_t section_count;
    size_t section;
    size_t row;
    int open;
    int in_section;
    int press_pending, press_target;
    size_t press_row;
    char folder_path[192];
    size_t folder_depth;
    size_t folder_rows[MORVEK_UI_MAX_DEPTH];
    unsigned status_frames;
    float status_fraction;
    char status[48];
    unsigned status_serial;  // counts the client's set_status calls
    MorvekRuntimeUiItem* owned_items;
    const char** owned_view_labels;
    int* owned_view_values;
    const char** owned_confirms;  // parallel to owned_items; null entries ask nothing
    const MorvekRuntimeUiItem* confirm_item;
    int text_editing;
    char text[128];
    float backdrop_dim, opacity;
    // The game picture under the open menu comes darkened by backdrop_dim
    // (the GL present does it): the ImGui draw adds no dim of its own.
    int backdrop_dimmed;
    char toast_title[96];
    char toast_body[320];
};

struct MorvekRuntimeUiRow {
    const MorvekRuntimeUiItem* item;  // null for a section or folder row
    char label[96];
    char value[96];
    int enabled;
};

// ---- Creation ---------------------------------------------------------------
MorvekRuntimeUi* morvek_runtime_ui_create(const MorvekRuntimeUiDesc* desc);
void morvek_runtime_ui_destroy(MorvekRuntimeUi* ui);

// ---- Visibility and state ---------------------------------------------------
void morvek_runtime_ui_open(MorvekRuntimeUi* ui);
void morvek_runtime_ui_close(MorvekRuntimeUi* ui);
int morvek_runtime_ui_is_open(const MorvekRuntimeUi* ui);
void morvek_runtime_ui_set_backdrop(MorvekRuntimeUi* ui, float dim, float opacity);
void morvek_runtime_ui_set_status(MorvekRuntimeUi* ui, const char* text);
void morvek_runtime_ui_set_toast(MorvekRuntimeUi* ui, const char* title, const char* body);
int morvek_runtime_ui_toast_visible(const MorvekRuntimeUi* ui);
int morvek_runtime_ui_confirm(MorvekRuntimeUi* ui, const MorvekRuntimeUiItem* item, const char* message);

// ---- Sections, folders, pages -----------------------------------------------
void morvek_runtime_ui_enter_section(MorvekRuntimeUi* ui, size_t index);
int morvek_runtime_ui_open_section(MorvekRuntimeUi* ui, const char* name);
void morvek_runtime_ui_leave_section(MorvekRuntimeUi* ui);
size_t morvek_runtime_ui_section_item_count(const MorvekRuntimeUi* ui, size_t index);
const MorvekRuntimeUiItem* morvek_runtime_ui_section_item(const MorvekRuntimeUi* ui, size_t index, size_t n);
size_t morvek_runtime_ui_page_entry_count(const MorvekRuntimeUi* ui);
const MorvekRuntimeUiItem* morvek_runtime_ui_page_entry(const MorvekRuntimeUi* ui, size_t index, char* name,
                                                        size_t size);
void morvek_runtime_ui_page_title(const MorvekRuntimeUi* ui, char* buffer, size_t size);
int morvek_runtime_ui_enter_folder(MorvekRuntimeUi* ui, size_t entry);
int morvek_runtime_ui_leave_folder(MorvekRuntimeUi* ui);

// ---- Items and values -------------------------------------------------------
int morvek_runtime_ui_item_enabled(const MorvekRuntimeUi* ui, const MorvekRuntimeUiItem* item);
int morvek_runtime_ui_current_value(const MorvekRuntimeUi* ui, const MorvekRuntimeUiItem* item, int* out);
void morvek_runtime_ui_current_text(const MorvekRuntimeUi* ui, const MorvekRuntimeUiItem* item, char* buffer,
                                    size_t size);
int morvek_runtime_ui_commit_text(MorvekRuntimeUi* ui, const MorvekRuntimeUiItem* item, const char* text);
int morvek_runtime_ui_wants_text_input(const MorvekRuntimeUi* ui);
void morvek_runtime_ui_adjust_current(MorvekRuntimeUi* ui, int delta, int activate, int repeat);
// The value text of an item as the software renderer shows it (96 bytes).
void morvek_runtime_ui_value_text(const MorvekRuntimeUi* ui, const MorvekRuntimeUiItem* item, char* out, size_t size);

// ---- Input ------------------------------------------------------------------
int morvek_runtime_ui_handle_input(MorvekRuntimeUi* ui, unsigned action, int pressed, int repeat);
// phase > 0 press, 0 release, < 0 cancel; (x, y) in a width x height target
// laid out as the software renderer lays it out.
int morvek_runtime_ui_handle_pointer(MorvekRuntimeUi* ui, int width, int height, int x, int y, int phase);
// The pointer resting over a row selects it (no action); 1 when the
// selection moved.
int morvek_runtime_ui_handle_hover(MorvekRuntimeUi* ui, int width, int height, int x, int y);

// ---- Rows for renderers -----------------------------------------------------
size_t morvek_runtime_ui_view_row_count(const MorvekRuntimeUi* ui);
size_t morvek_runtime_ui_view_selected_row(const MorvekRuntimeUi* ui);
int morvek_runtime_ui_view_row(const MorvekRuntimeUi* ui, size_t index, MorvekRuntimeUiRow* out);

// ---- Standard items ---------------------------------------------------------
struct MorvekRuntimeUiStandardDesc {
    MorvekRuntimeUiDesc base;  // its items are ignored
    uint64_t flags;  // which standard items
    uint32_t view_modes;  // bit 1 fixed widescreen, bit 2 adaptive
    const char* view_label_native;
    const char* view_label_fixed;
    const char* view_label_adaptive;
    int window_scale_max;  // <= 0: 8
    int resolution_scale_max;  // <= 0: 8
    const MorvekRuntimeUiItem* extra_items;
    size_t extra_count;
    int state_slots;  // <= 0: 10
};
MorvekRuntimeUi* morvek_runtime_ui_create_standard(const MorvekRuntimeUiStandardDesc* desc);

// ---- Software renderer ------------------------------------------------------
struct MorvekRuntimeUiLayout {
    int scale, pad, touch, subtitle_wrap, header, content_bottom, row_height, visible_rows;
    int panel_x, panel_y, panel_w, panel_h;
    int buttons[4][4];  // x, y, w, h of Back, Up, Down, Close (touch layout)
    int row_count, first_row;
};
void morvek_runtime_ui_layout(MorvekRuntimeUiLayout* out, const MorvekRuntimeUi* ui, int width, int height);
// Draws the instance into 0xAARRGGBB pixels; a closed menu draws only its
// toast. Each draw of an open menu counts one status frame down.
void morvek_runtime_ui_render_argb8888(MorvekRuntimeUi* ui, uint32_t* pixels, int width, int height, int pitch);
// Draws the instance with Dear ImGui inside the caller's frame (a current
// context with a positive display size): the menu when open, then its toast.
// Clicks and hovering change the instance during the call.
void morvek_runtime_ui_render_imgui(MorvekRuntimeUi* ui);
