// The keyboard profile row of the key table: pick a saved set of keys, put
// it on the player, save the player's keys under a name, rename or delete a
// profile, and load keys from any keybinds file. Shown only where the
// console's keyboard adapter offers profiles.
#include <imgui.h>

#include <cstdio>
#include <cstring>
#include <strings.h>
#include <string>

#include "launcher_file_picker.h"
#include "launcher_page_controls.h"
#include "mui_kbp.h"

namespace {

ImVec4 kb_profile_row_col(const float c[4]) { return ImVec4(c[0], c[1], c[2], c[3]); }

// State kept between frames for the row, its three dialogs and the notes below the table. There is
// one instance, so it describes one player at a time; player counts from 0, while the
// launcher_binds calls are given player + 1. The start values -1 and refresh = true make the first
// draw read the list.
struct RowState {
    int player = -1;
    uint32_t stamp = 0;
    bool refresh = true;
    char names[64][MUI_KBP_NAME] = {};
    int count = 0;
    char selected[MUI_KBP_NAME] = "Default";
    char in_use[MUI_KBP_NAME] = {};
    char edit[MUI_KBP_NAME] = {};
    bool save_open = false, rename_open = false, delete_open = false;
    char note[200] = {};
    bool note_error = false;
    double note_until = 0;
    bool file_ok = false;
    double file_until = 0;
};
RowState s_row;

// Ignores case, so "DEFAULT" typed in a dialog is held to be the built-in profile as well.
bool is_default(const char* name) { return !strcasecmp(name, "Default"); }

// Returns the list's own spelling of a name, found without regard to case, or null. The pointer
// leads into s_row.names, so it must not be kept across read_list, which fills that array anew.
const char* listed(const char* name) {
    for (int i = 0; i < s_row.count; ++i)
        if (!strcasecmp(s_row.names[i], name)) return s_row.names[i];
    return nullptr;
}

// Strips spaces at both ends only: "  My keys " becomes "My keys", and a field of nothing but
// spaces becomes empty, which the name check refuses.
std::string trimmed(const char* text) {
    std::string s = text;
    while (!s.empty() && s.front() == ' ') s.erase(0, 1);
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
}

// Reads the profile list and the profile in use, then settles the selection. The old selection
// survives only if the same player is still shown and the name is still listed; otherwise the
// profile in use is taken, and failing that Default. After a delete this is what moves the
// selection off the lost name.
void read_list(LauncherModel* m, int player) {
    s_row.count = launcher_binds_kb_profile_list(m, s_row.names, 64);
    // Emptied on failure, so that a name from an earlier read cannot linger; the row then says the
    // keys are not saved as a profile.
    if (!launcher_binds_kb_profile_in_use(m, player + 1, s_row.in_use, sizeof s_row.in_use)) s_row.in_use[0] = '\0';
    // Must run before s_row.player is updated, as the test needs the player of the previous read.
    // The result points into names and not into selected, so the copy below never reads the buffer
    // it writes.
    const char* keep = s_row.player == player ? listed(s_row.selected) : nullptr;
    std::snprintf(s_row.selected, sizeof s_row.selected, "%s",
                  keep              ? keep
                  : s_row.in_use[0] ? s_row.in_use
                                    : "Default");
    s_row.player = player;
    // The stamp now stored is compared on each draw; when the player's keys change it differs, and
    // the profile in use is looked up again.
    s_row.stamp = launcher_binds_kb_keys_stamp(m, player + 1);
    s_row.refresh = false;
}

// Shows the outcome of a profile operation for three seconds. It also asks for a re-read, failure
// included, but the list itself stays untouched until the next draw, so pointers from listed()
// hold for the rest of this frame.
void note(int code, const char* success, const char* name) {
    bool error = false;
    launcher_kb_profile_note_text(code, success, name, s_row.note, sizeof s_row.note, &error);
    s_row.note_error = error;
    s_row.note_until = ImGui::GetTime() + 3.0;
    s_row.refresh = true;
}

// The name field of the save and rename dialogs; true when the name may be used.
bool name_box(const LauncherTheme& th, const char* id, const char* exists, bool saving, std::string* name) {
    // Only on the dialog's first frame; taking the focus on every frame would keep it from the
    // buttons.
    if (ImGui::IsWindowAppearing()) ImGui::SetKeyboardFocusHere();
    ImGui::SetNextItemWidth(320);
    ImGui::InputText(id, s_row.edit, sizeof s_row.edit);
    *name = trimmed(s_row.edit);
    // A rename passes the selected name, so that the profile does not collide with itself; a save
    // passes null, because there a match means replacing.
    const LauncherKbNameCheck c = launcher_kb_profile_name_check(name->c_str(), s_row.names, s_row.count,
                                                                 saving ? nullptr : s_row.selected, saving, exists);
    ImGui::TextColored(kb_profile_row_col(c.warn ? th.warn : th.text_muted), "%s", c.line);
    return c.usable;
}

// Centres the next window by its middle point, not its corner. The condition applies this only as
// the window appears, so the user can drag the dialog afterwards.
void modal_at_centre() {
    const ImGuiViewport* vp = ImGui::GetMainViewport();
    ImGui::SetNextWindowPos(ImVec2(vp->Pos.x + vp->Size.x / 2, vp->Pos.y + vp->Size.y / 2), ImGuiCond_Appearing,
                            ImVec2(0.5f, 0.5f));
}

}  // namespace

