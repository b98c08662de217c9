// The controller page's motion section (gyro sensitivity and a live meter
// of what the pad's gyroscope would steer) and the 3D camera keys a camera
// mod listens to. Both are for player 1 only.
#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "launcher_binds.h"
#include "launcher_capture.h"
#include "launcher_page_controls.h"
#include "launcher_views.h"

// Only computes and draws nothing. A null model gives the default caption, zeros and no sensor.
// The caption may borrow the pad's name, so use the result while the snapshots are still alive.
LauncherGyroMeter launcher_gyro_meter(const LauncherModel* m, const LauncherPadSnapshot* pads, int pad_count) {
    LauncherGyroMeter g{"No gyro controller detected", 0, 0, 0, false};
    if (!m) return g;
    const LauncherPlayer& p1 = m->players[0];
    if (p1.source_kind == LAUNCHER_SOURCE_GAMEPAD && pads && pad_count > 0) {
        const LauncherPadSnapshot* found = nullptr;
        for (int i = 0; i < pad_count && !found; ++i) {
            // A known instance is matched by instance alone, with no second try by GUID. Otherwise
            // the GUID decides, and it must not be empty, or a pad without one could match a
            // player who has none. The first match wins.
            const bool known = p1.source_instance_plus1 > 0;
            if (known ? pads[i].instance == p1.source_instance
                      : p1.source_guid[0] && !std::strcmp(pads[i].guid, p1.source_guid))
                found = &pads[i];
        }
        if (found && found->has_gyro) {
            g.caption = found->name;
            g.rate = found->gyro;
            g.sensor = true;
        } else if (found) {
            g.caption = "Selected controller has no gyro sensor";
        }
    }
    const float sens = m->settings.gyro_sensitivity;
    // The sign is flipped, so a positive rate steers negative. A rate of 2 at sensitivity 1.5
    // gives -384, a fraction of -0.25; a rate of -10 at 4 would give 5120 and is held at 1536.
    g.output = std::clamp(-128.0f * g.rate * sens, -1536.0f, 1536.0f);
    // NaN passes through clamp, since its comparisons are all false. It must become 0 before the
    // fraction is taken, or it would reach the drawing coordinates.
    if (std::isnan(g.output)) g.output = 0;
    g.fraction = g.output / 1536.0f;
    return g;
}

void launcher_draw_motion_section(LauncherModel* m, const LauncherTheme& th, int player,
                                  const LauncherPadSnapshot* pads, int pad_count) {
    if (!m || !m->info.offer_gyro || player != 0) return;
    ImGui::TextColored(launcher_col(th.accent2), "MOTION");
    ImGui::TextColored(launcher_col(th.text_muted), "Gyro sensitivity");
    ImGui::SameLine(160);
    ImGui::SetNextItemWidth(200);
    // The slider works on a copy; a change is stored through the model's setter, and the meter
    // below then reads the model again.
    float sens = m->settings.gyro_sensitivity;
    if (ImGui::SliderFloat("##gyrosens", &sens, 0.25f, 4.0f, "%.2fx")) launcher_model_set_gyro_sensitivity(m, sens);
    const LauncherGyroMeter g = launcher_gyro_meter(m, pads, pad_count);
    ImGui::Spacing();
    ImGui::TextUnformatted(g.caption);
    const float w = std::min(ImGui::GetContentRegionAvail().x, 360.0f), h = 26;
    const ImVec2 a = ImGui::GetCursorScreenPos();
    // Draw list calls do not move the layout cursor, so this invisible item reserves the meter's
    // space. The corner is read before it, because the cursor has moved on afterwards.
    ImGui::InvisibleButton("##gyro_meter", ImVec2(w, h));
    ImDrawList* dl = ImGui::GetWindowDrawList();
    const ImVec2 b(a.x + w, a.y + h);
    const float r = th.radius_control, cx = a.x + w * 0.5f;
    dl->AddRectFilled(a, b, ImGui::GetColorU32(launcher_col(th.control)), r);
    dl->AddRect(a, b, ImGui::GetColorU32(launcher_col(th.border)), r, 0, 1.0f);
    // Five ticks, 0.2 of the width apart: at 360 pixels they stand 72 and 144 to each side of the
    // centre, and full output at 180 lies on the edge.
    for (int i = -2; i <= 2; ++i) {
        const float x = cx + float(i) * w * 0.2f;
        dl->AddLine(ImVec2(x, a.y + 7), ImVec2(x, b.y - 7),
                    ImGui::GetColorU32(launcher_col(i == 0 ? th.text_muted : th.border)), i == 0 ? 2.0f : 1.0f);
    }
    // Half the width stands for full output, so a fraction of -0.25 at 360 pixels ends 45 to the
    // left of centre. The bar's corners go through min and max because a negative end lies left of
    // cx.
    const float end = cx + w * g.fraction * 0.5f;
    if (g.fraction != 0)
        dl->AddRectFilled(ImVec2(std::min(cx, end), a.y + 9), ImVec2(std::max(cx, end), b.y - 9),
                          ImGui::GetColorU32(launcher_col(th.accent)), 3.0f);
    // The needle is drawn even at zero, and its colour tells a resting sensor from a missing one.
    dl->AddLine(ImVec2(end, a.y + 3), ImVec2(end, b.y - 3),
                ImGui::GetColorU32(launcher_col(g.sensor ? th.good : th.warn)), 3.0f);
    ImGui::Text("Output %+.0f / 1536   Sensor %+.2f rad/s", double(g.output), double(g.rate));
    ImGui::PushStyleColor(ImGuiCol_Text, launcher_col(th.text_muted));
    ImGui::TextWrapped(
        "A compatible controller motion sensor is used automatically. Mouse drag remains available as a fallback.");
    ImGui::PopStyleColor();
}

