// The System card's BIOS row: the chosen image (or the built-in one), Browse
// through the built-in browser, and the switch back to OpenBIOS; or, when a
// host program registered controls of its own, its folder fields instead.
#include <imgui.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "launcher_builtin_picker.h"
#include "launcher_home.h"
#include "launcher_setup.h"
#include "launcher_views.h"

LauncherPickRequest launcher_bios_pick_request(const LauncherModel* m, const char* title) {
    LauncherPickRequest r;
    r.title = title && *title ? title : "Select BIOS file";
    const MorvekLauncherCGameInfo* g = m ? &m->info : nullptr;
    if (g && g->bios_patterns && g->bios_pattern_count > 0) {
        for (int32_t i = 0; i < g->bios_pattern_count; ++i)
            if (g->bios_patterns[i]) r.patterns.emplace_back(g->bios_patterns[i]);
        r.filter_label = g->bios_picker_label && *g->bios_picker_label ? g->bios_picker_label : "BIOS image";
    } else {
        r.patterns = {"*.bin", "*.rom"};
        r.filter_label = "BIOS image";  // the browser adds "(.bin, .rom)"
    }
    if (m && m->settings.bios_path[0]) r.start_path = m->settings.bios_path;
    return r;
}

void launcher_request_bios_picker(LauncherModel* m, const char* title) {
    LauncherPickRequest r = launcher_bios_pick_request(m, title);
    r.done = [m](const char* path) {
        if (path) launcher_model_request_bios_path(m, path);
    };
    launcher_pick_open(m, std::move(r));
}

namespace {

const MorvekLauncherCHostControls* g_host_controls = nullptr;

// The host's answer to a changed field may name the image to select.
void host_field_changed(LauncherModel* m, const MorvekLauncherCHostControls* hc, int32_t i) {
    if (!hc->on_field_changed) return;
    const char* image = hc->on_field_changed(hc->user_data, i);
    if (image && *image) launcher_model_set_rom(m, image);
}

// The host's heading, note and folder fields, in place of the BIOS row.
void draw_host_system(LauncherModel* m) {
    const MorvekLauncherCHostControls* hc = g_host_controls;
    if (hc->heading) ImGui::TextUnformatted(hc->heading);
    if (hc->note) {
        ImGui::PushTextWrapPos(0);
        ImGui::TextUnformatted(hc->note);
        ImGui::PopTextWrapPos();
    }
    for (int32_t i = 0; i < hc->field_count && i < 16; ++i) {
        MorvekLauncherCHostField& f = hc->fields[i];
        if (!f.label || !f.buffer || f.buffer_size < 2 || f.buffer_size > 65536) continue;
        ImGui::PushID(i);
        if (f.help) {
            ImGui::PushTextWrapPos(0);
            ImGui::TextUnformatted(f.help);
            ImGui::PopTextWrapPos();
        }
        if (f.read_only) ImGui::BeginDisabled();
        if (ImGui::InputText(f.label, f.buffer, size_t(f.buffer_size), ImGuiInputTextFlags_EnterReturnsTrue))
            host_field_changed(m, hc, i);
        if (ImGui::Button("Choose folder")) {
            LauncherPickRequest r;
            r.kind = LAUNCHER_PICK_FOLDER;
            r.title = f.label;
            r.start_path = f.buffer;
            r.done = [m, hc, i](const char* path) {
                MorvekLauncherCHostField& field = hc->fields[i];
                if (!path || std::strlen(path) >= field.buffer_size) return;
                std::memcpy(field.buffer, path, std::strlen(path) + 1);
                host_field_changed(m, hc, i);
            };
            launcher_pick_open(m, std::move(r));
        }
        if (f.read_only) ImGui::EndDisabled();
        ImGui::PopID();
    }
}

}  // namespace

void morvek_launcher_set_host_controls(const MorvekLauncherCHostControls* controls) { g_host_controls = controls; }

bool launcher_host_input_offered() {
    return g_host_controls && g_host_controls->read_input && g_host_controls->write_input;
}

MorvekLauncherCHostInput launcher_host_input() {
    MorvekLauncherCHostInput in;
    std::memset(&in, 0, sizeof in);
    if (!launcher_host_input_offered()) return in;
    const MorvekLauncherCHostControls* hc = g_host_controls;
    if (!hc->read_input(hc->user_data, &in)) std::memset(&in, 0, sizeof in);
    in.guid[sizeof in.guid - 1] = in.path[sizeof in.path - 1] = in.name[sizeof in.name - 1] = 0;
    if (in.kind == 0 || in.kind == 2) {
        MorvekLauncherCHostInput keyboard = in;
        keyboard.kind = 1;
        if (hc->write_input(hc->user_data, &keyboard)) in = keyboard;
    }
    return in;
}

