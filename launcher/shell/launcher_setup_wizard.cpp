// "First-run setup": the BIOS (optional while OpenBIOS is offered), the disc
// image with its verdict, the game's conversion step, and the way on to the
// launcher; "Setup progress" takes its place while a job runs. The built-in
// browser opens inside it.
#include <imgui.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "launcher_builtin_picker.h"
#include "launcher_home.h"
#include "launcher_setup.h"
#include "launcher_views.h"
#include "psx_host_options.h"

namespace {

// Widths are measured in the font that is current at the call, so use it only between ImGui frame
// calls and with the font the text is drawn in.
std::string elided(const std::string& text, float width) {
    return launcher_elide_left(text, width, [](const std::string& s) { return ImGui::CalcTextSize(s.c_str()).x; });
}

void status_word(const LauncherTheme& th, bool ok) {
    // Lowers the text to the middle line of a framed item, so the word lines up with the Browse
    // button on its row.
    ImGui::AlignTextToFramePadding();
    ImGui::TextColored(launcher_col(ok ? th.good : th.warn), "%s", ok ? "OK" : "Needed");
    // Leaves the cursor on the same row: the caller is expected to draw the path next.
    ImGui::SameLine(0, 10);
}

void pick_image(LauncherModel* m) {
    LauncherPickRequest r;
    r.title = "Select disc image";
    r.patterns = {"*.cue", "*.bin", "*.iso", "*.chd", "*.car"};
    r.filter_label = "PS1 disc image";
    r.start_path = m->image_path;
    if (r.start_path.empty())
        if (const char* hint = psx_host_option("MORVEK_DISC_HINT")) r.start_path = hint;
    // The answer can come many frames later, so the model pointer is captured by value and the
    // model has to outlive the picker. A null or empty path leaves the image as it was.
    r.done = [m](const char* path) {
        if (path && *path) launcher_model_set_rom(m, path);
    };
    launcher_pick_open(m, std::move(r));
}

// A set's discs: one row each with its file (or the name to look for) and
// Browse; "Find other discs" fills the rest from the one picked.
void disc_rows(LauncherModel* m, const LauncherTheme& th) {
    // Both are read once for the frame. Discs located by the button below show up in the rows and
    // the count on the next one.
    const int32_t n = m->disc_count, ready = launcher_model_discs_ready_count(m);
    ImGui::Text("2. Disc images (%d)", n);
    ImGui::TextColored(launcher_col(ready < n ? th.warn : th.good), "%d of %d located", ready, n);
    ImGui::SameLine();
    ImGui::TextColored(launcher_col(th.text_muted), "- all discs are required.");
    const ImGuiStyle& st = ImGui::GetStyle();
    // Room for exactly n rows plus the padding above and below, so three discs need no scrolling
    // inside the box.
    ImGui::BeginChild("##setup_discs", ImVec2(0, st.WindowPadding.y * 2 + ImGui::GetFrameHeightWithSpacing() * n), true,
                      ImGuiWindowFlags_NoScrollbar);
    for (int32_t i = 0; i < n; ++i) {
        // Every row has a button labelled "Browse". The row number keeps their ImGui ids apart;
        // without it they would clash.
        ImGui::PushID(i);
        ImGui::AlignTextToFramePadding();
        ImGui::TextColored(launcher_col(th.text), "%s", launcher_model_disc_label(m, i).c_str());
        ImGui::SameLine(72);
        // What is left after the 88 wide button and a gap of 12: with 500 available, the name may
        // take 400.
        const float room = ImGui::GetContentRegionAvail().x - 88 - 12;
        if (launcher_model_disc_ready(m, i)) {
            const char* path = launcher_model_disc_path(m, i);
            ImGui::TextColored(launcher_col(th.text), "%s", elided(path, room).c_str());
            // Refers to the item drawn last, so it must follow the text directly. The tooltip
            // gives the path in full where the row shows it shortened.
            if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", path);
        } else if (const std::string name = launcher_model_disc_suggested_name(m, i); !name.empty()) {
            ImGui::TextColored(launcher_col(th.text_muted), "%s", elided(name, room).c_str());
            if (ImGui::IsItemHovered()) ImGui::SetTooltip("Look for a file named:\n%s", name.c_str());
        } else {
            ImGui::TextColored(launcher_col(th.text_muted), "(not selected)");
        }
        // Placed from the right edge, so the buttons form a column whatever the length of the
        // names.
        ImGui::SameLine(ImGui::GetWindowContentRegionMax().x - 88);
        if (ImGui::Button("Browse", ImVec2(88, 0))) {
            LauncherPickRequest r;
            r.title = "Select " + launcher_model_disc_label(m, i) + " (.cue/.bin/.car/.chd)";
            r.patterns = {"*.cue", "*.bin", "*.img", "*.iso", "*.car", "*.chd"};
            r.filter_label = "Disc image (.cue .bin .img .iso .car .chd)";
            if (const char* hint = psx_host_option("MORVEK_DISC_HINT")) r.start_path = hint;
            // The row number is captured by value as well: the loop is long over when the picker
            // answers.
            r.done = [m, i](const char* path) {
                if (path && *path) launcher_model_set_disc_path(m, i, path);
            };
            launcher_pick_open(m, std::move(r));
        }
        ImGui::PopID();
    }
    ImGui::EndChild();
    // Needs one disc to search from and one still to find. In a set of three it is open with 1 or
    // 2 ready and greyed with 0 or 3.
    const bool can_find = ready >= 1 && ready < n;
    if (!can_find) ImGui::BeginDisabled();
    if (ImGui::Button("Find other discs", ImVec2(150, 28))) {
        const int32_t found = launcher_model_autofill_sibling_discs(m);
        if (found > 0) {
            // Borrows the jobs' status line, which the wizard draws near its bottom, so the result
            // shows there in the same frame.
            std::snprintf(m->prep_status, sizeof m->prep_status, "Located %d more disc image(s).", found);
            launcher_model_remember_disc(m);
        } else {
            std::snprintf(m->prep_status, sizeof m->prep_status, "%s",
                          "No sibling disc images found next to the one you picked -- browse for them.");
        }
        std::fprintf(stderr, "[launcher] setup: %s\n", m->prep_status);
    }
    // Tests the same constant as the matching Begin, so the pair stays balanced even though the
    // search may have changed how many discs are ready.
    if (!can_find) ImGui::EndDisabled();
    // ImGui does not report a disabled item as hovered without this flag. The hint is for the
    // empty set only; with all discs located there is nothing to explain.
    if (!can_find && ready == 0 && ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled))
        ImGui::SetTooltip("Pick one disc first, then this looks for the rest.");
}

