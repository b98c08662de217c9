// The card manager's file dialogs: each kind's title, filters, default
// extension and start point, and the queued request answered through the
// launcher's built-in browser (this host has no desktop dialog).
#include <system_error>

#include "card_manager.h"
#include "launcher_builtin_picker.h"

namespace fs = std::filesystem;

namespace cardpicker {

// Every kind not named here, the card-opening one included, falls to the default. The two closing
// flags are save and folder, so only BackupFolder sets the last one.
Dialog dialog_for(int32_t kind) {
    switch (kind) {
        case SaveCardAs: return {"Save Card As", {"*.mcd", "*.mcr", "*.mc", "*.srm"}, "PS1 memory cards", "mcd", true};
        case ExportSave: return {"Export PS1 save", {"*.mcs"}, "PS1 single saves", "mcs", true};
        case ImportSave: return {"Import PS1 save", {"*.mcs"}, "PS1 single saves", "mcs", false};
        case BackupFolder: return {"Memory card backup folder", {}, "", "", false, true};
        default: return {"Open Card", {"*.mcd", "*.mcr", "*.mc", "*.srm"}, "PS1 memory cards", "mcd", false};
    }
}

// A missing path counts as a file: a new "cards/new.mcd" gives the folder "cards" and the whole
// path as file, while an empty request leaves both empty.
Start start_for(const fs::path& request) {
    std::error_code ec;
    if (!request.empty() && fs::is_directory(request, ec)) return {request, {}};
    return {request.parent_path(), request};
}

std::string failure_text(uint32_t code) {
    if (code == 0) return "";
    return "The Windows file dialog failed (code " + std::to_string(code) + "). No card was changed.";
}

// "card" with "mcd" becomes "card.mcd"; "card.srm" stays. A folder pick passes an empty extension,
// so its path comes back unchanged.
fs::path with_default_extension(const fs::path& chosen, const char* extension) {
    if (chosen.empty() || chosen.has_extension() || !extension || !*extension) return chosen;
    fs::path out = chosen;
    out += std::string(".") + extension;
    return out;
}

}  // namespace cardpicker

namespace card_manager_ui {

void open_pending_pick(LauncherModel* model) {
    // With a browser already open the request stays queued for a later call.
    if (!picker.pending || launcher_pick_is_open()) return;
    // The queue is emptied before the browser opens, so the same request can't be opened twice.
    Picker p = std::move(picker);
    picker = Picker{};
    const cardpicker::Dialog d = cardpicker::dialog_for(p.kind);
    const cardpicker::Start start = cardpicker::start_for(p.start);
    LauncherPickRequest r;
    r.kind = d.folder ? LAUNCHER_PICK_FOLDER : d.save ? LAUNCHER_PICK_SAVE : LAUNCHER_PICK_OPEN;
    r.title = d.title;
    r.patterns = d.patterns;
    r.filter_label = d.filter_label;
    std::error_code ec;
    const bool file_there = !start.file.empty() && fs::is_regular_file(start.file, ec);
    r.start_path = (file_there ? start.file : start.folder).string();
    const std::string ext = d.default_extension;
    // The answer comes after this function has returned, so the lambda owns the callback and a
    // string copy of the extension. A null or empty path drops the request without calling back.
    r.done = [callback = std::move(p.callback), ext](const char* path) {
        if (!path || !*path || !callback) return;
        try {
            callback(cardpicker::with_default_extension(fs::u8path(path), ext.c_str()));
        } catch (const std::exception& e) { notice = e.what(); }
    };
    launcher_pick_open(model, std::move(r));
    // A card not made yet is offered by its name in its folder.
    if (d.save && !file_there && !start.file.empty()) launcher_pick_set_selected(start.file.string());
}

}  // namespace card_manager_ui
