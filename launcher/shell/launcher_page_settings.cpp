// The Settings page: a row of tabs (General on entry), a grid of cards per
// tab, the launcher's own display and audio rows, and every option of the
// game's player-settings catalogue drawn as the widget its kind asks for.
// A catalogue change goes to the mod table at once; the table saves it.
#include "launcher_page_controls.h"
#include "launcher_page_settings.h"

#include <imgui.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "imgui_compat.h"
#include "launcher_backend.h"
#include "launcher_builtin_picker.h"
#include "launcher_file_picker.h"
#include "launcher_home.h"
#include "launcher_model.h"
#include "launcher_model_settings_ops.h"
#include "launcher_mod_texts.h"
#include "launcher_pages.h"
#include "launcher_settings_rows.h"
#include "launcher_shader_presets.h"
#include "launcher_theme.h"
#include "psx_host_input.h"
#include "psx_host_launcher_window.h"
#include "psx_sdl_audio.h"

namespace {

// Set by launcher_page_settings_draw and launcher_draw_mod_option before they draw anything. The
// helpers use it without a null test, so a new entry point has to set it too. The theme belongs to
// the caller.
const LauncherTheme* g_th = nullptr;
// While set, settings_fit_w sizes controls to the card instead of to their content, and the
// display card adds its package groups. It is switched off again after the grid, because the
// option widgets also serve other pages.
bool g_compact = false;  // the card grid is being drawn

// What the page remembers between frames. There is one copy, so a refusal noted by an option drawn
// through launcher_draw_mod_option lands here as well.
struct PageState {
    // Starts far below the first frame number, so the first draw counts as entering the page and
    // loads the device list.
    int last_frame = -10;
    int tab = 0;  // 0 General, 1 Display, 2 PGXP, 3 Hotkeys
    std::string failed_option, failed_text;  // the last refused set, shown under its row
    std::vector<std::string> devices;  // the host's output devices, read on entering the page
};
PageState s_page;

// The grid's fixed geometry: tab buttons, the preset row, the column gap.
constexpr float kTabW = 150, kTabH = 34, kTabGap = 6, kGap = 16, kCardsTop = 44, kPresetRowH = 36;

ImVec4 page_settings_col(const float c[4]) { return ImVec4(c[0], c[1], c[2], c[3]); }

void settings_eyebrow(const char* text) {
    ImGui::PushStyleColor(ImGuiCol_Text, page_settings_col(g_th->text_muted));
    ImGui::TextUnformatted(launcher_i18n_text(text));
    ImGui::PopStyleColor();
}

// A control `w` wide at the right edge, its label at the left.
// A label too long for the room left of its control is cut with "...".
void row_label_right(const char* label, float w) {
    // With the content's right edge at 400, w = 150, the cursor at 12 and a spacing of 8, the
    // control starts at 250 and the label has 230 to fit in.
    const float right = ImGui::GetWindowContentRegionMax().x - w;
    const float room = right - ImGui::GetCursorPosX() - ImGui::GetStyle().ItemSpacing.x;
    std::string text = launcher_i18n_text(label);
    if (ImGui::CalcTextSize(text.c_str()).x > room) {
        while (!text.empty() && ImGui::CalcTextSize((text + "...").c_str()).x > room) text.pop_back();
        text += "...";
    }
    ImGui::AlignTextToFramePadding();
    ImGui::TextUnformatted(text.c_str());
    // The larger value keeps the control from starting left of the line's own start when the
    // window is narrower than the control.
    ImGui::SameLine(std::max(right, ImGui::GetCursorPosX()));
    // ImGui applies this width to the next widget only, so the control has to follow the call
    // directly.
    ImGui::SetNextItemWidth(w);
}

// In a card the content's width is ignored: up to 190, or 48% of the room if that is less, stays
// with the label, and the control gets the rest up to 230. A room of 300 gives 300 - 144 = 156; a
// room of 500 gives 310, cut to 230. Outside a card the control fits its content and is at least
// 150 wide.
float settings_fit_w(float content) {
    const float avail = ImGui::GetContentRegionAvail().x;
    if (g_compact) return std::min(avail - std::min(0.48f * avail, 190.0f), 230.0f);
    return std::max(150.0f, content + 2 * ImGui::GetStyle().FramePadding.x);
}

float text_w(const char* t) { return ImGui::CalcTextSize(t).x; }

void tooltip_text(const char* text) {
    // The hover test concerns the last widget submitted, so call this straight after the widget it
    // explains. The flag lets greyed-out rows show their text too.
    if (!text || !*text || !ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) return;
    ImGui::BeginTooltip();
    ImGui::PushTextWrapPos(420);
    ImGui::TextUnformatted(text);
    ImGui::PopTextWrapPos();
    ImGui::EndTooltip();
}

// A bordered card of width `w` that takes the height its contents had last
// frame; returns the height it occupies.
bool begin_card(const char* id, float w) {
    // Read before BeginChild, so this is the parent window's storage. end_card looks the height up
    // again after EndChild, in the same window and under the same id. A card drawn for the first
    // time starts at 40.
    ImGuiStorage* st = ImGui::GetStateStorage();
    const float last = st->GetFloat(ImGui::GetID(id), 40.0f);
    // This padding stays pushed until end_card pops it, so end_card has to be called whatever
    // begin_card returns. The background colour is needed only by BeginChild and is popped here.
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(12, 10));
    ImGui::PushStyleColor(ImGuiCol_ChildBg, page_settings_col(g_th->panel));
    const bool open =
        ImGui::BeginChild(id, ImVec2(w, last), true, ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse);
    ImGui::PopStyleColor();
    return open;
}
float end_card(const char* id) {
    // Measured while the child and its padding of 10 are still current. The cursor has already
    // moved one spacing past the last row, so that spacing is taken off: a cursor at 210 with a
    // spacing of 4 gives 210 + 10 - 4 = 216.
    const float used = ImGui::GetCursorPosY() + ImGui::GetStyle().WindowPadding.y - ImGui::GetStyle().ItemSpacing.y;
    ImGui::EndChild();
    ImGui::PopStyleVar();
    ImGuiStorage* st = ImGui::GetStateStorage();
    const ImGuiID key = ImGui::GetID(id);
    // The new height takes effect on the next frame. The old one is returned because the card on
    // screen was drawn with it, and the grid has to place the next card below what is really
    // there.
    const float was = st->GetFloat(key, 40.0f);
    st->SetFloat(key, used);
    return was;
}

// mod_note_error runs first, and the text is then copied from mods_message. The copy lets the row
// keep its own refusal when the shared message changes later.
void note_refusal(LauncherModel* m, const char* option) {
    mod_note_error(m);
    std::fprintf(stderr, "[launcher] setting %s refused: %s\n", option, m->mods_message);
    s_page.failed_option = option;
    s_page.failed_text = m->mods_message;
}

// ---- the option widgets ----

bool draw_choice(const LauncherModel* m, const MorvekLauncherCModFeature& f, const MorvekLauncherCModOption& o,
                 char* buf) {
    const MorvekLauncherCModProvider* p = m->mod_provider;
    if (!p->feature_choice_get) return false;
    // Starts as the raw value, which stays visible when none of the listed choices matches it. A
    // matching choice replaces it with its label, or with its value if the label is empty.
    std::string preview = o.value;
    float widest = 0;
    std::vector<MorvekLauncherCModChoice> choices;
    // The choices are collected before anything is drawn, because the control's width depends on
    // the widest label. A choice that the provider does not return is skipped.
    for (int32_t i = 0; i < o.choice_count; ++i) {
        MorvekLauncherCModChoice c{};
        if (!p->feature_choice_get(p->user_data, f.package_id, f.id, o.id, i, &c)) continue;
        if (!std::strcmp(c.value, o.value)) preview = c.label[0] ? c.label : c.value;
        widest = std::max(widest, text_w(c.label[0] ? c.label : c.value));
        choices.push_back(c);
    }
    // The frame height added to the text leaves room for the combo's arrow button.
    row_label_right(o.label, settings_fit_w(widest + ImGui::GetFrameHeight()));
    bool changed = false;
    if (ImGui::BeginCombo("##choice", preview.c_str())) {
        for (const MorvekLauncherCModChoice& c : choices) {
            // Picking the choice that is already set is not a change, so nothing is written to the
            // mod table for it.
            if (ImGui::Selectable(c.label[0] ? c.label : c.value, !std::strcmp(c.value, o.value)) &&
                std::strcmp(c.value, o.value) != 0) {
                std::snprintf(buf, 128, "%s", c.value);
                changed = true;
            }
        }
        ImGui::EndCombo();
    }
    return changed;
}

