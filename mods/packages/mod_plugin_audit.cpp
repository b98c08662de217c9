#include "psx_mod_audit.h"
#include "psx_host_paths.h"

namespace PSXMorvekV4 {

ModPluginAudit mod_audit_registered_plugins(const std::vector<std::filesystem::path>& manifests) {
    ModPluginAudit audit;
    for (const std::filesystem::path& m : manifests)
        audit.manifest_errors.push_back(psx_path::utf8(m) + ": mod manifests cannot be read in this build");
    return audit;
}

}  // namespace PSXMorvekV4
