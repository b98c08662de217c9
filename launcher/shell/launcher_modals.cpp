// The launcher's modals. Each opens while its model request is set and
// closes on the first frame it is clear; the buttons answer through the
// model, which clears the request.
#include <imgui.h>

#include "launcher_netplay.h"
#include "launcher_setup.h"
#include "launcher_views.h"

namespace {

constexpr ImGuiWindowFlags kAuto = ImGuiWindowFlags_AlwaysAutoResize;

// With both flags the empty name matches any open popup at any nesting level.
bool any_popup() { return ImGui::IsPopupOpen("", ImGuiPopupFlags_AnyPopupId | ImGuiPopupFlags_AnyPopupLevel); }

// Places the next window's middle on the viewport's middle: a 1280 by 720 viewport at the origin
// gives 640, 360. Applied only as the window appears, so a moved dialog stays where it was put.
void centre_next() {
    const ImGuiViewport* vp = ImGui::GetMainViewport();
    ImGui::SetNextWindowPos(ImVec2(vp->Pos.x + vp->Size.x / 2, vp->Pos.y + vp->Size.y / 2), ImGuiCond_Appearing,
                            ImVec2(0.5f, 0.5f));
}

// Opens `title` while `requested`; true while it is drawn (EndPopup then).
bool begin_modal(const char* title, bool requested, ImGuiWindowFlags flags = kAuto) {
    // Opens and centres once; on later frames the popup is already open and this is skipped.
    if (requested && !ImGui::IsPopupOpen(title)) {
        ImGui::OpenPopup(title);
        centre_next();
    }
    // The null pointer leaves out the close box, so the user has to answer with a button and the
    // model hears of it.
    if (!ImGui::BeginPopupModal(title, nullptr, flags)) return false;
    // BeginPopupModal has returned true here, so EndPopup is owed even though nothing is drawn.
    // The caller gets false and must not call it again.
    if (!requested) {
        ImGui::CloseCurrentPopup();
        ImGui::EndPopup();
        return false;
    }
    return true;
}

// Draws the text unformatted, so a percent sign in a file path is shown as it is and not read as a
// format. The wrap position counts from the window's left side, in pixels.
void wrapped(float at, const char* text) {
    ImGui::PushTextWrapPos(at);
    ImGui::TextUnformatted(text);
    ImGui::PopTextWrapPos();
}

// "Switch BIOS?" and "BIOS not ready to Play": the same dialog with its own texts.
void bios_dialog(LauncherModel* m, const LauncherTheme& th, bool play) {
    // play tells the two dialogs apart: true when Play was held back by the current selection,
    // false when a newly requested BIOS awaits confirmation. Both the texts and the model calls
    // below depend on it, so the two sets of answers must not be mixed.
    const float wrap = play ? 440.0f : 420.0f;
    // Whether the bundled BIOS can be offered decides both the wording and the extra button, so
    // that the text never names a choice that is not there.
    const bool openbios = launcher_model_bundled_bios_offered(m);
    if (play)
        wrapped(wrap, openbios ? "The selected retail BIOS is not compiled into this build. Generate & rebuild with it "
                                 "(same disc and toolchain), switch to OpenBIOS to Play without rebuilding, or cancel "
                                 "and keep the current selection."
                               : "The selected retail BIOS is not compiled into this build. Generate & rebuild with it "
                                 "(same disc and toolchain), or cancel and keep the current selection.");
    else
        wrapped(wrap, openbios ? "This retail BIOS is not compiled into the current build yet. Generate & rebuild will "
                                 "emit its BIOS C and rebuild the game binary with your current disc and toolchain. "
                                 "OpenBIOS switches never need this \xE2\x80\x94 use Use OpenBIOS instead."
                               : "This retail BIOS is not compiled into the current build yet. Generate & rebuild will "
                                 "emit its BIOS C and rebuild the game binary with your current disc and toolchain.");
    ImGui::Dummy(ImVec2(0, 8));
    // Play shows the path already in the settings; a switch shows the requested one, which is kept
    // apart from the settings while it is being confirmed.
    const char* path = play ? m->settings.bios_path : m->bios_requested_path;
    const char* lead = play ? "Current selection:" : "Selected:";
    if (path[0]) {
        ImGui::TextColored(launcher_col(th.text_muted), "%s", lead);
        wrapped(wrap, path);
    } else {
        ImGui::TextColored(launcher_col(th.text_muted), "%s OpenBIOS", lead);
    }
    // An optional message from the model, drawn with a format of "%s" so that its own characters
    // are not interpreted.
    if (m->bios_message[0]) {
        ImGui::Dummy(ImVec2(0, 6));
        ImGui::PushTextWrapPos(wrap);
        ImGui::TextColored(launcher_col(th.warn), "%s", m->bios_message);
        ImGui::PopTextWrapPos();
    }
    ImGui::Dummy(ImVec2(0, 12));
    // A game that prepares BIOS images does it here; generating needs the
    // game's own hooks, which this build has not: that button explains itself.
    if (const char* prepare = launcher_model_bios_prepare_button(m)) {
        if (ImGui::Button(prepare, ImVec2(200, 32))) {
            if (play) launcher_model_bios_play_generate(m);
            else launcher_model_bios_confirm_accept(m);
        }
    } else {
        // The button stays visible but dead, so the tooltip below has something to explain itself
        // on.
        ImGui::BeginDisabled();
        ImGui::Button("Generate & rebuild\xE2\x80\xA6", ImVec2(200, 32));
        ImGui::EndDisabled();
    }
    // Refers to the button drawn last, so it must come before the next one is added. The flag is
    // needed because a disabled item reports no hover otherwise.
    if (!launcher_model_bios_prepare_button(m) && ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled))
        ImGui::SetTooltip("%s", !m->image_path[0] ? "Select a disc image first"
                                                  : "Generate is unavailable (project/SDK not found).\nLaunch from "
                                                    "Vindo Launcher, or run the game from its source tree "
                                                    "(src/current).");
    if (openbios) {
        ImGui::SameLine();
        if (ImGui::Button("Use OpenBIOS", ImVec2(130, 32))) {
            // The comma keeps both calls under the else: the pending confirmation is cancelled
            // first and the new choice is requested after it. Split into two statements without
            // braces, the request would run in the play dialog as well.
            if (play) launcher_model_bios_play_use_openbios(m);
            else launcher_model_bios_confirm_cancel(m), launcher_model_request_bios_path(m, "");
        }
    }
    ImGui::SameLine();
    if (ImGui::Button("Cancel", ImVec2(100, 32))) {
        if (play) launcher_model_bios_play_cancel(m);
        else launcher_model_bios_confirm_cancel(m);
    }
}

