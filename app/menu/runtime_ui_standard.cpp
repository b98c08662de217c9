// The standard in-game settings items, picked by a bit mask, followed by the
// client's own. The meaning of each key is the client's.
#include <cstdlib>
#include <cstring>

#include "psx_runtime_ui.h"

namespace {

// The table below repeats the number of labels as choice_count and the last index as max. Adding a
// label here means changing both there.
const char* const kFullscreen[] = {"Windowed", "Borderless", "Exclusive"};
const char* const kTexFilter[] = {"Nearest", "Linear"};
const char* const kFmvFilter[] = {"Nearest", "Bilinear", "Sharp", "Bicubic"};

// Tells creation which part of an item depends on the client: an upper limit for the scales and
// slots, the choice list for kView. kFixed rows are used as they stand.
enum Range { kFixed, kWindowScale, kResScale, kSlots, kView };

// A template for one item. It is copied field by field into a MorvekRuntimeUiItem, except for bit
// and range, which steer creation, and confirm, which goes into a separate array.
struct Standard {
    // A bit position in the client's flags, not a mask. Rows may share one: both rows with 19 are
    // switched on together.
    int bit;
    const char* key;
    const char* page;
    const char* label;
    int kind, min, max, step;
    Range range;
    const char* const* choices;
    size_t choice_count;
    const char* help;
    // Null unless the action wants a second press, in which case this is the text asking for it.
    const char* confirm;
};

constexpr int T = MORVEK_UI_TOGGLE, N = MORVEK_UI_NUMBER, C = MORVEK_UI_CHOICE, A = MORVEK_UI_ACTION;

// Items are created in the order of this table, not of the bits, so a row can be moved without
// changing the flags clients pass. Changing a bit number would change what their existing masks
// select.
const Standard kStandard[] = {
    {0, "display.fullscreen", "Display", "Fullscreen", C, 0, 2, 1, kFixed, kFullscreen, 3,
     "Choose windowed or fullscreen output.", nullptr},
    {1, "display.window_scale", "Display", "Window scale", N, 1, 8, 1, kWindowScale, nullptr, 0,
     "Resize the window in native-size steps.", nullptr},
    {2, "display.view_mode", "Display", "View mode", C, 0, 2, 1, kView, nullptr, 0,
     "Native, fixed widescreen, or live window aspect.", nullptr},
    {3, "display.widescreen_hud", "Display", "Edge HUD", T, 0, 1, 1, kFixed, nullptr, 0,
     "Anchor status groups to widescreen edges.", nullptr},
    {19, "display.menu_dim", "Display", "Game dimming", N, 0, 100, 10, kFixed, nullptr, 0,
     "How dark the game gets behind a menu.", nullptr},
    {19, "display.menu_opacity", "Display", "Menu opacity", N, 0, 100, 10, kFixed, nullptr, 0,
     "How solid the menus' backgrounds are.", nullptr},
    {4, "graphics.integer_scale", "Graphics", "Integer scaling", T, 0, 1, 1, kFixed, nullptr, 0,
     "Snap output to whole native-pixel multiples.", nullptr},
    {5, "graphics.linear_filter", "Graphics", "Linear filter", T, 0, 1, 1, kFixed, nullptr, 0,
     "Smooth the final game image.", nullptr},
    {6, "graphics.texture_filter", "Graphics", "Texture filtering", C, 0, 1, 1, kFixed, kTexFilter, 2,
     "Choose nearest or linear sampling.", nullptr},
    {16, "graphics.fmv_filter", "Graphics", "FMV filtering", C, 0, 3, 1, kFixed, kFmvFilter, 4,
     "Choose how full-motion video is scaled up.", nullptr},
    {7, "graphics.resolution_scale", "Graphics", "Resolution scale", N, 1, 8, 1, kResScale, nullptr, 0,
     "Set the internal rendering resolution.", nullptr},
    {8, "graphics.color_correction", "Graphics", "Color correction", T, 0, 1, 1, kFixed, nullptr, 0,
     "Use display-aware handheld color correction.", nullptr},
    {9, "graphics.lcd_ghosting", "Graphics", "LCD ghosting", T, 0, 1, 1, kFixed, nullptr, 0,
     "Simulate the original LCD response.", nullptr},
    {10, "audio.enabled", "Audio", "Audio", T, 0, 1, 1, kFixed, nullptr, 0, "Enable or mute game audio output.",
     nullptr},
    {11, "audio.volume", "Audio", "Volume", N, 0, 100, 5, kFixed, nullptr, 0, "Set the in-game mixer volume.", nullptr},
    {12, "system.resume", "System", "Resume game", A, 0, 0, 0, kFixed, nullptr, 0,
     "Close settings and return to the game.", nullptr},
    {21, "system.state_slot", "System", "State slot", N, 1, 10, 1, kSlots, nullptr, 0,
     "The slot Save state and Load state use.", nullptr},
    {13, "system.save_state", "System", "Save state", A, 0, 0, 0, kFixed, nullptr, 0, "Save the current state.",
     nullptr},
    {14, "system.load_state", "System", "Load state", A, 0, 0, 0, kFixed, nullptr, 0, "Load the current state slot.",
     nullptr},
    {20, "system.pause_in_menu", "System", "Pause in menu", T, 0, 1, 1, kFixed, nullptr, 0,
     "Hold the game while a menu is open.", nullptr},
    {15, "system.reset", "System", "Reset game", A, 0, 0, 0, kFixed, nullptr, 0, "Reset the emulated machine.",
     nullptr},
    {17, "system.return_to_launcher", "System", "Return to launcher", A, 0, 0, 0, kFixed, nullptr, 0,
     "Close the game, open the launcher. Press twice.", "Press again for the launcher"},
    {18, "system.quit", "System", "Quit game", A, 0, 0, 0, kFixed, nullptr, 0, "Close the game. Press twice.",
     "Press again to quit"},
};

}  // namespace

