// The controller pieces the pages share: the player strip (R1/L1 step it),
// the hotkeys panel, the input panel's multitap switches, and the assist
// shortcut table with its pad labels.
#include <imgui.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "launcher_binds.h"
#include "launcher_capture.h"
#include "launcher_hotkeys.h"
#include "launcher_key_codes.h"
#include "launcher_page_controls.h"
#include "launcher_tab_rows.h"
#include "psx_host_input.h"

namespace {

ImVec4 page_controls_panels_col(const float c[4]) { return ImVec4(c[0], c[1], c[2], c[3]); }

// Tests each pointer before following it, so a null model, system or id matches no profile and the
// profile-specific controls stay hidden.
bool panels_is(const LauncherModel* m, const char* id) {
    return m && m->system && m->system->id && std::strcmp(m->system->id, id) == 0;
}

// Indexed by hotkey index, the same index used for hotkey_text and for starting a capture, so a
// label's position here is its identity. The order in which the panel shows them comes from
// launcher_shown_hotkeys instead.
const char* const kHotkeyLabels[LAUNCHER_HOTKEYS] = {"Fullscreen",
                                                     "Reset",
                                                     "Pause",
                                                     "Pause (dimmed)",
                                                     "Fast-forward",
                                                     "Window bigger",
                                                     "Window smaller",
                                                     "Volume up",
                                                     "Volume down",
                                                     "FPS readout",
                                                     "Toggle renderer",
                                                     "Solar level up",
                                                     "Solar level down",
                                                     "Resume live solar",
                                                     "Rewind",
                                                     "Save states menu",
                                                     "Open launcher",
                                                     "Fast-forward toggle",
                                                     "Quick save",
                                                     "Quick load",
                                                     "Screenshot"};

// The PS1 profile's hotkeys, in the panel's order.
constexpr int kPsxHotkeys[] = {0, 4, 7, 8, 9, 14, 15, 17, 18, 19};

// Pad presses the frame loop saw this frame and no capture took.
uint32_t s_pad_presses = 0;

}  // namespace

// Fills `out` with hotkey indices, not labels, and returns how many were written: 10 from the
// fixed list, or 13 once 11, 12 and 13 follow them. A null model yields just the fixed list.
int launcher_shown_hotkeys(const LauncherModel* m, int out[LAUNCHER_HOTKEYS]) {
    int n = 0;
    for (int i : kPsxHotkeys) out[n++] = i;
    if (m && m->info.offer_solar)
        for (int i : {11, 12, 13}) out[n++] = i;
    return n;
}

// Keeps each press as one bit, so repeats of the same button merge, and bits gather until the
// strip next takes them. Button numbers outside 0 to 31 are dropped because shifting a 32-bit
// value that far is undefined.
void launcher_controls_note_pad_press(int button) {
    if (button >= 0 && button < 32) s_pad_presses |= 1u << button;
}

