#include "session_media.h"

#include <cstdio>
#include <fstream>
#include <vector>

#include "morvek_launcher_game.h"
#include "psx_disc_path.h"
#include "psx_host_dialogs.h"
#include "psx_host_hash.h"
#include "psx_host_paths.h"
#include "runtime_paths.h"

namespace fs = std::filesystem;

std::string g_picker_game_name = "Kestravo";

namespace {

constexpr uint64_t kBiosBytes = 524288;
constexpr char kDiscFilters[] =
    "PS1 Disc Images (*.cue;*.bin;*.img;*.iso;*.car;*.chd)\0*.cue;*.bin;*.img;*.iso;*.car;*.chd\0"
    "All Files (*.*)\0*.*\0";
constexpr char kBiosFilters[] = "PlayStation BIOS (*.bin)\0*.bin\0All Files (*.*)\0*.*\0";
constexpr char kAcceptedBios[] = "any 512 KB PlayStation BIOS image (run by the interpreter)";

bool is_file(const fs::path& p) {
    std::error_code ec;
    return !p.empty() && fs::is_regular_file(p, ec);
}

fs::path absolute_or_same(const fs::path& p) {
    std::error_code ec;
    fs::path a = PSXMorvekV4::host_absolute(p, ec);
    return ec ? p : a;
}

}  // namespace

fs::path normalize_disc_path_for_launch(const fs::path& path) {
    if (path.empty()) return path;
    return PSXMorvekV4::resolve_disc_path(path).mount_path;
}

bool validate_disc_for_launch(const fs::path& path) {
    if (is_file(path)) return true;
    const PSXMorvekV4::DiscPathResolution r = PSXMorvekV4::resolve_disc_path(path);
    std::string msg = r.message.empty() ? std::string("The disc image could not be opened.") : r.message;
    msg += "\n\nSelected path:\n" + psx_path::utf8(path);
    launcher_warning("Disc Image Not Found", msg.c_str());
    return false;
}

bool validate_bios_for_launch(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::vector<char> bytes;
    if (in) bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    if (in && bytes.size() == kBiosBytes) return true;
    char msg[512];
    std::snprintf(msg, sizeof msg,
                  "That BIOS (%llu bytes, CRC32 %08X) is not an image this build was compiled from.\n\nThis build "
                  "accepts: %s\n\nThe compiled-in code would execute against mismatched data and crash.",
                  (unsigned long long)bytes.size(), bytes.empty() ? 0u : crc32_compute(bytes.data(), bytes.size()),
                  kAcceptedBios);
    launcher_warning("BIOS Mismatch", msg);
    return false;
}

fs::path resolve_disc_for_runtime(const fs::path& configured, const std::string& cli_disc, const char* argv0) {
    if (!cli_disc.empty()) {
        const fs::path d = normalize_disc_path_for_launch(cli_disc);
        return validate_disc_for_launch(d) ? absolute_or_same(d) : fs::path();
    }
    if (!configured.empty()) {
        fs::path c = configured;
        if (!PSXMorvekV4::host_path_is_absolute(c)) {
            fs::path found = resolve_existing_runtime_path(psx_path::utf8(c), argv0);
            if (!found.empty()) c = found;
        }
        c = normalize_disc_path_for_launch(c);
        if (is_file(c) && validate_disc_for_launch(c)) return absolute_or_same(c);
    }
    const fs::path remembered = read_cached_path(argv0, "disc.cfg");
    if (!remembered.empty()) {
        const fs::path r = normalize_disc_path_for_launch(remembered);
        if (is_file(r) && validate_disc_for_launch(r)) return r;
    }
    const std::string title = "Select " + g_picker_game_name + " disc image (.cue / .bin / .img / .iso / .car / .chd)";
    for (;;) {
        fs::path chosen;
        if (!pick_runtime_file(title.c_str(), kDiscFilters, &chosen, "--disc")) return {};
        chosen = normalize_disc_path_for_launch(chosen);
        if (validate_disc_for_launch(chosen)) {
            write_cached_path(argv0, "disc.cfg", chosen);
            return absolute_or_same(chosen);
        }
    }
}

fs::path resolve_bios_for_runtime(const std::string& argument, const char* argv0, bool argument_given) {
    fs::path candidate;
    if (argument_given && !argument.empty()) {
        candidate = absolute_or_same(argument);
    } else if (is_file(sidecar_cfg_path(argv0, "bios.cfg"))) {
        candidate = read_cached_path(argv0, "bios.cfg");
    }
    if (is_file(candidate)) return validate_bios_for_launch(candidate) ? candidate : fs::path();
    const std::string title = g_picker_game_name + " — PlayStation BIOS needed";
    const std::string text = g_picker_game_name +
                             " requires a PlayStation BIOS.\n\nStep 1 of 2 — PlayStation BIOS\n\nIn the next window, "
                             "select your PlayStation BIOS dump. This build requires the exact image it was compiled "
                             "from: " +
                             kAcceptedBios +
                             ". Usually named SCPH1001.BIN and exactly 512 KB. Dump from your own console or "
                             "otherwise legally obtain it.\n\n(This is NOT the game disc — that is asked for next.)";
    std::fprintf(stderr, "%s: %s\n", title.c_str(), text.c_str());
    psx_host_message_box(PSX_HOST_MESSAGE_INFO, title.c_str(), text.c_str());
    const std::string prompt = g_picker_game_name + " — Step 1 of 2: select PlayStation BIOS (" + kAcceptedBios + ")";
    for (;;) {
        fs::path chosen;
        if (!pick_runtime_file(prompt.c_str(), kBiosFilters, &chosen, "--bios")) return {};
        if (validate_bios_for_launch(chosen)) {
            write_cached_path(argv0, "bios.cfg", chosen);
            return absolute_or_same(chosen);
        }
    }
}
