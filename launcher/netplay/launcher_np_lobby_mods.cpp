// The room's mods: everyone in a room runs the host's set. "Lobby Mods" lets
// the host switch features for the room and shows a guest the host's plan
// (what is installed, what is not and why); "Mod files needed" asks for the
// files the room's mods need from this player's own copies of other games.
// Downloading a host's mod runs the host's code, so Download is offered only
// when the netplay layer says it can.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "imgui_compat.h"
#include "launcher_builtin_picker.h"
#include "launcher_mod_texts.h"
#include "launcher_model.h"
#include "launcher_netplay.h"
#include "launcher_np_lobby.h"
#include "launcher_page_settings.h"
#include "launcher_settings_rows.h"
#include "launcher_theme.h"
#include "shell/mods_catalog.h"

namespace {

ImVec4 lobby_mods_col(const float c[4]) { return ImVec4(c[0], c[1], c[2], c[3]); }

// Signature of the missing-file list as last drawn. Comparing against it lets a change in the list
// raise the popup, where the mere presence of files would raise it again every frame.
std::string s_lobby_files_seen;
// Whether "Mod files needed" should be up. It is handed to BeginPopupModal as the open flag, so
// the title bar's close button clears it just as "Later" does.
bool s_lobby_files_open = false;

// ImGui takes the wrap position in window coordinates, so the cursor's x is added to get a column
// 520 pixels wide from wherever the text starts. The text goes through "%s" because it may hold
// percent signs.
void wrapped(const float c[4], const char* text) {
    ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + 520);
    ImGui::TextColored(lobby_mods_col(c), "%s", text);
    ImGui::PopTextWrapPos();
}

// Lists the features straight from the mod provider each frame and writes each change back at
// once. Nothing is kept between frames here, so the provider stays the one source of what is on.
void host_view(LauncherModel* m, const LauncherTheme& th, const MorvekLauncherCNetplayCallbacks* cb) {
    const MorvekLauncherCModProvider* p = m->mod_provider;
    wrapped(th.text_muted, "Everyone in this lobby runs the mods you pick here.");
    ImGui::Spacing();
    ImGui::BeginChild("##lobby_mod_list", ImVec2(520, 300), true);
    int drawn = 0;
    // A provider that lacks any of these three callbacks yields zero rows, so the loop below can
    // call feature_get and feature_enable without further checks.
    const int n = p->feature_count && p->feature_get && p->feature_enable ? p->feature_count(p->user_data) : 0;
    for (int i = 0; i < n; ++i) {
        MorvekLauncherCModFeature f{};
        if (!p->feature_get(p->user_data, i, &f) || !launcher_mod_feature_listed(p, &f)) continue;
        ++drawn;
        // The checkbox label "##en" is the same in each row, so its ID has to come from the
        // package and the feature together. With the feature id alone, two packages using the same
        // id would share one checkbox.
        ImGui::PushID(f.package_id);
        ImGui::PushID(f.id);
        bool on = f.enabled != 0;
        if (ImGui::Checkbox("##en", &on)) {
            // When the provider refuses, f.enabled keeps its old value. "on" is only a local copy,
            // so the next frame's checkbox falls back to what the provider reports.
            if (!p->feature_enable(p->user_data, f.package_id, f.id, on ? 1 : 0)) {
                mod_note_error(m);
            } else {
                // Updating this frame's copy makes the option block below appear or vanish at
                // once. The match caps are pushed only after the provider accepted the change, and
                // missing files are asked for only when a feature is turned on.
                f.enabled = on;
                if (cb->push_match_caps) cb->push_match_caps(cb->context);
                if (on) prompt_missing_mod_resources(m, f.package_id, f.id, 0);
            }
        }
        ImGui::SameLine();
        // A diagnostic note gets a "!" before the feature's name, and its text shows on hover. An
        // empty note leaves the mark without a tooltip.
        if (f.note_is_diagnostic) {
            ImGui::TextColored(lobby_mods_col(th.warn), "!");
            if (ImGui::IsItemHovered() && f.note[0]) ImGui::SetTooltip("%s", f.note);
            ImGui::SameLine();
        }
        ImGui::TextUnformatted(f.name);
        // The package id stands in when a package has a version but no name. With neither a name
        // nor a version the brackets are left out.
        if (f.package_name[0] || f.package_version[0]) {
            ImGui::SameLine();
            ImGui::TextColored(lobby_mods_col(th.text_muted), "(%s %s)",
                               f.package_name[0] ? f.package_name : f.package_id, f.package_version);
        }
        // Options show only under a feature that is on. An option the provider cannot return is
        // skipped and the rest are still drawn.
        if (f.enabled && f.option_count > 0 && p->feature_option_get) {
            ImGui::Indent(24);
            for (int o = 0; o < f.option_count; ++o) {
                MorvekLauncherCModOption opt{};
                if (p->feature_option_get(p->user_data, f.package_id, f.id, o, &opt))
                    launcher_draw_mod_option(m, th, f, opt);
            }
            ImGui::Unindent(24);
        }
        ImGui::PopID();
        ImGui::PopID();
        ImGui::Separator();
    }
    // Reached when no row passed the filter. The wording depends on the separate
    // launcher_mod_listed_feature_count, not on the loop's own count.
    if (drawn == 0)
        ImGui::TextColored(lobby_mods_col(th.text_muted), "%s",
                           launcher_mod_listed_feature_count(p) != 0 ? "No mods enabled \xE2\x80\x94 vanilla match."
                                                                     : "No mod features installed.");
    ImGui::EndChild();
}