void progress_modal(LauncherModel* m, const LauncherTheme& th) {
    ImGui::OpenPopup("Setup progress");
    const ImGuiViewport* vp = ImGui::GetMainViewport();
    ImGui::SetNextWindowPos(ImVec2(vp->Pos.x + vp->Size.x / 2, vp->Pos.y + vp->Size.y / 2), ImGuiCond_Always,
                            ImVec2(0.5f, 0.5f));
    ImGui::SetNextWindowSize(ImVec2(480, 0));
    // On false the popup was not begun, and EndPopup() must not be called.
    if (!ImGui::BeginPopupModal("Setup progress", nullptr, ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoResize)) return;
    if (m->prep_title[0]) ImGui::TextColored(launcher_col(th.accent), "%s", m->prep_title);
    ImGui::PushTextWrapPos(0);
    ImGui::TextUnformatted(m->prep_status[0] ? m->prep_status : "Working…");
    ImGui::PopTextWrapPos();
    ImGui::Dummy(ImVec2(0, 6));
    // A known fraction fills the bar; an unknown one runs the spinner across it.
    const float f = m->prep_progress >= 0.0f ? m->prep_progress : m->prep_spinner;
    ImGui::ProgressBar(f, ImVec2(-1, 10), "");
    // Only a conversion can be stopped; the row stays for every job, so the
    // modal keeps its size.
    ImGui::Dummy(ImVec2(0, 6));
    // Read once, before the button. Pressing Cancel makes the answer false at once, and asking
    // again for EndDisabled() would unbalance the pair.
    const bool can_cancel = launcher_model_prepare_cancellable(m);
    if (!can_cancel) ImGui::BeginDisabled();
    if (ImGui::Button("Cancel##prep_cancel", ImVec2(110, 30))) launcher_model_cancel_prepare(m);
    if (!can_cancel) ImGui::EndDisabled();
    ImGui::EndPopup();
}

}  // namespace