// Takes and clears the noted presses before any early return. A press that arrives while the tabs
// cannot use it is therefore discarded rather than stepping them on a later frame.
int launcher_draw_player_strip(LauncherModel* m, const LauncherTheme& th, float width) {
    const uint32_t presses = s_pad_presses;
    s_pad_presses = 0;
    if (!m) return -1;
    const int visible = launcher_model_visible_player_count(m);
    // Clamps to the visible players, since fewer may be visible now than when the tab was chosen:
    // with 2 visible, a config_player of 3 gives 1, and -1 gives 0.
    int p = m->config_player < 0 ? 0 : m->config_player >= visible ? visible - 1 : m->config_player;
    // With no tabs to draw, the clamped player is only returned; config_player itself is left as
    // it was.
    if (m->no_player_tabs || visible < 2) return p;
    // R1 and L1 step the tabs while nothing else listens (Square held is a chord).
    const bool free = !ImGui::IsAnyItemActive() && !ImGui::GetIO().WantTextInput &&
                      !ImGui::IsPopupOpen("", ImGuiPopupFlags_AnyPopupId | ImGuiPopupFlags_AnyPopupLevel) &&
                      !(presses & (1u << 2)) && !m->capture.active;
    // Bit 10 is R1 and steps forward, bit 9 is L1 and steps back. When both arrive in the same
    // frame R1 is tested first and wins.
    const int step = !free ? 0 : (presses & (1u << 10)) ? 1 : (presses & (1u << 9)) ? -1 : 0;
    char text[LAUNCHER_MAX_PLAYERS][24];
    const char* labels[LAUNCHER_MAX_PLAYERS];
    bool assigned[LAUNCHER_MAX_PLAYERS];
    // The three arrays hold LAUNCHER_MAX_PLAYERS entries, so the count is capped before the loop
    // writes to them. labels points into text, which must stay in scope until the tabs are drawn.
    const int n = visible < LAUNCHER_MAX_PLAYERS ? visible : LAUNCHER_MAX_PLAYERS;
    for (int i = 0; i < n; ++i) {
        std::snprintf(text[i], sizeof text[i], "%s %d", "Player", i + 1);
        labels[i] = text[i];
        assigned[i] = m->players[i].source_kind != LAUNCHER_SOURCE_NONE;
    }
    p = mui_tab_rows("player_tabs", n, p, labels, assigned, width, launcher_dash_tabs_look(th), 8, step, nullptr);
    // Runs before config_player is overwritten, so the model is told of a change while it still
    // holds the old tab. The comparison is with the stored value, not the clamped one, so a clamp
    // can count as a change without a click or a button step.
    if (p != m->config_player) launcher_model_set_player_tab(m, p);
    m->config_player = p;
    return p;
}

// Lays the shown hotkeys out in one to three columns, each cell a label followed by a button that
// starts that hotkey's capture. Bindings are read from the model every frame, so a new one appears
// without any refresh step.
void launcher_panel_hotkeys_draw(LauncherModel* m, const LauncherTheme& th) {
    if (!m) return;
    ImGui::TextColored(page_controls_panels_col(th.accent2), "HOTKEYS");
    int shown[LAUNCHER_HOTKEYS];
    const int n = launcher_shown_hotkeys(m, shown);
    // The widest label plus 16 becomes the offset of every button from its cell's left edge, so
    // the buttons line up within a column.
    float name_w = 0;
    for (int k = 0; k < n; ++k) name_w = std::max(name_w, ImGui::CalcTextSize(kHotkeyLabels[shown[k]]).x);
    name_w += 16;
    // One column for each full 280 units of width, kept between 1 and 3: 700 gives 2, 200 would
    // give 0 and becomes 1, and 1200 would give 4 and becomes 3.
    int columns = int(ImGui::GetContentRegionAvail().x / 280);
    columns = columns < 1 ? 1 : columns > 3 ? 3 : columns;
    const LauncherCaptureState& c = m->capture;
    // ImGui wants EndTable only after a BeginTable that returned true, so this return must skip
    // it.
    if (!ImGui::BeginTable("hotkeys", columns, ImGuiTableFlags_SizingFixedFit)) return;
    for (int k = 0; k < n; ++k) {
        const int i = shown[k];
        ImGui::TableNextColumn();
        // ImGui derives a button's identity from its label, and several buttons may read
        // "(unbound)"; the hotkey index keeps them apart.
        ImGui::PushID(i);
        const float x0 = ImGui::GetCursorPosX();
        ImGui::AlignTextToFramePadding();
        ImGui::TextColored(page_controls_panels_col(th.text_muted), "%s", kHotkeyLabels[i]);
        ImGui::SameLine();
        ImGui::SetCursorPosX(x0 + name_w);
        const char* text = m->hotkey_text[i][0] ? m->hotkey_text[i] : "(unbound)";
        // Finds the first other shown hotkey with the same binding text. If hotkeys 4 and 17 both
        // read "F5", row 4 gets 17 and row 17 gets 4. Unbound rows are left out, as they would all
        // match each other, and hotkeys the panel does not show are not compared.
        int other = -1;
        if (std::strcmp(text, "(unbound)") != 0)
            for (int j = 0; j < n && other < 0; ++j)
                if (shown[j] != i && !std::strcmp(m->hotkey_text[shown[j]], text)) other = shown[j];
        // Held in a local because the button below may start a capture and change the state behind
        // `c`. The pops after it must match the pushes made before it: two colours while
        // capturing, one for a duplicate.
        const bool capturing = c.hotkey_active && c.hotkey_index == i;
        if (capturing) {
            ImGui::PushStyleColor(ImGuiCol_Button, page_controls_panels_col(th.accent));
            ImGui::PushStyleColor(ImGuiCol_Text, page_controls_panels_col(th.accent_text));
        } else if (other >= 0) {
            ImGui::PushStyleColor(ImGuiCol_Text, page_controls_panels_col(th.warn));
        }
        if (ImGui::Button(capturing ? "[ press... ]" : text, ImVec2(130, 0))) launcher_model_begin_hk_capture(m, i);
        // Popped before the tooltip is drawn, so the warn colour does not carry over into the
        // tooltip's text.
        if (capturing) ImGui::PopStyleColor(2);
        else if (other >= 0) ImGui::PopStyleColor();
        if (other >= 0 && ImGui::IsItemHovered()) ImGui::SetTooltip("Also assigned to %s", kHotkeyLabels[other]);
        ImGui::PopID();
    }
    ImGui::EndTable();
}

