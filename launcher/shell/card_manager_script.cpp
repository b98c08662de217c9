// The automation script's card commands ("card:..."): each does what its
// button or dialog does, so a process test can copy a save between two
// cards without pointing at the window.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "card_manager.h"
#include "launcher_builtin_picker.h"
#include "launcher_platform.h"

namespace card_manager_ui {

// `arg` is the text after "card:". Unknown commands are said on stderr.
void script_command(LauncherModel* model, LauncherPlatform* platform, const char* arg) {
    auto is = [&](const char* name, const char** rest) {
        const size_t n = std::strlen(name);
        if (std::strncmp(arg, name, n) != 0) return false;
        *rest = arg + n;
        return true;
    };
    const char* rest = nullptr;
    int slot = 0, index = 0;
    try {
        if (!std::strcmp(arg, "manager")) {
            // The save panel's "Open Memory Card Manager".
            if (available(model)) open_manager(model);
            else std::fprintf(stderr, "[dbg] card manager not offered\n");
        } else if (is("pick:", &rest)) {
            // The answer of the pending file dialog, or of the built-in
            // browser it already opened in.
            if (picker.pending) {
                run_pending_pick([&](cardpicker::Kind, const std::filesystem::path&, std::filesystem::path& out) {
                    out = std::filesystem::u8path(rest);
                    return true;
                });
            } else if (launcher_pick_is_open()) {
                // A folder is entered, as its row's click does; a folder
                // pick confirms the folder it is in.
                std::error_code ec;
                if (std::filesystem::is_directory(std::filesystem::u8path(rest), ec)) launcher_pick_enter(rest);
                else launcher_pick_set_selected(rest);
                launcher_pick_confirm();
            }
        } else if (!std::strcmp(arg, "cancel")) {
            if (picker.pending) run_pending_pick(nullptr);
            else if (launcher_pick_is_open()) launcher_pick_cancel();
        } else if (is("open:", &rest)) {
            request_open(std::atoi(rest) & 1, nullptr);
        } else if (is("select:", &rest) && std::sscanf(rest, "%d,%d", &slot, &index) == 2) {
            cards[slot & 1].selected = index;
        } else if (is("copy:", &rest)) {
            copy_selected(model, std::atoi(rest) & 1);
        } else if (is("drop:", &rest) && std::sscanf(rest, "%d,%d", &slot, &index) == 2) {
            // A drag of the selected save of `slot` dropped on pane `index`.
            const cardview::View& v = cards[slot & 1];
            copy_entry({slot & 1, uint64_t(v.selected), v.revision}, index & 1);
        } else if ((is("save:", &rest) || is("save-as:", &rest)) && !backups_chosen()) {
            // As the disabled buttons: nothing is asked.
        } else if (is("save:", &rest)) {
            const int s = std::atoi(rest) & 1;
            save_prompt = SavePrompt{true, false, s, cards[s].revision, {}};
        } else if (is("save-as:", &rest)) {
            request_save(std::atoi(rest) & 1, false);
        } else if (!std::strcmp(arg, "confirm-save")) {
            confirm_save();
        } else if (is("delete:", &rest)) {
            const int s = std::atoi(rest) & 1;
            const cardview::View& v = cards[s];
            if (v.selected >= 0 && v.selected < int(v.card.saves.size()))
                delete_prompt = DeletePrompt{true,
                                             false,
                                             s,
                                             uint64_t(v.selected),
                                             v.revision,
                                             v.card.saves[size_t(v.selected)].file_name,
                                             v.card.saves[size_t(v.selected)].title};
        } else if (!std::strcmp(arg, "confirm-delete")) {
            confirm_delete();
        } else if (is("import:", &rest)) {
            request_import(std::atoi(rest) & 1);
        } else if (is("export:", &rest)) {
            request_export(std::atoi(rest) & 1);
        } else if (is("choose-backup:", &rest)) {
            // "Choose backup folder" of location 0 or 1; card:pick answers it.
            request_backup_folder(std::atoi(rest) & 1);
        } else if (is("backup:", &rest) && std::sscanf(rest, "%d,", &index) == 1 && std::strchr(rest, ',')) {
            command(index == 0 ? MORVEK_CARD_BACKUP_PRIMARY : MORVEK_CARD_BACKUP_SECONDARY, 0, 0, 0,
                    std::filesystem::u8path(std::strchr(rest, ',') + 1), false, kCurrentRevision);
        } else if (!std::strcmp(arg, "close")) {
            // The window's close button.
            arm_guard(3, 0, {}, nullptr);
            continue_guard();
        } else if (!std::strcmp(arg, "keep-editing")) {
            guard_keep_editing();
        } else if (!std::strcmp(arg, "discard")) {
            guard_discard();
        } else if (!std::strcmp(arg, "save-continue")) {
            guard_save_and_continue();
        } else if (!std::strcmp(arg, "close-window")) {
            // What closing the launcher window does.
            if (platform) platform->close_requested = true;
        } else {
            std::fprintf(stderr, "[dbg] unknown card command: %s\n", arg);
        }
    } catch (const std::exception& e) { notice = e.what(); }
    std::fprintf(stderr, "[cards] %s -> %s\n", arg, notice.c_str());
}

bool hold_close() { return hold_for_launcher(nullptr); }

bool hold_for_launcher(std::function<void()> then) {
    if (!service || exit_ready) return false;
    if (!cards[0].dirty && !cards[1].dirty) return false;
    arm_guard(4, 0, {}, std::move(then));
    open = true;
    continue_guard();
    return guard.action != 0;
}

}  // namespace card_manager_ui
