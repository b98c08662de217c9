// The game panel's save row (a password game's password, a battery save's
// import and clear) and the ROM PATCH box, each only for a game that
// offers it; this PS1 title offers neither.
#include <imgui.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "launcher_builtin_picker.h"
#include "launcher_home.h"
#include "launcher_model_extras.h"
#include "launcher_views.h"

namespace {

// Both password statics outlive a frame because the row is rebuilt on every draw. The buffer is a
// working copy: Edit fills it from the model, Save hands it to launcher_model_password_commit, and
// Cancel only leaves edit mode, so the model's text stays as it was.
bool s_pw_editing = false;
char s_pw_buf[128] = {};

ImVec4 save_row_col(const LqvColor& c) { return ImVec4(c[0], c[1], c[2], c[3]); }
float text_width(const std::string& s) { return ImGui::CalcTextSize(s.c_str()).x; }

// The name's leading characters and "…" when it does not fit (cut on UTF-8
// boundaries), "…" alone when not one character does.
std::string elide_right(const std::string& text, float width) {
    if (text_width(text) <= width) return text;
    for (size_t n = text.size(); n > 0; --n) {
        // text[n] is the first byte that would be dropped. A continuation byte (10xxxxxx) there
        // means the cut would split a character: in "aéb", n = 2 falls inside the two-byte é and
        // is skipped, while n = 1 is tried.
        if ((uint8_t(text[n]) & 0xC0) == 0x80) continue;
        const std::string s = text.substr(0, n) + "\xE2\x80\xA6";
        if (text_width(s) <= width) return s;
    }
    return "\xE2\x80\xA6";
}

bool uses_password(const LauncherModel* m) {
    const auto& g = m->info;
    return (g.password_text_path && *g.password_text_path) || (g.password_record_path && *g.password_record_path);
}

bool offers_native_save(const LauncherModel* m) {
    // A path function alone counts as an offer. If launcher_model_native_save_path then comes back
    // null or empty, the row still shows, with Import and Clear disabled.
    return m->info.native_save_path_fn || (m->info.native_save_path && *m->info.native_save_path);
}

void pick(LauncherModel* m, const char* title, std::vector<std::string> patterns, const char* label,
          void (*take)(LauncherModel*, const char*)) {
    LauncherPickRequest r;
    r.title = title;
    r.patterns = std::move(patterns);
    r.filter_label = label;
    // The callback keeps the raw model pointer, so the model must outlive the open picker. A null
    // or empty path leaves the model untouched.
    r.done = [m, take](const char* path) {
        if (path && *path) take(m, path);
    };
    launcher_pick_open(m, std::move(r));
}

}  // namespace

bool launcher_save_row_offered(const LauncherModel* m) { return m && (uses_password(m) || offers_native_save(m)); }

