// The controller page's pak section: the kind picker of a port and, for a
// Transfer Pak, its Game Boy cartridge and battery save (cartridges are
// chosen in the built-in browser; the game's hook says what each holds).
#include <imgui.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>

#include "launcher_builtin_picker.h"
#include "launcher_home.h"
#include "launcher_model.h"
#include "launcher_paks.h"
#include "launcher_theme.h"
#include "launcher_views.h"

namespace {

// The width is measured with the ImGui font that is current at the call, so the cut text fits that
// font and no other. Call it inside an ImGui frame.
std::string elided(const char* text, float width) {
    return launcher_elide_left(text, width, [](const std::string& s) { return ImGui::CalcTextSize(s.c_str()).x; });
}

// An empty path is unusable. For a stored path, `present` counts only when tpak_check_files is
// set; with that off, a non-empty path is usable even if `present` is false.
bool usable_file(const LauncherModel* m, bool present, const char* path) {
    return path[0] && (!m->info.tpak_check_files || present);
}

void pick(LauncherModel* m, const char* title, std::vector<std::string> patterns, const char* label,
          std::function<void(const char*)> done) {
    // The request is moved into launcher_pick_open together with its callback. The callbacks given
    // here take a null path to mean that no file was chosen.
    LauncherPickRequest r;
    r.title = title;
    r.patterns = std::move(patterns);
    r.filter_label = label;
    r.done = std::move(done);
    launcher_pick_open(m, std::move(r));
}

void kind_picker(LauncherModel* m, int port, float width) {
    static const char* const kKinds[3] = {"None", "Transfer Pak", "Rumble Pak"};
    // The stored kind is also the index into kKinds, so 1 is the Transfer Pak that
    // launcher_draw_pak_section tests for. A kind outside 0..2 reads "None" in the closed combo,
    // marks no row as selected, and stays stored until a row is picked.
    const int kind = launcher_model_n64_pak_kind(m, port);
    ImGui::PushID("pak");
    ImGui::SetNextItemWidth(width);
    if (ImGui::BeginCombo("##pakkind", kKinds[kind >= 0 && kind < 3 ? kind : 0])) {
        for (int k = 0; k < 3; ++k)
            if (ImGui::Selectable(kKinds[k], k == kind)) launcher_model_set_n64_pak_kind(m, port, k);
        ImGui::EndCombo();
    }
    ImGui::PopID();
}

// The port emptied, still a Transfer Pak.
void empty_port(LauncherModel* m, int port) {
    // The kind is set after the clear, so the port ends as a Transfer Pak whatever kind the clear
    // leaves behind.
    launcher_model_clear_tpak(m, port);
    launcher_model_set_n64_pak_kind(m, port, 1);
}

// The shared test for a cartridge the port can work with. The battery save's Browse, the "save:"
// script command and the library preview depend on it, so a change here moves them together.
bool cart_usable(const LauncherModel* m, int port) {
    return usable_file(m, m->tpak_rom_readable[port], m->settings.tpak_rom[port]);
}

// The library entry's name, "" when it does not exist.
std::string entry_name(const MorvekLauncherCCartLibrary* lib, int index, std::string* path = nullptr,
                       bool* known = nullptr) {
    char name[96] = "", where[4096] = "";
    int32_t verified = 0;
    // A library without `get`, or one that refuses the index, gives an empty name and leaves
    // `path` and `known` untouched. Callers test the name before they use either of them.
    if (!lib->get || !lib->get(lib->user, index, name, where, &verified)) return {};
    // The last byte of both buffers is forced to zero, so a callback that fills a buffer
    // completely still leaves a terminated string.
    name[sizeof name - 1] = where[sizeof where - 1] = '\0';
    if (path) *path = where;
    if (known) *known = verified != 0;
    return name;
}

// The cartridge's picture, fitted into 120 x 78 and centred in `width`.
void cart_picture(const LauncherModel* m, int port, float width) {
    const MorvekLauncherCTpakInfo& info = m->tpak_info[port];
    // A cartridge that was not inspected or not identified shows picture 0, the empty one. The
    // clamp to 0..4 keeps the index within the five consecutive pictures that start at
    // LAUNCHER_PIC_CART_EMPTY.
    const int state = m->tpak_inspected[port] && info.identified ? std::clamp(int(info.picture), 0, 4) : 0;
    const LauncherTexture& t = launcher_picture(LauncherPicture(LAUNCHER_PIC_CART_EMPTY + state));
    const float box_w = 120, box_h = 78;
    float w = box_w, h = box_h;
    if (t.id && t.width > 0 && t.height > 0) {
        // The smaller ratio wins, so the picture fits both ways and keeps its shape. A 240 x 78
        // picture gives min(0.5, 1) = 0.5 and is drawn 120 x 39; a 60 x 39 one is enlarged to 120
        // x 78. Without a texture the full box is reserved, which keeps the rows below in place.
        const float k = std::min(box_w / float(t.width), box_h / float(t.height));
        w = float(t.width) * k, h = float(t.height) * k;
    }
    ImGui::SetCursorPosX(ImGui::GetCursorPosX() + std::max(0.0f, (width - w) / 2));
    if (t.id) ImGui::Image(reinterpret_cast<ImTextureID>(uintptr_t(t.id)), ImVec2(w, h));
    else ImGui::Dummy(ImVec2(w, h));
}

void library_combo(LauncherModel* m, int port, float w) {
    // Needs a library: pak_body_transfer calls this only when cart_library is set, and the pointer
    // is not tested again here.
    const MorvekLauncherCCartLibrary* lib = m->info.cart_library;
    // This call can change the model. It empties the port when its cartridge matches no library
    // entry, so drawing the combo is enough to drop such a cartridge.
    const std::string preview = launcher_tpak_library_preview(m, port);
    ImGui::SetNextItemWidth(w);
    if (!ImGui::BeginCombo("##cartridge", preview.c_str())) return;
    if (ImGui::Selectable("No Cartridge", preview == "No Cartridge")) empty_port(m, port);
    for (int i = 0; i < lib->count; ++i) {
        const std::string name = entry_name(lib, i);
        if (name.empty()) continue;
        ImGui::PushID(i);
        // A row is marked when its name begins with the preview, which is a full entry name once a
        // match was found. PushID(i) keeps entries with equal names apart.
        if (ImGui::Selectable(name.c_str(), preview != "No Cartridge" && name.rfind(preview, 0) == 0))
            launcher_tpak_choose_entry(m, port, i);
        ImGui::PopID();
    }
    ImGui::EndCombo();
}

void pak_body_transfer(LauncherModel* m, const LauncherTheme& th, int port) {
    const MorvekLauncherCSettings& s = m->settings;
    const MorvekLauncherCTpakInfo& info = m->tpak_info[port];
    const bool identified = m->tpak_inspected[port] && info.identified;
    const float w = std::min(340.0f, ImGui::GetContentRegionAvail().x);
    // Two buttons and the gap between them fill the width: at w = 340 with a gap of 8, each is 166
    // wide.
    const float bw = (w - th.space_sm) / 2;
    const bool library = m->info.cart_library != nullptr;
    if (library) {
        library_combo(m, port, w);
        cart_picture(m, port, w);
    } else {
        cart_picture(m, port, w);
        const std::string name = elided(launcher_tpak_display_name(m, port), w);
        ImGui::TextColored(launcher_col(cart_usable(m, port) ? th.text : th.text_muted), "%s", name.c_str());
    }
    // Read after the library combo, which can empty the port or give it another cartridge in this
    // same frame. The lines and buttons below then follow the new state.
    const bool cart_ok = cart_usable(m, port);
    if (identified && info.title_line[0]) {
        char line[160];
        if (info.id_text[0]) std::snprintf(line, sizeof line, "%s  \xC2\xB7  ID %s", info.title_line, info.id_text);
        else std::snprintf(line, sizeof line, "%s", info.title_line);
        ImGui::TextColored(launcher_col(th.text_muted), "%s", elided(line, w).c_str());
    }
    if (s.tpak_rom[port][0] && !cart_ok) ImGui::TextColored(launcher_col(th.text_muted), "Cartridge file unavailable");
    if (!library) {
        ImGui::PushID("cartridge");
        // The callback runs when the picker answers and holds `m` as a plain pointer, so the model
        // has to outlive the open picker. A null path changes nothing.
        if (ImGui::Button("Browse", ImVec2(bw, 0)))
            pick(m, "Select Game Boy cartridge", {"*.gb", "*.gbc"}, "Game Boy cartridge (.gb .gbc)",
                 [m, port](const char* path) {
                     if (path) launcher_model_set_tpak_rom(m, port, path);
                 });
        ImGui::SameLine(0, th.space_sm);
        // Clear is also open when only a save is stored, so a save left without a cartridge can
        // still be removed.
        ImGui::BeginDisabled(!s.tpak_rom[port][0] && !s.tpak_save[port][0]);
        if (ImGui::Button("Clear", ImVec2(bw, 0))) empty_port(m, port);
        ImGui::EndDisabled();
        ImGui::PopID();
    }

    ImGui::Dummy(ImVec2(0, 6));
    ImGui::TextUnformatted("Battery save");
    if (s.tpak_save[port][0]) {
        const char* slash = std::strrchr(s.tpak_save[port], '/');
        ImGui::TextColored(launcher_col(th.text_muted), "%s", elided(slash ? slash + 1 : s.tpak_save[port], w).c_str());
    } else {
        ImGui::TextColored(launcher_col(th.text_muted), "No save selected");
    }
    if (m->info.tpak_check_files && s.tpak_save[port][0] && !m->tpak_save_readable[port])
        ImGui::TextColored(launcher_col(th.text_muted), "Battery save file unavailable");
    // The port's refusal text comes first. The note of the inspection is shown only for an
    // identified cartridge with at least one non-zero status and a note that is not empty.
    const char* message = m->tpak_refusal[port][0]                                           ? m->tpak_refusal[port]
                          : identified && (info.status[0] || info.status[1]) && info.note[0] ? info.note
                                                                                             : nullptr;
    if (message) {
        ImGui::PushStyleColor(ImGuiCol_Text, launcher_col(th.warn));
        ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + w);
        ImGui::TextUnformatted(message);
        ImGui::PopTextWrapPos();
        ImGui::PopStyleColor();
    }
    // Both sections have buttons called "Browse" and "Clear". The pushed ids keep ImGui from
    // treating the pairs as the same widgets.
    ImGui::PushID("battery-save");
    // Choosing a save needs a usable cartridge. Clear below does not, so a stored save can still
    // be removed when the cartridge file has gone.
    ImGui::BeginDisabled(!cart_ok);
    if (ImGui::Button("Browse", ImVec2(bw, 0)))
        pick(m, "Select battery save", {"*.sav", "*.srm"}, "Game Boy battery save (.sav .srm)",
             [m, port](const char* path) {
                 if (path) launcher_model_set_tpak_save(m, port, path);
             });
    ImGui::EndDisabled();
    ImGui::SameLine(0, th.space_sm);
    ImGui::BeginDisabled(!s.tpak_save[port][0]);
    if (ImGui::Button("Clear", ImVec2(bw, 0))) launcher_model_set_tpak_save(m, port, "");
    ImGui::EndDisabled();
    ImGui::PopID();
}

}  // namespace