const char* launcher_host_source_label(const MorvekLauncherCHostInput& in) {
    if (in.kind == 4) return in.name[0] ? in.name : "Selected controller";
    return in.kind == 3 ? "None" : "Keyboard";
}

bool launcher_host_selected_pad_live(const MorvekLauncherCHostInput& in, const LauncherPadSnapshot* pads,
                                     int pad_count) {
    if (in.kind != 4) return in.kind != 3;
    for (int i = 0; pads && i < pad_count; ++i)
        if (in.guid[0] && !std::strcmp(pads[i].guid, in.guid)) return true;
    return false;
}

bool launcher_host_choose_input(const MorvekLauncherCHostInput& in) {
    return launcher_host_input_offered() && g_host_controls->write_input(g_host_controls->user_data, &in) != 0;
}

void launcher_draw_system_controls(LauncherModel* m, const LauncherTheme& th) {
    if (g_host_controls && g_host_controls->field_count > 0) return draw_host_system(m);
    ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(14, 8));
    ImGui::AlignTextToFramePadding();
    ImGui::TextUnformatted("BIOS");
    ImGui::SameLine(0, 12);
    const float control_x = ImGui::GetCursorPosX();
    const float avail = ImGui::GetContentRegionAvail().x;
    const float text_w = std::max(50.0f, avail - 96 - float(th.inset));
    const bool chosen = m->settings.bios_path[0] != 0;
    const std::string shown = chosen                                   ? m->settings.bios_path
                              : launcher_model_bundled_bios_offered(m) ? "OpenBIOS"
                                                                       : "(none selected)";
    const std::string elided =
        launcher_elide_left(shown, text_w, [](const std::string& s) { return ImGui::CalcTextSize(s.c_str()).x; });
    ImGui::AlignTextToFramePadding();
    ImGui::TextColored(launcher_col(chosen ? th.text : th.text_muted), "%s", elided.c_str());
    if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", shown.c_str());
    ImGui::SameLine(control_x + avail - 96);
    if (ImGui::Button("Browse##system_bios", ImVec2(96, 34))) launcher_request_bios_picker(m, "Select BIOS file");
    if (launcher_model_bundled_bios_offered(m)) {
        ImGui::SetCursorPosX(control_x);
        if (!chosen) ImGui::BeginDisabled();
        if (ImGui::Button("Use OpenBIOS", ImVec2(0, 34))) launcher_model_request_bios_path(m, "");
        if (!chosen) ImGui::EndDisabled();
        if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled))
            ImGui::SetTooltip("%s",
                              chosen ? "Switch to bundled OpenBIOS (no rebuild)." : "OpenBIOS is already selected.");
    }
    if (m->info.pgo_optimize) {
        // The project's rebuild trained on this machine; it only asks here.
        ImGui::Dummy(ImVec2(0, 14));
        ImGui::PushTextWrapPos(0);
        ImGui::TextColored(launcher_col(th.text_muted), "%s",
                           "Train this PC on the intro FMV, then rebuild with profile-guided optimization. Safe for "
                           "rollback netplay - each peer may optimize independently.");
        ImGui::PopTextWrapPos();
        ImGui::Dummy(ImVec2(0, 8));
        const bool image = m->image_path[0] && std::strcmp(m->image_size_text, "--") != 0;
        const bool enabled = image && !m->prep_busy;
        if (!enabled) ImGui::BeginDisabled();
        if (ImGui::Button("Optimize FMV Playback", ImVec2(0, 34))) launcher_model_request_pgo_optimize(m);
        if (!enabled) ImGui::EndDisabled();
        if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled))
            ImGui::SetTooltip("%s", enabled ? "Instrument → play intro (~3 min) → rebuild with PGO. Uses existing "
                                              "generated C (no setup wizard)."
                                    : m->prep_busy ? "A build job is already running."
                                                   : "Select a disc image first.");
    }
    ImGui::PopStyleVar();
    if (m->bios_message[0]) {
        ImGui::PushTextWrapPos(0);
        const bool ok = m->bios_usable && !m->bios_request_refused;
        ImGui::TextColored(launcher_col(ok ? th.text_muted : th.warn), "%s", m->bios_message);
        ImGui::PopTextWrapPos();
    }
}