// Typed text is handed back only when the field is left after an edit.
bool draw_text_field(const char* id_text, const MorvekLauncherCModOption& o, char* buf, float w) {
    // One edit buffer serves the text fields, and `owner` holds the id of the field using it. The
    // other fields show a fresh copy of their stored value each frame, so they follow changes made
    // elsewhere.
    static char edit[128];
    static ImGuiID owner = 0;
    const ImGuiID id = ImGui::GetID(id_text);
    char shown[128];
    std::snprintf(shown, sizeof shown, "%s", o.value);
    row_label_right(o.label, w);
    ImGui::InputText(id_text, owner == id ? edit : shown, 128);
    // On the frame a field becomes active it still draws from `shown`. That text is copied to
    // `edit` here, and from the next frame on the typing goes to `edit`, which survives between
    // frames.
    if (ImGui::IsItemActivated() && owner != id) {
        owner = id;
        std::snprintf(edit, sizeof edit, "%s", shown);
    }
    bool changed = false;
    // This has to come before the owner is released below; after that the test on `owner` would
    // fail and the typed text would be lost.
    if (ImGui::IsItemDeactivatedAfterEdit() && owner == id) {
        std::snprintf(buf, 128, "%s", edit);
        // Text edited back to the stored value is not reported as a change.
        changed = std::strcmp(buf, o.value) != 0;
    }
    if (ImGui::IsItemDeactivated() && owner == id) owner = 0;
    return changed;
}

// A text option; one whose path is registered gets Browse and Clear.
bool draw_text_option(LauncherModel* m, const MorvekLauncherCModFeature& f, const MorvekLauncherCModOption& o,
                      char* buf) {
    MorvekLauncherCModTextPath path{};
    // Only a registered path makes the row browsable. Without one the row is a plain text field
    // and returns before the buttons.
    const bool browsable = morvek_launcher_get_mod_text_path_v1(m->mod_provider, f.package_id, f.id, o.id, &path) != 0;
    const float buttons =
        text_w("Browse") + text_w("Clear") + 4 * ImGui::GetStyle().FramePadding.x + ImGui::GetStyle().ItemSpacing.x;
    float w = settings_fit_w(160);
    if (browsable) w = std::max(1.0f, w - buttons - ImGui::GetStyle().ItemSpacing.x);
    bool changed = draw_text_field("##text", o, buf, w);
    if (!browsable) return changed;
    ImGui::SameLine();
    if (ImGui::Button("Browse")) {
        const char* patterns[8];
        for (int i = 0; i < path.filter_count; ++i) patterns[i] = path.filters[i];
        char chosen[512] = {};
        if (launcher_pick_file(o.label, patterns, path.filter_count, nullptr, chosen, sizeof chosen) == 1 &&
            chosen[0] && !launcher_mod_text_path_set(m->mod_provider, f.package_id, f.id, o.id, chosen))
            note_refusal(m, o.id);
        // The picked path has already gone through launcher_mod_text_path_set, with a refusal
        // noted above. Returning false keeps the caller from writing the unchanged `buf` over it.
        return false;
    }
    ImGui::SameLine();
    if (ImGui::Button("Clear")) {
        // Clear hands back an empty string through `buf`, and the caller stores it like typed
        // text. It counts as a change only if something was stored.
        buf[0] = '\0';
        changed = o.value[0] != '\0';
    }
    return changed;
}

// Draws a slider when the option asks for one and has a real range, otherwise a text field. With a
// display_divisor of 2 or more the player sees the value divided by it, while `buf` and the table
// keep the whole number.
bool draw_integer(const MorvekLauncherCModOption& o, char* buf) {
    if (o.slider && o.max > o.min) {
        int64_t v = 0;
        mod_option_integer_parse(o, o.value, &v);
        row_label_right(o.label, settings_fit_w(120));
        bool moved = false;
        if (o.display_divisor >= 2) {
            int places = 0;
            // Counts the decimals from the divisor: 100 goes 100, 10, 1 and gives two places, so a
            // stored 250 is shown as 2.50. A divisor of 60 gives one place.
            for (int64_t d = o.display_divisor; d >= 10; d /= 10) ++places;
            char format[16];
            std::snprintf(format, sizeof format, "%%.%df", places);
            double shown = double(v) / double(o.display_divisor);
            const double lo = double(o.min) / double(o.display_divisor), hi = double(o.max) / double(o.display_divisor);
            moved = ImGui::SliderScalar("##integer", ImGuiDataType_Double, &shown, &lo, &hi, format,
                                        ImGuiSliderFlags_AlwaysClamp);
            const double scaled = shown * double(o.display_divisor);
            // Rounds to the nearest whole number, halves away from zero. A cast alone drops the
            // fraction: 0.29 * 100 comes out just under 29 in floating point and would become 28.
            v = int64_t(scaled < 0 ? scaled - 0.5 : scaled + 0.5);
        } else {
            moved = ImGui::SliderScalar("##integer", ImGuiDataType_S64, &v, &o.min, &o.max, "%lld",
                                        ImGuiSliderFlags_AlwaysClamp);
        }
        if (!moved && !ImGui::IsItemDeactivatedAfterEdit()) return false;
        if (ImGui::IsItemActive()) return false;
        char typed[32];
        std::snprintf(typed, sizeof typed, "%lld", static_cast<long long>(v));
        mod_option_integer_parse(o, typed, &v);
        std::snprintf(buf, 128, "%lld", static_cast<long long>(v));
        return std::strcmp(buf, o.value) != 0;
    }
    char field[128];
    std::snprintf(field, sizeof field, "%s", o.value);
    if (o.display_divisor >= 2) {
        int64_t v = 0;
        mod_option_integer_parse(o, o.value, &v);
        std::snprintf(field, sizeof field, "%s", mod_option_integer_display(o, v).c_str());
    }
    // A copy of the option carrying the displayed text as its value. draw_text_field then shows
    // that text and compares the typing with it, not with the undivided number.
    MorvekLauncherCModOption shown = o;
    std::snprintf(shown.value, sizeof shown.value, "%s", field);
    char typed[128];
    std::snprintf(typed, sizeof typed, "%s", field);
    if (!draw_text_field("##integer", shown, typed, settings_fit_w(90))) return false;
    int64_t v = 0;
    if (o.display_divisor >= 2) {
        // Undoes the division: with a divisor of 10, a typed 1.5 becomes 15. atof reads text that
        // does not start with a number as 0.
        const double d = std::atof(typed) * double(o.display_divisor);
        std::snprintf(typed, sizeof typed, "%lld", static_cast<long long>(d < 0 ? d - 0.5 : d + 0.5));
    }
    mod_option_integer_parse(o, typed, &v);
    std::snprintf(buf, 128, "%lld", static_cast<long long>(v));
    // Compared as whole numbers in text form, so typing "1.50" where "1.5" was shown changes the
    // text but not the option, and nothing is written.
    return std::strcmp(buf, o.value) != 0;
}

// Draws the three slots of a binding. A click starts a capture in the shared ModBindingCapture, a
// later frame finds the token there, and the slots are then joined into one value for the caller.
bool draw_binding(const MorvekLauncherCModOption& o, char* buf) {
    const int32_t frame = ImGui::GetFrameCount();
    // Runs before the shared capture is read, so a capture that has expired is not taken for this
    // widget's.
    mod_binding_capture_expire(frame, psx_host_lwin_keyboard_focused());
    ModBindingCapture& cap = mod_binding_capture();
    const ImGuiID id = ImGui::GetID("##binding");
    std::vector<std::string> slots = mod_binding_slots(o.value);
    bool changed = false;
    if (cap.widget == id) {
        // Marks the capture as still drawn in this frame, which is what the expiry test at the top
        // has to go by.
        cap.last_frame = frame;
        if (!cap.token.empty()) {
            // Slots 0 to 2 are used without a size test here and below, so mod_binding_slots has
            // to return at least three entries.
            slots[size_t(cap.slot)] = cap.token;
            // Cancelled as soon as the token is taken, so the same token is not applied again on
            // the next frame. The slot's button below then shows its new binding at once.
            mod_binding_capture_cancel();
            changed = true;
        }
    }
    ImGui::TextUnformatted(o.label);
    ImGui::SameLine(260);
    for (int i = 0; i < 3; ++i) {
        if (i) ImGui::SameLine();
        ImGui::PushID(i);
        const bool capturing = cap.widget == id && cap.slot == i;
        const std::string text =
            capturing ? std::string("Press...") : mod_binding_label(slots[size_t(i)], psx_host_scancode_name);
        if (ImGui::Button(text.c_str(), ImVec2(120, 0))) mod_binding_capture_start(id, i, frame, o.allow_wheel != 0);
        if (ImGui::IsItemHovered()) {
            ImGui::SetTooltip("%s\nClick to rebind; right-click to clear. Escape cancels.%s", text.c_str(),
                              o.allow_wheel ? " Wheel input is allowed." : "");
            // A right click stores "none" in the slot. The slot that is waiting for input ignores
            // it, so a right mouse press does not also clear the slot being captured.
            if (ImGui::IsMouseClicked(1) && !capturing) slots[size_t(i)] = "none", changed = true;
        }
        ImGui::PopID();
    }
    ImGui::SameLine();
    // Drops a running capture first, so a later key press cannot land on top of the default. It
    // returns at once with the default value, and reports a change even if that value was already
    // set.
    if (ImGui::SmallButton("Reset")) {
        mod_binding_capture_cancel();
        std::snprintf(buf, 128, "%s", o.default_value);
        return true;
    }
    if (changed) std::snprintf(buf, 128, "%s", mod_binding_join(slots).c_str());
    return changed;
}

