// The launcher's own file browser: a folder field, Up and Home, the listing
// (read when its folder changes, drawn through a clipper so a large folder
// costs its visible rows), the name field and the confirm button.
#include "launcher_builtin_picker.h"

#include <dirent.h>
#include <imgui.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <utility>

#include "launcher_file_picker.h"
#include "launcher_model.h"
#include "launcher_views.h"
#include "psx_host_options.h"

namespace fs = std::filesystem;

namespace {

// Runs one file, folder or save pick at a time in a Dear ImGui popup, with its state in g_picker.
// launcher_pick_open fills that state and chooses a start folder; launcher_pick_draw, called each
// frame, shows it and turns input into launcher_pick_enter, launcher_pick_confirm or
// launcher_pick_cancel. Confirm checks the choice by the rules of its kind and leaves a message
// when it refuses. An answer goes through finish, which clears the state and then calls the
// request's callback, with the path or with null for a cancel.
unsigned char low(unsigned char c) { return c >= 'A' && c <= 'Z' ? c + 32 : c; }

std::string lowered(const std::string& s) {
    std::string out = s;
    for (char& c : out) c = char(low((unsigned char)c));
    return out;
}

// stat follows symbolic links, so a link to a folder counts as one; a broken link, a missing path
// or an empty string gives false.
bool is_dir(const std::string& p) {
    struct stat st;
    return !p.empty() && ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool is_file(const std::string& p) {
    struct stat st;
    return !p.empty() && ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Avoids a doubled slash: "/" and "a" give "/a", "/x" and "a" give "/x/a".
std::string join(const std::string& folder, const std::string& name) {
    if (folder.empty()) return name;
    return folder.back() == '/' ? folder + name : folder + "/" + name;
}

std::string current_folder() {
    std::error_code ec;
    const fs::path p = fs::current_path(ec);
    return ec ? std::string(".") : p.string();
}

struct Picker {
    bool open = false;
    bool focus_name = false;
    bool overwrite_armed = false;
    // A folder row's click opened the listing shown now: that click's
    // double-click second press lands on this listing and is not a choice.
    bool opened_by_click = false;
    int32_t kind = LAUNCHER_PICK_OPEN;
    std::string title = "Select file";
    char folder[1024] = {};
    // Holds a full path after a click on a row, or whatever was typed in the name field. InputText
    // edits both buffers in place, hence the fixed arrays; set() cuts longer text.
    char selected[1024] = {};
    std::string error;
    std::vector<std::string> patterns;
    std::string filter_text;
    std::function<void(const char*)> done;
    // The listing of `listed`, read again when the folder text changes.
    std::string listed;
    bool listed_ok = false;
    // Tells a listing not read yet from one already read for an empty folder text.
    bool listed_valid = false;
    std::vector<LauncherPickEntry> entries;
};

Picker g_picker;
// Kept outside Picker so that resetting a pick does not clear the count.
uint64_t g_folder_reads = 0;

void set(char* out, size_t size, const std::string& text) { std::snprintf(out, size, "%s", text.c_str()); }

// Runs each frame but reads the disk when the text has changed. A failed read is remembered as
// well, so a bad folder is not retried each frame; files created meanwhile stay unseen until the
// folder changes.
void refresh_listing() {
    Picker& p = g_picker;
    if (p.listed_valid && p.listed == p.folder) return;
    p.listed = p.folder;
    p.listed_valid = true;
    p.listed_ok = launcher_pick_list(p.listed, p.kind, p.patterns, &p.entries);
}

// Closes the pick, then answers it.
void finish(const char* path) {
    // The callback is moved out and the state reset before the call, so it may open a new pick
    // without having that wiped here. path must not point into g_picker, which is blank by the
    // time the callback reads it.
    std::function<void(const char*)> done = std::move(g_picker.done);
    g_picker = Picker{};
    if (done) done(path);
}

// A chosen path too long to hand on stays in the browser with a message.
void finish_checked(const std::string& path) {
    if (path.size() > LAUNCHER_PICK_PATH_MAX) {
        g_picker.error = "That path is longer than 511 bytes; choose a shorter one.";
        return;
    }
    finish(path.c_str());
}

bool any_pattern(const std::vector<std::string>& patterns) {
    for (const std::string& s : patterns)
        if (!s.empty()) return true;
    return false;
}

}  // namespace

bool launcher_pick_matches(const std::string& name, const std::vector<std::string>& patterns) {
    if (!any_pattern(patterns)) return true;
    const std::string n = lowered(name);
    for (const std::string& raw : patterns) {
        if (raw.empty()) continue;
        const std::string p = lowered(raw);
        if (p == "*" || p == "*.*") return true;
        // A leading star means the name ends with the rest: "*.cue" accepts "Game.CUE", as both
        // sides are lowered. A star elsewhere is an ordinary character, and a pattern without a
        // leading star must equal the whole name.
        if (p[0] == '*') {
            const std::string tail = p.substr(1);
            if (n.size() >= tail.size() && n.compare(n.size() - tail.size(), tail.size(), tail) == 0) return true;
        } else if (n == p) {
            return true;
        }
    }
    return false;
}

// Folders come first, then names without regard to ASCII case, a shorter name before a longer one
// that begins with it. Digits compare one by one, so "Disc 10" precedes "Disc 2".
bool launcher_pick_before(const LauncherPickEntry& a, const LauncherPickEntry& b) {
    if (a.folder != b.folder) return a.folder;
    const size_t n = std::min(a.name.size(), b.name.size());
    for (size_t i = 0; i < n; ++i) {
        const unsigned char x = low((unsigned char)a.name[i]), y = low((unsigned char)b.name[i]);
        if (x != y) return x < y;
    }
    if (a.name.size() != b.name.size()) return a.name.size() < b.name.size();
    // Names differing in case alone fall back to their bytes, so different names do not tie and
    // the order is fixed.
    return a.name < b.name;
}

// Replaces *out with the sorted entries. A folder that cannot be opened returns false with *out
// empty, and the attempt still counts as a read.
bool launcher_pick_list(const std::string& folder, int32_t kind, const std::vector<std::string>& patterns,
                        std::vector<LauncherPickEntry>* out) {
    out->clear();
    ++g_folder_reads;
    DIR* d = folder.empty() ? nullptr : ::opendir(folder.c_str());
    if (!d) return false;
    while (const dirent* e = ::readdir(d)) {
        const char* name = e->d_name;
        if (!std::strcmp(name, ".") || !std::strcmp(name, "..")) continue;
        bool dir = false;
        if (e->d_type == DT_DIR) dir = true;
        else if (e->d_type == DT_REG) dir = false;
        else {
            // Links, and file systems that report no type, need a stat, which follows the link. An
            // entry whose stat fails, such as a broken link, is left out; whatever is not a folder
            // is listed as a file.
            struct stat st;
            if (::stat(join(folder, name).c_str(), &st) != 0) continue;
            dir = S_ISDIR(st.st_mode);
        }
        if (kind == LAUNCHER_PICK_FOLDER && !dir) continue;
        // Patterns are applied to files alone, so folders stay open to browsing under any filter.
        if (!dir && !launcher_pick_matches(name, patterns)) continue;
        out->push_back({name, dir});
    }
    ::closedir(d);
    std::sort(out->begin(), out->end(), launcher_pick_before);
    return true;
}

uint64_t launcher_pick_folder_reads() { return g_folder_reads; }

void launcher_pick_open(LauncherModel* model, LauncherPickRequest r) {
    // Starts from a blank state; a pick still open is dropped without its callback being called.
    g_picker = Picker{};
    Picker& p = g_picker;
    p.open = true;
    p.kind = r.kind;
    p.patterns = std::move(r.patterns);
    std::vector<const char*> raw;
    for (const std::string& s : p.patterns) raw.push_back(s.c_str());
    p.filter_text = launcher_picker_description(r.filter_label.c_str(), raw.data(), int32_t(raw.size()));
    p.done = std::move(r.done);
    p.title = !r.title.empty()                 ? r.title
              : r.kind == LAUNCHER_PICK_FOLDER ? "Select folder"
              : r.kind == LAUNCHER_PICK_SAVE   ? "Save file"
                                               : "Select file";
    std::string at;
    const char* appimage = psx_host_option("MORVEK_APPIMAGE_PATH");
    const char* home = std::getenv("HOME");
    // The first match wins: the requested start, the loaded image, the AppImage's folder, HOME,
    // then the working folder. The first two may be files, which the next step splits into a
    // selection and a folder.
    if (!r.start_path.empty() && (is_file(r.start_path) || is_dir(r.start_path))) at = r.start_path;
    else if (model && model->image_path[0] && is_file(model->image_path)) at = model->image_path;
    else if (appimage && *appimage && is_dir(fs::path(appimage).parent_path().string()))
        at = fs::path(appimage).parent_path().string();
    else if (home) at = home;
    else at = current_folder();
    if (is_file(at)) {
        // A start file the pick would not take (the disc, for a BIOS) only
        // gives the folder.
        if (p.kind != LAUNCHER_PICK_FOLDER && launcher_pick_matches(fs::path(at).filename().string(), p.patterns))
            set(p.selected, sizeof p.selected, at);
        at = fs::path(at).parent_path().string();
    }
    // A bare file name such as "disc.cue" has no parent, and HOME may name a missing folder; both
    // end in the working folder.
    if (at.empty() || !is_dir(at)) at = current_folder();
    set(p.folder, sizeof p.folder, at);
    p.focus_name = true;
}

bool launcher_pick_is_open() { return g_picker.open; }
std::string launcher_pick_folder() { return g_picker.folder; }
std::string launcher_pick_selected() { return g_picker.selected; }
std::string launcher_pick_error() { return g_picker.error; }

void launcher_pick_set_selected(const std::string& text) {
    set(g_picker.selected, sizeof g_picker.selected, text);
    // An Overwrite armed for the old name must not carry over to the new one.
    g_picker.overwrite_armed = false;
}

// Drops the selection, which belonged to the old folder. The path is not checked here: the next
// draw reads it, and a failure shows as a message.
void launcher_pick_enter(const std::string& folder) {
    set(g_picker.folder, sizeof g_picker.folder, folder);
    g_picker.selected[0] = '\0';
    g_picker.error.clear();
}

void launcher_pick_cancel() {
    // Does nothing once the pick is closed, so it is not answered twice.
    if (g_picker.open) finish(nullptr);
}

// Either answers the pick or sets error and leaves the browser open; callers tell which by whether
// p.open still holds.
void launcher_pick_confirm() {
    Picker& p = g_picker;
    if (!p.open) return;
    if (p.kind == LAUNCHER_PICK_FOLDER) {
        if (is_dir(p.folder)) finish_checked(p.folder);
        else p.error = "Open an existing folder first.";
        return;
    }
    if (p.kind == LAUNCHER_PICK_OPEN) {
        const std::string chosen = p.selected;
        // The patterns are tested again because a typed path has not been through the listing's
        // filter.
        if (is_file(chosen) && launcher_pick_matches(fs::path(chosen).filename().string(), p.patterns))
            finish_checked(chosen);
        else if (!p.filter_text.empty()) p.error = "Select an existing file matching: " + p.filter_text;
        else p.error = "Select an existing file of the right type.";
        return;
    }
    fs::path target = fs::path(std::string(p.selected));
    // A path ending in a slash has an empty file name and is refused like an empty field.
    if (p.selected[0] == '\0' || target.filename().empty()) {
        p.error = "Type a file name to save as.";
        return;
    }
    // "save.dat" typed while "/home/roms" is shown becomes "/home/roms/save.dat".
    if (!target.is_absolute()) target = fs::path(std::string(p.folder)) / target;
    if (target.string().size() > LAUNCHER_PICK_PATH_MAX) {
        finish_checked(target.string());  // refused with its message
        return;
    }
    const std::string parent = target.parent_path().empty() ? std::string(p.folder) : target.parent_path().string();
    if (!is_dir(parent)) {
        p.error = "That folder does not exist.";
        return;
    }
    // A target whose status cannot be read counts as existing: Overwrite
    // must be confirmed.
    struct stat st;
    // lstat looks at the link itself, so a broken link counts as existing and needs the
    // confirmation too.
    const bool missing = ::lstat(target.c_str(), &st) != 0 && errno == ENOENT;
    if (missing || p.overwrite_armed) {
        finish_checked(target.string());
        return;
    }
    p.overwrite_armed = true;
    p.error = "That file already exists. Press Overwrite to replace it.";
}

void launcher_pick_draw(const LauncherTheme& th) {
    Picker& p = g_picker;
    if (!p.open) return;
    // launcher_pick_open makes no ImGui call of its own, so the popup is opened here on the first
    // draw.
    if (!ImGui::IsPopupOpen("##builtin_picker_modal")) ImGui::OpenPopup("##builtin_picker_modal");
    const ImGuiViewport* vp = ImGui::GetMainViewport();
    ImGui::SetNextWindowPos(ImVec2(vp->Pos.x + vp->Size.x / 2, vp->Pos.y + vp->Size.y / 2), ImGuiCond_Always,
                            ImVec2(0.5f, 0.5f));
    ImGui::SetNextWindowSize(ImVec2(720, 0));
    const ImGuiWindowFlags flags =
        ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoMove;
    if (!ImGui::BeginPopupModal("##builtin_picker_modal", nullptr, flags)) return;
    // The popup is closed and ended before the callback runs. Returning without EndPopup after a
    // successful BeginPopupModal would unbalance ImGui's window stack.
    if (ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Escape), false)) {
        ImGui::CloseCurrentPopup();
        ImGui::EndPopup();
        launcher_pick_cancel();
        return;
    }
    ImGui::TextColored(launcher_col(th.accent), "%s", p.title.c_str());
    ImGui::TextColored(launcher_col(th.text_muted), "Built-in browser (no desktop file-picker service required)");
    if (!p.filter_text.empty()) ImGui::TextColored(launcher_col(th.text_muted), "Showing: %s", p.filter_text.c_str());
    ImGui::Dummy(ImVec2(0, 6));
    ImGui::AlignTextToFramePadding();
    ImGui::TextUnformatted("Folder");
    ImGui::SameLine();
    ImGui::SetNextItemWidth(500);
    if (ImGui::InputText("##builtin_picker_directory", p.folder, sizeof p.folder,
                         ImGuiInputTextFlags_EnterReturnsTrue)) {
        if (is_dir(p.folder)) p.error.clear();
        else p.error = "That folder does not exist or cannot be opened.";
    }
    if (ImGui::Button("Up", ImVec2(82, 30))) {
        const std::string parent = fs::path(std::string(p.folder)).parent_path().string();
        if (!parent.empty()) launcher_pick_enter(parent);
    }
    ImGui::SameLine();
    if (ImGui::Button("Home", ImVec2(82, 30))) {
        const char* home = std::getenv("HOME");
        if (home) launcher_pick_enter(home);
    }
    // Comes after the folder field, Up and Home, so a change made there shows in this same frame.
    refresh_listing();
    if (!p.listed_ok && p.error.empty()) p.error = "Unable to open this folder.";
    std::string clicked_folder;
    bool chosen_by_double_click = false;
    if (ImGui::BeginChild("##builtin_picker_entries", ImVec2(0, 300), true)) {
        ImGuiListClipper clip;
        clip.Begin(int(p.entries.size()));
        while (clip.Step())
            for (int i = clip.DisplayStart; i < clip.DisplayEnd; ++i) {
                const LauncherPickEntry& e = p.entries[size_t(i)];
                const std::string full = join(p.listed, e.name);
                // ImGui does not show the text after "##"; it ties the row's id to its full path.
                const std::string label = (e.folder ? "[Folder] " + e.name : e.name) + "##" + full;
                const bool chosen = !e.folder && full == p.selected;
                if (ImGui::Selectable(label.c_str(), chosen, ImGuiSelectableFlags_AllowDoubleClick)) {
                    const bool second_press = ImGui::IsMouseDoubleClicked(ImGuiMouseButton_Left);
                    if (second_press && p.opened_by_click) {
                        p.opened_by_click = false;  // the press that opened this folder, again
                    } else if (e.folder) {
                        clicked_folder = full;  // one click opens a folder
                    } else {
                        set(p.selected, sizeof p.selected, full), p.error.clear();
                        p.opened_by_click = false;
                        chosen_by_double_click = second_press;
                    }
                }
            }
    }
    // Due even when BeginChild returned false, unlike EndPopup.
    ImGui::EndChild();
    if (!clicked_folder.empty()) {
        launcher_pick_enter(clicked_folder);
        p.opened_by_click = true;
    }
    if (chosen_by_double_click) {
        // A double-click on a file is its choice, as the confirm button.
        launcher_pick_confirm();
        // Confirm may have refused the choice or armed Overwrite for an existing save target; the
        // popup then stays and the rest of it is drawn.
        if (!p.open) {
            ImGui::CloseCurrentPopup();
            ImGui::EndPopup();
            return;
        }
    }
    if (p.kind != LAUNCHER_PICK_FOLDER) {
        ImGui::AlignTextToFramePadding();
        ImGui::TextUnformatted(p.kind == LAUNCHER_PICK_SAVE ? "Save as" : "File");
        ImGui::SameLine();
        ImGui::SetNextItemWidth(-1);
        // Focus goes to the next widget and is requested once; asking each frame would hold the
        // keyboard in this field.
        if (p.focus_name) {
            ImGui::SetKeyboardFocusHere();
            p.focus_name = false;
        }
        if (ImGui::InputText("##builtin_picker_selected", p.selected, sizeof p.selected)) p.overwrite_armed = false;
    }
    if (!p.error.empty()) ImGui::TextColored(launcher_col(th.warn), "%s", p.error.c_str());
    ImGui::Dummy(ImVec2(0, 6));
    const char* confirm = p.kind == LAUNCHER_PICK_FOLDER                      ? "Use this folder"
                          : p.kind == LAUNCHER_PICK_SAVE && p.overwrite_armed ? "Overwrite"
                          : p.kind == LAUNCHER_PICK_SAVE                      ? "Save here"
                                                                              : "Use selected file";
    bool closed = false;
    if (ImGui::Button(confirm, ImVec2(180, 34))) {
        launcher_pick_confirm();
        // p refers to g_picker, so this reads the state after the call: closed after an answer,
        // still open if the choice was refused or the callback began another pick.
        closed = !p.open;
    }
    ImGui::SameLine();
    if (!closed && ImGui::Button("Cancel", ImVec2(110, 34))) {
        launcher_pick_cancel();
        closed = true;
    }
    if (closed) ImGui::CloseCurrentPopup();
    ImGui::EndPopup();
}