void launcher_draw_save_row(LauncherModel* m, const LauncherTheme& th, float width) {
    if (!launcher_save_row_offered(m)) return;
    const float inset = th.inset > 0 ? th.inset : 8;
    const float x0 = ImGui::GetCursorPosX();
    if (uses_password(m)) {
        if (!m->extras.password_loaded) launcher_model_password_reload(m);
        // Set whatever the reload achieved, so the draw does not read the password again on every
        // frame.
        m->extras.password_loaded = true;
        const char* label = m->info.password_label && *m->info.password_label ? m->info.password_label
                            : m->info.password_hint && *m->info.password_hint ? m->info.password_hint
                                                                              : "Password";
        ImGui::AlignTextToFramePadding();
        ImGui::TextColored(save_row_col(th.text_muted), "%s", label);
        ImGui::SameLine();
        if (s_pw_editing) {
            // The field takes what is left after two 84-pixel buttons and the two gaps before
            // them, so Cancel ends at the row's right edge. On a narrow panel it stops shrinking
            // at 80 pixels.
            ImGui::SetNextItemWidth(std::max(80.0f, x0 + width - ImGui::GetCursorPosX() - 168 - 2 * inset));
            ImGui::InputText("##pwedit", s_pw_buf, sizeof s_pw_buf);
            ImGui::SameLine(0, inset);
            if (ImGui::Button("Save", ImVec2(84, 30))) {
                launcher_model_password_commit(m, s_pw_buf);
                s_pw_editing = false;
            }
            ImGui::SameLine(0, inset);
            if (ImGui::Button("Cancel", ImVec2(84, 30))) s_pw_editing = false;
        } else {
            if (m->extras.password_text[0]) ImGui::TextUnformatted(m->extras.password_text);
            else ImGui::TextColored(save_row_col(th.text_muted), "(Not set)");
            ImGui::SameLine(x0 + width - 84);
            if (ImGui::Button("Edit", ImVec2(84, 30))) {
                std::snprintf(s_pw_buf, sizeof s_pw_buf, "%s", m->extras.password_text);
                s_pw_editing = true;
            }
        }
        // A game with only a password ends here; one with both kinds of save gets a small gap and
        // then the battery save line.
        if (!offers_native_save(m)) return;
        ImGui::Dummy(ImVec2(0, 4));
    }
    const char* path = launcher_model_native_save_path(m);
    const bool has_path = path && *path;
    // A size of 0 still counts as a save, so an empty file can be cleared; only a negative size
    // reads as no save.
    const bool has_save = has_path && launcher_native_save_size(path) >= 0;
    ImGui::AlignTextToFramePadding();
    ImGui::TextColored(save_row_col(th.text_muted), "Save");
    ImGui::SameLine(x0 + 76);
    if (!has_save) {
        ImGui::TextColored(save_row_col(th.text_muted), "no save yet");
    } else {
        const std::string p = path;
        const size_t slash = p.find_last_of("/\\");
        const std::string name = slash == std::string::npos ? p : p.substr(slash + 1);
        // The width is what lies between the name's start and the Import button. With width 500
        // and inset 8 that is 500 - 76 - 176 - 8 = 240, so the name ends by 316, exactly where the
        // button begins.
        ImGui::TextUnformatted(elide_right(name, width - 76 - (inset + 168) - 8).c_str());
    }
    ImGui::SameLine(x0 + width - 168 - 2 * inset);
    // The disabled state hangs on values fixed before the buttons run. A click that changes the
    // save therefore cannot unbalance the BeginDisabled and EndDisabled pairs in this frame.
    if (!has_path) ImGui::BeginDisabled();
    if (ImGui::Button("Import", ImVec2(84, 30)))
        pick(m, "Import SRAM save", {"*.srm", "*.sav"}, "Battery save (.srm .sav)", launcher_model_import_sram);
    if (!has_path) ImGui::EndDisabled();
    ImGui::SameLine(0, inset);
    if (!has_save) ImGui::BeginDisabled();
    if (ImGui::Button("Clear", ImVec2(84, 30))) launcher_model_clear_sram(m);
    if (!has_save) ImGui::EndDisabled();
    if (m->extras.save_message[0]) {
        ImGui::PushTextWrapPos(x0 + width);
        ImGui::TextWrapped("%s", m->extras.save_message);
        ImGui::PopTextWrapPos();
    }
}