void launcher_panel_input_draw(LauncherModel* m, const LauncherTheme& th) {
    if (!m) return;
    ImGui::TextColored(page_controls_panels_col(th.accent2), "INPUT");
    // IsItemHovered refers to the last item submitted, so this has to be called directly after the
    // checkbox it explains.
    auto tip = [](const char* text) {
        if (!ImGui::IsItemHovered()) return;
        ImGui::BeginTooltip();
        ImGui::PushTextWrapPos(ImGui::GetCursorPos().x + 320);
        ImGui::TextUnformatted(text);
        ImGui::PopTextWrapPos();
        ImGui::EndTooltip();
    };
    if (panels_is(m, "psx")) {
        bool on = m->settings.multitap != 0;
        // The switch is held in two places, the settings and the model's own multitap field, and
        // both are written together so they agree.
        if (ImGui::Checkbox("Multitap", &on) && on != (m->settings.multitap != 0)) {
            m->settings.multitap = on;
            m->multitap = on;
        }
        tip("Enable SCPH-1070 multitap for 3+ player seats. Off limits Play Local to two native controller ports. "
            "Netplay lobbies with 3 or more players always use multitap.");
        // Reads the setting again after the checkbox, so the analog option appears or goes in the
        // same frame as the click. Hiding it leaves multitap_analog unchanged, and the earlier
        // choice is back when multitap is turned on again.
        if (m->settings.multitap) {
            ImGui::SameLine(0, th.space_sm);
            bool analog = m->settings.multitap_analog != 0;
            if (ImGui::Checkbox("Multitap analog (hack)", &analog) && analog != (m->settings.multitap_analog != 0))
                m->settings.multitap_analog = analog;
            tip("Allow DualShock sticks on multitap tap seats (not faithful - many titles expect digital taps). Saved "
                "to game.toml / settings. Netplay hosts can enforce this for the lobby.");
        }
    }
    if (m->info.offer_virtual_stylus) {
        // Continues the line of the last item drawn: the multitap boxes on the PS1 profile,
        // otherwise the "INPUT" heading.
        ImGui::SameLine(0, th.space_sm);
        bool stylus = m->settings.virtual_stylus != 0;
        if (ImGui::Checkbox("Virtual Stylus", &stylus) && stylus != (m->settings.virtual_stylus != 0))
            m->settings.virtual_stylus = stylus;
    }
}

