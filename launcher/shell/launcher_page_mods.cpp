// The Mods page: the installed packages (install, search, details, enable,
// versions with rollback, remove) and the features (grouped switches with
// their kind badges, "Disable all", details with options' values, files and
// validation). Everything comes from and goes to the game's mod provider
// (mods_catalog.cpp); provider texts are drawn as text, never as formats.
#include <imgui.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "imgui_compat.h"
#include "launcher_builtin_picker.h"
#include "launcher_page_settings.h"
#include "launcher_pages.h"
#include "launcher_settings_rows.h"
#include "launcher_views.h"
#include "mods_catalog.h"

namespace {

// The push and the pop stay paired here, so the colour cannot leak into whatever a caller draws
// next.
void text(const float* colour, const char* s) {
    ImGui::PushStyleColor(ImGuiCol_Text, launcher_col(colour));
    ImGui::TextUnformatted(s);
    ImGui::PopStyleColor();
}

// A wrap position of 0 wraps at the right edge of the current window or child. The text takes the
// current style colour, so callers that want another one push it around the call.
void wrapped(const char* s) {
    ImGui::PushTextWrapPos(0);
    ImGui::TextUnformatted(s);
    ImGui::PopTextWrapPos();
}

// Only a URL that mods_link_opens accepts becomes clickable. Otherwise the label is still drawn as
// plain text, so a name or source never disappears because of its address.
void link(const char* label, const char* url) {
    if (mods_link_opens(url)) imgui_compat::TextLinkOpenURL(label, url);
    else ImGui::TextUnformatted(label);
}

// Links take the place of the plain author string, which is drawn only when n is zero or less. The
// loop stops at 8 whatever count the provider reports: with n = 10, eight names appear.
void author_line(const LauncherTheme& th, const char* author, const MorvekLauncherCModAuthorLink* links, int n) {
    text(th.text_muted, "by:");
    for (int i = 0; i < n && i < 8; ++i) {
        ImGui::SameLine();
        link(links[i].name, links[i].url);
    }
    if (n <= 0) {
        ImGui::SameLine();
        ImGui::TextUnformatted(author);
    }
}

// Ends with SameLine, so the caller's next widget lands beside the button; a caller that wants a
// new row must call NewLine. Without an install slot nothing is drawn and the layout is untouched.
// The queued callback keeps the raw model pointer, so the model must outlive the pending request.
void install_button(LauncherModel* m) {
    const MorvekLauncherCModProvider* p = m->mod_provider;
    if (!p || !p->install) return;
    const std::string ext = mods_extension(p);
    char label[96];
    std::snprintf(label, sizeof label, "Install %s", ext.c_str());
    if (ImGui::Button(label))
        mods_pick_queue("Install Mod Package", "*" + ext, mods_file_type(p),
                        [m](const char* path) { mods_install(m, path); });
    ImGui::SameLine();
}

// An empty message draws nothing and takes no row. The buffer belongs to the model and is shared
// by both tabs, so a message written on one shows on the other as well.
void status_line(LauncherModel* m, const LauncherTheme& th) {
    if (!m->mods_message[0]) return;
    ImGui::PushStyleColor(ImGuiCol_Text, launcher_col(th.warn));
    wrapped(m->mods_message);
    ImGui::PopStyleColor();
}

// A package's options through the same widgets as a feature's: the widget
// asks the feature slots, which here answer from the package slots.
struct PackageOptions {
    // Borrowed, not owned: the game's own provider, which the three callbacks below forward to.
    const MorvekLauncherCModProvider* real;
};
// The unnamed parameter is the feature id, dropped because package options are looked up by
// package and option alone. A missing slot answers 0, which this page treats as "nothing there".
int32_t package_choice(void* u, const char* pkg, const char*, const char* option, int32_t i,
                       MorvekLauncherCModChoice* out) {
    const MorvekLauncherCModProvider* p = static_cast<PackageOptions*>(u)->real;
    return p->choice_get ? p->choice_get(p->user_data, pkg, option, i, out) : 0;
}
// Returns 0 when the provider has no set_option, the same result as a refused change.
int32_t package_set(void* u, const char* pkg, const char*, const char* option, const char* value) {
    const MorvekLauncherCModProvider* p = static_cast<PackageOptions*>(u)->real;
    return p->set_option ? p->set_option(p->user_data, pkg, option, value) : 0;
}
// Passes on the provider's own error text, so an error asked for while the adapter is installed is
// still the real one.
const char* package_error(void* u) {
    const MorvekLauncherCModProvider* p = static_cast<PackageOptions*>(u)->real;
    return p->error ? p->error(p->user_data) : nullptr;
}

// Builds a temporary provider on the stack whose feature slots are the three callbacks above, then
// lends it to the model for the length of each widget call. The caller must already have a
// non-null provider.
void package_options(LauncherModel* m, const LauncherTheme& th, const MorvekLauncherCModPackage& pk) {
    const MorvekLauncherCModProvider* p = m->mod_provider;
    if (!p->option_get || pk.option_count <= 0) return;
    PackageOptions ctx{p};
    MorvekLauncherCModProvider as_feature{};
    // The callbacks cast user_data back to PackageOptions, so it must point at ctx and not at the
    // game's own user data. Slots not assigned here stay null.
    as_feature.user_data = &ctx;
    as_feature.feature_choice_get = package_choice;
    as_feature.feature_set_option = package_set;
    as_feature.error = package_error;
    // Only the package id is filled in; the feature id stays empty, and the callbacks ignore it
    // anyway.
    MorvekLauncherCModFeature f{};
    std::snprintf(f.package_id, sizeof f.package_id, "%s", pk.id);
    ImGui::Separator();
    for (int32_t i = 0; i < pk.option_count; ++i) {
        MorvekLauncherCModOption o{};
        if (!p->option_get(p->user_data, pk.id, i, &o)) continue;
        // The swap covers just the widget call. as_feature dies when this function returns, so the
        // model must have its real provider back before then; p still holds it, which is why
        // option_get above is unaffected.
        m->mod_provider = &as_feature;
        launcher_draw_mod_option(m, th, f, o);
        m->mod_provider = p;
    }
}

// Uses p, package_count and package_get without testing them, because launcher_page_mods checks
// all three first. In feature mode the packages carry no switch of their own, so both the enabled
// tag in the list and the checkbox in the details are left out.
void packages(LauncherModel* m, const LauncherTheme& th) {
    const MorvekLauncherCModProvider* p = m->mod_provider;
    const bool feature_mode = mods_feature_mode(p);
    install_button(m);
    ImGui::SetNextItemWidth(300);
    ImGui::InputTextWithHint("##mod_search", "Search mods and options...", m->mods_search, sizeof m->mods_search);
    // The status beside the search, wrapped at the page's edge and whole.
    if (m->mods_message[0]) {
        ImGui::SameLine();
        status_line(m, th);
    }
    ImGui::Spacing();
    int32_t listed = 0;
    // shown holds provider indices, not row numbers, so selected_package keeps meaning the same
    // entry while a search narrows the list. The detail pane does not consult shown: a selected
    // package stays open there even when the search hides it.
    const std::vector<int32_t> shown = mods_package_list(m, &listed);
    if (ImGui::BeginChild("##mod_list", ImVec2(300, 0), true)) {
        for (int32_t j : shown) {
            MorvekLauncherCModPackage pk{};
            if (!p->package_get(p->user_data, j, &pk)) continue;
            // The provider index separates rows whose name and version are the same; ImGui would
            // otherwise give them one ID.
            ImGui::PushID(j);
            char row[196];
            if (feature_mode) std::snprintf(row, sizeof row, "%s\n%s", pk.name, pk.version);
            else
                std::snprintf(row, sizeof row, "%s\n%s  %s", pk.name, pk.version,
                              pk.enabled ? "[enabled]" : "[disabled]");
            if (ImGui::Selectable(row, j == m->selected_package, 0, ImVec2(0, 52))) m->selected_package = j;
            ImGui::PopID();
        }
        if (shown.empty()) text(th.text_muted, "No matching packages.");
    }
    // EndChild must run even when BeginChild returned false, unlike EndCombo and EndPopup below,
    // which belong inside their if.
    ImGui::EndChild();
    ImGui::SameLine();
    if (ImGui::BeginChild("##mod_detail", ImVec2(0, 0), true)) {
        MorvekLauncherCModPackage pk{};
        // The order matters: package_get fills pk before launcher_settings_group reads its id. A
        // stale index, for example after packages went away, fails the fetch and ends in the hint
        // instead of an empty detail view.
        if (!listed || !p->package_get(p->user_data, m->selected_package, &pk) || launcher_settings_group(pk.id)) {
            text(th.text_muted, "Install or select a package to configure it.");
        } else {
            text(th.accent2, pk.name);
            ImGui::SameLine();
            text(th.text_muted, pk.version);
            if (pk.author[0]) author_line(th, pk.author, pk.author_links, pk.author_link_count);
            if (pk.description[0]) wrapped(pk.description);
            if (pk.source_url[0]) {
                text(th.text_muted, "Source: ");
                ImGui::SameLine(0, 0);
                link(pk.source_name[0] ? pk.source_name : "Project page", pk.source_url);
            }
            if (pk.license[0]) {
                char lic[96];
                std::snprintf(lic, sizeof lic, "License: %s", pk.license);
                text(th.text_muted, lic);
            }
            ImGui::Spacing();
            if (!feature_mode) {
                // The checkbox edits a local copy, and pk is fetched again each frame. When enable
                // refuses or is missing, the error is noted and the box returns to the provider's
                // state.
                bool on = pk.enabled != 0;
                if (ImGui::Checkbox("Enabled", &on) && !(p->enable && p->enable(p->user_data, pk.id, on ? 1 : 0)))
                    mod_note_error(m);
            }
            const std::vector<MorvekLauncherCModVersion> versions = mods_versions(p, pk.id);
            // A single version leaves nothing to roll back to, so the combo needs at least two,
            // plus a select slot to carry out the choice.
            if (p->select && versions.size() > 1) {
                ImGui::SameLine();
                ImGui::SetNextItemWidth(170);
                if (ImGui::BeginCombo("##mod_version", pk.version)) {
                    for (const MorvekLauncherCModVersion& v : versions) {
                        // Selectable is true only in the frame of the click, so select runs once
                        // per click. The list is not changed locally; the new mark comes from the
                        // provider on a later frame.
                        if (ImGui::Selectable(v.version, v.selected != 0) && !p->select(p->user_data, pk.id, v.version))
                            mod_note_error(m);
                        if (v.selected) ImGui::SetItemDefaultFocus();
                    }
                    ImGui::EndCombo();
                }
                if (ImGui::IsItemHovered()) ImGui::SetTooltip("Select an installed version (rollback)");
            }
            if (pk.removable) {
                ImGui::SameLine();
                // The popup name must match the one given to BeginPopupModal below, under the same
                // ID stack, or the question never opens.
                if (ImGui::Button("Remove")) ImGui::OpenPopup("Remove mod package?");
            } else if (pk.remove_blocked[0]) {
                // Shown, but not to be pressed, with what keeps the package.
                ImGui::SameLine();
                ImGui::BeginDisabled();
                ImGui::Button("Remove");
                ImGui::EndDisabled();
                ImGui::SameLine();
                text(th.text_muted, pk.remove_blocked);
            }
            if (pk.note[0]) {
                ImGui::PushStyleColor(ImGuiCol_Text, launcher_col(th.warn));
                wrapped(pk.note);
                ImGui::PopStyleColor();
            }
            // Called on every frame, outside the removable test, and returns false while the popup
            // is closed. Moving it inside the button's if would show the question for one frame
            // only.
            if (ImGui::BeginPopupModal("Remove mod package?", nullptr, ImGuiWindowFlags_AlwaysAutoResize)) {
                char ask[320];
                std::snprintf(ask, sizeof ask, "Remove %s %s from this installation?", pk.name, pk.version);
                wrapped(ask);
                if (ImGui::Button("Cancel", ImVec2(110, 0))) ImGui::CloseCurrentPopup();
                ImGui::SameLine();
                if (ImGui::Button("Remove", ImVec2(110, 0))) {
                    if (p->remove && p->remove(p->user_data, pk.id, pk.version)) {
                        // Steps to the previous entry, since the removed index may now be past the
                        // end: removing 3 selects 2, while removing 0 stays at 0. The popup closes
                        // whether or not the removal worked, and a failure goes to the status
                        // line.
                        if (m->selected_package > 0) --m->selected_package;
                    } else {
                        mod_note_error(m);
                    }
                    ImGui::CloseCurrentPopup();
                }
                ImGui::EndPopup();
            }
            package_options(m, th, pk);
            ImGui::Separator();
        }
    }
    ImGui::EndChild();
}

// In these helpers 1 means experimental and any other number falls through to developer. Callers
// therefore test for channel 1 or 2 first, so that other channels get no badge at all.
const float* kind_colour(const LauncherTheme& th, int kind) { return kind == 1 ? th.warn : th.accent2; }
const char* kind_badge(int kind) { return kind == 1 ? "EXP" : "DEV"; }
const char* kind_title(int kind) { return kind == 1 ? "EXPERIMENTAL" : "DEVELOPER"; }
const char* kind_text(int kind) {
    return kind == 1 ? "Works, but has not been validated on this game. Expect rough edges, and turn it off if "
                       "something looks wrong."
                     : "A work-in-progress instrument rather than a player feature. Released builds do not include it "
                       "-- you are seeing it because this is a local build.";
}

// The texture-pack folder resource is named by its file-type description.
bool texture_pack(const MorvekLauncherCModResource& r) { return !std::strcmp(r.file_description, "HD texture pack"); }

// Needs the count, get and set slots together; if one is missing the whole section is left out.
// Each row is rebuilt from the provider every frame, so its status and path follow a finished pick
// without any state kept here.
void files_section(LauncherModel* m, const LauncherTheme& th, const MorvekLauncherCModFeature& f) {
    const MorvekLauncherCModProvider* p = m->mod_provider;
    if (!p->feature_resource_count || !p->feature_resource_get || !p->feature_resource_set_path) return;
    const int n = p->feature_resource_count(p->user_data, f.package_id, f.id);
    if (n <= 0) return;
    ImGui::Spacing();
    ImGui::Separator();
    ImGui::Spacing();
    text(th.accent, "Files");
    for (int i = 0; i < n; ++i) {
        MorvekLauncherCModResource r{};
        // A failed fetch and a "managed" resource are both passed over, so a managed one offers no
        // buttons for choosing a path.
        if (!p->feature_resource_get(p->user_data, f.package_id, f.id, i, &r) || !std::strcmp(r.format, "managed"))
            continue;
        // Rows repeat button labels such as "Change file", so the resource id keeps their ImGui
        // IDs apart.
        ImGui::PushID(r.id);
        const bool folder = mod_resource_is_directory(r), pack = texture_pack(r);
        if (r.required) {
            ImGui::TextUnformatted(r.label);
        } else {
            const std::string label = std::string(r.label) + " (optional)";
            ImGui::TextUnformatted(label.c_str());
        }
        if (r.description[0]) wrapped(r.description);
        if (!folder) {
            const std::string types = "File types: " + mod_file_type_summary(r.file_patterns);
            wrapped(types.c_str());
        }
        // Present in green (the pack) or accent2; nothing chosen yet muted;
        // else a warning when it matters.
        static const float kPackGreen[4] = {0.25f, 0.80f, 0.35f, 1.0f};
        // Compares prefixes: 13 and 25 are the lengths of the two literals, so a status with more
        // text after them still counts. Changing a literal means changing its number too.
        const bool unset =
            !std::strncmp(r.status, "Not installed", 13) || !std::strncmp(r.status, "No texture pack installed", 25);
        // The first match wins. A required resource that is not ready and reads "Not installed" is
        // muted, because unset is tested before required; with another status it turns to the
        // warning colour. An optional one warns only once a path has been chosen.
        const float* colour = r.ready                     ? (pack ? kPackGreen : th.accent2)
                              : unset                     ? th.text_muted
                              : (r.required || r.path[0]) ? th.warn
                                                          : th.text_muted;
        ImGui::PushStyleColor(ImGuiCol_Text, launcher_col(colour));
        wrapped(r.status[0] ? r.status : "Not selected");
        ImGui::PopStyleColor();
        if (r.path[0]) {
            // Takes the later of the two separators, so mixed paths work: "C:\packs/hd" shows
            // "hd". A path without either is shown whole, and the tooltip has the full path in
            // every case.
            const char* cut = std::strrchr(r.path, '/');
            if (const char* b = std::strrchr(r.path, '\\'); b && (!cut || b > cut)) cut = b;
            text(th.text_muted, cut ? cut + 1 : r.path);
            if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", r.path);
        }
        const char* pick = pack     ? "Select Texture Pack Folder"
                           : folder ? (r.path[0] ? "Change folder" : "Select folder")
                                    : (r.path[0] ? "Change file" : "Select file");
        if (ImGui::Button(pick)) pick_mod_feature_resource(m, f.package_id, f.id, r);
        if (!std::strcmp(r.format, "file-or-directory")) {
            ImGui::SameLine();
            if (ImGui::Button("Select folder")) {
                // Works on a copy whose format asks for a directory, so r keeps its own format for
                // the buttons that follow.
                MorvekLauncherCModResource as_folder = r;
                std::snprintf(as_folder.format, sizeof as_folder.format, "%s", "directory");
                pick_mod_feature_resource(m, f.package_id, f.id, as_folder);
            }
        }
        // An empty path is how a selection is cleared. Required resources get no such button, so
        // they can be changed but not emptied here.
        if (!r.required && r.path[0]) {
            ImGui::SameLine();
            if (ImGui::Button("Clear selection")) {
                if (p->feature_resource_set_path(p->user_data, f.package_id, f.id, r.id, ""))
                    std::snprintf(m->mods_message, sizeof m->mods_message,
                                  "%s selection cleared. Changes apply on PLAY.", r.label);
                else mod_note_error(m);
            }
        }
        if (folder && r.path[0]) {
            ImGui::SameLine();
            if (ImGui::Button("Open folder")) mods_open_folder(m, r.label, r.path, imgui_compat::url_opener());
        }
        ImGui::PopID();
        ImGui::Spacing();
    }
}

// Reached only when mods_feature_mode holds, so feature_get is called without a test. The list on
// the left works on the filtered items, while the details on the right ask the provider again by
// index.
void features(LauncherModel* m, const LauncherTheme& th) {
    const MorvekLauncherCModProvider* p = m->mod_provider;
    install_button(m);
    if (ImGui::Button("Disable all")) mods_disable_all(m);
    if (ImGui::IsItemHovered()) ImGui::SetTooltip("Disable every installed mod feature");
    ImGui::SameLine();
    ImGui::SetNextItemWidth(300);
    // Same buffer as the search on the Packages tab, so the query carries over when the tab
    // changes.
    ImGui::InputTextWithHint("##mod_search", "Search features, groups, packages...", m->mods_search,
                             sizeof m->mods_search);
    status_line(m, th);
    ImGui::Spacing();
    const ModFeatureList& list = mods_feature_list(m);
    if (ImGui::BeginChild("##mod_feature_list", ImVec2(330, 0), true)) {
        // Draws one row. The package id and the feature id both go on the ID stack, since two
        // packages may carry features with the same id.
        auto row_of = [&](const ModFeatureListItem& it) {
            const MorvekLauncherCModFeature& f = it.feature;
            ImGui::PushID(f.package_id);
            ImGui::PushID(f.id);
            bool on = f.enabled != 0;
            // on is a local copy; the change itself is left to change_mod_feature, and the box
            // shows whatever the list reports next.
            if (ImGui::Checkbox("##enabled", &on)) change_mod_feature(m, f, on);
            ImGui::SameLine();
            if (f.note_is_diagnostic) {
                text(th.warn, "!");
                if (ImGui::IsItemHovered() && f.note[0]) ImGui::SetTooltip("%s", f.note);
                ImGui::SameLine();
            }
            if (f.channel == 1 || f.channel == 2) {
                text(kind_colour(th, f.channel), kind_badge(f.channel));
                if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s\n%s", kind_title(f.channel), kind_text(f.channel));
                ImGui::SameLine();
            }
            char row[320];
            // The package name gets a second line only when it adds something: a feature
            // "Widescreen" from a package "Widescreen" is drawn as one line. The height stays 44
            // either way, as the clipper below relies on equal rows.
            const bool two = f.package_name[0] && std::strcmp(f.package_name, f.name);
            std::snprintf(row, sizeof row, "%s%s%s", f.name, two ? "\n" : "", two ? f.package_name : "");
            // it.index is the provider's index rather than the position in the filtered list, so
            // the selection survives a search and can be handed straight to feature_get.
            if (ImGui::Selectable(row, it.index == m->selected_feature, 0, ImVec2(0, 44)))
                m->selected_feature = it.index;
            ImGui::PopID();
            ImGui::PopID();
        };
        // Walks runs of neighbours with an equal group: A, A, B gives the runs 0-2 and 2-3. The
        // items must therefore arrive sorted by group, or one group would get two headers. The run
        // always contains item i itself, so the loop moves forward.
        for (size_t i = 0; i < list.items.size();) {
            const std::string group = list.items[i].feature.group;
            size_t end = i;
            while (end < list.items.size() && group == list.items[end].feature.group) ++end;
            ImGui::PushID(group.empty() ? "##general" : group.c_str());
            // Set on every frame while a query is present, so a collapsed group cannot hide a
            // match; it also means groups cannot be folded during a search.
            if (m->mods_search[0]) ImGui::SetNextItemOpen(true, ImGuiCond_Always);
            const bool open =
                ImGui::CollapsingHeader(group.empty() ? "General" : group.c_str(), ImGuiTreeNodeFlags_DefaultOpen);
            if (open) {
                // Rows of one height: only those in view are laid out.
                ImGuiListClipper clip;
                // The clipper counts from 0 within the group, hence the i added to each row: with
                // i = 5, display rows 1 and 2 are items 6 and 7.
                clip.Begin(int(end - i));
                while (clip.Step())
                    for (int r = clip.DisplayStart; r < clip.DisplayEnd; ++r) row_of(list.items[i + size_t(r)]);
            }
            i = end;
            ImGui::PopID();
        }
        if (list.items.empty())
            text(th.text_muted, list.listed ? "No matching features." : "No mod features installed.");
    }
    ImGui::EndChild();
    ImGui::SameLine();
    if (ImGui::BeginChild("##mod_feature_detail", ImVec2(0, 0), true)) {
        MorvekLauncherCModFeature f{};
        // Tests list.listed rather than the filtered items, so a search without matches leaves the
        // selected feature's details in place.
        if (!list.listed || !p->feature_get(p->user_data, m->selected_feature, &f)) {
            text(th.text_muted, "Install or select a feature to configure it.");
        } else {
            text(th.accent2, f.name);
            if (m->info.offer_quick_mods && p->feature_set_quick) {
                bool quick = f.quick != 0;
                if (ImGui::Checkbox("Show in Quick Mods", &quick) &&
                    !p->feature_set_quick(p->user_data, f.package_id, f.id, quick ? 1 : 0))
                    mod_note_error(m);
            }
            if (f.channel == 1 || f.channel == 2) {
                ImGui::SameLine();
                text(kind_colour(th, f.channel), kind_title(f.channel));
            }
            if (f.group[0]) {
                ImGui::SameLine();
                text(th.text_muted, f.group);
            }
            char from[256];
            // Falls back to the package id when there is no name, and adds the space only if a
            // version follows, as in "From Pack 1.2" or "From Pack".
            std::snprintf(from, sizeof from, "From %s%s%s", f.package_name[0] ? f.package_name : f.package_id,
                          f.package_version[0] ? " " : "", f.package_version);
            text(th.text_muted, from);
            if (f.author[0]) author_line(th, f.author, f.author_links, f.author_link_count);
            if (f.source_url[0]) {
                text(th.text_muted, "Source: ");
                ImGui::SameLine(0, 0);
                link(f.source_name[0] ? f.source_name : "Project page", f.source_url);
            }
            if (f.channel == 1 || f.channel == 2) {
                ImGui::PushStyleColor(ImGuiCol_Text, launcher_col(kind_colour(th, f.channel)));
                wrapped(kind_text(f.channel));
                ImGui::PopStyleColor();
                ImGui::Spacing();
            }
            if (f.description[0]) wrapped(f.description);
            ImGui::Spacing();
            if (p->feature_option_get && f.option_count > 0) {
                ImGui::Separator();
                for (int i = 0; i < f.option_count; ++i) {
                    MorvekLauncherCModOption o{};
                    if (!p->feature_option_get(p->user_data, f.package_id, f.id, i, &o)) continue;
                    // Here the model still holds the game's provider, so the widget's calls reach
                    // the feature slots directly, without the adapter that package_options sets
                    // up.
                    launcher_draw_mod_option(m, th, f, o);
                }
            }
            files_section(m, th, f);
            if (f.note[0]) {
                ImGui::Spacing();
                text(f.note_is_diagnostic ? th.warn : th.text_muted, f.note);
            }
            // Both diagnostic slots must exist; with either missing the count is 0 and the
            // Validation heading is not drawn.
            const int nd =
                p->diagnostic_count && p->diagnostic_get ? p->diagnostic_count(p->user_data, f.package_id, f.id) : 0;
            if (nd > 0) {
                ImGui::Spacing();
                text(th.accent, "Validation");
                ImGui::Separator();
                for (int i = 0; i < nd; ++i) {
                    MorvekLauncherCModDiagnostic d{};
                    if (!p->diagnostic_get(p->user_data, f.package_id, f.id, i, &d)) continue;
                    text(d.severity == 2 ? th.warn : th.text_muted, d.message);
                }
            }
        }
    }
    ImGui::EndChild();
}

// What the catalogue could not read, under one header in the warn colour;
// each problem's texts are drawn as text.
void catalog_failures(const LauncherTheme& th, const MorvekLauncherCModProvider* p) {
    // Runs before launcher_page_mods has tested the provider, so a null p has to be handled here.
    if (!p || !p->catalog_failure_count || !p->catalog_failure_get) return;
    const int32_t n = p->catalog_failure_count(p->user_data);
    if (n <= 0) return;
    // ImGui does not display what follows "##"; it only adds to the header's ID.
    const std::string header = mod_catalog_failure_header(n) + "##mod_catalog_failures";
    ImGui::PushStyleColor(ImGuiCol_Text, launcher_col(th.warn));
    const bool open = ImGui::CollapsingHeader(header.c_str());
    // Popped before the body, so the warning colour covers the header alone and each problem below
    // picks its own by severity.
    ImGui::PopStyleColor();
    if (open) {
        for (int32_t i = 0; i < n; ++i) {
            MorvekLauncherCModDiagnostic d{};
            if (!p->catalog_failure_get(p->user_data, i, &d)) continue;
            if (d.resource[0]) text(th.text_muted, d.resource);
            ImGui::PushStyleColor(ImGuiCol_Text, launcher_col(d.severity == 2 ? th.warn : th.text_muted));
            wrapped(d.message);
            ImGui::PopStyleColor();
        }
    }
    ImGui::Spacing();
}

// The queued request opens in the built-in browser once it is free; its
// answer answers the request (the router draws the browser).
void open_pick_in_browser(LauncherModel* m) {
    // A reference to the one shared request, so the tests below see what mods_pick_answer has just
    // changed.
    ModsPick& pk = mods_pick();
    // Another request took the browser over: this one counts as cancelled.
    if (pk.pending && pk.in_browser && !launcher_pick_is_open()) mods_pick_answer(nullptr);
    // While the browser serves someone else the request simply stays pending and is tried again on
    // a later frame.
    if (!pk.pending || pk.in_browser || launcher_pick_is_open()) return;
    // Set before the browser opens, so the next frame neither opens it a second time nor takes the
    // request for a new one.
    pk.in_browser = true;
    LauncherPickRequest r;
    r.kind = pk.folder ? LAUNCHER_PICK_FOLDER : LAUNCHER_PICK_OPEN;
    r.title = pk.title;
    if (!pk.folder) r.patterns = mods_pick_patterns(pk.pattern);
    r.filter_label = pk.description;
    // A null and an empty path both reach the request as null, the same answer as a cancelled one.
    r.done = [](const char* path) { mods_pick_answer(path && *path ? path : nullptr); };
    launcher_pick_open(m, std::move(r));
}

}  // namespace