// Draws a down arrow over a tray inside a square of side s whose top left corner is a. With s = 20
// the shaft runs from y 3.6 to 11.6, the head from 9.6 to 14 and the tray lies at 16.4. It only
// paints: the caller must reserve the square with an item of its own.
void download_arrow(ImDrawList* dl, ImVec2 a, float s, ImU32 c) {
    const float cx = a.x + s / 2;
    dl->AddLine(ImVec2(cx, a.y + s * 0.18f), ImVec2(cx, a.y + s * 0.58f), c, 1.5f);
    dl->AddTriangleFilled(ImVec2(cx - s * 0.2f, a.y + s * 0.48f), ImVec2(cx + s * 0.2f, a.y + s * 0.48f),
                          ImVec2(cx, a.y + s * 0.7f), c);
    dl->AddLine(ImVec2(a.x + s * 0.2f, a.y + s * 0.82f), ImVec2(a.x + s * 0.8f, a.y + s * 0.82f), c, 1.5f);
}

// One mod of the host's plan, with an icon at the right edge. i is the netplay layer's index for
// the mod, not its place among the rows shown, because the state and download calls below pass it
// back to that layer.
void guest_row(LauncherModel* m, const LauncherTheme& th, const MorvekLauncherCNetplayCallbacks* cb,
               const MorvekLauncherCNetplayLobbyMod& mod, int i, bool can_download) {
    // 0 to 99 is a running download's percentage and -2 a failed one, which lobby_mod_detail puts
    // into words. A missing callback reads as -1, no download.
    const int state = cb->lobby_mod_state ? cb->lobby_mod_state(cb->context, i) : -1;
    const float s = ImGui::GetTextLineHeight() + 4;
    ImGui::PushID(i);
    if (mod.usable) ImGui::TextColored(lobby_mods_col(th.good), "OK");
    else ImGui::TextColored(lobby_mods_col(th.warn), "--");
    ImGui::SameLine();
    ImGui::TextUnformatted(mod.name);
    ImGui::SameLine();
    ImGui::TextColored(lobby_mods_col(th.text_muted), "%s", lobby_mod_detail(mod, state).c_str());
    const float x = ImGui::GetWindowContentRegionMax().x - s;
    ImGui::SameLine();
    // Pushes the icon to the right edge only when the text ends before it. After a long detail
    // text the icon follows the text and does not cover it.
    if (x > ImGui::GetCursorPosX()) ImGui::SetCursorPosX(x);
    // The progress bar takes the arrow's place, so a row that is already downloading cannot be
    // clicked a second time.
    if (state >= 0 && state <= 99) {
        ImGui::ProgressBar(float(state) / 100.0f, ImVec2(s, s), "");
        if (ImGui::IsItemHovered()) ImGui::SetTooltip("Downloading\xE2\x80\xA6 %d%%", state);
    } else if (can_download) {
        const ImVec2 a = ImGui::GetCursorScreenPos();
        // The button reserves the square and takes the mouse, while the picture is painted over it
        // through the draw list. Its hover state is read straight away because ImGui answers for
        // the last item submitted.
        ImGui::InvisibleButton("##get", ImVec2(s, s));
        const bool hovered = ImGui::IsItemHovered();
        ImDrawList* dl = ImGui::GetWindowDrawList();
        if (hovered) {
            ImVec4 faint = lobby_mods_col(th.accent);
            faint.w *= 0.14f;
            dl->AddRectFilled(a, ImVec2(a.x + s, a.y + s), ImGui::ColorConvertFloat4ToU32(faint), 0.2f * s);
        }
        download_arrow(dl, a, s, ImGui::ColorConvertFloat4ToU32(lobby_mods_col(hovered ? th.accent : th.text)));
        if (hovered)
            ImGui::SetTooltip(mod.usable ? "Get %s %s from the host again (replaces your copy \xE2\x80\x94 use this if "
                                           "the mod is not working)"
                                         : "Download %s %s from the host",
                              mod.name, mod.version);
        // Still asks about the invisible button: the painting since then adds no item to this
        // window, and the tooltip's text belongs to the tooltip's own window.
        if (ImGui::IsItemClicked(0)) {
            // 0 means started and clears any older message, and -2 means another download is still
            // running. Any other result, including a missing callback, is reported as a failed
            // start. draw_lobby_mods_popup shows the message below the list.
            const int r = cb->lobby_mod_download ? cb->lobby_mod_download(cb->context, i) : -1;
            if (r == 0) m->mods_message[0] = '\0';
            else if (r == -2)
                std::snprintf(m->mods_message, sizeof m->mods_message,
                              "Already downloading \xE2\x80\x94 let it finish, then get %s.", mod.name);
            else
                std::snprintf(m->mods_message, sizeof m->mods_message, "Could not start the download for %s.",
                              mod.name);
        }
    } else {
        const ImVec2 a = ImGui::GetCursorScreenPos();
        // Dummy takes the same space as the button would, so rows line up either way, and it can
        // still be hovered for the explanation.
        ImGui::Dummy(ImVec2(s, s));
        ImVec4 grey = lobby_mods_col(th.text_muted);
        grey.w *= 0.45f;
        download_arrow(ImGui::GetWindowDrawList(), a, s, ImGui::ColorConvertFloat4ToU32(grey));
        if (ImGui::IsItemHovered())
            ImGui::SetTooltip("%s %s cannot be downloaded from the host in this build", mod.name, mod.version);
    }
    if (mod.host_features[0]) {
        ImGui::Indent(24);
        ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + 460);
        const char* t = mod.host_features;
        // guest_view does not terminate this field itself, so the length is bounded by the field's
        // size.
        const char* end = t + strnlen(t, sizeof mod.host_features);
        // One "host runs" line for each newline-separated entry. For "A\nBC" the end is at 4: the
        // first pass prints 1 character and moves t to 2, the second prints 2 and moves t to 5,
        // which ends the loop.
        while (t < end) {
            const char* nl = static_cast<const char*>(std::memchr(t, '\n', size_t(end - t)));
            const int len = int((nl ? nl : end) - t);
            ImGui::TextColored(lobby_mods_col(th.text_muted), "host runs: %.*s", len, t);
            t += len + 1;
        }
        ImGui::PopTextWrapPos();
        ImGui::Unindent(24);
    }
    ImGui::PopID();
    ImGui::Separator();
}