void draw_mod_feature_option(LauncherModel* m, const MorvekLauncherCModFeature& f, const MorvekLauncherCModOption& o) {
    ImGui::PushID(o.id);
    char buf[128];
    // `buf` starts as the current value, and the widgets overwrite it when they report a change.
    // They write up to 128 bytes, so its size has to stay in step with theirs.
    std::snprintf(buf, sizeof buf, "%s", o.value);
    if (o.disabled) ImGui::BeginDisabled(true);
    bool changed = false;
    // Kind 0 is a check box, 1 a list, 3 a text and 4 a binding. Everything else, kind 2 included,
    // is drawn as an integer.
    switch (o.kind) {
        case 0: {
            // Only the exact text "true" counts as on; another text shows an empty box.
            bool on = !std::strcmp(o.value, "true");
            row_label_right(o.label, ImGui::GetFrameHeight());
            if (ImGui::Checkbox("##boolean", &on)) {
                std::snprintf(buf, sizeof buf, "%s", on ? "true" : "false");
                changed = true;
            }
            break;
        }
        case 1: changed = draw_choice(m, f, o, buf); break;
        case 3: changed = draw_text_option(m, f, o, buf); break;
        case 4: changed = draw_binding(o, buf); break;
        default: changed = draw_integer(o, buf); break;
    }
    tooltip_text(o.description);
    if (o.disabled) ImGui::EndDisabled();
    const MorvekLauncherCModProvider* p = m->mod_provider;
    // `disabled` is tested again here, so a disabled option is not written even if its widget
    // reports a change.
    if (changed && !o.disabled && p->feature_set_option) {
        if (p->feature_set_option(p->user_data, f.package_id, f.id, o.id, buf)) {
            // An accepted value removes the refusal text of the same option. A refusal of another
            // option stays until that one is accepted or a newer refusal replaces it.
            if (s_page.failed_option == o.id) s_page.failed_option.clear();
        } else {
            note_refusal(m, o.id);
        }
        // Done after an accepted and a refused write alike, but only where the BIOS can be
        // selected and the game supplies a way to verify it.
        if (m->info.bios_selectable && m->info.bios_verify) launcher_model_refresh_bios_status(m);
    }
    if (s_page.failed_option == o.id) {
        ImGui::PushStyleColor(ImGuiCol_Text, page_settings_col(g_th->warn));
        ImGui::PushTextWrapPos(0);
        ImGui::TextUnformatted(s_page.failed_text.c_str());
        ImGui::PopTextWrapPos();
        ImGui::PopStyleColor();
    }
    ImGui::PopID();
}

// The catalogue options of `feature` that belong to `card` (or, with a
// section, to that heading); drawn when `draw` is set. Returns how many.
int psx_runtime_rows(LauncherModel* m, const char* feature_id, const char* card, const char* section, bool draw) {
    const MorvekLauncherCModProvider* p = m->mod_provider;
    MorvekLauncherCModFeature f{};
    // Without a provider, its option getter or the feature there are no rows, and the answer is 0.
    // Nothing has been pushed yet, so leaving here keeps ImGui's stacks balanced.
    if (!p || !p->feature_option_get || !psx_feature(m, kRuntimeSettingsPackage, feature_id, &f)) return 0;
    const bool pgxp = psx_has_pgxp_page(m);
    const bool usable = settings_catalogue_usable(m);
    if (draw) {
        ImGui::PushID(f.package_id);
        ImGui::PushID(f.id);
        if (!usable) ImGui::BeginDisabled(true);
    }
    int n = 0;
    for (int32_t i = 0; i < f.option_count; ++i) {
        MorvekLauncherCModOption o{};
        if (!p->feature_option_get(p->user_data, f.package_id, f.id, i, &o)) continue;
        // An option belongs either to its own section or to a card, not to both. With `section`
        // given, the option's group must equal it; without one, psx_runtime_card has to name
        // `card`. This keeps an option with its own section out of the regular cards.
        const bool own = psx_option_own_section(f, o);
        const bool match = section ? own && !std::strcmp(o.group, section)
                                   : !own && card && !std::strcmp(psx_runtime_card(f.id, o.id, pgxp), card);
        if (!match) continue;
        // Counted with or without drawing. Callers first ask with `draw` off and put up a heading
        // only if the count is not 0.
        ++n;
        if (draw) draw_mod_feature_option(m, f, o);
    }
    if (draw) {
        if (!usable) ImGui::EndDisabled();
        ImGui::PopID();
        ImGui::PopID();
    }
    return n;
}

// Every feature of a built-in package, as a collapsing group.
void psx_package_group(LauncherModel* m, const char* package) {
    const MorvekLauncherCModProvider* p = m->mod_provider;
    // Needs the three getters below. feature_enable may be missing and is tested where the box is
    // clicked.
    if (!p || !p->feature_count || !p->feature_get || !p->feature_option_get) return;
    const int32_t count = p->feature_count(p->user_data);
    for (int32_t i = 0; i < count; ++i) {
        MorvekLauncherCModFeature f{};
        // The package is searched by name among the provider's features, so a package the game
        // does not have draws nothing at all.
        if (!p->feature_get(p->user_data, i, &f) || std::strcmp(f.package_id, package) != 0) continue;
        ImGui::PushID(f.package_id);
        ImGui::PushID(f.id);
        if (ImGui::CollapsingHeader(f.name, ImGuiTreeNodeFlags_DefaultOpen)) {
            const bool usable = settings_catalogue_usable(m);
            if (!usable) ImGui::BeginDisabled(true);
            const bool is_pgxp = !std::strcmp(package, "psx.enhancement.pgxp");
            row_label_right(is_pgxp ? "CPU/culling add-on" : "Enabled", ImGui::GetFrameHeight());
            bool on = f.enabled != 0;
            // feature_enable is called only on a click. If it refuses, the error is noted and the
            // box returns to the table's state on the next frame, because `f` is read afresh each
            // time.
            if (ImGui::Checkbox("##enabled", &on) && p->feature_enable &&
                !p->feature_enable(p->user_data, f.package_id, f.id, on ? 1 : 0))
                mod_note_error(m);
            // Tests the copy read before the click, so the options follow a change of the box one
            // frame later. The closing test below reads the same copy, which keeps the two calls
            // paired.
            if (!f.enabled) ImGui::BeginDisabled(true);
            for (int32_t k = 0; k < f.option_count; ++k) {
                MorvekLauncherCModOption o{};
                if (p->feature_option_get(p->user_data, f.package_id, f.id, k, &o)) draw_mod_feature_option(m, f, o);
            }
            if (!f.enabled) ImGui::EndDisabled();
            if (!usable) ImGui::EndDisabled();
            if (f.note[0] && ImGui::IsItemHovered()) ImGui::SetTooltip("%s", f.note);
        }
        ImGui::PopID();
        ImGui::PopID();
    }
}

// ---- the launcher's own rows ----

void cycle_row(LauncherModel* m, const char* label, const char* row, SettingsCycleStep step,
               SettingsCycleLabel label_of) {
    const float w = settings_fit_w(settings_cycle_w(m, row, step, label_of, text_w));
    row_label_right(label, w);
    ImGui::PushID(row);
    // The caption is the current value, and one click runs one step. The caption was built before
    // the step, so the new value is shown from the next frame.
    if (ImGui::Button(label_of(m).c_str(), ImVec2(w, 30))) step(m);
    ImGui::PopID();
}

// Writes straight into `value`, and only on a click, as 0 or 1. Another non-zero number is shown
// as on and kept. Where a model operation has to make the change, pass a copy, as toggle_row does.
void checkbox_row(const char* label, const char* id, int32_t* value, const char* tip = nullptr) {
    row_label_right(label, ImGui::GetFrameHeight());
    bool on = *value != 0;
    if (ImGui::Checkbox(id, &on)) *value = on ? 1 : 0;
    if (tip) tooltip_text(tip);
}