// Finds the library name of the port's cartridge, and empties the port when there is none. A
// stored path that was not inspected, not identified, has a non-zero first status or is unusable
// also counts as unnamed.
std::string launcher_tpak_library_preview(LauncherModel* m, int port) {
    const MorvekLauncherCCartLibrary* lib = m ? m->info.cart_library : nullptr;
    if (!lib || port < 0 || port >= 4) return "No Cartridge";
    const MorvekLauncherCTpakInfo& info = m->tpak_info[port];
    const char* path = m->settings.tpak_rom[port];
    // A port without a path returns before empty_port, so redrawing an empty port does not clear
    // it again on each frame.
    if (!path[0]) return "No Cartridge";
    if (m->tpak_inspected[port] && info.identified && info.status[0] == 0 && info.name[0] && cart_usable(m, port) &&
        lib->count > 0)
        for (int i = 0; i < lib->count; ++i) {
            const std::string name = entry_name(lib, i);
            // The inspected name has to be the start of the entry's name: "Foo" matches "Foo
            // (Blue)", and the first match wins. strnlen stops at the array's size in case the
            // name fills it without a terminator.
            if (!name.empty() && name.rfind(std::string(info.name, strnlen(info.name, sizeof info.name)), 0) == 0)
                return name;
        }
    // A cartridge the library does not name is not kept.
    empty_port(m, port);
    return "No Cartridge";
}