// Shows the slow-PC warning until it is answered. Unlike the other modals it has no request flag
// to open it: it waits for a frame with no other dialog, and only the dismissed flag ends it.
void perf_warning(LauncherModel* m, const LauncherTheme& th) {
    if (m->perf_warning_dismissed || m->perf_warning_absent) return;
    const char* id = "##perf_warning";
    // The other dialogs are checked only before opening. Once open, this popup would itself count
    // in any_popup(), and the check would stop it from being drawn.
    if (!ImGui::IsPopupOpen(id)) {
        // Never over another dialog.
        if (m->bios_confirm_pending || m->bios_play_prompt_open || m->prep_busy || any_popup()) return;
        ImGui::OpenPopup(id);
        centre_next();
    }
    if (!ImGui::BeginPopupModal(id, nullptr, kAuto | ImGuiWindowFlags_NoTitleBar)) return;
    ImGui::PushTextWrapPos(480);
    // A missing or empty title falls back to a general one.
    const char* title = m->perf_warning_title;
    ImGui::TextColored(launcher_col(th.warn), "%s", title && *title ? title : "This PC may be too slow");
    ImGui::Dummy(ImVec2(0, 6));
    ImGui::TextUnformatted(m->perf_warning_text);
    ImGui::PopTextWrapPos();
    ImGui::Dummy(ImVec2(0, 12));
    // Offered only if the host supplied a callback, since the tick is passed on through nothing
    // else here.
    if (m->info.perf_warning_dismiss)
        ImGui::Checkbox("Don't show this again##perf_warning", &m->perf_warning_dont_show);
    ImGui::Dummy(ImVec2(0, 6));
    const bool ok = ImGui::Button("OK##perf_warning", ImVec2(120, 32));
    // Escape answers like OK; the false argument ignores key repeat, so a held key counts once.
    if (ok || ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Escape), false)) {
        // The callback runs only for a ticked box, while the dismissed flag is set either way. A
        // plain OK thus hides the warning for this model alone.
        if (m->perf_warning_dont_show && m->info.perf_warning_dismiss) m->info.perf_warning_dismiss();
        m->perf_warning_dismissed = true;
        ImGui::CloseCurrentPopup();
    }
    ImGui::EndPopup();
}

}  // namespace