// Judges a name already trimmed by the caller. The result holds the line to show, whether it is a
// warning, and whether the name may be used. Default is tested before the general name rule, so
// that it gets its own message.
LauncherKbNameCheck launcher_kb_profile_name_check(const char* name, const char (*names)[MUI_KBP_NAME], int count,
                                                   const char* renaming, bool saving, const char* exists_message) {
    if (!name || !*name) return {"", true, false};
    if (is_default(name)) return {"Default is built in and cannot be replaced.", true, false};
    if (mui_kbp_check_name(name) != 0)
        return {"Use letters, digits, spaces and - _ . ( ) +  (32 at most).", true, false};
    bool collides = false;
    // A match ignores case and skips the profile being renamed. Renaming "Pad" to "pad" therefore
    // passes, while renaming it to a listed "Arcade" collides.
    for (int i = 0; i < count && names; ++i)
        collides = collides || (!strcasecmp(names[i], name) && !(renaming && !strcasecmp(names[i], renaming)));
    // A collision when saving is usable and shown muted, since it means replace; when renaming it
    // is a warning and blocks the button.
    if (collides) return {exists_message ? exists_message : "", !saving, saving};
    return {"", false, true};
}

// Turns a result code into the note's text: 0 gives "success: name", 1 to 5 index the table, and
// anything else, negative codes included, gets the general read or write message. Entry 0 of the
// table is null only to keep the indexes equal to the codes.
void launcher_kb_profile_note_text(int code, const char* success, const char* name, char* out, size_t size,
                                   bool* error) {
    static const char* const kErrors[] = {nullptr,
                                          "Not a profile name.",
                                          "Default is built in. It cannot be replaced, renamed or deleted.",
                                          "A profile of that name exists.",
                                          "That profile is no longer in the folder.",
                                          "That file holds no keys; keys unchanged."};
    if (error) *error = code != 0;
    if (code == 0) std::snprintf(out, size, "%s: %s", success ? success : "", name ? name : "");
    else if (code >= 1 && code <= 5) std::snprintf(out, size, "%s", kErrors[code]);
    else std::snprintf(out, size, "%s", "The profile could not be read or written.");
}