// f.theme must not be null, as it is dereferenced before any test. While prep_busy is set the page
// draws nothing, and a queued pick waits as well.
void launcher_page_mods(const LauncherPageFrame& f) {
    LauncherModel* m = f.model;
    const LauncherTheme& th = *f.theme;
    if (!m || m->prep_busy) return;
    const MorvekLauncherCModProvider* p = m->mod_provider;
    const bool can_features = mods_feature_mode(p);
    catalog_failures(th, p);
    ImGui::RadioButton("Packages", &m->mods_tab, 0);
    ImGui::SameLine();
    // Disabling the button does not reset mods_tab, which may still be 1 from earlier. The
    // dispatch below therefore tests can_features too and falls back to the packages.
    if (!can_features) ImGui::BeginDisabled();
    ImGui::RadioButton("Features", &m->mods_tab, 1);
    if (!can_features) ImGui::EndDisabled();
    ImGui::Spacing();
    if (!p || !p->package_count || !p->package_get) {
        // No catalogue from the game: the empty list says so; an install
        // still asks the provider, whose refusal the status line shows.
        if (p && p->install) {
            install_button(m);
            // Ends the row that install_button left open with SameLine; without it the text would
            // sit beside the button.
            ImGui::NewLine();
        }
        text(th.text_muted, "No matching packages.");
        status_line(m, th);
    } else if (m->mods_tab == 1 && can_features) {
        features(m, th);
    } else {
        packages(m, th);
    }
    // Comes after the tabs, so a request queued by a button in this frame can open at once.
    open_pick_in_browser(m);
}