// Counts the chosen items, allocates, then fills in a second pass; both passes must apply the same
// flag test or the array would be overrun or left with blank items. Returns null for a null
// description, an empty selection or a failed allocation or creation. Strings are not duplicated
// here, and the client's extra items are copied as structs, so what they point to remains the
// client's.
MorvekRuntimeUi* morvek_runtime_ui_create_standard(const MorvekRuntimeUiStandardDesc* d) {
    if (!d) return nullptr;
    // A count without an array is treated as no extra items.
    size_t count = d->extra_items ? d->extra_count : 0;
    for (const Standard& s : kStandard)
        if (d->flags & (uint64_t(1) << s.bit)) ++count;
    if (count == 0) return nullptr;
    auto* items = static_cast<MorvekRuntimeUiItem*>(std::calloc(count, sizeof(MorvekRuntimeUiItem)));
    // Three entries cover the largest case: native, fixed and adaptive.
    auto* labels = static_cast<const char**>(std::calloc(3, sizeof(const char*)));
    auto* values = static_cast<int*>(std::calloc(3, sizeof(int)));
    // These are the bits of the rows that have a confirm text. A new row with one needs its bit
    // added here, or its text is dropped when neither of these is selected.
    const bool confirms = d->flags & ((uint64_t(1) << 17) | (uint64_t(1) << 18));
    auto* confirm = confirms ? static_cast<const char**>(std::calloc(count, sizeof(const char*))) : nullptr;
    // Works after any mix of failed allocations, because free() accepts null. Creation failing
    // later uses it too, as the ui has not been given the arrays by then.
    auto fail = [&]() -> MorvekRuntimeUi* {
        std::free(items);
        std::free(labels);
        std::free(values);
        std::free(confirm);
        return nullptr;
    };
    if (!items || !labels || !values || (confirms && !confirm)) return fail();
    size_t views = 0;
    // The native view is always offered and comes first, so the list is never empty, even with
    // view_modes 0.
    labels[views] = d->view_label_native ? d->view_label_native : "Native";
    values[views++] = 0;
    if (d->view_modes & 2) {
        labels[views] = d->view_label_fixed ? d->view_label_fixed : "16:9 fixed";
        values[views++] = 1;
    }
    // Labels are packed while values keep their meaning: with view_modes 4 the labels are native
    // and adaptive and the values 0 and 2. The second choice thus stands for 2, not for its index.
    if (d->view_modes & 4) {
        labels[views] = d->view_label_adaptive ? d->view_label_adaptive : "Adaptive";
        values[views++] = 2;
    }
    size_t n = 0;
    for (const Standard& s : kStandard) {
        if (!(d->flags & (uint64_t(1) << s.bit))) continue;
        MorvekRuntimeUiItem& it = items[n];
        // The closing null is the values list, which the view mode alone fills in below.
        it = {s.key, s.page, s.label, s.help, s.kind, s.min, s.max, s.step, s.choices, s.choice_count, nullptr};
        // A limit of zero or less counts as unset and falls back to 8, or to 10 for the slots.
        if (s.range == kWindowScale) it.max = d->window_scale_max > 0 ? d->window_scale_max : 8;
        if (s.range == kResScale) it.max = d->resolution_scale_max > 0 ? d->resolution_scale_max : 8;
        if (s.range == kSlots) it.max = d->state_slots > 0 ? d->state_slots : 10;
        if (s.range == kView) {
            it.choices = labels;
            it.choice_count = views;
            it.values = values;
        }
        // Shares the index of the item, so it must come before ++n. Slots for the client's extra
        // items stay null from calloc.
        if (confirm) confirm[n] = s.confirm;
        ++n;
    }
    // Appended after the standard items; n ends equal to count.
    for (size_t i = 0; d->extra_items && i < d->extra_count; ++i) items[n++] = d->extra_items[i];
    // Changed in a copy, so the client's description stays as it was. Any items it names itself
    // are replaced; further ones belong in extra_items.
    MorvekRuntimeUiDesc base = d->base;
    base.items = items;
    base.item_count = count;
    MorvekRuntimeUi* ui = morvek_runtime_ui_create(&base);
    if (!ui) return fail();
    // Handed over once creation has succeeded. From here the arrays must not be freed in this
    // function, since the ui keeps the pointers; owned_confirms is null when no confirming action
    // was selected.
    ui->owned_items = items;
    ui->owned_view_labels = labels;
    ui->owned_view_values = values;
    ui->owned_confirms = confirm;
    return ui;
}
