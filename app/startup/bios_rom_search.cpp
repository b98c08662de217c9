// BIOS images found by model token.
#include "psx_bios_rom.h"
#include "psx_config_values.h"
#include "psx_host_paths.h"

namespace fs = std::filesystem;

namespace PSXMorvekV4 {

std::string bios_model_token(const fs::path& path) {
    if (!path.has_filename()) return {};
    const std::string stem = psx_path::utf8(path.stem());
    const size_t dash = stem.rfind('-');
    std::string token = dash == std::string::npos ? stem : stem.substr(dash + 1);
    for (char& c : token)
        if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
    return token;
}

fs::path bios_rom_folder_search(const fs::path& folder, const std::string& token) {
    std::error_code ec;
    if (token.empty() || !fs::is_directory(folder, ec)) return {};
    fs::directory_iterator it(folder, ec), end;
    for (; !ec && it != end; it.increment(ec)) {
        const fs::path& p = it->path();
        std::error_code type_ec;
        if (!it->is_regular_file(type_ec)) continue;
        const std::string ext = config_lower(psx_path::utf8(p.extension()));
        if ((ext == ".bin" || ext == ".rom") && bios_model_token(p) == token) return p;
    }
    return {};
}

fs::path resolve_bios_rom(const fs::path& p) {
    std::error_code ec;
    if (p.empty()) return p;
    const fs::file_status st = fs::status(p, ec);
    if (fs::exists(st) && !fs::is_directory(st)) return p;
    const std::string token = bios_model_token(p);
    if (token.empty()) return p;
    const fs::path folder = p.parent_path();
    fs::path found = bios_rom_folder_search(folder, token);
    if (found.empty()) found = bios_rom_folder_search(folder / "bios", token);
    return found.empty() ? p : found;
}

}  // namespace PSXMorvekV4