// Draws whichever dialogs are due, once per frame. The BIOS dialogs come before the performance
// warning, so that one opened in this frame already holds it back. EndPopup belongs inside each
// if, because begin_modal has closed the popup itself when it returns false.
void launcher_draw_modals(LauncherModel* m, const LauncherTheme& th) {
    if (begin_modal("Switch BIOS?", m->bios_confirm_pending)) {
        bios_dialog(m, th, false);
        ImGui::EndPopup();
    }
    if (begin_modal("BIOS not ready to Play", m->bios_play_prompt_open)) {
        bios_dialog(m, th, true);
        ImGui::EndPopup();
    }
    perf_warning(m, th);
    launcher_draw_netplay_modals(m, th);
    if (begin_modal("Skip the launcher on boot?", m->skip_confirm_open)) {
        // The wrap width follows the font: at a size of 16 the text breaks at 448 pixels, so the
        // line length stays about the same when the interface is scaled.
        wrapped(ImGui::GetFontSize() * 28,
                "The launcher will no longer appear - the game boots straight in. Run with \"--launcher\" to bring "
                "it back.");
        ImGui::Spacing();
        // Neither button closes the popup here; it goes once the model's flag is seen clear, so
        // the model alone decides when the dialog ends.
        if (ImGui::Button("Cancel", ImVec2(120, 0))) launcher_model_skip_cancel(m);
        ImGui::SameLine();
        if (ImGui::Button("Skip on Boot", ImVec2(140, 0))) launcher_model_skip_confirm(m);
        ImGui::EndPopup();
    }
    if (begin_modal("Optimize FMV Playback?", m->pgo_confirm_open)) {
        wrapped(ImGui::GetFontSize() * 28,
                "The launcher closes, a training build plays the intro FMV on this PC (about three minutes), then "
                "the game is rebuilt with what it learned and starts again. Your disc, BIOS and settings carry over.");
        ImGui::Spacing();
        if (ImGui::Button("Cancel", ImVec2(120, 0))) launcher_model_pgo_confirm_cancel(m);
        ImGui::SameLine();
        // Hands the decision to the model; nothing is started from the drawing code itself.
        if (ImGui::Button("Optimize", ImVec2(140, 0))) launcher_model_pgo_confirm_accept(m);
        ImGui::EndPopup();
    }
    if (begin_modal("Restore default settings?", m->restore_confirm_open)) {
        wrapped(ImGui::GetFontSize() * 28,
                "This resets display, audio, controller, and launcher choices. Your selected ROM, SRAM, and save "
                "states are not changed.");
        ImGui::Spacing();
        if (ImGui::Button("Cancel", ImVec2(120, 0))) launcher_model_cancel_restore_defaults(m);
        ImGui::SameLine();
        // The settings are reset only through this call; Cancel goes to the model too, as the
        // request would otherwise stay set and the dialog stay open.
        if (ImGui::Button("Restore Defaults", ImVec2(150, 0))) launcher_model_restore_defaults(m);
        ImGui::EndPopup();
    }
}