// One integer covers three kinds of input: 1 to 99 is a button plus one, 100 to 999 a half axis,
// and from 1000 up a button mask plus 1000. Zero, negative codes and an empty mask (exactly 1000)
// all read "(unbound)".
void launcher_settings_pad_label(int32_t code, char* out, size_t size) {
    if (!out || !size) return;
    // Renames the host's button names to the PlayStation ones where they differ, and falls back to
    // "button" when the host gives no name.
    auto button = [](int b) -> std::string {
        const char* n = psx_host_gamepad_button_name(b);
        std::string s = n && *n ? n : "button";
        if (s == "back") return "select";
        if (s == "leftstick") return "l3";
        if (s == "rightstick") return "r3";
        if (s == "leftshoulder") return "l1";
        if (s == "rightshoulder") return "r1";
        return s;
    };
    std::string text;
    if (code >= 1 && code <= 99) {
        text = button(code - 1);
    } else if (code >= 100 && code <= 999) {
        // Two consecutive codes share an axis, the even one for its negative half and the odd one
        // for its positive half: 100 is axis 0 "-", 101 is axis 0 "+", 102 is axis 1 "-".
        const char* a = psx_host_gamepad_axis_name(code / 2 - 50);
        text = std::string(a && *a ? a : "axis") + (code % 2 ? "+" : "-");
    } else if (code >= 1000) {
        const uint32_t mask = uint32_t(code - 1000);
        // Names are joined in ascending bit order, whatever order the buttons were pressed in.
        // Buttons 9 and 10 make mask 512 + 1024 = 1536, code 2536, which reads "l1 + r1" when the
        // host calls them leftshoulder and rightshoulder.
        for (int b = 0; b < 32; ++b)
            if (mask >> b & 1u) text += (text.empty() ? "" : " + ") + button(b);
        // A mask with many bits could run long; 95 characters and the terminator fit the 96-byte
        // buffer in launcher_assist_pad_text.
        if (text.size() > 95) text.resize(95);
    }
    std::snprintf(out, size, "%s", text.empty() ? "(unbound)" : text.c_str());
}

void launcher_assist_pad_text(const LauncherModel* m, int32_t code, char* out, size_t size) {
    char pad[96];
    // Chords (1000 and up) and "(unbound)" pass through without the prefix. The prefix adds 9
    // characters to at most 95, so the caller's 112-byte buffer holds the whole text.
    launcher_settings_pad_label(code, pad, sizeof pad);
    // On the PS1 a lone button or half axis fires with Select held.
    if (panels_is(m, "psx") && code >= 1 && code <= 999) std::snprintf(out, size, "select + %s", pad);
    else std::snprintf(out, size, "%s", pad);
}