// Returns the provider's index of the first feature that is both enabled and marked camera, or -1
// when there is none or the slots are missing.
int launcher_camera_feature(const LauncherModel* m) {
    const MorvekLauncherCModProvider* p = m ? m->mod_provider : nullptr;
    if (!p || !p->feature_count || !p->feature_get) return -1;
    const int n = p->feature_count(p->user_data);
    for (int i = 0; i < n; ++i) {
        MorvekLauncherCModFeature f{};
        if (p->feature_get(p->user_data, i, &f) && f.enabled && f.camera) return i;
    }
    return -1;
}

void launcher_draw_camera_section(LauncherModel* m, const LauncherTheme& th, int player) {
    if (!m || player != 0 || launcher_camera_feature(m) < 0) return;
    // Indexed by the same number as nes_camera_cell and the capture index, so the order must stay
    // in step with both. A name left out would leave a null pointer at the end.
    static const char* const kActions[LAUNCHER_NES_CAMERA_KEYS] = {
        "Look up", "Look down", "Look left",       "Look right",     "Roll left",  "Roll right",
        "Zoom in", "Zoom out",  "Sprites smaller", "Sprites larger", "Reset view", "Toggle Voxel 3D"};
    static const char* const kPadDefaults[LAUNCHER_NES_CAMERA_KEYS] = {"Right stick up",
                                                                       "Right stick down",
                                                                       "Right stick left",
                                                                       "Right stick right",
                                                                       "-",
                                                                       "-",
                                                                       "-",
                                                                       "-",
                                                                       "-",
                                                                       "-",
                                                                       "-",
                                                                       "-"};
    // Comes before the table, which reads the cell texts from the model.
    launcher_binds_refresh_camera(m);
    ImGui::TextColored(launcher_col(th.accent2), "3D CAMERA");
    ImGui::TextColored(launcher_col(th.text_muted),
                       "Active while the enabled Voxel mod is running. Right-stick look is the gamepad default; "
                       "keyboard actions use the numpad.");
    const LauncherCaptureState& c = m->capture;
    if (ImGui::BeginTable("camera_binds", 3, ImGuiTableFlags_RowBg)) {
        ImGui::TableSetupColumn("Action", ImGuiTableColumnFlags_WidthStretch, 1.2f);
        ImGui::TableSetupColumn("Keyboard", ImGuiTableColumnFlags_WidthStretch, 1.0f);
        ImGui::TableSetupColumn("Gamepad default", ImGuiTableColumnFlags_WidthStretch, 1.0f);
        ImGui::TableHeadersRow();
        for (int j = 0; j < LAUNCHER_NES_CAMERA_KEYS; ++j) {
            ImGui::PushID(j);
            ImGui::TableNextRow();
            ImGui::TableNextColumn();
            ImGui::TextUnformatted(kActions[j]);
            ImGui::TableNextColumn();
            // Decided once per row. The button may start a capture and change c, which refers to
            // the live state; testing it again for the pop could leave the style stack unbalanced.
            const bool listening = c.camera_active && c.camera_index == j;
            if (listening) ImGui::PushStyleColor(ImGuiCol_Button, launcher_col(th.accent));
            if (ImGui::Button(listening ? "[ press a key... ]" : m->nes_camera_cell[j], ImVec2(-1, 0)))
                launcher_model_begin_camera_capture(m, j);
            if (listening) ImGui::PopStyleColor();
            ImGui::TableNextColumn();
            ImGui::TextColored(launcher_col(th.text_muted), "%s", kPadDefaults[j]);
            ImGui::PopID();
        }
        ImGui::EndTable();
    }
    if (ImGui::Button("Reset Camera Bindings")) launcher_binds_reset_camera(m);
    // Reads the live capture state again, so a capture begun by a button above can show its hint
    // in the same frame.
    if (c.camera_active) ImGui::TextColored(launcher_col(th.warn), "Listening... (Esc cancels, Backspace unbinds)");
}