void launcher_draw_msu1_offer(LauncherModel* m, const LauncherTheme& th, float width) {
    if (!m || !m->extras.msu1_offer) return;
    ImGui::Dummy(ImVec2(0, 10));
    const float pad = 10, inner = width - 2 * pad;
    const ImVec2 top = ImGui::GetCursorScreenPos();
    ImDrawList* dl = ImGui::GetWindowDrawList();
    // The box's height is known only once its text and buttons are laid out. The content goes to
    // channel 1 first and the background to channel 0 afterwards; the merge then puts the
    // background underneath.
    dl->ChannelsSplit(2);
    dl->ChannelsSetCurrent(1);
    ImGui::SetCursorScreenPos(ImVec2(top.x + pad, top.y + pad));
    ImGui::BeginGroup();
    ImGui::PushID("msu1_patch_block");
    ImGui::TextColored(launcher_col(th.warn), "MSU-1 patch available");
    ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + inner);
    ImGui::TextColored(launcher_col(th.text_muted), "%s",
                       "An MSU-1 patch exists for this game. Patch a copy beside your ROM (the original is never "
                       "modified)?");
    ImGui::PopTextWrapPos();
    ImGui::Dummy(ImVec2(0, 8));
    if (ImGui::Button("Patch ROM", ImVec2(inner, 32))) launcher_model_apply_msu1_patch(m);
    ImGui::Dummy(ImVec2(0, th.space_xs));
    if (ImGui::Button("Skip (Play Unpatched)", ImVec2(inner, 32))) launcher_model_skip_msu1_patch(m);
    ImGui::PopID();
    ImGui::EndGroup();
    // After EndGroup the last item is the whole group, so its lower edge plus the padding is the
    // bottom of the box.
    const float bottom = ImGui::GetItemRectMax().y + pad;
    dl->ChannelsSetCurrent(0);
    dl->AddRectFilled(top, ImVec2(top.x + width, bottom),
                      ImGui::ColorConvertFloat4ToU32(launcher_col(th.panel_hovered)), 4);
    dl->AddRect(top, ImVec2(top.x + width, bottom), ImGui::ColorConvertFloat4ToU32(launcher_col(th.warn)), 4);
    dl->ChannelsMerge();
    ImGui::SetCursorScreenPos(ImVec2(top.x, bottom));
    // Moving the cursor alone does not grow the window's content area; this zero-height item makes
    // the layout take in the full box.
    ImGui::Dummy(ImVec2(width, 0));
}

void launcher_draw_rom_patch(LauncherModel* m, const LauncherTheme& th, float width) {
    if (!m || !m->info.offer_rom_patch) return;
    // The child window has its own ID scope, so the "Clear" button here does not clash with the
    // one in the save row.
    ImGui::BeginChild("##rom_patch", ImVec2(width, 170), true);
    ImGui::TextColored(save_row_col(th.text_muted), "ROM PATCH");
    bool on = m->settings.rom_patch_enabled != 0;
    if (ImGui::Checkbox("Enable ROM patch", &on)) launcher_model_toggle_rom_patch(m);
    // Room for Browse (95), the gap (8) and Clear (70), which puts Clear against the right edge of
    // the content.
    ImGui::SameLine(ImGui::GetWindowContentRegionMax().x - 95 - 70 - 8);
    if (ImGui::Button("Browse...", ImVec2(95, 28)))
        pick(m, "Select ROM patch", {"*.ips", "*.ips32", "*.bps"}, "ROM patches", launcher_model_set_rom_patch);
    ImGui::SameLine(0, 8);
    // Read once before the buttons, so the disabled pair below stays matched even when Clear
    // empties the path during this frame.
    const bool has_patch = m->settings.rom_patch_path[0] != 0;
    if (!has_patch) ImGui::BeginDisabled();
    if (ImGui::Button("Clear", ImVec2(70, 28))) launcher_model_clear_rom_patch(m);
    if (!has_patch) ImGui::EndDisabled();
    const std::string shown = has_patch ? m->settings.rom_patch_path : "No patch selected";
    ImGui::TextColored(save_row_col(th.text_muted), "%s",
                       launcher_elide_left(shown, ImGui::GetContentRegionAvail().x, text_width).c_str());
    // The hover test refers to the last item drawn, the path text, so it has to follow that line
    // directly. The tooltip gives the path in full where the text may be shortened.
    if (has_patch && ImGui::IsItemHovered()) ImGui::SetTooltip("%s", m->settings.rom_patch_path);
    if (m->extras.rom_patch_message[0]) ImGui::TextColored(save_row_col(th.accent), "%s", m->extras.rom_patch_message);
    ImGui::EndChild();
}