// The post-processing preset: a list from the shaders folder, a file of the
// player's own, or none. Shown only when the game offers shaders.
void draw_shader_row(LauncherModel* m) {
    if (!m->info.offer_shader) return;
    MorvekLauncherCSettings& s = m->settings;
    const std::string root = launcher_asset_path("assets/shaders");
    const std::string assets = launcher_asset_path("");
    const std::vector<ShaderPresetEntry>& presets = shader_presets(root);
    // A copy taken before the widgets run. The tests in this function compare with it, so a choice
    // made halfway through does not change how the rest of the row is drawn in this frame.
    const std::string stored = s.shader_path;
    // A stored path starts out as "Custom" and takes a preset's name only if one matches. Several
    // matches give the first in the list.
    std::string preview = stored.empty() ? "None" : "Custom";
    for (const ShaderPresetEntry& e : presets)
        if (!stored.empty() && shader_path_matches(e.path, stored, assets)) {
            preview = e.name;
            break;
        }
    ImGui::AlignTextToFramePadding();
    ImGui::TextUnformatted(launcher_i18n_text("Shader"));
    const float sp = g_th->space_sm;
    // 78 and 64 are the widths of Browse and Clear, with a gap before each. With a room of 400 and
    // gaps of 8 the list gets 400 - 78 - 64 - 16 = 242; it does not go below 120.
    ImGui::SetNextItemWidth(std::max(120.0f, ImGui::GetContentRegionAvail().x - 78 - 64 - 2 * sp));
    if (ImGui::BeginCombo("##shader_preset", preview.c_str())) {
        if (ImGui::Selectable("None", stored.empty())) s.shader_path[0] = '\0';
        for (const ShaderPresetEntry& e : presets) {
            if (ImGui::Selectable(e.name.c_str(), shader_path_matches(e.path, stored, assets))) {
                std::error_code ec;
                // The preset is stored relative to the current folder where that works: from
                // /game, /game/assets/shaders/a.glslp becomes assets/shaders/a.glslp. An error or
                // an empty result, as for two paths with different roots, falls back to the
                // entry's own path.
                std::string rel =
                    std::filesystem::relative(e.path, std::filesystem::current_path(ec), ec).generic_string();
                if (ec || rel.empty()) rel = e.path;
                std::snprintf(s.shader_path, sizeof s.shader_path, "%s", rel.c_str());
            }
            if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", e.path.c_str());
        }
        // This row only shows the current state and cannot be clicked; a custom file is chosen
        // with Browse.
        if (!stored.empty() && preview == "Custom") ImGui::Selectable("Custom", true, ImGuiSelectableFlags_Disabled);
        ImGui::EndCombo();
    }
    if (!stored.empty() && ImGui::IsItemHovered()) ImGui::SetTooltip("%s", stored.c_str());
    ImGui::SameLine(0, sp);
    if (ImGui::Button("Browse", ImVec2(78, 30))) {
        const char* patterns[2] = {"*.glsl", "*.glslp"};
        char chosen[512] = {};
        if (launcher_pick_file("Select GLSL shader", patterns, 2, "GLSL shader (.glsl .glslp)", chosen,
                               sizeof chosen) == 1)
            std::snprintf(s.shader_path, sizeof s.shader_path, "%s", chosen);
    }
    ImGui::SameLine(0, sp);
    // Both tests read the copy in `stored`. Clear empties the setting between them, so testing the
    // setting itself would call EndDisabled without a matching BeginDisabled.
    if (stored.empty()) ImGui::BeginDisabled(true);
    if (ImGui::Button("Clear", ImVec2(64, 30))) s.shader_path[0] = '\0';
    if (stored.empty()) ImGui::EndDisabled();
}

// A cycle row over an operation that answers what it chose, or a label
// that is a plain text.
template <auto Step>
void step_of(LauncherModel* m) {
    Step(m);
}
// Turns a label into the std::string that cycle_row expects. The wrapped operation must not answer
// null, since the string is built directly from its result.
template <auto Label>
std::string label_of(const LauncherModel* m) {
    return Label(m);
}

void draw_window_scale_row(LauncherModel* m) {
    MorvekLauncherCSettings& s = m->settings;
    static const char* const kScales[6] = {"1x", "2x", "3x", "4x", "5x", "6x"};
    float widest = 0;
    for (const char* l : kScales) widest = std::max(widest, text_w(l));
    const float w = settings_fit_w(widest + ImGui::GetFrameHeight());
    ImGui::BeginDisabled(s.fullscreen != 0);
    row_label_right("Window scale", w);
    // A stored scale of 0 or less counts as 1. A scale above 6 has no name in the list, so the
    // combo is blank, but the value is kept: 8 is handed back as 8 below.
    int32_t scale = s.window_scale > 0 ? s.window_scale : 1;
    if (ImGui::BeginCombo("##window_scale", scale <= 6 ? kScales[scale - 1] : "")) {
        for (int i = 0; i < 6; ++i)
            if (ImGui::Selectable(kScales[i], scale == i + 1)) scale = i + 1;
        ImGui::EndCombo();
    }
    ImGui::EndDisabled();
    // The flag is needed because the tip matters most when the row is greyed out, that is in
    // fullscreen.
    if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled))
        ImGui::SetTooltip("Window scale applies to windowed mode only.");
    // Called on each draw, not only after a choice. This is how a stored 0 reaches the model as 1
    // without a click.
    launcher_model_set_scale(m, scale);
}

void draw_aspect_row(LauncherModel* m) {
    const MorvekLauncherCGameInfo& g = m->info;
    const float a = settings_fit_w(settings_cycle_w(m, "aspect_ratio", step_of<launcher_model_cycle_aspect>,
                                                    label_of<launcher_model_aspect_label>, text_w));
    // With the experimental tag the row reserves the button, a gap of 8 and the tag's own width,
    // so both fit at the right edge.
    const float reserve = g.aspect_experimental ? a + text_w("EXPERIMENTAL") + 8 : a;
    row_label_right(g.aspect_row_label && *g.aspect_row_label ? g.aspect_row_label : "Aspect ratio", reserve);
    ImGui::PushID("aspect_ratio");
    if (ImGui::Button(launcher_model_aspect_label(m), ImVec2(a, 30))) launcher_model_cycle_aspect(m);
    if (g.aspect_experimental) {
        ImGui::SameLine(0, 8);
        ImGui::TextColored(page_settings_col(g_th->warn), "EXPERIMENTAL");
    }
    ImGui::PopID();
    if (g.aspect_row_tooltip && *g.aspect_row_tooltip) tooltip_text(g.aspect_row_tooltip);
}

void draw_run_ahead_row(LauncherModel* m) {
    static const char* const kRunAhead[5] = {"Off", "1 frame", "2 frames", "3 frames", "4 frames"};
    float widest = 0;
    for (const char* l : kRunAhead) widest = std::max(widest, text_w(l));
    const float w = settings_fit_w(widest + ImGui::GetFrameHeight());
    row_label_right("Run-ahead", w);
    int32_t n = m->settings.run_ahead;
    // A value outside 0..4 gives a blank combo. It is passed on unchanged below, where the setter
    // is called on each draw.
    if (ImGui::BeginCombo("##run_ahead", n >= 0 && n <= 4 ? kRunAhead[n] : "")) {
        for (int i = 0; i < 5; ++i)
            if (ImGui::Selectable(kRunAhead[i], n == i)) n = i;
        ImGui::EndCombo();
    }
    tooltip_text(
        "Runs the game ahead and shows the later frame, hiding some of the game's own input delay.\nCosts "
        "extra processing each frame.");
    launcher_model_set_run_ahead(m, n);
}

constexpr const char* kFrameBlendTip =
    "Average each frame with the previous one.\nSteadies alternate-frame flicker transparency\n(thrusters, "
    "explosions) as a CRT would; costs a\nlittle motion ghosting.";

// A check box over a settings word whose operation flips it.
void toggle_row(LauncherModel* m, const char* label, const char* id, int32_t value, void (*toggle)(LauncherModel*),
                const char* tip = nullptr) {
    // The box works on a copy, so the setting itself changes only through `toggle`. Writing the
    // setting here as well would make the toggle flip it back.
    int32_t v = value;
    checkbox_row(label, id, &v, tip);
    if (v != value) toggle(m);
}

void draw_rewind_rows(LauncherModel* m) {
    toggle_row(m, "Rewind", "##rewind_enabled", m->settings.rewind_enabled, launcher_model_toggle_rewind_enabled,
               "Preview earlier moments and continue from one (F8, or Select+R3).\nTurning rewind off clears the "
               "stored history.");
    // Read after the Rewind box, so switching it off greys out the two rows below in the same
    // frame. Their stored values are not touched.
    ImGui::BeginDisabled(!m->settings.rewind_enabled);
    cycle_row(m, "Rewind buffer", "rewind_depth", launcher_model_cycle_rewind_depth,
              label_of<launcher_model_rewind_depth_label>);
    tooltip_text(
        "How many local rewind snapshots to keep (50 / 100 / 150 / 200).\nKeeping more history uses more "
        "memory.\nTakes effect on the next launch.");
    cycle_row(m, "Rewind interval", "rewind_interval", launcher_model_cycle_rewind_interval,
              label_of<launcher_model_rewind_interval_label>);
    tooltip_text(
        "Frames between rewind snapshots (1 / 4 / 8 / 12 / 15).\nSmaller intervals give finer control when "
        "choosing a moment.\nTakes effect on the next launch.");
    ImGui::EndDisabled();
}