// A verified entry already has a file and goes straight to the port. Another entry opens the
// picker, and launcher_tpak_locate_answer finishes the job. An index that gives no name changes
// nothing.
void launcher_tpak_choose_entry(LauncherModel* m, int port, int index) {
    const MorvekLauncherCCartLibrary* lib = m ? m->info.cart_library : nullptr;
    if (!lib || port < 0 || port >= 4) return;
    std::string path;
    bool known = false;
    const std::string name = entry_name(lib, index, &path, &known);
    if (name.empty()) return;
    if (known) return launcher_model_set_tpak_rom(m, port, path.c_str());
    // The callback keeps the index rather than the name, so the library's order must not change
    // while the picker is open.
    pick(m, ("Locate " + name).c_str(), {"*.gb", "*.gbc"}, "Game Boy cartridge (.gb .gbc)",
         [m, port, index](const char* chosen) { launcher_tpak_locate_answer(m, port, index, chosen); });
}

void launcher_tpak_locate_answer(LauncherModel* m, int port, int index, const char* path) {
    const MorvekLauncherCCartLibrary* lib = m ? m->info.cart_library : nullptr;
    if (!lib || port < 0 || port >= 4) return;
    // The library must accept the file for this entry before the port gets it. A library without
    // set_cartridge_path is handled like one that refused.
    if (path && lib->set_cartridge_path && lib->set_cartridge_path(lib->user, index, path))
        return launcher_model_set_tpak_rom(m, port, path);
    // A cancelled pick and a refused file both empty the port, but only the refusal leaves a
    // message. The message is written after the clear, so the clear cannot remove it.
    empty_port(m, port);
    if (!path) return;
    const char* why = lib->footer ? lib->footer(lib->user) : nullptr;
    std::snprintf(m->tpak_refusal[port], sizeof m->tpak_refusal[port], "%s",
                  why && *why ? why : "That file is not this cartridge.");
}