// Read-only view of the host's plan. The rows come from the per-mod calls, while the verdict under
// them comes from the layer's own missing count.
void guest_view(LauncherModel* m, const LauncherTheme& th, const MorvekLauncherCNetplayCallbacks* cb) {
    wrapped(th.text_muted, "The host picks this lobby's mods. You will run this set when the match starts.");
    ImGui::Spacing();
    // Each absent callback gets a neutral value: no mods, none missing, no transfer and no
    // downloading.
    const int count = cb->lobby_mods_count ? cb->lobby_mods_count(cb->context) : 0;
    const int missing = cb->lobby_mods_missing ? cb->lobby_mods_missing(cb->context, 1) : 0;
    const int progress = cb->mod_xfer_progress ? cb->mod_xfer_progress(cb->context) : -1;
    const bool can_download = cb->lobby_mods_can_download && cb->lobby_mods_can_download(cb->context) != 0;
    // Keeps the rows that were shown so that lobby_mods_other_dump can look through their statuses
    // once the list is closed.
    std::vector<MorvekLauncherCNetplayLobbyMod> mods;
    ImGui::BeginChild("##lobby_plan_list", ImVec2(520, 260), true);
    if (count <= 0)
        ImGui::TextColored(lobby_mods_col(th.text_muted),
                           "The host has not enabled any mods \xE2\x80\x94 vanilla match.");
    for (int i = 0; i < count; ++i) {
        MorvekLauncherCNetplayLobbyMod mod{};
        if (!cb->lobby_mods_get || !cb->lobby_mods_get(cb->context, i, &mod)) continue;
        // These four fields are used as C strings further on, so their last byte is forced to zero
        // first.
        mod.name[sizeof mod.name - 1] = mod.version[sizeof mod.version - 1] = '\0';
        mod.local_status[sizeof mod.local_status - 1] = mod.package_id[sizeof mod.package_id - 1] = '\0';
        // A usable mod that the local provider does not list is left out of the view. An unusable
        // one is shown regardless, since it is what keeps the match from starting.
        if (mod.usable && !launcher_mod_package_listed(m->mod_provider, mod.package_id)) continue;
        mods.push_back(mod);
        guest_row(m, th, cb, mod, i, can_download);
    }
    ImGui::EndChild();
    if (missing > 0) {
        ImGui::Spacing();
        char line[160];
        std::snprintf(line, sizeof line, "%d mod(s) unavailable. The match cannot start until they are.", missing);
        wrapped(th.warn, line);
        // Shown before the download controls, because fetching a mod again cannot change which
        // disc image the player owns.
        if (lobby_mods_other_dump(mods.data(), int(mods.size())))
            wrapped(th.warn,
                    "One or more mods target a different dump of this game than yours. Downloading will not "
                    "help \xE2\x80\x94 the host and you need the same disc image.");
        if (can_download) {
            char text[320];
            std::snprintf(
                text, sizeof text,
                "Download All fetches the %d missing mod(s) one after another; the arrow beside a row fetches "
                "just that one. Downloading runs the host's code on your machine \xE2\x80\x94 only accept mods "
                "from a host you trust.",
                missing);
            wrapped(th.text_muted, text);
            // While a transfer runs, a bar and "Cancel" replace the button, so a second batch
            // cannot be started from here. Any value outside 0 to 99 brings the button back.
            if (progress >= 0 && progress <= 99) {
                ImGui::ProgressBar(float(progress) / 100.0f, ImVec2(320, 0), "");
                ImGui::SameLine();
                if (ImGui::Button("Cancel", ImVec2(100, 0)) && cb->mod_xfer_cancel) cb->mod_xfer_cancel(cb->context);
            } else if (ImGui::Button(missing == 1 ? "Download" : "Download All", ImVec2(200, 0))) {
                if (cb->lobby_mods_download && cb->lobby_mods_download(cb->context) == 0) m->mods_message[0] = '\0';
                else
                    std::snprintf(m->mods_message, sizeof m->mods_message,
                                  "The download did not start. Leave and re-join to be offered these mods, or install "
                                  "them yourself.");
            }
        } else {
            wrapped(th.text_muted,
                    "This build cannot download mods from the host yet. Install them yourself to play. "
                    "You can stay in the lobby \xE2\x80\x94 the match simply will not start until every "
                    "player has them.");
        }
        // The reason is shown only if the layer reports a failure and gives a text for it. At most
        // 255 characters after the 17 of the prefix fit the 300-byte line.
        char why[256] = {};
        if (cb->mod_xfer_failed && cb->mod_xfer_failed(cb->context, why, sizeof why) && why[0]) {
            char text[300];
            std::snprintf(text, sizeof text, "Transfer failed: %s", why);
            wrapped(th.warn, text);
        }
    } else if (count > 0) {
        ImGui::Spacing();
        ImGui::TextColored(lobby_mods_col(th.good), "You have every mod this lobby needs.");
    }
}

}  // namespace

