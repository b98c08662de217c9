// The disc side of putting a plan in force: the stock ranges its overlays
// expect are checked, its derived disc is built or reused, and its writes and
// overlays are indexed for the drive.
#include "mod_disc.h"

namespace PSXMorvekV4 {

bool mod_disc_commit(const ModResolution& plan, const std::filesystem::path& mods_root,
                     const std::filesystem::path& stock, std::string* error) {
    for (const ModResolution::Overlay& o : plan.overlays) {
        if (o.expected_sha256.empty()) continue;
        std::string digest, why;
        if (!mod_sha256_disc_range(stock, o.target, o.offset, o.bytes.size(), &digest, &why)) {
            if (error) *error = why;
            return false;
        }
        if (digest != o.expected_sha256) {
            if (error) *error = o.package + "/" + o.feature + ": stock overlay range checksum failed";
            return false;
        }
    }
    std::filesystem::path derived;
    if (!mod_materialize_derived_disc(plan, mods_root, stock, mods_root.parent_path(), &derived, error)) return false;
    mod_disc_install(plan, stock, derived);
    return true;
}

}  // namespace PSXMorvekV4
