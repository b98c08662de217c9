// Transfer Paks per controller port: the cartridge and save paths live in
// the settings record, what the game's hook said of them in the model.
#include <cstdio>
#include <cstring>

#include "launcher_model.h"
#include "launcher_paks.h"

namespace {

// Read only while s_pak_choices is set; 0 then means that no paks are offered. The setter puts it
// back to 1 whenever the host takes its array away.
int32_t s_pak_options = 1;
// The pointer is kept and the array is read and written in place, so it must outlive its use here
// and hold an entry for each port shown, up to 4.
uint32_t* s_pak_choices = nullptr;  // the host's, one kind per port

// Only the N64 profile keeps paks by port; other games name a port count.
bool pak_profile(const LauncherModel* m) { return m->system && m->system->id && !std::strcmp(m->system->id, "n64"); }

// The limit is the number of ports shown now, not the size of the settings arrays. A port hidden
// by a lower player count is refused even if it has a saved cartridge, and a null model has no
// valid port.
bool port_ok(const LauncherModel* m, int port) { return m && port >= 0 && port < launcher_model_pak_ports(m); }

// On when switched on, or (never switched) when a cartridge is chosen.
bool state_on(const LauncherModel* m, int port) {
    // The sign carries the choice: 1 is on, -1 is off, 0 is undecided. With a cartridge path
    // stored, 0 reads as on and -1 still reads as off.
    const int32_t s = m->settings.tpak_state[port];
    return s > 0 || (s == 0 && m->settings.tpak_rom[port][0]);
}

bool readable(const char* path) { return path && *path && launcher_model_tpak_file_readable(path); }

// Stores the answers in the model so that launcher_model_tpak_blocking_port can judge a port
// without opening files. An empty path counts as unreadable.
void refresh_files(LauncherModel* m, int port) {
    m->tpak_rom_readable[port] = readable(m->settings.tpak_rom[port]);
    m->tpak_save_readable[port] = readable(m->settings.tpak_save[port]);
}

// Whether the game's hook refuses this cartridge (or its save), with why.
bool refused(LauncherModel* m, int port, const char* rom, const char* save) {
    // Cleared before any test, so an old refusal text does not outlast a new attempt that is
    // accepted.
    m->tpak_refusal[port][0] = '\0';
    if (!m->info.tpak_inspect || !rom || !*rom) return false;
    MorvekLauncherCTpakInfo info{};
    const bool given_save = save && *save;
    // A hook that returns 0 has given no verdict, and the file is then accepted.
    if (!m->info.tpak_inspect(rom, given_save ? save : nullptr, &info)) return false;
    // A refused save counts only when a save was passed in; a cartridge tested alone is judged on
    // rom_refused.
    if (!info.rom_refused && !(info.save_refused && given_save)) return false;
    // The hook may have filled the whole field, so it is terminated before it is read as text.
    info.reason[sizeof info.reason - 1] = '\0';
    std::snprintf(m->tpak_refusal[port], sizeof m->tpak_refusal[port], "%s",
                  info.reason[0] ? info.reason : "This file cannot be used here.");
    return true;
}

}  // namespace

int32_t morvek_launcher_set_n64_pak_options(int32_t options, uint32_t* choices) {
    s_pak_choices = choices;
    // Options mean nothing without the host's array, so a null array restores the default and the
    // settings record decides again.
    s_pak_options = choices ? options : 1;
    return 1;
}

int32_t launcher_model_n64_pak_options() { return s_pak_options; }

// Gives how many ports can have a pak, at most 4. With 4 visible players and a pak_port_count of
// 2, the N64 profile gives 4 ports, as there the count only says whether paks exist, while another
// profile gives 2.
int launcher_model_pak_ports(const LauncherModel* m) {
    if (!m) return 0;
    const int v = launcher_model_visible_player_count(m);
    if (pak_profile(m)) {
        if (s_pak_choices ? s_pak_options == 0 : m->info.pak_port_count <= 0) return 0;
        return v < 4 ? v : 4;
    }
    int n = v < m->info.pak_port_count ? v : m->info.pak_port_count;
    return n < 0 ? 0 : n > 4 ? 4 : n;
}

int launcher_model_n64_pak_kind(const LauncherModel* m, int port) {
    if (!port_ok(m, port)) return 0;
    // The host's array can hold any kind number; without it the settings know just 0 for none and
    // 1 for a Transfer Pak.
    if (s_pak_choices) return s_pak_options ? int(s_pak_choices[port]) : 0;
    return state_on(m, port) ? 1 : 0;
}

void launcher_model_set_n64_pak_kind(LauncherModel* m, int port, int kind) {
    if (!port_ok(m, port)) return;
    if (s_pak_choices) {
        if (s_pak_choices[port] != uint32_t(kind)) s_pak_choices[port] = uint32_t(kind);
    } else {
        // The state changes only if the wanted kind differs from what it already means. An
        // undecided port with a cartridge stays 0 for kind 1 but becomes -1 for kind 0. Without
        // the host's array, any kind other than 0 or 1 is also stored as on.
        int32_t& st = m->settings.tpak_state[port];
        const bool has_rom = m->settings.tpak_rom[port][0] != '\0';
        if (st > 0) {
            if (kind != 1) st = kind == 0 ? -1 : 1;
        } else if (st < 0) {
            if (kind != 0) st = 1;
        } else if (!((kind == 1 && has_rom) || (kind == 0 && !has_rom))) {
            st = kind == 0 ? -1 : 1;
        }
    }
    // The file flags may date from before the pak was switched on, so they are read again for the
    // blocking check.
    if (kind == 1 && m->info.tpak_check_files) refresh_files(m, port);
}

