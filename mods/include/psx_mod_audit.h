// The mod plug-in audit that start-up runs for --audit-mod-plugins: which
// plug-in ids the manifests under some folders declare, and which ids the
// program registers that no manifest declares (they can never run).
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace PSXMorvekV4 {

struct ModPluginAudit {
    std::vector<std::string> undeclared_ids;  // registered, declared by no manifest, in id order
    std::vector<std::string> declared_ids;  // by the readable manifests, each once, in byte order
    std::vector<std::string> unregistered_ids;  // declared under the roots, not registered here, in byte order
    std::vector<std::string> manifest_errors;  // one line per unreadable manifest or unusable root
    uint64_t manifest_count = 0;  // manifests read
};

// Every manifest.toml under each root (walked recursively, no linked
// folder entered) read with the manifest reader. The ids the program's own
// bundled packages (`own_bundled`, empty or missing: none) declare count as
// declared whatever the roots, so an author's folder is checked for what it
// adds. Never fails as a whole.
ModPluginAudit mod_audit_registered_plugins(const std::vector<std::filesystem::path>& roots,
                                            const std::filesystem::path& own_bundled = {});

}  // namespace PSXMorvekV4