// Gives the inspected name, or else the last part of the path after either kind of slash. The
// result can point into the model, so use it before the port's cartridge changes.
const char* launcher_tpak_display_name(const LauncherModel* m, int port) {
    if (!m || port < 0 || port >= 4) return "No cartridge";
    if (m->tpak_inspected[port] && m->tpak_info[port].name[0]) return m->tpak_info[port].name;
    const char* path = m->settings.tpak_rom[port];
    if (!path[0]) return "No cartridge";
    const char* last = path;
    for (const char* c = path; *c; ++c)
        if (*c == '/' || *c == '\\') last = c + 1;
    return last;
}

void launcher_draw_pak_section(LauncherModel* m, const LauncherTheme& th, int port) {
    if (!m || port < 0 || port >= launcher_model_pak_ports(m)) return;
    ImGui::TextColored(launcher_col(th.accent2), "CONTROLLER PAK");
    ImGui::PushID(port);
    kind_picker(m, port, ImGui::GetContentRegionAvail().x);
    // The kind is read again after the picker, so a kind just chosen decides in this same frame
    // whether the body is drawn.
    if (launcher_model_n64_pak_kind(m, port) == 1) {
        ImGui::Dummy(ImVec2(0, 8));
        pak_body_transfer(m, th, port);
    }
    ImGui::PopID();
}

// Accepts "kind:P,K", "clear:P", "rom:P,path" and "save:P,path". False means an unknown form, a
// port out of range, a save without a usable cartridge, or a path that was not stored as given.
bool launcher_pak_script_command(LauncherModel* m, const char* arg) {
    if (!m || !arg) return false;
    int port = -1, kind = 0, used = 0;
    auto path_after = [&](const char* what) -> const char* {
        const size_t n = std::strlen(what);
        // %n is not counted in sscanf's result, so 1 is the full answer and `used` shows whether
        // the comma was reached. For "rom:1,/a/b.gb", n is 4 and used is 2, so the path starts at
        // "/a/b.gb". "rom:1" leaves used at 0 and is refused.
        if (std::strncmp(arg, what, n) != 0 || std::sscanf(arg + n, "%d,%n", &port, &used) != 1 || used == 0)
            return nullptr;
        return arg + n + used;
    };
    if (std::sscanf(arg, "kind:%d,%d", &port, &kind) == 2) {
        if (port < 0 || port >= launcher_model_pak_ports(m)) return false;
        launcher_model_set_n64_pak_kind(m, port, kind);
        return true;
    }
    if (std::sscanf(arg, "clear:%d", &port) == 1) {
        if (port < 0 || port >= launcher_model_pak_ports(m)) return false;
        empty_port(m, port);
        return true;
    }
    if (const char* path = path_after("rom:")) {
        if (port < 0 || port >= launcher_model_pak_ports(m)) return false;
        launcher_model_set_tpak_rom(m, port, path);
        // The stored text is compared with the request, so a path that the model refused or
        // shortened is reported as a failure.
        return !std::strcmp(m->settings.tpak_rom[port], path);
    }
    if (const char* path = path_after("save:")) {
        // As the battery save's Browse: only once the cartridge is usable.
        if (port < 0 || port >= launcher_model_pak_ports(m) || !cart_usable(m, port)) return false;
        launcher_model_set_tpak_save(m, port, path);
        return !std::strcmp(m->settings.tpak_save[port], path);
    }
    return false;
}
