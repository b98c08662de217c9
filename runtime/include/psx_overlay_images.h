// The slot menu and rewind view drawn as ARGB images (0xAARRGGBB, row-major,
// 640 pixels a row) that presenters composite over the picture and the debug
// server fetches. Each image is redrawn only when its state changed.
//
// Text is the shared 8x8 font (psx_host_font.h) for characters 32..90:
// lower case is drawn upper case, anything else as '?'.
//
// Emulation thread only, but for psx_overlay_view_copy; an image stays valid
// until the next fetch.
#pragma once

#include <cstdint>

enum : int {
    OVERLAY_WIDTH = 640,
    SAVE_MENU_HEIGHT = 480,
    REWIND_VIEW_HEIGHT = 176,
    SAVE_MENU_SLOTS = 12,  // the quick slot is not listed
};

// The key labels the images name ("F8", "F7" when empty), set once a session.
void psx_overlay_set_key_labels(const char* rewind_key, const char* menu_key);

// Slot menu state.
bool psx_savestate_menu_set_state(bool open, int selected);
int psx_savestate_menu_set_unavailable(const char* text);
void psx_savestate_menu_get_state(bool* open, int* selected, bool* has_unavailable);
void psx_savestate_menu_note_slots_changed();
bool psx_savestate_menu_needs_present();

// Open: the image (redrawn when dirty), 640 x 480; closed: null, 0, 0, false.
bool psx_savestate_menu_overlay_image(const uint32_t** pixels, int* width, int* height);
// While the rewind view shows (slide above 0.01): the image, 640 x 176.
bool psx_rewind_overlay_image(const uint32_t** pixels, int* width, int* height);

// Whether either image shows now (the slot menu open, the rewind view's slide in).
bool psx_overlays_active();
// View `index` (0 the slot menu, 1 the rewind view) as it shows now on the
// 640 x 480 logical area: its image, its rows and the logical line its top
// row sits on (the sliding view reaches below 480); false when it is not shown.
bool psx_overlay_view(int index, const uint32_t** pixels, int* height, double* top);
// Any thread: view `index` as the emulation thread last fetched it, copied
// whole into dst (capacity pixels, 640 a row) with its rows and top line;
// false (height 0) when it was not shown then or dst is too small.
bool psx_overlay_view_copy(int index, uint32_t* dst, int capacity, int* height, double* top);
// Blends what shows onto a picture of w x h (stride pixels a row) as the
// window shows it on its 640 x 480 logical area: the slot menu over the whole
// picture, the rewind view along the bottom, slid in by its animation.
void psx_overlays_composite(uint32_t* px, int w, int h, int stride);

// Text drawn into an image: clipped, `scale` screen pixels a font pixel.
void overlay_draw_text(uint32_t* px, int w, int h, int x, int y, const char* text, uint32_t argb, int scale);
