// The mod plug-in audit that start-up runs for --audit-mod-plugins: which
// plug-in ids the manifests declare and which ids the program registers.
// Until the mod package manager lands no manifest can be read and no
// plug-in is registered, so every audit reports its paths as errors.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace PSXMorvekV4 {

struct ModPluginAudit {
    size_t manifests_read = 0;
    size_t declared_ids = 0;
    size_t registered_ids = 0;  // plug-ins the program registers
    std::vector<std::string> manifest_errors;
    std::vector<std::string> undeclared_ids;  // registered, declared by no manifest
};

ModPluginAudit mod_audit_registered_plugins(const std::vector<std::filesystem::path>& manifests);

}  // namespace PSXMorvekV4