// Draws one of two forms: the short one shows the whole folder path with a Browse button, the
// other the folder's last part with the full path as a tip and no way to change it.
void draw_hd_rows(LauncherModel* m, bool short_form) {
    MorvekLauncherCSettings& s = m->settings;
    bool on = s.hdpack_enabled != 0;
    if (ImGui::Checkbox(short_form ? "HD texture pack" : "HD textures", &on)) launcher_model_toggle_hdpack(m);
    ImGui::SameLine(0, 14);
    const float avail = ImGui::GetContentRegionAvail().x;
    std::string shown;
    if (short_form) {
        shown = s.hdpack_dir[0] ? s.hdpack_dir : "(not set)";
    } else {
        const char* last = s.hdpack_dir;
        for (const char* c = s.hdpack_dir; *c; ++c)
            if (*c == '/' || *c == '\\') last = c + 1;
        shown = *last ? last : "(none selected)";
    }
    // The short form sets aside 78 for Browse and one gap, so a room of 300 with a gap of 8 leaves
    // 214 for the path. At least 50 is used, so the path does not vanish in a narrow card.
    const float room = short_form ? std::max(50.0f, avail - 78 - g_th->space_sm) : avail;
    ImGui::AlignTextToFramePadding();
    ImGui::TextColored(
        page_settings_col(g_th->text_muted), "%s",
        launcher_elide_left(shown, room, [](const std::string& t) { return text_w(t.c_str()); }).c_str());
    if (!short_form) {
        if (s.hdpack_dir[0] && ImGui::IsItemHovered()) ImGui::SetTooltip("%s", s.hdpack_dir);
        return;
    }
    ImGui::SameLine(ImGui::GetCursorPosX() + avail - 78);
    if (ImGui::Button("Browse##hdpack", ImVec2(78, 30))) {
        LauncherPickRequest r;
        r.kind = LAUNCHER_PICK_FOLDER;
        r.title = "Select HD pack folder (contains hires.txt)";
        // Runs when the folder picker answers. A null path leaves the stored folder as it is, and
        // `m` has to outlive the picker.
        r.done = [m](const char* path) {
            if (path) launcher_model_set_hdpack_dir(m, path);
        };
        launcher_pick_open(m, std::move(r));
    }
}

// A mod that turns VSync off takes the row: a disabled "Off" and the mod's name.
bool draw_vsync_overridden_row(LauncherModel* m) {
    // Without such a mod nothing is drawn and the answer is false. The callers then go on to draw
    // their normal VSync control; true tells them to stop.
    const char* by = launcher_model_vsync_forced_off_by(m);
    if (!by) return false;
    // Measured over the labels of a normal VSync list, not just "Off", so the control keeps a
    // similar width when the mod is switched on or off.
    float widest = std::max({text_w("Off"), text_w("On"), text_w("Adaptive")});
    if (m->info.offer_adaptive_vsync) widest = std::max(widest, text_w("VRR"));
    row_label_right("VSync", settings_fit_w(widest + ImGui::GetFrameHeight()));
    ImGui::BeginDisabled(true);
    if (ImGui::BeginCombo("##vsync_overridden", "Off")) ImGui::EndCombo();
    ImGui::EndDisabled();
    ImGui::PushStyleColor(ImGuiCol_Text, page_settings_col(g_th->text_muted));
    ImGui::TextWrapped("%s %s", "Off while this mod is on:", by);
    ImGui::PopStyleColor();
    return true;
}