bool launcher_model_tpak_enabled(const LauncherModel* m, int port) {
    if (!port_ok(m, port)) return false;
    if (s_pak_choices && s_pak_options) return s_pak_choices[port] == 1;
    return state_on(m, port);
}

void launcher_model_toggle_tpak(LauncherModel* m, int port) {
    if (!port_ok(m, port)) return;
    const bool on = s_pak_choices ? s_pak_choices[port] == 1 : state_on(m, port);
    m->settings.tpak_state[port] = on ? -1 : 1;
}

void launcher_model_inspect_tpak(LauncherModel* m, int port) {
    // Tests against the fixed 4 slots rather than port_ok, so a port that is not shown at the
    // moment can still be inspected.
    if (!m || port < 0 || port >= 4) return;
    // The old result goes first: each early return below then leaves the port marked as not
    // inspected.
    m->tpak_info[port] = MorvekLauncherCTpakInfo{};
    m->tpak_inspected[port] = 0;
    if (m->info.tpak_check_files) refresh_files(m, port);
    const char* rom = m->settings.tpak_rom[port];
    const char* save = m->settings.tpak_save[port];
    if (!m->info.tpak_inspect || !rom[0]) return;
    MorvekLauncherCTpakInfo info{};
    if (!m->info.tpak_inspect(rom, save[0] ? save : nullptr, &info)) return;
    // The hook's texts are cut where their fields end.
    info.name[sizeof info.name - 1] = info.title_line[sizeof info.title_line - 1] = '\0';
    info.id_text[sizeof info.id_text - 1] = info.note[sizeof info.note - 1] = '\0';
    info.reason[sizeof info.reason - 1] = '\0';
    // Stored only after the hook succeeded and its texts were terminated, together with the flag
    // that makes the result count.
    m->tpak_info[port] = info;
    m->tpak_inspected[port] = 1;
}

void launcher_model_set_tpak_rom(LauncherModel* m, int port, const char* path) {
    if (!port_ok(m, port)) return;
    // Checked before anything is changed, so a refused file leaves the previous cartridge, save
    // and state in place and adds just the reason text.
    if (path && *path && refused(m, port, path, nullptr)) return;
    char* rom = m->settings.tpak_rom[port];
    // A save goes with its cartridge: replacing or removing the cartridge drops the save path,
    // while choosing the same path again keeps it. The comparison has to come before the new path
    // overwrites rom.
    if (m->info.tpak_check_files && rom[0] && (!path || std::strcmp(rom, path) != 0))
        m->settings.tpak_save[port][0] = '\0';
    std::snprintf(rom, sizeof m->settings.tpak_rom[port], "%s", path ? path : "");
    // Choosing a cartridge switches the pak on even if it was switched off before; an empty path
    // leaves the state as it was.
    if (path && *path) m->settings.tpak_state[port] = 1;
    launcher_model_inspect_tpak(m, port);
}

void launcher_model_set_tpak_save(LauncherModel* m, int port, const char* path) {
    if (!port_ok(m, port)) return;
    if (path && *path) {
        // The new save is judged together with the cartridge already chosen. With no cartridge
        // there is nothing to ask the hook, and the path is stored.
        if (refused(m, port, m->settings.tpak_rom[port], path)) return;
    } else {
        // Removing the save does not go through refused(), so the old reason is cleared here.
        m->tpak_refusal[port][0] = '\0';
    }
    std::snprintf(m->settings.tpak_save[port], sizeof m->settings.tpak_save[port], "%s", path ? path : "");
    launcher_model_inspect_tpak(m, port);
}

void launcher_model_clear_tpak(LauncherModel* m, int port) {
    if (!port_ok(m, port)) return;
    m->tpak_refusal[port][0] = '\0';
    m->settings.tpak_rom[port][0] = m->settings.tpak_save[port][0] = '\0';
    // Back to undecided, which reads as off now that the cartridge path is empty.
    m->settings.tpak_state[port] = 0;
    // With the paths empty this wipes the stored hook result and, where files are checked, the
    // readable flags.
    launcher_model_inspect_tpak(m, port);
}

bool launcher_model_tpak_file_readable(const char* path) {
    if (!path || !*path) return false;
    std::FILE* f = std::fopen(path, "rb");
    if (!f) return false;
    // One byte has to come back, so an empty file, or a path that opens but cannot be read, counts
    // as unreadable.
    const bool any = std::fgetc(f) != EOF;
    std::fclose(f);
    return any;
}

void launcher_model_refresh_tpak_files(LauncherModel* m) {
    if (!m || !m->info.tpak_check_files || m->info.game_running) return;
    // Ports whose pak is off keep their old flags; the blocking check passes over them too.
    for (int port = 0; port < launcher_model_pak_ports(m); ++port)
        if (launcher_model_tpak_enabled(m, port)) refresh_files(m, port);
}

// Returns the first port whose pak should hold up the start, or -1. It works from the stored flags
// and the last inspection, so those must be refreshed before the answer is current.
int launcher_model_tpak_blocking_port(const LauncherModel* m) {
    if (!m || !m->info.tpak_check_files || m->info.game_running) return -1;
    const int ports = launcher_model_pak_ports(m);
    for (int port = 0; port < ports; ++port) {
        if (!launcher_model_tpak_enabled(m, port)) continue;
        // With view_hooks set, an enabled pak without a cartridge does not block. Otherwise its
        // empty path has an unreadable flag and blocks at the next test.
        if (m->info.view_hooks && !m->settings.tpak_rom[port][0]) continue;
        // Both files are needed: a readable cartridge with no save chosen still blocks.
        if (!m->tpak_rom_readable[port] || !m->tpak_save_readable[port]) return port;
        const MorvekLauncherCTpakInfo& i = m->tpak_info[port];
        if (m->tpak_inspected[port] && (i.rom_refused || i.save_refused)) return port;
    }
    return -1;
}