// Builds the grey text after a mod's name. A failed download outranks the local status, which
// outranks "not installed". Version 1.2 of a built-in mod with state -2 reads "1.2 — download
// failed [built-in]"; a usable mod without a status shows its version alone.
std::string lobby_mod_detail(const MorvekLauncherCNetplayLobbyMod& mod, int state) {
    std::string why;
    if (state == -2) why = "download failed";
    else if (mod.local_status[0]) why = mod.local_status;
    else if (!mod.usable) why = "not installed";
    std::string out = mod.version;
    if (!why.empty()) out += "  \xE2\x80\x94 " + why;
    if (mod.builtin) out += "  [built-in]";
    return out;
}

// True if an unusable mod's status contains "image". The match is on the status wording and is
// case-sensitive, so it depends on the texts that fill local_status.
bool lobby_mods_other_dump(const MorvekLauncherCNetplayLobbyMod* mods, int count) {
    for (int i = 0; i < count; ++i)
        if (!mods[i].usable && std::strstr(mods[i].local_status, "image")) return true;
    return false;
}

// Joins the ids into one string, such as "pack/feat/disc;" for a single file, so that two frames'
// lists can be compared as text. The order of the files counts.
std::string lobby_files_signature(const std::vector<LobbyMissingFile>& files) {
    std::string sig;
    for (const LobbyMissingFile& f : files) sig += f.package_id + "/" + f.feature_id + "/" + f.resource.id + ";";
    return sig;
}