// Draws one row per assist action, with a key button, a pad button or both. Clicking one only
// starts a capture in the model; the row shows the prompt for as long as the capture state names
// it.
void launcher_draw_assist_binding_editor(LauncherModel* m, const LauncherTheme& th, const LauncherPadSnapshot* pads,
                                         int pad_count) {
    if (!m || m->assist_count <= 0) return;
    const MorvekLauncherCGameInfo& g = m->info;
    const bool all_locked = g.assist_all_locked != 0;
    ImGui::TextColored(page_controls_panels_col(th.accent2), "%s",
                       g.offer_assist_tools ? "ASSIST CONTROLS"
                       : all_locked         ? "CONTROLLER SHORTCUTS"
                                            : "HOST SHORTCUTS");
    ImGui::TextColored(page_controls_panels_col(th.text_muted), "%s",
                       g.offer_assist_tools                            ? "Global controls; they only operate while "
                                                                         "Assist Tools is enabled."
                       : g.assist_editor_hint && *g.assist_editor_hint ? g.assist_editor_hint
                                                                       : "Press a controller button or chord.");
    const LauncherPlayer& p1 = m->players[0];
    // A pad counts as player 1's if its instance or its guid matches. The instance is stored plus
    // one so that 0 can mean none: instance 0 is kept as 1. An empty guid is never compared, as it
    // would match any pad without one.
    bool pad_live = false;
    if (p1.source_kind == LAUNCHER_SOURCE_GAMEPAD)
        for (int i = 0; i < pad_count && pads; ++i)
            pad_live = pad_live || (p1.source_instance_plus1 && pads[i].instance + 1 == p1.source_instance_plus1) ||
                       (p1.source_guid[0] && !std::strcmp(pads[i].guid, p1.source_guid));
    // Must agree with the columns set up below and the cells each row emits, from 1 (all keys
    // locked, no pad) to 3 (keys and pad).
    const int columns = 1 + (all_locked ? 0 : 1) + (pad_live ? 1 : 0);
    const LauncherCaptureState& c = m->capture;
    if (ImGui::BeginTable("assist_binds", columns, ImGuiTableFlags_SizingFixedFit)) {
        ImGui::TableSetupColumn("Action", ImGuiTableColumnFlags_WidthFixed, 150);
        if (!all_locked) ImGui::TableSetupColumn("Keyboard", ImGuiTableColumnFlags_WidthFixed, 180);
        if (pad_live) ImGui::TableSetupColumn("Controller", ImGuiTableColumnFlags_WidthFixed, 180);
        ImGui::TableHeadersRow();
        for (int i = 0; i < m->assist_count; ++i) {
            ImGui::PushID(i);
            ImGui::TableNextRow();
            ImGui::TableNextColumn();
            const char* label =
                g.assist_binding_labels && g.assist_binding_labels[i] ? g.assist_binding_labels[i] : "?";
            ImGui::AlignTextToFramePadding();
            ImGui::TextUnformatted(label);
            if (!all_locked) {
                ImGui::TableNextColumn();
                // The lock mask has 32 bits, so an action from index 32 on is never locked here;
                // the bound also keeps the shift defined.
                const bool locked = i < 32 && (uint32_t(g.assist_lock_bits) >> i & 1u);
                char key[32];
                launcher_key_code_display(m->assist_keys[i], key);
                // Key and pad captures share one state, and c.pad tells them apart, so only the
                // button that was clicked in this row shows its prompt.
                const bool capturing = c.active && c.assist && !c.pad && c.button == i;
                if (locked) ImGui::TextColored(page_controls_panels_col(th.text_muted), "See Hotkeys");
                else if (ImGui::Button(capturing ? "[ press a key... ]##k" : key, ImVec2(170, 0)))
                    launcher_model_begin_assist_capture(m, i, 0);
            }
            if (pad_live) {
                ImGui::TableNextColumn();
                char shown[112];
                launcher_assist_pad_text(m, m->settings.assist_pads[i], shown, sizeof shown);
                const bool capturing = c.active && c.assist && c.pad && c.button == i;
                if (ImGui::Button(capturing ? "[ press a button... ]##p" : shown, ImVec2(170, 0)))
                    launcher_model_begin_assist_capture(m, i, 1);
            }
            ImGui::PopID();
        }
        ImGui::EndTable();
    }
    // Says why the pad column is missing, separating a gamepad that is chosen but not connected
    // from a source that is not a gamepad.
    if (!pad_live)
        ImGui::TextColored(page_controls_panels_col(th.text_muted), "%s",
                           p1.source_kind == LAUNCHER_SOURCE_GAMEPAD
                               ? "Controller shortcuts hidden: Player 1's gamepad is not connected."
                               : "Controller shortcuts hidden: set Player 1's input source to a gamepad.");
    else
        for (int i = 0; i < m->assist_count; ++i)
            if (m->settings.assist_pads[i] >= 1 && m->settings.assist_pads[i] <= 999) {
                // One note serves the whole table, so the loop stops at the first action bound to
                // a lone button or half axis.
                ImGui::TextColored(page_controls_panels_col(th.text_muted),
                                   "Single-button shortcuts fire with Select held; capture two "
                                   "buttons together for a chord without Select.");
                break;
            }
    // Limited to assist captures, because the capture state is also used for bindings made outside
    // this table.
    if (c.active && c.assist)
        ImGui::TextColored(page_controls_panels_col(th.warn), "Listening... (Esc cancels, Backspace unbinds)");
}