// Draws the row and its dialogs for one player, and nothing when the model is null or the player's
// keyboard has no profiles. To be called every frame, since the dialogs live here too.
void launcher_draw_kb_profile_row(LauncherModel* m, const LauncherTheme& th, int player) {
    if (!m || !launcher_binds_kb_profiles_supported(m, player + 1)) return;
    // The list is read only when something asked for it, the player changed or the keys' stamp
    // moved, not on every frame.
    if (s_row.refresh || s_row.player != player || s_row.stamp != launcher_binds_kb_keys_stamp(m, player + 1))
        read_list(m, player);
    ImGui::AlignTextToFramePadding();
    ImGui::TextColored(kb_profile_row_col(th.text_muted), "Profile");
    ImGui::SameLine();
    ImGui::SetNextItemWidth(220);
    if (ImGui::BeginCombo("##kb_profile", s_row.selected)) {
        // True on the first frame of the opened list, so the cached profiles are dropped and read
        // again once per opening.
        if (ImGui::IsWindowAppearing()) {
            mui_kbp_invalidate();
            read_list(m, player);
        }
        // Choosing an entry changes the selection alone; the player's keys stay as they are until
        // Load is pressed.
        for (int i = 0; i < s_row.count; ++i)
            if (ImGui::Selectable(s_row.names[i], !strcasecmp(s_row.names[i], s_row.selected)))
                std::snprintf(s_row.selected, sizeof s_row.selected, "%s", s_row.names[i]);
        ImGui::EndCombo();
    }
    ImGui::SameLine();
    if (ImGui::Button("Load"))
        note(launcher_binds_kb_profile_load(m, player + 1, s_row.selected), "Profile loaded", s_row.selected);
    if (ImGui::IsItemHovered()) ImGui::SetTooltip("Put the keys of \"%s\" on Player %d.", s_row.selected, player + 1);
    ImGui::SameLine();
    if (ImGui::Button("Save as...")) {
        // The dialog starts with the selected name, ready to replace it. Default is left out
        // because the name check would refuse it.
        std::snprintf(s_row.edit, sizeof s_row.edit, "%s", is_default(s_row.selected) ? "" : s_row.selected);
        s_row.save_open = true;
    }
    if (ImGui::IsItemHovered())
        ImGui::SetTooltip("Save Player %d's keys under a name. Every game lists it.\n%s", player + 1,
                          launcher_binds_kb_profiles_dir(m));
    // Tested once, so that BeginDisabled and EndDisabled stay paired.
    const bool builtin = is_default(s_row.selected);
    ImGui::SameLine();
    if (builtin) ImGui::BeginDisabled();
    if (ImGui::Button("Rename")) {
        std::snprintf(s_row.edit, sizeof s_row.edit, "%s", s_row.selected);
        s_row.rename_open = true;
    }
    ImGui::SameLine();
    if (ImGui::Button("Delete")) s_row.delete_open = true;
    if (builtin) ImGui::EndDisabled();
    // A disabled button reports no hover without this flag, and the explanation is needed just
    // then.
    if (builtin && ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled))
        ImGui::SetTooltip("Default is built in. It cannot be renamed or deleted.");
    ImGui::SameLine();
    if (s_row.in_use[0]) ImGui::TextColored(kb_profile_row_col(th.text_muted), "Keys in use: %s", s_row.in_use);
    else ImGui::TextColored(kb_profile_row_col(th.text_muted), "Keys in use: not saved as a profile");

    // The button only sets the flag and the popup is opened here. The dialog's close box clears
    // the same flag through the pointer given to BeginPopupModal, so the popup is not opened again
    // on the next frame.
    if (s_row.save_open) ImGui::OpenPopup("Save keyboard profile");
    modal_at_centre();
    if (ImGui::BeginPopupModal("Save keyboard profile", &s_row.save_open, ImGuiWindowFlags_AlwaysAutoResize)) {
        ImGui::Text("Save Player %d's keys as a profile. Every game lists it.", player + 1);
        std::string name;
        const bool ok =
            name_box(th, "##kb_profile_save", "A profile of that name exists. Saving replaces its keys.", true, &name);
        if (ImGui::Button("Cancel", ImVec2(120, 0))) s_row.save_open = false;
        ImGui::SameLine();
        // The listed spelling if the typed name is taken, else null. It picks the button's label,
        // the replace argument of the save and the name selected afterwards.
        const char* existing = listed(name.c_str());
        if (!ok) ImGui::BeginDisabled();
        if (ImGui::Button(existing ? "Replace" : "Save", ImVec2(120, 0))) {
            const int r = launcher_binds_kb_profile_save_as(m, player + 1, name.c_str(), existing ? 1 : 0);
            // Replacing keeps the old spelling: typing "pad" over a listed "Pad" selects "Pad". On
            // failure the selection stays.
            if (r == 0) std::snprintf(s_row.selected, sizeof s_row.selected, "%s", existing ? existing : name.c_str());
            note(r, "Profile saved", name.c_str());
            // The dialog closes on failure too; the reason then appears in the note.
            s_row.save_open = false;
        }
        if (!ok) ImGui::EndDisabled();
        // Closes the popup in the frame of the click; clearing the flag alone would only take
        // effect on the next one.
        if (!s_row.save_open) ImGui::CloseCurrentPopup();
        ImGui::EndPopup();
    }
    if (s_row.rename_open) ImGui::OpenPopup("Rename keyboard profile");
    modal_at_centre();
    if (ImGui::BeginPopupModal("Rename keyboard profile", &s_row.rename_open, ImGuiWindowFlags_AlwaysAutoResize)) {
        ImGui::Text("New name for the profile \"%s\":", s_row.selected);
        std::string name;
        const bool ok = name_box(th, "##kb_profile_rename", "A profile of that name exists.", false, &name);
        if (ImGui::Button("Cancel", ImVec2(120, 0))) s_row.rename_open = false;
        ImGui::SameLine();
        if (!ok) ImGui::BeginDisabled();
        if (ImGui::Button("Rename", ImVec2(120, 0))) {
            const int r = launcher_binds_kb_profile_rename(m, s_row.selected, name.c_str());
            // The selection follows the new name, so that the re-read asked for by note() finds it
            // listed and keeps it.
            if (r == 0) std::snprintf(s_row.selected, sizeof s_row.selected, "%s", name.c_str());
            note(r, "Profile renamed", name.c_str());
            s_row.rename_open = false;
        }
        if (!ok) ImGui::EndDisabled();
        if (!s_row.rename_open) ImGui::CloseCurrentPopup();
        ImGui::EndPopup();
    }
    if (s_row.delete_open) ImGui::OpenPopup("Delete keyboard profile?");
    modal_at_centre();
    if (ImGui::BeginPopupModal("Delete keyboard profile?", &s_row.delete_open, ImGuiWindowFlags_AlwaysAutoResize)) {
        ImGui::Text("Delete the profile \"%s\"? Every game loses it.", s_row.selected);
        ImGui::TextColored(kb_profile_row_col(th.text_muted), "The keys in use do not change.");
        if (ImGui::Button("Cancel", ImVec2(120, 0))) s_row.delete_open = false;
        ImGui::SameLine();
        if (ImGui::Button("Delete", ImVec2(120, 0))) {
            // Works on a copy, so the call and the note hold a name of their own, apart from the
            // shared selection.
            char name[MUI_KBP_NAME];
            std::snprintf(name, sizeof name, "%s", s_row.selected);
            note(launcher_binds_kb_profile_delete(m, name), "Profile deleted", name);
            s_row.delete_open = false;
        }
        if (!s_row.delete_open) ImGui::CloseCurrentPopup();
        ImGui::EndPopup();
    }

    // "Load from file" at the row's right end.
    const float x = ImGui::GetWindowContentRegionMax().x - 140;
    // Tries to stay on the row and moves to a new line if the row already runs past the button's
    // place. With a right edge at 900 the button starts at 760; a row ending at 800 pushes it
    // down.
    ImGui::SameLine();
    if (ImGui::GetCursorPosX() > x) ImGui::NewLine();
    ImGui::SetCursorPosX(x);
    if (ImGui::Button("Load from file", ImVec2(140, 0))) {
        static const char* const kIni[] = {"*.ini"};
        char path[1024] = {};
        if (launcher_pick_file("Load keyboard profile", kIni, 1, "Keybinds profile (*.ini)", path, sizeof path) == 1 &&
            path[0]) {
            // Nonzero means success here, the reverse of the profile calls, where 0 does. Hence
            // the separate flag and timer instead of note().
            s_row.file_ok = launcher_binds_load_keyboard_file(m, player + 1, path) != 0;
            s_row.file_until = ImGui::GetTime() + 3.0;
            s_row.refresh = true;
        }
    }
}

// Draws what the row left behind, each note until its own time runs out. The two timers are
// independent, so both lines can show at once.
void launcher_draw_kb_profile_notes(const LauncherTheme& th) {
    const double now = ImGui::GetTime();
    if (now < s_row.note_until)
        ImGui::TextColored(kb_profile_row_col(s_row.note_error ? th.warn : th.accent2), "%s", s_row.note);
    if (now < s_row.file_until) {
        if (s_row.file_ok) ImGui::TextColored(kb_profile_row_col(th.accent2), "Input Profile Loaded!");
        else ImGui::TextColored(kb_profile_row_col(th.warn), "Not a keybinds profile; keys unchanged.");
    }
}