void draw_display_controls(LauncherModel* m) {
    settings_eyebrow("DISPLAY");
    const MorvekLauncherCGameInfo& g = m->info;
    MorvekLauncherCSettings& s = m->settings;
    if (g_compact) {
        psx_package_group(m, "psx.enhancement.internal-resolution");
        psx_runtime_rows(m, "display", "Picture", nullptr, true);
        // The PGXP package has a card of its own on the PGXP page. It is drawn here only without
        // that page, so its options do not appear twice.
        if (!psx_has_pgxp_page(m)) psx_package_group(m, "psx.enhancement.pgxp");
    }
    using R = LauncherDisplayRow;
    R rows[32];
    // launcher_display_rows decides which rows the game gets and in what order; the switch only
    // draws them. The array holds 32, so a longer list of rows needs a larger one. A new kind of
    // row needs a case here.
    const int count = launcher_display_rows(m, rows, 32);
    for (int i = 0; i < count; ++i) switch (rows[i]) {
            case R::WindowSize:
                cycle_row(m, "Window size", "window_size", launcher_model_cycle_window_size,
                          launcher_model_window_size_label);
                break;
            case R::WindowScale: draw_window_scale_row(m); break;
            case R::IntegerScale:
                toggle_row(m, "Integer scaling", "##intscale", s.integer_scale, launcher_model_toggle_integer_scale);
                break;
            case R::Renderer: {
                const int32_t renderers = launcher_model_renderer_count(m);
                // Without renderers the row is left out before anything is drawn.
                if (renderers <= 0) break;
                float widest = 0;
                for (int32_t r = 0; r < renderers; ++r)
                    widest = std::max(widest, text_w(launcher_model_renderer_label_at(m, r)));
                row_label_right("Renderer", settings_fit_w(widest + ImGui::GetFrameHeight()));
                const char* current = launcher_model_renderer_label_at(m, s.renderer_index);
                if (ImGui::BeginCombo("##renderer", current)) {
                    for (int32_t r = 0; r < renderers; ++r) {
                        const char* l = launcher_model_renderer_label_at(m, r);
                        // An entry with an empty label is not listed. The others keep their own
                        // index, so the number passed to the setter still matches the model's
                        // list.
                        if (*l && ImGui::Selectable(l, r == s.renderer_index)) launcher_model_set_renderer(m, r);
                    }
                    ImGui::EndCombo();
                }
                tooltip_text(current);
                break;
            }
            case R::RenderPipeline:
                if (!g.offer_render_pipeline) break;
                checkbox_row("Render thread", "##render_thread", &s.render_pipeline,
                             "Draws on a separate thread so the game keeps running while a frame renders.\nTurn off "
                             "if you see stutter or glitches. Applies at next launch.");
                // Read after the Render thread box, so switching that off greys out the two
                // dependent boxes at once. The rows between here and EndDisabled must not change
                // render_pipeline, because the closing test reads it again.
                if (!s.render_pipeline) ImGui::BeginDisabled(true);
                checkbox_row("Present thread", "##present_thread", &s.present_thread,
                             "Shows finished frames from another thread so waiting for the display never stalls "
                             "drawing.\nNeeds Render thread. Applies at next launch.");
                checkbox_row("Smooth motion", "##frame_generation", &s.frame_generation,
                             "Adds extra in-between frames up to your display's refresh rate, made from the "
                             "camera.\nAdds up to one frame of delay. Needs Render thread. Applies at next launch.");
                if (!s.render_pipeline) ImGui::EndDisabled();
                break;
            case R::AutomaticQuality:
                toggle_row(m, "Automatic quality", "##automatic_quality", s.automatic_quality,
                           launcher_model_toggle_automatic_quality);
                ImGui::PushStyleColor(ImGuiCol_Text, page_settings_col(g_th->text_muted));
                ImGui::TextWrapped(
                    "When enabled, resolution and SSAA are targets. The game may lower them to keep "
                    "up. Gameplay Graphics settings show the current quality.");
                ImGui::PopStyleColor();
                break;
            case R::InternalResolution: {
                const int32_t n = launcher_model_internal_resolution_count(m);
                float widest = 0;
                for (int32_t r = 0; r < n; ++r)
                    widest = std::max(widest, text_w(launcher_model_internal_resolution_label_at(m, r)));
                row_label_right("Internal resolution", settings_fit_w(widest + ImGui::GetFrameHeight()));
                const int32_t at = launcher_model_internal_resolution_index(m);
                if (ImGui::BeginCombo("##internal_resolution", launcher_model_internal_resolution_label(m))) {
                    for (int32_t r = 0; r < n; ++r)
                        if (ImGui::Selectable(launcher_model_internal_resolution_label_at(m, r), r == at))
                            launcher_model_set_internal_resolution(m, r);
                    ImGui::EndCombo();
                }
                tooltip_text(
                    "Renders the game at this height, not an upscale.\nCost grows with the square of the "
                    "scale.\nMatch display uses your monitor's full resolution.\nApplies when the game "
                    "starts.\nAuto renders at your monitor's resolution and steps down\nwhen the game would miss "
                    "frames, then back up.\nNetplay: your view only; other players are unaffected.");
                // The note is optional: both a null and an empty one are skipped.
                if (const char* note = launcher_model_internal_resolution_note(m); note && *note) {
                    ImGui::PushStyleColor(ImGuiCol_Text, page_settings_col(g_th->text_muted));
                    ImGui::TextWrapped("%s", note);
                    ImGui::PopStyleColor();
                }
                break;
            }
            case R::ScalingFilter:
                cycle_row(m, "Scaling filter", "scaling_filter", launcher_model_cycle_scaling_filter,
                          label_of<launcher_model_scaling_filter_label>);
                break;
            case R::Supersampling:
                cycle_row(m, "Supersampling", "supersampling", step_of<launcher_model_cycle_supersampling>,
                          label_of<launcher_model_supersampling_label>);
                tooltip_text(
                    "Internal-resolution SSAA.\nOffline: full software/GL supersampling.\nNetplay (OpenGL): "
                    "present quality via GPU FBO;\nCPU VRAM authority stays at 1x for snaps/digests.");
                break;
            case R::Fullscreen: {
                const float w = settings_fit_w(std::max({text_w("Off"), text_w("Borderless"), text_w("Exclusive")}) +
                                               ImGui::GetFrameHeight());
                row_label_right("Fullscreen", w);
                if (ImGui::BeginCombo("##fullscreen", launcher_model_fullscreen_label(s.fullscreen))) {
                    // The fullscreen setting has three values, 0 to 2, and the list position is
                    // the stored value itself.
                    for (int32_t v = 0; v <= 2; ++v)
                        if (ImGui::Selectable(launcher_model_fullscreen_label(v), v == s.fullscreen))
                            launcher_model_set_fullscreen(m, v);
                    ImGui::EndCombo();
                }
                break;
            }
            case R::ScreenLayout:
                cycle_row(m, "Screen layout", "screen_layout", launcher_model_cycle_display_layout,
                          label_of<launcher_model_display_layout_label>);
                break;
            case R::Aspect: draw_aspect_row(m); break;
            case R::TextureFilter:
                cycle_row(m, "Texture filtering", "texture_filter", launcher_model_cycle_texture_filter,
                          label_of<launcher_model_texture_filter_label>);
                break;
            case R::LinearFilter:
                toggle_row(m, "Linear filtering", "##filter", s.linear_filter, launcher_model_toggle_filter);
                break;
            case R::FrameBlend:
                toggle_row(m, "Frame blending", "##frame_blend", s.frame_blend, launcher_model_toggle_frame_blend,
                           kFrameBlendTip);
                break;
            case R::Antialiasing:
                cycle_row(m, "Antialiasing", "antialiasing", step_of<launcher_model_cycle_aa>,
                          label_of<launcher_model_aa_label>);
                break;
            case R::FmvFilter:
                // With antialiasing offered but off, the row is a greyed "Nearest" button. The
                // stored FMV filter is not changed, so it is shown again when antialiasing is
                // switched back on.
                if (g.offer_antialiasing && s.msaa == 0) {
                    const float w = settings_fit_w(text_w("Nearest"));
                    row_label_right("FMV filtering", w);
                    ImGui::BeginDisabled(true);
                    ImGui::Button("Nearest##fmv_filter", ImVec2(w, 30));
                    ImGui::EndDisabled();
                    if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled))
                        ImGui::SetTooltip("Antialiasing is off, so video is presented with hard pixels.");
                } else {
                    cycle_row(m, "FMV filtering", "fmv_filter", launcher_model_cycle_fmv_filter,
                              label_of<launcher_model_fmv_filter_label>);
                }
                break;
            case R::AffineFilter:
                toggle_row(m, "Affine background smoothing", "##affine_filter", s.affine_filter,
                           launcher_model_toggle_affine_filter);
                break;
            case R::Shader: draw_shader_row(m); break;
            case R::ScreenModel:
                cycle_row(m, "Screen model", "screen_kind", launcher_model_cycle_screen_kind,
                          label_of<launcher_model_screen_kind_label>);
                break;
            case R::Scanlines: {
                toggle_row(m, "Scanlines", "##scanlines", s.scanlines, launcher_model_toggle_scanlines,
                           "Darkens the gaps between display lines for a CRT look.\nApplied at the console's own "
                           "scanline pitch; cleanest when the\nwindow is at least twice the console's line count "
                           "tall.");
                // The setting is read after its box, so the strength slider appears or goes in the
                // same frame as the click.
                if (!s.scanlines) break;
                row_label_right("Scanline strength", 150);
                ImGui::PushID("scanline_strength");
                int pct = launcher_model_scanline_strength_pct(m);
                ImGui::SetNextItemWidth(150);
                if (ImGui::SliderInt("##scanline_strength", &pct, 1, 100, "%d%%"))
                    launcher_model_set_scanline_strength_pct(m, pct);
                ImGui::PopID();
                break;
            }
            case R::FrameInterp: {
                // As in toggle_row, the box changes a copy and the operation flips the real
                // setting, so the setting is not flipped twice.
                int32_t fi = s.frame_interp;
                checkbox_row("Frame interpolation", "##fi", &fi);
                if (fi != s.frame_interp) launcher_model_toggle_frame_interp(m);
                // The targets the display can show: its refresh and the rates up to it.
                if (s.frame_interp && m->refresh_class >= 2)
                    cycle_row(m, "Interpolation target", "interp_fps", launcher_model_cycle_interp_fps,
                              [](const LauncherModel* mm) { return std::string(launcher_model_interp_fps_label(mm)); });
                break;
            }
            case R::VsyncCombo: {
                if (draw_vsync_overridden_row(m)) break;
                // The first three entries of kVsyncChoices are offered to every game that has this
                // row; the fourth needs offer_adaptive_vsync. Both loops below use this count, so
                // the width fits just the labels that are listed.
                const int choices = g.offer_adaptive_vsync ? 4 : 3;
                float widest = 0;
                for (int c = 0; c < choices; ++c)
                    widest = std::max(widest, text_w(launcher_model_vsync_label(kVsyncChoices[c])));
                row_label_right("VSync", settings_fit_w(widest + ImGui::GetFrameHeight()));
                if (ImGui::BeginCombo("##vsync_mode", launcher_model_vsync_label(s.vsync))) {
                    for (int c = 0; c < choices; ++c)
                        if (ImGui::Selectable(launcher_model_vsync_label(kVsyncChoices[c]),
                                              kVsyncChoices[c] == s.vsync))
                            launcher_model_set_vsync(m, kVsyncChoices[c]);
                    ImGui::EndCombo();
                }
                tooltip_text(
                    "VRR: software-paced presentation for variable-refresh displays.\nOn: the swap waits for the "
                    "panel — no tearing.\nOff: swap immediately — lowest display latency, may tear.\nAdaptive: "
                    "vsync while the game keeps up, immediate when it drops below the refresh rate.\n\nThe runtime "
                    "still paces frames to the console's own rate either way, so Off does not run the game fast.");
                break;
            }
            case R::VsyncCheckbox: {
                if (draw_vsync_overridden_row(m)) break;
                // Value 2 is off, and the other modes all count as on. With 2 stored the box is
                // empty; ticking it makes `on` 1 while the setting still says off, and that
                // difference calls the toggle. Without a click the mode is left alone.
                int32_t on = s.vsync != 2;
                checkbox_row("VSync", "##vsync", &on,
                             "On: the swap waits for the panel — no tearing.\nOff: swap immediately — lowest display "
                             "latency, may tear.\n\nThe runtime still paces frames to the console's own rate either "
                             "way, so Off does not run the game fast.");
                if (on != (s.vsync != 2)) launcher_model_toggle_vsync(m);
                break;
            }
            case R::SkipFmv:
                toggle_row(m, "Skip FMVs", "##skipfmv", s.skip_fmv, step_of<launcher_model_toggle_skip_fmv>);
                break;
            case R::Rewind: draw_rewind_rows(m); break;
            case R::RunAhead: draw_run_ahead_row(m); break;
            case R::HdTextures: draw_hd_rows(m, false); break;
            case R::HdTexturePack: draw_hd_rows(m, true); break;
        }
}

// 20..180 ms in steps of 5, with its caption and a reset to 70.
bool draw_audio_buffer_slider(const char* id, int32_t* ms) {
    // The slider moves over 33 positions, not milliseconds: 0 stands for 20 ms and 32 for 20 + 32
    // * 5 = 180 ms, which puts 70 ms at position 10.
    int position = audio_buffer_position(*ms);
    const std::string caption = audio_buffer_caption(*ms);
    // The caption is passed as the slider's format, so a percent sign in it would be read as a
    // conversion. NoInput stops a value from being typed in, which would otherwise be taken as a
    // position.
    bool changed = ImGui::SliderInt(id, &position, 0, 32, caption.c_str(),
                                    ImGuiSliderFlags_AlwaysClamp | ImGuiSliderFlags_NoInput);
    tooltip_text(
        "20-180 ms target in 5 ms steps. Next game start only. 70 ms: Recommended/default. Below 70 ms: "
        "Experimental; 20 ms: unstable. Above 70 ms: more buffer reserve. This is not measured speaker latency.");
    // `ms` is written only after a move, so drawing the slider does not round a stored value that
    // lies between two steps.
    if (changed) *ms = audio_buffer_value(position);
    // Reset reports a change even when the value is already 70, so the caller writes it again.
    if (ImGui::SmallButton("Reset to Defaults")) *ms = 70, changed = true;
    tooltip_text("Reset Audio Buffer to 70 ms. Applies at the next game start; other settings are unchanged.");
    return changed;
}