// Tells whether the popup should come up again: only when the list has changed and grown. Going
// from "a/b/c;" to "a/b/c;a/b/d;" returns true. Going back returns false but is still remembered,
// so the second file asks again if it returns.
bool lobby_files_reopen(std::string* seen, const std::string& now) {
    if (now == *seen) return false;
    const bool longer = now.size() > seen->size();
    *seen = now;
    return longer;
}

void draw_lobby_mods_popup(LauncherModel* m, const LauncherTheme& th, const MorvekLauncherCNetplayCallbacks* cb,
                           bool host) {
    // Both views rely on the provider, and host_view reads through it without a check.
    if (!m->mod_provider) return;
    // The request stays in lobby_mods_open while a file picker or another popup is up, and the
    // popup opens on a later frame when both are gone. The same test stops it from being opened
    // again while it is showing.
    if (m->np.lobby_mods_open && !launcher_pick_is_open() && !ImGui::IsPopupOpen("", ImGuiPopupFlags_AnyPopupId))
        ImGui::OpenPopup("Lobby Mods");
    if (!ImGui::BeginPopupModal("Lobby Mods", &m->np.lobby_mods_open, ImGuiWindowFlags_AlwaysAutoResize)) return;
    if (host) host_view(m, th, cb);
    else guest_view(m, th, cb);
    // Drawn after the view so that a message set by a click in this frame shows at once.
    if (m->mods_message[0]) wrapped(th.warn, m->mods_message);
    ImGui::Spacing();
    if (ImGui::Button("Close", ImVec2(120, 0))) {
        // The flag has to be cleared along with the popup, or the next frame would open it again.
        m->np.lobby_mods_open = false;
        ImGui::CloseCurrentPopup();
    }
    ImGui::EndPopup();
}

void draw_lobby_mod_files_popup(LauncherModel* m, const LauncherTheme& th, const MorvekLauncherCNetplayCallbacks* cb,
                                bool host) {
    const std::vector<LobbyMissingFile> files = lobby_local_missing_files(m, cb);
    // Runs for an empty list too. That resets the remembered signature, so a file that goes
    // missing later counts as new.
    if (lobby_files_reopen(&s_lobby_files_seen, lobby_files_signature(files))) s_lobby_files_open = true;
    // Clearing the flag also makes BeginPopupModal close a popup that is showing, so it goes away
    // by itself once the last file has been chosen.
    if (files.empty()) s_lobby_files_open = false;
    else if (s_lobby_files_open && !launcher_pick_is_open() && !ImGui::IsPopupOpen("", ImGuiPopupFlags_AnyPopupId))
        ImGui::OpenPopup("Mod files needed");
    if (!ImGui::BeginPopupModal("Mod files needed", &s_lobby_files_open, ImGuiWindowFlags_AlwaysAutoResize)) return;
    wrapped(th.text,
            host ? "Mods enabled for this lobby use files from your own copy of other games. Select them before you "
                   "start the match."
                 : "The host enabled mods that use files from your own copy of other games. Select them so the match "
                   "can start.");
    ImGui::Spacing();
    for (const LobbyMissingFile& f : files) {
        // Gives each row its own ID scope, since the buttons of several rows carry the same label.
        const std::string id = f.package_id + "/" + f.feature_id + "/" + f.resource.id;
        ImGui::PushID(id.c_str());
        ImGui::Separator();
        ImGui::TextUnformatted(f.resource.label);
        ImGui::SameLine();
        ImGui::TextColored(lobby_mods_col(th.text_muted), "(%s)", f.package_name.c_str());
        if (f.resource.description[0]) wrapped(th.text_muted, f.resource.description);
        ImGui::TextColored(lobby_mods_col(th.warn), "%s", f.resource.status[0] ? f.resource.status : "Not selected");
        // A path can be set while the file still counts as missing; the status above then gives
        // the reason and the button offers a change.
        if (ImGui::Button(f.resource.path[0] ? "Change file" : "Select file"))
            pick_mod_feature_resource(m, f.package_id.c_str(), f.feature_id.c_str(), f.resource);
        ImGui::PopID();
    }
    ImGui::Separator();
    ImGui::Spacing();
    if (ImGui::Button("Later", ImVec2(120, 0))) {
        // Stays closed until lobby_files_reopen sees a longer list.
        s_lobby_files_open = false;
        ImGui::CloseCurrentPopup();
    }
    ImGui::EndPopup();
}
