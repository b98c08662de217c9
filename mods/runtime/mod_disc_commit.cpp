// The disc side of putting a plan in force: the stock ranges its overlays
// expect are checked and its derived disc is built or reused; the commit then
// indexes its writes and overlays for the drive.
#include "mod_disc.h"

namespace PSXMorvekV4 {

bool mod_disc_verify(const ModResolution& plan, const std::filesystem::path& mods_root,
                     const std::filesystem::path& stock, std::filesystem::path* derived, std::string* error) {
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
    return mod_materialize_derived_disc(plan, mods_root, stock, mods_root.parent_path(), derived, error);
}

}  // namespace PSXMorvekV4