// The low-latency audio feature's buffer target, when the game has it.
void draw_audio_buffer_setting(LauncherModel* m) {
    const MorvekLauncherCModProvider* p = m->mod_provider;
    if (!p || !p->feature_count || !p->feature_get || !p->feature_option_get || !p->feature_set_option) return;
    MorvekLauncherCModFeature f{};
    bool found = false;
    const int32_t n = p->feature_count(p->user_data);
    // The loop ends as soon as `found` is set, which leaves `f` holding the matching feature. The
    // feature must also be listed; otherwise the whole setting is left out.
    for (int32_t i = 0; i < n && !found; ++i)
        found = p->feature_get(p->user_data, i, &f) && !std::strcmp(f.package_id, "psx.audio.low-latency") &&
                !std::strcmp(f.id, "low-latency-audio") && launcher_mod_feature_listed(p, &f);
    if (!found) return;
    ImGui::PushID("audio_buffer_settings");
    const bool off = !settings_catalogue_usable(m) || !f.enabled;
    if (off) ImGui::BeginDisabled(true);
    for (int32_t i = 0; i < f.option_count; ++i) {
        MorvekLauncherCModOption o{};
        if (!p->feature_option_get(p->user_data, f.package_id, f.id, i, &o)) continue;
        // The slider's range and step are fixed in draw_audio_buffer_slider, so an option with
        // other limits is not drawn here. Changing the range means changing both places.
        if (!std::strcmp(o.id, "target_ms") && o.min == 20 && o.max == 180 && o.step == 5) {
            if (o.disabled) ImGui::BeginDisabled(true);
            row_label_right("Audio Buffer", 150);
            int32_t ms = std::atoi(o.value);
            // The value goes to the table on each frame in which the slider moves, not just on
            // release. On the next frame the row reads the value back, so a refused one does not
            // stay on screen.
            if (draw_audio_buffer_slider("##buffer", &ms) && !o.disabled) {
                char text[16];
                std::snprintf(text, sizeof text, "%d", ms);
                if (!p->feature_set_option(p->user_data, f.package_id, f.id, "target_ms", text)) mod_note_error(m);
            }
            if (o.disabled) ImGui::EndDisabled();
        } else if (!std::strcmp(o.id, "diagnostics")) {
            draw_mod_feature_option(m, f, o);
        }
    }
    if (off) ImGui::EndDisabled();
    ImGui::TextDisabled("%s", launcher_i18n_text("Applies at next game start."));
    ImGui::PopID();
}

void draw_audio_controls(LauncherModel* m) {
    settings_eyebrow("AUDIO");
    MorvekLauncherCSettings& s = m->settings;
    // The volume row sits at a fixed height of the card, so it can be found.
    ImGui::SetCursorPosY(44);
    row_label_right("Volume", 150);
    ImGui::PushID("vol");
    const bool minus = ImGui::Button("-", ImVec2(32, 30));
    ImGui::SameLine(0, 6);
    // The number is centred in a slot of fixed width 74, so the plus button does not shift between
    // "5%" and "100%". A text 30 wide starts (74 - 30) / 2 = 22 into the slot.
    const float slot = ImGui::GetCursorPosX();
    char value[16];
    std::snprintf(value, sizeof value, "%d%s", s.volume, "%");
    ImGui::SetCursorPosX(slot + (74 - text_w(value)) / 2);
    ImGui::AlignTextToFramePadding();
    ImGui::TextUnformatted(value);
    ImGui::SameLine(slot + 74 + 6);
    const bool plus = ImGui::Button("+", ImVec2(32, 30));
    if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", "Adjust the game's output volume.");
    ImGui::PopID();
    // The volume changes by 5 a click, applied after both buttons are drawn. The number above was
    // formatted before that and catches up on the next frame.
    if (plus) launcher_model_volume_delta(m, 5);
    else if (minus) launcher_model_volume_delta(m, -5);

    const MorvekLauncherCGameInfo& g = m->info;
    ImGui::AlignTextToFramePadding();
    ImGui::TextUnformatted(launcher_i18n_text("Output device"));
    ImGui::SetNextItemWidth(-1);
    // Device names are the host's, shown as they are.
    const char* shown = s.audio_device[0] ? s.audio_device : "(system default)";
    if (ImGui::BeginCombo("##audiodev", shown)) {
        if (ImGui::Selectable("(system default)", !s.audio_device[0])) s.audio_device[0] = '\0';
        // The list was read when the page was entered, so a device connected later appears after
        // leaving the page and coming back.
        for (const std::string& d : s_page.devices)
            if (!d.empty() && ImGui::Selectable(d.c_str(), d == s.audio_device))
                std::snprintf(s.audio_device, sizeof s.audio_device, "%s", d.c_str());
        ImGui::EndCombo();
    }
    // The language row needs both the labels and a count above 0, so a game without languages gets
    // no heading either.
    if (g.language_labels && g.language_count > 0) {
        ImGui::Dummy(ImVec2(0, 6));
        settings_eyebrow("LOCALIZATION");
        cycle_row(m, "Language", "language", launcher_model_cycle_language,
                  [](const LauncherModel* mm) { return std::string(launcher_model_language_label(mm)); });
    }
    draw_audio_buffer_setting(m);
}

// ---- cards and pages ----

float draw_card(LauncherModel* m, const char* title, float w) {
    // The title is the card's id as well as the key that selects its contents. It has to match one
    // of the names below exactly; an unknown title gives an empty card.
    float h = 0;
    if (begin_card(title, w)) {
        if (!std::strcmp(title, "Display")) {
            draw_display_controls(m);
            // The first call only counts, so the heading is left out when no option belongs under
            // it. The second call draws the same rows, and only while the heading is open.
            if (psx_runtime_rows(m, "display", "Display", nullptr, false) &&
                ImGui::CollapsingHeader("PGXP tuning", ImGuiTreeNodeFlags_DefaultOpen))
                psx_runtime_rows(m, "display", "Display", nullptr, true);
        } else if (!std::strcmp(title, "Image")) {
            settings_eyebrow("IMAGE QUALITY");
            psx_package_group(m, "psx.enhancement.image-filtering");
            psx_runtime_rows(m, "display", "Image", nullptr, true);
        } else if (!std::strcmp(title, "Effects")) {
            settings_eyebrow("EFFECTS AND PRESENTATION");
            psx_runtime_rows(m, "display", "Effects", nullptr, true);
            psx_package_group(m, "psx.enhancement.crt-filter");
        } else if (!std::strcmp(title, "PGXP")) {
            settings_eyebrow("PGXP");
            psx_runtime_rows(m, "pgxp", "PGXP", nullptr, true);
            if (psx_runtime_rows(m, "display", "PGXP tuning", nullptr, false) &&
                ImGui::CollapsingHeader("PGXP tuning", ImGuiTreeNodeFlags_DefaultOpen))
                psx_runtime_rows(m, "display", "PGXP tuning", nullptr, true);
        } else if (!std::strcmp(title, "PGXP CPU")) {
            settings_eyebrow("PGXP CPU AND CULLING");
            psx_package_group(m, "psx.enhancement.pgxp");
        } else if (!std::strcmp(title, "System")) {
            settings_eyebrow("SYSTEM");
            launcher_draw_system_controls(m, *g_th);
            psx_runtime_rows(m, "general", "System", nullptr, true);
            psx_package_group(m, "psx.feature.rewind");
        } else if (!std::strcmp(title, "Audio")) {
            draw_audio_controls(m);
            psx_runtime_rows(m, "general", "Audio", nullptr, true);
            psx_package_group(m, "psx.enhancement.enhanced-audio");
        } else if (!std::strcmp(title, "Input")) {
            settings_eyebrow("INPUT");
            // Players 1 and 2 share the stick deadzone set here, in steps of 5%.
            cycle_row(
                m, "Stick deadzone", "deadzone", [](LauncherModel* mm) { launcher_model_cycle_deadzone_pct(mm); },
                [](const LauncherModel* mm) { return std::string(launcher_model_deadzone_pct_label(mm)); });
            psx_runtime_rows(m, "general", "Input", nullptr, true);
        }
    }
    // Outside the `if` on purpose: ImGui needs EndChild even when BeginChild returned false, and
    // end_card also pops the padding.
    h = end_card(title);
    return h;
}