// Has to be called every frame, even with the wizard closed, because the poll that ends a job is
// called from here. One of three things follows: the progress window, nothing, or the wizard with
// either the file browser or its own rows inside.
void launcher_draw_setup_wizard(LauncherModel* m, const LauncherTheme& th) {
    if (!m) return;
    // Comes before the prep_busy test, so the frame that finds a job finished already draws the
    // wizard with its outcome.
    launcher_model_poll_prepare_disc(m);
    // Opened once, when the window first shows and setup is wanted.
    if (!m->setup_wizard_checked) {
        m->setup_wizard_checked = true;
        if (launcher_model_setup_required(m)) m->setup_wizard_open = true;
    }
    // A running job hides the wizard but leaves setup_wizard_open alone, so the wizard returns by
    // itself afterwards.
    if (m->prep_busy) return progress_modal(m, th);
    if (!m->setup_wizard_open || !m->info.setup_flow) return;
    ImGui::OpenPopup("First-run setup");
    const ImGuiViewport* vp = ImGui::GetMainViewport();
    // Centred across and held at the top: its rows keep their places as it grows.
    ImGui::SetNextWindowPos(ImVec2(vp->Pos.x + vp->Size.x / 2, vp->Pos.y + 100), ImGuiCond_Always, ImVec2(0.5f, 0.0f));
    // Equal minimum and maximum fix the width at 640. The height follows the rows up to 92 percent
    // of the window, 920 of 1000, and scrolls beyond that.
    ImGui::SetNextWindowSizeConstraints(ImVec2(640, 0), ImVec2(640, vp->Size.y * 0.92f));
    if (!ImGui::BeginPopupModal("First-run setup", nullptr,
                                ImGuiWindowFlags_NoMove | ImGuiWindowFlags_AlwaysAutoResize))
        return;
    // Its file choices open inside it.
    if (launcher_pick_is_open()) {
        launcher_pick_draw(th);
        // This early way out needs its own EndPopup(), since the popup has been begun. It lies
        // before the wrap position is pushed, so there is nothing to pop.
        ImGui::EndPopup();
        return;
    }
    const char* title = m->info.title && *m->info.title ? m->info.title : "this game";
    // Holds for all the rows below and is popped just before EndPopup(). A new early return in
    // between has to pop it too.
    ImGui::PushTextWrapPos(ImGui::GetContentRegionMax().x);
    ImGui::TextColored(launcher_col(th.accent), "Setup required");
    ImGui::TextColored(launcher_col(th.text_muted), "%s needs a Disc to launch. You must legally own the dumps.",
                       title);
    ImGui::Dummy(ImVec2(0, 10));
    // 1. The BIOS, optional while OpenBIOS is offered.
    const bool open_bios = launcher_model_bundled_bios_offered(m);
    ImGui::TextUnformatted(open_bios ? "1. PlayStation BIOS (optional)" : "1. PlayStation BIOS");
    ImGui::TextColored(launcher_col(th.text_muted), "%s",
                       open_bios ? "Optional — OpenBIOS is used unless you browse for a retail dump (exactly 512 KB)."
                                 : "This build needs a PlayStation BIOS image (exactly 512 KB). Select your own dump.");
    const bool bios_chosen = m->settings.bios_path[0] != 0;
    ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(12, 6));
    // A game that lets nobody select a BIOS counts as served, so the row says OK without a file.
    status_word(th, m->bios_usable || !m->info.bios_selectable);
    ImGui::TextColored(launcher_col(bios_chosen ? th.text : th.text_muted), "%s",
                       elided(bios_chosen ? m->settings.bios_path
                              : open_bios ? "OpenBIOS"
                                          : "(none selected)",
                              300)
                           .c_str());
    ImGui::SameLine(420);
    // The part after ## is not shown. It keeps this button's id apart from another one with the
    // same label.
    if (ImGui::Button("Browse BIOS##setup", ImVec2(120, 32)))
        launcher_request_bios_picker(m, "Select PlayStation BIOS");
    ImGui::PopStyleVar();
    if (m->bios_message[0]) ImGui::TextColored(launcher_col(th.text_muted), "%s", m->bios_message);
    ImGui::Dummy(ImVec2(0, 12));
    // 2. The disc image and its verdict, or a row for each disc of a set.
    if (m->disc_count > 1) {
        disc_rows(m, th);
    } else {
        ImGui::TextUnformatted("2. Disc image");
        const bool known = m->image_path[0] && std::string(m->image_size_text) != "--";
        ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(12, 6));
        // Verdicts 0 and 3 leave the word at "Needed". They are the two that
        // launcher_model_can_finish_setup() refuses for a game that verifies discs.
        status_word(th, known && m->disc_verdict != 0 && m->disc_verdict != 3);
        ImGui::TextColored(launcher_col(m->image_path[0] ? th.text : th.text_muted), "%s",
                           elided(m->image_path[0] ? m->image_path : "(none selected)", 300).c_str());
        ImGui::SameLine(420);
        if (ImGui::Button("Browse Disc##setup", ImVec2(120, 32))) pick_image(m);
        ImGui::PopStyleVar();
    }
    if (m->image_path[0]) launcher_draw_verdict_block(m, th, 600);
    // 3. The game's conversion of a raw dump.
    if (m->info.prepare_disc || m->info.prepare_disc_progress) {
        ImGui::Dummy(ImVec2(0, 12));
        ImGui::TextUnformatted("3. Convert raw dump (optional)");
        ImGui::TextColored(launcher_col(th.text_muted), "%s",
                           m->info.setup_action_note && *m->info.setup_action_note
                               ? m->info.setup_action_note
                               : "If your disc image is a raw dump that this game cannot boot directly, convert it "
                                 "here. Output is written next to the game.");
        const char* label =
            m->info.setup_action_label && *m->info.setup_action_label ? m->info.setup_action_label : "Prepare disc…";
        // The dump converter's input has no identity to show yet; its size
        // says whether it is a raw dump. A game's own preparation takes any image.
        const bool raw_dump =
            m->info.prepare_disc && !m->info.prepare_disc_progress && (!m->system || launcher_model_disc_road(m));
        // A raw dump has to have a known size that divides evenly by 2448: 24480 bytes pass, 24000
        // do not. The size is tested for zero first, because 0 would divide evenly as well.
        const bool can = m->image_path[0] && (!raw_dump || (m->image_bytes && m->image_bytes % 2448 == 0));
        if (!can) ImGui::BeginDisabled();
        // The game may supply its own label, so a fixed suffix is joined on for the id. A press
        // only starts the job; the rest of this frame is still drawn and the progress window
        // follows on the next.
        if (ImGui::Button((std::string(label) + "##setup_generate").c_str(), ImVec2(260, 34)))
            launcher_model_start_prepare_disc(m, m->image_path);
        if (!can) ImGui::EndDisabled();
        if (!can && ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled))
            ImGui::SetTooltip("Select a verified Disc first");
    }
    // The outcome line keeps its room while empty, so the buttons stay put.
    ImGui::Dummy(ImVec2(0, 8));
    // The text goes through "%s" because it can come from a hook, and a percent sign in it would
    // otherwise be read as a format.
    ImGui::TextColored(launcher_col(th.good), "%s", m->prep_status);
    if (m->setup_error[0]) {
        ImGui::Dummy(ImVec2(0, 6));
        ImGui::TextColored(launcher_col(th.warn), "%s", m->setup_error);
    }
    ImGui::Dummy(ImVec2(0, 14));
    // One answer for the whole block. Finishing changes the model, and Begin and End must still
    // agree.
    const bool finish = launcher_model_can_finish_setup(m);
    if (!finish) ImGui::BeginDisabled();
    if (ImGui::Button("Continue to launcher", ImVec2(220, 34))) launcher_model_finish_setup(m);
    if (!finish) ImGui::EndDisabled();
    if (!finish && ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled))
        ImGui::SetTooltip("%s", !m->image_path[0]                            ? "Select a Disc first"
                                : m->info.bios_selectable && !m->bios_usable ? "BIOS check required"
                                                                             : "Select a verified Disc first");
    ImGui::SameLine();
    if (ImGui::Button("Quit", ImVec2(100, 34))) m->pending_action = 2;
    // Scrolls to the button row, the last item drawn, so a new error just above it is in view. The
    // call also counts the reveal down, so it stands outside other conditions and runs once a
    // frame.
    if (launcher_model_setup_error_reveal(m)) ImGui::SetScrollHereY(1.0f);
    ImGui::PopTextWrapPos();
    // Covers both ways out, Continue and Quit, as well as an action set elsewhere. It works on the
    // popup being drawn, so it must come before EndPopup().
    if (!m->setup_wizard_open || m->pending_action) ImGui::CloseCurrentPopup();
    ImGui::EndPopup();
}
