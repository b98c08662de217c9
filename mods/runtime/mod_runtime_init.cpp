#include "psx_mod_runtime.h"

namespace PSXMorvekV4 {

bool mod_runtime_initialize(const std::filesystem::path& mods_root, const std::string&, uint32_t,
                            const std::filesystem::path&, std::string* error) {
    std::error_code ec;
    std::filesystem::directory_iterator it(mods_root, ec), end;
    for (; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.empty() || name[0] == '.') continue;
        if (error) *error = "the mod runtime is not part of this build; the packages in the mods folder are not loaded";
        return false;
    }
    return true;
}

}  // namespace PSXMorvekV4