// The distinct own sections of a page's options, in order of appearance.
std::vector<std::string> page_headings(const LauncherModel* m, const char* page) {
    std::vector<std::string> out;
    const MorvekLauncherCModProvider* p = m->mod_provider;
    MorvekLauncherCModFeature f{};
    if (!p || !p->feature_option_get || !psx_feature(m, kRuntimeSettingsPackage, page, &f)) return out;
    for (int32_t i = 0; i < f.option_count; ++i) {
        MorvekLauncherCModOption o{};
        // A group that is already in the list is skipped, so options of one group spread over the
        // catalogue still share a single card.
        if (p->feature_option_get(p->user_data, f.package_id, f.id, i, &o) && psx_option_own_section(f, o) &&
            std::find(out.begin(), out.end(), o.group) == out.end())
            out.emplace_back(o.group);
    }
    return out;
}

void draw_preset_row(LauncherModel* m) {
    // While the preset cannot be applied, the label reads as custom without asking for the current
    // one, and both buttons are greyed out.
    const bool available = psx_preset_available(m);
    ImGui::AlignTextToFramePadding();
    ImGui::TextUnformatted("Picture preset");
    ImGui::SameLine(140);
    ImGui::TextDisabled("%s", psx_preset_label(available ? psx_current_preset(m) : PSX_PRESET_CUSTOM));
    if (!available) ImGui::BeginDisabled(true);
    ImGui::SameLine(240);
    if (ImGui::Button("Faithful", ImVec2(110, 30))) psx_apply_preset(m, false);
    ImGui::SameLine(0, 6);
    if (ImGui::Button("Best", ImVec2(110, 30))) psx_apply_preset(m, true);
    if (!available) ImGui::EndDisabled();
    if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) {
        ImGui::BeginTooltip();
        ImGui::PushTextWrapPos(360);
        ImGui::TextUnformatted(kPsxPresetTooltip);
        ImGui::PopTextWrapPos();
        ImGui::EndTooltip();
    }
}

// Places the cards in columns: `c` is the current column and `y` holds the next free height of
// each. `page` indexes kSettingsCards and kSettingsPages, so it must be 0, 1 or 2.
void draw_psx_settings_page(LauncherModel* m, int page, float page_width) {
    float top = kCardsTop;
    if (page == 1) {
        ImGui::SetCursorPos(ImVec2(0, kCardsTop - 4));
        draw_preset_row(m);
        // Only the Display page has the preset row, so its cards start at 44 + 36 = 80 instead of
        // 44.
        top += kPresetRowH;
    }
    const int columns = settings_grid_columns(page_width);
    const float avail = ImGui::GetWindowContentRegionMax().x;
    // The gaps between the columns are taken off first: a width of 1000 in two columns gives (1000
    // - 16) / 2 = 492 for each card.
    const float w = (avail - kGap * float(columns - 1)) / float(columns);
    std::vector<float> y(size_t(columns), top);
    int c = 0;
    auto place = [&](const char* title, bool next) {
        // The column wraps around, so with one column the cards simply stack.
        if (next) c = (c + 1) % columns;
        ImGui::SetCursorPos(ImVec2(float(c) * (w + kGap), y[size_t(c)]));
        // The height comes from the card just drawn, so the next card in this column starts one
        // gap below it, however long its contents are.
        y[size_t(c)] += draw_card(m, title, w) + kGap;
    };
    g_compact = true;
    const char* const* cards = kSettingsCards[page];
    place(cards[0], false);
    place(cards[1], columns > 1);
    // The first two cards are required, the third may be null. With two columns it stays in the
    // second column, below card two; with three it moves on to the third.
    if (cards[2]) place(cards[2], columns % 2 == 1);
    for (const std::string& heading : page_headings(m, kSettingsPages[page])) {
        c = (c + 1) % columns;
        ImGui::SetCursorPos(ImVec2(float(c) * (w + kGap), y[size_t(c)]));
        // The page's name is pushed so that a section with the same name as a card, or as a
        // section on another page, has its own id and its own remembered height.
        ImGui::PushID(kSettingsPages[page]);
        if (begin_card(heading.c_str(), w)) {
            std::string upper = heading;
            // The cast is needed because toupper is undefined for negative values, which a plain
            // char can hold for bytes outside ASCII.
            for (char& ch : upper) ch = char(std::toupper(static_cast<unsigned char>(ch)));
            settings_eyebrow(upper.c_str());
            psx_runtime_rows(m, kSettingsPages[page], nullptr, heading.c_str(), true);
        }
        // Has to come before PopID: end_card builds its storage key from the id stack and would
        // otherwise save the height under a different key than begin_card reads.
        y[size_t(c)] += end_card(heading.c_str()) + kGap;
        ImGui::PopID();
    }
    // Set back before leaving, so option widgets drawn elsewhere in the launcher do not take the
    // narrow card widths.
    g_compact = false;
    // Room below the tallest column, so the page scrolls to its end.
    ImGui::SetCursorPos(ImVec2(0, *std::max_element(y.begin(), y.end())));
    // Moving the cursor alone does not reliably extend a window's content in ImGui. This small
    // item makes the end of the tallest column count.
    ImGui::Dummy(ImVec2(1, 1));
}

void draw_tab(int index, const char* label) {
    const bool active = s_page.tab == index;
    ImGui::PushStyleColor(ImGuiCol_Button, page_settings_col(active ? g_th->accent : g_th->control));
    ImGui::PushStyleColor(ImGuiCol_ButtonHovered, page_settings_col(active ? g_th->accent : g_th->control_hovered));
    ImGui::PushStyleColor(ImGuiCol_ButtonActive, page_settings_col(g_th->accent_dim));
    ImGui::PushStyleColor(ImGuiCol_Text, page_settings_col(active ? g_th->accent_text : g_th->text));
    // The colours were chosen before the click, so the tab lights up on the next frame. The page
    // below already switches in this one, since it reads s_page.tab after the tabs.
    if (ImGui::Button(label, ImVec2(kTabW, kTabH))) s_page.tab = index;
    ImGui::PopStyleColor(4);
}

}  // namespace

void launcher_page_settings_draw(LauncherModel* m, const LauncherTheme& th, float page_width, float bottom) {
    g_th = &th;
    // Entering the page shows General; staying keeps the tab chosen.
    const int frame = ImGui::GetFrameCount();
    // A gap in the frame numbers means the page was not on screen: drawn at 100 and now at 101 it
    // stays, at 150 it was entered anew. Draw the page once a frame, because a second call in the
    // same frame would also count as entering.
    if (s_page.last_frame + 1 != frame) {
        s_page.tab = 0;
        char names[16][128];
        const int n = psx_sdl_audio_output_names(names, 16);
        s_page.devices.assign(names, names + n);
    }
    s_page.last_frame = frame;
    const bool pgxp = psx_has_pgxp_page(m);
    // The PGXP page can go away while its tab is chosen. Falling back to General avoids drawing a
    // page that has no tab.
    if (s_page.tab == 2 && !pgxp) s_page.tab = 0;

    const ImVec2 at = ImGui::GetCursorPos();
    const float width = ImGui::GetWindowContentRegionMax().x - at.x;
    // The page scrolls in a child of its own that reaches down to `bottom`. The height is kept at
    // 40 or more, since ImGui reads a zero or negative child size as relative to the remaining
    // room.
    ImGui::BeginChild("##settings_page", ImVec2(width, std::max(40.0f, bottom - at.y)), false,
                      ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoBackground);
    ImGui::PushID("Settings tabs");
    draw_tab(0, "General");
    ImGui::SameLine(0, kTabGap);
    draw_tab(1, "Display");
    if (pgxp) {
        ImGui::SameLine(0, kTabGap);
        draw_tab(2, "PGXP");
    }
    ImGui::SameLine(0, kTabGap);
    draw_tab(3, "Hotkeys");
    ImGui::PopID();
    // Tabs 0 to 2 are also the indexes of the card pages. Hotkeys is 3 and has no cards, so a new
    // card page cannot simply be added after it.
    if (s_page.tab <= 2) {
        draw_psx_settings_page(m, s_page.tab, page_width);
    } else {
        // The same rebinding table as the controller page's.
        ImGui::SetCursorPos(ImVec2(0, kCardsTop));
        launcher_panel_hotkeys_draw(m, th);
    }
    ImGui::EndChild();
}

// The router's entry point: the page fills the body region.
void launcher_page_settings(const LauncherPageFrame& f) {
    // The window's width is used to choose the number of columns, while the cards are sized from
    // the content region they are drawn in.
    launcher_page_settings_draw(f.model, *f.theme, f.window_width, ImGui::GetContentRegionAvail().y);
}

// The same option widgets on another page (the Mods page's feature options).
void launcher_draw_mod_option(LauncherModel* m, const LauncherTheme& th, const MorvekLauncherCModFeature& f,
                              const MorvekLauncherCModOption& o) {
    g_th = &th;
    // The flag is saved and put back rather than just cleared, so a call made while the card grid
    // is being drawn does not change the cards that follow.
    const bool compact = g_compact;
    g_compact = false;
    draw_mod_feature_option(m, f, o);
    g_compact = compact;
}
